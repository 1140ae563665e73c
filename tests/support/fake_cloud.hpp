#pragma once

// A fake of the cloud service on loopback. Routes match the raw request target (the
// path as sent, still escaped): first the whole target with its query, then the path
// alone. Every request is recorded; each route answers with a scripted status, body
// and delay. Unscripted targets get 404 "no route".

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct FakePart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct FakeRequest {
  std::string method;
  std::string target;  // raw, with the query
  std::string path;    // raw, without the query
  std::string query;   // raw, without the "?"
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::vector<FakePart> parts;  // multipart form parts
};

// The first value of a request header, its name compared without case; "" when absent.
std::string Header(const FakeRequest& req, const std::string& name);

// Holds back the answers of the routes that carry it until the test opens it: a service
// that stalls for as long as the test needs, and no longer. A held answer waits at most
// kHeldBound, so that a test that fails never leaves the server hanging.
class FakeLatch {
 public:
  static constexpr std::chrono::minutes kHeldBound{3};

  // Lets every held answer and every later one go.
  void Open();
  // Waits (on the server's thread) until opened.
  void Hold();
  // Waits until n answers are held at once; false when bound passed first.
  bool WaitHeld(int n, std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;
  int held_ = 0;
};

// Opens the latch when it goes: a test that stops early releases the server.
class OpenOnExit {
 public:
  explicit OpenOnExit(FakeLatch& latch) : latch_(latch) {}
  ~OpenOnExit() { latch_.Open(); }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;

 private:
  FakeLatch& latch_;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::chrono::milliseconds delay{0};
  // Announce more bytes than the body holds, then close: a truncated download.
  bool truncate = false;
  std::string location;              // a Location header, for redirects
  std::shared_ptr<FakeLatch> latch;  // answered once it is open
};

class FakeCloud {
 public:
  // Starts listening on 127.0.0.1 at a free port; Started() tells whether it did.
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  bool Started() const;
  std::string BaseUrl() const;

  // Scripts the answer for a raw target (with or without query).
  void Route(const std::string& target, FakeReply reply);
  void Route(const std::string& target, int status, std::string body,
             std::string content_type = "application/octet-stream");
  void ClearRoutes();

  std::vector<FakeRequest> Requests() const;
  std::vector<std::string> Targets() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A SQLite database file at path holding one table made by create_sql and filled by
// the insert statements; what the service hands out for one end-to-end table.
void WriteTableDatabase(const std::string& path, const std::string& create_sql,
                        const std::vector<std::string>& inserts = {});

}  // namespace testsupport
