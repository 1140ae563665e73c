/*
 * Evaluates calculated-column formulas over the rows of the simulation state table and answers
 * single-item formula queries. A process-wide cache keyed by project handle, database file and
 * formula text holds prepared formulas. SimItems reads each row's rowid and item key once, in
 * rowid order, and indexes the keys in an open-addressing table so that rows sharing a key share
 * one slot. RowValues keeps a number and a presence flag per slot over a shared SimItems.
 * CalculateFormulaRows fills a RowValues one conditional formula at a time, and the single-item
 * functions query one item's row and fold in caller-given numbers.
 */
#include "processing/in_memory.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "calculation/prepare_project.hpp"
#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "processing/calculated_column.hpp"
#include "processing/graph.hpp"
#include "processing/order.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// How often a loop over rows looks at the context: every 1024 rows.
constexpr std::size_t kCheckEvery = 1023;

// The process-wide cache of prepared formulas: (project handle, formula text).
struct Cache {
  struct Key {
    const legacy::ProjectFile* project;
    std::string dbFile;  // tells apart handles that reuse an address
    std::string formula;
    bool operator<(const Key& o) const {
      return std::tie(project, dbFile, formula) < std::tie(o.project, o.dbFile, o.formula);
    }
  };
  // Lookups take a shared lock and inserts take an exclusive one, so concurrent readers do not
  // block each other.
  std::shared_mutex mu;
  // Nothing in this file removes entries, so the cache grows with each distinct project handle,
  // file and formula text it sees.
  std::map<Key, calculation::PreparedFormula> entries;
};

Cache& FormulaCache() {
  static Cache cache;
  return cache;
}

}  // namespace

calculation::PreparedFormula getPreparedFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula) {
  Cache& cache = FormulaCache();
  Cache::Key key{&project, project.DbFile, formula.FormulaString};
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.entries.find(key);
    // The prepared formula is returned by value, so the caller's copy stays valid after the shared
    // lock is released.
    if (it != cache.entries.end()) return it->second;
  }
  // Preparation happens outside any lock. Two threads that miss the same key both prepare it, and
  // insert_or_assign keeps whichever inserts last.
  calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  std::unique_lock lock(cache.mu);
  cache.entries.insert_or_assign(std::move(key), prepared);
  return prepared;
}

std::size_t preparedFormulaCacheSize() {
  Cache& cache = FormulaCache();
  std::shared_lock lock(cache.mu);
  return cache.entries.size();
}

// ---- SimItems ----

std::string SimTable(const util::Context& ctx) {
  // A non-empty string stored under SimStateTableKey in the context names the table; a missing or
  // empty value falls back to legacy::kStateTable.
  if (const auto* table = ctx.ValueAs<std::string>(SimStateTableKey); table != nullptr && !table->empty()) {
    return *table;
  }
  return std::string(legacy::kStateTable);
}

util::Result<std::shared_ptr<const SimItems>> SimItems::Read(const util::Context& ctx, legacy::ProjectFile& project) {
  auto out = std::make_shared<SimItems>();
  const std::string table = SimTable(ctx);
  auto ids = StateIdColumns(project);
  if (!ids) return util::Fail(ids.error());
  out->ids_ = std::move(*ids);
  auto rowid = processing::RowIdName(project.Db, table);
  if (!rowid) return util::Fail(rowid.error());
  std::string sql = util::Format("SELECT %s", *rowid);
  if (!out->ids_.empty()) sql += ", " + NameList(out->ids_);
  // Ordering by rowid keeps rowids_ sorted, which RowOf's binary search and the dense check below
  // rely on.
  sql += util::Format(" FROM %s ORDER BY %s", QuoteName(table), *rowid);
  util::Error err = RunRows(project.Db, ctx, sql, [&](dbtools::Rows& rows, const std::vector<bool>&) {
    while (rows.Next()) {
      const std::size_t row = out->rowids_.size();
      // kCheckEvery masks the low ten bits, so the context is checked at rows 0, 1024, 2048 and so
      // on.
      if ((row & kCheckEvery) == 0) {
        if (util::Error e = ctx.Err()) return e;
      }
      out->rowids_.push_back(rows.Int(0));
      for (std::size_t k = 0; k < out->ids_.size(); ++k) {
        auto text = KeyText(rows, static_cast<int>(k + 1), out->ids_[k]);
        if (!text) {
          // A row whose key cannot be read keeps the partial key built so far and records its
          // error. Index skips that row, and EvaluateRows returns the error when the row comes up.
          out->key_errors_.emplace(row, text.error());
          break;
        }
        if (k > 0) out->keys_ += '_';
        out->keys_ += *text;
      }
      // key_ends_ gets an entry for every row, failed keys included, so row numbers stay aligned
      // with rowids_.
      out->key_ends_.push_back(out->keys_.size());
    }
    return util::Error();
  });
  if (err) return util::Fail(err);
  // While dense_ holds, each rowid must be one more than the previous: 5, 6, 7 keeps it, while 5,
  // 7 clears it and ends the loop.
  for (std::size_t i = 1; i < out->rowids_.size() && out->dense_; ++i) {
    out->dense_ = out->rowids_[i] == out->rowids_[i - 1] + 1;
  }
  out->Index();
  return std::shared_ptr<const SimItems>(std::move(out));
}

