#pragma once

// A WebSocket client of the bridge for tests: connects on loopback, sends
// JSON messages and collects what the server sends on a reader thread.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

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

class Client {
 public:
  // Connects; on refusal returns null and sets status to the HTTP status.
  static std::unique_ptr<Client> Connect(std::uint16_t port, const Handshake& hs, int* status = nullptr) {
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
    c->reader_ = std::thread([raw = c.get()] { raw->ReadLoop(); });
    return c;
  }

  static std::unique_ptr<Client> Connect(std::uint16_t port, const std::string& token) {
    return Connect(port, Handshake{"/bridge?token=" + token, "127.0.0.1:" + std::to_string(port), std::nullopt});
  }

  ~Client() { Close(); }

  void Close() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
    if (reader_.joinable()) reader_.join();
  }

  void Send(const json& message) {
    std::lock_guard lock(write_mu_);
    ws_.text(true);
    ws_.write(net::buffer(message.dump()));
  }

  // The next message, or nothing within the timeout.
  std::optional<json> Next(std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !messages_.empty() || closed_; })) return std::nullopt;
    if (messages_.empty()) return std::nullopt;
    json m = std::move(messages_.front());
    messages_.pop_front();
    return m;
  }

  // The next event of that name, skipping others; nothing within the timeout.
  std::optional<json> NextEvent(const std::string& name, std::chrono::milliseconds timeout = 3000ms) {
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
            std::chrono::milliseconds timeout = 5000ms) {
    Send({{"type", "call"}, {"id", id}, {"method", method}, {"args", args}});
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

  void ReadLoop() {
    while (true) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      std::lock_guard lock(mu_);
      if (ec) {
        closed_ = true;
        cv_.notify_all();
        return;
      }
      messages_.push_back(json::parse(beast::buffers_to_string(buffer.data())));
      cv_.notify_all();
    }
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> messages_;
  bool closed_ = false;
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
