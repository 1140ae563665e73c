/*
 * Tests the calculated-column editing calls of the model feature: naming of copies, create,
 * update, rename, duplicate, delete, recalculate and the formula check. Each fixture test opens a
 * project built from a list of nodes with ModelOf, makes one app call, then reads back the stored
 * nodes, the project's tables, the columns of StateTable and the stored settings, since a change
 * must reach all of them. Refused input must leave every one of those unchanged. For rename, a
 * failing step must stop the steps after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/cache/cache.hpp"
#include "app/features/model/model.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The name is the base plus " - Copy", then "(n)" with the next number not yet taken, compared
// without letter case against node names of every kind and against StateTable's column names.
// Example: nodes "Cost" and "Cost - Copy" give "Cost - Copy(1)". The last case has a column
// spelled with ´ where the base has an apostrophe, and it still blocks the plain name, so the
// column's SQL form is what is compared.
TEST(CalculatedColumnCopyName, CountsEveryElementAndTakenColumn) {
  struct Case {
    std::vector<legacy::XmlNode> nodes;
    std::vector<data::ColumnWithType> columns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{CalcNode("Cost", "1")}, {}, "Cost - Copy"},
      {{CalcNode("Cost", "1"), CalcNode("Cost - Copy", "1")}, {}, "Cost - Copy(1)"},
      {{CalcNode("Cost", "1"), CalcNode("Cost - Copy", "1"), CalcNode("Cost - Copy(1)", "1")}, {}, "Cost - Copy(2)"},
      // Elements of every kind count, ignoring case.
      {{CalcNode("cost - copy", "1")}, {}, "Cost - Copy(1)"},
      {{CatNode("Cost - Copy"), MatrixNode("COST - COPY(1)", "Sales")}, {}, "Cost - Copy(2)"},
      // A column of the state table with that SQL name is taken whatever owns it.
      {{CatNode("Cost - Copy")}, {{"Cost - Copy", "NewABC"}}, "Cost - Copy(1)"},
      {{}, {{"COST - COPY", "Number"}, {"Cost - Copy(1)", "Text"}}, "Cost - Copy(2)"},
      {{}, {{"Cost´s - Copy", "Number"}}, "Cost's - Copy(1)"},
  };
  for (const auto& c : cases) {
    // The base is read off the expected name, so one table can hold cases for both bases.
    const std::string base = c.want.starts_with("Cost's") ? "Cost's" : "Cost";
    EXPECT_EQ(app::getCalculatedColumnCopyName(base, c.nodes, c.columns), c.want);
  }
}

class CalculatedColumnsTest : public ModelProjectTest {};

TEST_F(CalculatedColumnsTest, CreateAppendsTheNodeWithItsTableAndStateColumn) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")}));
  // A cache entry stored before the change must be gone afterwards, so creating a column is
  // checked to clear the cache.
  const std::string key = cache::GenerateCacheKey("calc-test");
  cache::StoreInCache<std::string>(key, "v");

  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Net (EUR)";
  element.DefaultFormula.FormulaString = "[Sales] / 2";
  element.PerCategory = true;
  // The created element comes back unchanged and becomes the last node, index 2 after Root and
  // Net. It gets its own table, "calculated_" plus the name, holding the value and ItemID, and a
  // matching column in StateTable.
  auto created = CreateCalculatedColumn(*app_, element);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(*created, element);

  const auto nodes = Stored();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2].NodeType, "CalculatedColumn");
  EXPECT_EQ(nodes[2].TableName, "calculated_Net (EUR)");
  EXPECT_EQ(nodes[2].Index, 2);
  EXPECT_EQ(nodes[2].Element.CalculatedColumn, element);
  EXPECT_THAT(TableColumns(*app_, "calculated_Net (EUR)"), ElementsAre("Net (EUR)", "ItemID"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("Net (EUR)"));
  EXPECT_EQ(cache::GetFromCache<std::string>(key), nullptr);
  // The page is told its data source changed so it reloads.
  EXPECT_THAT(host_.ForegroundEventNames(), Contains("datasource_updated"));

  // A second column of that name, in any letter case, is refused.
  element.Name = "net (eur)";
  auto again = CreateCalculatedColumn(*app_, element);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "a column named \"net (eur)\" already exists");
  EXPECT_EQ(Stored().size(), 3u);
}

TEST_F(CalculatedColumnsTest, MadeColumnsAreShownInTheGridUnlessTheUserHidesThem) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")}));
  auto shown = [&] {
    std::vector<std::string> names;
    auto stored = app::GetShownColumnsSettings(*app_);
    for (const auto& s : stored.value()) names.push_back(s.Name);
    return names;
  };
  // These are the grid's columns before any shown-columns list was stored.
  auto all = app::GetAllColumns(*app_);
  ASSERT_TRUE(all);
  std::vector<std::string> grid_first;
  for (const auto& c : *all) grid_first.push_back(c.Name);
  // With fewer than 20 columns the whole list, not only a leading part, is expected among the
  // first columns stored.
  ASSERT_LT(grid_first.size(), 20u);

  // Before the grid stored its columns, the first ones are stored with the new one.
  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Margin";
  element.DefaultFormula.FormulaString = "[Sales] / 2";
  ASSERT_TRUE(CreateCalculatedColumn(*app_, element));
  auto want = grid_first;
  want.push_back("Margin");
  EXPECT_EQ(shown(), want);

  // The user hides it; a copy of another column and a new categorization are shown beside the rest.
  ASSERT_FALSE(app::UpdateSetting(*app_, "ShownColumnsSetting",
                                  std::vector<settings::ShownColumnSetting>{{"Sales", "Number"}}));
  auto copy = DuplicateCalculatedColumn(*app_, CalcNode("Net", "[Sales] * 2").Element.CalculatedColumn);
  ASSERT_TRUE(copy) << copy.error().Message();
  auto category = CreateCategorization(*app_);
  ASSERT_TRUE(category) << category.error().Message();
  EXPECT_THAT(shown(), ElementsAre("Sales", copy->Name, category->Name));
  // The copy of a Number column is stored with the type "Number".
  EXPECT_EQ(app::GetShownColumnsSettings(*app_)->at(1).Type, "Number");
}

// The empty, blank and multi-line names are refused by create, rename and duplicate alike, with
// nothing written: the stored nodes and StateTable's columns stay the same, and no table named
// plain "calculated_" appears.
TEST_F(CalculatedColumnsTest, NamelessColumnsAreRefusedBeforeAnythingChanges) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")}));
  const auto before = Stored();
  const auto state_before = TableColumns(*app_, "StateTable");
  legacy::XmlElementTypeCalculatedColumn net;
  net.Name = "Net";
  struct Case {
    std::string name;
    std::function<util::Error(const std::string& name)> call;
  };
  const std::vector<Case> cases = {
      {"create",
       [&](const std::string& name) {
         legacy::XmlElementTypeCalculatedColumn e;
         e.Name = name;
         e.DefaultFormula.FormulaString = "[Sales]";
         auto r = CreateCalculatedColumn(*app_, e);
         // Each case turns its result into a plain error so that all three calls share one
         // signature.
         return r ? util::Error() : r.error();
       }},
      {"rename", [&](const std::string& name) { return RenameCalculatedColumn(*app_, net, name); }},
      {"duplicate",
       [&](const std::string& name) {
         legacy::XmlElementTypeCalculatedColumn e = net;
         e.Name = name;
         auto r = DuplicateCalculatedColumn(*app_, e);
         return r ? util::Error() : r.error();
       }},
  };
  for (const auto& c : cases) {
    for (const std::string name : {"", " ", "a\nb"}) {
      SCOPED_TRACE(c.name + " with \"" + name + "\"");
      util::Error err = c.call(name);
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr("the name of the calculated column"));
      EXPECT_EQ(Stored(), before);
      EXPECT_EQ(TableColumns(*app_, "StateTable"), state_before);
      EXPECT_TRUE(TableColumns(*app_, "calculated_").empty());
    }
  }
}

TEST_F(CalculatedColumnsTest, UpdateReplacesTheFirstNodeOfThatExactName) {
  Open(ModelOf({RootNode(), CalcNode("Other", "[Sales]"), CalcNode("Net", "[Sales] * 2")}));
  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Net";
  element.DefaultFormula.FormulaString = "[Sales] * 4";
  // The update finds the node by its name and replaces its element. The earlier node "Other" keeps
  // its formula, and the table name stays "calculated_Net".
  ASSERT_FALSE(UpdateCalculatedColumn(*app_, element));
  auto nodes = Stored();
  EXPECT_EQ(nodes[1].Element.CalculatedColumn.DefaultFormula.FormulaString, "[Sales]");
  EXPECT_EQ(nodes[2].Element.CalculatedColumn, element);
  EXPECT_EQ(nodes[2].TableName, "calculated_Net");

  // The name is matched exactly; a name the model does not hold (another page removed the
  // column) is answered with the name, and nothing is stored.
  host_.ClearEvents();
  // "NET" differs only in letter case and is still not found, unlike the case-blind name check in
  // create.
  for (const char* name : {"NET", "Missing"}) {
    element.Name = name;
    EXPECT_EQ(UpdateCalculatedColumn(*app_, element).Message(), std::string("node not found (") + name + ")");
    EXPECT_EQ(Stored(), nodes);
  }
  // A failed update sends no "datasource_updated" event.
  EXPECT_THAT(host_.ForegroundEventNames(), Not(Contains("datasource_updated")));
}

TEST_F(CalculatedColumnsTest, RenameFollowsTheModelTablesAndSettings) {
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2"), CalcNode("Double", "[Net] * 2")}));
  // The overview's content is stored as "net" in lower case yet becomes "Gross", so the settings
  // are matched without letter case. The shown-columns list is renamed too.
  ASSERT_FALSE(UpdateSetting(*app_, "OverViewSettings", settings::OverviewSettings{"net", "SUM", true, false, false}));
  ASSERT_FALSE(
      UpdateSetting(*app_, "ShownColumnsSetting", std::vector<settings::ShownColumnSetting>{{"Net", "Number"}}));

  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Net";
  ASSERT_FALSE(RenameCalculatedColumn(*app_, element, "Gross"));

  const auto nodes = Stored();
  EXPECT_EQ(nodes[1].Element.CalculatedColumn.Name, "Gross");
  EXPECT_EQ(nodes[1].TableName, "calculated_Gross");
  // Formulas of other nodes that name [Net] are rewritten to the new name.
  EXPECT_EQ(nodes[2].Element.CalculatedColumn.DefaultFormula.FormulaString, "[Gross] * 2");
  EXPECT_FALSE(HasTable("calculated_Net"));
  EXPECT_THAT(TableColumns(*app_, "calculated_Gross"), UnorderedElementsAre("Gross", "ItemID"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("Gross"));
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Not(Contains("Net")));
  auto overview = GetOverviewSettings(*app_);
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->Content, "Gross");
  auto shown = GetShownColumnsSettings(*app_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at(0).Name, "Gross");
}

// The rename runs in order: model, node table, then the StateTable column. Deleting the node table
// makes the second step fail, so the model already holds "Gross" while StateTable keeps "Net", and
// the call returns the error after logging it.
TEST_F(CalculatedColumnsTest, RenameStopsAtTheFirstFailingStep) {
  // No node table: the model is renamed, the table rename fails, the state table keeps its name.
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2")}));
  ASSERT_FALSE(deleteTable(*app_, "calculated_Net"));
  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Net";
  EXPECT_TRUE(RenameCalculatedColumn(*app_, element, "Gross"));
  EXPECT_EQ(Stored()[1].Element.CalculatedColumn.Name, "Gross");
  EXPECT_THAT(TableColumns(*app_, "StateTable"), Contains("Net"));
  EXPECT_THAT(host_.LogText(),
              HasSubstr("error renaming table (calculated_Net) to (calculated_Gross) in RenameCalculatedColumn"));
}

TEST_F(CalculatedColumnsTest, DuplicateCopiesTheNodeAndTheValues) {
  auto source = CalcNode("Net", "[Sales] * 2", "Group");
  source.Element.CalculatedColumn.TemplateName = "Margin";
  source.Element.CalculatedColumn.PerCategory = true;
  // The node "Net - Copy" already exists, so the copy must take "(1)".
  Open(ModelOf({RootNode(), source, CalcNode("Net - Copy", "[Sales]")}));
  auto open = app_->Current();
  ASSERT_TRUE(open.Project->Db.Exec(util::Context::Background(), "UPDATE StateTable SET Net = Sales + 0.5"));

  auto copy = DuplicateCalculatedColumn(*app_, source.Element.CalculatedColumn);
  ASSERT_TRUE(copy) << copy.error().Message();
  // Every field of the source is copied, including TemplateName and PerCategory, and only the name
  // changes.
  auto expected = source.Element.CalculatedColumn;
  expected.Name = "Net - Copy(1)";
  EXPECT_EQ(*copy, expected);

  const auto nodes = Stored();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[3].Element.CalculatedColumn, expected);
  EXPECT_EQ(nodes[3].TableName, "calculated_Net - Copy(1)");
  EXPECT_EQ(nodes[3].Index, 3);
  EXPECT_TRUE(HasTable("calculated_Net - Copy(1)"));
  EXPECT_EQ(StateColumn(*app_, "Net - Copy(1)"), StateColumn(*app_, "Net"));
  // The fixture's Sales values are 0, 10 and 20. The copy's column holds the values written into
  // Net (Sales + 0.5), not a fresh evaluation of the formula.
  EXPECT_THAT(StateColumn(*app_, "Net"), ElementsAre("0.5", "10.5", "20.5"));
}

TEST_F(CalculatedColumnsTest, DuplicateNeverFillsAnotherNodesColumn) {
  // A categorization owns the column "Net - Copy"; the copy takes the next free name.
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales] * 2"), CatNode("Net - Copy")}));
  auto open = app_->Current();
  ASSERT_TRUE(open.Project->Db.Exec(util::Context::Background(), "UPDATE StateTable SET `Net - Copy` = 'A'"));
  auto copy = DuplicateCalculatedColumn(*app_, CalcNode("Net", "").Element.CalculatedColumn);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->Name, "Net - Copy(1)");
  EXPECT_THAT(StateColumn(*app_, "Net - Copy"), ElementsAre("A", "A", "A"));
}

TEST_F(CalculatedColumnsTest, DeleteRemovesEverythingBuiltOnTheColumn) {
  // X is used by the root's criterion and by Y; Y is used by Z; Z is used by the custom category
  // "uses z" of K. Deleting X must therefore remove Y and Z and their tables, the root criterion,
  // the category "uses z", and X and Z from the shown columns. The remaining nodes are renumbered
  // 0 to 2, and "Other" and the category "keeps" stay.
  Open(ModelOf({RootNode({Criterion("X")}), CalcNode("X", "[Sales] * 2"), CalcNode("Y", "[X] + 1"),
                CalcNode("Z", "[Y] + 1"), CalcNode("Other", "[Sales]"),
                CatNode("K", {"Sales"}, {Custom("uses z", {Criterion("Z")}), Custom("keeps", {Criterion("Group")})})}));
  ASSERT_FALSE(
      UpdateSetting(*app_, "ShownColumnsSetting",
                    std::vector<settings::ShownColumnSetting>{{"X", "Number"}, {"Z", "Number"}, {"Other", "Number"}}));
  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "X";
  ASSERT_FALSE(DeleteCalculatedColumn(*app_, element));

  const auto nodes = Stored();
  EXPECT_THAT(NodeNames(nodes), ElementsAre("Root", "Other", "K"));
  EXPECT_THAT(NodeIndexes(nodes), ElementsAre(0, 1, 2));
  EXPECT_TRUE(nodes[0].Element.Criteria.empty());
  EXPECT_EQ(nodes[0].TableName, "RawData");
  ASSERT_EQ(nodes[2].Element.Categorization.CustomCategories.size(), 1u);
  EXPECT_EQ(nodes[2].Element.Categorization.CustomCategories[0].Name, "keeps");
  for (const char* table : {"calculated_X", "calculated_Y", "calculated_Z"}) EXPECT_FALSE(HasTable(table)) << table;
  EXPECT_TRUE(HasTable("calculated_Other"));
  auto shown = GetShownColumnsSettings(*app_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (std::vector<settings::ShownColumnSetting>{{"Other", "Number"}}));
}

TEST_F(CalculatedColumnsTest, RecalculateEvaluatesTheColumnAndWhatUsesIt) {
  Open(ModelOf(
      {RootNode(), CalcNode("Net", "[Sales] * 2"), CalcNode("Double", "[Net] * 2"), CalcNode("Free", "[Sales]")}));
  auto open = app_->Current();
  ASSERT_TRUE(
      open.Project->Db.Exec(util::Context::Background(), "UPDATE StateTable SET Net = -1, `Double` = -1, Free = -1"));
  // With the last argument true, the columns that depend on Net are also evaluated. Sales 0, 10,
  // 20 give Net 0, 20, 40 and Double 0, 40, 80, while Free, which does not use Net, keeps -1.
  ASSERT_FALSE(RecalculateColumn(*app_, CalcNode("Net", "").Element.CalculatedColumn, true));
  EXPECT_THAT(StateColumn(*app_, "Net"), ElementsAre("0", "20", "40"));
  EXPECT_THAT(StateColumn(*app_, "Double"), ElementsAre("0", "40", "80"));
  EXPECT_THAT(StateColumn(*app_, "Free"), ElementsAre("-1", "-1", "-1"));
  EXPECT_THAT(host_.EventNames(), Contains("set_load_text"));
}

TEST_F(CalculatedColumnsTest, TestFormulaAnswersTrueOrTheEvaluatorsError) {
  Start();  // no project needed
  // Checking a formula needs no open project. An incomplete formula comes back as an error, so the
  // result is false.
  auto ok = TestFormula(*app_, "[Sales] * 2 + DAYS([Date])");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(*ok);
  EXPECT_FALSE(TestFormula(*app_, "[Sales] *"));
}

// Without a project, create, update and duplicate answer "project not loaded"; delete and rename
// still return an error.
TEST_F(CalculatedColumnsTest, EditsNeedAnOpenProject) {
  Start();
  legacy::XmlElementTypeCalculatedColumn element;
  element.Name = "Net";
  EXPECT_EQ(CreateCalculatedColumn(*app_, element).error().Message(), "project not loaded");
  EXPECT_EQ(UpdateCalculatedColumn(*app_, element).Message(), "project not loaded");
  EXPECT_EQ(DuplicateCalculatedColumn(*app_, element).error().Message(), "project not loaded");
  EXPECT_TRUE(DeleteCalculatedColumn(*app_, element));
  EXPECT_TRUE(RenameCalculatedColumn(*app_, element, "Gross"));
}

}  // namespace
}  // namespace apptest