std::string_view SimItems::Key(std::size_t row) const {
  // Row r's key runs from the previous row's end to key_ends_[r]: with ends {3, 7}, row 1 is the
  // bytes 3 to 6 of keys_.
  const std::size_t begin = row == 0 ? 0 : key_ends_[row - 1];
  return std::string_view(keys_).substr(begin, key_ends_[row] - begin);
}

// Open addressing over the rows' keys, each key pointing at its last row; rows that
// share a key then take that row as their slot.
void SimItems::Index() {
  std::size_t capacity = 16;
  while (capacity < size() * 2) capacity *= 2;
  const std::size_t mask = capacity - 1;
  // Entries store row + 1 so that 0 can mean an empty position.
  table_index_.assign(capacity, 0);
  bool shared = false;
  for (std::size_t row = 0; row < size(); ++row) {
    if (!key_errors_.empty() && key_errors_.contains(row)) continue;
    const std::string_view key = Key(row);
    std::size_t at = std::hash<std::string_view>{}(key)&mask;
    while (table_index_[at] != 0 && Key(table_index_[at] - 1) != key) at = (at + 1) & mask;
    shared = shared || table_index_[at] != 0;
    // A later row with the same key overwrites the entry, so each key ends up pointing at its last
    // row.
    table_index_[at] = static_cast<std::uint32_t>(row + 1);
  }
  // slots_ is filled only when some key occurs on more than one row.
  if (!shared) return;
  slots_.resize(size());
  for (std::size_t row = 0; row < size(); ++row) {
    // Rows with a key error keep their own row as slot; the others take the last row with their
    // key, so rows 0 and 2 sharing a key both get slot 2.
    auto slot = key_errors_.contains(row) ? std::nullopt : FindKey(Key(row));
    slots_[row] = static_cast<std::uint32_t>(slot ? *slot : row);
  }
}

std::optional<std::size_t> SimItems::FindKey(std::string_view key) const {
  if (table_index_.empty()) return std::nullopt;
  const std::size_t mask = table_index_.size() - 1;
  std::size_t at = std::hash<std::string_view>{}(key)&mask;
  while (table_index_[at] != 0) {
    const std::size_t row = table_index_[at] - 1;
    if (Key(row) == key) return row;
    at = (at + 1) & mask;
  }
  return std::nullopt;
}

std::optional<std::size_t> SimItems::RowOf(std::int64_t rowid) const {
  if (rowids_.empty()) return std::nullopt;
  if (dense_) {
    // In the dense case a rowid's position is its offset from the first rowid: rowids 10 to 14 put
    // rowid 12 at row 2.
    if (rowid < rowids_.front() || rowid > rowids_.back()) return std::nullopt;
    return static_cast<std::size_t>(rowid - rowids_.front());
  }
  // Otherwise a binary search runs over the sorted rowids, and a rowid not present gives nullopt.
  auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
  if (it == rowids_.end() || *it != rowid) return std::nullopt;
  return static_cast<std::size_t>(it - rowids_.begin());
}

