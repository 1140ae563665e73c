#pragma once

// Requests to the cloud service: the address built from the configured base, the
// access key first in the query, per-request time-outs, no redirects, and texts that
// never carry the key or a query.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace app {

// Largest answer read into memory, and largest downloaded file.
inline constexpr std::int64_t kMaxCloudAnswerBytes = 64LL << 20;
inline constexpr std::int64_t kMaxCloudDownloadBytes = 8LL << 30;

// The failure of every cloud operation when the user has stored no access key.
const util::Error& ErrNoCloudAccessKey();

// One path segment, percent-escaped (a space becomes "%20", "/" becomes "%2F").
std::string PathSegmentEscape(std::string_view text);

struct CloudCall {
  std::string path;  // under the base, already escaped
  // Query parameters after license_key, in order; values are escaped here.
  std::vector<std::pair<std::string, std::string>> query;
  std::chrono::seconds timeout{30};
  std::string json_body;  // non-empty: a POST of this JSON text
};

struct CloudAnswer {
  long status = 0;
  std::string body;  // a download's body only when the status is not 200
};

// The cloud side of the application: the base address and the access key, read once.
class CloudClient {
 public:
  // Fails without an access key or with a base address that is neither https nor
  // loopback http.
  static util::Result<CloudClient> ForApp(App& app);
  CloudClient(std::string base, std::string key);

  // The full address of a call.
  std::string Url(const CloudCall& call) const;

  // The answer read into memory. The error is a transport failure.
  util::Result<CloudAnswer> Fetch(const util::Context& ctx, const CloudCall& call) const;
  // A 200 answer written into file (nothing written otherwise); other answers are read
  // into memory. The error is a transport or write failure; file may hold a part then.
  util::Result<CloudAnswer> Download(const util::Context& ctx, const CloudCall& call, util::File& file) const;

  const std::string& Key() const { return key_; }

 private:
  std::string base_;
  std::string key_;
};

// Most bytes of an answer's text that an error carries.
inline constexpr std::size_t kMaxErrorBodyBytes = 500;

// An answer's text for an error: cut to kMaxErrorBodyBytes at a character boundary,
// with "..." after a cut.
std::string ErrorBody(std::string_view body);

// Appends org_id when org is not empty.
void AddOrgId(CloudCall& call, const std::string& org);

}  // namespace app
