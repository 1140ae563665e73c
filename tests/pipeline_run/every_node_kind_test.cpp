// pipeline-run with a setup that uses every node kind against the cloud fake on loopback:
// inputs and a download over HTTP, a transformation, an aggregation, a calculation of a
// carried project, an executable, uploads to a bucket and a bucket upload of the results.

#include <gtest/gtest.h>

#include "legacy/project_file.hpp"
#include "setup/storage.hpp"
#include "support/fake_cloud.hpp"
#include "support/metrics_text.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/pipeline_project.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

using namespace processing::testing;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
// Short alias for the support helper; every file description in the setup below is built through
// it.
const auto Desc = testsupport::SemicolonDesc;

// Script run by the executable step. It reads the calculation's result file and writes a header
// Id;ABC;Double. Each data row keeps fields 0, 3 and 2, which are Id, ABC and Double of the
// result. Output goes to the path given as the script's first argument.
const char* kScript =
    "import sys\n"
    "rows = [l.split(';') for l in open('result').read().splitlines()]\n"
    "out = ['Id;ABC;Double'] + [r[0] + ';' + r[3] + ';' + r[2] for r in rows[1:]]\n"
    "open(sys.argv[1], 'w').write('\\n'.join(out) + '\\n')\n";

// Builds a setup with one node of each kind, linked by file names. The inputs and the download
// read from the web location and the transformation reads sales. The calculation reads clean and
// writes result and out.tulx, and the executable reads result. The uploads and the bucket upload
// send files to the cloud location.
setup::Setup EveryKind(const std::string& web, const std::string& project) {
  setup::Setup s;
  s.Info.CompanyName = "Acme";
  // The http location points at the fake's /data/ routes. The bucket location names organization 7
  // and bucket b1, which the /upload/7/b1 route answers.
  s.Locations = {{"web", "http", nlohmann::json{{"url", web + "/data/"}, {"method", "GET"}}.dump()},
                 {"cloud", "bucket", R"({"organization_id":7,"bucket":"b1"})"}};
  auto sales = Desc({{"Id", "id"}, {"Sales", "decimal"}, {"Day", "date"}});
  sales.DefaultParsingOptions.DateFormat = "yyyy-mm-dd";
  s.Inputs = {{"web", "sales.csv", "sales", sales, false, false, false},
              {"web", "stock.csv", "stock", Desc({{"item", "text"}, {"level", "decimal"}}), false, false, false}};
  s.Downloads = {{"prices.csv", "web", "prices.csv"}};
  setup::Transformation t;
  t.File = "clean";
  t.QueryFile = "clean.sql";
  t.Description = sales;
  s.Transformations = {t};
  setup::Aggregation a;
  a.File = "hist";
  a.Function = "ZeroDayDataSet";
  // The arguments refer to tables and columns defined by the inputs above and end with the same
  // date passed as --date.
  a.Arguments = {"stock", "item", "level", "sales", "Id", "Day", "Sales", "2024-03-03"};
  a.Description = Desc({{"item", "text"}, {"date", "text"}, {"level", "text"}});
  s.Aggregations = {a};
  setup::Calculation c;
  c.InputFile = "clean";
  c.ModelFile = "project.tulx";
  const setup::Json result =
      setup::CsvCalculationOutput{Desc({{"Id", "id"}, {"Sales", "decimal"}, {"Double", "decimal"}, {"ABC", "text"}})};
  // The calculation has two outputs: a CSV named result, and the recalculated project out.tulx
  // that the bucket upload sends.
  c.Outputs = {{"csv", "result", result.dump()}, {"project", "out.tulx", ""}};
  s.Calculations = {c};
  setup::Executable x;
  x.File = "enriched.csv";
  x.ExecutableFile = "enrich.py";
  x.Language = "python";
  x.Description = Desc({{"Id", "text"}, {"ABC", "text"}, {"Double", "decimal"}});
  s.Executables = {x};
  s.Uploads = {{"enriched.csv", "cloud", ""}, {"prices.csv", "cloud", ""}};
  // The bucket upload's files come back as the parts of the data set request that is inspected
  // below.
  s.BucketUploads = {{"out.tulx", "hist", "History", "enriched.csv", "clean", "result", "cloud"}};
  // The query, the script and the packed project are carried as setup files. The query keeps only
  // rows with Sales above 0.
  s.Files = {{"clean.sql", "select Id, Sales, Day from `sales` where Sales > 0", 0},
             {"enrich.py", kScript, 0},
             {"project.tulx", project, 0}};
  return s;
}

