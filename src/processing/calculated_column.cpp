/*
 * Evaluates a calculated-column node. ForEachColumnFormula runs one formula for each keyed value,
 * on the state rows holding that key, then the default formula on all remaining rows. Each step
 * writes node-table rows holding the item IDs and the value, and the values also go back into the
 * state table's column. There are two paths. The SQL path reads matching rows with a query and
 * writes in batches. The in-memory path evaluates loaded columns on several threads, queues the
 * node rows, and marks the changed state rows as pending.
 */
#include "processing/calculated_column.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "calculation/prepare_project.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/eval.hpp"
#include "processing/order.hpp"
#include "processing/row_order.hpp"
#include "processing/sql.hpp"
#include "processing/state_memory.hpp"
#include "util/format.hpp"
#include "util/parallel.hpp"

namespace processing {

namespace {

// The values one formula gave, item by item.
struct FormulaResults {
  // All the ID texts are packed into one string with end offsets, which avoids a string object per
  // ID. For example, with idCount 2, items (a,bc) and (d,e) give idText "abcde" and idEnd
  // [1,3,4,5]. Id(1,0) uses i=2 and begins at idEnd[1]=3 with length 1, giving "d".
  std::size_t idCount = 0;
  std::vector<std::int64_t> rowids;
  std::vector<double> values;      // as stored ("%f")
  std::string idText;              // every item's ID texts, back to back
  std::vector<std::size_t> idEnd;  // end of each ID text in idText

  std::size_t size() const { return values.size(); }
  std::string_view Id(std::size_t item, std::size_t k) const {
    const std::size_t i = item * idCount + k;
    const std::size_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }
};

// Reads the matching rows once and evaluates the formula for each; nothing is
// written. The first failing row ends the step.
// The row query of one formula: row id, ID columns and required columns of the items
// matching condition.
std::string FormulaRowsSql(const std::string& condition, const std::vector<std::string>& required,
                           const std::vector<std::string>& ids, const std::string& rowid, const std::string& table) {
  // Column 0 is the row id, columns 1 to n are the IDs, and the required columns come after them.
  // KeyText's k+1 and Int(0) below rely on this order. The condition is inserted as raw SQL.
  std::string select = util::Format("SELECT %s, %s", rowid, NameList(ids));
  if (!required.empty()) select += ", " + NameList(required);
  return util::Format("%s FROM %s WHERE %s", select, QuoteName(table), condition);
}

util::Result<FormulaResults> EvaluateFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula,
                                             const std::string& name, const std::string& condition,
                                             const std::vector<std::string>& required,
                                             const std::vector<std::string>& ids, const std::string& rowid,
                                             const std::string& table) {
  const std::string sql = FormulaRowsSql(condition, required, ids, rowid, table);

  const calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  // The names list the query's columns after the row id, hence the offset 1 here. The in-memory
  // path passes 0, because its columns start at the first ID.
  const auto bindings = BindSlots(prepared, names, 1);

  FormulaResults out;
  out.idCount = ids.size();
  std::vector<calculation::Value> slots;
  util::Error err =
      RunRows(project.Db, NeverCancelled(), sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
        while (rows.Next()) {
          // The slots vector is reused from row to row. The value is computed before the IDs are
          // read, and the first error ends the read with nothing kept.
          FillSlots(bindings, rows, isDate, nullptr, slots);
          auto value = EvaluateSlots(prepared, name, slots);
          if (!value) return value.error();
          for (std::size_t k = 0; k < ids.size(); ++k) {
            auto text = KeyText(rows, static_cast<int>(k) + 1, ids[k]);
            if (!text) return text.error();
            out.idText += *text;
            out.idEnd.push_back(out.idText.size());
          }
          out.rowids.push_back(rows.Int(0));
          out.values.push_back(StoredNumber(*value));
        }
        return util::Error();
      });
  if (err) return util::Fail(err);
  return out;
}

util::Error WriteNodeRows(legacy::ProjectFile& project, const std::string& nodeTable, const std::string& name,
                          const std::vector<std::string>& ids, const FormulaResults& results) {
  const std::string head =
      util::Format("INSERT INTO %s (%s, %s)", QuoteName(nodeTable), NameList(ids), QuoteName(name));
  const int width = static_cast<int>(ids.size()) + 1;
  // Each row binds the ID texts and then the value, which is why the width is the number of IDs
  // plus one. The ID views point into results, which outlives Run.
  return BatchWriter::ForInsert(head, width).Run(project.Db, results.size(), [&](std::size_t i, dbtools::Value* out) {
    for (std::size_t k = 0; k < ids.size(); ++k) out[k] = dbtools::Value(results.Id(i, k));
    out[ids.size()] = dbtools::Value(results.values[i]);
  });
}

}  // namespace

