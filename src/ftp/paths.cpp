/*
 * Turns user-given server and path texts into URL pieces and checks them before they reach a
 * transfer. Path text is percent-encoded, server texts that could change a URL's meaning are
 * refused, an upload path is split into the folders leading to it, hosts are matched against an
 * allow list, and URLs are cut down before they are shown. The functions share no state.
 */
#include "ftp/paths.hpp"

#include <cctype>
#include <ctime>

#include "ftp/ftp.hpp"
#include "util/format.hpp"

namespace ftp {

// Each byte is encoded on its own, high nibble first, so a space (0x20) becomes "%20", "/" without
// keep_slash becomes "%2F", and a multi-byte UTF-8 character gets one %XX per byte.
std::string Escape(const std::string& text, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Refuses every byte at or below space, DEL and every non-ASCII byte, plus the characters that
// would begin user info, a path, a query or a fragment.
util::Error CheckServer(const std::string& server) {
  if (server.empty()) return util::Error("empty server address");
  for (unsigned char c : server) {
    if (c <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || c >= 0x7f) {
      return util::Errorf("invalid server address: %q", server);
    }
  }
  return {};
}

// Example: "a/b/r_<now>.csv" gives directories "/a" then "/a/b", parents before children, and a
// path "/a/b/r_" plus the stamp plus ".csv". A remote without "/" gives no directories and the
// path "/" plus the name.
FTPTarget FTPUploadTarget(const std::string& remote, std::chrono::system_clock::time_point now) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = remote.find('/', start);
    pieces.push_back(remote.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string name = pieces.back();
  pieces.pop_back();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  // The local time as year, month, day, an underscore, hour and minute is 13 characters, well
  // inside the buffer.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &tm);
  for (std::size_t at = name.find("<now>"); at != std::string::npos; at = name.find("<now>", at)) {
    name.replace(at, 5, stamp);
    at += std::char_traits<char>::length(stamp);
  }
  FTPTarget target;
  std::string dir;
  for (const std::string& piece : pieces) {
    dir += "/" + piece;
    target.directories.push_back(dir);
  }
  target.path = dir + "/" + name;
  return target;
}

// The port is compared with its colon and the host exactly or as a subdomain. With the entry
// "example.org:22", "sftp.example.org:22" passes, but "badexample.org:22" and "example.org:2222"
// do not. A server without a colon is never allowed.
bool SFTPHostAllowed(const std::string& server, const std::vector<std::string>& allowed) {
  const std::size_t colon = server.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = server.substr(0, colon);
  const std::string port = server.substr(colon);
  for (const std::string& entry : allowed) {
    const std::size_t c = entry.rfind(':');
    if (c == std::string::npos || entry.substr(c) != port) continue;
    const std::string domain = entry.substr(0, c);
    if (domain.empty()) continue;
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string RedactURL(const std::string& url) {
  const std::size_t cut = url.find_first_of("?#");
  std::string out = cut == std::string::npos ? url : url.substr(0, cut);
  // User info never reaches a text.
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t host_start = scheme + 3;
    const std::size_t path = out.find('/', host_start);
    const std::size_t at = out.rfind('@', path == std::string::npos ? out.size() : path);
    if (at != std::string::npos && at >= host_start) out.erase(host_start, at + 1 - host_start);
  }
  return out;
}

}  // namespace ftp
