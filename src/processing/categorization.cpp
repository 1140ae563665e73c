/*
 * Fills a categorization node's table and the state-table column named after the categorization:
 * custom categories take items first, in list order, and dimensions then classify the items left.
 * ExecuteCustomQuery and ExecuteDimensions each do one of these steps with SQL on the state table.
 * RunCategorization does all three through a CategorizationSource, whose callbacks either read and
 * write the tables directly (ExecuteCategorizationOnTable) or work on a StateMemory whose node
 * rows are queued and whose column values are left pending (ExecuteCategorizationInMemory). A
 * Percentage dimension needs a total before any item is classified: it comes from a sum query or,
 * in memory, from the loaded columns when that gives the query's result. NodeRows holds its data
 * behind shared pointers, so a queued insert can still bind it later.
 */
#include "processing/categorization.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "legacy/criteria.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/classify.hpp"
#include "processing/html.hpp"
#include "processing/row_order.hpp"
#include "processing/sql.hpp"
#include "processing/state_memory.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

// The LimitType value that makes PrepareDimensions work out a sum total for a dimension.
constexpr std::string_view kPercentage = "Percentage";

// The column order is fixed: the row id at 0, the IDs from 1, then the dimensions. ReadItems reads
// by these positions, and the in-memory path passes the same SQL along only to learn the order its
// rows come in.
std::string ItemsSql(const std::vector<std::string>& ids, const std::vector<std::string>& dimColumns,
                     const std::string& rowid, const std::string& where, std::string_view table = legacy::kStateTable) {
  std::string sql = util::Format("SELECT %s, %s", rowid, NameList(ids));
  if (!dimColumns.empty()) sql += ", " + NameList(dimColumns);
  return sql + util::Format(" FROM %s WHERE %s", QuoteName(table), where);
}

// Reads rowid, IDs and the dimension columns of the rows matching `where` (from another
// table than the state table when given: one whose columns are declared alike).
util::Result<ItemRows> ReadItems(dbtools::Pool& db, const std::vector<std::string>& ids,
                                 const std::vector<std::string>& dimColumns, const std::string& rowid,
                                 const std::string& where, std::string_view table, std::string_view state) {
  ItemRows out;
  out.idCount = ids.size();
  out.dims.resize(dimColumns.size());
  auto conn = db.Acquire(NeverCancelled());
  if (!conn) return util::Fail(conn.error());
  for (const auto& c : dimColumns) {
    // Collations are always looked up in `state`, even when rows come from `table`, so a source
    // table must declare these columns the same way.
    auto coll = ColumnCollation(*conn, state, c);
    if (!coll) return util::Fail(coll.error());
    out.dimCollation.push_back(*coll);
  }
  for (const auto& c : ids) {
    auto coll = ColumnCollation(*conn, state, c);
    if (!coll) return util::Fail(coll.error());
    out.idCollation.push_back(*coll);
  }
  ScanCache cache(conn->Handle());
  auto rows = conn->Query(NeverCancelled(), ItemsSql(ids, dimColumns, rowid, where, table));
  if (!rows) return util::Fail(rows.error());
  ConnectionLock lock(conn->Handle());
  // With two IDs, the IDs sit at result columns 1 and 2, so dimBase is 3 and dimension d=1 is read
  // from column 4.
  const int idBase = 1;
  const int dimBase = 1 + static_cast<int>(ids.size());
  while (rows->Next()) {
    out.rowids.push_back(rows->Int(0));
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // KeyText can fail on an ID value, and one failure ends the whole read with no partial
      // result.
      auto text = KeyText(*rows, idBase + static_cast<int>(k), ids[k]);
      if (!text) return util::Fail(text.error());
      out.AddId(*text);
    }
    for (std::size_t d = 0; d < dimColumns.size(); ++d) {
      const int col = dimBase + static_cast<int>(d);
      // The Null case leaves this default-constructed Cell as it is, so that Cell stands for NULL.
      Cell cell;
      switch (rows->ColumnType(col)) {
        case dbtools::Value::Type::Null:
          break;
        case dbtools::Value::Type::Integer:
          cell.kind = Cell::Integer;
          cell.i = rows->Int(col);
          break;
        case dbtools::Value::Type::Real:
          cell.kind = Cell::Real;
          cell.d = rows->Real(col);
          break;
        case dbtools::Value::Type::Text:
        case dbtools::Value::Type::Blob:
          // Text and blob bytes are copied into out's own storage by AddText and keep their kind,
          // so the two stay apart.
          cell = out.AddText(rows->ColumnType(col) == dbtools::Value::Type::Text ? Cell::Text : Cell::Blob,
                             rows->TextView(col));
          break;
      }
      out.dims[d].push_back(cell);
    }
  }
  // An error while stepping only shows up once Next() returns false. This check tells a complete
  // read from one that was cut short.
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

