#pragma once

// Records of the column catalogue and of column values as the page receives them.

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
void to_json(nlohmann::json& j, const ColumnWithType& c);
void from_json(const nlohmann::json& j, ColumnWithType& c);

}  // namespace data

namespace app {

// One value of a column as the page receives it: text, a number, a date-time (text in
// the form "2006-01-02T15:04:05.999999Z", always UTC) for columns declared as dates, or null.
using ColumnValue = nlohmann::ordered_json;

}  // namespace app
