// Every view, preview and export applies the same criteria rules: criteria that cannot be
// turned into SQL are an error everywhere (the limit-slicer twins included), and long
// lists are read alike everywhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/cache/cache.hpp"
#include "app/core/settings_access.hpp"
#include "app/dataimport/xlsx.hpp"
#include "app/features/io/io.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/views/views.hpp"
#include "app/support/criteria.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using Criteria = std::vector<legacy::XmlCriterion>;

// One test item as SetUp writes it to StateTable, RawData and categorization_ABC; category is the
// ABC value, and sales also gives the stored Double.
struct Item {
  std::string id, group, category;
  double sales;
};

// Six items: Sales 10 to 60 (Double twice that), groups g1 to g3, categories A and B.
const std::vector<Item> kItems = {{"1", "g1", "A", 10}, {"2", "g2", "A", 20}, {"3", "g3", "A", 30},
                                  {"4", "g1", "B", 40}, {"5", "g2", "B", 50}, {"6", "g3", "B", 60}};

// The items the strict left fold (((1=1 op1 c1) op2 c2) ...) keeps, for criteria on Sales
// (Equal, NotEqual) and Group (Equal), worked out here item by item.
std::int64_t Kept(const Criteria& criteria) {
  std::int64_t n = 0;
  for (const auto& item : kItems) {
    bool acc = true;
    for (const auto& c : criteria) {
      bool holds = false;
      // Only Sales and Group criteria are modelled: any other column is read as Group Equal on the
      // first target, so Kept must only be given such criteria.
      if (c.Column.Name == "Sales") {
        // Comparing the equality test with whether the type is Equal keeps matches for Equal and
        // mismatches for NotEqual; NotEqual 30 on item 3 gives true == false, which is false.
        holds = (item.sales == std::stod(c.Target.at(0))) == (c.CompareType == "Equal");
      } else {
        holds = item.group == c.Target.at(0);
      }
      // Each criterion joins the running result, never its neighbour alone, so A AND B OR C reads
      // as (A AND B) OR C.
      acc = c.LogicOperator == "OR" ? acc || holds : acc && holds;
    }
    // A kept item adds 1 as the bool converts to an integer.
    n += acc;
  }
  return n;
}

// std::to_string writes six decimals, so 30 becomes 30.000000; Kept reads it back with std::stod
// and compares against the same number the views are sent.
legacy::XmlCriterion Sales(std::string op, std::string compare, double v) {
  return Criterion(std::move(op), "Sales", "Number", std::move(compare), {std::to_string(v)});
}

