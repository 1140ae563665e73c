#include "host/bridge.hpp"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/message_parse.hpp"
#include "util/format.hpp"

namespace host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A page's unsent messages: at kPauseBytes its calls are no longer read until they drain.
constexpr size_t kPauseBytes = 8u * 1024 * 1024;
// A page's calls read but not answered yet; at this count its calls are no longer read.
constexpr size_t kMaxCallsInFlight = 32;
// How long Stop waits for answers still on their way to the pages.
constexpr auto kFlushOnStop = std::chrono::seconds(3);
// How long Stop waits for the pages to answer the close of their connections.
constexpr auto kCloseOnStop = std::chrono::seconds(1);

// Output is compact, and invalid UTF-8 is replaced instead of throwing, so a bad string in a
// result cannot abort the reply.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string_view ContentType(std::string_view path) {
  auto dot = path.rfind('.');
  // The extension is the text after the last dot: "app.min.js" gives "js". A name without a dot,
  // or with an unlisted extension, is served as octet-stream.
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  static const std::map<std::string_view, std::string_view> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  auto it = types.find(ext);
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

// Only ASCII letters are folded, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// 32 random bytes become 64 hex characters. The buffer has one extra byte for the terminator,
// which is left out of the returned string, and the raw bytes are wiped afterwards.
std::string HexToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

// The value of the first "token" parameter of a query, if any.
std::optional<std::string_view> TokenParam(std::string_view query) {
  // Example: "a=1&token=x&token=y" gives "x". The value is returned without percent-decoding.
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("token=")) return part.substr(6);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

namespace bridge_io {
class WsSession;
}
using bridge_io::WsSession;

struct Bridge::Impl {
  BridgeOptions options;
  Dispatcher& dispatcher;
  Logger& logger;
  // One token per bridge. PageUrl hands it to the page, and every WebSocket upgrade must present
  // it.
  std::string token = HexToken();

  // The concurrency hint of 1 matches the single io_thread that runs this context.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread io_thread;
  // The pool and the strand are optional because they are built in Bridge's constructor, after
  // Impl exists.
  std::optional<net::thread_pool> pool;
  // The pool's other call threads: started once the socket listens, so that start-up
  // does not wait for them, and joined on stop.
  std::thread grower;
  std::vector<std::thread> grown;
  std::optional<net::strand<net::thread_pool::executor_type>> emit_strand;
  // The port is atomic because Start writes it while CheckHostAndOrigin reads it on the I/O
  // thread.
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> started{false}, stopped{false};
  // Stop waits for this count to reach zero. Each send adds one, and each written or discarded
  // message takes one away.
  std::atomic<size_t> unsent_messages{0};     // sent to sessions and not written yet
  std::atomic<size_t> peak_session_bytes{0};  // the most unsent bytes one session held

  mutable std::mutex mu;  // sessions, queue, ready flags, host state, callbacks
  std::set<std::shared_ptr<WsSession>> sessions;
  // Events emitted before any page has been ready; the first ready page receives them in order.
  std::vector<std::shared_ptr<const std::string>> queue;
  bool ever_ready = false;
  // Entries are keyed and keep the order in which each key was first set. A new value for a key
  // replaces the old one in place.
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> host_state;
  std::function<void()> on_first_ready;
  std::function<std::vector<Event>()> on_replay;

  // A separate mutex, so listeners can be added or removed while mu is held elsewhere.
  std::mutex listeners_mu;
  std::map<std::string, std::map<std::uint64_t, std::shared_ptr<Listener>>, std::less<>> listeners;
  std::uint64_t next_listener = 1;

  Impl(BridgeOptions o, Dispatcher& d, Logger& l) : options(o), dispatcher(d), logger(l) {}

