/*
 * Reads and writes one remote file over SFTP through a libcurl easy handle. Each transfer builds a
 * Session and calls Connect, which validates the server, applies the host policy, sets the
 * credentials and the host-key check, and runs a "pwd" quote to learn the login folder. FullPath
 * maps the caller's path below that folder, Target points the handle at it, and one Perform moves
 * the data. An upload makes a second, body-less request to read back the stored size.
 */
#include <vector>

#include "ftp/easy.hpp"
#include "ftp/ftp.hpp"
#include "ftp/paths.hpp"
#include "util/format.hpp"

namespace ftp {

namespace {

// Trust on first use: an unknown host is written to the known-hosts file, a changed key refused.
int OnHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void*) {
  switch (match) {
    case CURLKHMATCH_OK:
      return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISSING:
      return CURLKHSTAT_FINE_ADD_TO_FILE;
    default:
      return CURLKHSTAT_REJECT;
  }
}

// The SHA256 host-key option takes the bare encoded digest, so a pasted "SHA256:" prefix is
// removed; any other text passes unchanged.
std::string HostKeyPin(std::string text) {
  if (text.starts_with("SHA256:")) text.erase(0, 7);
  return text;
}

// An SFTP connection: the handle, its login folder, and the texts of a failed step.
class Session {
 public:
  Session(const std::string& server, const std::string& user, const std::string& password, const Options& opt)
      : server_(server), user_(user), password_(password), opt_(opt), easy_(opt) {}

  // Connects and reads the login folder (the server's real path of ".").
  util::Error Connect() {
    // The check runs before the server text is joined into any URL.
    if (util::Error e = CheckServer(server_)) return Wrap(e);
    // A pinned host key allows its server on its own; otherwise the server must be listed.
    if (opt_.fingerprint.empty() && !SFTPHostAllowed(server_, opt_.sftp_hosts)) {
      return Wrap(util::Errorf("hostname is not allowed for sftp: %s", server_));
    }
    CURL* c = easy_.get();
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
    // Password and keyboard-interactive logins are always offered. Public-key login is added only
    // when a key file is configured.
    long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    if (!opt_.ssh_key_file.empty()) {
      auth |= CURLSSH_AUTH_PUBLICKEY;
      curl_easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, opt_.ssh_key_file.c_str());
    }
    curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, auth);
    if (!opt_.fingerprint.empty()) {
      // The pin is held in a member for the whole session.
      pin_ = HostKeyPin(opt_.fingerprint);
      curl_easy_setopt(c, CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256, pin_.c_str());
    } else if (!opt_.known_hosts.empty()) {
      curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, opt_.known_hosts.c_str());
      curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &OnHostKey);
    } else {
      // Without a pin or a known-hosts file there is nothing to verify the key against, so the
      // connection is refused instead of being made unchecked.
      return Wrap(util::Errorf("no way to check the host key of %s: set %q in the location", server_,
                               std::string(kFingerprintKey)));
    }
    // The client answers "pwd" with the URL's path, and "/~/" is the login folder.
    const std::string url = "sftp://" + server_ + "/~/";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // With no body, the request only runs the quote and transfers no file.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    quote_.list = curl_slist_append(nullptr, "pwd");
    curl_easy_setopt(c, CURLOPT_QUOTE, quote_.list);
    easy_.KeepHeaders(headers_);
    const CURLcode code = easy_.Perform();
    // The quote, the header callback and no-body are reset because later Performs on the same
    // handle must transfer the file without rerunning "pwd" or writing into headers_.
    curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    if (code != CURLE_OK) return Wrap(easy_.LastError());
    // The folder is the text between the first two double quotes of the reply. For a reply such as
    // 257 "/home/u" …, home_ becomes "/home/u". With no closing quote the connection fails.
    const std::size_t open = headers_.find('"');
    const std::size_t close = open == std::string::npos ? open : headers_.find('"', open + 1);
    if (close == std::string::npos) return Wrap(util::Error("the server did not name the login folder"));
    home_ = headers_.substr(open + 1, close - open - 1);
    while (home_.size() > 1 && home_.ends_with("/")) home_.pop_back();
    return {};
  }

  // The path on the server: a path below the login folder as it is, any other below it.
  std::string FullPath(const std::string& remote) const {
    // With home_ "/home/u": "/home/u/a" and "/home/u" are kept. "/home/u2" only shares a prefix,
    // so it becomes "/home/u/home/u2". Both "a" and "/a" become "/home/u/a". With home_ "/", every
    // absolute path is kept.
    if (remote.starts_with(home_) &&
        (remote.size() == home_.size() || remote[home_.size()] == '/' || home_.ends_with("/"))) {
      return remote;
    }
    if (remote.starts_with("/") || home_.ends_with("/")) return home_ + remote;
    return home_ + "/" + remote;
  }

  Easy& easy() { return easy_; }
  void Target(const std::string& full) {
    // Slashes stay unescaped so they still separate path segments. The URL lives in url_ as long
    // as the handle does.
    url_ = "sftp://" + server_ + Escape(full, true);
    curl_easy_setopt(easy_.get(), CURLOPT_URL, url_.c_str());
  }

 private:
  // Owns the "pwd" quote list and frees it when the Session ends.
  struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
  };
  util::Error Wrap(const util::Error& cause) const {
    return util::Errorf("error connecting to server (%s): %w", server_, cause);
  }

  std::string server_, user_, password_;
  const Options& opt_;
  Easy easy_;
  std::string pin_, headers_, home_, url_;
  SList quote_;
};

}  // namespace

