/*
 * Performs HTTP requests and multipart form posts on an Easy handle. FetchHTTP checks the scheme,
 * the method and the headers before anything is sent. It allows redirects only to https and turns
 * a status of 400 or more into a failure. It also keeps the URL's query and fragment out of its
 * error texts. PostFormStatus sends the fields as a MIME form and returns whatever status comes
 * back, and PostForm accepts only 200.
 */
#include <cctype>

#include "ftp/easy.hpp"
#include "ftp/ftp.hpp"
#include "util/format.hpp"

namespace ftp {

namespace {

// content-type -> Content-Type
std::string CanonicalHeader(const std::string& name) {
  // Example: "x-API-key" becomes "X-Api-Key", since each letter right after a hyphen or at the
  // start is upper-cased and the rest lower-cased.
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

// A CR or LF in a name or value could start a new header line of its own.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string Scheme(const std::string& url) {
  const std::size_t at = url.find("://");
  std::string s = at == std::string::npos ? std::string() : url.substr(0, at);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Headers {
  curl_slist* list = nullptr;
  ~Headers() { curl_slist_free_all(list); }
};

}  // namespace

util::Error FetchHTTP(const HTTPRequest& req, util::File& out, const Options& opt) {
  const std::string shown = RedactURL(req.url);
  const std::string scheme = Scheme(req.url);
  if (scheme != "http" && scheme != "https") {
    return util::Errorf("error creating HTTP request: %w", util::Errorf("only http and https are allowed: %s", shown));
  }
  if (req.method != "GET" && req.method != "POST" && req.method != "PUT") {
    return util::Errorf("error creating HTTP request: %w", util::Errorf("unsupported method %q", req.method));
  }
  Easy e(opt);
  CURL* c = e.get();
  Headers headers;
  for (const auto& [name, value] : req.headers) {
    // A colon in the name would make the line split at a different place than the name intended.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
      return util::Errorf("error creating HTTP request: %w", util::Errorf("invalid header %q", name));
    }
    headers.list = curl_slist_append(headers.list, (CanonicalHeader(name) + ": " + value).c_str());
  }
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // The first URL may use http or https, while any redirect must lead to https, or curl fails the
  // transfer.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // With FAILONERROR a status of 400 or more ends the transfer as an error, which the status check
  // below reports.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (headers.list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  // The explicit size lets the body hold NULs; curl reads req.body in place, so it must stay alive
  // until Perform returns.
  if (!req.body.empty() || req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  // Without the custom method, the POSTFIELDS above would make curl send every request as POST.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (!opt.fingerprint.empty()) {
    if (util::Error err = e.PinCertificate(opt.fingerprint))
      return util::Errorf("error creating HTTP request: %w", err);
  }
  e.WriteTo(out);
  if (e.Perform() == CURLE_OK) return {};
  // A failed local write is reported before the status, because the body was arriving when it
  // happened.
  if (e.LocalWriteFailed()) return util::Errorf("error reading data from HTTP response: %w", e.LastError());
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    return util::Errorf("error performing HTTP request: %w",
                        util::Errorf("%s answered with status %d", shown, static_cast<std::int64_t>(status)));
  }
  // curl's texts may name the address with its query: keep them out.
  util::Error cause = e.LastError();
  // A cancellation keeps its own text, which does not come from curl.
  if (opt.ctx.Done()) return util::Errorf("error performing HTTP request: %w", cause);
  std::string text = cause.Message();
  // Each occurrence of the full URL in curl's text is replaced by the redacted form, but only when
  // there is a query or fragment to hide.
  if (const std::size_t q = req.url.find_first_of("?#"); q != std::string::npos) {
    for (std::size_t at = text.find(req.url); at != std::string::npos; at = text.find(req.url, at))
      text.replace(at, req.url.size(), shown);
  }
  return util::Errorf("error performing HTTP request: %w", util::Error(text, cause.Code()));
}

util::Error PostForm(const std::string& url, const std::map<std::string, std::string>& headers,
                     const std::vector<FormField>& fields, const Options& opt) {
  auto status = PostFormStatus(url, headers, fields, opt);
  if (!status) return status.error();
  if (*status != 200) return util::Errorf("error uploading project file: %d", static_cast<std::int64_t>(*status));
  return {};
}

util::Result<long> PostFormStatus(const std::string& url, const std::map<std::string, std::string>& headers,
                                  const std::vector<FormField>& fields, const Options& opt) {
  const std::string shown = RedactURL(url);
  const std::string scheme = Scheme(url);
  if (scheme != "http" && scheme != "https") {
    return util::Fail(util::Errorf("only http and https are allowed: %s", shown));
  }
  Easy e(opt);
  CURL* c = e.get();
  // Frees the form on every return, including the early ones inside the loop.
  struct Mime {
    curl_mime* m;
    ~Mime() { curl_mime_free(m); }
  } mime{curl_mime_init(c)};
  for (const FormField& f : fields) {
    curl_mimepart* part = curl_mime_addpart(mime.m);
    curl_mime_name(part, f.name.c_str());
    if (f.file_path.empty()) {
      curl_mime_data(part, f.value.data(), f.value.size());
      continue;
    }
    // Streamed from the file while sending.
    if (curl_mime_filedata(part, f.file_path.c_str()) != CURLE_OK) {
      return util::Fail(util::Errorf("error opening %s for the upload", f.file_path));
    }
    // When no file name is given, the one curl takes from the file path is kept.
    if (!f.file_name.empty()) curl_mime_filename(part, f.file_name.c_str());
    curl_mime_type(part, "application/octet-stream");
  }
  Headers list;
  for (const auto& [name, value] : headers) {
    // Names are sent exactly as given, with no case change; only empty names and line breaks are
    // refused.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value)) {
      return util::Fail(util::Errorf("invalid header %q", name));
    }
    list.list = curl_slist_append(list.list, (name + ": " + value).c_str());
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.m);
  if (list.list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.list);
  std::string body;
  // The answer's body is gathered into a string, which keeps curl from writing it to standard
  // output.
  e.WriteToString(body);
  // Without FAILONERROR, any HTTP status counts as a completed transfer here; only transport
  // failures reach this branch.
  if (e.Perform() != CURLE_OK) {
    util::Error cause = e.LastError();
    return util::Fail(util::Error(util::Format("error sending %s: ", shown) + cause.Message(), cause.Code()));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace ftp
