// The bucket upload node against the cloud fake on loopback: the project connected to its
// bucket, the data set's parts in order, the dated address and the failures.

#include "dataset/bucket_upload_node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dataset/dataset_fixture.hpp"
#include "legacy/project_file.hpp"
#include "support/fake_cloud.hpp"

namespace dataset {
namespace {

using namespace dataset::testing;
using namespace std::chrono_literals;
using processing::TimePoint;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::FakeCloud;
using testsupport::ReadFile;
using testsupport::WriteFile;

// One fake for the whole test binary.
FakeCloud& Cloud() {
  // A function-local static is constructed on the first call and then shared, so the fake server
  // starts once and all tests send to the same fake.
  static FakeCloud cloud;
  return cloud;
}

// The same-day check reads the start time in the local zone: these tests fix it to UTC.
class UtcZone : public ::testing::Environment {
 public:
  // Setting TZ and then calling tzset makes the C library's local-time conversions use UTC;
  // registering the environment at namespace scope makes gtest run this before the first test, and
  // gtest takes ownership of it.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};
::testing::Environment* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

TimePoint Day(int y, unsigned m, unsigned d) {
  // Midnight UTC of the given civil date; Day(2024, 3, 31) + 23h is 23:00 that same day.
  return TimePoint(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)));
}

setup::Location BucketLocation(const std::string& name, std::int64_t org, const std::string& bucket) {
  // BucketLocation("cloud", 7, "bucket-a") gives the configuration that the routes below expect as
  // the path segments /7/bucket-a.
  return {name, "bucket", util::Format(R"({"organization_id":%d,"bucket":"%s"})", org, bucket)};
}

// One bucket upload node, wired to a bucket location and to a transformation that produces the
// "drill" file; each test changes fields before calling Run.
struct Node : RunFolder {
  setup::Setup s;
  processing::RunArgs args;
  processing::SetupRunStatistics stats;
  setup::BucketUpload b{"project.tulx", "drill", "Orders", "", "raw", "processed", "cloud"};
  setup::Node location{"location", "cloud", true, BucketLocation("cloud", 7, "bucket-a"), {}, {}};
  setup::Node drill_producer{
      "transformation",
      "drill",
      true,
      setup::Transformation{"drill", "q.sql", testsupport::SemicolonDesc({{"Id", "id"}, {"qty", "decimal"}}), "",
                            false},
      {},
      {}};
  // Defaults to now; tests that want the undated address also set the manager's start time to this
  // same value.
  TimePoint date = std::chrono::system_clock::now();