util::Error SimItems::KeyError(std::size_t row) const {
  // Skips the map lookup entirely when no key failed.
  if (key_errors_.empty()) return {};
  auto it = key_errors_.find(row);
  return it == key_errors_.end() ? util::Error() : it->second;
}

std::size_t SimItems::Bytes() const {
  // An estimate rather than a measurement: each stored key error counts as 128 bytes.
  return sizeof(SimItems) + rowids_.capacity() * sizeof(std::int64_t) + keys_.capacity() +
         key_ends_.capacity() * sizeof(std::uint64_t) +
         (table_index_.capacity() + slots_.capacity()) * sizeof(std::uint32_t) + key_errors_.size() * 128;
}

// ---- RowValues ----

RowValues::RowValues(std::shared_ptr<const SimItems> of)
    : rows(std::move(of)), values(rows->size(), 0.0), present(rows->size(), 0) {}

// Reads through the row's slot, so every row sharing a key sees the same value.
std::optional<double> RowValues::AtRow(std::size_t row) const {
  const std::size_t slot = rows->Slot(row);
  if (!present[slot]) return std::nullopt;
  return values[slot];
}

std::optional<double> RowValues::ForKey(std::string_view key) const {
  auto slot = rows->FindKey(key);
  if (!slot || !present[*slot]) return std::nullopt;
  return values[*slot];
}

ItemValues RowValues::ByKey() const {
  ItemValues out;
  for (std::size_t row = 0; row < rows->size(); ++row) {
    // Each key is emitted once, from its slot row, and only when a value was set for it.
    if (rows->Slot(row) != row || !present[row]) continue;
    out.emplace(std::string(rows->Key(row)), values[row]);
  }
  return out;
}

std::size_t RowValues::Bytes() const {
  return sizeof(RowValues) + values.capacity() * sizeof(double) + present.capacity();
}

RowValues RowValuesFromKeys(std::shared_ptr<const SimItems> rows, const ItemValues& values) {
  RowValues out(std::move(rows));
  for (const auto& [key, value] : values) {
    // Keys that match no row are skipped without an error.
    if (auto slot = out.rows->FindKey(key)) out.Set(*slot, value);
  }
  return out;
}

const RowValues* RowResults::Find(const std::string& name) const {
  auto it = columns.find(name);
  return it == columns.end() ? nullptr : it->second.get();
}

std::size_t RowResults::Bytes() const {
  std::size_t n = sizeof(RowResults) + (rows ? rows->Bytes() : 0);
  // Each column adds its name, a fixed 64 bytes and its values; a null values pointer adds nothing
  // more.
  for (const auto& [name, values] : columns) n += name.size() + 64 + (values ? values->Bytes() : 0);
  return n;
}

