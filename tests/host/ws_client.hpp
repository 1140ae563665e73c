#pragma once

// A WebSocket client of the bridge for tests: connects on loopback, sends
// JSON messages and collects what the server sends on a reader thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/wait.hpp"
#include <nlohmann/json.hpp>

namespace hosttest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

struct Handshake {
  std::string target;
  std::string host;                   // Host header
  std::optional<std::string> origin;  // Origin header
};

// Every operation on the stream runs on the client's own I/O thread, so the test thread
// and the reader never touch the stream at the same time.
class Client {
 public:
  // Connects; on refusal returns null and sets status to the HTTP status. A client made
  // with read false never reads what the server sends (a page that does not keep up).
  static std::unique_ptr<Client> Connect(std::uint16_t port, const Handshake& hs, int* status = nullptr,
                                         bool read = true) {
    auto c = std::unique_ptr<Client>(new Client());
    beast::error_code ec;
    c->ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return nullptr;
    auto origin = hs.origin;
    c->ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (origin) req.set(http::field::origin, *origin);
    }));
    websocket::response_type res;
    c->ws_.handshake(res, hs.host, hs.target, ec);
    if (status) *status = static_cast<int>(res.result_int());
    if (ec) return nullptr;
    if (read) net::post(c->ioc_, [raw = c.get()] { raw->DoRead(); });
    c->io_ = std::thread([raw = c.get()] { raw->ioc_.run(); });
    return c;
  }

  static std::unique_ptr<Client> Connect(std::uint16_t port, const std::string& token, bool read = true) {
    return Connect(port, Handshake{"/bridge?token=" + token, "127.0.0.1:" + std::to_string(port), std::nullopt},
                   nullptr, read);
  }

  ~Client() { Close(); }

  void Close() {
    if (!io_.joinable()) return;
    net::post(ioc_, [this] {
      beast::error_code ec;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws_.next_layer().close(ec);
    });
    work_.reset();
    io_.join();
  }

  void Send(const json& message) { SendText(message.dump()); }

  // Sends text as one message, in order with earlier sends.
  void SendText(std::string text) {
    net::post(ioc_, [this, text = std::move(text)]() mutable {
      out_.push_back(std::move(text));
      if (out_.size() == 1) DoWrite();
    });
  }

  // The code of the server's close frame; 0 before one arrived or when the connection
  // ended without one.
  int CloseCode() {
    std::lock_guard lock(mu_);
    return close_code_;
  }

  // Whether the server closed the connection (or it failed).
  bool Closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closed_; });
  }

  // The next message, or nothing within the timeout (by default one that only bounds a hang).
  std::optional<json> Next(std::chrono::milliseconds timeout = testsupport::kHangBound) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !messages_.empty() || closed_; })) return std::nullopt;
    if (messages_.empty()) return std::nullopt;
    json m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }

  // The next event of that name, skipping others; nothing within the timeout.
  std::optional<json> NextEvent(const std::string& name, std::chrono::milliseconds timeout = testsupport::kHangBound) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = Next(left);
      if (!m) return std::nullopt;
      if ((*m)["type"] == "event" && (*m)["name"] == name) return m;
    }
  }

  // Calls and waits for the result with that id; other messages stay queued.
  json Call(int id, const std::string& method, json args = json::array(),
            std::chrono::milliseconds timeout = testsupport::kHangBound) {
    Send({{"type", "call"}, {"id", id}, {"method", method}, {"args", args}});
    return Result(json(id), timeout);
  }

  // Waits for the result with that id; other messages stay queued.
  json Result(const json& id, std::chrono::milliseconds timeout = testsupport::kHangBound) {
    std::unique_lock lock(mu_);
    json found;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if ((*it)["type"] == "result" && (*it)["id"] == id) {
          found = std::move(*it);
          messages_.erase(it);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

 private:
  Client() = default;

  void DoRead() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lock(mu_);
      if (ec) {
        if (ec == websocket::error::closed) close_code_ = ws_.reason().code;
        closed_ = true;
        cv_.notify_all();
        return;
      }
      messages_.push_back(json::parse(beast::buffers_to_string(buffer_.data())));
      buffer_.consume(buffer_.size());
      cv_.notify_all();
      net::post(ioc_, [this] { DoRead(); });
    });
  }

  void DoWrite() {
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        out_.clear();
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
        return;
      }
      out_.pop_front();
      if (!out_.empty()) DoWrite();
    });
  }

  net::io_context ioc_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{ioc_.get_executor()};
  websocket::stream<tcp::socket> ws_{ioc_};
  std::thread io_;
  beast::flat_buffer buffer_;
  std::deque<std::string> out_;  // on the I/O thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> messages_;
  bool closed_ = false;
  int close_code_ = 0;
};

// One plain HTTP GET; the status and body.
inline std::pair<int, std::string> HttpGet(std::uint16_t port, const std::string& target, const std::string& host,
                                           std::optional<std::string> origin = std::nullopt) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {0, ""};
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host);
  if (origin) req.set(http::field::origin, *origin);
  http::write(socket, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return {0, ""};
  return {static_cast<int>(res.result_int()), res.body()};
}

// The status of a raw WebSocket upgrade request (101 when accepted).
inline int UpgradeStatus(std::uint16_t port, const Handshake& hs) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return 0;
  http::request<http::empty_body> req{http::verb::get, hs.target, 11};
  req.set(http::field::host, hs.host);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  if (hs.origin) req.set(http::field::origin, *hs.origin);
  http::write(socket, req, ec);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  http::read_header(socket, buffer, parser, ec);
  if (ec) return 0;
  return static_cast<int>(parser.get().result_int());
}

inline std::string ContractText() {
  std::ifstream in(std::string(OV_FIXTURES_DIR) + "/../../contract/bridge.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hosttest