  void Accept();
  bool TokenMatches(std::string_view candidate) const {
    // sodium_memcmp takes the same time wherever the bytes differ. The size check comes first, so
    // it never reads past either buffer.
    return candidate.size() == token.size() && sodium_memcmp(candidate.data(), token.data(), token.size()) == 0;
  }
  // Empty when the request may be served; otherwise why not (no secrets).
  std::string CheckHostAndOrigin(const http::request<http::string_body>& req) const {
    std::string p = std::to_string(port.load());
    auto host_it = req.find(http::field::host);
    if (host_it == req.end()) return "no Host header";
    auto hv = host_it->value();
    std::string_view h(hv.data(), hv.size());
    if (h != "127.0.0.1:" + p && !EqualsNoCase(h, "localhost:" + p)) return "a foreign Host header";
    auto origin_it = req.find(http::field::origin);
    if (origin_it != req.end()) {
      auto ov = origin_it->value();
      std::string_view o(ov.data(), ov.size());
      if (o != "http://127.0.0.1:" + p && !EqualsNoCase(o, "http://localhost:" + p)) return "a foreign Origin header";
    }
    return {};
  }
  const Asset* FindAsset(std::string_view path) const {
    // A linear search with exact matching, so "/x" never matches the asset "x".
    for (const Asset& a : options.assets)
      if (a.path == path) return &a;
    return nullptr;
  }

  void HandleMessage(const std::shared_ptr<WsSession>& session, std::string_view text);
  void Answer(const std::shared_ptr<WsSession>& session, Json id, std::string method, Json args);
  void HandleReady(const std::shared_ptr<WsSession>& session);
  void SendHostStateLocked(WsSession& session);
  void NotifyListeners(const std::string& name, const EventData& data);
  void Remove(const std::shared_ptr<WsSession>& session) {
    std::lock_guard lock(mu);
    sessions.erase(session);
  }
};

namespace bridge_io {

// One page's WebSocket connection. Reads, writes and their counters run on the socket's strand.
// Only ready and ready_requested are shared with other threads, under Impl::mu.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Bridge::Impl* impl) : ws_(std::move(socket)), impl_(impl) {}

  bool ready = false;            // guarded by Impl::mu
  bool ready_requested = false;  // guarded by Impl::mu