// Fixture holding six items written straight into the state, raw and categorization tables of a
// project opened with no rows, plus one KPI tile counting ItemID, so every view's figure is a
// number of items.
class ViewCriteriaTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Group", "Text"}, {"Sales", "Number"}};
    spec.rows = 0;
    spec.model = ModelOf({RootNode(), CalcNode("Double", "[Sales] * 2"), CatNode("ABC", {"Sales"})});
    OpenProject(spec);
    // The ABC categorization table must exist before its rows are inserted below.
    ASSERT_FALSE(createCategorizationTable(*app_, "ABC"));
    for (const auto& it : kItems) {
      // Double is written by hand as twice Sales, matching the formula of the Double node.
      Exec("INSERT INTO StateTable (ItemID, `Group`, Sales, `Double`, ABC) VALUES (?, ?, ?, ?, ?)",
           {it.id, it.group, it.sales, it.sales * 2, it.category});
      Exec("INSERT INTO RawData (ItemID, `Group`, Sales) VALUES (?, ?, ?)", {it.id, it.group, it.sales});
      Exec("INSERT INTO categorization_ABC (ItemID, ABC) VALUES (?, ?)", {it.id, it.category});
    }
    settings::KpiViewSettings tile;
    tile.ID = "t1";
    tile.ColumnName = "ItemID";
    tile.Aggregation = "COUNT";
    // One COUNT tile over ItemID; the KPI views read FilteredCount from this tile.
    ASSERT_FALSE(UpdateSetting(*app_, "MyAnalysisSettings", std::vector<settings::KpiViewSettings>{tile}));
    // Cleared after the inserts so the views work from the six rows rather than any earlier cached
    // result.
    cache::ClearAllCache();
    cache::ClearSimulationCache();
    // More than there are items: the limit-slicer twins keep every item the criteria keep.
    top_.sort_direction = "desc";
    top_.sort_column = {"Sales", "Number"};
    top_.limit = 100;
  }
  void TearDown() override {
    // Cleared again so no cached result carries over into the next test.
    cache::ClearAllCache();
    cache::ClearSimulationCache();
    AppTest::TearDown();
  }

  // Runs one statement with bound arguments on the open project's database; a failure stops the
  // test and prints the statement with the database message.
  void Exec(const std::string& sql, std::vector<dbtools::Value> args) {
    auto open = app_->Current();
    auto r = open.Project->Db.Exec(open.projectCtx, sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }

  // Runs an export into a new file and waits for its outcome: the data rows written, or
  // the reason it failed, with no file left behind.
  util::Result<std::int64_t> Export(const std::function<util::Error()>& run, bool csv) {
    // The counter gives every export its own file name, so the existence check below cannot see a
    // file left by an earlier export.
    const fs::path out = dir_ / ("export" + std::to_string(++exports_) + (csv ? ".csv" : ".xlsx"));
    // Old events are dropped first, so an export_done from an earlier export cannot end this wait.
    host_.ClearEvents();
    // Answers the save dialog the export opens with the new path.
    host_.AnswerDialog(out.string());
    // An error returned at once means the export never started, so no event is awaited.
    if (util::Error err = run()) return util::Fail(err);
    EXPECT_TRUE(host_.WaitUntil([&] { return host_.Find("export_done") || host_.Find("export_failed"); }));
    if (auto failed = host_.Find("export_failed")) {
      EXPECT_FALSE(fs::exists(out));
      // The failure reason travels as the first data item of the event.
      return util::Fail(util::Error(failed->data[0].get<std::string>()));
    }
    if (!csv) {
      // The Data sheet's rows include one header row, hence the minus one: six items give 7 rows
      // and a count of 6.
      auto rows = dataimport::ParseXLSX(out.string(), "Data", -1);
      if (!rows) return util::Fail(rows.error());
      return static_cast<std::int64_t>(rows->size()) - 1;
    }
    std::ifstream in(out);
    std::int64_t lines = 0;
    // Every written line is counted and the header line taken off; this holds while no value spans
    // lines, as with Sales alone here.
    for (std::string line; std::getline(in, line);) ++lines;
    return lines - 1;
  }

  // A named view under test: name labels the failure trace, and count runs the view with the given
  // criteria.
  struct View {
    using Count = std::function<util::Result<std::int64_t>(const Criteria&)>;
    View(std::string n, Count c) : name(std::move(n)), count(std::move(c)) {}
    std::string name;
    Count count;  // the items the view shows
  };

  // Every view, preview and export, each answering how many items it shows.
  std::vector<View> Views() {
    // Each adapter turns one kind of view result into its item count and passes any error through
    // unchanged.
    auto grid = [](const util::Result<app::DataHolder>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      return d->row_count;
    };
    auto values = [](const util::Result<app::CategorizationData>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      return d->FilteredCount;
    };
    auto tiles = [](const util::Result<std::vector<app::KpiData>>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      // The first tile is the one COUNT tile stored in SetUp.
      return d->at(0).Values.FilteredCount;
    };
    auto tile = [](const util::Result<app::KpiData>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      return d->Values.FilteredCount;
    };
    auto cross = [](const util::Result<app::CrossTableData>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      return static_cast<std::int64_t>(d->Total);
    };
    auto total = [](const util::Result<app::SimulationKPIResult>& d) -> util::Result<std::int64_t> {
      if (!d) return util::Fail(d.error());
      return static_cast<std::int64_t>(d->Count);
    };
    // The simulation total sums Double; its Count is the number of items that enter the sum.
    settings::SimulationKPISettings kpi;
    kpi.ColumnName = "Double";
    kpi.Aggregation = "SUM";
    kpi.IsSimulation = true;
    app::App& a = *app_;
    const auto& top = top_;
    // The adapters and kpi are copied into each closure because they are locals of this method,
    // which has returned by the time the closures run.
    return {
        {"grid", [&, grid](const Criteria& c) { return grid(GetData(a, 200, 0, "", "", "", "", {"Sales"}, c)); }},
        {"grid with limit slicer",
         [&, grid](const Criteria& c) {
           return grid(GetDataWithLimitSlicer(a, 200, 0, "", "", "", "", {"Sales"}, c, top));
         }},
        {"categorization",
         [&, values](const Criteria& c) {
           return values(GetCategorizationData(a, "ABC", "ItemID", "COUNT", c, false));
         }},
        {"categorization with limit slicer",
         [&, values](const Criteria& c) {
           return values(GetCategorizationDataWithLimitSlicer(a, "ABC", "ItemID", "COUNT", c, top, false));
         }},
        {"KPI tiles", [&, tiles](const Criteria& c) { return tiles(GetKpiData(a, "ABC", c)); }},
        {"KPI tiles with limit slicer",
         [&, tiles](const Criteria& c) { return tiles(GetKpiDataWithLimitSlicer(a, "ABC", c, top)); }},
        {"KPI tile", [&, tile](const Criteria& c) { return tile(GetKpiDataFromPos(a, "ABC", 0, 0, c)); }},
        {"KPI tile with limit slicer",
         [&, tile](const Criteria& c) { return tile(GetKpiDataFromPosWithLimitSlicer(a, "ABC", 0, 0, c, top)); }},
        {"cross table",
         [&, cross](const Criteria& c) { return cross(GetCrosstableData(a, "Group", "ABC", "ItemID", "COUNT", c)); }},
        {"cross table with limit slicer",
         [&, cross](const Criteria& c) {
           return cross(GetCrosstableDataWithLimitSlicer(a, "Group", "ABC", "ItemID", "COUNT", c, top));
         }},
        {"simulation grid",
         [&, grid](const Criteria& c) {
           return grid(app::GetSimulationGridData(a, 200, 0, "", "", "", "", {"Sales"}, c, {}));
         }},
        {"simulation grid with limit slicer",
         [&, grid](const Criteria& c) {
           return grid(app::GetSimulationGridDataWithLimitSlicer(a, 200, 0, "", "", "", "", {"Sales"}, c, {}, top));
         }},
        {"simulation total",
         [&, total, kpi](const Criteria& c) { return total(app::GetSimulationTotal(a, kpi, "", "", c)); }},
        {"simulation total with limit slicer",
         [&, total, kpi](const Criteria& c) {
           return total(app::GetSimulationTotalWithLimitSlicer(a, kpi, "", "", c, top));
         }},
        {"custom-category SQL preview",
         [&](const Criteria& c) -> util::Result<std::int64_t> {
           // The clause is built for the alias t, which the query below must give StateTable.
           auto clause = GetCriteriaWhereClause(a, c, "t");
           if (!clause) return util::Fail(clause.error());
           auto open = a.Current();
           auto row = open.Project->Db.QueryRow(open.projectCtx, "SELECT count(1) FROM StateTable t WHERE " + *clause);
           if (!row) return util::Fail(row.error());
           return row->at(0).AsInt();
         }},
        // The removed rows are those the criteria select.
        {"pre-filter preview",
         [&, grid](const Criteria& c) { return grid(GetFilterPreviewData(a, c, true, 100, 0, "", "asc", true)); }},
        {"pre-filter preview count", [&](const Criteria& c) { return GetFilterPreviewDataCount(a, c, true); }},
        {"CSV export",
         [&](const Criteria& c) { return Export([&] { return ExportCSV(a, ",", "UTF-8", {"Sales"}, c); }, true); }},
        {"CSV export with limit slicer",
         [&](const Criteria& c) {
           return Export([&] { return ExportCSVWithLimitSlicer(a, ",", "UTF-8", {"Sales"}, c, top); }, true);
         }},
        {"workbook export",
         [&](const Criteria& c) { return Export([&] { return ExportExcel(a, {"Sales"}, c); }, false); }},
        {"workbook export with limit slicer",
         [&](const Criteria& c) {
           return Export([&] { return ExportExcelWithLimitSlicer(a, {"Sales"}, c, top); }, false);
         }},
    };
  }

  // Set in SetUp and passed unchanged to every limit-slicer twin.
  app::LimitSlicer top_;
  // Counts exports so each one gets a fresh file name.
  int exports_ = 0;
};