namespace {

// One formula over the rows matching condition, each value put in its row's slot.
util::Error EvaluateRows(const util::Context& ctx, legacy::ProjectFile& project, const SimItems& item_rows,
                         const legacy::XmlFormula& formula, const std::string& name, const std::string& condition,
                         const std::vector<std::string>& required, const RowReplacements& replacements,
                         RowValues& out) {
  if (util::Error e = ctx.Err()) return e;
  // Prepared directly rather than through getPreparedFormula, so these preparations do not enter
  // the process-wide cache.
  const calculation::PreparedFormula prepared = calculation::PrepareFormulaLegacy(formula.FormulaString, project);
  const auto& params = prepared.Parameters();
  const std::vector<std::string>& ids = item_rows.IdColumns();
  // The ID columns are read only when the formula names one of them.
  const bool reads_ids = std::any_of(params.begin(), params.end(), [&](const std::string& p) {
    return std::find(ids.begin(), ids.end(), p) != ids.end();
  });
  std::vector<std::string> names;
  // The IDs come first, so a required column with the same name as an ID is listed later and wins
  // in BindSlots.
  if (reads_ids) names = ids;
  names.insert(names.end(), required.begin(), required.end());
  const std::string table = SimTable(ctx);
  auto rowid = processing::RowIdName(project.Db, table);
  if (!rowid) return rowid.error();
  std::string sql = util::Format("SELECT %s", *rowid);
  if (!names.empty()) sql += ", " + NameList(names);
  sql += util::Format(" FROM %s WHERE %s", QuoteName(table), condition);
  // lead is 1 because result column 0 is the rowid.
  const auto bindings = BindSlots(prepared, names, 1);
  std::vector<const RowValues*> replaced(params.size(), nullptr);
  for (std::size_t s = 0; s < params.size(); ++s) {
    auto it = replacements.find(params[s]);
    if (it == replacements.end()) continue;
    // Replacement values must index this same SimItems object, because they are read through its
    // slots; equal content held in another object is rejected.
    if (it->second->rows.get() != &item_rows) {
      return util::Errorf("values of [%s] were computed over other rows", params[s]);
    }
    replaced[s] = it->second.get();
  }

  std::vector<calculation::Value> slots;
  return RunRows(project.Db, ctx, sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
    std::size_t n = 0;
    while (rows.Next()) {
      if ((++n & kCheckEvery) == 0) {
        if (util::Error e = ctx.Err()) return e;
      }
      // A rowid that SimItems::Read did not see means rows were added since, so evaluation stops
      // rather than store a value without a slot.
      const auto row = item_rows.RowOf(rows.Int(0));
      if (!row) return util::Error("the table changed while it was being evaluated");
      if (util::Error e = item_rows.KeyError(*row)) return e;
      const std::size_t slot = item_rows.Slot(*row);
      // itemKey is null here, so replacements are not looked up by key; the slot-indexed
      // replacements below take their place.
      FillSlots(bindings, rows, isDate, nullptr, slots);
      for (std::size_t s = 0; s < replaced.size(); ++s) {
        if (replaced[s] != nullptr && replaced[s]->present[slot]) {
          slots[s] = calculation::Value::Number(replaced[s]->values[slot]);
        }
      }
      auto value = EvaluateSlots(prepared, name, slots);
      if (!value) return value.error();
      // Rows sharing a slot overwrite one another, so the last such row the query returns wins.
      out.Set(slot, *value);
    }
    // A cancellation that arrives after the last row still fails the step.
    return ctx.Err();
  });
}

}  // namespace

util::Result<RowValues> CalculateFormulaRows(const util::Context& ctx, legacy::ProjectFile& project,
                                             const std::shared_ptr<const SimItems>& rows,
                                             const RowReplacements& replacements, const legacy::XmlNode& node) {
  const auto& column = node.Element.CalculatedColumn;
  if (util::Error e = ctx.Err()) return util::Fail(e);
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);
  RowValues out(rows);
  // Each formula of the column runs as its own query under its condition and writes into out;
  // where conditions overlap, a later formula overwrites a slot an earlier one set.
  util::Error err = ForEachColumnFormula(column, [&](const legacy::XmlFormula& formula, const std::string& condition) {
    return EvaluateRows(ctx, project, *rows, formula, column.Name, condition, required, replacements, out);
  });
  if (err) return util::Fail(err);
  return out;
}

util::Result<double> CalculateSimpleFormulaSingleItem(const std::string& itemId, const std::string& name,
                                                      const std::vector<std::string>& required,
                                                      legacy::ProjectFile& project, const CustomValues& values,
                                                      const legacy::XmlFormula& formula,
                                                      const std::vector<std::string>& ids) {
  std::string sql = util::Format("SELECT %s", NameList(ids));
  if (!required.empty()) sql += ", " + NameList(required);
  // The table is always StateTable on this path, unlike the row path, which uses SimTable.
  sql += util::Format(" FROM `StateTable` WHERE %s = %s", ItemKeyExpression(ids), QuoteValue(itemId));
  const calculation::PreparedFormula prepared = getPreparedFormula(project, formula);

  std::vector<std::string> names = ids;
  names.insert(names.end(), required.begin(), required.end());
  const auto bindings = BindSlots(prepared, names, 0);
  const auto& params = prepared.Parameters();
  double result = 0;
  util::Error err =
      RunRows(project.Db, NeverCancelled(), sql, [&](dbtools::Rows& rows, const std::vector<bool>& isDate) {
        // No matching row gives the query's own error when there is one, and dbtools::ErrNoRows
        // otherwise.
        if (!rows.Next()) return rows.Err() ? rows.Err() : dbtools::ErrNoRows();
        std::vector<calculation::Value> slots;
        FillSlots(bindings, rows, isDate, nullptr, slots);
        // A given number replaces the row's value of a selected column.
        for (std::size_t s = 0; s < params.size(); ++s) {
          // Custom numbers apply only to parameters bound to a selected column; a parameter with
          // no column stays unbound even when values names it.
          if (bindings[s].column < 0) continue;
          auto it = values.find(params[s]);
          if (it != values.end()) slots[s] = calculation::Value::Number(it->second);
        }
        auto value = EvaluateSlots(prepared, name, slots);
        if (!value) return value.error();
        result = *value;
        return util::Error();
      });
  if (err) return util::Fail(err);
  return result;
}

