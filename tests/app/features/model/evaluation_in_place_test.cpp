// Whole evaluations build their results beside the shown ones and put them in place at
// their end: nodes of any name evaluate, save and reopen; reads beside an evaluation
// answer the last complete results; what a killed evaluation leaves is swept.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/dataimport/import_settings.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/container.hpp"
#include "legacy/model_json.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"

namespace apptest {
namespace {

using Json = host::Json;

std::int64_t Count(dbtools::Pool& db, const std::string& sql) {
  auto row = db.QueryRow(util::Context::Background(), sql);
  EXPECT_TRUE(row) << sql << ": " << row.error().Message();
  return row ? (*row)[0].AsInt() : -1;
}

std::string Q(const std::string& name) { return "`" + legacy::SanitizeColumn(name) + "`"; }

// A data file of `items` items; Sales = (i * 37) % 1000 + 1 + shift.
std::string DataCsv(int items, int shift) {
  std::string csv = "ItemID;Sales;Group\n";
  for (int i = 0; i < items; ++i) {
    csv += "I" + std::to_string(i) + ";" + std::to_string((i * 37) % 1000 + 1 + shift) + ";G" + std::to_string(i % 5) +
           "\n";
  }
  return csv;
}

std::int64_t SalesSum(int items, int shift) {
  std::int64_t sum = 0;
  for (int i = 0; i < items; ++i) sum += (i * 37) % 1000 + 1 + shift;
  return sum;
}

legacy::XmlCategorizationDimension SalesDimension(const std::string& column = "Sales") {
  legacy::XmlCategorizationDimension d;
  d.Column = {column, "Number"};
  d.LimitType = "Percentage";
  d.Limits = {80, 15, 5};
  d.NamingSchemeVariant = "_ABC";
  return d;
}

legacy::XmlElementTypeCategorization Categorization(const std::string& name, const std::string& column = "Sales") {
  legacy::XmlElementTypeCategorization c;
  c.Name = name;
  c.Dimensions = {SalesDimension(column)};
  return c;
}

legacy::XmlElementTypeCalculatedColumn Calculated(const std::string& name, int factor) {
  legacy::XmlElementTypeCalculatedColumn c;
  c.Name = name;
  c.DefaultFormula.FormulaString = "[Sales] * " + std::to_string(factor);
  return c;
}

class EvaluationInPlaceTest : public AppTest {
 protected:
  static constexpr int kItems = 240;

  void SetUp() override {
    AppTest::SetUp();
    Start();
    path_ = dir_ / "names.tulx";
    host_.AnswerDialog(path_.string());
    options_ = CsvImportSettings({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}}, ".", "");
    util::Error err = app::SaveTulxFromImport(*app_, WriteFile("data.csv", DataCsv(kItems, 0)).string(), options_,
                                              false, {}, false, "");
    ASSERT_FALSE(err) << err.Message();
    dispatcher_ = PageDispatcher();
    ASSERT_TRUE(dispatcher_);
  }

  dbtools::Pool Db() { return app_->Current().Project->Db; }
  util::Result<Json> Call(const std::string& op, Json args = Json::array()) { return dispatcher_->Call(op, args); }

  // A page of the grid as the page asks for it.
  util::Result<Json> Page(int limit) {
    return Call("GetData", Json::array({limit, 0, "", "", "", "", Json::array({"ItemID", "Sales"}), Json::array()}));
  }

  // After an evaluation the checks have seen: an update from a file shifted by 5, a save,
  // a reopen and another evaluation, each followed by the check.
  void UpdateSaveReopenAndEvaluate(const std::function<void(const std::string&, int)>& check) {
    const std::string update = WriteFile("update.csv", DataCsv(kItems, 5)).string();
    auto updated = Call("SaveUpdatedDataSetup", Json::array({update, Json(options_), false, Json::object(), false,
                                                             true, Json::array(), Json::object()}));
    ASSERT_TRUE(updated) << updated.error().Message();
    check("updated from a file", 5);

    ASSERT_TRUE(Call("SaveProjectFile"));
    Load(path_);
    check("reopened", 5);
    auto evaluated = Call("RecalculateAllData");
    ASSERT_TRUE(evaluated) << evaluated.error().Message();
    check("evaluated after reopening", 5);
  }

