// A data set: its database of evaluated rows and extra tables, its info file and the
// five parts of its form.

#include "dataset/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dataset/dataset_fixture.hpp"
#include "dbtools/pool.hpp"

namespace dataset {
namespace {

using namespace dataset::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Json = nlohmann::ordered_json;

// Returns the first column of every row as text; an open or query failure is recorded as a test
// failure and gives the rows collected so far.
std::vector<std::string> Column(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto pool = dbtools::Pool::Open(db.string());
  EXPECT_TRUE(pool);
  {
    auto rows = pool->Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    while (rows && rows->Next()) out.push_back(rows->Text(0));
  }
  (void)pool->Close();
  return out;
}

// A run folder holding a packed sales project and two small data files whose exact bytes the tests
// compare.
struct DataSet : RunFolder {
  std::string project, raw, processed;
  DataSet() {
    project = (Dir() / "project.tulx").string();
    raw = (Dir() / "raw.csv").string();
    processed = (Dir() / "processed.csv").string();
    testsupport::WritePackedProject(project, SalesProject());
    WriteFile(raw, "raw bytes\n");
    WriteFile(processed, "processed bytes\n");
  }
};

TEST(DataSet, WithoutExtraTables) {
  DataSet d;
  // No drill-down table, an empty drill-down name and no forecast table.
  auto up = Upload::New(*d.m->tmpProvider, d.project, d.raw, d.processed, {}, "", {});
  ASSERT_TRUE(up) << up.error().Message();

  EXPECT_THAT(Column(up->DbFile(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("data"));
  // Double and ABC are computed from the model: 150 * 2 = 300 and is at least 100, so A; 20.5 * 2
  // = 41 and is at least 10 but under 100, so B.
  EXPECT_THAT(Column(up->DbFile(), "SELECT Id || '|' || Sales || '|' || Double || '|' || ABC FROM data ORDER BY Id"),
              ElementsAre("i1|150|300|A", "i2|20.5|41|B"));
  // The raw dates carry 00:00:00, but the data table keeps only the date.
  EXPECT_THAT(Column(up->DbFile(), "SELECT Day FROM data ORDER BY Id"), ElementsAre("2024-03-01", "2024-03-02"));

  const Json info = Json::parse(ReadFile(up->InfoFile()));
  std::vector<std::string> keys;
  // The info JSON is read as ordered_json, so the keys come out in file order and this check
  // covers their order.
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("model", "has_drilldown", "drilldown_name", "drilldown_columns",
                                "can_aggregate_drilldown", "uses_dataset2_format", "has_forecast", "forecast_columns"));
  // Source columns come first, then the computed Double and ABC, each with its type.
  EXPECT_EQ(info["model"]["columns"],
            Json::parse(R"([{"name":"Id","type":"id"},{"name":"Sales","type":"decimal"},{"name":"Day","type":"date"},)"
                        R"({"name":"Double","type":"decimal"},{"name":"ABC","type":"categorization"}])"));
  EXPECT_EQ(info["model"]["categorization_name"], "ABC");
  EXPECT_EQ(info["has_drilldown"], false);
  EXPECT_EQ(info["drilldown_columns"], Json::array());
  EXPECT_EQ(info["can_aggregate_drilldown"], true);
  EXPECT_EQ(info["uses_dataset2_format"], true);
  EXPECT_EQ(info["has_forecast"], false);
  EXPECT_EQ(info["forecast_columns"], Json::array());
  // Written without indentation.
  EXPECT_EQ(ReadFile(up->InfoFile()).find('\n'), std::string::npos);

  // The parts: field names, file names and sources, in order.
  std::vector<std::string> parts;
  // The info and database parts point at temporary files; the other three parts point at the files
  // given to New.
  for (const auto& p : up->FormParts()) parts.push_back(p.name + " " + p.file_name + " " + p.file_path);
  EXPECT_THAT(parts,
              ElementsAre("info_file info.json " + up->InfoFile().string(), "db_file data.db " + up->DbFile().string(),
                          "project_file tul_vexlor_project.tulx " + d.project, "raw_data_file input_data.csv " + d.raw,
                          "calculated_data_file output_data.csv " + d.processed));
  // Every part's file can be opened, so no error is returned.
  EXPECT_FALSE(up->CheckParts());
}

TEST(DataSet, DrilldownAndForecastTables) {
  DataSet d;
  WriteFile(d.Dir() / "drill", "item;qty\ni1;2.5\ni2;4\n");
  WriteFile(d.Dir() / "fc", "item;when\ni1;2024-04-01\n");
  ExtraTable drill{(d.Dir() / "drill").string(), testsupport::SemicolonDesc({{"item", "id"}, {"qty", "decimal"}})};
  ExtraTable fc{(d.Dir() / "fc").string(), testsupport::SemicolonDesc({{"item", "text"}, {"when", "date"}})};
  // Gives the forecast dates such as 2024-04-01 their parsing format.
  fc.description.DefaultParsingOptions.DateFormat = "yyyy-mm-dd";
  auto up = Upload::New(*d.m->tmpProvider, d.project, d.raw, d.processed, drill, "Orders", fc);
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_THAT(Column(up->DbFile(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ElementsAre("data", "drilldown", "forecast"));
  EXPECT_THAT(Column(up->DbFile(), "SELECT item || '=' || qty FROM drilldown ORDER BY item"),
              ElementsAre("i1=2.5", "i2=4"));
  const Json info = Json::parse(ReadFile(up->InfoFile()));
  EXPECT_EQ(info["has_drilldown"], true);
  EXPECT_EQ(info["drilldown_name"], "Orders");
  EXPECT_EQ(info["drilldown_columns"], Json::parse(R"([{"name":"item","type":"id"},{"name":"qty","type":"decimal"}])"));
  EXPECT_EQ(info["has_forecast"], true);
  EXPECT_EQ(info["forecast_columns"], Json::parse(R"([{"name":"item","type":"text"},{"name":"when","type":"date"}])"));
}

TEST(DataSet, TemporaryFilesGoWithTheDataSet) {
  DataSet d;
  {
    auto up = Upload::New(*d.m->tmpProvider, d.project, d.raw, d.processed, {}, "", {});
    ASSERT_TRUE(up) << up.error().Message();
    // Building a data set writes its database and info file into the temporary folder.
    EXPECT_FALSE(d.TempEmpty());
  }
  // Destroying the Upload removes its temporary files.
  EXPECT_TRUE(d.TempEmpty());
}

TEST(DataSet, Failures) {
  struct Case {
    std::string name;
    std::function<void(DataSet&)> change;
    std::string want;
    // When built is false, New itself fails and leaves the temporary folder empty.
    bool built;  // the database and info file were written; the form fails
  };
  const std::vector<Case> cases = {
      {"missing raw data file", [](DataSet& d) { std::filesystem::remove(d.raw); },
       "error adding to form: error opening file (", true},
      {"project without an active categorization",
       [](DataSet& d) {
         auto spec = SalesProject();
         spec.settings.erase("ActiveCategorizationSetting");
         testsupport::WritePackedProject(d.project, spec);
       },
       "error creating database: error extracting legacy project from stream: ", false},
      {"drill-down file missing", [](DataSet&) {}, "error creating database: error injecting drilldown (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet d;
    c.change(d);
    // Empty except in the drill-down case, which points at a file that does not exist.
    ExtraTable drill;
    if (c.name == "drill-down file missing") {
      drill = {(d.Dir() / "absent").string(), testsupport::SemicolonDesc({{"item", "id"}})};
    }
    auto up = Upload::New(*d.m->tmpProvider, d.project, d.raw, d.processed, drill, "", {});
    if (c.built) {
      ASSERT_TRUE(up) << up.error().Message();
      // A missing raw file does not stop New; only CheckParts reports it, and it names the file's
      // path.
      util::Error e = up->CheckParts();
      EXPECT_THAT(e.Message(), HasSubstr(c.want));
      EXPECT_THAT(e.Message(), HasSubstr(d.raw));
    } else {
      ASSERT_FALSE(up);
      EXPECT_THAT(up.error().Message(), HasSubstr(c.want));
      EXPECT_TRUE(d.TempEmpty());
    }
  }
}

}  // namespace
}  // namespace dataset