// A Percentage dimension's total worked out without the table, given the column and the
// sum query; nullopt when the query has to run (the table then holds what it reads).
using TotalFn = std::function<util::Result<std::optional<double>>(const std::string& column, const std::string& sql)>;

// Totals and class names of every dimension, before any item is classified.
util::Result<std::vector<Dimension>> PrepareDimensions(
    legacy::ProjectFile& project, const std::vector<legacy::XmlCategorizationDimension>& dimensions,
    const std::string& nodeTable, const std::string& key, const std::string& state, const TotalFn& knownTotal = {}) {
  std::vector<Dimension> out;
  for (const auto& dim : dimensions) {
    Dimension d;
    d.def = &dim;
    // The sum covers only positive, non-NULL values of items not yet in the node table, so items
    // already placed by custom categories are left out of the total.
    if (dim.LimitType == kPercentage) {
      const std::string column = QuoteName(dim.Column.Name);
      const std::string sql = util::Format(
          "SELECT SUM(%s) FROM %s WHERE %s IS NOT NULL AND %s > 0 AND %s NOT IN (SELECT %s FROM %s)", column,
          QuoteName(state), column, column, key, key, QuoteName(nodeTable));
      std::optional<double> known;
      // A callback that fails ends the whole preparation. A callback that returns nullopt makes
      // the query below run instead.
      if (knownTotal) {
        auto total = knownTotal(dim.Column.Name, sql);
        if (!total) return util::Fail(util::Errorf("problem getting sum for dimension: %w", total.error()));
        known = *total;
      }
      if (known) {
        d.total = *known;
      } else {
        auto row = project.Db.QueryRow(NeverCancelled(), sql);
        if (!row) return util::Fail(util::Errorf("problem getting sum for dimension: %w", row.error()));
        // An empty result row gives a total of 0.
        d.total = row->empty() ? 0.0 : (*row)[0].AsReal();
      }
    }
    // One name is asked for per limit. A naming failure is reported before the empty-limits check
    // below.
    auto names = legacy::GetNamingSchemeCategories(dim.NamingSchemeVariant, static_cast<int>(dim.Limits.size()));
    if (!names) return util::Fail(names.error());
    if (dim.Limits.empty()) {
      return util::Fail(util::Errorf("dimension on column '%s' has no limits", dim.Column.Name));
    }
    // Each limit needs a name. A scheme with more names than limits is accepted.
    if (names->size() < dim.Limits.size()) {
      return util::Fail(util::Errorf("dimension on column '%s' has %d limits but its naming scheme only %d names",
                                     dim.Column.Name, static_cast<std::int64_t>(dim.Limits.size()),
                                     static_cast<std::int64_t>(names->size())));
    }
    d.names = std::move(*names);
    out.push_back(std::move(d));
  }
  return out;
}

// Node-table rows: items and their categories, held for as long as a queued write needs them.
struct NodeRows {
  // Every member is shared, so a writer that runs after the caller returns still sees the rows,
  // the index list and the names.
  std::shared_ptr<const ItemRows> rows;
  std::shared_ptr<const std::vector<std::uint32_t>> items;  // indices into rows, in insert order
  std::shared_ptr<const Categories> categories;             // by index into rows, or
  std::shared_ptr<const std::string> name;                  // one name for every item
  // A set name wins: custom-category rows carry one name, and dimension rows look up the item's
  // own category.
  const std::string& CategoryOf(std::uint32_t row) const { return name ? *name : categories->Of(row); }
};

