#pragma once

// The rows an export writes: one cell per column, read one row at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dbtools/pool.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace dataexport {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// Null, text, a whole number, a floating-point number, a boolean or a date-time.
using Cell = std::variant<std::monostate, std::string, std::int64_t, double, bool, DateTime>;
using Row = std::vector<Cell>;

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Reads the next row, one cell per column in column order; false at the end.
  virtual util::Result<bool> Next(Row& row) = 0;
};

// A date-time written as the data pages carry it ("2024-02-29T10:00:00.5Z",
// "2024-02-29 10:00:00+00:00", "2024-02-29"); nullopt for other text.
std::optional<DateTime> ParseDateTimeText(std::string_view text);

// One page value as a cell; text of a Date column that reads as a date-time becomes one.
Cell CellFromJson(const nlohmann::ordered_json& value, bool date_column);

// The rows of a data page (column name to value), cells in the order of columns; a
// column missing from a row is null. The rows (not the columns) must outlive the source.
std::unique_ptr<RowSource> JsonRows(const std::vector<nlohmann::ordered_json>& rows,
                                    const std::vector<legacy::XmlColumn>& columns);

// Reads one cell of the current row of a query; the flag says the column is a Date column.
using CellReader = Cell (*)(const dbtools::Rows& rows, int column, bool date_column);

// A stored value: Date columns' values become date-times (text as written by the project,
// integers as Unix times, in milliseconds beyond 10^12), numbers stay numbers.
Cell StoredCell(const dbtools::Rows& rows, int column, bool date_column);

// The rows of a query whose result columns are the given columns, in order, each cell read
// by `read`. The rows are read as they are asked for; the cursor must outlive the source.
std::unique_ptr<RowSource> QueryRows(dbtools::Rows& rows, const std::vector<legacy::XmlColumn>& columns,
                                     CellReader read = StoredCell);

}  // namespace dataexport
