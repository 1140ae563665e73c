/*
 * Tests FetchHTTP against a local fake server that the fixture gives three routes: a CSV body, a
 * 404 page and a redirect. Each test builds an HTTPRequest, fetches it into a file in the
 * fixture's temporary folder, and checks either the bytes written, the requests the server
 * recorded, or the error returned. Error checks use the message prefix to tell failures while
 * building a request from failures while performing it.
 */
#include <gtest/gtest.h>

#include "ftp/ftp.hpp"
#include "support/fake_cloud.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::Header;
using testsupport::ReadFile;
using testsupport::TempDir;

class HTTPFetch : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, so no test reaches the routes below
  // with a server that is not running.
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << "the HTTP server did not start";
    server_.Route("/data/a.csv", 200, "id;qty\n1;2\n", "text/csv");
    server_.Route("/missing", 404, "<html>not found</html>", "text/html");
    testsupport::FakeReply redirect;
    redirect.status = 302;
    // The redirect target is on another plain-http address; RefusalsAndFailures expects this
    // request to end in an error while performing it.
    redirect.location = "http://127.0.0.1:1/elsewhere";
    server_.Route("/to-http", redirect);
  }
  std::string Base() const { return server_.BaseUrl(); }
  // Each call creates the output file in the temporary folder and passes empty Options.
  util::Error Fetch(const ftp::HTTPRequest& req) {
    auto out = util::File::Create(tmp_ / "out");
    return ftp::FetchHTTP(req, *out, {});
  }

  testsupport::FakeCloud server_;
  TempDir tmp_;
};

TEST_F(HTTPFetch, SendsMethodHeadersAndPayloadAndStreamsTheBody) {
  // The fields are URL, method, headers and payload, in that order; the server checks below look
  // the headers up in a different case from the one sent.
  ftp::HTTPRequest req{
      Base() + "/data/a.csv", "POST", {{"content-type", "application/json"}, {"x-token", "t1"}}, R"({"q":1})"};
  ASSERT_FALSE(Fetch(req));
  EXPECT_EQ(ReadFile(tmp_ / "out"), "id;qty\n1;2\n");
  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"q":1})");
  EXPECT_EQ(Header(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(Header(reqs[0], "X-Token"), "t1");
}

TEST_F(HTTPFetch, RefusalsAndFailures) {
  struct Case {
    ftp::HTTPRequest req;
    std::string starts;
    std::string contains;
  };
  // The query holds a marker value, and every case below checks that the marker never shows up in
  // the error message.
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
    // Cases with an empty contains string always pass this check, since find("") returns 0.
    EXPECT_NE(e.Message().find(c.contains), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("secret-value"), std::string::npos) << e.Message();
  }
}

TEST_F(HTTPFetch, CancelledContextStopsTheFetch) {
  auto [ctx, cancel] = util::WithCancel(util::Context::Background());
  // Cancelling before the call means the fetch must report Canceled rather than any transport
  // error.
  cancel();
  ftp::Options o;
  o.ctx = ctx;
  auto out = util::File::Create(tmp_ / "out");
  const util::Error e = ftp::FetchHTTP({Base() + "/data/a.csv", "POST", {}, ""}, *out, o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(util::Canceled())) << e.Message();
}

}  // namespace