// Binds one node-table row: the item's ID texts and its category.
int BindItemRow(const ItemRows& rows, std::uint32_t row, const std::string& category, sqlite3_stmt* stmt, int param) {
  for (std::size_t k = 0; k < rows.idCount; ++k) {
    const std::string_view id = rows.Id(row, k);
    if (int rc = sqlite3_bind_text64(stmt, param++, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8);
        rc != SQLITE_OK) {
      return rc;
    }
  }
  // A category with no NUL byte is bound in place. One that has a NUL goes through CategoryText
  // into a local string, which needs SQLITE_TRANSIENT because it is destroyed on return.
  if (category.find('\0') == std::string::npos) {
    return sqlite3_bind_text64(stmt, param, category.data(), category.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  const std::string text = CategoryText(category);
  return sqlite3_bind_text64(stmt, param, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

BatchWriter NodeRowsWriter(const std::string& nodeTable, const std::string& name, const std::vector<std::string>& ids) {
  const std::string head =
      util::Format("INSERT INTO %s (%s, %s)", QuoteName(nodeTable), NameList(ids), QuoteName(name));
  // ids.size() + 1 parameters per row, which is what BindItemRow consumes.
  return BatchWriter::ForInsert(head, static_cast<int>(ids.size()) + 1);
}

util::Error InsertRows(legacy::ProjectFile& project, const std::string& nodeTable, const std::string& name,
                       const std::vector<std::string>& ids, const NodeRows& n) {
  // Rows are inserted in the order of n.items, not in the order of the ItemRows.
  return NodeRowsWriter(nodeTable, name, ids)
      .RunBound(project.Db, n.items->size(), [&](std::size_t i, sqlite3_stmt* stmt, int param) {
        const std::uint32_t row = (*n.items)[i];
        return BindItemRow(*n.rows, row, n.CategoryOf(row), stmt, param);
      });
}

std::vector<std::string> DimensionColumns(const std::vector<legacy::XmlCategorizationDimension>& dimensions) {
  std::vector<std::string> out;
  for (const auto& d : dimensions) out.push_back(d.Column.Name);
  return out;
}

// The custom category's matching items, IDs and row ids (of `table` when given).
util::Result<ItemRows> CustomItems(legacy::ProjectFile& project, const legacy::XmlCustomCategory& category,
                                   const std::vector<std::string>& ids, const std::string& rowid,
                                   std::string_view table, std::string_view state) {
  auto condition = legacy::GetQueryConditions(category.Criteria);
  if (!condition)
    return util::Fail(util::Errorf("unable to get query conditions for custom query: %w", condition.error()));
  auto rows = ReadItems(project.Db, ids, {}, rowid, *condition, table, state);
  if (!rows) return util::Fail(util::Errorf("unable to insert custom query result: %w", rows.error()));
  return rows;
}

}  // namespace

// A single INSERT … SELECT. Its NOT IN subquery skips items already in the node table, so
// categories run earlier keep their items.
util::Error ExecuteCustomQuery(const std::string& nodeTable, const std::string& name, legacy::ProjectFile& project,
                               legacy::XmlCustomCategory category) {
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  const std::string idList = NameList(*ids);
  // The same key expression is used on both sides of NOT IN, so the state table's items and the
  // node table's rows are compared alike.
  const std::string key = ItemKeyExpression(*ids);
  auto condition = legacy::GetQueryConditions(category.Criteria);
  if (!condition) return util::Errorf("unable to get query conditions for custom query: %w", condition.error());
  const std::string sql = util::Format(
      "INSERT INTO %s (%s, %s) SELECT  %s, %s FROM `StateTable` WHERE %s AND %s NOT IN (SELECT %s FROM %s)",
      QuoteName(nodeTable), idList, QuoteName(name), idList, QuoteValue(HtmlUnescape(category.Name)), *condition, key,
      key, QuoteName(nodeTable));
  if (auto r = project.Db.Exec(NeverCancelled(), sql); !r) {
    return util::Errorf("unable to insert custom query result: %w", r.error());
  }
  return {};
}

util::Error ExecuteDimensions(const std::vector<legacy::XmlCategorizationDimension>& dimensions,
                              const std::string& nodeTable, const std::string& name, legacy::ProjectFile& project) {
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = RowIdName(project.Db, legacy::kStateTable);
  if (!rowid) return rowid.error();
  const std::string key = ItemKeyExpression(*ids);
  const std::string state(legacy::kStateTable);
  // Totals are taken before the node rows are written, so a sum leaves out only the items that
  // were placed before this call.
  auto dims = PrepareDimensions(project, dimensions, nodeTable, key, state);
  if (!dims) return dims.error();
  // Only items not yet in the node table are read and classified.
  const std::string where = util::Format("%s NOT IN (SELECT %s FROM %s)", key, key, QuoteName(nodeTable));
  auto rows = ReadItems(project.Db, *ids, DimensionColumns(dimensions), *rowid, where, state, state);
  if (!rows) return util::Errorf("unable to get data for dimension: %w", rows.error());
  // Every item read is a candidate: the indices are 0 … n−1.
  auto items = std::make_shared<std::vector<std::uint32_t>>(rows->size());
  for (std::size_t i = 0; i < items->size(); ++i) (*items)[i] = static_cast<std::uint32_t>(i);
  auto category = std::make_shared<Categories>(rows->size());
  if (util::Error e = Classify(*rows, *dims, *items, *category)) return e;
  // With no dimensions, Classify still runs but no rows are inserted.
  if (dims->empty()) items->clear();
  const NodeRows n{std::make_shared<const ItemRows>(std::move(*rows)), items, category, nullptr};
  if (util::Error e = InsertRows(project, nodeTable, name, *ids, n)) return util::Errorf("Error inserting: %w", e);
  return {};
}

namespace {

// Where a categorization reads the state table and writes its column: the table itself,
// or the state table in memory.
struct CategorizationSource {
  // Node-table rows.
  std::function<util::Error(const NodeRows& rows)> insertRows;
  // The items meeting a custom category's criteria.
  std::function<util::Result<ItemRows>(const legacy::XmlCustomCategory& custom, const std::vector<std::string>& ids,
                                       const std::string& rowid)>
      customItems;
  // Totals known without the sum query, given the items custom categories took.
  std::function<TotalFn(const std::unordered_map<std::int64_t, std::uint32_t>& taken)> totals;
  // Every item: row id, IDs and dimension values.
  std::function<util::Result<ItemRows>(const std::vector<std::string>& ids, const std::vector<std::string>& dimColumns,
                                       const std::string& rowid)>
      readAll;
  // Every item's category into the state-table column.
  std::function<util::Error(const ItemRows& rows, const Categories& category)> writeColumn;
};

std::vector<std::string> CriteriaColumns(const std::vector<legacy::XmlCriterion>& criteria) {
  std::vector<std::string> out;
  for (const auto& c : criteria) out.push_back(c.Column.Name);
  return out;
}

// The steps after the node table is emptied: custom categories, dimensions, the column.
util::Error RunCategorization(legacy::ProjectFile& project, const legacy::XmlNode& node, const TableNames& names,
                              const std::vector<std::string>& idColumns, const std::string& rowid,
                              const CategorizationSource& source) {
  const auto& cat = node.Element.Categorization;
  const std::string nodeTable = names.Node(node.TableName);
  // The ID column list is used through a pointer for every step below.
  const std::vector<std::string>* ids = &idColumns;

  // Custom categories in list order: the first whose criteria an item meets takes it.
  std::vector<std::string> customNames;
  std::unordered_map<std::int64_t, std::uint32_t> taken;  // row id -> custom category
  for (const auto& custom : cat.CustomCategories) {
    auto matches = source.customItems(custom, *ids, rowid);
    if (!matches) return matches.error();
    auto name = std::make_shared<const std::string>(HtmlUnescape(custom.Name));
    const auto index = static_cast<std::uint32_t>(customNames.size());
    customNames.push_back(*name);
    auto fresh = std::make_shared<std::vector<std::uint32_t>>();
    for (std::size_t i = 0; i < matches->size(); ++i) {
      // emplace succeeds only for a row id not taken yet, and fresh lists only those rows. For
      // example, if categories A and B both match row id 7, taken[7] = 0 (A), and B's node rows
      // leave item 7 out.
      if (taken.emplace(matches->rowids[i], index).second) fresh->push_back(static_cast<std::uint32_t>(i));
    }
    // Every row of one custom category gets the same shared name.
    NodeRows rows{std::make_shared<const ItemRows>(std::move(*matches)), fresh, nullptr, name};
    if (util::Error e = source.insertRows(rows)) return util::Errorf("unable to insert custom query result: %w", e);
  }

  // Dimensions over the items left.
  const std::string key = ItemKeyExpression(*ids);
  const std::vector<std::string> dimColumns = DimensionColumns(cat.Dimensions);
  // The totals callback receives the taken map so that an in-memory sum can leave out the same
  // items as the query's NOT IN on the node table, which now holds the custom rows.
  auto dims =
      PrepareDimensions(project, cat.Dimensions, nodeTable, key, names.state, source.totals ? source.totals(taken) : TotalFn());
  if (!dims) return dims.error();
  // Every item is read, taken or not. Taken items are then recognised by row id, not by a WHERE
  // clause.
  auto read = source.readAll(*ids, dimColumns, rowid);
  if (!read) {
    // Without dimensions the read error is returned without the dimension wording.
    if (cat.Dimensions.empty()) return read.error();
    return util::Errorf("unable to get data for dimension: %w", read.error());
  }
  auto rows = std::make_shared<const ItemRows>(std::move(*read));
  auto remaining = std::make_shared<std::vector<std::uint32_t>>();
  auto category = std::make_shared<Categories>(rows->size());
  std::vector<std::uint32_t> customCodes;
  // Custom names are interned in list order, so customCodes[i] is the code of custom category i,
  // the index stored in taken.
  for (const auto& name : customNames) customCodes.push_back(category->Intern(name));
  remaining->reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    // When no custom category took anything, the hash lookup is skipped.
    auto it = taken.empty() ? taken.end() : taken.find(rows->rowids[i]);
    if (it == taken.end()) {
      remaining->push_back(static_cast<std::uint32_t>(i));
    } else {
      // A taken item keeps its custom category in the column and is not classified again.
      category->Set(i, customCodes[it->second]);
    }
  }
  // Without dimensions the remaining items get no category and no node rows, but the column below
  // is still written for every item.
  if (!dims->empty()) {
    if (util::Error e = Classify(*rows, *dims, *remaining, *category)) return e;
    if (util::Error e = source.insertRows(NodeRows{rows, remaining, category, nullptr})) {
      return util::Errorf("Error inserting: %w", e);
    }
  }
  // The state-table column: every item's category, the empty text where it has none.
  return source.writeColumn(*rows, *category);
}

// Every row of the table from memory, in the order the row query would return them.
util::Result<ItemRows> ReadItemsFromMemory(StateMemory& memory, const std::vector<std::string>& ids,
                                           const std::vector<std::string>& dimColumns, const std::string& rowid) {
  const std::string& state = memory.Names().state;
  // "1=1" selects every row. The SQL is never run for values, only used to find the order.
  const std::string sql = ItemsSql(ids, dimColumns, rowid, "1=1", state);
  std::vector<std::size_t> order;
  // If the query would scan the table in stored order, memory order is used as is. Otherwise
  // QueryRows fills in the order the query returns.
  if (ScansStateTableInOrder(memory.Project().Db, sql, state)) {
    order.resize(memory.RowCount());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  } else if (util::Error e = QueryRows(memory, sql, order)) {
    return util::Fail(e);
  }
  std::vector<const StateColumn*> idColumns, dimCells;
  ItemRows out;
  out.idCount = ids.size();
  for (const auto& name : ids) {
    auto c = memory.Get(name);
    if (!c) return util::Fail(c.error());
    idColumns.push_back(*c);
    out.idCollation.push_back((*c)->ColumnCollation());
  }
  for (const auto& name : dimColumns) {
    auto c = memory.Get(name);
    if (!c) return util::Fail(c.error());
    dimCells.push_back(*c);
    out.dimCollation.push_back((*c)->ColumnCollation());
  }
  out.dims.resize(dimColumns.size());
  for (auto& d : out.dims) d.reserve(order.size());
  out.rowids.reserve(order.size());
  // A first pass adds up the ID text bytes, so idText is reserved once before the copy.
  std::size_t idBytes = 0;
  for (std::size_t row : order) {
    for (const StateColumn* c : idColumns) {
      if (c->TypeAt(row) == dbtools::Value::Type::Text) idBytes += c->Text(row).size();
    }
  }
  out.idText.reserve(idBytes);
  out.idEnd.reserve(order.size() * ids.size());
  const auto& rowids = **memory.RowIds();
  for (std::size_t row : order) {
    out.rowids.push_back(rowids[row]);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto type = idColumns[k]->TypeAt(row);
      // Every ID value must be text. Any other type fails the read with KeyTypeError.
      if (type != dbtools::Value::Type::Text) return util::Fail(KeyTypeError(type, ids[k]));
      out.AddId(idColumns[k]->Text(row));
    }
    for (std::size_t d = 0; d < dimCells.size(); ++d) {
      const StateColumn& c = *dimCells[d];
      Cell cell;
      switch (c.TypeAt(row)) {
        case dbtools::Value::Type::Null:
          break;
        case dbtools::Value::Type::Integer:
          cell.kind = Cell::Integer;
          cell.i = c.Int(row);
          break;
        case dbtools::Value::Type::Real:
          cell.kind = Cell::Real;
          cell.d = c.Real(row);
          break;
        case dbtools::Value::Type::Text:
          cell = out.AddText(Cell::Text, c.Text(row));
          break;
        case dbtools::Value::Type::Blob:
          cell = out.AddText(Cell::Blob, c.Text(row));
          break;
      }
      out.dims[d].push_back(cell);
    }
  }
  return out;
}

// The sum query of a Percentage dimension worked out from memory: the rows in the order
// the query scans them, summed as this version of the database sums (integers exactly
// until they overflow, anything else as doubles), leaving out the items whose key
// equals one a custom category took. nullopt where only the query can tell: another
// summation, text values, composite keys, an unknown collation, an overflow.
std::optional<double> TotalFromMemory(StateMemory& memory, const std::string& column, const std::string& sql,
                                      const std::vector<std::string>& ids,
                                      const std::unordered_map<std::int64_t, std::uint32_t>& taken) {
  // The version number is major·1000000 + minor·1000 + patch, so only 3.40.0 to 3.42.x with a
  // single ID column are summed here.
  const int version = sqlite3_libversion_number();
  if (version < 3040000 || version >= 3043000 || ids.size() != 1) return std::nullopt;
  auto affinity = memory.AffinityOf(column);
  // An unknown column or a text-affinity column goes back to the query.
  if (!affinity || *affinity == Affinity::Text) return std::nullopt;
  // Floating-point sums depend on their order, so the memory sum is only used when the query scans
  // rows in stored order.
  if (!ScansStateTableInOrder(memory.Project().Db, sql, memory.Names().state)) return std::nullopt;
  auto values = memory.Get(column);
  auto keys = memory.Get(ids[0]);
  if (!values || !keys) return std::nullopt;
  const StateColumn& v = **values;
  const StateColumn& k = **keys;

  // Binary keys are compared as they are stored; others by their equality key. Binary
  // keys in strictly ascending order are unique: the rows left out are the rows taken.
  const bool binary = k.ColumnCollation() == Collation::Binary;
  // Uniqueness is checked only when it could help: there are taken items and the keys are binary.
  // For keys "a", "b", "b" the check fails at row 2.
  bool unique = binary && !taken.empty();
  for (std::size_t row = 0; row < memory.RowCount() && unique; ++row) {
    unique = k.TypeAt(row) == dbtools::Value::Type::Text && (row == 0 || k.Text(row - 1) < k.Text(row));
  }
  std::vector<bool> takenRows(unique ? memory.RowCount() : 0);
  std::unordered_set<std::string> excluded;
  std::unordered_set<std::string_view> excludedBinary;
  // Each taken row id must map to a row with a text key, or only the query can tell. Taken rows
  // are recorded by row when keys are unique, by raw text when they are binary, and otherwise by
  // collation equality key.
  for (const auto& [rowid, custom] : taken) {
    auto row = memory.IndexOf(rowid);
    if (!row || k.TypeAt(*row) != dbtools::Value::Type::Text) return std::nullopt;
    if (unique) {
      takenRows[*row] = true;
    } else if (binary) {
      excludedBinary.insert(k.Text(*row));
      continue;
    }
    auto key = EqualityKey(k.Text(*row), k.ColumnCollation());
    if (!key) return std::nullopt;
    excluded.insert(std::move(*key));
  }
  double real = 0;
  std::int64_t integer = 0;
  bool approximate = false;
  std::size_t count = 0;
  for (std::size_t row = 0; row < memory.RowCount(); ++row) {
    const auto type = v.TypeAt(row);
    if (type == dbtools::Value::Type::Null) continue;
    if (type != dbtools::Value::Type::Integer && type != dbtools::Value::Type::Real) return std::nullopt;
    // Values of zero or below are skipped, like the query's `> 0`. For reals the negated test also
    // drops anything that does not compare greater than 0.
    if (type == dbtools::Value::Type::Integer ? v.Int(row) <= 0 : !(v.Real(row) > 0)) continue;
    if (!taken.empty()) {
      // NOT IN a list that is not empty: a NULL key is not counted.
      const auto keyType = k.TypeAt(row);
      if (keyType == dbtools::Value::Type::Null) continue;
      if (keyType != dbtools::Value::Type::Text) return std::nullopt;
      // The lookup used here matches the way taken keys were recorded above. The collation case
      // compares equality keys, so keys that differ only in ways the collation ignores are
      // excluded together.
      if (unique   ? takenRows[row]
          : binary ? excludedBinary.contains(k.Text(row))
                   : excluded.contains(*EqualityKey(k.Text(row), k.ColumnCollation()))) {
        continue;
      }
    }
    ++count;
    // real always adds up every value. integer keeps the exact sum while every value is an
    // integer. For values 2 and 3 the result is 5.0 from integer; for 2 and 0.5 it is 2.5 from
    // real.
    if (type == dbtools::Value::Type::Integer) {
      const std::int64_t x = v.Int(row);
      real += static_cast<double>(x);
      // An integer overflow gives nullopt, and the query decides the total.
      if (!approximate && __builtin_add_overflow(integer, x, &integer)) return std::nullopt;
    } else {
      real += v.Real(row);
      approximate = true;
    }
  }
  // With no counted rows the total is 0.0.
  if (count == 0) return 0.0;
  return approximate ? real : static_cast<double>(integer);
}

// Whether a custom category's query, with the state table's rows not copied yet, can
// read the rows to be copied instead: the columns it reads are copied unchanged and
// the state table's query would read them front to back too.
bool FromSource(StateMemory& memory, const legacy::XmlCustomCategory& custom, const std::vector<std::string>& ids,
                std::vector<std::string> columns, const std::string& rowid) {
  // columns is taken by value, so adding the IDs does not change the caller's list.
  columns.insert(columns.end(), ids.begin(), ids.end());
  if (!memory.ReadableFromSource(columns)) return false;
  auto condition = legacy::GetQueryConditions(custom.Criteria);
  const std::string& state = memory.Names().state;
  // A condition that cannot be built gives false, and the table path then reports the error.
  return condition && ScansStateTableInOrder(memory.Project().Db, ItemsSql(ids, {}, rowid, *condition, state), state);
}

util::Result<ItemRows> CustomItemsFromSource(StateMemory& memory, const legacy::XmlCustomCategory& custom,
                                             const std::vector<std::string>& ids) {
  // Rows are read from the source table with its own row-id column, while collations still come
  // from the state table.
  auto rows =
      CustomItems(memory.Project(), custom, ids, memory.SourceRowIdName(), memory.SourceTable(), memory.Names().state);
  if (!rows) return rows;
  // Each source row id is mapped to a state row id, so the result matches the taken-map keys the
  // later steps use. A row with no state counterpart fails the evaluation.
  for (auto& rowid : rows->rowids) {
    auto state = memory.SourceRowToStateRow(rowid);
    if (!state) return util::Fail(state.error());
    if (!*state) return util::Fail(util::Error("the state table changed while it was being evaluated"));
    rowid = **state;
  }
  return rows;
}

}  // namespace

util::Error ExecuteCategorizationOnTable(legacy::ProjectFile& project, const legacy::XmlNode& node,
                                         const TableNames& names) {
  const auto& cat = node.Element.Categorization;
  const std::string nodeTable = names.Node(node.TableName);
  // The node table is emptied first, because the sum queries' NOT IN must see only the rows this
  // evaluation inserts.
  if (util::Error e = ClearNodeTable(project, nodeTable)) return e;
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = RowIdName(project.Db, names.state);
  if (!rowid) return rowid.error();
  CategorizationSource table;
  // These lambdas capture locals by reference, which is enough because RunCategorization calls
  // them before this function returns.
  table.customItems = [&](const legacy::XmlCustomCategory& custom, const std::vector<std::string>& idColumns,
                          const std::string& id) {
    return CustomItems(project, custom, idColumns, id, names.state, names.state);
  };
  table.readAll = [&](const std::vector<std::string>& idColumns, const std::vector<std::string>& dimColumns,
                      const std::string& id) {
    return ReadItems(project.Db, idColumns, dimColumns, id, "1=1", names.state, names.state);
  };
  table.insertRows = [&](const NodeRows& n) { return InsertRows(project, nodeTable, cat.Name, *ids, n); };
  table.writeColumn = [&](const ItemRows& rows, const Categories& category) {
    // Every item gets an UPDATE by row id: out[0] is the row id and out[1] the category text,
    // empty where the item has none.
    return BatchWriter::ForUpdate(names.state, cat.Name, *rowid)
        .Run(project.Db, rows.size(), [&](std::size_t i, dbtools::Value* out) {
          out[0] = dbtools::Value(static_cast<long long>(rows.rowids[i]));
          out[1] = dbtools::Value(CategoryText(category.Of(i)));
        });
  };
  return RunCategorization(project, node, names, *ids, *rowid, table);
}

bool CategorizationFitsMemory(StateMemory& memory, const legacy::XmlNode& node) {
  const auto& cat = node.Element.Categorization;
  auto ids = StateIdColumns(memory.Project());
  if (!ids) return false;
  auto affinity = memory.AffinityOf(cat.Name);
  // The output column must already have text or blob affinity, since category names are stored as
  // text.
  if (!affinity || (*affinity != Affinity::Text && *affinity != Affinity::Blob)) return false;
  std::vector<std::string> names = *ids;
  for (const auto& d : cat.Dimensions) names.push_back(d.Column.Name);
  // Every ID and dimension column must be in the table. The columns read by custom criteria are
  // not checked here, because the custom-category step can flush and query the table instead.
  for (const auto& name : names) {
    auto has = memory.HasColumn(name);
    if (!has || !*has) return false;
  }
  return true;
}

util::Error ExecuteCategorizationInMemory(StateMemory& memory, const legacy::XmlNode& node) {
  legacy::ProjectFile& project = memory.Project();
  const auto& cat = node.Element.Categorization;
  const std::string nodeTable = memory.Names().Node(node.TableName);
  // The node table is cleared in memory first, for the same reason as on the table path.
  memory.ClearNodeTable(nodeTable);
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = memory.RowIdName();
  if (!rowid) return rowid.error();
  CategorizationSource source;
  source.customItems = [&](const legacy::XmlCustomCategory& custom, const std::vector<std::string>& idColumns,
                           const std::string& id) -> util::Result<ItemRows> {
    std::vector<std::string> columns = CriteriaColumns(custom.Criteria);
    // Reading from the source avoids a flush of pending values.
    if (FromSource(memory, custom, idColumns, columns, id)) return CustomItemsFromSource(memory, custom, idColumns);
    // The query reads the table: it must hold the values of the columns it reads.
    if (memory.CopyDeferred() || memory.AnyPending(columns)) {
      if (util::Error e = memory.Flush()) return util::Fail(e);
    }
    return CustomItems(project, custom, idColumns, id, memory.Names().state, memory.Names().state);
  };
  source.totals = [&](const std::unordered_map<std::int64_t, std::uint32_t>& taken) -> TotalFn {
    // The inner lambda keeps references to memory, the ID list and taken, all of which live until
    // PrepareDimensions returns.
    return [&memory, &ids = *ids, &taken](const std::string& column,
                                          const std::string& sql) -> util::Result<std::optional<double>> {
      if (auto total = TotalFromMemory(memory, column, sql, ids, taken)) return total;
      // The query reads the column and this node's table.
      if (util::Error e = memory.Sync()) return util::Fail(e);
      return std::optional<double>();
    };
  };
  source.readAll = [&](const std::vector<std::string>& idColumns, const std::vector<std::string>& dimColumns,
                       const std::string& id) -> util::Result<ItemRows> {
    std::vector<std::string> names = idColumns;
    names.insert(names.end(), dimColumns.begin(), dimColumns.end());
    // The ID and dimension columns are loaded before they are read from memory.
    if (util::Error e = memory.Load(names)) return util::Fail(e);
    return ReadItemsFromMemory(memory, idColumns, dimColumns, id);
  };
  source.insertRows = [&](const NodeRows& n) {
    // The insert is only queued. The binder captures n by value, so its shared pointers keep the
    // rows and names alive until the queued write runs.
    memory.Nodes().Add(nodeTable, NodeRowsWriter(nodeTable, cat.Name, *ids), n.items->size(),
                       [n](std::size_t i, sqlite3_stmt* stmt, int param) {
                         const std::uint32_t row = (*n.items)[i];
                         return BindItemRow(*n.rows, row, n.CategoryOf(row), stmt, param);
                       });
    return util::Error();
  };
  source.writeColumn = [&](const ItemRows& rows, const Categories& category) -> util::Error {
    auto out = memory.Output(cat.Name, rows.size() < memory.RowCount());
    if (!out) return out.error();
    std::vector<std::string> texts;
    // Each category code is converted to text once, not once per row.
    for (std::uint32_t code = 0; code < category.NameCount(); ++code)
      texts.push_back(CategoryText(category.Name(code)));
    // written marks the rows stored here and is handed to SetPending with the output column.
    std::vector<bool> written(memory.RowCount());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto row = memory.IndexOf(rows.rowids[i]);
      if (!row) return util::Error("the state table changed while it was being evaluated");
      (*out)->StoreText(*row, texts[category.CodeOf(i)]);
      written[*row] = true;
    }
    memory.SetPending(*out, std::move(written));
    return {};
  };
  return RunCategorization(project, node, memory.Names(), *ids, *rowid, source);
}

}  // namespace processing
