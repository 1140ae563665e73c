/*
 * Tests FTP, FTPS and SFTP downloads and uploads against local servers that are started once for
 * the whole binary. Shared starts the servers on first use and records each start failure; the
 * Transfers fixture fails every test if any server is missing and gives each test a temporary
 * folder for its local files. Tests put files straight into a server's root or home, call the ftp
 * functions with a util::File, read the result back from disk, and check that each error message
 * starts with a phrase naming the step that failed.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ftp/ftp.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_servers.hpp"
#include "util/file.hpp"

namespace {

using testsupport::FTPServer;
using testsupport::ReadFile;
using testsupport::SFTPServer;
using testsupport::TempDir;
using testsupport::WriteFile;

// One server of each kind for the whole binary.
struct Servers {
  // Each pointer stays null when its server failed to start, and error then holds a line for it.
  std::unique_ptr<FTPServer> ftp, ftps;
  std::unique_ptr<SFTPServer> sftp;
  std::string error;
};

Servers& Shared() {
  // A function-local static: the lambda runs once, on the first call, and later calls get the same
  // servers.
  static Servers s = [] {
    Servers out;
    auto f = FTPServer::Start(false);
    auto fs = FTPServer::Start(true);
    auto sf = SFTPServer::Start();
    // All three starts are tried before any check, so error lists every server that failed, not
    // only the first.
    if (!f) out.error += "ftp: " + f.error().Message() + "\n";
    if (!fs) out.error += "ftps: " + fs.error().Message() + "\n";
    if (!sf) out.error += "sftp: " + sf.error().Message() + "\n";
    if (f) out.ftp = std::move(*f);
    if (fs) out.ftps = std::move(*fs);
    if (sf) out.sftp = std::move(*sf);
    return out;
  }();
  return s;
}

class Transfers : public ::testing::Test {
 protected:
  // The accessors below dereference the shared pointers, which are all set whenever error is
  // empty.
  void SetUp() override { ASSERT_EQ(Shared().error, "") << "a transfer server did not start"; }
  FTPServer& Ftp() { return *Shared().ftp; }
  FTPServer& Ftps() { return *Shared().ftps; }
  SFTPServer& Sftp() { return *Shared().sftp; }

  ftp::Options SFTPOptions() {
    ftp::Options o;
    // Options for the shared SFTP server: its host pattern in the allow list, its client key, and
    // a known_hosts file in this test's own folder, so each test starts with no recorded host
    // keys.
    o.sftp_hosts = {Sftp().HostPattern()};
    o.ssh_key_file = Sftp().ClientKey().string();
    o.known_hosts = (tmp_ / "known_hosts").string();
    return o;
  }
  util::File NewLocal(const std::string& name) { return std::move(*util::File::Create(tmp_ / name)); }
  // Writes the bytes first, then opens the same file for reading, positioned at its start.
  util::File Source(const std::string& name, const std::string& bytes) {
    WriteFile(tmp_ / name, bytes);
    return std::move(*util::File::Open(tmp_ / name));
  }

  TempDir tmp_;
};

const std::string kData = "id;qty\n1;10\n2;20\n";

TEST_F(Transfers, FTPGetAndNestedPut) {
  WriteFile(Ftp().Root() / "pub" / "in.csv", kData);
  auto local = NewLocal("in.csv");
  ASSERT_FALSE(ftp::GetFTPFile(Ftp().Address(), Ftp().User(), Ftp().Password(), "pub/in.csv", local, {}));
  // The local file is closed before it is read back from disk.
  ASSERT_FALSE(local.Close());
  EXPECT_EQ(ReadFile(tmp_ / "in.csv"), kData);

  // Missing folders are made on the way; existing ones pass.
  for (int round = 0; round < 2; ++round) {
    // Each round uploads different contents, so the second round shows the file was replaced when
    // its folders already existed.
    auto src = Source("up.csv", kData + std::to_string(round));
    ASSERT_FALSE(ftp::PutFTPFile(Ftp().Address(), Ftp().User(), Ftp().Password(), "pub/a/b/c.csv", src, {}));
    EXPECT_EQ(ReadFile(Ftp().Root() / "pub" / "a" / "b" / "c.csv"), kData + std::to_string(round));
  }
}

TEST_F(Transfers, FTPPutStoresFromTheCurrentPosition) {
  auto src = Source("up.csv", "skip|" + kData);
  // Seeking past the 5-byte prefix "skip|" shows that the upload sends from the current position,
  // not from the start of the file.
  ASSERT_FALSE(src.Seek(5));
  ASSERT_FALSE(ftp::PutFTPFile(Ftp().Address(), Ftp().User(), Ftp().Password(), "out/pos.csv", src, {}));
  EXPECT_EQ(ReadFile(Ftp().Root() / "out" / "pos.csv"), kData);
}

TEST_F(Transfers, FTPFailuresNameTheirStep) {
  const std::string addr = Ftp().Address();
  auto local = NewLocal("x");
  util::Error e = ftp::GetFTPFile(addr, Ftp().User(), "wrong-password", "pub/in.csv", local, {});
  ASSERT_TRUE(e);
  // The expected message names the user as anonymous whatever user was given, and it must not
  // contain the password.
  EXPECT_TRUE(e.Message().starts_with("error loggin in as user (anonymous) on server (" + addr + "): ")) << e.Message();
  EXPECT_EQ(e.Message().find("wrong-password"), std::string::npos);

  e = ftp::GetFTPFile(addr, Ftp().User(), Ftp().Password(), "pub/none.csv", local, {});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error getting file (pub/none.csv) from FTP: ")) << e.Message();

  // FreePort gives a port that the test expects nothing to listen on, so the connection fails.
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  e = ftp::GetFTPFile(closed, "u", "p", "a.csv", local, {});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error connecting to server (" + closed + "): ")) << e.Message();

  auto src = Source("up.csv", kData);
  e = ftp::PutFTPFile(addr, Ftp().User(), Ftp().Password(), "nowrite/x.csv", src, {});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error storing file on FTP server: ")) << e.Message();

  // An address with a user part in front fails at the connecting step and is quoted back whole.
  e = ftp::GetFTPFile("evil@127.0.0.1:21", "u", "p", "a.csv", local, {});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error connecting to server (evil@127.0.0.1:21): ")) << e.Message();
}

TEST_F(Transfers, FTPSNeedsTheCertificatePin) {
  WriteFile(Ftps().Root() / "pub" / "s.csv", kData);
  auto local = NewLocal("s.csv");
  util::Error e = ftp::GetFTPSFile(Ftps().Address(), Ftps().User(), Ftps().Password(), "pub/s.csv", local, {});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error connecting to server (" + Ftps().Address() + "): ")) << e.Message();
  // Without a fingerprint the FTPS download is refused, and the message names the fingerprint
  // option.
  EXPECT_NE(e.Message().find("\"fingerprint\""), std::string::npos) << e.Message();

  ftp::Options wrong;
  // A value of the right length but the wrong content gets through to the certificate check, which
  // reports a mismatch.
  wrong.fingerprint = std::string(64, 'a');
  e = ftp::GetFTPSFile(Ftps().Address(), Ftps().User(), Ftps().Password(), "pub/s.csv", local, wrong);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("does not match"), std::string::npos) << e.Message();

  ftp::Options pinned;
  pinned.fingerprint = Ftps().CertificateFingerprint();
  // The failed attempts used the same local file, so it is rewound before the pinned download.
  ASSERT_FALSE(local.Seek(0));
  ASSERT_FALSE(ftp::GetFTPSFile(Ftps().Address(), Ftps().User(), Ftps().Password(), "pub/s.csv", local, pinned));
  ASSERT_FALSE(local.Close());
  EXPECT_EQ(ReadFile(tmp_ / "s.csv"), kData);
}

TEST_F(Transfers, SFTPPathsBelowTheLoginFolder) {
  std::filesystem::create_directories(Sftp().Home() / "in");
  WriteFile(Sftp().Home() / "in" / "a.csv", kData);
  const std::string home = Sftp().Home().string();
  // A relative path, a path with a leading slash and the absolute home path all name the same file
  // in the login folder.
  for (const std::string& remote : {std::string("in/a.csv"), std::string("/in/a.csv"), home + "/in/a.csv"}) {
    auto local = NewLocal("a.csv");
    const util::Error got = ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", remote, local, SFTPOptions());
    ASSERT_FALSE(got) << remote << ": " << got.Message();
    ASSERT_FALSE(local.Close());
    EXPECT_EQ(ReadFile(tmp_ / "a.csv"), kData) << remote;
  }
  auto src = Source("up.csv", kData + "3;30\n");
  ASSERT_FALSE(ftp::PutSFTPFile(Sftp().Address(), Sftp().User(), "", "in/b.csv", src, SFTPOptions()));
  EXPECT_EQ(ReadFile(Sftp().Home() / "in" / "b.csv"), kData + "3;30\n");

  auto local = NewLocal("none");
  util::Error e = ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "in/none.csv", local, SFTPOptions());
  ASSERT_TRUE(e);
  // The error quotes the path after resolving it against the home folder, not the path as given.
  EXPECT_TRUE(e.Message().starts_with("error getting file (" + home + "/in/none.csv) from SFTP: ")) << e.Message();
  auto src2 = Source("up2.csv", kData);
  // Unlike the FTP upload, the SFTP upload does not make missing folders, so the error comes from
  // creating the file.
  e = ftp::PutSFTPFile(Sftp().Address(), Sftp().User(), "", "missing/dir/b.csv", src2, SFTPOptions());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error creating file on SFTP server: ")) << e.Message();
}

TEST_F(Transfers, SFTPHostGateAndHostKeys) {
  WriteFile(Sftp().Home() / "k.csv", kData);
  auto local = NewLocal("k.csv");
  ftp::Options gate = SFTPOptions();
  // An allow list without the local server refuses it before any connection, with exactly the
  // message below.
  gate.sftp_hosts = {"skylo.com:22"};
  util::Error e = ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, gate);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "error connecting to server (" + Sftp().Address() +
                             "): hostname is not allowed for sftp: " + Sftp().Address());

  // Trust on first use: the key is written, then checked.
  const auto known = tmp_ / "known_hosts";
  // The first connection, with an empty known_hosts, records the server's key; the second must
  // pass the check against that record.
  ASSERT_FALSE(ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, SFTPOptions()));
  const std::string recorded = ReadFile(known);
  ASSERT_NE(recorded.find("ecdsa-sha2-nistp256"), std::string::npos) << recorded;
  ASSERT_FALSE(ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, SFTPOptions()));

  // Another key for the same host is refused.
  const std::string other_key =
      "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEmKSENjQEezOmxkZMy7opOdi"
      "kEn1Sz4BQzg1iKlqJDEQELb0MjkeeVSmNFmxHnDFKkqbfFCyIeCIbuVGoO5lG0=";
  // Keeps the host part of the recorded line and swaps in another key of the same type, so the
  // host is known but with a different key.
  const std::size_t type = recorded.find("ecdsa-sha2-nistp256 ");
  WriteFile(known, recorded.substr(0, type) + "ecdsa-sha2-nistp256 " + other_key + "\n");
  e = ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, SFTPOptions());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error connecting to server (")) << e.Message();

  // A pinned host key allows its server without an entry in the host list.
  ftp::Options pinned = SFTPOptions();
  // With known_hosts and the host list both cleared, only the pinned host key fingerprint admits
  // the server; a fingerprint of the same shape but a wrong value is refused.
  pinned.known_hosts.clear();
  pinned.sftp_hosts.clear();
  pinned.fingerprint = Sftp().HostKeyFingerprint();
  EXPECT_FALSE(ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, pinned));
  pinned.fingerprint = "SHA256:" + std::string(43, 'A');
  EXPECT_TRUE(ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, pinned));

  ftp::Options unchecked = SFTPOptions();
  unchecked.known_hosts.clear();
  // Without a known_hosts file and without a fingerprint the connection is refused, and the
  // message points to the fingerprint option.
  e = ftp::GetSFTPFile(Sftp().Address(), Sftp().User(), "", "k.csv", local, unchecked);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("\"fingerprint\""), std::string::npos) << e.Message();
}

TEST(SFTPPassword, LogsInWithThePasswordAlone) {
  // A separate server, started with true, serves this test alone and is stopped at its end.
  auto server = SFTPServer::Start(true);
  ASSERT_TRUE(server) << server.error().Message();
  SFTPServer& sftp = **server;
  TempDir tmp;
  WriteFile(sftp.Home() / "in.csv", kData);
  ftp::Options o;
  o.sftp_hosts = {sftp.HostPattern()};
  o.known_hosts = (tmp / "known_hosts").string();  // no key file: the password is the only way in

  auto local = util::File::Create(tmp / "in.csv");
  ASSERT_TRUE(local);
  util::Error e = ftp::GetSFTPFile(sftp.Address(), sftp.User(), sftp.Password(), "in.csv", *local, o);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(ReadFile(tmp / "in.csv"), kData);

  WriteFile(tmp / "out.csv", "x;y\n");
  auto source = util::File::Open(tmp / "out.csv");
  ASSERT_TRUE(source);
  e = ftp::PutSFTPFile(sftp.Address(), sftp.User(), sftp.Password(), "out.csv", *source, o);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(ReadFile(sftp.Home() / "out.csv"), "x;y\n");

  auto again = util::File::Create(tmp / "again.csv");
  ASSERT_TRUE(again);
  // A wrong password fails at the connecting step, because login happens while connecting.
  e = ftp::GetSFTPFile(sftp.Address(), sftp.User(), "wrong-password", "in.csv", *again, o);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("error connecting to server (" + sftp.Address() + "): ")) << e.Message();
}

}  // namespace
