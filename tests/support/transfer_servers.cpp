/*
 * Starts real vsftpd and sshd processes for transfer tests, each in its own temporary folder on a
 * free loopback port, with generated configs, keys and certificates. Each Start writes its files,
 * spawns the server with its output in a log file and waits in WaitListening until the port
 * accepts connections. FreePort chooses the port, and RunTool runs openssl and ssh-keygen, turning
 * a failure into an error that carries the tool's output.
 */
#include "support/transfer_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/wait.hpp"
#include "util/format.hpp"

namespace testsupport {

namespace {

// True when a loopback connection to port succeeds; the socket is closed either way.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until the server takes connections; its log when it ended or never listened.
util::Error WaitListening(util::Process& p, int port, const std::filesystem::path& log, const std::string& name) {
  // Each round tries to connect and then waits 25 ms for the process to end; an ended process
  // fails at once with its log.
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port)) return {};
    if (auto code = p.Wait(std::chrono::milliseconds(25))) {
      return util::Errorf("%s ended with status %d: %s", name, *code, ReadFile(log));
    }
  }
  return util::Errorf("%s did not listen on port %d: %s", name, port, ReadFile(log));
}

void Write(const std::filesystem::path& p, const std::string& text) { WriteFile(p, text); }

// Drops only trailing newlines, carriage returns and spaces: "abc \r\n" becomes "abc".
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Binding to port 0 makes the kernel pick a free port, read back with getsockname; the socket is
// closed so the server can bind it.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A tool that does not end within kHangBound or exits with a non-zero status is an error, the
// latter carrying its output.
util::Error RunTool(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  auto p = util::Process::Spawn(argv, {.working_directory = {}, .output = output});
  if (!p) return p.error();
  auto code = p->Wait(kHangBound);
  if (!code) return util::Errorf("%s did not end", argv[0]);
  if (*code != 0) return util::Errorf("%s failed (%d): %s", argv[0], *code, ReadFile(output));
  return {};
}

util::Result<std::unique_ptr<FTPServer>> FTPServer::Start(bool tls) {
  // Checked first, before any folder is made.
  if (geteuid() != 0) return util::Fail(util::Error("vsftpd needs to be started as root for its chroot"));
  auto s = std::unique_ptr<FTPServer>(new FTPServer());
  const auto& dir = s->dir_.path();
  s->root_ = dir / "root";
  std::filesystem::create_directories(s->root_);
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::permissions(s->root_, std::filesystem::perms(0755));
  struct passwd* ftp = getpwnam("ftp");
  if (!ftp) return util::Fail(util::Error("the system user ftp (from the vsftpd package) is missing"));
  // pub and out are owned by the ftp user so anonymous sessions can write into them.
  for (const char* sub : {"pub", "out"}) {
    std::filesystem::create_directories(s->root_ / sub);
    if (chown((s->root_ / sub).c_str(), ftp->pw_uid, ftp->pw_gid) != 0) {
      return util::Fail(util::Error("cannot give the upload folders to the ftp user"));
    }
  }
  // With secure_email_list_enable, anonymous logins are accepted only with a password listed in
  // this file.
  Write(dir / "passwords", s->Password() + "\n");
  s->port_ = FreePort();
  // background=NO keeps vsftpd in the foreground so the spawned process is the server itself.
  std::string conf = util::Format(
      "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\nanonymous_enable=YES\n"
      "local_enable=NO\nanon_root=%s\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
      "anon_other_write_enable=YES\nanon_umask=022\nsecure_email_list_enable=YES\nemail_password_file=%s\n"
      "seccomp_sandbox=NO\nxferlog_enable=NO\nsecure_chroot_dir=%s\npasv_enable=YES\npasv_address=127.0.0.1\n"
      "connect_from_port_20=NO\nanon_world_readable_only=NO\ndelay_failed_login=0\n",
      s->port_, s->root_.string(), (dir / "passwords").string(), (dir / "empty").string());
  if (tls) {
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    // A self-signed certificate with an unencrypted key (-nodes), so vsftpd can load it without a
    // passphrase.
    if (util::Error e = RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                                 "-days", "2", "-keyout", key.string(), "-out", cert.string()},
                                dir / "openssl.log")) {
      return util::Fail(e);
    }
    if (util::Error e = RunTool({"openssl", "x509", "-in", cert.string(), "-noout", "-fingerprint", "-sha256"},
                                dir / "fingerprint")) {
      return util::Fail(e);
    }
    // The output looks like "... Fingerprint=AA:BB:..."; the text after '=' is kept, here
    // "AA:BB:...".
    const std::string line = Trim(ReadFile(dir / "fingerprint"));
    if (line.find('=') == std::string::npos) return util::Fail(util::Errorf("no certificate fingerprint: %s", line));
    s->fingerprint_ = line.substr(line.find('=') + 1);
    // implicit_ssl makes TLS start at connect, with no AUTH command.
    conf += util::Format(
        "ssl_enable=YES\nimplicit_ssl=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
        "require_ssl_reuse=NO\nrsa_cert_file=%s\nrsa_private_key_file=%s\n",
        cert.string(), key.string());
  }
  Write(dir / "vsftpd.conf", conf);
  auto p = util::Process::Spawn({"/usr/sbin/vsftpd", (dir / "vsftpd.conf").string()},
                                {.working_directory = {}, .output = dir / "vsftpd.log"});
  if (!p) return util::Fail(p.error());
  s->process_ = std::move(*p);
  if (util::Error e = WaitListening(s->process_, s->port_, dir / "vsftpd.log", "vsftpd")) return util::Fail(e);
  return s;
}

