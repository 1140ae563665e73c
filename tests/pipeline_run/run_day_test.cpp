// The day a run computes for is the local day of its clock (or the day --date names), in
// every time zone: 'now' in queries, the "Data time" line, the ZeroDayDataSet history,
// cutoff_date and the same-day check of bucket uploads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dataset/bucket_upload_node.hpp"
#include "dates/dates.hpp"
#include "pipeline_run/options.hpp"
#include "processing/pipeline/runner.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/temp_dir.hpp"

namespace {

using processing::TimePoint;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
const auto Desc = testsupport::SemicolonDesc;

// Sets TZ for the test's duration.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TimePoint Utc(const std::string& text) {
  return TimePoint(dates::Parse(dates::kIsoDateTime, text).value());
}

setup::Setup DaySetup() {
  setup::Setup s;
  s.Info.CompanyName = "Acme";
  s.Locations = {{"src", "ftp", R"({"server":"127.0.0.1:1"})"}};
  auto moves = Desc({{"item", "text"}, {"day", "date"}, {"qty", "decimal"}});
  moves.DefaultParsingOptions.DateFormat = "yyyy-mm-dd";
  s.Inputs = {{"src", "stock.csv", "stock", Desc({{"item", "text"}, {"level", "decimal"}}), false, false, false},
              {"src", "moves.csv", "moves", moves, false, false, false}};
  setup::Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = Desc({{"item", "text"}, {"day", "text"}});
  s.Transformations = {t};
  setup::Aggregation a;
  a.File = "hist";
  a.Function = "ZeroDayDataSet";
  a.Arguments = {"stock", "item", "level", "moves", "item", "day", "qty"};
  a.Description = Desc({{"item", "text"}, {"date", "text"}, {"level", "text"}});
  s.Aggregations = {a};
  s.Uploads = {{"report", "src", ""}, {"hist", "src", ""}};
  s.Files = {{"report.sql", "select item, 'now' from `stock`", 0}};
  return s;
}

TEST(RunDay, PipelineWritesTheLocalDayInEveryZone) {
  struct Case {
    const char* tz;
    std::string now;  // UTC
    std::string day;  // the local day
  };
  const std::vector<Case> cases = {
      {"America/Los_Angeles", "2026-12-15 06:14:00", "2026-12-14"},  // 22:14 on the 14th
      {"Pacific/Kiritimati", "2026-12-14 10:30:00", "2026-12-15"},   // 00:30 on the 15th (UTC+14)
      {"UTC", "2026-12-14 23:59:00", "2026-12-14"},
  };
  for (const Case& c : cases) {
    Zone zone(c.tz);
    const TimePoint now = Utc(c.now);
    auto days = pipeline_run::ProcessingDates({}, now);
    ASSERT_TRUE(days);
    ASSERT_EQ(days->size(), 1u);
    const TimePoint date = days->front();
    EXPECT_EQ(dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(date)), c.day) << c.tz;
    // A day named by --date is that day in every zone.
    auto named = pipeline_run::ProcessingDates({"2024-05-17"}, now);
    ASSERT_TRUE(named);
    EXPECT_EQ(dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(named->front())), "2024-05-17") << c.tz;

    TempDir work;
    std::filesystem::create_directories(work / "remote");
    WriteFile(work / "remote" / "stock.csv", "item;level\nA;10\n");
    WriteFile(work / "remote" / "moves.csv", "item;day;qty\nA;" + c.day + ";4\n");
    auto log = std::make_shared<testsupport::LogLines>();
    auto m = processing::New({processing::WithLogger(log), processing::WithUploadsEnabled(false)});
    m->startTime = now;
    m->maxProcessingErrors = 1;
    processing::PipelineRunner runner(*m);
    runner.SetRetryPause(std::chrono::milliseconds(0));
    runner.SetLocalFolders({{"src", (work / "remote").string()}});
    processing::RunArgs args;
    args.run_id = "1";
    args.setup_name = "acme";
    args.base_folder = work.path().string();
    const processing::RunOutcome out = runner.ProcessWithNowDate(util::Context::Background(), DaySetup(), args, date);
    ASSERT_FALSE(out.err) << c.tz << ": " << out.err.Message() << log->All();

    EXPECT_TRUE(log->Has("Data time: " + c.day)) << c.tz << log->All();
    EXPECT_EQ(ReadFile(work / "acme_1" / "report"), "item;day\nA;" + c.day + "\n") << c.tz;
    // The history starts on the run's day: the movement of that day is taken off first.
    const std::string hist = ReadFile(work / "acme_1" / "hist");
    EXPECT_EQ(hist.substr(0, hist.find('\n', hist.find('\n') + 1) + 1),
              "item;date;level\nA;" + c.day + ";6.000000\n")
        << c.tz;

    setup::Executable x;
    x.File = "out";
    x.DataSources = {{"main", "report"}};
    const auto payload = nlohmann::json::parse(processing::PipelinePayload(x, "input.db", date));
    EXPECT_EQ(payload["cutoff_date"], c.day) << c.tz;
    // The run started on its processing day (local): the undated bucket address.
    EXPECT_EQ(dataset::UploadAddress("https://c/", 7, "b", date, now), "https://c/automaticUpload/7/b") << c.tz;
    EXPECT_EQ(dataset::UploadAddress("https://c/", 7, "b", named->front(), now),
              "https://c/automaticUploadDate/7/b/2024-05-17")
        << c.tz;
  }
}

}  // namespace
