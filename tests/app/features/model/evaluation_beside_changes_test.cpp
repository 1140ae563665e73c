// Evaluations beside the other changes of the project, as two pages of one program call
// them, and evaluations that fail: every save holds complete results.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/dataimport/import_settings.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"
#include "legacy/project_file.hpp"
#include "support/wait.hpp"

namespace apptest {
namespace {

using Json = host::Json;

constexpr int kItems = 3000;

legacy::XmlElementTypeCalculatedColumn Twice(const std::string& name = "Twice") {
  legacy::XmlElementTypeCalculatedColumn c;
  c.Name = name;
  c.DefaultFormula.FormulaString = "[Sales] * 2";
  return c;
}

legacy::XmlElementTypeCategorization Base(std::vector<double> limits = {80, 15, 5}) {
  legacy::XmlElementTypeCategorization c;
  c.Name = "Base";
  legacy::XmlCategorizationDimension d;
  d.Column = {"Sales", "Number"};
  d.LimitType = "Percentage";
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = "_ABC";
  c.Dimensions = {d};
  return c;
}

// What a project's tables hold: enough to tell complete results from an emptied or half
// written state table.
struct Results {
  std::int64_t state_rows = -1;
  std::int64_t twice_filled = -1;   // state rows whose "Twice" is [Sales] * 2
  std::int64_t base_filled = -1;    // state rows with a class of "Base"
  std::int64_t twice_table = -1;    // rows of the calculated column's own table
  std::int64_t base_table = -1;     // rows of the categorization's own table
  std::int64_t kept_tables = -1;    // leftovers of an evaluation
  std::int64_t id_index = -1;

  bool operator==(const Results&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Results& r) {
  return out << "state " << r.state_rows << ", Twice " << r.twice_filled << ", Base " << r.base_filled
             << ", calculated_Twice " << r.twice_table << ", categorization_Base " << r.base_table << ", kept "
             << r.kept_tables << ", ID index " << r.id_index;
}

std::int64_t Count(dbtools::Pool& db, const std::string& sql) {
  auto row = db.QueryRow(util::Context::Background(), sql);
  EXPECT_TRUE(row) << sql << ": " << row.error().Message();
  return row ? (*row)[0].AsInt() : -1;
}

Results ResultsOf(dbtools::Pool& db) {
  Results r;
  r.state_rows = Count(db, "SELECT count(*) FROM StateTable");
  r.twice_filled = Count(db, "SELECT count(*) FROM StateTable WHERE Twice = Sales * 2");
  r.base_filled = Count(db, "SELECT count(*) FROM StateTable WHERE Base IN ('A', 'B', 'C')");
  r.twice_table = Count(db, "SELECT count(*) FROM calculated_Twice");
  r.base_table = Count(db, "SELECT count(*) FROM categorization_Base");
  r.kept_tables = Count(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'kept%'");
  r.id_index = Count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'StateTable'");
  return r;
}

Results Complete() {
  return {kItems, kItems, kItems, kItems, kItems, 0, 1};
}

class EvaluationBesideChangesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    std::string csv = "ItemID;Sales;Cost;Qty;Group;Status\n";
    for (int i = 0; i < kItems; ++i) {
      csv += "I" + std::to_string(i) + ";" + std::to_string((i * 37) % 1000 + 1) + ";" + std::to_string(i % 50) + ";" +
             std::to_string(i % 7) + ";G" + std::to_string(i % 5) + ";" + (i % 2 ? "open" : "closed") + "\n";
    }
    Start();
    path_ = dir_ / "sales.tulx";
    host_.AnswerDialog(path_.string());
    auto options = CsvImportSettings({{"ItemID", "ID"},
                                      {"Sales", "Number"},
                                      {"Cost", "Number"},
                                      {"Qty", "Number"},
                                      {"Group", "Text"},
                                      {"Status", "Text"}},
                                     ".", "");
    util::Error err = app::SaveTulxFromImport(*app_, WriteFile("data.csv", csv).string(), options, false, {}, false, "");
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Twice()));
    ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Base()}));
    ASSERT_FALSE(app::executeAllNodes(*app_));
    ASSERT_FALSE(app_->SaveProjectFile());
    ASSERT_EQ(OpenResults(), Complete());
    dispatcher_ = PageDispatcher();
    ASSERT_TRUE(dispatcher_);
    options_ = options;
  }

  Results OpenResults() { return ResultsOf(app_->Current().Project->Db); }

  // The results a saved file holds, read from a fresh unpacking of it.
  Results SavedResults(const fs::path& file) {
    auto opened = legacy::Open(file.string());
    EXPECT_TRUE(opened) << opened.error().Message();
    if (!opened) return {};
    Results r = ResultsOf((*opened)->Db);
    EXPECT_FALSE((*opened)->Delete());
    return r;
  }

  util::Result<Json> Call(const std::string& op, Json args = Json::array()) { return dispatcher_->Call(op, args); }

  fs::path path_;
  dataimport::ImportSettings options_;
  std::unique_ptr<host::Dispatcher> dispatcher_;
};