  void Run(http::request<http::string_body> req) {
    // The suggested server timeouts close idle or stalled peers, and kMaxPageMessage caps the size
    // of one incoming message.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxPageMessage);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::shared_ptr<const std::string> message) {
    // The count goes up before the post, so Stop's flush wait already sees a message that has not
    // reached the strand yet.
    ++impl_->unsent_messages;
    net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      self->Enqueue(std::move(message));
    });
  }
  // The answer of a call read from this session.
  void SendResult(std::shared_ptr<const std::string> message) {
    ++impl_->unsent_messages;
    net::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      // The answer frees a call slot first, so a session paused at kMaxCallsInFlight can start
      // reading again.
      --self->in_flight_;
      self->Enqueue(std::move(message));
      self->MaybeResume();
    });
  }
  // On the session's strand, from the read handler.
  void CallStarted() { ++in_flight_; }
  // Closes the connection once the messages queued so far are written, with the close
  // code that tells the page the program ends on purpose (a lost connection has none).
  void CloseGoingAway() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      // When messages are still queued, OnWrite starts the close after the last one is written.
      if (self->out_.empty()) self->StartClose();
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(impl_->mu);
      // A session joins sessions only after a successful handshake, so Emit and Stop never see one
      // half-open. If the handshake fails, the session ends when its last handler releases it.
      impl_->sessions.insert(shared_from_this());
    }
    DoRead();
  }
  void DoRead() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }
  void OnRead(beast::error_code ec) {
    if (ec) {
      Drop();
      return;
    }
    // Parsed where the frame lies, without copying it.
    auto data = buffer_.cdata();
    impl_->HandleMessage(shared_from_this(), std::string_view(static_cast<const char*>(data.data()), data.size()));
    // The view handed to HandleMessage points into buffer_, so the buffer is consumed only after
    // that call returns.
    buffer_.consume(buffer_.size());
    // A buffer that grew past 1 MiB for one large message is released, so it is not kept for the
    // session's lifetime.
    if (buffer_.capacity() > kShrinkAbove) buffer_.shrink_to_fit();
    // While paused, no read is pending. MaybeResume, called from SendResult and OnWrite, starts
    // reading again once both limits clear.
    if (ShouldPause())
      paused_ = true;
    else
      DoRead();
  }
  // The limits are 32 unanswered calls or 8 MiB of unsent bytes, whichever comes first.
  bool ShouldPause() const { return in_flight_ >= kMaxCallsInFlight || queued_ >= kPauseBytes; }
  void MaybeResume() {
    if (!paused_ || closed_ || ShouldPause()) return;
    paused_ = false;
    DoRead();
  }
  // Counted in unsent_messages by the sender, until written or dropped.
  void Enqueue(std::shared_ptr<const std::string> message) {
    // Late messages are discarded but still taken off unsent_messages, so Stop's wait can end.
    if (closed_ || close_started_) {
      --impl_->unsent_messages;
      return;
    }
    // An empty queue always accepts its message, even one above kMaxUnsentBytes. Otherwise a page
    // that falls this far behind is dropped instead of buffered without limit.
    if (!out_.empty() && queued_ + message->size() > kMaxUnsentBytes) {
      --impl_->unsent_messages;
      impl_->logger.Log(LogLevel::Warning, "bridge: closed a page connection that does not read its messages");
      Drop();
      return;
    }
    queued_ += message->size();
    size_t peak = impl_->peak_session_bytes.load();
    // The loop retries until the shared peak is at least this session's queue. A failed exchange
    // reloads peak with the current value.
    while (queued_ > peak && !impl_->peak_session_bytes.compare_exchange_weak(peak, queued_)) {
    }
    out_.push_back(std::move(message));
    // Only the first queued message starts a write, and OnWrite chains the rest, so there is never
    // more than one async_write on the stream.
    if (out_.size() == 1) DoWrite();
  }
  void DoWrite() {
    ws_.text(true);
    // The handler holds the message: Drop may empty the queue while it is written.
    const auto& message = out_.front();
    ws_.async_write(net::buffer(*message),
                    [self = shared_from_this(), message](beast::error_code ec, size_t) { self->OnWrite(ec); });
  }
  void OnWrite(beast::error_code ec) {
    // Once closed_ is set, Drop has already cleared out_ and adjusted the count, so the handler
    // must not touch the queue.
    if (closed_) return;
    if (ec) {
      Drop();
      return;
    }
    queued_ -= out_.front()->size();
    --impl_->unsent_messages;
    out_.pop_front();
    if (!out_.empty())
      DoWrite();
    else if (closing_)
      StartClose();
    MaybeResume();
  }
  void StartClose() {
    if (closed_ || close_started_) return;
    // The close runs at most once. Drop follows whether the close handshake succeeds or fails.
    close_started_ = true;
    ws_.async_close(websocket::close_reason(websocket::close_code::going_away),
                    [self = shared_from_this()](beast::error_code) { self->Drop(); });
  }
  // Ends the session: nothing more is read or sent.
  void Drop() {
    if (closed_) return;
    closed_ = true;
    // Every discarded message is taken off the shared count at once.
    impl_->unsent_messages -= out_.size();
    out_.clear();
    queued_ = 0;
    beast::error_code ignored;
    // Closing the socket cancels the pending read and write, so their handlers finish with an
    // error.
    beast::get_lowest_layer(ws_).socket().close(ignored);
    impl_->Remove(shared_from_this());
  }

  static constexpr size_t kShrinkAbove = 1u << 20;

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  // The members below are used on the session's strand only.
  std::deque<std::shared_ptr<const std::string>> out_;
  size_t queued_ = 0;     // bytes in out_
  size_t in_flight_ = 0;  // calls read and not answered
  bool paused_ = false;   // reading stopped until the queue drains
  bool closing_ = false;  // to close once the queue is written
  bool close_started_ = false;
  bool closed_ = false;
  Bridge::Impl* impl_;
};