  fs::path path_;
  dataimport::ImportSettings options_;
  std::unique_ptr<host::Dispatcher> dispatcher_;
};

// Every kind of node, named as the program names copies and new nodes, as a user may
// name them, and with the characters only a file made elsewhere holds: each evaluates
// through RecalculateAllData and through an update from a file, is saved, and reopens
// with its results.
TEST_F(EvaluationInPlaceTest, NodesOfAnyNameEvaluateSaveAndReopen) {
  struct Calc {
    std::string name;
    int factor;
  };
  std::vector<Calc> calcs = {{"Net (EUR)", 2}, {"Größe", 3}, {"Wert) (", 4}};
  for (const auto& c : calcs) ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Calculated(c.name, c.factor))) << c.name;
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Categorization("Base"), Categorization("Klasse (Größe)", "Größe")}));
  auto copy = Call("DuplicateCategorization", Json::array({Json(Categorization("Base"))}));
  ASSERT_TRUE(copy) << copy.error().Message();
  ASSERT_EQ(copy->at("Name").get<std::string>(), "Base(1)");
  for (const std::string expected : {"New Categorization", "New Categorization(1)"}) {
    auto made = Call("CreateCategorization");
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_EQ(made->at("Name").get<std::string>(), expected);
  }
  legacy::XmlElementTypeMatrixFormula matrix;
  matrix.Name = "Matrix (x)";
  matrix.Type = "SingleDataset";
  matrix.MainBucketColumn = "Base";
  matrix.ForeignBucketColumn = "Base(1)";
  matrix.Cells = {{"A", "A", "1"}, {"B", "B", "2"}, {"C", "C", "3"}};
  ASSERT_FALSE(app::CreateMatrixFormula(*app_, matrix));
  app::CreateCombinedCategorizationData combined;
  combined.BaseCategorization = Categorization("Kombi (1)");
  combined.BaseCategorization.GroupColumn = "Group";
  combined.PreCategorizationSetups = {{"Vor (1)", {Custom("Aus (G1)", {Criterion("Group", "G1")})}, ""}};
  auto made = Call("CreateCombinedCategorization", Json::array({Json(combined)}));
  ASSERT_TRUE(made) << made.error().Message();

  // Names the program refuses but a file may hold: brackets, quotes, and names that differ
  // in the case of letters beyond ASCII only. Their tables and columns are made by the
  // evaluation itself.
  {
    auto model = app_->Current().Project->ExtractModel();
    ASSERT_TRUE(model);
    for (const Calc& c : std::vector<Calc>{{"a`b", 5}, {"x\"y", 6}, {"ÄBC", 7}, {"äbc", 8}, {"it's", 9}}) {
      auto node = CalcNode(c.name, "[Sales] * " + std::to_string(c.factor));
      node.Index = static_cast<std::int64_t>(model->Nodes.size());
      model->Nodes.push_back(node);
      calcs.push_back(c);
    }
    auto node = CatNode("[z]", {"Sales"});
    node.Index = static_cast<std::int64_t>(model->Nodes.size());
    model->Nodes.push_back(node);
    ASSERT_FALSE(app_->Current().Project->InsertModel(*model));
    ASSERT_FALSE(app_->Current().Project->GenerateDataSourceTableNew());
  }
  // Categorizations with the items each classifies: the master of the combined one leaves
  // the group its pre-categorization excludes (every fifth item) to it.
  const std::vector<std::pair<std::string, int>> classified = {
      {"Base", kItems},   {"Base(1)", kItems},   {"Klasse (Größe)", kItems},
      {"[z]", kItems},    {"Vor (1)", kItems},   {"Kombi (1)", kItems - kItems / 5}};

  auto check = [&](const std::string& when, int shift) {
    SCOPED_TRACE(when);
    auto db = Db();
    EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable"), kItems);
    EXPECT_EQ(Count(db, "SELECT sum(Sales) FROM StateTable"), SalesSum(kItems, shift));
    for (const Calc& c : calcs) {
      EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE " + Q(c.name) + " = Sales * " + std::to_string(c.factor)),
                kItems)
          << c.name;
      EXPECT_EQ(Count(db, "SELECT count(*) FROM " + Q(app::CalculatedColumnTableName(c.name))), kItems) << c.name;
    }
    for (const auto& [name, items] : classified) {
      EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE coalesce(" + Q(name) + ", '') <> ''"), items) << name;
      EXPECT_EQ(Count(db, "SELECT count(*) FROM " + Q(app::CategorizationTableName(name))), items) << name;
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE Base IN ('A', 'B', 'C') AND `Base(1)` = Base"), kItems);
    for (const std::string name : {"New Categorization", "New Categorization(1)"}) {
      EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE " + Q(name) + " = ''"), kItems) << name;
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE `Matrix (x)` = CASE Base WHEN 'A' THEN 1 WHEN 'B' THEN "
                        "2 WHEN 'C' THEN 3 END"),
              kItems);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'evaluation%' OR name LIKE 'kept%'"), 0);
  };

  auto evaluated = Call("RecalculateAllData");
  ASSERT_TRUE(evaluated) << evaluated.error().Message();
  check("evaluated", 0);

  UpdateSaveReopenAndEvaluate(check);
}