// Ordinary input that is no SQL: a number typed with separators or a blank, or several
// values kept after a switch to a compare type that takes one. No view shows all items
// instead, and no export writes a file.
TEST_F(ViewCriteriaTest, CriteriaThatCannotBeConvertedAreAnErrorInEveryView) {
  // error is a part of the message each view must report, not the whole message.
  struct Case {
    std::string name;
    legacy::XmlCriterion criterion;
    std::string error;
  };
  const Case cases[] = {
      {"thousands separator", Criterion("AND", "Sales", "Number", "Greater", {"1,000"}),
       "unable to parse number 1,000"},
      {"decimal comma", Criterion("AND", "Sales", "Number", "Equal", {"2,5"}), "unable to parse number 2,5"},
      {"trailing blank", Criterion("AND", "Sales", "Number", "Less", {"7 "}), "unable to parse number 7 "},
      {"two values for Greater", Criterion("AND", "Group", "Text", "Greater", {"g1", "g2"}),
       "no matching criterion comparetype Greater and targetvalue length 2"},
  };
  // The views are built once and every view meets every case.
  for (const auto& view : Views()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(view.name + ", " + c.name);
      // Beside an ID search and a fixed slicer, as the slicer bar sends them.
      const Criteria criteria = {Criterion("AND", "ItemID", "ID", "Contains", {""}),
                                 Criterion("AND", "Group", "Text", "Equal", {"g1", "g2"}), c.criterion};
      // The expected message belongs to the third criterion, so the ID search with an empty target
      // and the two-target Group Equal must pass conversion for a case to hold.
      auto got = view.count(criteria);
      // On success the count is printed, showing how many items the view let through instead of
      // failing.
      ASSERT_FALSE(got) << "shows " << *got << " items";
      EXPECT_THAT(got.error().Message(), HasSubstr(c.error));
    }
  }
}

