#pragma once

// The matching row count and the sums of number columns of the state table under a
// condition, read by row-id ranges on several connections at once.
//
// The sums are added up in row-id order exactly as SQLite's sum() adds them in one
// full scan (integers exactly, every value also into a double in turn), so they equal
// "SELECT coalesce(sum(`c`),0), ... FROM StateTable WHERE (condition)" bit for bit.
// Where that cannot be guaranteed the answer is "not read" and the caller runs that
// statement: the statement would not scan the table in row-id order, a summed value is
// text or a blob, an integer prefix sum might leave the 64-bit range, the calling
// thread has changes of its own in a transaction, a commit came between the snapshot the
// caller reads (its read transaction's, else the database as the call began) and those of
// the other connections, or the table is too small to be worth splitting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "util/error.hpp"

namespace app {

struct ScanTotals {
  std::int64_t count = 0;
  std::vector<double> sums;  // one per column, in the order asked
};

struct ScanTotalsOptions {
  std::int64_t chunk_rows = 16384;  // row ids per range; tables under two ranges are not split
  int workers = 4;                  // connections reading at once
};

// The options the grid uses (tests make the ranges small).
ScanTotalsOptions& DefaultScanTotalsOptions();

// condition: the WHERE expression as the data query builds it; aggregate_sql: the one
// statement the result stands for (its plan decides whether the split is exact);
// row_id: the name addressing the state table's row id.
util::Result<std::optional<ScanTotals>> ScanCountAndSums(const OpenProject& open, const std::string& condition,
                                                         const std::vector<std::string>& columns,
                                                         const std::string& aggregate_sql, const std::string& row_id,
                                                         const ScanTotalsOptions& options = DefaultScanTotalsOptions());

}  // namespace app