// A change of letter case alone renames a node, whether SQLite takes the two names for
// one (ASCII letters) or for two (letters beyond ASCII): its table, its columns and the
// references to it follow, and the new names evaluate, take a data update, save and reopen.
TEST_F(EvaluationInPlaceTest, AChangeOfCaseAloneRenamesEveryKindOfNode) {
  struct Rename {
    std::string operation;
    std::string from;
    std::string to;
    std::string table_prefix;
  };
  const std::vector<Rename> renames = {
      {"RenameCalculatedColumn", "Ärger", "ärger", "calculated_"},
      {"RenameCalculatedColumn", "Größe", "GRÖSSE", "calculated_"},
      {"RenameCalculatedColumn", "Marge", "MARGE", "calculated_"},
      {"RenameCategorization", "Übersicht", "übersicht", "categorization_"},
      {"RenameCategorization", "Klasse", "KLASSE", "categorization_"},
      {"RenameMatrixFormula", "Äpfel", "äpfel", "matrixformula_"},
      {"RenameMatrixFormula", "Prio", "PRIO", "matrixformula_"},
      {"UpdateCombinedCategorization", "Kombi", "KOMBI", "categorization_"},
      {"UpdateCombinedCategorization", "Vör", "vör", "categorization_"},
  };
  for (const auto& [name, factor] :
       std::vector<std::pair<std::string, int>>{{"Ärger", 2}, {"Größe", 3}, {"Marge", 4}}) {
    ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Calculated(name, factor))) << name;
  }
  auto sum = Calculated("Summe", 0);
  sum.DefaultFormula.FormulaString = "[Ärger] + [Größe] + [Marge]";
  ASSERT_TRUE(app::CreateCalculatedColumn(*app_, sum));
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Categorization("Übersicht"), Categorization("Klasse")}));
  for (const auto& [name, main] :
       std::vector<std::pair<std::string, std::string>>{{"Äpfel", "Übersicht"}, {"Prio", "Klasse"}}) {
    legacy::XmlElementTypeMatrixFormula matrix;
    matrix.Name = name;
    matrix.Type = "SingleDataset";
    matrix.MainBucketColumn = main;
    matrix.ForeignBucketColumn = main;
    matrix.Cells = {{"A", "A", "1"}, {"B", "B", "2"}, {"C", "C", "3"}};
    ASSERT_FALSE(app::CreateMatrixFormula(*app_, matrix)) << name;
  }
  app::CreateCombinedCategorizationData combined;
  combined.BaseCategorization = Categorization("Kombi");
  combined.BaseCategorization.GroupColumn = "Group";
  combined.PreCategorizationSetups = {{"Vör", {Custom("Aus (G1)", {Criterion("Group", "G1")})}, ""}};
  auto made = Call("CreateCombinedCategorization", Json::array({Json(combined)}));
  ASSERT_TRUE(made) << made.error().Message();
  auto evaluated = Call("RecalculateAllData");
  ASSERT_TRUE(evaluated) << evaluated.error().Message();

  auto model = app_->Current().Project->ExtractModel();
  ASSERT_TRUE(model);
  auto record = [&](const std::string& name) {
    for (const auto& node : model->Nodes) {
      if (node.NodeType == legacy::kNodeTypeCalculatedColumn && node.Element.CalculatedColumn.Name == name) {
        return Json(node.Element.CalculatedColumn);
      }
      if (node.NodeType == legacy::kNodeTypeCategorization && node.Element.Categorization.Name == name) {
        return Json(node.Element.Categorization);
      }
    }
    ADD_FAILURE() << "no node " << name;
    return Json();
  };
  for (const auto& r : renames) {
    if (r.operation == "UpdateCombinedCategorization") continue;
    SCOPED_TRACE(r.from);
    const Json args =
        r.operation == "RenameMatrixFormula" ? Json::array({r.from, r.to}) : Json::array({record(r.from), r.to});
    auto renamed = Call(r.operation, args);
    ASSERT_TRUE(renamed) << renamed.error().Message();
  }
  // The wizard's edit of the group renames the master and its pre-categorization.
  combined.BaseCategorization.Name = "KOMBI";
  combined.PreCategorizationSetups[0].Name = "vör";
  combined.PreCategorizationSetups[0].OriginalName = "Vör";
  auto updated_group = Call("UpdateCombinedCategorization", Json::array({Json(combined), "Kombi"}));
  ASSERT_TRUE(updated_group) << updated_group.error().Message();

  auto check = [&](const std::string& when, int shift) {
    SCOPED_TRACE(when);
    auto db = Db();
    auto stored = app_->Current().Project->ExtractModel();
    ASSERT_TRUE(stored);
    const auto nodes = NodeNames(stored->Nodes);
    const auto tables = DatabaseTables(*app_);
    const auto state_columns = TableColumns(*app_, "StateTable");
    auto holds = [](const std::vector<std::string>& list, const std::string& name) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const auto& r : renames) {
      SCOPED_TRACE(r.to);
      EXPECT_TRUE(holds(nodes, r.to));
      EXPECT_FALSE(holds(nodes, r.from));
      EXPECT_TRUE(holds(tables, r.table_prefix + r.to));
      EXPECT_FALSE(holds(tables, r.table_prefix + r.from));
      EXPECT_TRUE(holds(state_columns, r.to));
      EXPECT_FALSE(holds(state_columns, r.from));
      EXPECT_TRUE(holds(TableColumns(*app_, r.table_prefix + r.to), r.to));
      // A matrix formula writes its values into the state table only.
      if (r.table_prefix != "matrixformula_") {
        EXPECT_EQ(Count(db, "SELECT count(*) FROM " + Q(r.table_prefix + r.to)),
                  r.to == "KOMBI" ? kItems - kItems / 5 : kItems);
      }
    }
    EXPECT_EQ(Count(db, "SELECT sum(Sales) FROM StateTable"), SalesSum(kItems, shift));
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM StateTable WHERE `ärger` = Sales * 2 AND `GRÖSSE` = Sales * 3 AND "
                    "MARGE = Sales * 4 AND Summe = Sales * 9"),
              kItems);
    for (const std::string name : {"übersicht", "KLASSE"}) {
      EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE " + Q(name) + " IN ('A', 'B', 'C')"), kItems) << name;
    }
    // The pre-categorization leaves the group it excludes (every fifth item) to the master.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE `vör` = 'Aus (G1)' AND `Group` = 'G1'"), kItems / 5);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE `vör` IN ('A', 'B', 'C') AND KOMBI = `vör`"),
              kItems - kItems / 5);
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM StateTable WHERE `äpfel` = CASE `übersicht` WHEN 'A' THEN 1 WHEN 'B' "
                    "THEN 2 WHEN 'C' THEN 3 END AND PRIO = CASE KLASSE WHEN 'A' THEN 1 WHEN 'B' THEN 2 WHEN 'C' "
                    "THEN 3 END"),
              kItems);
  };

  evaluated = Call("RecalculateAllData");
  ASSERT_TRUE(evaluated) << evaluated.error().Message();
  check("renamed and evaluated", 0);

  UpdateSaveReopenAndEvaluate(check);
}