// A long list of one operator is read by every view, and so is the most nested list the
// views take; one more change between AND and OR is refused alike everywhere, naming the
// limit.
TEST_F(ViewCriteriaTest, LongListsAlikeInEveryView) {
  struct Case {
    std::string name;
    Criteria criteria;
    std::string refusal;  // empty: the view shows what the fold keeps
  };
  std::vector<Case> cases;
  {
    Case c{"200 AND", {}, ""};
    // 199 NotEqual targets from 1000 upward match no item, so all six pass them; the last drops
    // Sales 30, and Kept gives 5.
    for (int i = 0; i < 199; ++i) c.criteria.push_back(Sales("AND", "NotEqual", 1000 + i));
    c.criteria.push_back(Sales("AND", "NotEqual", 30));
    cases.push_back(c);
  }
  {
    // The leading Group Equal none keeps nothing, so only the OR terms can bring items back: 197
    // match none, Sales 20 and 60 each add one, and Kept gives 2.
    Case c{"AND, then 199 OR", {Criterion("AND", "Group", "Text", "Equal", {"none"})}, ""};
    for (int i = 0; i < 197; ++i) c.criteria.push_back(Sales("OR", "Equal", 1000 + i));
    c.criteria.push_back(Sales("OR", "Equal", 20));
    c.criteria.push_back(Sales("OR", "Equal", 60));
    cases.push_back(c);
  }
  Case deepest{"50 changes after a run of 900", {}, ""};
  // The run of 900 AND NotEqual targets from 1000 upward keeps all six items and holds no change
  // of operator.
  for (int i = 0; i < 900; ++i) deepest.criteria.push_back(Sales("AND", "NotEqual", 1000 + i));
  for (int i = 0; i < 50; ++i) {
    // Operators alternate OR, AND, OR, each differing from the one before, the first differing
    // from the AND run, which makes 50 changes; every third is NotEqual, and targets cycle 0 to 60
    // in steps of 10 by i mod 7.
    deepest.criteria.push_back(Sales(i % 2 == 0 ? "OR" : "AND", i % 3 == 0 ? "NotEqual" : "Equal", 10.0 * (i % 7)));
  }
  cases.push_back(deepest);
  Case refused{"51 changes", deepest.criteria, "at most 50 can be combined in one query"};
  // The last of the 50 is AND (i = 49 is odd), so one more OR makes the 51st change.
  refused.criteria.push_back(Criterion("OR", "Group", "Text", "Equal", {"g3"}));
  cases.push_back(refused);

  for (const auto& c : cases) {
    // The expected count depends only on the criteria, so it is worked out once per case.
    const std::int64_t want = Kept(c.criteria);
    for (const auto& view : Views()) {
      SCOPED_TRACE(view.name + ", " + c.name);
      auto got = view.count(c.criteria);
      if (!c.refusal.empty()) {
        ASSERT_FALSE(got) << "shows " << *got << " items";
        // The whole message is fixed: it names the 51 changes found and the limit of 50.
        EXPECT_EQ(got.error().Message(),
                  "too many changes between AND and OR in the criteria: 51, at most 50 can be combined in one query");
        continue;
      }
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, want);
    }
  }
}

}  // namespace
}  // namespace apptest