// One page evaluates and saves again and again while another edits the model or updates
// the data: every evaluation and edit succeeds, and every saved file reopens with complete
// results.
TEST_F(EvaluationBesideChangesTest, EverySaveBesideAChangeHoldsCompleteResults) {
  const std::string update_csv = [&] {
    std::string csv = "ItemID;Sales;Cost;Qty;Group;Status\n";
    for (int i = 0; i < kItems; ++i) {
      csv += "I" + std::to_string(i) + ";" + std::to_string(i % 900 + 2) + ";1;1;G1;open\n";
    }
    return WriteFile("update.csv", csv).string();
  }();

  struct Edit {
    std::string name;
    std::function<util::Result<Json>(int)> run;
  };
  const std::vector<Edit> edits = {
      {"calculated columns made and deleted",
       [&](int i) -> util::Result<Json> {
         auto column = Twice("Extra " + std::to_string(i));
         column.DefaultFormula.FormulaString = "[Cost] + " + std::to_string(i);
         auto made = Call("CreateCalculatedColumn", Json::array({Json(column)}));
         if (!made) return made;
         return Call("DeleteCalculatedColumn", Json::array({Json(column)}));
       }},
      {"the categorization updated",
       [&](int i) {
         return Call("UpdateCategorization",
                     Json::array({Json(Base(i % 2 ? std::vector<double>{70, 20, 10} : std::vector<double>{80, 15, 5}))}));
       }},
      {"the calculated column's formula updated",
       [&](int i) {
         auto column = Twice();
         column.DefaultFormula.FormulaString = i % 2 ? "[Sales] + [Sales]" : "[Sales] * 2";
         return Call("UpdateCalculatedColumn", Json::array({Json(column)}));
       }},
      {"nodes moved", [&](int i) { return Call("MoveNode", Json::array({1 + i % 2, 2 - i % 2})); }},
      {"a setting written", [&](int i) { return Call("UpdateSetting", Json::array({"ExportDelimiter", i % 2 ? ";" : ","})); }},
      {"the data updated from a file",
       [&](int) {
         return Call("SaveUpdatedDataSetup", Json::array({update_csv, Json(options_), false, Json::object(), false, true,
                                                          Json::array(), Json::object()}));
       }},
  };

  int file_number = 0;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    std::vector<fs::path> saved;
    auto evaluations = std::async(std::launch::async, [&] {
      for (int round = 0; round < 4; ++round) {
        auto evaluated = Call("RecalculateAllData");
        EXPECT_TRUE(evaluated) << evaluated.error().Message();
        auto save = Call("SaveProjectFile");
        EXPECT_TRUE(save) << save.error().Message();
        const fs::path copy = dir_ / ("saved-" + std::to_string(++file_number) + ".tulx");
        fs::copy_file(path_, copy);
        saved.push_back(copy);
      }
    });
    for (int i = 0; i < 6; ++i) {
      auto edited = edit.run(i);
      EXPECT_TRUE(edited) << edited.error().Message();
    }
    evaluations.get();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return app_->Tasks().Running() == 0; }));
    for (const auto& file : saved) EXPECT_EQ(SavedResults(file), Complete()) << file.filename();
    EXPECT_EQ(OpenResults(), Complete());
  }
}

// An evaluation that fails half-way (the data now names an item twice) leaves the results
// of the last one: the state table, its values, the nodes' tables and the ID index. The
// error reaches the caller, and a save afterwards packs those results.
TEST_F(EvaluationBesideChangesTest, AFailedEvaluationKeepsTheLastResults) {
  const Results before = OpenResults();
  auto& db = app_->Current().Project->Db;
  const auto ctx = util::Context::Background();
  ASSERT_TRUE(db.Exec(ctx, "UPDATE RawData SET Sales = Sales + 1"));
  ASSERT_TRUE(db.Exec(ctx, "INSERT INTO RawData (ItemID, Sales, Cost, Qty, \"Group\", Status) "
                           "VALUES ('I7', 5, 1, 1, 'G1', 'open')"));
  const std::int64_t old_sales = Count(db, "SELECT sum(Sales) FROM StateTable");

  auto evaluated = Call("RecalculateAllData");
  ASSERT_FALSE(evaluated);
  EXPECT_EQ(evaluated.error().Message(), "something went wrong while processing data");
  EXPECT_EQ(OpenResults(), before);
  EXPECT_EQ(Count(db, "SELECT sum(Sales) FROM StateTable"), old_sales);

  ASSERT_TRUE(Call("SaveProjectFile"));
  EXPECT_EQ(SavedResults(path_), before);

  // Once the data is sound again the next evaluation takes it in whole.
  ASSERT_TRUE(db.Exec(ctx, "DELETE FROM RawData WHERE rowid = (SELECT max(rowid) FROM RawData)"));
  ASSERT_TRUE(Call("RecalculateAllData"));
  EXPECT_EQ(OpenResults(), Complete());
  EXPECT_EQ(Count(db, "SELECT sum(Sales) FROM StateTable"), old_sales + kItems);
}

}  // namespace
}  // namespace apptest
