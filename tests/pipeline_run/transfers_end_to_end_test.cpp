// pipeline-run against servers on loopback: inputs over FTP, HTTP and SFTP, a
// transformation, an executable, and uploads to FTP, SFTP and a cloud bucket.

#include <gtest/gtest.h>

#include "setup/storage.hpp"
#include "support/fake_cloud.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_servers.hpp"
#include "util/process.hpp"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
// Shorthand for the helper that builds column descriptions. The CSV contents in these tests use
// ';' as the separator.
const auto Desc = testsupport::SemicolonDesc;

// Builds the JSON settings of an FTP or SFTP location from the keys server, username and password.
// The SFTP location below gets an empty password, and the config names a client key file for it.
std::string Login(const std::string& server, const std::string& user, const std::string& password) {
  return nlohmann::json{{"server", server}, {"username", user}, {"password", password}}.dump();
}

// This script is the executable step. It reads the files report and prices from its working
// directory, appends each item's price to the report row, and writes to the path given as its
// first argument. An item missing from prices raises an error in the script.
const char* kScript =
    "import sys\n"
    "rows = open('report').read().splitlines()\n"
    "prices = dict(l.split(';') for l in open('prices').read().splitlines()[1:])\n"
    "out = ['item;total;price']\n"
    "for l in rows[1:]:\n"
    "    item, total = l.split(';')\n"
    "    out.append(item + ';' + total + ';' + prices[item])\n"
    "open(sys.argv[1], 'w').write('\\n'.join(out) + '\\n')\n";