// The tables a killed evaluation left are never packed into a saved file and are gone
// once the project is opened again.
TEST_F(EvaluationInPlaceTest, TablesOfAKilledEvaluationAreSweptAndNeverSaved) {
  ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Calculated("Net (EUR)", 2)));
  ASSERT_TRUE(Call("RecalculateAllData"));
  auto db = Db();
  const auto ctx = util::Context::Background();
  ASSERT_TRUE(db.Exec(ctx, "CREATE TABLE `evaluation_build_StateTable` AS SELECT * FROM StateTable"));
  ASSERT_TRUE(db.Exec(ctx, "CREATE TABLE `evaluation_build_calculated_Net (EUR)` (x)"));
  ASSERT_TRUE(db.Exec(ctx, "CREATE INDEX `evaluation_build_StateTable_ItemID_ID` ON "
                           "`evaluation_build_StateTable`(ItemID)"));
  ASSERT_TRUE(Call("SaveProjectFile"));

  auto opened = legacy::Open(path_.string());
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(Count((*opened)->Db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'evaluation%'"), 0);
  EXPECT_EQ(Count((*opened)->Db, "SELECT count(*) FROM StateTable WHERE `Net (EUR)` = Sales * 2"), kItems);
  // A file saved by an earlier version with such leftovers: opening sweeps them.
  ASSERT_TRUE((*opened)->Db.Exec(ctx, "CREATE TABLE `evaluation_build_FilteredData` (x)"));
  ASSERT_FALSE((*opened)->Db.Close());
  {
    auto out = util::File::Create((dir_ / "leftovers.tulx").string(), 0644);
    ASSERT_TRUE(out);
    ASSERT_FALSE(legacy::PackDatabase((*opened)->DbFile, *out));
    ASSERT_FALSE(out->Close());
  }
  (void)(*opened)->Delete();
  Load(dir_ / "leftovers.tulx");
  db = Db();
  EXPECT_EQ(Count(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'evaluation%'"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable"), kItems);
}

// Reads while an evaluation runs answer the last complete results: every page holds its
// rows and the total counts every item. The evaluation is held at each step (the page's
// progress event) until a read from another thread has answered. After a success the
// grid shows the new results, after a failure the last ones.
TEST_F(EvaluationInPlaceTest, ReadsBesideAnEvaluationAnswerCompleteResults) {
  ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Calculated("Net (EUR)", 2)));
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Categorization("Base")}));
  ASSERT_TRUE(Call("RecalculateAllData"));
  constexpr int kPage = 100;

  struct Read {
    std::string step;
    std::size_t rows = 0;
    std::int64_t total = 0;
    std::string error;
  };
  std::mutex mu;
  std::vector<Read> reads;
  host_.OnEmit([&](const RecordedEvent& event) {
    if (event.name != "set_load_text") return;
    const std::string step = event.data.at(0).get<std::string>();
    Read read = std::async(std::launch::async, [&] {
                  Read r;
                  r.step = step;
                  auto page = Page(kPage);
                  if (!page) {
                    r.error = page.error().Message();
                  } else {
                    r.rows = page->at("rows").size();
                    r.total = page->at("total_row_count").get<std::int64_t>();
                  }
                  return r;
                }).get();
    std::lock_guard lock(mu);
    reads.push_back(read);
  });
  auto expect_complete = [&](const std::string& when, std::size_t at_least) {
    SCOPED_TRACE(when);
    std::lock_guard lock(mu);
    EXPECT_GE(reads.size(), at_least);
    for (const Read& r : reads) {
      EXPECT_EQ(r.error, "") << r.step;
      EXPECT_EQ(r.rows, static_cast<std::size_t>(kPage)) << r.step;
      EXPECT_EQ(r.total, kItems) << r.step;
    }
    reads.clear();
  };

  // A change of the data, then an evaluation that succeeds.
  auto& project = *app_->Current().Project;
  const auto ctx = util::Context::Background();
  ASSERT_TRUE(project.Db.Exec(ctx, "UPDATE RawData SET Sales = Sales + 1"));
  ASSERT_TRUE(Call("RecalculateAllData"));
  expect_complete("a successful evaluation", 3);
  auto page = Page(kItems);
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->at("rows").size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(Count(project.Db, "SELECT count(*) FROM StateTable WHERE `Net (EUR)` = Sales * 2"), kItems);
  EXPECT_EQ(Count(project.Db, "SELECT sum(Sales) FROM StateTable"), SalesSum(kItems, 1));

  // The data names an item twice: the evaluation fails and the grid answers the tables.
  ASSERT_TRUE(project.Db.Exec(ctx, "INSERT INTO RawData (ItemID, Sales, `Group`) VALUES ('I7', 5, 'G1')"));
  auto failed = Call("RecalculateAllData");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "something went wrong while processing data");
  expect_complete("a failed evaluation", 1);
  host_.OnEmit(nullptr);
  page = Page(kPage);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->at("rows").size(), static_cast<std::size_t>(kPage));
  EXPECT_EQ(page->at("total_row_count").get<std::int64_t>(), kItems);
  EXPECT_EQ(Count(project.Db, "SELECT sum(Sales) FROM StateTable"), SalesSum(kItems, 1));
  EXPECT_EQ(Count(project.Db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'evaluation%'"), 0);
}

// An update of the data from a file evaluates the same way: every step of it (reading,
// inserting, evaluating) leaves the grid whole until the new results are in place.
TEST_F(EvaluationInPlaceTest, ReadsBesideADataUpdateAnswerCompleteResults) {
  ASSERT_TRUE(app::CreateCalculatedColumn(*app_, Calculated("Net (EUR)", 2)));
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Categorization("Base")}));
  ASSERT_TRUE(Call("RecalculateAllData"));
  constexpr int kPage = 50;
  std::mutex mu;
  std::vector<std::string> incomplete;
  int reads = 0;
  host_.OnEmit([&](const RecordedEvent& event) {
    if (event.name != "set_load_text") return;
    const std::string step = event.data.at(0).get<std::string>();
    const std::string answer = std::async(std::launch::async, [&]() -> std::string {
                                 auto page = Page(kPage);
                                 if (!page) return page.error().Message();
                                 const auto rows = page->at("rows").size();
                                 const auto total = page->at("total_row_count").get<std::int64_t>();
                                 if (rows == kPage && total == kItems) return "";
                                 return std::to_string(rows) + " rows of " + std::to_string(total);
                               }).get();
    std::lock_guard lock(mu);
    ++reads;
    if (!answer.empty()) incomplete.push_back(step + ": " + answer);
  });
  const std::string update = WriteFile("update.csv", DataCsv(kItems, 7)).string();
  auto updated = Call("SaveUpdatedDataSetup", Json::array({update, Json(options_), false, Json::object(), false, true,
                                                           Json::array(), Json::object()}));
  host_.OnEmit(nullptr);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_GE(reads, 4);
  EXPECT_EQ(incomplete, std::vector<std::string>{});
  auto db = Db();
  EXPECT_EQ(Count(db, "SELECT sum(Sales) FROM StateTable"), SalesSum(kItems, 7));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE `Net (EUR)` = Sales * 2"), kItems);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM categorization_Base"), kItems);
}

