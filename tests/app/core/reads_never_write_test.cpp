// Every operation the gate passes as a read, called as the page calls it on projects in
// each state the tests can make: the project's database is the same after it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/operation_binder.hpp"
#include "app/features/io/data_update.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/settings/records.hpp"
#include "app/support/app_fixture.hpp"
#include "legacy/model_json.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using Json = host::Json;

// PRAGMA data_version on a connection of its own: it moves whenever another connection
// commits a write to the database, whatever counts or listeners say.
class DataVersion {
 public:
  // Opens a read-only connection of its own. A failed open is recorded with EXPECT rather than
  // ASSERT, so the constructor still returns and the later Now calls report the failure.
  explicit DataVersion(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
  }
  ~DataVersion() { sqlite3_close_v2(db_); }
  DataVersion(const DataVersion&) = delete;
  DataVersion& operator=(const DataVersion&) = delete;

  std::int64_t Now() {
    sqlite3_stmt* stmt = nullptr;
    std::int64_t version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int64(stmt, 0);
    }
    // sqlite3_finalize accepts the null statement that a failed prepare leaves behind, so it can
    // run on every path.
    sqlite3_finalize(stmt);
    EXPECT_NE(version, -1) << sqlite3_errmsg(db_);
    return version;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A string argument that names what the fixture's project holds.
std::string NamedValue(const std::string& name) {
  // Keys are argument and field names spelled exactly as in the contract, and they are compared
  // case-sensitively. Values point at what SetUp and the states create: columns Sales and Group,
  // item A, formula column Margin, categorization ABC and bucket p1.
  static const std::map<std::string, std::string> values = {{"categorization", "ABC"},
                                                            {"master", "ABC"},
                                                            {"name", "Margin"},
                                                            {"column", "Sales"},
                                                            {"aggregation_column", "Sales"},
                                                            {"value_column", "Sales"},
                                                            {"group_column", "Group"},
                                                            {"vertical", "Group"},
                                                            {"horizontal", "ABC"},
                                                            {"content", "Sales"},
                                                            {"aggregation", "SUM"},
                                                            {"sort_direction", "desc"},
                                                            {"sort_column", "Sales"},
                                                            {"item_id", "A"},
                                                            {"id", "A"},
                                                            {"formula", "[Sales] * 2"},
                                                            {"delimiter", ";"},
                                                            {"encoding", "UTF-8"},
                                                            {"bucket_id", "p1"},
                                                            {"bucket", "p1"},
                                                            {"type", "Number"}};
  auto it = values.find(name);
  // A name that is not in the map gives an empty string, so an argument called title is passed as
  // "".
  return it == values.end() ? std::string() : it->second;
}

// Arguments of the contract's types: names the project holds, small numbers, records
// with every field.
Json Plausible(const Json& records, const std::string& type, const std::string& name, const std::string& csv) {
  // Array arguments are empty except ids and item_ids, which get ["A"] so that reads keyed by item
  // have a row to find.
  if (type.ends_with("[]")) {
    if (name == "ids" || name == "item_ids") return Json::array({"A"});
    return Json::array();
  }
  if (type.starts_with("map<")) return Json::object();
  if (type == "string") return name == "path" ? csv : NamedValue(name);
  // limit becomes 20 so that paged reads ask for rows; other ints, floats and bools get zero or
  // false.
  if (type == "int") return name == "limit" ? 20 : 0;
  if (type == "float") return 0.0;
  if (type == "bool") return false;
  // A type listed in the contract's records becomes an object with one entry per field, each
  // filled by recursion from the field's type. For example, fields column:string and limit:int
  // give {"column": "Sales", "limit": 20}.
  if (records.contains(type)) {
    Json out = Json::object();
    for (const auto& [field, field_type] : records[type].items()) {
      out[field] = Plausible(records, field_type.get<std::string>(), field, csv);
    }
    return out;
  }
  return nullptr;
}

class ReadsNeverWriteTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Each contract operation lists its args by name and type, and records maps each record type
    // to its field types.
    contract_ = Json::parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
    csv_ = WriteFile("data.csv", "ItemID;Sales;Cost;Group\nA;10;1;x\nB;20;3;y\nC;5;2;x\n").string();
    Start();
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
    // Answers the next file dialog with dir_/p.tulx, so the import's save lands there.
    host_.AnswerDialog((dir_ / "p.tulx").string());
    util::Error err = app::SaveTulxFromImport(*app_, csv_, Options(), false, {}, false, "");
    ASSERT_FALSE(err) << err.Message();
  }

  static dataimport::ImportSettings Options() {
    return CsvImportSettings({{"ItemID", "ID"}, {"Sales", "Number"}, {"Cost", "Number"}, {"Group", "Text"}}, ",", ".");
  }

  // Builds one argument per declared arg, in contract order. An unknown operation adds a non-fatal
  // failure and gets no arguments, so the read still runs.
  Json ArgsOf(const std::string& operation) {
    for (const auto& op : contract_["operations"]) {
      if (op["name"] != operation) continue;
      Json args = Json::array();
      for (const auto& a : op["args"]) {
        args.push_back(
            Plausible(contract_["records"], a["type"].get<std::string>(), a["name"].get<std::string>(), csv_));
      }
      return args;
    }
    ADD_FAILURE() << operation << " is not in the contract";
    return Json::array();
  }

  // The ASSERT here returns only from this helper, so callers that must stop check
  // HasFatalFailure.
  void Change(const std::string& operation, Json args) {
    auto done = page_->Call(operation, args);
    ASSERT_TRUE(done) << operation << ": " << done.error().Message();
  }

  // Every read, each with empty caches, on the open project; the reads that wrote.
  std::vector<std::string> ReadsThatWrite(const std::string& state) {
    DataVersion version(app_->Current().Project->DbFile);
    std::vector<std::string> wrote;
    const std::vector<std::string> reads = app::ReadOperationNames();
    // The floor on the count keeps an empty or cut-short read list from passing without testing
    // anything.
    EXPECT_GT(reads.size(), 40u);
    for (const std::string& read : reads) {
      // Clearing every cache first makes each read reach the database, so a read that writes only
      // while filling a cache is caught.
      cache::ClearAllCache();
      const std::int64_t before = version.Now();
      (void)page_->Call(read, ArgsOf(read));
      if (version.Now() != before) wrote.push_back(read + " (" + state + ")");
    }
    return wrote;
  }

  Json contract_;
  std::string csv_;
  std::unique_ptr<host::Dispatcher> page_;
};