// A fake HTTP service plays two roles: the http input location, and the cloud endpoint that bucket
// uploads go to. Its /upload/7/b1 route answers 200 and matches organization_id 7 and bucket b1 of
// the cloud location.
TEST(PipelineRunTransfers, EveryTransferKindEndToEnd) {
  auto ftp = testsupport::FTPServer::Start(false);
  ASSERT_TRUE(ftp) << ftp.error().Message();
  auto sftp = testsupport::SFTPServer::Start();
  ASSERT_TRUE(sftp) << sftp.error().Message();
  testsupport::FakeCloud web;
  ASSERT_TRUE(web.Started()) << "the HTTP service did not start";
  web.Route("/upload/7/b1", 200, "");

  // Each input lives on a different server: sales on FTP, stock behind an HTTP route, and prices
  // on SFTP.
  WriteFile((*ftp)->Root() / "pub" / "sales.csv", "item;qty\nA;1.5\nA;2\nB;4\n");
  web.Route("/data/stock.csv", 200, "item;level\nA;10\nB;3\n", "text/csv");
  std::filesystem::create_directories((*sftp)->Home() / "in");
  WriteFile((*sftp)->Home() / "in" / "prices.csv", "item;price\nA;9\nB;7\n");

  setup::Setup s;
  s.Info.CompanyName = "Acme";
  // The web location's url ends in /data/, so the input file stock.csv resolves to the
  // /data/stock.csv route.
  s.Locations = {
      {"ftpsrv", "ftp", Login((*ftp)->Address(), (*ftp)->User(), (*ftp)->Password())},
      {"sftpsrv", "sftp", Login((*sftp)->Address(), (*sftp)->User(), "")},
      {"web", "http", nlohmann::json{{"url", web.BaseUrl() + "/data/"}, {"method", "GET"}}.dump()},
      {"cloud", "bucket", R"({"organization_id":7,"bucket":"b1"})"},
  };
  s.Inputs = {
      {"ftpsrv", "pub/sales.csv", "sales", Desc({{"item", "text"}, {"qty", "decimal"}}), false, false, false},
      {"web", "stock.csv", "stock", Desc({{"item", "text"}, {"level", "decimal"}}), false, false, false},
      {"sftpsrv", "in/prices.csv", "prices", Desc({{"item", "text"}, {"price", "text"}}), false, false, false},
  };
  // The query joins sales with stock, so only items in both are kept. A sums to 1.5 + 2 = 3.5 and
  // B to 4.
  s.Files = {{"report.sql",
              "select s.item, sum(s.qty) from `sales` s join `stock` k on k.item = s.item group by s.item "
              "order by s.item",
              0},
             {"enrich.py", kScript, 0}};
  setup::Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = Desc({{"item", "text"}, {"total", "decimal"}});
  s.Transformations = {t};
  setup::Executable x;
  x.File = "enriched.csv";
  x.ExecutableFile = "enrich.py";
  x.Language = "python";
  x.Description = Desc({{"item", "text"}, {"total", "decimal"}, {"price", "decimal"}});
  s.Executables = {x};
  // The report's FTP path contains <now>, which is filled in at run time. enriched.csv goes both
  // to SFTP and to the bucket, the bucket upload with an empty path.
  s.Uploads = {{"report", "ftpsrv", "out/<now>.csv"},
               {"enriched.csv", "sftpsrv", "in/enriched.csv"},
               {"enriched.csv", "cloud", ""}};

  TempDir work;
  ASSERT_FALSE(setup::SaveRaw(s, work / "setup"));
  std::filesystem::create_directories(work / "runs");
  const auto known_hosts = work / "known_hosts";
  // endpoint sends bucket uploads to the fake service, and a pause of 0 keeps retries fast. The
  // SFTP server's address must be listed in sftp_hosts to be allowed, and known_hosts names the
  // file where its host key is stored.
  WriteFile(work / "config.json", nlohmann::json{{"endpoint", web.BaseUrl() + "/"},
                                                 {"api_key", "k-1"},
                                                 {"retry_pause_seconds", 0},
                                                 {"max_errors", 2},
                                                 {"python", "/usr/bin/python3"},
                                                 {"sftp_hosts", {(*sftp)->Address()}},
                                                 {"known_hosts", known_hosts.string()},
                                                 {"ssh_key", (*sftp)->ClientKey().string()}}
                                      .dump());
  // before and after bracket the run, because <now> may have been filled in during either minute.
  const auto before = std::chrono::system_clock::now();
  // The program runs as a child process with its output captured in a log file. The test waits up
  // to 120 s and requires exit code 0.
  auto p =
      util::Process::Spawn({OV_PIPELINE_RUN, "--setup", (work / "setup").string(), "--base", (work / "runs").string(),
                            "--name", "acme", "--run-id", "1", "--config", (work / "config.json").string()},
                           {.working_directory = {}, .output = work / "log"});
  ASSERT_TRUE(p);
  const auto code = p->Wait(std::chrono::seconds(120));
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(code, 0) << ReadFile(work / "log");

  // In the expected report, A's sum 3.5 is written with six decimals, while B's single value 4
  // keeps the form it was read in.
  const std::string report = "item;total\nA;3.500000\nB;4\n";
  const std::string enriched = "item;total;price\nA;3.500000;9\nB;4;7\n";
  EXPECT_EQ(ReadFile(work / "runs" / "acme_1" / "report"), report);
  std::string stored;
  // If the run crossed a minute boundary, the upload carries one of the two stamps, so both are
  // tried and the one that exists is read.
  for (const std::string& stamp : {testsupport::MinuteStamp(before), testsupport::MinuteStamp(after)}) {
    const auto path = (*ftp)->Root() / "out" / (stamp + ".csv");
    if (std::filesystem::exists(path)) stored = ReadFile(path);
  }
  EXPECT_EQ(stored, report);
  EXPECT_EQ(ReadFile((*sftp)->Home() / "in" / "enriched.csv"), enriched);
  // Only POST requests count as uploads. Exactly one must reach the bucket route, as two parts
  // whose first part is the enriched file.
  std::vector<testsupport::FakeRequest> uploads;
  for (const auto& r : web.Requests()) {
    if (r.method == "POST") uploads.push_back(r);
  }
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/upload/7/b1");
  ASSERT_EQ(uploads[0].parts.size(), 2u);
  EXPECT_EQ(uploads[0].parts[0].content, enriched);
  // After the first connection, the SFTP server's host key is recorded in the known_hosts file.
  EXPECT_NE(ReadFile(known_hosts).find("ecdsa-sha2-nistp256"), std::string::npos);
  // Passwords and the key stay out of the log.
  EXPECT_EQ(ReadFile(work / "log").find((*ftp)->Password()), std::string::npos);
  // The API key from the config must not appear in the log.
  EXPECT_EQ(ReadFile(work / "log").find("k-1"), std::string::npos);
}

