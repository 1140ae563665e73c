#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ftp/ftp.hpp"
#include "support/bucket_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

class HTTPFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Post("/data/a.csv", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      body_ = req.body;
      content_type_ = req.get_header_value("Content-Type");
      token_ = req.get_header_value("X-Token");
      res.set_content("id;qty\n1;2\n", "text/csv");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not found</html>", "text/html");
    });
    server_.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:1/elsewhere");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0) << "the HTTP server did not start";
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  util::Error Fetch(const ftp::HTTPRequest& req) {
    auto out = util::File::Create(tmp_ / "out");
    return ftp::FetchHTTP(req, *out, {});
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string body_, content_type_, token_;
  TempDir tmp_;
};

TEST_F(HTTPFetch, SendsMethodHeadersAndPayloadAndStreamsTheBody) {
  ftp::HTTPRequest req{
      Base() + "/data/a.csv", "POST", {{"content-type", "application/json"}, {"x-token", "t1"}}, R"({"q":1})"};
  ASSERT_FALSE(Fetch(req));
  EXPECT_EQ(ReadFile(tmp_ / "out"), "id;qty\n1;2\n");
  std::lock_guard lock(mu_);
  EXPECT_EQ(body_, R"({"q":1})");
  EXPECT_EQ(content_type_, "application/json");
  EXPECT_EQ(token_, "t1");
}

TEST_F(HTTPFetch, RefusalsAndFailures) {
  struct Case {
    ftp::HTTPRequest req;
    std::string starts;
    std::string contains;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(1) + "/x?key=secret-value";
  const Case cases[] = {
      {{Base() + "/missing", "GET", {}, ""}, "error performing HTTP request: ", "status 404"},
      {{Base() + "/to-http", "GET", {}, ""}, "error performing HTTP request: ", ""},
      {{"ftp://127.0.0.1/x", "GET", {}, ""}, "error creating HTTP request: ", "only http and https"},
      {{"file:///etc/passwd", "GET", {}, ""}, "error creating HTTP request: ", "only http and https"},
      {{Base() + "/data/a.csv", "POST", {{"X-Bad", "a\r\nInjected: 1"}}, ""}, "error creating HTTP request: ", ""},
      {{closed, "GET", {}, ""}, "error performing HTTP request: ", ""},
  };
  for (const Case& c : cases) {
    const util::Error e = Fetch(c.req);
    ASSERT_TRUE(e) << c.req.url;
    EXPECT_TRUE(e.Message().starts_with(c.starts)) << e.Message();
    EXPECT_NE(e.Message().find(c.contains), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("secret-value"), std::string::npos) << e.Message();
  }
}

TEST_F(HTTPFetch, CancelledContextStopsTheFetch) {
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  cancel();
  ftp::Options o;
  o.ctx = ctx;
  auto out = util::File::Create(tmp_ / "out");
  const util::Error e = ftp::FetchHTTP({Base() + "/data/a.csv", "POST", {}, ""}, *out, o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(util::Canceled())) << e.Message();
}

}  // namespace
