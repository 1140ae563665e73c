#pragma once

// A table read in row id order by several connections at once, each reading one range of
// row ids, all of them from the same committed state of the database: their read
// transactions start while no other connection commits, which a connection outside any
// transaction checks (PRAGMA data_version) before and after they start.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/error.hpp"

struct sqlite3_stmt;

namespace processing {

struct RangeScan {
  std::string db_path;
  std::string table;    // quoted
  std::string rowid;    // the name the row id is read by
  std::string columns;  // what each row gives after its row id: ", a, b"
  std::size_t parts = 0;
};

// Called once every range's row count is known and before any row is read.
using RangesCounted = std::function<util::Error(const std::vector<std::size_t>& counts)>;
// Called for each row, with the row's place among all rows and its range; the statement's
// result column 0 is the row id, the columns follow. Rows of one range come in order, on
// one thread; ranges run at once.
using RangeRow = std::function<util::Error(std::size_t part, std::size_t row, sqlite3_stmt* stmt)>;

// Reads the table's rows. False, with nothing read, when the table is empty, when the
// readers cannot start or another connection committed while they started: the caller
// then reads alone.
util::Result<bool> ScanInRanges(const RangeScan& scan, const RangesCounted& counted, const RangeRow& row);

}  // namespace processing