TEST(PipelineRunEveryNodeKind, RunsEndToEnd) {
  testsupport::FakeCloud cloud;
  ASSERT_TRUE(cloud.Started()) << "the cloud fake did not start";
  // Four sales rows. i4 has Sales 0, so the transformation drops it.
  cloud.Route("/data/sales.csv", 200,
              "Id;Sales;Day\ni1;150;2024-03-01\ni2;20.5;2024-03-02\ni3;5;2024-03-03\ni4;0;2024-03-03\n", "text/csv");
  cloud.Route("/data/stock.csv", 200, "item;level\ni1;10\ni2;3\n", "text/csv");
  cloud.Route("/data/prices.csv", 200, "item;price\ni1;9\n", "text/csv");
  // Both upload routes answer 200 so every upload succeeds. The dated route contains the --date
  // value.
  cloud.Route("/upload/7/b1", 200, "ok");
  cloud.Route("/automaticUploadDate/7/b1/2024-03-03", 200, "ok");

  TempDir work;
  testsupport::ProjectSpec spec;
  spec.columns = {{"Id", "ID"}, {"Sales", "Number"}, {"Day", "Date"}};
  // Double is Sales times 2. Sales is categorized with limits 100, 10 and 0, which gives A for
  // 150, B for 20.5 and C for 5 in the expected result.
  spec.model = legacy::XmlModel{
      {Root(), Calc("Double", "[Sales] * 2"), Cat("ABC", {Dim("Sales", "ActualValues", {100, 10, 0})})}};
  spec.settings = testsupport::ImportSettings();
  spec.settings["ActiveCategorizationSetting"] = "ABC";
  testsupport::WritePackedProject(work / "project.tulx", spec);
  // SaveRaw writes the setup to the folder that --setup points at.
  ASSERT_FALSE(setup::SaveRaw(EveryKind(cloud.BaseUrl(), ReadFile(work / "project.tulx")), work / "setup"));
  std::filesystem::create_directories(work / "runs");
  // The api_key value is checked at the end not to appear in the run's log. A zero retry pause
  // keeps retries from slowing the test.
  WriteFile(work / "config.json", nlohmann::json{{"endpoint", cloud.BaseUrl() + "/"},
                                                 {"api_key", "k-1"},
                                                 {"retry_pause_seconds", 0},
                                                 {"max_errors", 1},
                                                 {"python", "/usr/bin/python3"}}
                                      .dump());
  // --name acme and --run-id 1 make the run folder runs/acme_1. The child's output goes to the log
  // file.
  auto p = util::Process::Spawn(
      {OV_PIPELINE_RUN, "--setup", (work / "setup").string(), "--base", (work / "runs").string(), "--name", "acme",
       "--run-id", "1", "--date", "2024-03-03", "--config", (work / "config.json").string(), "--metrics",
       (work / "metrics.prom").string()},
      {.working_directory = {}, .output = work / "log"});
  ASSERT_TRUE(p);
  // The two-minute bound keeps a hung run from blocking the suite, and the log is printed if the
  // run fails.
  ASSERT_EQ(p->Wait(std::chrono::seconds(120)), 0) << ReadFile(work / "log");

  const auto run = work / "runs" / "acme_1";
  // The calculation reloaded the project with the three items the transformation kept.
  const std::string result = "Id;Sales;Double;ABC\ni1;150;300;A\ni2;20.5;41;B\ni3;5;10;C\n";
  EXPECT_EQ(ReadFile(run / "result"), result);
  // The executable's output is the result reordered by the script: i1 has Double 300 and category
  // A.
  EXPECT_EQ(ReadFile(run / "enriched.csv"), "Id;ABC;Double\ni1;A;300\ni2;B;41\ni3;C;10\n");
  EXPECT_EQ(ReadFile(run / "prices.csv"), "item;price\ni1;9\n");

  std::vector<std::string> posts;
  testsupport::FakeRequest dataset;
  for (const auto& r : cloud.Requests()) {
    if (r.method != "POST") continue;
    posts.push_back(r.path);
    if (r.path.starts_with("/automaticUploadDate/")) dataset = r;
  }
  // Sorting makes the check independent of the order the requests arrived in.
  std::sort(posts.begin(), posts.end());
  // Two file uploads and one data set post are expected. The inputs and the download use GET and
  // are skipped by the filter above.
  EXPECT_EQ(posts, (std::vector<std::string>{"/automaticUploadDate/7/b1/2024-03-03", "/upload/7/b1", "/upload/7/b1"}));
  ASSERT_EQ(dataset.parts.size(), 5u);
  // The first part is JSON that describes the data set.
  const auto info = nlohmann::json::parse(dataset.parts[0].content);
  EXPECT_EQ(info["drilldown_name"], "History");
  EXPECT_EQ(info["has_forecast"], true);
  EXPECT_EQ(info["forecast_columns"].size(), 3u);
  EXPECT_EQ(dataset.parts[4].content, result);
  EXPECT_EQ(dataset.parts[3].content, ReadFile(run / "clean"));
  EXPECT_EQ(dataset.parts[2].content, ReadFile(run / "out.tulx"));
  auto sent = legacy::Open(run / "out.tulx");
  ASSERT_TRUE(sent) << sent.error().Message();
  auto settings = (*sent)->GetAllSettings();
  // Delete runs before the settings are checked, so the opened project file is removed even if the
  // next ASSERT stops the test.
  EXPECT_FALSE((*sent)->Delete());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->at("ConnectedBucket"), "b1");
  // The API key from the config must not appear in the run's log.
  EXPECT_EQ(ReadFile(work / "log").find("k-1"), std::string::npos);

  // The metrics file and the statistics file hold the run's figures.
  const auto metrics = testsupport::ParsePrometheus(ReadFile(work / "metrics.prom"));
  EXPECT_TRUE(metrics.bad.empty()) << ReadFile(work / "metrics.prom");
  // 28 is the count of all integer and real metric names, the same count metrics_test asserts.
  ASSERT_EQ(metrics.names.size(), 28u) << ReadFile(work / "metrics.prom");
  std::size_t dataset_bytes = 0;
  for (const auto& part : dataset.parts) dataset_bytes += part.content.size();
  // DatasetsInBytes must equal the summed size of the data set parts. APIRequests covers the two
  // uploads and the data set post. OtherRequests equals the three GETs for the two inputs and the
  // download.
  const std::map<std::string, double> want = {
      {"NumberOfOrganizations", 1}, {"NumberOfBuckets", 1},   {"NumberOfDatasets", 1},
      {"DatasetsInBytes", static_cast<double>(dataset_bytes)},  {"UploadQueueLength", 0},
      {"NumberOfNonArchivedErrors", 0},                         {"APIRequests", 3},  // two files and the data set
      {"OtherRequests", 3},                                     {"CacheQueueLength", 0}, {"SessionCount", 0}};
  const auto stats = nlohmann::json::parse(ReadFile(work / "runs" / "acme_1.stats.json"));
  for (const auto& [name, value] : want) {
    EXPECT_EQ(metrics.values.at(name), value) << name;
    EXPECT_EQ(stats["Metrics"][name].get<double>(), value) << name;
  }
  // Every published metric, not only those in want, must match its value in the stats JSON.
  for (const auto& name : metrics.names) EXPECT_EQ(stats["Metrics"][name].get<double>(), metrics.values.at(name));
  EXPECT_GT(metrics.values.at("APIAvgResponseTime"), 0);
}

}  // namespace