namespace {

// A copy of /etc/shadow in which user's password is the one given.
util::Error WriteShadowWithPassword(const std::filesystem::path& dir, const std::string& user,
                                    const std::string& password, const std::filesystem::path& out) {
  // openssl passwd -6 prints a SHA-512 crypt hash.
  if (util::Error e = RunTool({"openssl", "passwd", "-6", password}, dir / "hash")) return e;
  const std::string hash = Trim(ReadFile(dir / "hash"));
  std::ifstream in("/etc/shadow");
  if (!in) return util::Error("cannot read /etc/shadow");
  std::string text, line;
  bool found = false;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    // Only the line whose first field equals user changes: "user:!:19000:0:..." becomes
    // "user:<hash>:19000:0:...", everything from the second colon kept.
    if (colon != std::string::npos && line.substr(0, colon) == user) {
      const std::size_t second = line.find(':', colon + 1);
      line = user + ":" + hash + (second == std::string::npos ? std::string() : line.substr(second));
      found = true;
    }
    text += line + "\n";
  }
  if (!found) return util::Errorf("no shadow entry for %s", user);
  WriteFile(out, text);
  std::filesystem::permissions(out, std::filesystem::perms(0600));
  return {};
}

}  // namespace

util::Result<std::unique_ptr<SFTPServer>> SFTPServer::Start(bool password_login) {
  auto s = std::unique_ptr<SFTPServer>(new SFTPServer());
  const auto& dir = s->dir_.path();
  s->home_ = dir / "home";
  std::filesystem::create_directories(s->home_);
  struct passwd* me = getpwuid(geteuid());
  if (!me) return util::Fail(util::Error("the current user has no name"));
  s->user_ = me->pw_name;
  // Key login works as any user; password login also needs a root sshd.
  if (password_login && geteuid() != 0) {
    return util::Fail(util::Error("sshd with password login needs to be started as root"));
  }
  // sshd run as root expects this privilege separation folder.
  if (geteuid() == 0) std::filesystem::create_directories("/run/sshd");
  const auto host_key = dir / "host_key";
  s->client_key_ = dir / "client_key";
  // ECDSA keys in PEM form: what every libssh2 reads.
  for (const auto& key : {host_key, s->client_key_}) {
    if (util::Error e =
            RunTool({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f", key.string()},
                    dir / "keygen.log")) {
      return util::Fail(e);
    }
  }
  if (util::Error e =
          RunTool({"ssh-keygen", "-l", "-E", "sha256", "-f", host_key.string() + ".pub"}, dir / "fingerprint")) {
    return util::Fail(e);
  }
  const std::string line = ReadFile(dir / "fingerprint");
  const std::size_t a = line.find("SHA256:");
  if (a == std::string::npos) return util::Fail(util::Errorf("no host key fingerprint: %s", line));
  // ssh-keygen -l prints "256 SHA256:xyz comment (ECDSA)"; the text from "SHA256:" up to the next
  // space is kept.
  s->host_fingerprint_ = line.substr(a, line.find(' ', a) - a);
  // The client's public key is the only authorized key.
  std::filesystem::copy_file(s->client_key_.string() + ".pub", dir / "authorized_keys");
  s->port_ = FreePort();
  if (password_login) {
    // The password is built from the port.
    s->password_ = "sftp-pass-" + std::to_string(s->port_);
    if (util::Error e = WriteShadowWithPassword(dir, s->user_, s->password_, dir / "shadow")) return util::Fail(e);
  }
  // ForceCommand pins every session to sftp rooted at home_; root gets password login only in
  // password mode, keys otherwise.
  const std::string conf = util::Format(
      "Port %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile none\nAuthorizedKeysFile %s\nStrictModes no\n"
      "UsePAM no\nPasswordAuthentication %s\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
      "PermitRootLogin %s\nSubsystem sftp internal-sftp -d %s\nForceCommand internal-sftp -d %s\n"
      "LogLevel ERROR\n",
      s->port_, host_key.string(), (dir / "authorized_keys").string(), password_login ? "yes" : "no",
      password_login ? "yes" : "prohibit-password", s->home_.string(), s->home_.string());
  Write(dir / "sshd_config", conf);
  // -D keeps sshd in the foreground and -e sends its log to stderr, which lands in sshd.log.
  std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()};
  // unshare gives sshd a private mount namespace, so the bind mount over /etc/shadow stays inside
  // it; the shell takes the copy's path as $0 and sshd's argv as $@, and exec makes sshd the
  // spawned process.
  if (password_login) {
    // The copy of the shadow file is seen by this sshd alone.
    argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
            "mount --bind \"$0\" /etc/shadow && exec \"$@\"", (dir / "shadow").string(),
            "/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()};
  }
  auto p = util::Process::Spawn(argv, {.working_directory = {}, .output = dir / "sshd.log"});
  if (!p) return util::Fail(p.error());
  s->process_ = std::move(*p);
  if (util::Error e = WaitListening(s->process_, s->port_, dir / "sshd.log", "sshd")) return util::Fail(e);
  return s;
}

}  // namespace testsupport
