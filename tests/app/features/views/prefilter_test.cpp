/*
 * Exercises the pre-filter on a project's root node: storing its criteria, the previews and counts
 * of kept and removed rows, paging and sorting, the raw preview, column choice, behaviour with no
 * project, and the page's JSON calls. PrefilterTest opens a project, inserts generated raw rows
 * straight into RawData and clears host events, so each test sees only the events it causes.
 * Several tests evaluate the model with RecalculateAllData and compare the previews with the rows
 * the engine leaves in StateTable. Preview wraps GetFilterPreviewData and records a failure
 * instead of stopping the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/format.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds one criterion in the stored model's layout. Targets may be empty, and op defaults to
// "AND" so most calls pass only column, type, comparison and targets.
legacy::XmlCriterion Criterion(std::string column, std::string type, std::string compare,
                               std::vector<std::string> targets, std::string op = "AND") {
  legacy::XmlCriterion c;
  c.LogicOperator = std::move(op);
  c.Column = {std::move(column), std::move(type)};
  c.CompareType = std::move(compare);
  c.Target = std::move(targets);
  return c;
}

// Removes the rows whose Sales are 25 or more.
std::vector<legacy::XmlCriterion> SalesFilter() { return {Criterion("Sales", "Number", "EqualOrMore", {"25"})}; }

class PrefilterTest : public AppTest {
 protected:
  // The base fixture must be set up before Start runs, because Start relies on it.
  void SetUp() override {
    AppTest::SetUp();
    Start();
  }

  // A project with the given import columns and n raw rows: IDs "item000".., Sales
  // 0, 10, 20.., dates one day apart from 2024-05-01 and texts "<column><i>".
  void Open(std::vector<legacy::ImportColumn> columns, int n, std::optional<legacy::XmlModel> model = std::nullopt) {
    // The project is created and loaded before any row is written, because the inserts go through
    // the loaded project's database.
    ProjectSpec spec;
    spec.columns = std::move(columns);
    if (model) spec.model = std::move(*model);
    Load(Project("p.tulx", spec));
    // Builds the quoted column list and one placeholder per column. For the default columns this
    // gives "`ItemID`, `Sales`, `Group`, `Day`" and "?, ?, ?, ?". The backquotes are needed
    // because Group is an SQL keyword.
    std::string names, marks;
    for (const auto& c : spec.columns) {
      names += (names.empty() ? "`" : ", `") + c.Name + "`";
      marks += marks.empty() ? "?" : ", ?";
    }
    for (int i = 0; i < n; ++i) {
      std::vector<dbtools::Value> values;
      for (const auto& c : spec.columns) {
        if (c.ColumnType == "ID") {
          // Zero-padding keeps text order equal to row order up to item999, so sorting by ItemID
          // matches insertion order.
          values.emplace_back(util::Format("item%03d", i));
        } else if (c.ColumnType == "Number") {
          // Row i gets Sales i*10, so 5 rows hold 0, 10, 20, 30, 40.
          values.emplace_back(i * 10.0);
        } else if (c.ColumnType == "Date") {
          // Day i+1 of May, so the dates are valid only for n up to 31. Every test here that has a
          // Date column uses at most 8 rows.
          values.emplace_back(util::Format("2024-05-%02d", i + 1));
        } else {
          // Any other type gets the column name plus the row index, for example "Group1" for row
          // 1.
          values.emplace_back(c.Name + std::to_string(i));
        }
      }
      auto r =
          Db().Exec(util::Context::Background(), "INSERT INTO RawData (" + names + ") VALUES (" + marks + ")", values);
      // A failed ASSERT returns only from Open, not from the test that called it.
      ASSERT_TRUE(r) << r.error().Message();
    }
    // Loading and inserting may raise events, and clearing them lets later checks count only what
    // the test itself triggers.
    host_.ClearEvents();
  }

  void OpenDefault(int n = 5) { Open({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}, {"Day", "Date"}}, n); }

  // Requires an open project, since it dereferences the current project.
  dbtools::Pool Db() { return app_->Current().Project->Db; }

  // Dereferences page.rows, so the page must carry rows.
  std::vector<std::string> Ids(const app::DataHolder& page) {
    std::vector<std::string> out;
    for (const auto& row : *page.rows) out.push_back(row.at("ItemID").get<std::string>());
    return out;
  }

  std::vector<std::string> ColumnNames(const app::DataHolder& page) {
    std::vector<std::string> out;
    for (const auto& c : *page.columns) out.push_back(c.Name);
    return out;
  }

  app::DataHolder Preview(const std::vector<legacy::XmlCriterion>& criteria, bool excluded, std::int64_t limit = 100,
                          std::int64_t offset = 0, const std::string& sort = "", const std::string& dir = "asc") {
    // The trailing true differs from the false used when the grid's shown columns should decide
    // the columns.
    auto page = GetFilterPreviewData(*app_, criteria, excluded, limit, offset, sort, dir, true);
    EXPECT_TRUE(page) << page.error().Message();
    return page ? *page : app::DataHolder{};
  }
};

TEST_F(PrefilterTest, ReadsAndWritesTheRootCriteria) {
  OpenDefault();
  auto none = GetFilter(*app_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // A cached page and a total row count of 3 are set first, so the checks after UpdateFilter can
  // show that both are cleared.
  cache::StoreInCache<std::string>("page", "cached");
  ASSERT_FALSE(setTotalRowCount(*app_, 3));
  // The second criterion has no targets and a lower-case "or". It is expected to be dropped on
  // store.
  const std::vector<legacy::XmlCriterion> filter = {Criterion("Sales", "Number", "EqualOrMore", {"25"}),
                                                    Criterion("Group", "Text", "Equal", {}, "or")};
  ASSERT_FALSE(UpdateFilter(*app_, filter));

  auto model = GetModel(*app_);
  ASSERT_TRUE(model);
  // Node 0 is the root. A stored pre-filter points its table at FilteredData while its data still
  // comes from RawData.
  const auto& root = model->Nodes[0];
  EXPECT_EQ(root.TableName, "FilteredData");
  EXPECT_EQ(root.Element.DataTableName, "RawData");
  EXPECT_EQ(root.Element.FilteredTableName, "FilteredData");
  auto stored = GetFilter(*app_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u) << "a criterion without targets is not stored";
  EXPECT_EQ((*stored)[0].Target, std::vector<std::string>{"25"});
  EXPECT_THAT(StoredSetting("TotalRowCount"), testing::AnyOf("-1", "<absent>"));
  EXPECT_EQ(cache::GetFromCache<std::string>("page"), nullptr);
  EXPECT_THAT(host_.ForegroundEventNames(), ElementsAre("datasource_updated"));
  // The state table keeps the last evaluation until the model is evaluated again.
  auto count = Db().QueryRow(util::Context::Background(), "SELECT count(1) FROM StateTable");
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0].AsInt(), 3);

  // Only criteria without targets: no pre-filter at all.
  ASSERT_FALSE(UpdateFilter(*app_, {Criterion("Group", "Text", "Equal", {})}));
  model = GetModel(*app_);
  ASSERT_TRUE(model);
  // Without a pre-filter the root reads and names RawData directly.
  EXPECT_EQ(model->Nodes[0].TableName, "RawData");
  EXPECT_EQ(model->Nodes[0].Element.DataTableName, "RawData");
  EXPECT_EQ(model->Nodes[0].Element.FilteredTableName, "RawData");
  EXPECT_TRUE(GetFilter(*app_)->empty());
}

// A criterion the engine could not convert is refused, named, before anything is written:
// the stored pre-filter stays as it was. Plain numbers are stored.
TEST_F(PrefilterTest, RefusesACriterionItCannotConvertAndKeepsTheStoredOne) {
  OpenDefault();
  // A valid stored filter is needed first, so each refusal can be checked against it.
  ASSERT_FALSE(UpdateFilter(*app_, SalesFilter()));
  struct Case {
    std::string name;
    legacy::XmlCriterion criterion;
    std::string error;
  };
  const Case cases[] = {
      {"a decimal comma", Criterion("Sales", "Number", "Greater", {"2,5"}), "unable to parse number 2,5"},
      {"grouped with a decimal comma", Criterion("Sales", "Number", "Greater", {"1.000,5"}),
       "unable to parse number 1.000,5"},
      {"no number", Criterion("Sales", "Number", "Greater", {"abc"}), "unable to parse number abc"},
      {"separators in no format", Criterion("Sales", "Number", "Less", {"1,2,3"}), "unable to parse number 1,2,3"},
      {"one of several values", Criterion("Sales", "Number", "Equal", {"10", "2,5"}), "unable to parse number 2,5"},
      {"no date", Criterion("Day", "Date", "Less", {"31.12.2024"}), "unable to parse datetime 31.12.2024"},
      {"two values for Greater", Criterion("Sales", "Number", "Greater", {"1", "2"}),
       "no matching criterion comparetype Greater and targetvalue length 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    // A valid Group criterion comes first, so the error must come from the second one, and the
    // whole list is still refused.
    util::Error err = UpdateFilter(*app_, {Criterion("Group", "Text", "Equal", {"Group1"}), c.criterion});
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    auto stored = GetFilter(*app_);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].Target, std::vector<std::string>{"25"});
    // No event means nothing was written, not even the valid first criterion.
    EXPECT_THAT(host_.ForegroundEventNames(), testing::IsEmpty()) << "nothing was written";
  }
  EXPECT_THAT(host_.LogText(), HasSubstr("error converting criteria in UpdateFilter: "));

  // These targets are accepted and stored exactly as given. "1.000" is read with the decimal
  // point, "1e3" as an exponent.
  for (const std::string target : {"1000.5", "-7", "1e3", "1.000"}) {
    ASSERT_FALSE(UpdateFilter(*app_, {Criterion("Sales", "Number", "Greater", {target})})) << target;
    EXPECT_EQ(GetFilter(*app_)->at(0).Target, std::vector<std::string>{target});
  }
}

// Criteria an earlier version stored as typed: one that reads as a number keeps
// filtering as it did; one that does not is listed as stored, the previews and the counts
// name its error, and the evaluation fails, instead of leaving it out.
TEST_F(PrefilterTest, CriteriaStoredAsTypedByAnEarlierVersion) {
  // The root alone: the engine's run is the pre-filter and nothing else.
  legacy::XmlModel start;
  // Only the root node exists, so StateTable after evaluation holds exactly the rows the
  // pre-filter keeps.
  start.Nodes.push_back(FilteredRoot());
  Open({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}, {"Day", "Date"}}, 5, start);
  struct Case {
    std::string target;
    std::vector<std::string> kept;  // Sales 0, 10, 20, 30, 40: the rows above the target are removed
    std::string error;
  };
  // Greater removes the rows above the target. "15" keeps Sales 0 and 10, and "1.000" reads as 1.0
  // and keeps only Sales 0.
  const Case cases[] = {
      {"15", {"item000", "item001"}, ""},
      {"1.000", {"item000"}, ""},  // read with the decimal point, as before
      {"2,5", {}, "unable to parse number 2,5"},
      {"1.000,5", {}, "unable to parse number 1.000,5"},
      {"abc", {}, "unable to parse number abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto model = GetModel(*app_);
    ASSERT_TRUE(model);
    // Written through UpdateModel, which stores the targets as given, unlike UpdateFilter, which
    // refuses targets it cannot convert.
    model->Nodes[0].Element.Criteria = {Criterion("Sales", "Number", "Greater", {c.target})};
    ASSERT_FALSE(UpdateModel(*app_, *model, true));
    auto stored = GetFilter(*app_);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].Target, std::vector<std::string>{c.target});

    // Evaluated before the previews, but its result is checked only after them.
    util::Error evaluated = RecalculateAllData(*app_);
    for (bool excluded : {false, true}) {
      auto page = GetFilterPreviewData(*app_, *stored, excluded, 100, 0, "", "asc", true);
      auto count = GetFilterPreviewDataCount(*app_, *stored, excluded);
      // An unreadable target fails both the preview and the count, for either split, with the
      // parse error in the message.
      if (!c.error.empty()) {
        ASSERT_FALSE(page);
        EXPECT_THAT(page.error().Message(), HasSubstr(c.error));
        ASSERT_FALSE(count);
        EXPECT_THAT(count.error().Message(), HasSubstr(c.error));
        continue;
      }
      ASSERT_TRUE(page) << page.error().Message();
      ASSERT_TRUE(count) << count.error().Message();
      // Only the kept preview's ids are compared; the removed side is checked through its count.
      if (!excluded) {
        EXPECT_EQ(Ids(*page), c.kept);
      }
      const auto kept = static_cast<std::int64_t>(c.kept.size());
      // For target "15", 2 rows are kept, so the removed count is 5 - 2 = 3.
      EXPECT_EQ(*count, excluded ? 5 - kept : kept);
    }
    if (!c.error.empty()) {
      // the evaluation fails rather than leave the criterion out, and its log names why
      ASSERT_TRUE(evaluated);
      EXPECT_THAT(host_.LogText(), HasSubstr(c.error));
      continue;
    }
    ASSERT_FALSE(evaluated) << evaluated.Message();
    std::vector<std::string> engine_kept;
    // Ordering by ItemID makes the engine's rows comparable with the preview's default order.
    auto rows = Db().Query(util::Context::Background(), "SELECT ItemID FROM StateTable ORDER BY ItemID");
    ASSERT_TRUE(rows) << rows.error().Message();
    while (rows->Next()) engine_kept.push_back(rows->Text(0));
    EXPECT_EQ(engine_kept, c.kept);
  }
}

TEST_F(PrefilterTest, PreviewsShowTheKeptOrTheRemovedRows) {
  OpenDefault(5);
  // No criteria: everything is kept and nothing removed.
  EXPECT_THAT(Ids(Preview({}, false)), ElementsAre("item000", "item001", "item002", "item003", "item004"));
  // With no criteria the removed preview still returns a rows list, but an empty one.
  EXPECT_TRUE(Preview({}, true).rows->empty());
  EXPECT_EQ(*GetFilterPreviewDataCount(*app_, {}, false), 5);
  EXPECT_EQ(*GetFilterPreviewDataCount(*app_, {}, true), 0);

  // The Sales of 0, 10 and 20 stay below 25 and are kept; 30 and 40 are removed.
  auto kept = Preview(SalesFilter(), false);
  EXPECT_THAT(Ids(kept), ElementsAre("item000", "item001", "item002"));
  EXPECT_EQ(kept.row_count, 3);
  EXPECT_EQ(kept.total_row_count, 3);
  auto removed = Preview(SalesFilter(), true);
  EXPECT_THAT(Ids(removed), ElementsAre("item003", "item004"));
  EXPECT_EQ(removed.row_count, 2);
  // The two counts always add up to the 5 raw rows.
  EXPECT_EQ(
      *GetFilterPreviewDataCount(*app_, SalesFilter(), false) + *GetFilterPreviewDataCount(*app_, SalesFilter(), true),
      5);

  // The record: import columns with their types, values as read, no totals.
  EXPECT_THAT(ColumnNames(kept), ElementsAre("ItemID", "Sales", "Group", "Day"));
  // Column 3 is Day and keeps its import type.
  EXPECT_EQ((*kept.columns)[3].Type, "Date");
  const auto& row = (*kept.rows)[1];
  EXPECT_EQ(row.at("Sales").get<double>(), 10.0);
  EXPECT_EQ(row.at("Group").get<std::string>(), "Group1");
  // Row 1's date "2024-05-02" comes back in ISO form with midnight UTC.
  EXPECT_EQ(row.at("Day").get<std::string>(), "2024-05-02T00:00:00Z");
  // The totals map is present but empty, which the page receives as {}.
  ASSERT_TRUE(kept.column_totals);
  EXPECT_TRUE(kept.column_totals->empty());
  EXPECT_EQ(*kept.column_type_map, (std::map<std::string, std::string>{
                                       {"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}, {"Day", "Date"}}));
}

// Rows whose criterion is NULL: the engine keeps them, and so does the preview of the
// kept rows; the two previews together hold every raw row.
TEST_F(PrefilterTest, PreviewsSplitTheRowsAsTheEngineDoes) {
  // The root alone: the engine's run is the pre-filter and nothing else.
  legacy::XmlModel model;
  model.Nodes.push_back(FilteredRoot());
  Open({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}, {"Day", "Date"}}, 5, model);
  // A NULL Sales on item004 makes the Sales criteria meet a NULL.
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "UPDATE RawData SET Sales = NULL WHERE ItemID = 'item004'"));
  // A NULL Group on item001 makes the Group criteria meet a NULL.
  ASSERT_TRUE(Db().Exec(util::Context::Background(), "UPDATE RawData SET `Group` = NULL WHERE ItemID = 'item001'"));
  // The filters test a number comparison, a text equality, and an OR of the two.
  const std::vector<legacy::XmlCriterion> filters[] = {
      SalesFilter(),
      {Criterion("Group", "Text", "Equal", {"Group2"})},
      {Criterion("Sales", "Number", "Less", {"15"}), Criterion("Group", "Text", "Equal", {"Group3"}, "OR")},
  };
  for (const auto& filter : filters) {
    ASSERT_FALSE(UpdateFilter(*app_, filter));
    util::Error err = RecalculateAllData(*app_);
    ASSERT_FALSE(err) << err.Message() << "\n" << host_.LogText();
    std::vector<std::string> engine_kept;
    auto rows = Db().Query(util::Context::Background(), "SELECT ItemID FROM StateTable ORDER BY ItemID");
    ASSERT_TRUE(rows) << rows.error().Message();
    while (rows->Next()) engine_kept.push_back(rows->Text(0));

    auto kept = Preview(filter, false);
    auto removed = Preview(filter, true);
    // The kept preview must match exactly what the engine left in StateTable, NULL rows included.
    EXPECT_EQ(Ids(kept), engine_kept) << filter.front().Column.Name;
    EXPECT_EQ(kept.row_count + removed.row_count, 5);
    // Neither preview holds a row the other has.
    for (const auto& id : Ids(removed)) {
      EXPECT_EQ(std::count(engine_kept.begin(), engine_kept.end(), id), 0) << id;
    }
  }
}

TEST_F(PrefilterTest, PagesAndSortsThePreview) {
  OpenDefault(8);
  // Limit 3 at offset 2 gives rows 2 to 4.
  EXPECT_THAT(Ids(Preview({}, false, 3, 2)), ElementsAre("item002", "item003", "item004"));
  // Descending by Sales puts 70 and 60 first.
  EXPECT_THAT(Ids(Preview({}, false, 2, 0, "Sales", "desc")), ElementsAre("item007", "item006"));
  // Only lower-case "desc" reverses the order; "DESC" gives ascending order here.
  EXPECT_THAT(Ids(Preview({}, false, 2, 0, "Sales", "DESC")), ElementsAre("item000", "item001"));
  // Offset 6 with limit 3 over 8 rows leaves only the last 2.
  auto page = Preview({}, false, 3, 6);
  EXPECT_THAT(Ids(page), ElementsAre("item006", "item007"));
  EXPECT_EQ(page.row_count, 8) << "the count covers the whole group, not the page";
}

// UpdateFilter drops criteria without targets, but the previews and counts take them as given and
// fail.
TEST_F(PrefilterTest, CriteriaWithoutTargetsFailBothPreviewsAndCounts) {
  OpenDefault();
  const std::vector<legacy::XmlCriterion> untouched = {Criterion("Group", "Text", "Equal", {})};
  for (bool excluded : {false, true}) {
    auto page = GetFilterPreviewData(*app_, untouched, excluded, 100, 0, "", "asc", true);
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error().Message(), HasSubstr("failed generating data query: "));
    EXPECT_THAT(page.error().Message(), HasSubstr("no matching criterion comparetype Equal and targetvalue length 0"));
    auto count = GetFilterPreviewDataCount(*app_, untouched, excluded);
    ASSERT_FALSE(count);
    EXPECT_THAT(count.error().Message(), HasSubstr("no matching criterion comparetype Equal and targetvalue length 0"));
  }
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting data query in GetFilterPreviewData: "));
}

TEST_F(PrefilterTest, BadSortColumnIsReportedWithTheFixedMessage) {
  OpenDefault();
  // A sort column that names no column fails with a fixed message; the detail goes only to the
  // log.
  auto page = GetFilterPreviewData(*app_, {}, false, 10, 0, "Nope`; DROP TABLE RawData; --", "asc", true);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Message(), "failed getting data for query");
  EXPECT_THAT(host_.LogText(), HasSubstr("in GetFilterPreviewData: "));
  // The count still finds all 5 rows, so RawData is unchanged.
  EXPECT_EQ(*GetFilterPreviewDataCount(*app_, {}, false), 5);
}

TEST_F(PrefilterTest, RawPreviewShowsEveryImportColumnAndTheFirstHundredRows) {
  std::vector<legacy::ImportColumn> columns = {{"ItemID", "ID"}};
  // ItemID plus C01 to C29 makes 30 columns.
  for (int i = 1; i < 30; ++i) columns.push_back({util::Format("C%02d", i), "Text"});
  Open(columns, 120);
  // A five-column shown setting must not narrow the raw preview.
  ASSERT_FALSE(UpdateSetting(*app_, "ShownColumnsSetting",
                             std::vector<settings::ShownColumnSetting>{
                                 {"C01", "Text"}, {"C02", "Text"}, {"C03", "Text"}, {"C04", "Text"}, {"C05", "Text"}}));
  auto page = GetRawPreviewData(*app_);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->columns->size(), 30u);
  // Only the first 100 of 120 rows are returned, while row_count gives all 120.
  EXPECT_EQ(page->rows->size(), 100u);
  EXPECT_EQ(page->rows->front().at("ItemID"), "item000");
  EXPECT_EQ(page->rows->back().at("ItemID"), "item099");
  EXPECT_EQ(page->rows->back().size(), 30u);
  EXPECT_EQ(page->row_count, 120);
}

TEST_F(PrefilterTest, WithoutAllColumnsTheGridsImportColumnsAreShown) {
  std::vector<legacy::ImportColumn> columns = {{"ItemID", "ID"}};
  // ItemID plus C01 to C12 makes 13 import columns.
  for (int i = 1; i <= 12; ++i) columns.push_back({util::Format("C%02d", i), "Text"});
  Open(columns, 2);
  auto names = [&] {
    cache::ClearCache();  // the page is cached by its arguments alone
    // The false argument makes the columns follow the grid's shown-columns setting rather than
    // listing every import column.
    auto page = GetFilterPreviewData(*app_, {}, false, 10, 0, "", "asc", false);
    EXPECT_TRUE(page) << page.error().Message();
    return page ? ColumnNames(*page) : std::vector<std::string>{};
  };
  // No shown-columns setting: the grid's default columns that are imported, here every one.
  EXPECT_THAT(names(), ElementsAre("ItemID", "C01", "C02", "C03", "C04", "C05", "C06", "C07", "C08", "C09", "C10",
                                   "C11", "C12"));

  // Margin is not an import column, so it is left out, and the setting's order (C12 before C03) is
  // kept.
  ASSERT_FALSE(
      UpdateSetting(*app_, "ShownColumnsSetting",
                    std::vector<settings::ShownColumnSetting>{{"C12", "Text"}, {"Margin", "Number"}, {"C03", "Text"}}));
  EXPECT_THAT(names(), ElementsAre("C12", "C03"));

  // Only calculated columns shown in the grid: back to the first ten.
  ASSERT_FALSE(
      UpdateSetting(*app_, "ShownColumnsSetting", std::vector<settings::ShownColumnSetting>{{"Margin", "Number"}}));
  // With no shown import column, the grid falls back to the first 10 of the 13 import columns.
  EXPECT_EQ(names().size(), 10u);
}

// No project is opened here; SetUp only starts the app.
TEST_F(PrefilterTest, WithoutAProjectThePreviewIsEmpty) {
  auto page = GetFilterPreviewData(*app_, {}, false, 100, 0, "", "asc", true);
  ASSERT_TRUE(page);
  // The rows and columns are left unset, not empty.
  EXPECT_FALSE(page->rows);
  EXPECT_FALSE(page->columns);
  EXPECT_EQ(page->row_count, 0);
  auto filter = GetFilter(*app_);
  ASSERT_FALSE(filter);
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting root node in GetFilter: "));
  // The returned error being set means UpdateFilter failed for lack of a model.
  EXPECT_TRUE(UpdateFilter(*app_, SalesFilter()));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting model in UpdateFilter: "));
}

// The page's calls: criteria as JSON, an empty filter as [] and an empty totals map as {}.
TEST_F(PrefilterTest, ThePageCallsThroughTheContract) {
  // Four rows with Sales 0, 10, 20 and 30.
  OpenDefault(4);
  auto bound = PageDispatcher();
  ASSERT_TRUE(bound);
  host::Dispatcher& d = *bound;
  using Json = host::Json;

  // An empty filter comes back as a JSON array, not null.
  EXPECT_EQ(d.Call("GetFilter", Json::array()).value(), Json::array());
  const Json criterion = {{"LogicOperator", "AND"},
                          {"Column", {{"Name", "Sales"}, {"ColumnType", "Number"}}},
                          {"CompareType", "EqualOrMore"},
                          {"Target", Json::array({"15"})}};
  // The call's arguments are an array whose single element is the criteria array.
  ASSERT_TRUE(d.Call("UpdateFilter", Json::array({Json::array({criterion})})));
  EXPECT_EQ(d.Call("GetFilter", Json::array()).value().at(0)["Target"], Json::array({"15"}));

  // EqualOrMore 15 removes Sales 20 and 30, so the removed preview (true) holds 2 rows, as does
  // the kept count below.
  auto page = d.Call("GetFilterPreviewData", Json::array({Json::array({criterion}), true, 100, 0, "", "asc", true}));
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ((*page)["row_count"], 2);
  EXPECT_EQ((*page)["rows"].size(), 2u);
  EXPECT_EQ((*page)["column_totals"], Json::object());
  EXPECT_EQ((*page)["columns"][0], (Json{{"name", "ItemID"}, {"type", "ID"}}));
  EXPECT_EQ(d.Call("GetFilterPreviewDataCount", Json::array({Json::array({criterion}), false})).value(), 2);
  // A string where the removed flag expects a bool makes the call fail.
  EXPECT_FALSE(d.Call("GetFilterPreviewDataCount", Json::array({Json::array({criterion}), "yes"})));

  // The raw preview holds all 4 rows, whatever the stored filter.
  auto raw = d.Call("GetRawPreviewData", Json::array());
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ((*raw)["rows"].size(), 4u);
}

}  // namespace
}  // namespace apptest
