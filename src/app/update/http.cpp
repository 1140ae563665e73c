/*
 * Wraps libcurl for the update client. CheckAddress vets an address, and QueryEscape and
 * StripQuery build and trim URLs. Get performs one request, routing the body through a Transfer
 * record. OnWrite calls on_response once, before the first chunk, then on_data for each chunk.
 * OnProgress aborts the transfer when the context is done. Failures are split into handler errors
 * and transport errors, and secrets are redacted from the transport text.
 */
#include "app/update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "util/format.hpp"

namespace update {

namespace {

constexpr long kChunk = 64 * 1024;

// curl_global_init is not thread-safe, so call_once makes it run exactly once, before the first
// easy handle is created.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Replaces every secret (and its query-encoded form) in text.
std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (const std::string& form : {secret, QueryEscape(secret)}) {
      // Both the raw secret and its QueryEscape form are replaced. The search resumes after the
      // 8-character "[hidden]", so a secret that appears in the replacement cannot loop.
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
        text.replace(at, form.size(), "[hidden]");
        at += 8;
      }
    }
  }
  return text;
}

// State shared by the curl callbacks of one request. handler_error holds the first handler
// failure, so Get can report it instead of curl's write error.
struct Transfer {
  CURL* curl = nullptr;
  const util::Context* ctx = nullptr;
  const GetHandlers* handlers = nullptr;
  bool started = false;
  util::Error handler_error;
};

// started is set before the handler runs, so on_response is never called twice, even when it
// fails.
util::Error Start(Transfer& t) {
  t.started = true;
  if (!t.handlers->on_response) return {};
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  return t.handlers->on_response(status, length < 0 ? -1 : static_cast<std::int64_t>(length));
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t.started) {
    if (util::Error err = Start(t)) {
      t.handler_error = err;
      // Returning fewer bytes than given makes curl stop the transfer.
      return 0;
    }
  }
  if (t.handlers->on_data) {
    if (util::Error err = t.handlers->on_data(std::string_view(data, n))) {
      t.handler_error = err;
      return 0;
    }
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  return t.ctx->Done() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

// Unreserved characters pass through, a space becomes '+', and every other byte becomes %XX. For
// example, "a b&" becomes "a+b%26".
std::string QueryEscape(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string StripQuery(std::string_view url) {
  // When neither '?' nor '#' is present, cut is npos and the whole address is kept.
  size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

util::Error CheckAddress(std::string_view url) {
  CURLU* parsed = curl_url();
  if (!parsed) return util::Error("out of memory");
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(parsed, curl_url_cleanup);
  std::string text(url);
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return util::Error("invalid address");
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed, CURLUPART_HOST, &host, 0);
  // Scheme and host are lowercased before comparing. curl_free accepts a null pointer, so both are
  // freed whether or not they were found.
  std::string s = scheme ? Lower(scheme) : "";
  std::string h = host ? Lower(host) : "";
  curl_free(scheme);
  curl_free(host);
  if (h.empty()) return util::Error("invalid address");
  if (s == "https") return {};
  if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]")) return {};
  return util::Error("address must use https");
}

GetOutcome Get(const util::Context& ctx, const GetRequest& request, const GetHandlers& handlers) {
  GlobalInit();
  GetOutcome out;
  if (util::Error err = ctx.Err()) {
    out.transport = err;
    return out;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.transport = util::Error("could not start a transfer");
    return out;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& h : request.headers) {
    // curl_slist_append returns the list head, which for a non-empty list is the same pointer
    // already held. release() comes first because reset() with the same pointer would free the
    // list still in use.
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) {
      out.transport = util::Error("out of memory");
      return out;
    }
    (void)headers.release();
    headers.reset(next);
  }

  // The tighter of the request timeout and the context deadline wins; 0 means no limit. For
  // example, a 30000 ms timeout with a deadline 5000 ms away gives 5000. A passed deadline still
  // gives 1 ms, because 0 would disable the limit.
  long timeout_ms = static_cast<long>(request.timeout.count());
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - util::Context::Clock::now()).count();
    left = std::max<long long>(left, 1);
    if (timeout_ms == 0 || left < timeout_ms) timeout_ms = static_cast<long>(left);
  }

  Transfer t;
  t.curl = curl.get();
  t.ctx = &ctx;
  t.handlers = &handlers;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  if (request.post_body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  // Plain requests may use http or https, but redirects are limited to https, at most five of
  // them.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // NOSIGNAL keeps curl from using signals for timeouts, which matters off the main thread.
  // BUFFERSIZE caps each on_data chunk at 64 KiB.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kChunk);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // A handler's error takes precedence, because curl only reports a write error for it.
  if (t.handler_error) {
    out.handler_error = t.handler_error;
    return out;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) {
    out.transport = ctx.Err();
    return out;
  }
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    std::vector<std::string> secrets = request.secrets;
    // The query part of the URL is redacted as well, so query parameters never reach the error
    // text.
    if (size_t q = request.url.find('?'); q != std::string::npos) secrets.push_back(request.url.substr(q));
    out.transport = util::Error(Redact(std::move(text), secrets));
    return out;
  }
  // With an empty body OnWrite never ran, so on_response is called here, at the end of the
  // transfer.
  if (!t.started) {
    if (util::Error err = Start(t)) out.handler_error = err;
  }
  return out;
}

}  // namespace update
