#pragma once

// Loading the data rows of an import into the project's RawData table: cells converted
// to their column types, conversion failures and repeated item IDs reported, rows
// optionally aggregated per item. The new rows replace RawData in one last transaction.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/dataimport/import_settings.hpp"
#include "app/dataimport/progress.hpp"
#include "app/dataimport/table_reader.hpp"
#include "legacy/project_file.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace dataimport {

// The aggregate functions an aggregated load accepts.
// FIRST takes its columns from the group's first row in file order, all from that one row;
// LAST likewise from the group's last row.
inline constexpr std::string_view kAggregations[] = {"COUNT", "GROUP_CONCAT", "SUM", "AVG",
                                                     "MIN",   "MAX",          "FIRST", "LAST"};

// Failures are listed for at most this many cells of each column, and rows.
inline constexpr std::size_t kMaxReportedFailures = 10'000;

struct InsertOptions {
  std::vector<std::string> id_columns;              // the columns typed "ID", in import order
  std::map<std::string, std::string> column_types;  // every column name to its type
  bool aggregate = false;                           // rows with the same item ID become one
  std::map<std::string, std::string> aggregations;  // column name to its aggregate function
  bool use_defaults = false;                        // failing cells take 0 or 1901-01-01
  bool use_import_date_format = true;               // else dates are read as year-month-day
};

struct InsertResult {
  // Empty on success; else one of the texts callers tell apart, such as "failed to
  // convert data in columns to column type" and "id column contains duplicate values".
  util::Error error;
  // Column name to the texts of its failing cells, in row order, the first
  // kMaxReportedFailures of each column.
  std::map<std::string, std::vector<std::string>> conversion_failures;
  // Column name to the number of its failing cells.
  std::map<std::string, std::int64_t> conversion_failure_counts;
  // The rows, as given, that hold a failing cell: the first kMaxReportedFailures.
  Rows failed_rows;
  // The names of the cells of each failed row, in order; empty when no row failed.
  std::vector<std::string> failed_row_columns;
  std::int64_t failed_row_count = 0;
  // Item ID (several ID columns: their cells joined with "_") to its number of rows,
  // for the IDs that repeat.
  std::map<std::string, std::int64_t> repeated_ids;
  // Number columns whose values read with the decimal and thousand separators swapped
  // rather than as chosen, to the number of their cells that read with them.
  std::map<std::string, std::int64_t> other_mark_cells;
  // Data rows read.
  std::int64_t rows = 0;
};

// Loads the data rows that reader yields (the header already taken) into RawData.
// column_names name the cells of each row, in order. On any failure the project is
// left as it was. On success the stored total row count is cleared; a failure to clear
// it is logged only, as the rows are committed by then.
InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, TableReader& reader,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress = {});

// The same for rows held in memory (without the header).
InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, const Rows& rows,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress = {});

inline constexpr std::string_view kBlankColumnName = "column names cannot be empty";

// Refuses empty and blank column names (kBlankColumnName), and names that repeat once
// sanitised, letter case ignored: "duplicate column names: %s" with each repeated name.
util::Error CheckColumnNames(const std::vector<std::string>& names);

}  // namespace dataimport
