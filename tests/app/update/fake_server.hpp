#pragma once

// A fake update service on loopback for the updater tests.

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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace updatetest {

class FakeUpdateServer {
 public:
  FakeUpdateServer() {
    // Records the full target (path plus query) and the Accept header so tests can check them. A
    // body is sent only with status 200, so with the default 204 the answer is empty.
    server_.Get("/api/vexlor/update-manifest", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++manifest_requests_;
      last_target_ = req.target;
      last_accept_ = req.get_header_value("Accept");
      res.status = manifest_status_;
      if (manifest_status_ == 200) res.set_content(manifest_, "application/json");
    });
    server_.Get("/download", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++download_requests_;
      // The count rises before the wait, so DownloadRequests shows that a request reached the
      // server while it is still held. The wait releases mu_, so setters and counters keep working
      // during the hold.
      gate_cv_.wait(lock, [&] { return gate_open_; });
      res.status = download_status_;
      if (download_status_ == 200) res.set_content(artifact_, "application/octet-stream");
    });
    // bind_to_any_port returns the port the OS chose, and BaseUrl builds every address from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks for the server's whole life, so it runs on its own thread. The
    // polling loop that follows makes sure requests sent right after construction find a running
    // server.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeUpdateServer() {
    // A handler still waiting at the gate must be released first, or stopping and joining could
    // wait on it.
    OpenGate();
    server_.stop();
    thread_.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string DownloadUrl() const { return BaseUrl() + "/download"; }

  void SetManifest(int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    manifest_status_ = status;
    manifest_ = std::move(body);
  }
  void SetArtifact(std::string bytes, int status = 200) {
    std::lock_guard lock(mu_);
    artifact_ = std::move(bytes);
    download_status_ = status;
  }
  // Holds downloads until OpenGate.
  void CloseGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    gate_cv_.notify_all();
  }

  int ManifestRequests() {
    std::lock_guard lock(mu_);
    return manifest_requests_;
  }
  int DownloadRequests() {
    std::lock_guard lock(mu_);
    return download_requests_;
  }
  std::string LastTarget() {
    std::lock_guard lock(mu_);
    return last_target_;
  }
  std::string LastAccept() {
    std::lock_guard lock(mu_);
    return last_accept_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  // Until SetManifest is called, the manifest route answers 204 with no body.
  int manifest_status_ = 204;
  std::string manifest_;
  int download_status_ = 200;
  std::string artifact_;
  int manifest_requests_ = 0;
  int download_requests_ = 0;
  std::string last_target_;
  std::string last_accept_;
};

}  // namespace updatetest
