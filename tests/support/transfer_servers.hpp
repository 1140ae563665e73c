#pragma once
// Real transfer servers on loopback for the tests: vsftpd (plain FTP and implicit-TLS FTPS
// with a self-signed certificate made here) and OpenSSH's sshd serving SFTP only. Each
// serves folders of one temporary folder; start failures are returned, never skipped.

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/process.hpp"

namespace testsupport {

// A free TCP port on 127.0.0.1 (bound and released).
int FreePort();
// Runs a program to its end; its output on failure.
util::Error RunTool(const std::vector<std::string>& argv, const std::filesystem::path& output);

// vsftpd with anonymous login guarded by a password list: the user "anonymous" logs in
// with password() only. root() is the server's "/" (not writable); writable() folders
// below it ("pub", "out") take uploads.
class FTPServer {
 public:
  // tls: implicit TLS with a self-signed certificate for "localhost".
  static util::Result<std::unique_ptr<FTPServer>> Start(bool tls);
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string User() const { return "anonymous"; }
  std::string Password() const { return "letmein-7"; }
  const std::filesystem::path& Root() const { return root_; }
  // SHA-256 of the certificate as openssl prints it ("AB:CD:...").
  const std::string& CertificateFingerprint() const { return fingerprint_; }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  int port_ = 0;
  std::string fingerprint_;
  util::Process process_;
};

// sshd on a spare port serving SFTP to the current user with a key made here; the login
// folder is Home(). With password login (root only) sshd also takes Password() for the
// user: it runs in a mount namespace of its own that sees a copy of /etc/shadow holding
// that password, so the system's accounts stay as they are.
class SFTPServer {
 public:
  static util::Result<std::unique_ptr<SFTPServer>> Start(bool password_login = false);
  std::string Password() const { return password_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string HostPattern() const { return Address(); }
  const std::string& User() const { return user_; }
  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& ClientKey() const { return client_key_; }
  // "SHA256:..." as ssh-keygen prints the host key's fingerprint.
  const std::string& HostKeyFingerprint() const { return host_fingerprint_; }
  const std::filesystem::path& Folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path home_, client_key_;
  std::string user_, host_fingerprint_, password_;
  int port_ = 0;
  util::Process process_;
};

}  // namespace testsupport