// One plain HTTP connection. It serves the embedded assets with keep-alive, or, after the checks,
// gives its socket to a new WsSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, Bridge::Impl* impl) : stream_(std::move(socket)), impl_(impl) {}

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
  }

 private:
  void DoRead() {
    // A fresh parser per request, with a 64 KiB body limit, a 16 KiB header limit and 30 seconds
    // to receive the request.
    parser_.emplace();
    parser_->body_limit(64 * 1024);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    http::request<http::string_body> req = parser_->release();
    // The Host and Origin check applies to every request, assets included.
    std::string refusal = impl_->CheckHostAndOrigin(req);
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    bool upgrade = websocket::is_upgrade(req);
    // Example: an upgrade to "/bridge?token=<the token>" is accepted. A plain GET of "/bridge" or
    // an upgrade to any other path is refused, and so is a wrong token.
    if (refusal.empty() && (upgrade || path == "/bridge")) {
      auto q = target.find('?');
      auto token = q == std::string_view::npos ? std::nullopt : TokenParam(target.substr(q + 1));
      if (path != "/bridge" || !upgrade)
        refusal = "a request that is not the bridge WebSocket";
      else if (!token || !impl_->TokenMatches(*token))
        refusal = "a wrong or missing token";
    }
    // Refusals always close the connection.
    if (!refusal.empty()) {
      impl_->logger.Log(LogLevel::Warning, "bridge: refused a request with " + refusal);
      return Respond(Plain(req, http::status::forbidden, "Forbidden\n"), true);
    }
    if (upgrade) {
      // The WebSocket sets its own timeouts, so the HTTP deadline is cleared before the socket is
      // moved out. This HttpSession then ends.
      stream_.expires_never();
      std::make_shared<WsSession>(stream_.release_socket(), impl_)->Run(std::move(req));
      return;
    }
    // Plain turns off keep-alive, so the connection closes after this answer even though close is
    // false.
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return Respond(Plain(req, http::status::method_not_allowed, "Method not allowed\n"), false);

    std::string name = path == "/" ? "index.html" : std::string(path.substr(1));
    const Asset* asset = impl_->FindAsset(name);
    // A path without a dot, such as "/settings", falls back to index.html. "/missing.js" gets 404.
    if (!asset && name.find('.') == std::string::npos) asset = impl_->FindAsset("index.html");
    if (!asset) return Respond(Plain(req, http::status::not_found, "Not found\n"), false);

    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(ContentType(asset->path)));
    // index.html is never cached. Other assets may be cached but are checked again before each
    // use.
    res.set(http::field::cache_control, asset->path == "index.html" ? "no-store" : "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    // A HEAD response sends the length it would have, with no body.
    if (req.method() == http::verb::head) {
      res.content_length(asset->data.size());
    } else {
      res.body().assign(asset->data.data(), asset->data.size());
      res.prepare_payload();
    }
    Respond(std::move(res), false);
  }

  static http::response<http::string_body> Plain(const http::request<http::string_body>& req, http::status status,
                                                 std::string_view text) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
  }

  void Respond(http::response<http::string_body>&& res, bool close) {
    // The response is shared with the write handler so that it stays alive until the write
    // completes. After a keep-alive response the next request is read on the same connection.
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    if (close) sp->keep_alive(false);
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
      if (ec || !sp->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->DoRead();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Bridge::Impl* impl_;
};

}  // namespace bridge_io

void Bridge::Impl::Accept() {
  // Each socket gets its own strand on the I/O context. A failed accept is retried, unless it was
  // cancelled or the bridge has stopped.
  acceptor.async_accept(net::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || self->stopped) return;
    } else {
      std::make_shared<bridge_io::HttpSession>(std::move(socket), self)->Run();
    }
    self->Accept();
  });
}

// The caller must hold mu, which keeps host_state stable while the loop runs.
void Bridge::Impl::SendHostStateLocked(WsSession& session) {
  for (const auto& [key, message] : host_state) session.Send(message);
}

