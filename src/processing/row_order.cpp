#include "processing/row_order.hpp"

#include <sqlite3.h>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "processing/state_memory.hpp"

namespace processing {

bool ScansStateTableInOrder(dbtools::Pool& db, const std::string& sql) {
  auto rows = db.Query(NeverCancelled(), "EXPLAIN QUERY PLAN " + sql);
  if (!rows) return false;
  std::vector<std::string> steps;
  while (rows->Next()) steps.push_back(rows->Text(rows->ColumnCount() - 1));
  if (rows->Err()) return false;
  const std::string table(legacy::kStateTable);
  return steps.size() == 1 && (steps[0] == "SCAN " + table || steps[0] == "SCAN TABLE " + table);
}

util::Error QueryRows(StateMemory& memory, const std::string& sql, std::vector<std::size_t>& rows) {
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
