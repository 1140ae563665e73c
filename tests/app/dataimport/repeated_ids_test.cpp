// Repeated item IDs of loads too large for one batch: a load stops storing its rows once
// it is bound to be refused, and still counts every repeated ID exactly.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dataimport/init_tables.hpp"
#include "app/dataimport/raw_data.hpp"
#include "new_project.hpp"

namespace dataimport {
namespace {

using Table = std::vector<std::vector<std::string>>;
using Counts = std::map<std::string, std::int64_t>;

TEST(RepeatedIdsTest, CountedExactlyWhereverTheyFirstRepeat) {
  constexpr int kRows = 40'000;  // several batches of the reader
  auto unique_rows = [] {
    Rows rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({"I" + std::to_string(i), std::to_string(i)});
    return rows;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<int, Rows>> inserts;  // rows put before the row at that position
    std::string error;
    Counts repeated;
    std::int64_t failed_rows = 0;
  };
  const std::vector<Case> cases = {
      {"in the first batch", {{2, {{"I0", "1"}}}}, "id column contains duplicate values", {{"I0", 2}}},
      {"long after the rows they repeat",
       {{30'000, {{"I5", "1"}, {"I29999", "2"}}}, {kRows, {{"I5", "3"}}}},
       "id column contains duplicate values",
       {{"I5", 3}, {"I29999", 2}}},
      {"after a failing cell",
       {{100, {{"X", "bad"}}}, {25'000, {{"I7", "1"}}}, {kRows, {{"X", "2"}}}},
       "failed to convert data in columns to column type",
       {{"I7", 2}, {"X", 2}},
       1},
      {"never", {}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewProject p;
    const std::vector<std::pair<std::string, std::string>> columns = {{"Item", "ID"}, {"Qty", "Number"}};
    const ImportSettings settings = Settings(columns);
    ASSERT_FALSE(InitTables(p.project, util::Context::Background(), settings));
    InsertOptions options;
    options.column_types = {{"Item", "ID"}, {"Qty", "Number"}};
    options.id_columns = {"Item"};
    ASSERT_FALSE(InsertRawData(util::Context::Background(), p.project, Rows{{"OLD", "1"}}, {"Item", "Qty"}, settings,
                               options)
                     .error);

    Rows rows = unique_rows();
    for (auto it = c.inserts.rbegin(); it != c.inserts.rend(); ++it) {
      rows.insert(rows.begin() + it->first, it->second.begin(), it->second.end());
    }
    auto r = InsertRawData(util::Context::Background(), p.project, rows, {"Item", "Qty"}, settings, options);
    EXPECT_EQ(r.error.Message(), c.error);
    EXPECT_EQ(r.repeated_ids, c.repeated);
    EXPECT_EQ(r.failed_row_count, c.failed_rows);
    EXPECT_EQ(r.rows, static_cast<std::int64_t>(rows.size()));
    const Table stored = p.Query("SELECT count(*) FROM RawData");
    EXPECT_EQ(stored, (Table{{c.error.empty() ? std::to_string(rows.size()) : "1"}}));
    // Nothing of a refused load is left beside the project's tables.
    EXPECT_EQ(p.Query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'ov_%'"), (Table{{"0"}}));
  }
}

}  // namespace
}  // namespace dataimport