// The first ready page gets the host state, then the queued events in emit order, and
// on_first_ready is started on the pool. A later page is marked ready_requested, so a repeated
// "ready" is ignored. Its replay runs on the pool with mu released, and the page is marked ready
// only after the replayed events are built.
void Bridge::Impl::HandleReady(const std::shared_ptr<WsSession>& session) {
  std::function<void()> first;
  std::function<std::vector<Event>()> replay;
  {
    std::lock_guard lock(mu);
    if (session->ready || session->ready_requested) return;
    if (!ever_ready) {
      ever_ready = true;
      session->ready = true;
      SendHostStateLocked(*session);
      for (auto& m : queue) session->Send(m);
      queue.clear();
      first = on_first_ready;
      if (first) net::post(*pool, [first] { first(); });
      return;
    }
    session->ready_requested = true;
    replay = on_replay;
  }
  net::post(*pool, [self = this, session, replay] {
    std::vector<Event> events;
    if (replay) events = replay();
    std::lock_guard lock(self->mu);
    session->ready = true;
    self->SendHostStateLocked(*session);
    // Replayed data that is not an array is wrapped in one, matching Emit's format.
    for (auto& e : events)
      session->Send(std::make_shared<const std::string>(Dump(
          {{"type", "event"}, {"name", e.name}, {"data", e.data.is_array() ? e.data : EventData::array({e.data})}})));
  });
}

void Bridge::Impl::NotifyListeners(const std::string& name, const EventData& data) {
  // The listeners are copied under the lock and called outside it, so a listener can cancel itself
  // or add others. An exception is logged and does not stop the remaining listeners.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(listeners_mu);
    auto it = listeners.find(name);
    if (it == listeners.end()) return;
    for (auto& [id, l] : it->second) targets.push_back(l);
  }
  for (auto& l : targets) {
    try {
      (*l)(data);
    } catch (const std::exception& e) {
      logger.Log(LogLevel::Error, util::Format("listener of %s failed: %s", name, e.what()));
    }
  }
}

void Bridge::Impl::Answer(const std::shared_ptr<WsSession>& session, Json id, std::string method, Json args) {
  // This runs on the session's strand from OnRead. The slot is freed again in SendResult, when the
  // answer is queued.
  session->CallStarted();
  net::post(*pool, [self = this, session, id = std::move(id), method = std::move(method), args = std::move(args)] {
    // The id is echoed as given, and the reply has either "result" or the error's message.
    Json reply = {{"type", "result"}, {"id", id}};
    auto result = self->dispatcher.Call(method, args);
    if (result)
      reply["result"] = std::move(*result);
    else
      reply["error"] = result.error().Message();
    session->SendResult(std::make_shared<const std::string>(Dump(reply)));
  });
}

void Bridge::Impl::HandleMessage(const std::shared_ptr<WsSession>& session, std::string_view text) {
  ParsedMessage parsed = ParseMessage(text);
  Json& msg = parsed.value;
  if (parsed.status == ParsedMessage::Status::Malformed || !msg.is_object() || !msg.contains("type") ||
      !msg["type"].is_string()) {
    logger.Log(LogLevel::Warning, "bridge: ignored a message that is not a bridge message");
    return;
  }
  const bool too_deep = parsed.status == ParsedMessage::Status::TooDeep;
  const bool out_of_range = parsed.status == ParsedMessage::Status::NumberOutOfRange;
  const std::string type = msg["type"].get<std::string>();
  if (type == "ready") {
    HandleReady(session);
  } else if (type == "call") {
    Json id = msg.contains("id") ? std::move(msg["id"]) : Json(nullptr);
    // An id is echoed as sent: only a number, a text or null is taken.
    const bool id_ok = id.is_null() || id.is_number() || id.is_string();
    std::string method = msg.contains("method") && msg["method"].is_string() ? msg["method"].get<std::string>() : "";
    // Missing args become an empty array.
    Json args = msg.contains("args") ? std::move(msg["args"]) : Json::array();
    std::string refusal;
    if (!id_ok)
      refusal = "the call's id is not a number or a text";
    else if (too_deep)
      refusal = util::Format("the call of %s nests deeper than %d levels", method, kMaxMessageDepth);
    else if (out_of_range)
      refusal = util::Format("the call of %s holds a number too large for a double", method);
    if (refusal.empty()) return Answer(session, std::move(id), std::move(method), std::move(args));
    logger.Log(LogLevel::Warning, "bridge: refused a call: " + refusal);
    // A refused call gets its answer through Send, not SendResult, because CallStarted was never
    // counted for it. An id of the wrong kind is answered as null.
    Json reply = {{"type", "result"}, {"id", id_ok ? std::move(id) : Json(nullptr)}, {"error", refusal}};
    session->Send(std::make_shared<const std::string>(Dump(reply)));
  } else if (type == "emit") {
    // An event without a text name is dropped without a log.
    if (!msg.contains("name") || !msg["name"].is_string()) return;
    std::string name = msg["name"].get<std::string>();
    if (too_deep || out_of_range) {
      const std::string why = too_deep ? "nested too deep" : "with a number too large for a double";
      logger.Log(LogLevel::Warning, "bridge: ignored an event " + why + ": " + util::Quote(name));
      return;
    }
    EventData data = msg.contains("data") ? std::move(msg["data"]) : EventData::array();
    if (!data.is_array()) data = EventData::array({std::move(data)});
    // Running page events on one strand keeps them in arrival order and off the I/O thread.
    net::post(*emit_strand,
              [self = this, name = std::move(name), data = std::move(data)] { self->NotifyListeners(name, data); });
  } else {
    logger.Log(LogLevel::Warning, "bridge: ignored a message of unknown type " + util::Quote(type));
  }
}

