/*
 * Runs pipelines through the real transfer clients: a local FTP server shared by the whole test
 * process and an HTTP fake that records each request. PipelineRun wires the runner's fetcher and
 * upload sender to the transfer implementations, turns uploads on and sets the error limit to 1,
 * so the first failure ends a run. The tests check that an upload arrives byte for byte, that
 * failure texts do not contain the password, the multipart request of a bucket upload, the
 * download node, where an API key may be sent, and column validation on the input database.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/runner.hpp"
#include "processing/pipeline/transfers.hpp"
#include "support/fake_cloud.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_servers.hpp"

namespace processing {
namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = testsupport::LogLines;
const auto Desc = testsupport::SemicolonDesc;

// The static server starts on first use and is shared by every later test; if it failed to start,
// each test that uses it throws with the start message.
testsupport::FTPServer& Ftp() {
  static auto server = testsupport::FTPServer::Start(false);
  if (!server) throw std::runtime_error("vsftpd did not start: " + server.error().Message());
  return **server;
}

struct PipelineRun {
  TempDir base;
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  std::shared_ptr<ProcessingManager> m = New({WithLogger(log), WithUploadsEnabled(true)});
  PipelineRunner runner{*m};
  PipelineRun() {
    runner.SetRetryPause(1ms);
    m->maxProcessingErrors = 1;
    runner.SetFetcher(TransferFetcher({}));
    runner.SetUploadSender(TransferSender({}));
  }
  // The run date is the current time, so the <now> placeholder in the upload path resolves to the
  // moment of the run.
  RunOutcome Go(const setup::Setup& s) {
    RunArgs a;
    a.run_id = "1";
    a.setup_name = "acme";
    a.base_folder = base.path().string();
    return runner.ProcessWithNowDate(util::Context::Background(), s, a, std::chrono::system_clock::now());
  }
  std::string RunFile(const std::string& name) { return ReadFile(base / "acme_1" / name); }
};

std::string FTPSource(testsupport::FTPServer& f) {
  return R"({"server":")" + f.Address() + R"(","username":")" + f.User() + R"(","password":")" + f.Password() + "\"}";
}

// Input from the FTP server, a transformation, and the result stored back under out/<now>.csv.
setup::Setup FTPSetup(const std::string& source, const std::string& upload_path) {
  setup::Setup s;
  s.Info.CompanyName = "Acme";
  s.Locations = {{"srv", "ftp", source}};
  s.Inputs = {{"srv", "pub/sales.csv", "sales", Desc({{"item", "text"}, {"qty", "decimal"}}), false, false, false}};
  s.Files = {{"report.sql", "select item, sum(qty) from `sales` group by item order by item", 0}};
  setup::Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = Desc({{"item", "text"}, {"total", "decimal"}});
  s.Transformations = {t};
  s.Uploads = {{"report", "srv", upload_path}};
  return s;
}

// The <now> stamp has minute resolution and the run may cross a minute boundary, so the stamps
// taken before and after the run are both tried.
TEST(TransferRun, FTPInputTransformationAndUploadLandByteEqual) {
  WriteFile(Ftp().Root() / "pub" / "sales.csv", "item;qty\nA;1.5\nA;2\nB;4\n");
  PipelineRun r;
  const auto before = std::chrono::system_clock::now();
  auto out = r.Go(FTPSetup(FTPSource(Ftp()), "out/<now>.csv"));
  const auto after = std::chrono::system_clock::now();
  ASSERT_FALSE(out.err) << out.err.Message();
  const std::string report = r.RunFile("report");
  EXPECT_EQ(report, "item;total\nA;3.500000\nB;4\n");
  std::string stored;
  for (const std::string& stamp : {testsupport::MinuteStamp(before), testsupport::MinuteStamp(after)}) {
    const auto p = Ftp().Root() / "out" / (stamp + ".csv");
    if (std::filesystem::exists(p)) stored = ReadFile(p);
  }
  EXPECT_EQ(stored, report);
  ASSERT_EQ(out.stats->InputNodes.size(), 1u);
  EXPECT_EQ(out.stats->InputNodes[0].Hash.size(), 44u);
}

TEST(TransferRun, FailuresOfFetchAndDelivery) {
  WriteFile(Ftp().Root() / "pub" / "sales.csv", "item;qty\nA;1\n");
  struct Case {
    std::string name;
    std::string source;
    std::string location_type;
    std::string upload_path;
    std::string expected;
  };
  std::string bad_password = FTPSource(Ftp());
  // Replaces the real password with "nope" in the config; the checks below require that this text
  // never shows up in the error.
  bad_password.replace(bad_password.find(Ftp().Password()), Ftp().Password().size(), "nope");
  const Case cases[] = {
      {"wrong password", bad_password, "ftp", "out/x.csv",
       "error reading from: 'pub/sales.csv' :: error getting file from FTP: error loggin in as user (anonymous) on "
       "server (" +
           Ftp().Address() + "): "},
      {"bucket as input", R"({"organization_id":1,"bucket":"b"})", "bucket", "out/x.csv",
       "error reading from: 'pub/sales.csv' :: unknown source type"},
  };
  for (const Case& c : cases) {
    PipelineRun r;
    setup::Setup s = FTPSetup(c.source, c.upload_path);
    s.Locations[0].Type = c.location_type;
    auto out = r.Go(s);
    ASSERT_TRUE(out.err) << c.name;
    EXPECT_NE(out.err.Message().find(c.expected), std::string::npos) << c.name << ": " << out.err.Message();
    EXPECT_EQ(out.err.Message().find("nope"), std::string::npos) << c.name;
  }
}

TEST(TransferRun, UploadToBucketSendsTheFileThenTheBucket) {
  testsupport::FakeCloud cloud;
  ASSERT_TRUE(cloud.Started()) << "the cloud fake did not start";
  // Only this route answers 200; the second half of the test switches it to 201.
  cloud.Route("/upload/42/sales-b", 200, "");
  // The B row holds "x" in a decimal column; this yields a warning, not a failure.
  WriteFile(Ftp().Root() / "pub" / "sales.csv", "item;qty\nA;1.5\nB;x\n");
  PipelineRun r;
  r.m->endpoint = cloud.BaseUrl() + "/";
  r.m->skyloAPIKey = "key-123";
  setup::Setup s = FTPSetup(FTPSource(Ftp()), "");
  s.Locations.push_back({"cloud", "bucket", R"({"organization_id":42,"bucket":"sales-b"})"});
  s.Files[0].Data = "select item, qty from `sales`";
  // The bucket upload builds its target from the location's organisation id and bucket name, so
  // the path "ignored" does not appear in the request.
  s.Uploads = {{"report", "cloud", "ignored"}};
  auto out = r.Go(s);
  ASSERT_FALSE(out.err) << out.err.Message();
  const auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/upload/42/sales-b");
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(testsupport::Header(reqs[0], "X-Corvane-API-Key"), "key-123");
  // A multipart body with exactly two parts, the report file first and the bucket name second.
  ASSERT_EQ(reqs[0].parts.size(), 2u);
  EXPECT_EQ(reqs[0].parts[0].name, "project_file");
  EXPECT_EQ(reqs[0].parts[0].filename, "report");
  EXPECT_EQ(reqs[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(reqs[0].parts[0].content, r.RunFile("report"));
  EXPECT_EQ(reqs[0].parts[1].name, "bucket");
  EXPECT_EQ(reqs[0].parts[1].content, "sales-b");
  // The bad number was reported and the file still went out.
  EXPECT_TRUE(r.log->Has("WARNING: `report`.`total` contains value that is not decimal: 'x'"));

  // A 201 answer counts as a failed upload.
  cloud.Route("/upload/42/sales-b", 201, "");
  PipelineRun again;
  again.m->endpoint = cloud.BaseUrl() + "/";
  auto failed = again.Go(s);
  ASSERT_TRUE(failed.err);
  EXPECT_NE(failed.err.Message().find("error uploading file to location: error uploading project file: 201"),
            std::string::npos)
      << failed.err.Message();
}

TEST(TransferRun, DownloadNodeFetchesIntoTheRunFolder) {
  testsupport::FakeCloud web;
  ASSERT_TRUE(web.Started()) << "the HTTP server did not start";
  // The body holds a NUL and CRLF; the explicit length of 16 keeps the bytes after the NUL.
  web.Route("/files/report.bin", 200, std::string("bytes\0and\r\nmore", 16));
  WriteFile(Ftp().Root() / "pub" / "download.bin", "over ftp\n");
  struct Case {
    std::string name;
    setup::Location location;
    std::string path;
    std::string want;  // the file's bytes, or a failure text
    bool fails;
  };
  const std::vector<Case> cases = {
      {"http",
       {"web", "http", R"({"url":")" + web.BaseUrl() + R"(/files/","method":"GET"})"},
       "report.bin",
       std::string("bytes\0and\r\nmore", 16),
       false},
      {"ftp", {"web", "ftp", FTPSource(Ftp())}, "pub/download.bin", "over ftp\n", false},
      {"http error status",
       {"web", "http", R"({"url":")" + web.BaseUrl() + R"(/files/","method":"GET"})"},
       "missing.bin",
       "404",
       true},
      {"bucket location", {"web", "bucket", R"({"organization_id":1,"bucket":"b"})"}, "x", "unknown source type", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    auto m = New({});
    ASSERT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
    // An earlier attempt's file is replaced, or removed when the fetch fails.
    WriteFile(base / "acme_1" / "got", "old content that is longer than the new one");
    setup::Node loc{"location", "web", true, c.location, {}, {}};
    setup::Node node{"download", "got", false, setup::Download{"got", "web", c.path}, {&loc}, {}};
    setup::Setup s;
    RunArgs args;
    SetupRunStatistics stats;
    RunState run{*m, s, args, stats, util::Context::Background(), std::chrono::system_clock::now()};
    // Called directly with a RunState over an empty setup, so only the download node and its
    // location are involved.
    NodeResult r = ProcessDownloadNode(run, node, TransferFetcher({}));
    if (c.fails) {
      ASSERT_TRUE(r.err);
      EXPECT_NE(r.err.Message().find(c.want), std::string::npos) << r.err.Message();
      EXPECT_FALSE(node.Done);
      // On failure the node stays not done and the earlier file is gone from the run folder.
      EXPECT_FALSE(std::filesystem::exists(base / "acme_1" / "got"));
    } else {
      ASSERT_FALSE(r.err) << r.err.Message();
      EXPECT_TRUE(node.Done);
      EXPECT_EQ(ReadFile(base / "acme_1" / "got"), c.want);
    }
  }
}

TEST(TransferRun, APIKeyOnlyOverHTTPSOrLoopback) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {{"https://skylo.example.com/upload/1/b", true},
                        {"http://127.0.0.1:9/upload/1/b", true},
                        {"http://localhost/upload", true},
                        {"http://skylo.example.com/upload/1/b", false},
                        {"http://127.0.0.1.evil.net/upload", false},
                        {"ftp://127.0.0.1/x", false}};
  for (const Case& c : cases) EXPECT_EQ(!CheckKeyDestination(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace processing

namespace processing {
namespace {

// Date and timestamp values are checked by form: 2024-13-45 passes, while 01/02/2024, text or a
// number is refused; empty and NULL pass. Decimal and calculated values accept signs, thousands
// separators, exponents and reals but not words.
TEST(ValidateColumn, DatesAndNumbers) {
  testsupport::TempDir base;
  auto m = New({});
  ASSERT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
  auto db = m->GetInputDB();
  ASSERT_TRUE(db);
  struct Case {
    std::string type;
    std::string value_sql;  // inserted as written
    std::string expected;   // empty: passes
  };
  const Case cases[] = {
      {"date", "'01/02/2024'", "`t`.`c` contains invalid date: '01/02/2024'"},
      {"timestamp", "'xyz'", "`t`.`c` contains invalid date: 'xyz'"},
      {"date", "'2024-13-45'", ""},
      {"date", "5", "`t`.`c` contains invalid date: '5'"},
      {"date", "''", ""},
      {"date", "NULL", ""},
      {"decimal", "'12a'", "`t`.`c` contains value that is not decimal: '12a'"},
      {"calculated", "'N/A'", "`t`.`c` contains value that is not decimal: 'N/A'"},
      {"decimal", "'hello'", "`t`.`c` contains value that is not decimal: 'hello'"},
      {"decimal", "'-1,234.5'", ""},
      {"decimal", "'1e5'", ""},
      {"decimal", "3.25", ""},
      {"text", "'anything'", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh table t with one untyped column, so earlier values cannot
    // affect it.
    ASSERT_TRUE(db->Exec(util::Context::Background(), "DROP TABLE IF EXISTS t"));
    ASSERT_TRUE(db->Exec(util::Context::Background(), "CREATE TABLE t (c)"));
    ASSERT_TRUE(db->Exec(util::Context::Background(), "INSERT INTO t VALUES (" + c.value_sql + ")"));
    const util::Error e = ValidateColumn(*m, util::Context::Background(), "t", "c", c.type);
    EXPECT_EQ(e ? e.Message() : "", c.expected) << c.type << " " << c.value_sql;
  }
  ASSERT_FALSE(m->CloseInputDB());
}

}  // namespace
}  // namespace processing