util::Error GetSFTPFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& out, const Options& opt) {
  Session s(server, user, password, opt);
  // Each call opens its own connection, and the handle is cleaned up when the Session leaves
  // scope.
  if (util::Error e = s.Connect()) return e;
  const std::string full = s.FullPath(remote);
  s.Target(full);
  s.easy().WriteTo(out);
  if (s.easy().Perform() == CURLE_OK) return {};
  const util::Error cause = s.easy().LastError();
  // A failed local write is told apart from a remote failure so the message names the local file.
  if (s.easy().LocalWriteFailed()) {
    return util::Errorf("error copying file data to local file (%s): %w", out.Path().string(), cause);
  }
  if (cause.Code() == CURLE_PARTIAL_FILE)
    return util::Errorf("error closing result for SFTP file (%s): %w", full, cause);
  return util::Errorf("error getting file (%s) from SFTP: %w", full, cause);
}

util::Error PutSFTPFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& in, const Options& opt) {
  // Only the bytes from the current position to the end are sent. Both values are read before
  // either one is checked.
  auto start = in.Tell();
  auto size = in.Size();
  if (!start) return start.error();
  if (!size) return size.error();
  Session s(server, user, password, opt);
  if (util::Error e = s.Connect()) return e;
  const std::string full = s.FullPath(remote);
  s.Target(full);
  s.easy().ReadFrom(in);
  // A newly created remote file gets mode 0600, readable and writable only by its owner.
  curl_easy_setopt(s.easy().get(), CURLOPT_NEW_FILE_PERMS, 0600L);
  if (s.easy().Perform() != CURLE_OK) {
    const util::Error cause = s.easy().LastError();
    const int code = cause.Code();
    // These codes mean the remote file could not be created or opened, not that writing stopped
    // partway through.
    if (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_DISK_FULL ||
        code == CURLE_QUOTE_ERROR) {
      return util::Errorf("error creating file on SFTP server: %w", cause);
    }
    return util::Errorf("error writing data to file on SFTP server: %w", cause);
  }
  // The client ignores a failed close of the remote file: the stored size tells.
  curl_easy_setopt(s.easy().get(), CURLOPT_UPLOAD, 0L);
  // Upload is switched off and no-body on, so the same URL is requested again only for its size.
  curl_easy_setopt(s.easy().get(), CURLOPT_NOBODY, 1L);
  if (s.easy().Perform() != CURLE_OK) {
    return util::Errorf("error writing data to file on SFTP server: %w", s.easy().LastError());
  }
  curl_off_t stored = -1;
  curl_easy_getinfo(s.easy().get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stored);
  // Example: a 1000-byte file read from offset 200 must leave 800 bytes stored. A size the server
  // does not report stays -1 and fails this check.
  if (stored != *size - *start) {
    return util::Errorf("error writing data to file on SFTP server: %d bytes sent, %d stored", *size - *start,
                        static_cast<std::int64_t>(stored));
  }
  return {};
}

}  // namespace ftp