// The input is read over FTPS with the server's certificate fingerprint, then a second run in
// quick mode reuses that input from the first run.
TEST(PipelineRunTransfers, FTPSInputThenQuickModeReusesIt) {
  auto ftps = testsupport::FTPServer::Start(true);
  ASSERT_TRUE(ftps) << ftps.error().Message();
  auto ftp = testsupport::FTPServer::Start(false);
  ASSERT_TRUE(ftp) << ftp.error().Message();
  WriteFile((*ftps)->Root() / "pub" / "sales.csv", "item;qty\nA;1.5\nA;2\nB;4\n");

  // The two setups differ only in their query (sum against count). Quick mode therefore sees the
  // input unchanged and the transformation changed.
  auto make = [&](const std::string& query) {
    setup::Setup s;
    s.Info.CompanyName = "Acme";
    s.Locations = {{"secure", "ftps",
                    nlohmann::json{{"server", (*ftps)->Address()},
                                   {"username", (*ftps)->User()},
                                   {"password", (*ftps)->Password()},
                                   {"fingerprint", (*ftps)->CertificateFingerprint()}}
                        .dump()},
                   {"dest", "ftp", Login((*ftp)->Address(), (*ftp)->User(), (*ftp)->Password())}};
    s.Inputs = {
        {"secure", "pub/sales.csv", "sales", Desc({{"item", "text"}, {"qty", "decimal"}}), false, false, false}};
    setup::Transformation t;
    t.File = "report";
    t.QueryFile = "report.sql";
    t.Description = Desc({{"item", "text"}, {"total", "decimal"}});
    s.Transformations = {t};
    s.Uploads = {{"report", "dest", "out/report.csv"}};
    s.Files = {{"report.sql", query, 0}};
    return s;
  };
  TempDir work;
  std::filesystem::create_directories(work / "runs");
  ASSERT_FALSE(setup::SaveRaw(make("select item, sum(qty) from `sales` group by item order by item"), work / "v1"));
  ASSERT_FALSE(setup::SaveRaw(make("select item, count(*) from `sales` group by item order by item"), work / "v2"));
  WriteFile(work / "config.json", R"({"retry_pause_seconds":0,"max_errors":1})");
  // Runs the program with the shared flags plus the extra ones. It returns the exit code, or an
  // empty optional if the spawn failed, which never equals 0 and so fails the assertion.
  auto run = [&](const std::vector<std::string>& extra, const std::string& log) {
    std::vector<std::string> argv = {OV_PIPELINE_RUN, "--base", (work / "runs").string(), "--name", "acme",
                                     "--config", (work / "config.json").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = util::Process::Spawn(argv, {.working_directory = {}, .output = work / log});
    EXPECT_TRUE(p);
    return p ? p->Wait(std::chrono::seconds(120)) : std::optional<int>();
  };

  // The first run sums quantities: A 3.5, B 4.
  ASSERT_EQ(run({"--setup", (work / "v1").string(), "--run-id", "1"}, "log1"), 0) << ReadFile(work / "log1");
  EXPECT_EQ(ReadFile((*ftp)->Root() / "out" / "report.csv"), "item;total\nA;3.500000\nB;4\n");

  // Quick mode with a changed query: the input is reused from the first run (the file is
  // gone from the server), the transformation and its upload run again.
  std::filesystem::remove((*ftps)->Root() / "pub" / "sales.csv");
  // The second run must succeed even though the server's file is gone, because the input is taken
  // from run 1. Counting rows gives A 2, B 1.
  ASSERT_EQ(run({"--setup", (work / "v2").string(), "--run-id", "2", "--previous-run-id", "1", "--previous-setup",
                 (work / "v1").string()},
                "log2"),
            0)
      << ReadFile(work / "log2");
  const std::string log2 = ReadFile(work / "log2");
  // The log must show quick mode, no input being processed, and the transformation running again.
  EXPECT_NE(log2.find("Running in Quick Process mode - checking for unchanged nodes"), std::string::npos) << log2;
  EXPECT_EQ(log2.find("Processing input node"), std::string::npos) << log2;
  EXPECT_NE(log2.find("Processing transformation node: report"), std::string::npos) << log2;
  EXPECT_EQ(ReadFile(work / "runs" / "acme_2" / "report"), "item;total\nA;2\nB;1\n");
  EXPECT_EQ(ReadFile((*ftp)->Root() / "out" / "report.csv"), "item;total\nA;2\nB;1\n");
  EXPECT_EQ(log2.find((*ftps)->Password()), std::string::npos);
}

}  // namespace