  Node() {
    EXPECT_TRUE(Cloud().Started()) << "the cloud fake did not start";
    // The fake is shared by all tests, so recorded requests and routes from an earlier test are
    // cleared here.
    Cloud().ClearRequests();
    Cloud().ClearRoutes();
    m->endpoint = Cloud().BaseUrl() + "/";
    m->skyloAPIKey = "key-123";
    testsupport::WritePackedProject(Dir() / "project.tulx", SalesProject());
    WriteFile(Dir() / "raw", "Id;Sales\ni1;150\n");
    WriteFile(Dir() / "processed", "Id;ABC\ni1;A\n");
    WriteFile(Dir() / "drill", "Id;qty\ni1;3\n");
  }
  processing::NodeResult Run(bool* done = nullptr, setup::Node* dest = nullptr) {
    // The node is built fresh on each call, with dest, when given, in place of the bucket
    // location; it is never the node stored in the fixture.
    setup::Node node{"bucketupload", "up", false, b, {dest ? dest : &location, &drill_producer}, {}};
    processing::RunState run{*m, s, args, stats, util::Context::Background(), date};
    auto r = ProcessBucketUploadNode(run, node, ftp::Options{});
    // Done is copied out because the node is local and gone after this call.
    if (done) *done = node.Done;
    return r;
  }
  std::map<std::string, std::string> ProjectSettings() {
    auto p = legacy::Open(Dir() / "project.tulx");
    EXPECT_TRUE(p) << p.error().Message();
    if (!p) return {};
    auto s = (*p)->GetAllSettings();
    (void)(*p)->Delete();
    // On any failure the map is empty, so a lookup such as settings["ConnectedBucket"] yields an
    // empty string and the test fails on the value.
    return s ? *s : std::map<std::string, std::string>{};
  }
};

TEST(BucketUploadNode, PostsTheDataSetWithItsPartsInOrder) {
  Node n;
  // Start and processing date are the same instant, so the undated /automaticUpload address is
  // used.
  n.m->startTime = n.date;
  Cloud().Route("/automaticUpload/7/bucket-a", 200, "ok");
  bool done = false;
  auto r = n.Run(&done);
  ASSERT_FALSE(r.err) << r.err.Message() << "\n" << n.log->All();
  EXPECT_TRUE(done);

  const auto requests = Cloud().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/automaticUpload/7/bucket-a");
  // The API key travels as this header only, never in the path.
  auto key = req.headers.find("X-Corvane-API-Key");
  ASSERT_NE(key, req.headers.end());
  EXPECT_EQ(key->second, "key-123");
  std::vector<std::string> parts;
  for (const auto& p : req.parts) parts.push_back(p.name + " " + p.filename + " " + p.content_type);
  // The order of the form parts is fixed: info, database, project, raw data, calculated data.
  EXPECT_THAT(parts,
              ElementsAre("info_file info.json application/octet-stream", "db_file data.db application/octet-stream",
                          "project_file tul_vexlor_project.tulx application/octet-stream",
                          "raw_data_file input_data.csv application/octet-stream",
                          "calculated_data_file output_data.csv application/octet-stream"));
  ASSERT_EQ(req.parts.size(), 5u);
  const auto info = nlohmann::ordered_json::parse(req.parts[0].content);
  EXPECT_EQ(info["has_drilldown"], true);
  EXPECT_EQ(info["drilldown_name"], "Orders");
  // Nothing follows the closing brace, so the info part holds exactly the JSON.
  EXPECT_EQ(req.parts[0].content.size(), req.parts[0].content.find_last_of('}') + 1);
  // Every SQLite database file begins with this header text.
  EXPECT_EQ(req.parts[1].content.substr(0, 15), "SQLite format 3");
  // Compared with the file after the run, so the part carries the project as it is left on disk.
  EXPECT_EQ(req.parts[2].content, ReadFile(n.Dir() / "project.tulx"));
  EXPECT_EQ(req.parts[3].content, "Id;Sales\ni1;150\n");
  EXPECT_EQ(req.parts[4].content, "Id;ABC\ni1;A\n");

  // The project sent is connected to its bucket; the data set's files are gone.
  auto settings = n.ProjectSettings();
  EXPECT_EQ(settings["ConnectedBucket"], "bucket-a");
  EXPECT_EQ(settings["ConnectedOrgID"], "7");
  // The temporary database and info file are removed once the upload succeeds.
  EXPECT_TRUE(n.TempEmpty());
}

TEST(BucketUploadNode, AnotherProcessingDayGoesToTheDatedAddress) {
  Node n;
  n.date = Day(2024, 3, 31);
  // The processing date is 2024-03-31 and the run starts on 2024-04-02 at 10:00 UTC; the days
  // differ, so the date is appended to the address as 2024-03-31.
  n.m->startTime = Day(2024, 4, 2) + 10h;
  Cloud().Route("/automaticUploadDate/7/bucket-a/2024-03-31", 200, "ok");
  auto r = n.Run();
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_THAT(Cloud().Targets(), ElementsAre("/automaticUploadDate/7/bucket-a/2024-03-31"));
}

TEST(BucketUploadNode, UploadsSwitchedOffStillConnectTheProject) {
  Node n;
  // With uploads off, no request is sent, yet the node still connects the project to its bucket
  // and is marked done.
  n.m->doUploads = false;
  bool done = false;
  auto r = n.Run(&done);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_TRUE(done);
  EXPECT_TRUE(n.log->Has("Skipping upload (disabled in config)"));
  EXPECT_TRUE(Cloud().Requests().empty());
  EXPECT_EQ(n.ProjectSettings()["ConnectedBucket"], "bucket-a");
}

TEST(BucketUploadNode, Failures) {
  struct Case {
    // Each case changes one thing on a fresh Node; posted tells whether a request reaches the fake
    // before the failure.
    std::string name;
    std::function<void(Node&)> change;
    std::string want;
    bool posted;
  };
  static setup::Node ftp_location{
      "location", "cloud", true, setup::Location{"cloud", "ftp", R"({"server":"127.0.0.1:21","username":"u"})"},
      {},         {}};
  const std::vector<Case> cases = {
      {"status 204", [](Node&) { Cloud().Route("/automaticUpload/7/bucket-a", 204, ""); },
       "error, unexpected status code when uploading to bucket (", true},
      {"drill-down without a producer", [](Node& n) { n.b.DrilldownFile = "other"; }, "drilldown file other not found",
       false},
      {"forecast without a producer", [](Node& n) { n.b.ForecastFile = "fc"; }, "forecast file fc not found", false},
      {"project file missing", [](Node& n) { std::filesystem::remove(n.Dir() / "project.tulx"); },
       "error opening project file to set ConnectedBucket: ", false},
      {"raw file missing", [](Node& n) { std::filesystem::remove(n.Dir() / "raw"); },
       "error creating request data from upload: error adding to form: error opening file (", false},
      {"API key over plain http", [](Node& n) { n.m->endpoint = "http://example.com/"; },
       "the API key is sent only over https", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n;
    n.m->startTime = n.date;
    c.change(n);
    // Done starts true, so only a Run that leaves the node not done passes the check below.
    bool done = true;
    auto r = n.Run(&done);
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Message(), HasSubstr(c.want));
    // No error message may carry the API key.
    EXPECT_THAT(r.err.Message(), ::testing::Not(HasSubstr("key-123")));
    EXPECT_FALSE(done);
    EXPECT_EQ(Cloud().Requests().size(), c.posted ? 1u : 0u);
    EXPECT_TRUE(n.TempEmpty());
    if (c.name == "status 204") {
      EXPECT_THAT(r.err.Message(), HasSubstr("/automaticUpload/7/bucket-a): 204"));
      // The project was connected before the post failed, so the connection remains.
      EXPECT_EQ(n.ProjectSettings()["ConnectedBucket"], "bucket-a");
    }
  }
  Node n;
  // A location of a kind other than a bucket is rejected before anything else happens.
  auto r = n.Run(nullptr, &ftp_location);
  EXPECT_THAT(r.err.Message(), HasSubstr("a bucket upload needs a bucket location"));
}

TEST(BucketUploadNode, AFailedEndToEndFormulaFailsTheNodeAndLeavesTheProject) {
  Node n;
  n.m->startTime = n.date;
  auto spec = SalesProject();
  // A matrix whose formula needs a foreign bucket id fails the node before any post, and the
  // project file stays byte-for-byte the same.
  spec.model.Nodes.push_back(Matrix("Link", "End2End", "ABC", "Cat"));  // no foreign bucket
  testsupport::WritePackedProject(n.Dir() / "project.tulx", spec);
  const std::string before = ReadFile(n.Dir() / "project.tulx");
  Cloud().Route("/automaticUpload/7/bucket-a", 200, "ok");
  bool done = true;
  auto r = n.Run(&done);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), HasSubstr("error evaluating end-to-end matrix formulas: matrix formula 'Link': "
                                         "End2End formula has no ForeignBucketID"));
  EXPECT_FALSE(done);
  EXPECT_TRUE(Cloud().Requests().empty());
  EXPECT_EQ(ReadFile(n.Dir() / "project.tulx"), before);
}