TEST_F(ReadsNeverWriteTest, NoReadChangesTheDatabaseInAnyStateOfTheProject) {
  // The probe sees a change: a setting written through the page.
  {
    // Checks the probe itself: a known write made through the page must move data_version, or an
    // empty list later would prove nothing.
    DataVersion version(app_->Current().Project->DbFile);
    const std::int64_t before = version.Now();
    Change("UpdateSetting", Json::array({"ActiveTabSetting", "grid"}));
    ASSERT_NE(version.Now(), before);
  }

  legacy::XmlElementTypeCalculatedColumn margin;
  margin.Name = "Margin";
  margin.DefaultFormula.FormulaString = "[Sales] - [Cost]";
  legacy::XmlElementTypeCategorization abc;
  abc.Name = "ABC";
  legacy::XmlCategorizationDimension by_sales;
  by_sales.Column = {"Sales", "Number"};
  by_sales.LimitType = "Percentage";
  by_sales.Limits = {80, 15, 5};
  by_sales.NamingSchemeVariant = "_ABC";
  abc.Dimensions = {by_sales};

  // The states run in order on one project, each building on the earlier ones. The last state
  // therefore also holds the formula column, the categorization, the filter and the updated data.
  const std::vector<std::pair<std::string, std::function<void()>>> states = {
      {"new from an import, no shown columns", [] {}},
      {"a formula column and a categorization, evaluated",
       [&] {
         Change("CreateCalculatedColumn", Json::array({Json(margin)}));
         // The app picks the new categorization's name. Copying that name into abc makes the
         // update target this categorization, and the rename then gives it ABC, the name
         // NamedValue uses.
         auto made = page_->Call("CreateCategorization", Json::array());
         ASSERT_TRUE(made) << made.error().Message();
         abc.Name = (*made)["Name"].get<std::string>();
         Change("UpdateCategorization", Json::array({Json(abc)}));
         Change("RenameCategorization", Json::array({Json(abc), "ABC"}));
         Change("RecalculateAllData", Json::array());
       }},
      {"shown columns cleared",
       [&] {
         Change("UpdateSetting", Json::array({"ShownColumnsSetting", Json::array()}));
       }},
      {"filtered, the row count cleared",
       [&] {
         Json criterion = {{"LogicOperator", "AND"},
                           {"Column", {{"Name", "Group"}, {"Type", "Text"}}},
                           {"CompareType", "Equal"},
                           {"Target", {"x"}}};
         Change("UpdateFilter", Json::array({Json::array({criterion})}));
       }},
      {"updated from a file",
       [&] {
         const std::string next = WriteFile("next.csv", "ItemID;Sales;Cost;Group\nA;1;1;x\nD;7;2;z\n").string();
         util::Error err = app::updateDataFromFile(*app_, next, "");
         ASSERT_FALSE(err) << err.Message();
         Change("UpdateSetting", Json::array({"ShownColumnsSetting", Json::array()}));
       }},
      {"end-to-end drill-down tables without their indexes",
       [&] {
         // The tables are created with raw SQL on the app's own connection and named after buckets
         // p1 and s1 from the setup below; m1 gets no table.
         auto& db = app_->Current().Project->Db;
         const auto ctx = util::Context::Background();
         for (const char* sql : {"CREATE TABLE lumex_p1_drilldown (Item TEXT, Qty REAL, PDate TEXT)",
                                 "CREATE TABLE lumex_s1_drilldown (Item TEXT, Qty REAL, SDate TEXT)",
                                 "INSERT INTO lumex_p1_drilldown VALUES ('A', 4, '2024-01-02')",
                                 "INSERT INTO lumex_s1_drilldown VALUES ('A', 1, '2024-01-05')"}) {
           ASSERT_TRUE(db.Exec(ctx, sql)) << sql;
         }
         Change("UpdateSetting", Json::array({"ConnectedLumexSetup",
                                              R"({"columns":[{"bucket":"p1"},{"bucket":"s1"},{"bucket":"m1"}]})"}));
         settings::E2ETransactionSettings s;
         s.ReferenceIDColumn = "Item";
         s.ProcurementUnitsColumn = "Qty";
         s.ProcurementDateColumn = "PDate";
         s.SaleUnitsColumn = "Qty";
         s.SaleDateColumn = "SDate";
         s.MasterDataUnitsColumn = "Sales";
         Change("UpdateE2ETransactionSettings", Json::array({Json(s)}));
         // As a file made before the tables were indexed where they are made.
         auto indexes = db.Query(ctx, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
         ASSERT_TRUE(indexes);
         std::vector<std::string> names;
         while (indexes->Next()) names.push_back(indexes->Text(0));
         // The listing is closed before any DROP runs, so no statement on sqlite_master stays open
         // during the drops.
         indexes->Close();
         for (const auto& name : names) ASSERT_TRUE(db.Exec(ctx, "DROP INDEX `" + name + "`")) << name;
       }},
  };
  for (const auto& [state, make] : states) {
    SCOPED_TRACE(state);
    make();
    // An ASSERT inside make leaves only the lambda, so this stops later states from running on a
    // half-made project.
    if (HasFatalFailure()) return;
    // Comparing against an empty list makes a failure print every read that wrote, tagged with its
    // state.
    EXPECT_EQ(ReadsThatWrite(state), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace apptest
