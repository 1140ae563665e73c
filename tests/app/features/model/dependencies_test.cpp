/*
 * Tests the dependency lookup for columns: which calculated columns, matrix formulas, custom
 * categories, dimension categorizations, KPI tiles and cross table setting depend on a name, for
 * one name or several at once. Each fixture test writes a model of nodes into a project file,
 * loads it, and reads results through the app functions, their cache or the page dispatcher.
 * Further cases cover the nodes a node needs, the validation text for cycles and missing columns,
 * calls made without a project, and the case-ignoring missing-column check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/model/model.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Result names in order; the overloads let each result list be checked the same way.
std::vector<std::string> Names(const std::vector<legacy::XmlElementTypeCalculatedColumn>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.Name);
  return out;
}

std::vector<std::string> Names(const std::vector<legacy::XmlElementTypeMatrixFormula>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.Name);
  return out;
}

// Keeps each categorization's category names in list order, so repeats show.
std::map<std::string, std::vector<std::string>> Names(
    const std::map<std::string, std::vector<legacy::XmlCustomCategory>>& map) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [k, list] : map) {
    auto& names = out[k];
    for (const auto& c : list) names.push_back(c.Name);
  }
  return out;
}

using CategoryNames = std::map<std::string, std::vector<std::string>>;

class DependenciesTest : public AppTest {
 protected:
  // Clears the caches before loading, since records survive model changes until cleared; then
  // writes the model into a project file, starts the app and loads that file.
  void Open(legacy::XmlModel model) {
    cache::ClearAllCache();
    ProjectSpec spec;
    spec.model = std::move(model);
    auto path = Project("deps.tulx", spec);
    Start();
    Load(path);
  }
};

TEST_F(DependenciesTest, AnUnusedColumnHasEmptyMembersAndIsNotCached) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales]")}));
  // Net reads only Sales, so nothing depends on Group.
  auto deps = GetNodeDependencies(*app_, "Group");
  ASSERT_TRUE(deps) << deps.error().Message();
  EXPECT_EQ(nlohmann::ordered_json(*deps).dump(),
            R"({"custom_categories":{},"calculated_columns":[],"matrix_formulas":[],)"
            R"("dimension_categorizations":[],"kpi_tiles":[],"cross_table":false})");
  // An answer with every list empty is not put in the cache.
  EXPECT_EQ(cache::GetFromCache<app::ColumnDependencies>(cache::GenerateCacheKey("GetNodeDependencies", "Group")),
            nullptr);
}

// What stays when the column goes but stops working: categorizations through their
// dimensions, KPI tiles and the cross table, on the column or on what goes with it.
TEST_F(DependenciesTest, WhatStopsWorkingWithTheColumn) {
  Open(ModelOf({
      RootNode(),
      CalcNode("Net", "[Sales] * 2"),
      CatNode("ABC", {"sales"}),
      CatNode("ByNet", {"Group", "Net"}),
      CatNode("CustomOnly", {"Group"}, {Custom("big", {Criterion("Sales", "5")})}),
      CatNode("Sales by group", {"ABC"}),
  }));
  std::vector<settings::KpiViewSettings> tiles(3);
  tiles[0].ID = "t1", tiles[0].ColumnName = "Sales";
  tiles[1].ID = "t2", tiles[1].ColumnName = "Group";
  // NET matches the column Net regardless of case, and Net is built on Sales.
  tiles[2].ID = "t3", tiles[2].ColumnName = "NET";
  // UpdateSetting yields an error that is empty on success.
  ASSERT_FALSE(UpdateSetting(*app_, settings::kKpiViewSettingsKey, tiles));

  auto deps = GetNodeDependencies(*app_, "Sales");
  ASSERT_TRUE(deps) << deps.error().Message();
  // ByNet is listed through Net; CustomOnly's criterion on Sales does not make it a dimension
  // categorization.
  EXPECT_THAT(deps->DimensionCategorizations, UnorderedElementsAre("ABC", "ByNet"));
  std::vector<std::string> tile_ids;
  for (const auto& t : deps->KpiTiles) tile_ids.push_back(t.ID);
  EXPECT_THAT(tile_ids, ElementsAre("t1", "t3"));
  EXPECT_FALSE(deps->CrossTable);
  EXPECT_THAT(Names(deps->CalculatedColumns), ElementsAre("Net"));

  // The views are read on every call: their settings change without clearing the cache.
  settings::CrossTableSettings cross;
  // The cross table now uses Net, which depends on Sales.
  cross.Horizontal = "Net";
  ASSERT_FALSE(UpdateSetting(*app_, settings::kCrossTableSettingsKey, cross));
  EXPECT_TRUE(GetNodeDependencies(*app_, "Sales")->CrossTable);
  auto both = GetNodeDependenciesMultiple(*app_, {"Sales", "Group"});
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_TRUE(both->at("Sales").CrossTable);
  EXPECT_EQ(both->at("Sales").KpiTiles.size(), 2u);
  // Group is a dimension of both ByNet and CustomOnly, and its one tile is t2.
  EXPECT_THAT(both->at("Group").DimensionCategorizations, UnorderedElementsAre("ByNet", "CustomOnly"));
  ASSERT_EQ(both->at("Group").KpiTiles.size(), 1u);
  EXPECT_EQ(both->at("Group").KpiTiles[0].ID, "t2");
  EXPECT_FALSE(both->at("Group").CrossTable);
}

TEST_F(DependenciesTest, DependantsAreListedOncePerCollectedNode) {
  // B reads Q and also reads A, which reads Q, so B is collected once as a reader and once as a
  // dependant of A.
  Open(ModelOf({RootNode(), CalcNode("A", "[Q] + 1"), CalcNode("B", "[Q] * [A]")}));
  auto deps = GetNodeDependencies(*app_, "Q");
  ASSERT_TRUE(deps) << deps.error().Message();
  EXPECT_THAT(Names(deps->CalculatedColumns), ElementsAre("A", "B", "B"));
  EXPECT_TRUE(deps->CustomCategories.empty());
}

TEST_F(DependenciesTest, ACalculatedColumnAndWhatIsBuiltOnIt) {
  Open(ModelOf({
      RootNode(),
      CalcNode("X", "[Sales] * 2"),
      CalcNode("Y", "[X] + 1"),
      CatNode("K", {}, {Custom("big x", {Criterion("X", "5")}), Custom("by group", {Criterion("Group")})}),
      CatNode("OnlyDimension", {"X"}),
      MatrixNode("M", "X"),
      // After the column's own node and not using it: reached only through the graph.
      CalcNode("Z", "[Y] - 1"),
  }));
  auto deps = GetNodeDependencies(*app_, "X");
  ASSERT_TRUE(deps) << deps.error().Message();
  // The node named X comes first, then Y reading X, then Z reading Y.
  EXPECT_THAT(Names(deps->CalculatedColumns), ElementsAre("X", "Y", "Z"));
  EXPECT_THAT(Names(deps->MatrixFormulas), ElementsAre("M"));
  // Only "big x" reads X; "by group" is on Group, and OnlyDimension has no custom categories.
  EXPECT_EQ(Names(deps->CustomCategories), (CategoryNames{{"K", {"big x"}}}));

  // The record is kept until the model is stored with the caches cleared.
  ASSERT_FALSE(UpdateModel(*app_, ModelOf({RootNode(), CalcNode("X", "[Sales]")}), false));
  EXPECT_EQ(*GetNodeDependencies(*app_, "X"), *deps);
  ASSERT_FALSE(UpdateModel(*app_, ModelOf({RootNode(), CalcNode("X", "[Sales]")}), true));
  EXPECT_THAT(Names(GetNodeDependencies(*app_, "X")->CalculatedColumns), ElementsAre("X"));
}

TEST_F(DependenciesTest, ACategorizationGathersTheCustomCategoriesOfWhatWasCollected) {
  Open(ModelOf({
      RootNode(),
      CatNode("Early", {}, {Custom("early uses K", {Criterion("K", "A")})}),
      CatNode("K", {"Sales"}, {Custom("k1", {Criterion("Sales")}), Custom("k2", {Criterion("Group")})}),
      CatNode("L", {}, {Custom("l1", {Criterion("k", "A"), Criterion("K", "B")}), Custom("l2", {Criterion("Group")})}),
      CalcNode("Z", "[K]"),
  }));
  auto deps = GetNodeDependencies(*app_, "K");
  ASSERT_TRUE(deps) << deps.error().Message();
  // "Early" is collected before K's node, so its categories join K's own under K's name;
  // it is reached once more as a dependant of K.
  EXPECT_EQ(
      Names(deps->CustomCategories),
      (CategoryNames{{"Early", {"early uses K", "early uses K"}}, {"K", {"early uses K", "k1", "k2"}}, {"L", {"l1"}}}));
  EXPECT_THAT(Names(deps->CalculatedColumns), ElementsAre("Z"));
}

TEST_F(DependenciesTest, SeveralColumnsStopAtTheFirstFailure) {
  // P and R read each other, a cycle reached only from Group.
  Open(ModelOf({RootNode(), CalcNode("A", "[Sales]"), CalcNode("P", "[Group] + [R]"), CalcNode("R", "[P]")}));
  auto both = GetNodeDependenciesMultiple(*app_, {"Sales", "ItemID"});
  ASSERT_TRUE(both) << both.error().Message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_THAT(Names(both->at("Sales").CalculatedColumns), ElementsAre("A"));
  // No node reads ItemID, so it gets an empty record.
  EXPECT_TRUE(both->at("ItemID").CalculatedColumns.empty());

  std::map<std::string, app::ColumnDependencies> partial;
  // The optional map receives the records made before the failure; ItemID comes after Group and is
  // never reached.
  auto failed = GetNodeDependenciesMultiple(*app_, {"Sales", "Group", "ItemID"}, &partial);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed getting dependencies for column: Group");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_TRUE(partial.contains("Sales"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting node dependencies for column (Group) in "
                                         "GetNodeDependenciesMultiple: circular dependency detected in nodes:"));
  using Map = std::map<std::string, app::ColumnDependencies>;
  const std::string key =
      cache::GenerateCacheKey("GetNodeDependenciesMultiple", std::vector<std::string>{"Sales", "Group", "ItemID"});
  // A failed call leaves nothing in the cache under its key.
  EXPECT_EQ(cache::GetFromCache<Map>(key), nullptr);
}

// Many names in one call answer what each name alone answers: the nodes that read the
// name (its letter case ignored), the node named after it (its case kept) and what is
// built on them.
TEST_F(DependenciesTest, SeveralColumnsAnswerAsEachAlone) {
  Open(ModelOf({
      RootNode(),
      CalcNode("Net", "[Sales] * 2"),
      CalcNode("Ratio", "[Net] / [Qty]"),
      CatNode("K", {"Net"}, {Custom("big", {Criterion("Sales", "5")}), Custom("grp", {Criterion("Group")})}),
      MatrixNode("M", "Ratio"),
      CalcNode("Late", "[K] + [Group]"),
      CalcNode("Wert", "[Ärger] * 1"),
  }));
  // Each case lists the expected names for one column as they are collected, repeats included.
  struct Case {
    std::string name;
    std::vector<std::string> calculated, matrix;
    CategoryNames custom;
    std::vector<std::string> dimension;
  };
  // For Sales, K is collected twice, once for its "big" criterion and once through its dimension
  // Net, so K's "big" and its reader Late each appear twice. Group likewise reaches Late directly
  // and through K's "grp".
  const std::vector<Case> cases = {
      {"Sales", {"Net", "Ratio", "Late", "Late"}, {"M"}, {{"K", {"big", "big"}}}, {"K"}},
      {"SALES", {"Net", "Ratio", "Late", "Late"}, {"M"}, {{"K", {"big", "big"}}}, {"K"}},
      {"Group", {"Late", "Late"}, {}, {{"K", {"grp"}}}, {}},
      {"Net", {"Net", "Ratio", "Late"}, {"M"}, {}, {"K"}},
      // No node is named "net": the nodes that read it are collected instead.
      {"net", {"Ratio", "Late"}, {"M"}, {}, {"K"}},
      {"K", {"Late"}, {}, {{"K", {"big", "grp"}}}, {}},
      {"Qty", {"Ratio"}, {"M"}, {}, {}},
      {"Ratio", {"Ratio"}, {"M"}, {}, {}},
      {"ärger", {"Wert"}, {}, {}, {}},
      {"M", {}, {}, {}, {}},
      {"Nope", {}, {}, {}, {}},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  names.push_back("Sales");  // a repeated name answers once
  auto all = GetNodeDependenciesMultiple(*app_, names);
  ASSERT_TRUE(all) << all.error().Message();
  // The repeated name adds no entry.
  EXPECT_EQ(all->size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(all->contains(c.name));
    const app::ColumnDependencies& d = all->at(c.name);
    EXPECT_EQ(Names(d.CalculatedColumns), c.calculated);
    EXPECT_EQ(Names(d.MatrixFormulas), c.matrix);
    EXPECT_EQ(Names(d.CustomCategories), c.custom);
    EXPECT_EQ(d.DimensionCategorizations, c.dimension);
    // Clearing the cache makes the single-name call compute its record again rather than reading
    // one stored by the batch call.
    cache::ClearAllCache();
    auto alone = GetNodeDependencies(*app_, c.name);
    ASSERT_TRUE(alone) << alone.error().Message();
    EXPECT_EQ(*alone, d);
  }
}

TEST_F(DependenciesTest, NodesANodeNeeds) {
  auto z = CalcNode("Z", "[Y] * 2");
  Open(ModelOf({RootNode(), CalcNode("Y", "[X]"), CalcNode("X", "[Sales]"), CalcNode("Other", "[Sales]"), z}));
  // Needed nodes come in dependency order with the node itself last; Other plays no part in Z and
  // is left out.
  auto needed = GetNodeDependenciesNodes(*app_, z);
  ASSERT_TRUE(needed) << needed.error().Message();
  EXPECT_THAT(NodeNames(*needed), ElementsAre("X", "Y", "Z"));
}

TEST_F(DependenciesTest, ValidationReturnsTheEngineText) {
  struct Case {
    std::string name;
    legacy::XmlModel model;
    std::string error;
  };
  // The engine's text shows the apostrophe in Net's as ´.
  const std::vector<Case> cases = {
      {"valid", ModelOf({RootNode(), CalcNode("Net", "[Sales]"), CatNode("ABC", {"Net"})}), ""},
      {"uses itself", ModelOf({RootNode(), CalcNode("Net's", "[Net's] + [Sales]")}),
       "circular dependency detected in nodes:\n- column: Net´s (part of the circular dependency)"},
      {"missing column", ModelOf({RootNode(), CalcNode("Net", "[Nope] + [Sales]")}),
       "nodes depend on columns that are not in the data:\n- column: Net (missing column(s): Nope)"},
  };
  Open(ModelOf({RootNode()}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores the model without clearing caches; validation then runs on the model just stored.
    ASSERT_FALSE(UpdateModel(*app_, c.model, false));
    util::Error err = ValidateNodeDependencies(*app_);
    EXPECT_EQ(err.Message(), c.error);
  }
}

TEST_F(DependenciesTest, WithoutAProject) {
  // Starts without loading a project, so each call fails with the same message and logs which
  // function it came from.
  Start();
  EXPECT_EQ(ValidateNodeDependencies(*app_).Message(), "project not loaded");
  EXPECT_THAT(host_.LogText(), HasSubstr("project not loaded in ValidateNodeDependencies"));
  EXPECT_EQ(GetNodeDependencies(*app_, "Sales").error().Message(), "project not loaded");
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting model in GetNodeDependencies: project not loaded"));
}

TEST_F(DependenciesTest, ThePageCallsThroughTheContract) {
  // The dispatcher takes its arguments as a JSON array, in the app function's parameter order.
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;
  using Json = host::Json;
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales]"), CatNode("ABC", {"Net"}), CalcNode("Loop", "[Loop]")}));

  auto map = d.Call("GetNodeNameToIndexMap", Json::array());
  ASSERT_TRUE(map) << map.error().Message();
  // Root is left out; every other node maps to its index in the model.
  EXPECT_EQ(*map, (Json{{"ABC", 2}, {"Loop", 3}, {"Net", 1}}));
  // Moving index 2 to 1 swaps ABC and Net.
  ASSERT_TRUE(d.Call("MoveNode", {2, 1}));
  EXPECT_EQ(*d.Call("GetNodeNameToIndexMap", Json::array()), (Json{{"ABC", 1}, {"Loop", 3}, {"Net", 2}}));

  auto deps = d.Call("GetNodeDependencies", {"Sales"});
  ASSERT_TRUE(deps) << deps.error().Message();
  EXPECT_EQ((*deps)["custom_categories"], Json::object());
  EXPECT_EQ((*deps)["calculated_columns"][0]["Name"], "Net");
  EXPECT_EQ((*deps)["matrix_formulas"], Json::array());
  // A single argument that is itself an array of names, so an outer array wraps it.
  auto multiple = d.Call("GetNodeDependenciesMultiple", Json::array({Json::array({"Group"})}));
  ASSERT_TRUE(multiple) << multiple.error().Message();
  EXPECT_EQ((*multiple)["Group"]["calculated_columns"], Json::array());

  // The cycle on Loop makes validation fail, with the engine's text as the error.
  auto invalid = d.Call("ValidateNodeDependencies", Json::array());
  ASSERT_FALSE(invalid);
  EXPECT_THAT(invalid.error().Message(), HasSubstr("- column: Loop (part of the circular dependency)"));
  EXPECT_EQ(*d.Call("GetMissingColumns", {Json::array({"a", "b"}), Json::array({"A"})}), Json::array({"b"}));
}

TEST(MissingColumns, ComparesIgnoringCaseInTheFirstListsOrder) {
  struct Case {
    std::vector<std::string> columns, header, missing;
  };
  // Größe against GRÖSSE counts as missing, so ß is not matched to SS. An empty header leaves
  // every column missing, and an empty column list gives none.
  const std::vector<Case> cases = {
      {{"Item", "sales", "Größe", "Group"}, {"SALES", "item", "GRÖSSE"}, {"Größe", "Group"}},
      {{"A", "b"}, {"a", "B", "c"}, {}},
      {{"A", "B"}, {}, {"A", "B"}},
      {{}, {"A"}, {}},
  };
  // A default App with no project loaded is enough for this check.
  app::App app;
  for (const auto& c : cases) EXPECT_EQ(GetMissingColumns(app, c.columns, c.header), c.missing);
}

}  // namespace
}  // namespace apptest
