/*
 * Tests matrix formulas, which map each item's main category and a foreign category to a number
 * through a table of cells. It covers writing those values to the state table, computing them in
 * memory against a sliced simulation table, caching by fingerprint, and create, duplicate, rename
 * and delete. It also checks how unknown names are refused, how calls through the host bridge
 * serialise, and the end-to-end variant that takes foreign categories from a connected data
 * source. Each fixture opens a fresh project through OpenWith and then inserts the five items of
 * kItems.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/support/model_fixture.hpp"
#include "host/dispatcher.hpp"
#include "legacy/model_json.hpp"
#include "processing/in_memory.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

using Formula = legacy::XmlElementTypeMatrixFormula;
using ByItem = std::map<std::string, double>;

// Copies the values into an ordered map, so a comparison ignores the order in which the
// computation returned items.
ByItem Sorted(const processing::ItemValues& values) { return ByItem(values.begin(), values.end()); }

// A formula's cells are (main, foreign, value) strings. The values include a non-numeric one
// ("n/a", read as 0), an exponent form ("1e3", read as 1000), and an empty main category that the
// item with no main category matches (7).
Formula SingleDataset(const std::string& name) {
  Formula f;
  f.Name = name;
  f.Type = "SingleDataset";
  f.MainBucketColumn = "Main";
  f.ForeignBucketColumn = "Foreign";
  f.Cells = {{"A", "X", "5"}, {"A", "Y", "n/a"}, {"B", "X", "1e3"}, {"", "X", "7"}};
  return f;
}

// Wraps the formula in a node with index 0, under the table name the app derives from the
// formula's name.
legacy::XmlNode FormulaNode(const Formula& f) {
  auto n = Node("MatrixFormula", app::MatrixFormulaTableName(f.Name), 0);
  n.Element.MatrixFormula = f;
  return n;
}

// Items with a main and a foreign category; the state table as the import left it.
struct Item {
  // Item id; one id holds a quote, so SQL built from ids must not break on it.
  std::string id;
  // nullopt is inserted as SQL NULL, giving one item no main category.
  std::optional<std::string> main;
  std::string foreign;
};

// Sales is set from each item's position, so it runs 0 to 4.
const std::vector<Item> kItems = {
    {"i1", "A", "X"}, {"i2", "A", "Y"}, {"i3", "B", "X"}, {"i4", "C", "X"}, {"O'Brien", std::nullopt, "X"},
};

class MatrixFormulaTest : public ModelProjectTest {
 protected:
  // The project starts with no rows, and the root node is put first ahead of the caller's nodes.
  // Rows are then inserted one by one so each item gets a known main and foreign category.
  void OpenWith(std::vector<legacy::XmlNode> nodes, std::map<std::string, std::string> settings = {}) {
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Main", "Text"}, {"Foreign", "Text"}, {"Sales", "Number"}};
    spec.rows = 0;
    nodes.insert(nodes.begin(), RootNode());
    spec.model = ModelOf(std::move(nodes));
    spec.settings = std::move(settings);
    OpenProject(spec);
    for (std::size_t i = 0; i < kItems.size(); ++i) {
      const auto& item = kItems[i];
      auto r = Db().Exec(
          util::Context::Background(), "INSERT INTO StateTable (ItemID, Main, `Foreign`, Sales) VALUES (?, ?, ?, ?)",
          {item.id, item.main ? dbtools::Value(*item.main) : dbtools::Value(), item.foreign, static_cast<double>(i)});
      ASSERT_TRUE(r) << r.error().Message();
    }
    // Drops the events caused by opening and inserting, so a test sees only the events of its own
    // edits.
    host_.ClearEvents();
  }

  dbtools::Pool Db() { return app_->Current().Project->Db; }

  // The state-table values of a column by item, as numbers.
  std::map<std::string, double> Values(const std::string& column) {
    std::map<std::string, double> out;
    auto rows = Db().Query(util::Context::Background(), "SELECT ItemID, `" + column + "` FROM StateTable");
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out[rows->Text(0)] = rows->IsNull(1) ? -999 : rows->Real(1);
    return out;
  }

  void Exec(const std::string& sql) {
    auto r = Db().Exec(util::Context::Background(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }
};

// Cell lookup per item: i1 (A,X) gives 5, i2 (A,Y) hits "n/a" and gives 0, i3 (B,X) gives 1000,
// and i4 (C,X) has no cell, so 0. The item without a main category matches the empty-main cell and
// gives 7.
const std::map<std::string, double> kSingleDatasetValues = {
    {"i1", 5}, {"i2", 0}, {"i3", 1000}, {"i4", 0}, {"O'Brien", 7}};

TEST_F(MatrixFormulaTest, SingleDatasetValuesAreWrittenAndComputedInMemory) {
  OpenWith({FormulaNode(SingleDataset("M"))});
  // A util::Error converts to true only when it holds an error, so ASSERT_FALSE means success.
  ASSERT_FALSE(ProcessMatrixFormula(*app_, "M"));
  EXPECT_EQ(Values("M"), kSingleDatasetValues);

  const auto node = FormulaNode(SingleDataset("M"));
  auto memory = computeMatrixFormulaCtx(*app_, util::Context::Background(), node);
  ASSERT_TRUE(memory) << memory.error().Message();
  EXPECT_EQ(Sorted(*memory), kSingleDatasetValues);

  // The simulation reads its sliced table instead; any other table name is refused.
  Exec("CREATE TABLE sim_sliced_t AS SELECT * FROM StateTable WHERE ItemID IN ('i1', 'i3')");
  // The simulation table name comes from the context; the result holds only the two items in that
  // table.
  auto sliced = computeMatrixFormulaCtx(
      *app_, util::WithValue(util::Context::Background(), processing::SimStateTableKey, std::string("sim_sliced_t")),
      node);
  ASSERT_TRUE(sliced) << sliced.error().Message();
  EXPECT_EQ(Sorted(*sliced), (ByItem{{"i1", 5}, {"i3", 1000}}));
  // Both an existing non-simulation table and a name containing a back-quote are refused before
  // any query runs.
  for (const std::string table : {"RawData", "sim_sliced_t` WHERE 0 --"}) {
    auto refused = computeMatrixFormulaCtx(
        *app_, util::WithValue(util::Context::Background(), processing::SimStateTableKey, table), node);
    ASSERT_FALSE(refused) << table;
    EXPECT_THAT(refused.error().Message(), HasSubstr("invalid simulation table"));
  }
}

// Node order in the model is Root, M, Dep, K, so Nodes[1] is M.
TEST_F(MatrixFormulaTest, TheInMemoryRunEvaluatesChangedNodesAndTheirDependants) {
  OpenWith({FormulaNode(SingleDataset("M")), CalcNode("Dep", "[M] * 2"), CatNode("K", {"Dep"})});
  Exec("CREATE TABLE sim_sliced_t AS SELECT * FROM StateTable WHERE ItemID IN ('i1', 'i3')");
  auto model = app_->Current().Project->ExtractModel();
  ASSERT_TRUE(model);
  // Builds a context that carries both the sliced table and a fingerprint, which keys the
  // simulation cache.
  auto sim = [](const std::string& hash) {
    return util::WithValue(
        util::WithValue(util::Context::Background(), processing::SimStateTableKey, std::string("sim_sliced_t")),
        app::kSimSlicerHashCtxKey, hash);
  };
  const std::vector<legacy::XmlNode> changed = {model->Nodes[1]};
  auto run = calculateNodesAndDependentNodesFromModelForSimulation(*app_, sim("h1"), *model, changed);
  ASSERT_TRUE(run) << run.error().Message();
  // Dep reads M's values of this run, not the stored (empty) column; categorizations are left out.
  ASSERT_EQ((*run)->columns.size(), 2u);
  EXPECT_EQ(Sorted((*run)->Find("M")->ByKey()), (ByItem{{"i1", 5}, {"i3", 1000}}));
  // Dep is computed from this run's M: 5 * 2 = 10 and 1000 * 2 = 2000.
  EXPECT_EQ(Sorted((*run)->Find("Dep")->ByKey()), (ByItem{{"i1", 10}, {"i3", 2000}}));

  // The same fingerprint is answered from the cache; another one is computed again.
  Exec("DROP TABLE sim_sliced_t");
  auto cached = calculateNodesAndDependentNodesFromModelForSimulation(*app_, sim("h1"), *model, changed);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *run);  // the very result kept
  // A new fingerprint misses the cache and fails on the dropped table.
  EXPECT_FALSE(calculateNodesAndDependentNodesFromModelForSimulation(*app_, sim("h2"), *model, changed));

  // One item with given inputs; an unknown column gives 0.
  auto one = CalculateFormulaWithCustomValues(*app_, "i1", "Dep", {{"M", 21}});
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(*one, 42);
  EXPECT_EQ(CalculateFormulaWithCustomValues(*app_, "i1", "Nope", {{"M", 21}}).value(), 0);
}

TEST_F(MatrixFormulaTest, CreateDuplicateRenameAndDelete) {
  OpenWith({CalcNode("Dep", "[M] * 2")});
  // Creating appends the node after existing ones, gives it the next index, creates its own table
  // and a state-table column, and raises a data-source event.
  ASSERT_FALSE(CreateMatrixFormula(*app_, SingleDataset("M")));
  EXPECT_THAT(NodeNames(Stored()), ElementsAre("Root", "Dep", "M"));
  EXPECT_EQ(Stored()[2].TableName, "matrixformula_M");
  EXPECT_EQ(Stored()[2].Index, 2);
  EXPECT_TRUE(HasTable("matrixformula_M"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("M"));
  EXPECT_THAT(host_.ForegroundEventNames(), Contains("datasource_updated"));
  ASSERT_FALSE(ProcessMatrixFormula(*app_, "M"));
  // Processing M also refreshes Dep: i3 has M = 1000, so Dep = 2000.
  EXPECT_EQ(Values("Dep").at("i3"), 2000);

  // Copy names count up: the first is "M - Copy", and once that is taken the next is "M -
  // Copy(1)".
  auto first = DuplicateMatrixFormula(*app_, "M");
  ASSERT_TRUE(first) << first.error().Message();
  auto second = DuplicateMatrixFormula(*app_, "M");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(first->Name, "M - Copy");
  EXPECT_EQ(second->Name, "M - Copy(1)");
  EXPECT_EQ(second->Cells, SingleDataset("M").Cells);
  EXPECT_EQ(Values("M - Copy(1)"), kSingleDatasetValues);  // the source's values, copied
  EXPECT_THAT(NodeNames(Stored()), ElementsAre("Root", "Dep", "M", "M - Copy", "M - Copy(1)"));

  // A rename moves the node's table to the new name and keeps the column values.
  ASSERT_FALSE(RenameMatrixFormula(*app_, "M - Copy", "Other"));
  const auto renamed = Stored()[3];
  EXPECT_EQ(renamed.Element.MatrixFormula.Name, "Other");
  EXPECT_EQ(renamed.TableName, "matrixformula_Other");
  EXPECT_TRUE(HasTable("matrixformula_Other"));
  EXPECT_FALSE(HasTable("matrixformula_M - Copy"));
  EXPECT_EQ(Values("Other"), kSingleDatasetValues);

  // Deleting M takes the column built on it along, with their tables and columns.
  ASSERT_FALSE(DeleteMatrixFormula(*app_, "M"));
  EXPECT_THAT(NodeNames(Stored()), ElementsAre("Root", "Other", "M - Copy(1)"));
  EXPECT_THAT(NodeIndexes(Stored()), ElementsAre(0, 1, 2));
  EXPECT_FALSE(HasTable("matrixformula_M"));
  EXPECT_FALSE(HasTable("calculated_Dep"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Not(Contains("M")));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Not(Contains("Dep")));
}

// Each mutating call is made once with an unknown name. All must give the same message, raise no
// event, and leave the stored model untouched.
TEST_F(MatrixFormulaTest, AnUnknownFormulaIsRefusedWithoutAnEvent) {
  OpenWith({FormulaNode(SingleDataset("M"))});
  const auto before = Stored();
  const std::vector<std::pair<std::string, util::Error>> calls = {
      {"update", UpdateMatrixFormula(*app_, SingleDataset("Nope"))},
      {"process", ProcessMatrixFormula(*app_, "Nope")},
      {"rename", RenameMatrixFormula(*app_, "Nope", "Other")},
      {"delete", DeleteMatrixFormula(*app_, "Nope")},
      {"duplicate",
       [&] {
         auto copy = DuplicateMatrixFormula(*app_, "Nope");
         return copy ? util::Error() : copy.error();
       }()},
  };
  for (const auto& [what, err] : calls) EXPECT_EQ(err.Message(), "matrix formula 'Nope' not found") << what;
  EXPECT_THAT(host_.ForegroundEventNames(), IsEmpty());
  EXPECT_EQ(Stored(), before);

  // A lookup with different letter case succeeds but finds nothing, rather than failing.
  auto lookup = GetMatrixFormula(*app_, "m");  // names compare exactly
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->has_value());
}

TEST_F(MatrixFormulaTest, ThroughTheBridgeListsStayListsAndEditsAreBound) {
  OpenWith({FormulaNode(SingleDataset("M")), CatNode("Bare")});
  // Loads the bridge contract from the shared fixture file and binds the model operations to a
  // dispatcher, so calls go through JSON as the host would send them.
  auto contract =
      host::Contract::Parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher dispatcher(std::move(*contract));
  ASSERT_FALSE(app::BindModelOperations(dispatcher, *app_));
  using Json = host::Json;

  auto bare = dispatcher.Call("GetCategorizationByName", Json::array({"Bare"}));
  ASSERT_TRUE(bare) << bare.error().Message();
  // A categorization with nothing set still serialises these members as arrays.
  for (const char* member : {"Dimensions", "CustomCategories"}) EXPECT_TRUE((*bare)[member].is_array()) << member;

  Formula created = SingleDataset("N");
  // Empty cells test that empty lists come back as arrays over the bridge.
  created.Cells.clear();
  ASSERT_TRUE(dispatcher.Call("CreateMatrixFormula", Json::array({Json(created)})));
  auto formulas = dispatcher.Call("GetMatrixFormulas", Json::array());
  ASSERT_TRUE(formulas) << formulas.error().Message();
  ASSERT_EQ(formulas->size(), 2u);
  // The first formula keeps its four cells; the one created empty still gets array members.
  EXPECT_EQ((*formulas)[0]["Cells"].size(), 4u);
  for (const char* member : {"Cells", "ForeignPriority", "LabelGroups"}) {
    EXPECT_TRUE((*formulas)[1][member].is_array()) << member;
  }
  auto process = dispatcher.Call("ProcessMatrixFormula", Json::array({"Nope"}));
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().Message(), "matrix formula 'Nope' not found");
}

// An end-to-end setup with one related data source R whose entities carry a category.
const char* kSetup = R"({"id":"s","name":"S","columns":[
  {"bucket":"own","id_column":"ItemID","foreign_key":"RID"},
  {"bucket":"R","id_column":"RID","foreign_key":"","bucket_name":"Suppliers"}]})";

class EndToEndTest : public MatrixFormulaTest {
 protected:
  // The connected setup and bucket go into the project settings. The related bucket's rows and the
  // item-to-entity links are then stored as plain tables.
  void SetUp() override {
    MatrixFormulaTest::SetUp();
    OpenWith({}, {{"ConnectedLumexSetup", kSetup}, {"ConnectedBucket", "own"}});
    Exec("CREATE TABLE lumex_R (RID TEXT, Cat TEXT)");
    Exec("INSERT INTO lumex_R VALUES ('r1', 'A'), ('r2', 'B'), ('r3', 'Z')");
    // i1 relates to A and B, i2 to B only, i3 to a category without a cell, i4 to nothing.
    Exec("CREATE TABLE lumex_R_drilldown (ItemID TEXT, RID TEXT)");
    Exec("INSERT INTO lumex_R_drilldown VALUES ('i1', 'r2'), ('i1', 'r1'), ('i2', 'r2'), ('i3', 'r3')");
  }

  // Main categories come from Foreign, which is X for every item. Foreign categories come from Cat
  // in bucket R, tried in the given priority order. The empty-foreign cell serves items whose
  // relations match no cell.
  static Formula EndToEnd(std::vector<std::string> priority) {
    Formula f;
    f.Name = "E";
    f.Type = "End2End";
    f.MainBucketColumn = "Foreign";  // every item's main category is X
    f.ForeignBucketColumn = "Cat";
    f.ForeignBucketID = "R";
    f.ForeignPriority = std::move(priority);
    f.Cells = {{"X", "A", "1"}, {"X", "B", "2"}, {"X", "", "9"}};
    return f;
  }
};

TEST_F(EndToEndTest, TheHighestPriorityRelatedCategoryWins) {
  struct Case {
    std::vector<std::string> priority;
    std::map<std::string, double> want;
  };
  // i1 links to both A and B, so the priority decides 1 or 2. i3 links only to Z, which has no
  // cell, and i4 and the quoted item link to nothing, so these fall back to the empty-foreign
  // cell, 9.
  const std::vector<Case> cases = {
      // i2's main category (Y) has no cells at all: 0 whatever its relations.
      {{"A", "B"}, {{"i1", 1}, {"i2", 0}, {"i3", 9}, {"i4", 9}, {"O'Brien", 9}}},
      {{"B", "A"}, {{"i1", 2}, {"i2", 0}, {"i3", 9}, {"i4", 9}, {"O'Brien", 9}}},
      // An unlisted category loses against a listed one.
      {{"B"}, {{"i1", 2}, {"i2", 0}, {"i3", 9}, {"i4", 9}, {"O'Brien", 9}}},
  };
  for (const auto& c : cases) {
    auto values = computeMatrixFormulaCtx(*app_, util::Context::Background(), FormulaNode(EndToEnd(c.priority)));
    ASSERT_TRUE(values) << values.error().Message();
    EXPECT_EQ(Sorted(*values), c.want) << c.priority.size();
  }

  // Without the empty-foreign cell, items without a usable relation get 0.
  auto formula = EndToEnd({"A", "B"});
  // Removes the empty-foreign cell, the last one.
  formula.Cells.pop_back();
  ASSERT_FALSE(CreateMatrixFormula(*app_, formula));
  ASSERT_FALSE(ProcessMatrixFormula(*app_, "E"));
  EXPECT_EQ(Values("E"), (std::map<std::string, double>{{"i1", 1}, {"i2", 0}, {"i3", 0}, {"i4", 0}, {"O'Brien", 0}}));
}

// The bucket id matches nothing in the setup, so evaluation fails; the previously stored 3 must
// stay in the column.
TEST_F(EndToEndTest, AFailedEvaluationIsAnErrorAndKeepsTheValues) {
  auto formula = EndToEnd({"A"});
  formula.ForeignBucketID = "gone";
  ASSERT_FALSE(CreateMatrixFormula(*app_, formula));
  Exec("UPDATE StateTable SET E = 3");
  util::Error err = ProcessMatrixFormula(*app_, "E");
  EXPECT_THAT(err.Message(), HasSubstr("foreign bucket 'gone' not found in LUMEX setup"));
  EXPECT_EQ(Values("E").at("i1"), 3);
}

TEST_F(EndToEndTest, BucketReadsOnlyReachTheConnectedSetupsTables) {
  auto columns = GetLumexBucketColumns(*app_, "R");
  ASSERT_TRUE(columns) << columns.error().Message();
  EXPECT_EQ(*columns, (std::vector<data::ColumnWithType>{{"RID", "Text"}, {"Cat", "Text"}}));
  auto values = GetLumexBucketDistinctColumnValues(*app_, "R", "Cat");
  ASSERT_TRUE(values);
  EXPECT_THAT(*values, ElementsAre("A", "B", "Z"));
  auto count = GetLumexColumnDistinctValueCount(*app_, "R", "Cat");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);

  // Adds 500 more distinct categories, giving 503 in all.
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO lumex_R SELECT 'x' || i, 'c' || i FROM n");
  count = GetLumexColumnDistinctValueCount(*app_, "R", "Cat");
  ASSERT_TRUE(count);
  // The count stops at 101 even though 503 distinct values exist, so it is capped.
  EXPECT_EQ(*count, 101);

  // The link table, a name with a back-quote and an unknown bucket are all refused; only buckets
  // named in the setup can be read.
  for (const std::string bucket : {"R_drilldown", "R` --", "other"}) {
    EXPECT_FALSE(GetLumexBucketColumns(*app_, bucket)) << bucket;
    EXPECT_FALSE(GetLumexBucketDistinctColumnValues(*app_, bucket, "Cat")) << bucket;
  }
}

}  // namespace
}  // namespace apptest