util::Error ExecuteSimpleFormula(legacy::XmlFormula formula, const std::string& nodeTable, const std::string& name,
                                 const std::string& condition, const std::vector<std::string>& required,
                                 const std::vector<std::string>& ids, legacy::ProjectFile& project) {
  // This path always reads the shown state table by its own name and fills only the node table.
  // The state column is not updated here.
  auto rowid = RowIdName(project.Db, legacy::kStateTable);
  if (!rowid) return rowid.error();
  auto results =
      EvaluateFormula(project, formula, name, condition, required, ids, *rowid, std::string(legacy::kStateTable));
  if (!results) return results.error();
  return WriteNodeRows(project, nodeTable, name, ids, *results);
}

util::Error ForEachColumnFormula(
    const legacy::XmlElementTypeCalculatedColumn& column,
    const std::function<util::Error(const legacy::XmlFormula&, const std::string&)>& step) {
  // With no keyed values the default formula covers every row. With keys A and B the steps are
  // "col = 'A'", then "col = 'B'", then "col NOT IN ('A', 'B')". A NULL key matches none of these,
  // because NOT IN then yields NULL.
  std::string defaultCondition = "1=1";
  if (!column.Values.empty()) {
    const std::string keyColumn = QuoteName(column.Column.Name);
    std::vector<std::string> keys;
    for (const auto& keyed : column.Values) {
      const std::string key = QuoteValue(keyed.Key);
      keys.push_back(key);
      if (util::Error e = step(keyed.Formula, util::Format("%s = %s", keyColumn, key))) return e;
    }
    defaultCondition = util::Format("%s NOT IN (%s)", keyColumn, Join(keys, ", "));
  }
  if (util::Error e = step(column.DefaultFormula, defaultCondition)) return e;
  return {};
}

util::Error ExecuteFormulaOnTable(legacy::ProjectFile& project, const legacy::XmlNode& node, const TableNames& names) {
  const auto& column = node.Element.CalculatedColumn;
  const std::string nodeTable = names.Node(node.TableName);
  // The node table is emptied first, because every step only inserts.
  if (util::Error e = ClearNodeTable(project, nodeTable)) return e;
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = RowIdName(project.Db, names.state);
  if (!rowid) return rowid.error();
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);

  // Every value written to the node table, in order, for the state-table copy.
  std::vector<std::pair<std::int64_t, double>> written;
  auto step = [&](const legacy::XmlFormula& formula, const std::string& condition) -> util::Error {
    auto results = EvaluateFormula(project, formula, column.Name, condition, required, *ids, *rowid, names.state);
    if (!results) return results.error();
    if (util::Error e = WriteNodeRows(project, nodeTable, column.Name, *ids, *results)) return e;
    for (std::size_t i = 0; i < results->size(); ++i) written.emplace_back(results->rowids[i], results->values[i]);
    return {};
  };

  if (util::Error e = ForEachColumnFormula(column, step)) return e;

  // With a single key, "= K" and "NOT IN (K)" cannot both hold, so merging only matters with two
  // or more keys.
  if (column.Values.size() > 1) {
    // An item that two keys cover (keys equal under the column's collation) keeps the
    // value written last.
    std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::int64_t, double>> last;
    last.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (i + 1 < written.size() && written[i + 1].first == written[i].first) continue;
      last.push_back(written[i]);
    }
    written = std::move(last);
  }
  return BatchWriter::ForUpdate(names.state, column.Name, *rowid)
      .Run(project.Db, written.size(), [&](std::size_t i, dbtools::Value* out) {
        out[0] = dbtools::Value(static_cast<long long>(written[i].first));
        out[1] = dbtools::Value(written[i].second);
      });
}

// ---- evaluation in memory ----