util::Result<double> CalculateFormulaNodeSingleItem(const std::string& itemId, const CustomValues& values,
                                                    legacy::ProjectFile& project, const legacy::XmlNode& node) {
  const auto& column = node.Element.CalculatedColumn;
  auto ids = StateIdColumns(project);
  if (!ids) return util::Fail(ids.error());
  const std::vector<std::string> required = GetRequiredColumnsFormula(column);
  const legacy::XmlFormula* formula = &column.DefaultFormula;
  if (!column.Values.empty()) {
    const std::string sql = util::Format("SELECT COALESCE(%s, '') FROM `StateTable` WHERE %s = %s",
                                         QuoteName(column.Column.Name), ItemKeyExpression(*ids), QuoteValue(itemId));
    auto row = project.Db.QueryRow(NeverCancelled(), sql);
    if (!row) return util::Fail(row.error());
    // A missing row, or a NULL key value read through COALESCE, gives empty text.
    const std::string keyValue = row->empty() ? std::string() : (*row)[0].AsText();
    for (const auto& keyed : column.Values) {
      // There is no break, so when several keys match case-insensitively the last one is used;
      // when none match, the default formula stays.
      if (legacy::EqualFold(keyed.Key, keyValue)) formula = &keyed.Formula;
    }
  }
  return CalculateSimpleFormulaSingleItem(itemId, column.Name, required, project, values, *formula, *ids);
}

util::Result<double> CalculateFormulaNodeWithDependenciesSingleItemFromModel(
    const std::string& itemId, legacy::ProjectFile* project, const CustomValues& customValues,
    const legacy::XmlModel& /*model*/, const std::vector<legacy::XmlNode>& dependencies, const legacy::XmlNode& node) {
  // A null project yields 0 rather than an error.
  if (project == nullptr) return 0.0;
  CustomValues values = customValues;
  for (const auto& dep : dependencies) {
    if (dep.NodeType != legacy::kNodeTypeCalculatedColumn) continue;
    const std::string& name = dep.Element.CalculatedColumn.Name;
    // Caller-given numbers take precedence: a dependency already present in values is not
    // recomputed.
    if (values.contains(name)) continue;
    // Each dependency sees the numbers computed for the ones before it, so dependencies must be
    // listed in evaluation order, as GetNodeDependencies returns them.
    auto v = CalculateFormulaNodeSingleItem(itemId, values, *project, dep);
    if (!v) return util::Fail(v.error());
    values[name] = *v;
  }
  auto it = values.find(node.Element.CalculatedColumn.Name);
  // Only calculated-column nodes are computed above, so a target of another kind gives 0 unless
  // values names it.
  return it == values.end() ? 0.0 : it->second;
}

util::Result<double> CalculateFormulaNodeWithDependenciesSingleItem(const std::string& itemId,
                                                                    legacy::ProjectFile* project,
                                                                    const CustomValues& customValues,
                                                                    const legacy::XmlNode& node) {
  if (project == nullptr) return 0.0;
  // The model is extracted and its dependencies ordered on every call.
  auto model = project->ExtractModelTx(util::Context::Background());
  if (!model) return util::Fail(util::Errorf("error getting model: %w", model.error()));
  auto deps = GetNodeDependencies(model->Nodes, node);
  if (!deps) return util::Fail(deps.error());
  return CalculateFormulaNodeWithDependenciesSingleItemFromModel(itemId, project, customValues, *model, *deps, node);
}

}  // namespace processing
