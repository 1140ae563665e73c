#pragma once

// The data grid's page record: rows of the state table with counts and totals.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/columns.hpp"

namespace dbtools {
class Rows;
}

namespace app {

// One page of rows. Without an open project the lists and maps are absent (null).
struct DataHolder {
  std::optional<std::vector<data::ColumnWithType>> columns;
  // One object per row, column name -> value (number, text, date-time text, null).
  std::optional<std::vector<nlohmann::ordered_json>> rows;
  std::int64_t row_count = 0;
  std::int64_t total_row_count = 0;
  std::optional<std::map<std::string, double>> column_totals;
  std::optional<std::map<std::string, std::string>> column_type_map;
};

void to_json(nlohmann::ordered_json& j, const DataHolder& v);
void to_json(nlohmann::json& j, const DataHolder& v);

// The memory a cached page holds.
std::size_t CacheBytes(const DataHolder& v);

// One cell of a result row as a page carries it; cells of Date columns as date-time texts.
nlohmann::ordered_json PageCell(const dbtools::Rows& rows, int column, bool date_column);

}  // namespace app
