#include "ftp/ftp.hpp"

#include <vector>

#include "ftp/easy.hpp"
#include "ftp/paths.hpp"
#include "util/format.hpp"

namespace ftp {

namespace {

// Codes that mean no usable session was set up, which callers report as connecting errors.
bool ConnectFailure(CURLcode c) {
  switch (c) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED:
    case CURLE_FAILED_INIT:
      return true;
    default:
      return false;
  }
}

// A curl list freed with its owner.
struct SList {
  curl_slist* list = nullptr;
  // Frees the list when the transfer is done; curl only keeps the pointer, so the list must
  // outlive Perform.
  ~SList() { curl_slist_free_all(list); }
  void Add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

// Sorts a failed transfer into the connection, the login or the transfer step.
util::Error StepError(const Easy& e, const std::string& server, const std::string& user) {
  const util::Error cause = e.LastError();
  // The curl code is read back from the error that LastError built.
  const CURLcode code = static_cast<CURLcode>(cause.Code());
  if (code == CURLE_LOGIN_DENIED)
    return util::Errorf("error loggin in as user (%s) on server (%s): %w", user, server, cause);
  // A time-out before any transfer began is the connection's; later it is a stalled transfer.
  curl_off_t pretransfer = 0;
  // A pretransfer time of 0 means the transfer never reached the point where data would start
  // moving.
  curl_easy_getinfo(e.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (ConnectFailure(code) || (code == CURLE_OPERATION_TIMEDOUT && pretransfer == 0)) {
    return util::Errorf("error connecting to server (%s): %w", server, cause);
  }
  // An empty error leaves the message to the caller, which knows whether the transfer was a get or
  // a put.
  return {};
}

util::Error Get(bool tls, const std::string& server, const std::string& user, const std::string& password,
                const std::string& remote, util::File& out, const Options& opt) {
  if (util::Error e = CheckServer(server)) return util::Errorf("error connecting to server (%s): %w", server, e);
  Easy e(opt);
  CURL* c = e.get();
  const std::string url = std::string(tls ? "ftps://" : "ftp://") + server + "/" + Escape(remote, false);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  // NOCWD sends the full path in one command instead of changing into each directory first.
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (tls) {
    // CURLUSESSL_ALL makes the transfer fail unless both the control and the data connection use
    // TLS.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!opt.fingerprint.empty()) {
      if (util::Error err = e.PinCertificate(opt.fingerprint)) {
        return util::Errorf("error connecting to server (%s): %w", server, err);
      }
    }
  }
  e.WriteTo(out);
  if (e.Perform() == CURLE_OK) return {};
  if (util::Error step = StepError(e, server, user)) return step;
  const util::Error cause = e.LastError();
  // The local file's failure is checked before the partial-file codes, so a full disk is not
  // blamed on the server.
  if (e.LocalWriteFailed()) {
    return util::Errorf("error copying file data to local file (%s): %w", out.Path().string(), cause);
  }
  if (cause.Code() == CURLE_PARTIAL_FILE || cause.Code() == CURLE_FTP_PARTIAL_FILE) {
    return util::Errorf("error closing result for FTP file (%s): %w", remote, cause);
  }
  return util::Errorf("error getting file (%s) from FTP: %w", remote, cause);
}

}  // namespace

util::Error GetFTPFile(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& remote, util::File& out, const Options& opt) {
  return Get(false, server, user, password, remote, out, opt);
}

util::Error GetFTPSFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& out, const Options& opt) {
  return Get(true, server, user, password, remote, out, opt);
}

util::Error PutFTPFile(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& remote, util::File& in, const Options& opt) {
  if (util::Error e = CheckServer(server)) return util::Errorf("error connecting to server (%s): %w", server, e);
  // A zero time point in the options means no clock was given, so the current time is used.
  const auto now = opt.now == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : opt.now;
  const FTPTarget target = FTPUploadTarget(remote, now);
  Easy e(opt);
  CURL* c = e.get();
  const std::string url = "ftp://" + server + "/" + Escape(target.path, false);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // Directories that exist already, and refusals, pass: "*" lets a quote command fail.
  SList mkd;
  for (const std::string& dir : target.directories) mkd.Add("*MKD " + dir);
  // Quote commands run before the transfer; the option is set only when the path has directories.
  if (mkd.list) curl_easy_setopt(c, CURLOPT_QUOTE, mkd.list);
  e.ReadFrom(in);
  if (e.Perform() == CURLE_OK) return {};
  if (util::Error step = StepError(e, server, user)) return step;
  return util::Errorf("error storing file on FTP server: %w", e.LastError());
}

}  // namespace ftp
