// Cloud requests over libcurl, through the same transfer as the updater.

#include "app/features/cloud/client.hpp"

#include <system_error>

#include "app/features/project/project.hpp"
#include "app/update/http.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace app {

// Built once and returned by reference, so every caller gets the same object.
const util::Error& ErrNoCloudAccessKey() {
  static const util::Error e("no cloud access key: enter your access key first");
  return e;
}

// Keeps only letters, digits and "-_.~". Every other byte becomes "%" and two uppercase hex
// digits, so each byte of a multi-byte UTF-8 character is escaped separately.
std::string PathSegmentEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void AddOrgId(CloudCall& call, const std::string& org) {
  if (!org.empty()) call.query.emplace_back("org_id", org);
}

util::Result<CloudClient> CloudClient::ForApp(App& app) {
  std::string key = AccessKey(app);
  // A missing key fails before the configuration is read. A missing configuration gives an empty
  // base, which is still passed to CheckAddress.
  if (key.empty()) return util::Fail(ErrNoCloudAccessKey());
  auto config = app.GetConfig();
  std::string base = config ? config->ExternalApiUrl : std::string();
  while (base.ends_with('/')) base.pop_back();
  if (util::Error err = update::CheckAddress(base)) return util::Fail(util::Errorf("cloud address: %w", err));
  return CloudClient(std::move(base), std::move(key));
}

// Trailing slashes are trimmed here as well, because the constructor is public and can be called
// without ForApp.
CloudClient::CloudClient(std::string base, std::string key) : base_(std::move(base)), key_(std::move(key)) {
  while (base_.ends_with('/')) base_.pop_back();
}

std::string CloudClient::Url(const CloudCall& call) const {
  std::string url = base_ + call.path + "?license_key=" + update::QueryEscape(key_);
  for (const auto& [k, v] : call.query) url += "&" + k + "=" + update::QueryEscape(v);
  return url;
}

namespace {

update::GetRequest Request(const CloudClient& client, const CloudCall& call) {
  update::GetRequest r;
  r.url = client.Url(call);
  r.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(call.timeout);
  r.secrets = {client.Key()};
  // With redirects off, a 3xx answer reaches the caller as its status.
  r.follow_redirects = false;
  // A non-empty json_body turns the request into a POST with a JSON content type; an empty one
  // leaves a plain GET.
  if (!call.json_body.empty()) {
    r.post_body = call.json_body;
    r.headers.push_back("Content-Type: application/json");
  }
  return r;
}

util::Error TooLarge() { return util::Error("the answer is larger than allowed"); }

}  // namespace

util::Result<CloudAnswer> CloudClient::Fetch(const util::Context& ctx, const CloudCall& call) const {
  CloudAnswer answer;
  update::GetHandlers handlers;
  handlers.on_data = [&](std::string_view chunk) -> util::Error {
    // The limit is checked before appending, so the body never exceeds kMaxCloudAnswerBytes; a
    // chunk that would cross it aborts the transfer.
    if (static_cast<std::int64_t>(answer.body.size() + chunk.size()) > kMaxCloudAnswerBytes) return TooLarge();
    answer.body.append(chunk);
    return {};
  };
  update::GetOutcome out = update::Get(ctx, Request(*this, call), handlers);
  // A transport failure takes precedence over a handler's error, and the status is read only after
  // the transfer has ended.
  if (out.transport) return util::Fail(out.transport);
  if (out.handler_error) return util::Fail(out.handler_error);
  answer.status = out.status;
  return answer;
}

util::Result<CloudAnswer> CloudClient::Download(const util::Context& ctx, const CloudCall& call,
                                                util::File& file) const {
  CloudAnswer answer;
  std::int64_t written = 0;
  update::GetHandlers handlers;
  // The status is recorded before the body arrives, so on_data can send a 200 body to the file and
  // any other body into memory as error text.
  handlers.on_response = [&](long status, std::int64_t) -> util::Error {
    answer.status = status;
    return {};
  };
  handlers.on_data = [&](std::string_view chunk) -> util::Error {
    if (answer.status != 200) {
      if (static_cast<std::int64_t>(answer.body.size() + chunk.size()) > kMaxCloudAnswerBytes) return TooLarge();
      answer.body.append(chunk);
      return {};
    }
    // written counts only bytes meant for the file; crossing kMaxCloudDownloadBytes aborts and
    // leaves a partial file.
    written += static_cast<std::int64_t>(chunk.size());
    if (written > kMaxCloudDownloadBytes) return TooLarge();
    return file.Write(chunk);
  };
  update::GetOutcome out = update::Get(ctx, Request(*this, call), handlers);
  if (out.transport) return util::Fail(out.transport);
  if (out.handler_error) return util::Fail(out.handler_error);
  answer.status = out.status;
  return answer;
}

std::string ErrorBody(std::string_view body) {
  if (body.size() <= kMaxErrorBodyBytes) return std::string(body);
  std::size_t end = kMaxErrorBodyBytes;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return std::string(body.substr(0, end)) + "...";
}

}  // namespace app
