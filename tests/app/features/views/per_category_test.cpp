/*
 * Checks calculated columns evaluated per category: the formula is applied to the sums of its
 * input columns over each group's items, not to the items' own values. The fixture opens a model
 * with the Ratio column and adds three more: one that doubles Ratio per category, one keyed on
 * Region, and one that uses itself. Items replaces the whole table before a test reads values per
 * category, totals under a condition or cross-table cells. The caches are cleared around each test
 * because these results are kept between calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Builds a calculated column node; a key column, when given, is stored as a Text column, and it is
// what GetCalculatedColumnsByPerValueOfColumn matches on in the last test.
legacy::XmlNode Calc(const std::string& name, const std::string& formula, bool per_category, std::int64_t index,
                     const std::string& key_column = "") {
  auto n = Node("CalculatedColumn", "calculated_" + name, index);
  n.Element.CalculatedColumn.Name = name;
  n.Element.CalculatedColumn.DefaultFormula.FormulaString = formula;
  n.Element.CalculatedColumn.PerCategory = per_category;
  if (!key_column.empty()) n.Element.CalculatedColumn.Column = {key_column, "Text"};
  return n;
}

struct Item {
  std::string id, region, group;
  // Ratio is not a field here; Items works it out for each item from profit and revenue.
  double profit, revenue;
};

class PerCategoryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {
        {"ItemID", "ID"}, {"Region", "Text"}, {"Group", "Text"}, {"Profit", "Number"}, {"Revenue", "Number"}};
    spec.rows = 0;
    legacy::XmlModel m = RatioModel();
    // Double reads Ratio, so a total of Double needs Ratio evaluated on the sums first.
    m.Nodes.push_back(Calc("Double", "[Ratio] * 2", true, 2));
    m.Nodes.push_back(Calc("Margin", "[Profit] * 2", false, 3, "Region"));
    // Loop uses its own name in its formula: the case the recursion test expects to fail.
    m.Nodes.push_back(Calc("Loop", "[Loop] + 1", true, 4));
    spec.model = m;
    OpenProject(spec);
    // Cleared after opening so that no value cached under the same keys is returned.
    cache::ClearAllCache();
  }
  void TearDown() override {
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  void Items(const std::vector<Item>& items) {
    auto open = app_->Current();
    // Every call deletes all rows first, so each list of items is the whole table.
    ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "DELETE FROM StateTable"));
    for (const auto& it : items) {
      auto r = open.Project->Db.Exec(
          open.projectCtx,
          "INSERT INTO StateTable (ItemID, Region, `Group`, Profit, Revenue, Ratio) VALUES (?, ?, ?, ?, ?, ?)",
          {it.id, it.region, it.group, it.profit, it.revenue, it.revenue == 0 ? 0.0 : it.profit / it.revenue});
      ASSERT_TRUE(r) << r.error().Message();
    }
  }

  legacy::XmlElementTypeCalculatedColumn Column(const std::string& name) {
    auto c = app::CalculatedColumnByName(*app_, name);
    EXPECT_TRUE(c && *c) << name;
    // If the column is missing, the failure is recorded and the test goes on with an empty column.
    return c && *c ? **c : legacy::XmlElementTypeCalculatedColumn{};
  }

  // A: ratio of sums 40/200; B: revenue sums to 0; N/S split for the pairs.
  void Standard() {
    Items({{"1", "A", "N", 10, 100}, {"2", "A", "S", 30, 100}, {"3", "B", "N", 5, 0}, {"4", "B", "N", 5, 0}});
  }

  std::vector<std::string> LoadTexts() {
    std::vector<std::string> out;
    for (const auto& e : host_.Events()) {
      // Only the first argument of each set_load_text event is kept.
      if (e.name == "set_load_text") out.push_back(e.data.at(0).get<std::string>());
    }
    return out;
  }
};

TEST_F(PerCategoryTest, ValuesPerCategoryAreTheFormulaOnTheGroupSums) {
  Standard();
  host_.ClearEvents();
  auto v =
      getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A", "B", "C"}, Column("Ratio"), "1=1", {}, true);
  ASSERT_TRUE(v) << v.error().Message();
  // 40/200, not the mean of 0.1 and 0.3 (also 0.2) nor their sum: check with an uneven split too.
  EXPECT_THAT(*v, UnorderedElementsAre(Pair("A", 0.2), Pair("B", 0.0)));  // C has no item: no entry
  // The texts count from 0 up to one less than the three categories asked for, C included though
  // it has no items.
  EXPECT_THAT(LoadTexts(), ElementsAre("Getting values for categories (0/3)", "Getting values for categories (1/3)",
                                       "Getting values for categories (2/3)"));

  Items({{"1", "A", "N", 10, 100}, {"2", "A", "S", 30, 300}});
  cache::ClearAllCache();
  // (10+30)/(100+300) = 0.1; the cache was cleared just before, so the new items are read.
  v = getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A"}, Column("Ratio"), "1=1", {}, false);
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->at("A"), 0.1);  // the item ratios 0.1 and 0.1 average the same; their sum would be 0.2
  Items({{"1", "A", "N", 10, 100}, {"2", "A", "S", 90, 100}});
  cache::ClearAllCache();
  v = getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A"}, Column("Ratio"), "1=1", {}, false);
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->at("A"), 0.5);  // items 0.1 and 0.9, sums 100/200
}

TEST_F(PerCategoryTest, KnownValuesReplaceTheirSumsEverywhere) {
  Standard();
  const std::map<std::string, double> known = {{"Revenue", 50}};
  auto v =
      getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A", "B"}, Column("Ratio"), "1=1", known, false);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_THAT(*v, UnorderedElementsAre(Pair("A", 40.0 / 50), Pair("B", 10.0 / 50)));
  // The total uses the same fixed Revenue: (10+30+5+5)/50 = 1.
  auto t = getPerCategoryTotal(*app_, "StateTable", Column("Ratio"), "1=1", known, {});
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_DOUBLE_EQ(*t, 50.0 / 50);

  // Known values for every column: nothing to sum, the groups with items still count.
  v = getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A", "C"}, Column("Ratio"), "1=1",
                                   {{"Revenue", 4}, {"Profit", 2}}, false);
  ASSERT_TRUE(v) << v.error().Message();
  // A: 2/4 = 0.5; C is still left out because it has no items.
  EXPECT_THAT(*v, UnorderedElementsAre(Pair("A", 0.5)));
}

TEST_F(PerCategoryTest, TotalUnderConditionWithAdjustmentsAndNestedColumns) {
  Standard();
  auto t = getPerCategoryTotal(*app_, "StateTable", Column("Ratio"), "1=1", {}, {});
  ASSERT_TRUE(t) << t.error().Message();
  // (10+30+5+5)/(100+100+0+0) = 0.25.
  EXPECT_DOUBLE_EQ(*t, 50.0 / 200);
  // The condition is SQL text that narrows the items before they are summed.
  t = getPerCategoryTotal(*app_, "StateTable", Column("Ratio"), "(1=1 AND `Region` LIKE 'B')", {}, {});
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(*t, 0.0);  // 10/0 counts as 0

  // A per-category column over another: the inner one is evaluated on the sums too.
  t = getPerCategoryTotal(*app_, "StateTable", Column("Double"), "1=1", {}, {});
  ASSERT_TRUE(t) << t.error().Message();
  // Double is 2 × Ratio with Ratio taken on the totals: 2 × 0.25.
  EXPECT_DOUBLE_EQ(*t, 2 * 50.0 / 200);

  // The simulated column is summed in place of Revenue, matched in any letter case.
  auto open = app_->Current();
  ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "ALTER TABLE StateTable ADD COLUMN `Sim Revenue` decimal"));
  // Each of the four rows gets 25, so the simulated revenue sums to 100 and the total is 50/100 =
  // 0.5.
  ASSERT_TRUE(open.Project->Db.Exec(open.projectCtx, "UPDATE StateTable SET `Sim Revenue` = 25"));
  settings::AdjustmentColumn adj;
  adj.Name = "Sim Revenue";
  // OrigName in lower case still stands for the Revenue column.
  adj.OrigName = "revenue";
  t = getPerCategoryTotal(*app_, "StateTable", Column("Ratio"), "1=1", {}, {adj});
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_DOUBLE_EQ(*t, 50.0 / 100);
}

TEST_F(PerCategoryTest, AColumnThatNeedsItselfFailsInsteadOfRecursing) {
  Standard();
  auto t = getPerCategoryTotal(*app_, "StateTable", Column("Loop"), "1=1", {}, {});
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error().Message(), HasSubstr("refers to itself"));
}

TEST_F(PerCategoryTest, CrossTableCellsPerPair) {
  Standard();
  auto cells = getPerCategoryCrossTableData(*app_, "StateTable", Column("Ratio"), "Group", "Region", {"N", "S", "X"},
                                            {"A", "B"}, "1=1");
  ASSERT_TRUE(cells) << cells.error().Message();
  // N: A has only item 1, 10/100; B has items 3 and 4, 10/0 counted as 0. S: only item 2, 30/100.
  EXPECT_THAT(cells->at("N"), UnorderedElementsAre(Pair("A", 0.1), Pair("B", 0.0)));
  EXPECT_THAT(cells->at("S"), UnorderedElementsAre(Pair("A", 0.3)));
  EXPECT_TRUE(cells->at("X").empty());  // every first value has a map, empty without items
}

TEST_F(PerCategoryTest, ResultsAreCachedUntilTheCachesAreCleared) {
  Standard();
  auto col = Column("Ratio");
  auto v1 = getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A"}, col, "1=1", {}, false);
  auto t1 = getPerCategoryTotal(*app_, "StateTable", col, "1=1", {}, {});
  // The table changes without the caches being cleared, so the next two calls give back the values
  // read before.
  Items({{"1", "A", "N", 1, 100}});
  auto v2 = getPerCategoryCategoryValMap(*app_, "StateTable", "Region", {"A"}, col, "1=1", {}, false);
  auto t2 = getPerCategoryTotal(*app_, "StateTable", col, "1=1", {}, {});
  ASSERT_TRUE(v2 && t2);
  EXPECT_EQ(*v1, *v2);
  EXPECT_EQ(*t1, *t2);
  cache::ClearAllCache();
  auto t3 = getPerCategoryTotal(*app_, "StateTable", col, "1=1", {}, {});
  ASSERT_TRUE(t3);
  // After clearing, the single remaining item gives 1/100.
  EXPECT_DOUBLE_EQ(*t3, 0.01);
}

TEST_F(PerCategoryTest, FailuresAreReturnedAndNotCached) {
  Standard();
  auto col = Column("Ratio");
  auto v = getPerCategoryCategoryValMap(*app_, "StateTable", "Nope", {"A"}, col, "1=1", {}, false);
  ASSERT_FALSE(v);
  // A missing category column fails with its name in the message.
  EXPECT_THAT(v.error().Message(), HasSubstr("Nope"));

  auto bad = col;
  // A formula cut off after an operator makes the total fail rather than return a value.
  bad.DefaultFormula.FormulaString = "[Profit] +";
  auto t = getPerCategoryTotal(*app_, "StateTable", bad, "1=1", {}, {});
  EXPECT_FALSE(t);

  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  auto none = getPerCategoryTotal(*app_, "StateTable", col, "1=1", {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "project not loaded");
  auto none2 = getPerCategoryCrossTableData(*app_, "StateTable", col, "Group", "Region", {"N"}, {"A"}, "1=1");
  ASSERT_FALSE(none2);
  EXPECT_EQ(none2.error().Message(), "project not loaded");
}

TEST_F(PerCategoryTest, CalculatedColumnsByPerValueColumnIgnoreCase) {
  // region in lower case finds Margin, whose key column is Region; Group is the key of no column.
  auto list = GetCalculatedColumnsByPerValueOfColumn(*app_, "region");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Margin");
  list = GetCalculatedColumnsByPerValueOfColumn(*app_, "Group");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace apptest