// Call threads made with the bridge; the rest are added once it listens.
constexpr size_t kFirstCallThreads = 2;

Bridge::Bridge(BridgeOptions options, Dispatcher& dispatcher, Logger& logger)
    : impl_(std::make_shared<Impl>(options, dispatcher, logger)) {
  // The pool starts with two threads. Start adds the rest in the background.
  impl_->pool.emplace(kFirstCallThreads);
  impl_->emit_strand.emplace(net::make_strand(impl_->pool->get_executor()));
}

Bridge::~Bridge() { Stop(); }

util::Error Bridge::Start() {
  if (sodium_init() < 0) return util::Error("libsodium could not be initialised");
  beast::error_code ec;
  // Port 0 lets the system choose a port, which is read back below.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return util::Errorf("cannot listen on 127.0.0.1:%d: %s", impl_->options.port, ec.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->started = true;
  // The I/O thread holds a share of Impl, so the context outlives any handler still running.
  impl_->io_thread = std::thread([impl = impl_] { impl->ioc.run(); });
  // Example: call_threads 8 adds 6 threads, and a value of 2 or less adds none.
  const size_t more = std::max<size_t>(kFirstCallThreads, impl_->options.call_threads) - kFirstCallThreads;
  impl_->grower = std::thread([impl = impl_.get(), more] {
    try {
      // Growth stops early when Stop has begun, and a thread that cannot be created leaves the
      // pool smaller.
      for (size_t i = 0; i < more && !impl->stopped; ++i) impl->grown.emplace_back([impl] { impl->pool->attach(); });
    } catch (const std::system_error& e) {
      impl->logger.Log(LogLevel::Warning, std::string("bridge: fewer call threads than asked: ") + e.what());
    }
  });
  return {};
}

