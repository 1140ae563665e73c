#include "support/fake_cloud.hpp"

// The packaged library is built with these; its classes must be seen the same way.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Shared between the server thread, which runs Handle, and the test thread; port stays -1 until
// binding succeeds.
struct FakeCloud::Impl {
  httplib::Server server;
  std::thread thread;
  int port = -1;
  mutable std::mutex mu;
  std::map<std::string, FakeReply> routes;
  std::vector<FakeRequest> requests;

  // body and parts: what a reading handler took from the request, in the order sent.
  void Handle(const httplib::Request& req, httplib::Response& res, const std::string* body = nullptr,
              const std::vector<FakePart>* parts = nullptr) {
    FakeRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    // For "/a/b?x=1" path is "/a/b" and query "x=1"; with no '?', substr(0, npos) keeps the whole
    // target and query stays empty.
    size_t q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
    rec.body = body ? *body : req.body;
    // The POST handler always passes both pointers, so a POST never reads req.files; for a
    // non-multipart POST the parts list is empty.
    if (parts) {
      rec.parts = *parts;
    } else {
      for (const auto& [name, part] : req.files) {
        rec.parts.push_back({name, part.filename, part.content_type, part.content});
      }
    }
    FakeReply reply{404, "no route", "text/plain", {}, false, {}, {}};
    {
      // The reply is copied under the lock and the lock is released before the latch and delay, so
      // a held answer never blocks other requests or Route calls.
      std::lock_guard lock(mu);
      requests.push_back(rec);
      // The exact target wins over the path: with routes "/f?x=1" and "/f", a request for "/f?x=1"
      // gets the first and "/f?x=2" gets the second.
      if (auto it = routes.find(rec.target); it != routes.end()) {
        reply = it->second;
      } else if (auto it2 = routes.find(rec.path); it2 != routes.end()) {
        reply = it2->second;
      }
    }
    // The latch is awaited before the delay, so the delay counts from the moment the latch opens.
    if (reply.latch) reply.latch->Hold();
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (reply.truncate) {
      // Promise twice the bytes, send the body, then drop the connection.
      const std::string body = reply.body;
      // A 10-byte body promises 36 bytes; the provider writes the body at offset 0 and returns
      // false on the next call, so the response ends short of its promised length.
      const size_t promised = body.size() * 2 + 16;
      // The body is captured by value because the provider runs after Handle has returned.
      res.set_content_provider(promised, reply.content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(body.data(), body.size());
          return true;
        }
        return false;
      });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {
  // GET, PUT and DELETE share this handler and let httplib fill req.body itself.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->Handle(req, res); };
  impl_->server.Get(".*", handler);
  // Posts are read as they arrive, so that multipart parts keep their order.
  impl_->server.Post(".*",
                     [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                       std::string body;
                       std::vector<FakePart> parts;
                       // The header callback opens a new part and the content callback appends
                       // each chunk to the newest part, keeping the order of the body.
                       if (req.is_multipart_form_data()) {
                         read(
                             [&](const httplib::MultipartFormData& f) {
                               parts.push_back({f.name, f.filename, f.content_type, ""});
                               return true;
                             },
                             [&](const char* data, size_t n) {
                               parts.back().content.append(data, n);
                               return true;
                             });
                       } else {
                         // A non-multipart body arrives in chunks that are joined in order.
                         read([&](const char* data, size_t n) {
                           body.append(data, n);
                           return true;
                         });
                       }
                       impl_->Handle(req, res, &body, &parts);
                     });
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // On a bind failure no thread starts; Started() then reports false and the destructor finds no
  // joinable thread.
  if (impl_->port <= 0) return;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits at most about 5000 sleeps of 1 ms for the server to run; Started() checks is_running()
  // again.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeCloud::~FakeCloud() {
  // Stopping makes listen_after_bind return, so the join can finish.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool FakeCloud::Started() const { return impl_->port > 0 && impl_->server.is_running(); }

std::string FakeCloud::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeCloud::Route(const std::string& target, FakeReply reply) {
  std::lock_guard lock(impl_->mu);
  // Replaces any earlier reply for the same target.
  impl_->routes[target] = std::move(reply);
}

// The other FakeReply fields keep their defaults: no delay, latch, location or truncation.
void FakeCloud::Route(const std::string& target, int status, std::string body, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  Route(target, std::move(reply));
}

void FakeCloud::ClearRoutes() {
  std::lock_guard lock(impl_->mu);
  impl_->routes.clear();
}

// Returns a copy, so the caller can inspect it while the server keeps recording.
std::vector<FakeRequest> FakeCloud::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> FakeCloud::Targets() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& r : impl_->requests) out.push_back(r.target);
  return out;
}

void FakeCloud::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// open_ is set under the lock before notifying, so each waiting predicate sees it; it never
// resets, so every later Hold returns at once.
void FakeLatch::Open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

void FakeLatch::Hold() {
  std::unique_lock lock(mu_);
  // held_ counts the threads inside Hold right now; the notify wakes WaitHeld to recount.
  ++held_;
  cv_.notify_all();
  // Returns once opened or after kHeldBound, whichever comes first.
  cv_.wait_for(lock, kHeldBound, [this] { return open_; });
  --held_;
}

bool FakeLatch::WaitHeld(int n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  // WaitHeld(2, ...) turns true once two answers are blocked at the same time.
  return cv_.wait_for(lock, bound, [&] { return held_ >= n; });
}

std::string Header(const FakeRequest& req, const std::string& name) {
  for (const auto& [k, v] : req.headers) {
    // Lengths are compared first, then each character without case; the first match in multimap
    // order wins.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return {};
}

void WriteTableDatabase(const std::string& path, const std::string& create_sql,
                        const std::vector<std::string>& inserts) {
  sqlite3* db = nullptr;
  // The handle is closed even when opening fails, since sqlite3_open can still hand one back.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path);
  }
  // Closes the database before throwing, so no handle stays open on a failed statement.
  auto run = [&](const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "error";
      sqlite3_free(msg);
      sqlite3_close(db);
      throw std::runtime_error(text + " in " + sql);
    }
  };
  run(create_sql);
  for (const auto& s : inserts) run(s);
  sqlite3_close(db);
}

}  // namespace testsupport
