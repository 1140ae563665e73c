#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatcher.hpp"
#include "host/logger.hpp"
#include "host/window_host.hpp"

namespace host {

// One file of the page, served at "/" + path.
struct Asset {
  std::string_view path;
  std::string_view data;
};

// An event with its payload (a JSON array).
struct Event {
  std::string name;
  EventData data = EventData::array();
};

// The largest message a page may send; a bigger one closes its connection.
inline constexpr size_t kMaxPageMessage = 8u * 1024 * 1024;
// The most bytes waiting to be sent to one page: a message beyond it (when others are
// waiting) closes that page's connection. Reading a page's calls pauses well before.
inline constexpr size_t kMaxUnsentBytes = 32u * 1024 * 1024;

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  std::span<const Asset> assets;
  size_t call_threads = 32;
};

// The loopback server of the page: serves the page's files and the one
// WebSocket at /bridge?token=TOKEN that carries calls, results and events.
//
// Messages, page to backend: {"type":"ready"}, {"type":"call","id":N,
// "method":M,"args":[...]}, {"type":"emit","name":E,"data":[...]}; backend
// to page: {"type":"result","id":N,"result":R} or {"type":"result","id":N,
// "error":"text"}, {"type":"event","name":E,"data":[...]}.
//
// Every request needs the Host header 127.0.0.1:PORT or localhost:PORT and,
// when an Origin header is present, the origin http://127.0.0.1:PORT or
// http://localhost:PORT; the WebSocket also needs the launch's token.
class Bridge {
 public:
  Bridge(BridgeOptions options, Dispatcher& dispatcher, Logger& logger);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 and starts serving.
  util::Error Start();
  // Stops serving and joins the network and call threads. Calls still running
  // are waited for and their answers sent (for a few seconds at most); calls not
  // started are dropped. Then each page connection is closed with the WebSocket close
  // code 1001 (going away), by which a page tells the program's end from a lost
  // connection.
  void Stop();

  std::uint16_t Port() const;
  // The launch's token (64 hex digits). Never log it.
  const std::string& Token() const;
  // http://127.0.0.1:PORT/#token=TOKEN
  std::string PageUrl() const;

  // Sends an event to every ready page (queued, in order, until the first
  // page is ready) and to the backend's listeners on the calling thread.
  void Emit(std::string_view name, EventData data);
  // Backend listener of an event; page emits reach it on one serial worker.
  CancelFunc On(std::string name, Listener listener);

  // Runs once on a call worker after the first page has said ready and got
  // the queued events.
  void OnFirstReady(std::function<void()> callback);
  // The current state for a page that says ready after the first one
  // (a reload): these events go to that page only.
  void OnReplay(std::function<std::vector<Event>()> callback);
  // Host state (menu, title) under a key: sent to ready pages now and to each
  // page first when it says ready; never queued.
  void SetHostState(const std::string& key, std::string_view event_name, EventData data);

  // Runs work on a call worker (joined at Stop).
  void Post(std::function<void()> work);

  size_t ReadyPages() const;
  // The most bytes that one page connection ever had waiting to be sent.
  size_t PeakQueuedBytes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace host
