#pragma once

// Records every feature shares: the column catalogue, the limit slicer and column values
// as the page receives them.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace data {

// A column name and its type ("ID", "Text", "Number", "Date", "NewABC", "OldABC", ...).
struct ColumnWithType {
  std::string Name;
  std::string Type;

  friend bool operator==(const ColumnWithType&, const ColumnWithType&) = default;
};

void to_json(nlohmann::ordered_json& j, const ColumnWithType& c);
void from_json(const nlohmann::ordered_json& j, ColumnWithType& c);

}  // namespace data

namespace app {

// The top or bottom N rows of the state table by one column.
struct LimitSlicer {
  std::string sort_direction;  // "desc": the N largest; anything else the N smallest
  data::ColumnWithType sort_column;
  std::int64_t limit = 0;

  friend bool operator==(const LimitSlicer&, const LimitSlicer&) = default;
};

void to_json(nlohmann::ordered_json& j, const LimitSlicer& v);
void from_json(const nlohmann::ordered_json& j, LimitSlicer& v);

// One value of a column as the page receives it: text, a number, a date-time (text in
// the form "2006-01-02T15:04:05.999999Z", always UTC) for columns declared as dates, or null.
using ColumnValue = nlohmann::ordered_json;

}  // namespace app