void Bridge::Stop() {
  // Only the first call does the work; the exchange makes later calls return at once.
  if (impl_->stopped.exchange(true)) return;
  if (impl_->started) {
    // The acceptor is closed on the I/O thread, where all of its other operations run.
    net::post(impl_->ioc, [impl = impl_.get()] {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
    });
  }
  // Calls still running finish and their answers, with everything else queued, get a
  // moment to reach the pages before the connections close.
  impl_->pool->stop();
  // The grower is joined first because it is the thread that appends to grown.
  if (impl_->grower.joinable()) impl_->grower.join();
  for (auto& t : impl_->grown) t.join();
  impl_->pool->join();
  if (impl_->started) {
    const auto deadline = std::chrono::steady_clock::now() + kFlushOnStop;
    // The queued messages get up to 3 s to drain, checked every 5 ms.
    while (impl_->unsent_messages.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The pages learn that the program ends, rather than that their connection was lost.
    {
      std::lock_guard lock(impl_->mu);
      for (const auto& s : impl_->sessions) s->CloseGoingAway();
    }
    const auto closed_by = std::chrono::steady_clock::now() + kCloseOnStop;
    // Drop removes each session after its close, so an empty set ends the wait early. After 1 s
    // the I/O context is stopped regardless.
    while (std::chrono::steady_clock::now() < closed_by) {
      {
        std::lock_guard lock(impl_->mu);
        if (impl_->sessions.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    impl_->ioc.stop();
    if (impl_->io_thread.joinable()) impl_->io_thread.join();
  }
  std::lock_guard lock(impl_->mu);
  // Sessions still registered are released here, after the I/O thread has ended.
  impl_->sessions.clear();
}

std::uint16_t Bridge::Port() const { return impl_->port; }
const std::string& Bridge::Token() const { return impl_->token; }
std::string Bridge::PageUrl() const {
  // The token is in the fragment, which browsers do not send in HTTP requests. The page must pass
  // it as the "token" query on "/bridge".
  return "http://127.0.0.1:" + std::to_string(impl_->port.load()) + "/#token=" + impl_->token;
}

void Bridge::Emit(std::string_view name, EventData data) {
  if (!data.is_array()) data = EventData::array({std::move(data)});
  ZeroNonFinite(data);
  auto message = std::make_shared<const std::string>(Dump({{"type", "event"}, {"name", name}, {"data", data}}));
  {
    std::lock_guard lock(impl_->mu);
    // Before any page is ready, events are only queued. Afterwards, pages still waiting for their
    // replay do not receive them.
    if (!impl_->ever_ready) {
      impl_->queue.push_back(message);
    } else {
      for (const auto& s : impl_->sessions)
        if (s->ready) s->Send(message);
    }
  }
  // Listeners are called on the caller's thread, after the lock is released.
  impl_->NotifyListeners(std::string(name), data);
}

CancelFunc Bridge::On(std::string name, Listener listener) {
  std::lock_guard lock(impl_->listeners_mu);
  std::uint64_t id = impl_->next_listener++;
  // Ids are never reused, so a cancel removes only its own listener.
  impl_->listeners[name][id] = std::make_shared<Listener>(std::move(listener));
  std::weak_ptr<Impl> weak = impl_;
  // The cancel function holds a weak reference, so calling it after the bridge is gone does
  // nothing. It also removes a name once no listeners remain for it.
  return [weak, name, id] {
    if (auto impl = weak.lock()) {
      std::lock_guard lock(impl->listeners_mu);
      auto it = impl->listeners.find(name);
      if (it != impl->listeners.end()) {
        it->second.erase(id);
        if (it->second.empty()) impl->listeners.erase(it);
      }
    }
  };
}

void Bridge::OnFirstReady(std::function<void()> callback) {
  std::lock_guard lock(impl_->mu);
  impl_->on_first_ready = std::move(callback);
}

void Bridge::OnReplay(std::function<std::vector<Event>()> callback) {
  std::lock_guard lock(impl_->mu);
  impl_->on_replay = std::move(callback);
}

void Bridge::SetHostState(const std::string& key, std::string_view event_name, EventData data) {
  if (!data.is_array()) data = EventData::array({std::move(data)});
  auto message = std::make_shared<const std::string>(Dump({{"type", "event"}, {"name", event_name}, {"data", data}}));
  std::lock_guard lock(impl_->mu);
  bool replaced = false;
  // An existing key keeps its position and gets the new message, which is then also pushed to
  // every page already ready.
  for (auto& [k, m] : impl_->host_state)
    if (k == key) {
      m = message;
      replaced = true;
    }
  if (!replaced) impl_->host_state.emplace_back(key, message);
  for (const auto& s : impl_->sessions)
    if (s->ready) s->Send(message);
}

void Bridge::Post(std::function<void()> work) {
  // Work posted after Stop is ignored.
  if (impl_->stopped) return;
  net::post(*impl_->pool, std::move(work));
}

// The highest number of unsent bytes any single session has held; it is never lowered.
size_t Bridge::PeakQueuedBytes() const { return impl_->peak_session_bytes.load(); }

size_t Bridge::ReadyPages() const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& s : impl_->sessions)
    if (s->ready) ++n;
  return n;
}

}  // namespace host