namespace {

// What one formula wrote: its rows (indices into the state table in memory; none: every
// row in order) and the stored number of each.
struct StepValues {
  // The pointers are shared so that the queued node-table writer can keep these vectors after the
  // step returns.
  std::shared_ptr<const std::vector<std::size_t>> rows;
  std::shared_ptr<const std::vector<double>> numbers;
  // Without a row list, entry i is memory row i.
  std::size_t Row(std::size_t i) const { return rows ? (*rows)[i] : i; }
};

// One formula over the rows it selects: evaluated from the columns in memory on several
// threads, its node-table rows queued. The rows are those the row query would return,
// in its order; the first failing one, in that order, ends the step.
util::Result<StepValues> EvaluateStepInMemory(StateMemory& memory, const legacy::XmlElementTypeCalculatedColumn& column,
                                              const std::string& nodeTable, const std::vector<std::string>& ids,
                                              const std::vector<std::string>& required, const std::string& rowid,
                                              const legacy::XmlFormula& formula, const std::string& condition) {
  legacy::ProjectFile& project = memory.Project();
  const std::string& state = memory.Names().state;
  const std::string sql = FormulaRowsSql(condition, required, ids, rowid, state);
  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  std::vector<const StateColumn*> columns;
  for (const auto& name : names) {
    auto c = memory.Get(name);
    if (!c) return util::Fail(c.error());
    columns.push_back(*c);
  }
  const calculation::PreparedFormula& prepared = memory.Prepared(formula.FormulaString);
  const auto bindings = BindSlots(prepared, names, 0);

  StepValues out;
  util::Error queryErr;
  // The query can be skipped only for the default with no keys, "1=1", on a table scanned in
  // memory order. Then every row is taken in order without querying.
  if (condition != "1=1" || !ScansStateTableInOrder(project.Db, sql, state)) {
    // The key column decides which rows match: the table must hold its values.
    if (condition != "1=1" && memory.AnyPending({column.Column.Name})) {
      if (util::Error e = memory.Flush()) return util::Fail(e);
    }
    auto rows = std::make_shared<std::vector<std::size_t>>();
    // A query error is held back. Evaluation still runs over the rows returned so far, and any
    // evaluation failure among them is reported before the query error.
    queryErr = QueryRows(memory, sql, *rows);
    out.rows = std::move(rows);
  }
  const std::size_t count = out.rows ? out.rows->size() : memory.RowCount();

  constexpr std::size_t kPart = 16384;
  // For example, 40000 rows in parts of 16384 gives 3 parts: rows 0 to 16383, 16384 to 32767, and
  // 32768 to 39999.
  const std::size_t parts = (count + kPart - 1) / kPart;
  auto numbers = std::make_shared<std::vector<double>>(count);
  std::vector<util::Error> failures(parts);
  std::atomic<std::size_t> firstFailed{parts};
  util::ParallelFor(parts, [&](std::size_t part) {
    // A part after the earliest part known to have failed does not start. A part already running
    // carries on until it ends or fails.
    if (part > firstFailed.load()) return;
    std::vector<calculation::Value> slots(bindings.size());
    const std::size_t end = std::min(count, (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < end; ++i) {
      const std::size_t row = out.Row(i);
      for (std::size_t s = 0; s < bindings.size(); ++s) {
        const int c = bindings[s].column;
        slots[s] = c < 0 ? calculation::Value::Unbound() : columns[static_cast<std::size_t>(c)]->FormulaValueAt(row);
      }
      auto value = EvaluateSlots(prepared, column.Name, slots);
      util::Error err = value ? util::Error() : value.error();
      for (std::size_t k = 0; k < ids.size() && !err; ++k) {
        const auto type = columns[k]->TypeAt(row);
        // The ID values are bound as text when the node rows are written, so a row whose ID has
        // any other type fails the step.
        if (type != dbtools::Value::Type::Text) err = KeyTypeError(type, ids[k]);
      }
      if (err) {
        failures[part] = std::move(err);
        // The loop lowers firstFailed to the smallest failing part, retrying when another thread
        // changed it. Each part stops at its first failing row and failures are scanned in part
        // order, so the error returned is that of the first failing row overall.
        for (std::size_t seen = firstFailed.load(); part < seen && !firstFailed.compare_exchange_weak(seen, part);) {
        }
        return;
      }
      (*numbers)[i] = StoredNumber(*value);
    }
  });
  for (const util::Error& err : failures) {
    if (err) return util::Fail(err);
  }
  if (queryErr) return util::Fail(queryErr);
  out.numbers = std::move(numbers);

  // The node-table rows, queued with the ID columns they name.
  std::vector<std::shared_ptr<const StateColumn>> idColumns;
  // Sharing the ID columns keeps them alive for as long as the queued writer needs them.
  for (std::size_t k = 0; k < ids.size(); ++k) idColumns.push_back(memory.Share(columns[k]));
  const std::string head =
      util::Format("INSERT INTO %s (%s, %s)", QuoteName(nodeTable), NameList(ids), QuoteName(column.Name));
  const int width = static_cast<int>(ids.size()) + 1;
  memory.Nodes().Add(
      nodeTable, BatchWriter::ForInsert(head, width), count,
      [out, idColumns](std::size_t i, sqlite3_stmt* stmt, int param) {
        const std::size_t row = out.Row(i);
        for (const auto& c : idColumns) {
          // SQLITE_STATIC means SQLite does not copy the text. The column data must stay alive and
          // unchanged until the statement runs, and the shared pointers held by the lambda keep it
          // alive.
          const std::string_view id = c->Text(row);
          if (int rc = sqlite3_bind_text64(stmt, param++, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8);
              rc != SQLITE_OK) {
            return rc;
          }
        }
        // The value takes the parameter after the last ID. The SQLite result code is returned to
        // the queue.
        return sqlite3_bind_double(stmt, param, (*out.numbers)[i]);
      });
  return out;
}

}  // namespace

bool FormulaFitsMemory(StateMemory& memory, const legacy::XmlNode& node) {
  const auto& column = node.Element.CalculatedColumn;
  auto ids = StateIdColumns(memory.Project());
  if (!ids) return false;
  auto affinity = memory.AffinityOf(column.Name);
  // A result column that is missing or has text affinity keeps this node on the SQL path, since
  // the in-memory results are stored as numbers.
  if (!affinity || *affinity == Affinity::Text) return false;
  std::vector<std::string> names = *ids;
  const auto required = GetRequiredColumnsFormula(column);
  names.insert(names.end(), required.begin(), required.end());
  for (const auto& name : names) {
    auto has = memory.HasColumn(name);
    // Every ID and required column must be available in memory, and a failed lookup counts as
    // missing.
    if (!has || !*has) return false;
  }
  return true;
}

util::Error ExecuteFormulaInMemory(StateMemory& memory, const legacy::XmlNode& node) {
  legacy::ProjectFile& project = memory.Project();
  const auto& column = node.Element.CalculatedColumn;
  const std::string nodeTable = memory.Names().Node(node.TableName);
  memory.ClearNodeTable(nodeTable);
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = memory.RowIdName();
  if (!rowid) return rowid.error();
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);
  std::vector<std::string> names = *ids;
  names.insert(names.end(), required.begin(), required.end());
  // All ID and required columns are loaded before the first step, so that Get in each step finds
  // them.
  if (util::Error e = memory.Load(names)) return e;