TEST(BucketUploadNode, DrilldownFromAnAggregationIsAccepted) {
  Node n;
  n.m->startTime = n.date;
  // An aggregation may produce the drill-down file in place of a transformation.
  n.drill_producer = {
      "aggregation",
      "drill",
      true,
      setup::Aggregation{
          "drill", "ZeroDayDataSet", {}, testsupport::SemicolonDesc({{"Id", "id"}, {"qty", "decimal"}}), "", false},
      {},
      {}};
  Cloud().Route("/automaticUpload/7/bucket-a", 200, "ok");
  auto r = n.Run();
  EXPECT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(Cloud().Requests().size(), 1u);
}

TEST(BucketUploadNode, UploadAddress) {
  // The run starts at 23:00 UTC on 2024-03-31, so 2024-03-31 gives the undated address and
  // 2024-03-30 the dated one.
  const TimePoint start = Day(2024, 3, 31) + 23h;
  EXPECT_EQ(UploadAddress("https://c/", 7, "b", Day(2024, 3, 31), start), "https://c/automaticUpload/7/b");
  EXPECT_EQ(UploadAddress("https://c/", 7, "b", Day(2024, 3, 30), start),
            "https://c/automaticUploadDate/7/b/2024-03-30");
  // A bucket name cannot change the path.
  EXPECT_EQ(UploadAddress("https://c/", 7, "a/../b?x", Day(2024, 3, 31), start),
            "https://c/automaticUpload/7/a%2F..%2Fb%3Fx");
}

}  // namespace
}  // namespace dataset
