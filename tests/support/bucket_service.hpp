#pragma once
// A cloud upload service on loopback for the pipeline tests (it also serves files over
// HTTP): records each upload's path, API key and multipart parts in the order of the
// body, and answers with a set status.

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

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A cloud upload service on loopback that records each request's multipart parts in order.
class BucketService {
 public:
  struct Part {
    std::string name, filename, content_type, content;
  };
  struct Request {
    std::string path, api_key;
    std::vector<Part> parts;
  };
  BucketService() {
    server_.Post(R"(/upload/.*)",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                   Request r{req.path, req.get_header_value("X-Corvane-API-Key"), {}};
                   // Parts in the order of the body.
                   read(
                       [&](const httplib::MultipartFormData& f) {
                         r.parts.push_back({f.name, f.filename, f.content_type, ""});
                         return true;
                       },
                       [&](const char* data, size_t n) {
                         r.parts.back().content.append(data, n);
                         return true;
                       });
                   std::lock_guard lock(mu_);
                   requests_.push_back(r);
                   res.status = status_;
                 });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
        return;
      }
      res.set_content(it->second, "text/csv");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (port_ > 0 && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BucketService() {
    server_.stop();
    thread_.join();
  }
  bool Started() const { return port_ > 0; }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Serves content at path for GET requests (the HTTP locations of a setup).
  void Serve(const std::string& path, const std::string& content) {
    std::lock_guard lock(mu_);
    files_[path] = content;
  }
  void SetStatus(int s) {
    std::lock_guard lock(mu_);
    status_ = s;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Request> requests_;
  std::map<std::string, std::string> files_;
  int status_ = 200;
};

}  // namespace testsupport
