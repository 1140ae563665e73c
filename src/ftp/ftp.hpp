#pragma once
// File transfers of the pipelines: FTP and FTPS (implicit TLS) get, FTP put, SFTP get and
// put, and the HTTP fetch of HTTP locations.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace ftp {

// What every transfer observes besides its location.
struct Options {
  util::Context ctx = util::Context::Background();
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than low_speed_bytes per second for low_speed_time is aborted.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{120};
  // FTPS: the SHA-256 of the server's certificate (hex, colons allowed); when set, the
  // certificate is accepted by this pin alone. SFTP: the SHA-256 of the server's host key
  // (Base64, "SHA256:" prefix allowed).
  std::string fingerprint;
  // SFTP: the program's known-hosts file; an unknown host is added on first use, a
  // changed key is refused. Without it (and without a fingerprint) no host is accepted.
  std::string known_hosts;
  // SFTP: "host:port" entries; a server passes when its port is the same and its host is
  // the entry's host or ends with "." and the entry's host. A server whose host key is
  // pinned (fingerprint) needs no entry.
  std::vector<std::string> sftp_hosts;
  // SFTP: a private key file tried before the password (public key derived from it).
  std::string ssh_key_file;
  // The clock of "<now>" in FTP upload names.
  std::chrono::system_clock::time_point now{};
};

// The key of a location's source document that pins its server's certificate or host key.
inline constexpr const char* kFingerprintKey = "fingerprint";

util::Error GetFTPFile(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& remote, util::File& out, const Options& opt);
util::Error GetFTPSFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& out, const Options& opt);
util::Error GetSFTPFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& out, const Options& opt);
// Stores in from its current position. Creates the directories of the path and replaces
// "<now>" in the file name by the local time written 20060102_1504.
util::Error PutFTPFile(const std::string& server, const std::string& user, const std::string& password,
                       const std::string& remote, util::File& in, const Options& opt);
util::Error PutSFTPFile(const std::string& server, const std::string& user, const std::string& password,
                        const std::string& remote, util::File& in, const Options& opt);

// The FTP path an upload stores under (directories to create, then the file path).
struct FTPTarget {
  std::vector<std::string> directories;
  std::string path;
};
FTPTarget FTPUploadTarget(const std::string& remote, std::chrono::system_clock::time_point now);

// True when server ("host:port") passes one of the allowed "host:port" entries.
bool SFTPHostAllowed(const std::string& server, const std::vector<std::string>& allowed);

// An HTTP request of an HTTP location: url, method, headers and body. The response body
// is streamed into out; an error status fails. Only http and https; redirects only to
// https. TLS is verified, or pinned by the certificate's SHA-256 in opt.fingerprint.
struct HTTPRequest {
  std::string url;
  std::string method = "GET";
  std::map<std::string, std::string> headers;
  std::string body;
};
util::Error FetchHTTP(const HTTPRequest& req, util::File& out, const Options& opt);

// A multipart form posted to url: fields in order, a field with a file path streams the
// file as a part of type application/octet-stream. Fails on any status but 200 with
// "error uploading project file: %d".
struct FormField {
  std::string name;
  std::string value;      // a plain field
  std::string file_path;  // a file part when set
  std::string file_name;  // the part's file name; the path's last element when empty
};
util::Error PostForm(const std::string& url, const std::map<std::string, std::string>& headers,
                     const std::vector<FormField>& fields, const Options& opt);
// The same post; the answer's status whatever it is (transport failures are errors).
util::Result<long> PostFormStatus(const std::string& url, const std::map<std::string, std::string>& headers,
                                  const std::vector<FormField>& fields, const Options& opt);

// The URL without its query and fragment, for error texts.
std::string RedactURL(const std::string& url);

}  // namespace ftp
