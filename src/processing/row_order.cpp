/*
 * Decides from SQLite's query plan whether a query reads the state table once, front to back, and
 * maps the row ids a query returns onto positions in the in-memory state rows.
 */
#include "processing/row_order.hpp"

#include <sqlite3.h>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "processing/state_memory.hpp"

namespace processing {

bool ScansStateTableInOrder(dbtools::Pool& db, const std::string& sql, std::string_view name) {
  auto rows = db.Query(NeverCancelled(), "EXPLAIN QUERY PLAN " + sql);
  if (!rows) return false;
  const std::string table(name);
  int scans = 0;
  bool other = false;
  while (rows->Next()) {
    const std::string detail = rows->Text(rows->ColumnCount() - 1);
    // The plan's last column is its detail text, and both spellings of a plain table scan are
    // accepted. Any other mention of the table (such as an index search), a temporary B-tree (a
    // sort) or a correlated subquery rules out reading in order.
    if (detail == "SCAN " + table || detail == "SCAN TABLE " + table) {
      ++scans;
    } else if (detail.find(table) != std::string::npos || detail.find("TEMP B-TREE") != std::string::npos ||
               detail.find("CORRELATED") != std::string::npos) {
      other = true;
    }
  }
  return !rows->Err() && scans == 1 && !other;
}

util::Error QueryRows(StateMemory& memory, const std::string& sql, std::vector<std::size_t>& rows) {
  // The query reads the table: the rows to be copied into it are copied first.
  if (memory.CopyDeferred()) {
    if (util::Error e = memory.Flush()) return e;
  }
  // The ids are fetched only after the flush, so rows copied in by it can be found by IndexOf.
  auto ids = memory.RowIds();
  if (!ids) return ids.error();
  auto result = memory.Project().Db.Query(NeverCancelled(), sql);
  if (!result) return result.error();
  while (result->Next()) {
    auto row = memory.IndexOf(result->Int(0));
    if (!row) return util::Error("the state table changed while it was being evaluated");
    rows.push_back(*row);
  }
  return result->Err();
}

}  // namespace processing
