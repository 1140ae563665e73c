// Paging through a sorted, searched and sliced grid: the pages together are exactly the
// rows of one ORDER BY query, whether a page is read by the query or by row id.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/views/row_order.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"
#include "app/support/criteria.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAreArray;

// 150 items: many ties in Sales and Region (texts differing in letter case only, which
// the column's collation sorts together), NULLs in Qty, IDs that are not in row order.
class GridPagingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Region", "Text"}, {"Sales", "Number"}, {"Qty", "Number"}};
    spec.rows = 0;
    OpenProject(spec, "paging.tulx");
    static const char* kRegions[] = {"North", "south", "NORTH", "East", "South"};
    for (int i = 0; i < 150; ++i) {
      const int id = (i * 37) % 150;
      Exec("INSERT INTO StateTable (ItemID, Region, Sales, Qty) VALUES (?, ?, ?, ?)",
           {"I" + std::to_string(id), kRegions[i % 5], static_cast<double>((i * 7) % 11),
            i % 9 == 0 ? dbtools::Value() : dbtools::Value(static_cast<std::int64_t>(i % 13))});
    }
    ASSERT_FALSE(clearSavedTotalRowCount(*app_));
    cache::ClearCache();
  }

  void Exec(const std::string& sql, std::vector<dbtools::Value> args = {}) {
    auto r = app_->Current().Project->Db.Exec(util::Context::Background(), sql, args);
    ASSERT_TRUE(r) << r.error().Message();
  }

  std::vector<std::string> Ids(const std::string& sql) {
    std::vector<std::string> out;
    auto rows = app_->Current().Project->Db.Query(util::Context::Background(), sql);
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out.push_back(rows->Get(0).AsText());
    return out;
  }
};

struct PagingCase {
  const char* name;
  std::string sort, direction, search, search_column;
  std::vector<legacy::XmlCriterion> criteria;
  std::string expected;  // the one query whose rows the pages must give
};

TEST_F(GridPagingTest, PagesTogetherAreTheRowsOfOneOrderedQuery) {
  const std::vector<PagingCase> cases = {
      {"number sort, text search, slicer",
       "Sales",
       "desc",
       "1",
       "ItemID",
       {Criterion("AND", "Region", "Text", "Equal", {"north"})},
       "SELECT ItemID FROM StateTable WHERE Region = 'north' AND ItemID LIKE '%1%' ORDER BY Sales DESC, rowid"},
      {"text sort with ties, number search",
       "Region",
       "asc",
       ">= 5",
       "Sales",
       {},
       "SELECT ItemID FROM StateTable WHERE Sales >= 5 ORDER BY Region, rowid"},
      {"sort with NULLs, descending",
       "Qty",
       "desc",
       "",
       "",
       {},
       "SELECT ItemID FROM StateTable ORDER BY Qty DESC, rowid"},
      {"the ID column, a criterion only",
       "",
       "",
       "",
       "",
       {Criterion("AND", "Sales", "Number", "Less", {"4"})},
       "SELECT ItemID FROM StateTable WHERE Sales < 4 ORDER BY ItemID, rowid"},
      {"nothing matches", "Sales", "asc", "none", "ItemID", {}, "SELECT ItemID FROM StateTable WHERE 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> expected = Ids(c.expected);
    constexpr std::int64_t kLimit = 7;
    // Page by page until a page comes back short: first as the query reads them
    // (while the order is being read), then again with the order read.
    for (const bool ordered : {false, true}) {
      SCOPED_TRACE(ordered ? "by row id" : "by query");
      cache::ClearCache();
      if (ordered) {
        app::dataQueryParams params;
        params.table = "StateTable";
        params.sortColumn = c.sort;
        params.sortDirection = c.direction;
        params.search = c.search;
        params.searchColumn = c.search_column;
        params.criteria = c.criteria;
        const auto& ids = app::FindOrStartRowOrder(*app_, app_->Current(), params, "rowid", 150)->Wait();
        ASSERT_TRUE(ids) << ids.error().Message();
        EXPECT_EQ(ids->size(), expected.size());
      }
      std::vector<std::string> paged;
      for (std::int64_t offset = 0;; offset += kLimit) {
        auto page =
            GetData(*app_, kLimit, offset, c.sort, c.direction, c.search, c.search_column, {"Sales"}, c.criteria);
        ASSERT_TRUE(page) << page.error().Message();
        EXPECT_EQ(page->row_count, static_cast<std::int64_t>(expected.size()));
        for (const auto& row : *page->rows) paged.push_back(row.at("ItemID").get<std::string>());
        if (page->rows->size() < static_cast<std::size_t>(kLimit)) break;
      }
      EXPECT_THAT(paged, ElementsAreArray(expected));
    }
    auto again = GetData(*app_, kLimit + 1, 0, c.sort, c.direction, c.search, c.search_column, {"Sales"}, c.criteria);
    ASSERT_TRUE(again) << again.error().Message();
    std::vector<std::string> first;
    for (const auto& row : *again->rows) first.push_back(row.at("ItemID").get<std::string>());
    const std::size_t n = std::min<std::size_t>(expected.size(), kLimit + 1);
    EXPECT_THAT(first, ElementsAreArray(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// Once the data changes (and the data cache is emptied, as every change does), the
// pages follow the new rows, not the order read before.
TEST_F(GridPagingTest, ChangedDataIsPagedAfresh) {
  const std::string sql = "SELECT ItemID FROM StateTable ORDER BY Sales DESC, rowid";
  app::dataQueryParams params;
  params.table = "StateTable";
  params.sortColumn = "Sales";
  params.sortDirection = "desc";
  auto page = [&](const std::vector<std::string>& expected) {
    const auto& ids = app::FindOrStartRowOrder(*app_, app_->Current(), params, "rowid", 150)->Wait();
    ASSERT_TRUE(ids) << ids.error().Message();
    auto got = GetData(*app_, 10, 10, "Sales", "desc", "", "", {"Sales"}, {});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->row_count, static_cast<std::int64_t>(expected.size()));
    std::vector<std::string> ids_on_page;
    for (const auto& row : *got->rows) ids_on_page.push_back(row.at("ItemID").get<std::string>());
    EXPECT_THAT(ids_on_page, ElementsAreArray(expected.begin() + 10, expected.begin() + 20));
  };
  page(Ids(sql));

  Exec("UPDATE StateTable SET Sales = 100 WHERE ItemID IN ('I3', 'I77')");
  Exec("DELETE FROM StateTable WHERE Sales = 10");
  cache::ClearCache();
  page(Ids(sql));
}

}  // namespace
}  // namespace apptest