  std::vector<StepValues> steps;
  util::Error err = ForEachColumnFormula(column, [&](const legacy::XmlFormula& formula, const std::string& condition) {
    auto step = EvaluateStepInMemory(memory, column, nodeTable, *ids, required, *rowid, formula, condition);
    if (!step) return step.error();
    steps.push_back(std::move(*step));
    return util::Error();
  });
  if (err) return err;

  // Rows no formula selected keep the values they had; a row two keys selected keeps
  // the value written last.
  std::vector<bool> mask(memory.RowCount());
  std::size_t covered = 0;
  for (const auto& step : steps) {
    for (std::size_t i = 0; i < step.numbers->size(); ++i) {
      const std::size_t row = step.Row(i);
      // covered counts distinct rows. For example, in 10 rows, steps selecting rows {0,1,2} and
      // {2,3,4,5} cover 6 distinct rows.
      if (!mask[row]) ++covered;
      mask[row] = true;
    }
  }
  // The second argument tells Output whether some rows were left unselected.
  auto out = memory.Output(column.Name, covered < memory.RowCount());
  if (!out) return out.error();
  for (const auto& step : steps) {
    // The steps are stored in order, so a row selected by two keys ends with the later step's
    // value.
    for (std::size_t i = 0; i < step.numbers->size(); ++i) (*out)->StoreNumber(step.Row(i), (*step.numbers)[i]);
  }
  // The mask marks the rows whose value changed.
  memory.SetPending(*out, std::move(mask));
  return {};
}

}  // namespace processing