// An edit that evaluates the nodes it made commits its writes and their results as one:
// when the evaluation fails nothing of the edit remains, and when it succeeds the copy
// comes with its results.
TEST_F(EvaluationInPlaceTest, AnEditThatEvaluatesCommitsWithItsResults) {
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {Categorization("Base")}));
  ASSERT_TRUE(Call("RecalculateAllData"));
  auto db = Db();
  const auto ctx = util::Context::Background();
  auto copy_traces = [&] {
    std::vector<std::string> out;
    for (const auto& name : TableColumns(*app_, "StateTable")) {
      if (name == "Base(1)") out.push_back("state column");
    }
    if (Count(db, "SELECT count(*) FROM sqlite_master WHERE name = 'categorization_Base(1)'") > 0) {
      out.push_back("node table");
    }
    auto model = app_->Current().Project->ExtractModel();
    for (const auto& name : model ? NodeNames(model->Nodes) : std::vector<std::string>{"<no model>"}) {
      if (name == "Base(1)") out.push_back("model node");
    }
    return out;
  };

  // An item without a key: the copy cannot be evaluated.
  ASSERT_TRUE(db.Exec(ctx, "UPDATE StateTable SET ItemID = NULL WHERE rowid = 1"));
  auto failed = Call("DuplicateCategorization", Json::array({Json(Categorization("Base"))}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(copy_traces(), std::vector<std::string>{});

  ASSERT_TRUE(db.Exec(ctx, "UPDATE StateTable SET ItemID = 'I0' WHERE rowid = 1"));
  auto copy = Call("DuplicateCategorization", Json::array({Json(Categorization("Base"))}));
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy_traces(), (std::vector<std::string>{"state column", "node table", "model node"}));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM StateTable WHERE `Base(1)` = Base AND Base IN ('A', 'B', 'C')"), kItems);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM `categorization_Base(1)`"), kItems);
}

}  // namespace
}  // namespace apptest
