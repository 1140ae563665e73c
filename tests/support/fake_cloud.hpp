#pragma once

// A fake of the cloud service on loopback. Routes match the raw request target (the
// path as sent, still escaped): first the whole target with its query, then the path
// alone. Every request is recorded; each route answers with a scripted status, body
// and delay. Unscripted targets get 404 "no route".

#include <chrono>
#include <map>
#include <memory>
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

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::chrono::milliseconds delay{0};
  // Announce more bytes than the body holds, then close: a truncated download.
  bool truncate = false;
  std::string location;  // a Location header, for redirects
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
