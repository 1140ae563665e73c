#include "processing/categorization.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "dbtools/utf8ci.hpp"
#include "legacy/criteria.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/html.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

constexpr std::string_view kPercentage = "Percentage";
constexpr std::string_view kActualValues = "ActualValues";

// The collations that text values of a column are ordered by.
enum class Collation { Binary, NoCase, Utf8Ci };

// One SQL value kept for ordering: NULL < numbers < texts < blobs, as the database orders.
struct Cell {
  enum Kind : std::uint8_t { Null, Integer, Real, Text, Blob } kind = Null;
  union {
    std::int64_t i;
    double d;
    std::uint32_t text;  // index into the text store
  };
  Cell() : i(0) {}
};

int CompareText(std::string_view a, std::string_view b, Collation c) {
  switch (c) {
    case Collation::Utf8Ci: return dbtools::CompareUTF8CI(a, b);
    case Collation::NoCase: {
      const std::size_t n = std::min(a.size(), b.size());
      for (std::size_t k = 0; k < n; ++k) {
        unsigned char x = static_cast<unsigned char>(a[k]);
        unsigned char y = static_cast<unsigned char>(b[k]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return x < y ? -1 : 1;
      }
      return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    case Collation::Binary: break;
  }
  const std::size_t n = std::min(a.size(), b.size());
  if (int r = std::memcmp(a.data(), b.data(), n); r != 0) return r < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The state-table rows read for classification.
struct ItemRows {
  std::size_t idCount = 0;
  std::vector<std::int64_t> rowids;
  std::string idText;
  std::vector<std::size_t> idEnd;
  std::vector<std::vector<Cell>> dims;  // per dimension column, per row
  std::vector<std::string> texts;      // text cells
  std::vector<Collation> dimCollation;
  std::vector<Collation> idCollation;

  std::size_t size() const { return rowids.size(); }
  std::string_view Id(std::size_t row, std::size_t k) const {
    const std::size_t i = row * idCount + k;
    const std::size_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }
  int CompareCells(const Cell& a, const Cell& b, Collation c) const {
    const int ra = a.kind == Cell::Integer || a.kind == Cell::Real ? 1 : (a.kind == Cell::Null ? 0 : a.kind - 1);
    const int rb = b.kind == Cell::Integer || b.kind == Cell::Real ? 1 : (b.kind == Cell::Null ? 0 : b.kind - 1);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
      case 0: return 0;
      case 1: {
        if (a.kind == Cell::Integer && b.kind == Cell::Integer) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        const long double x = a.kind == Cell::Integer ? static_cast<long double>(a.i) : a.d;
        const long double y = b.kind == Cell::Integer ? static_cast<long double>(b.i) : b.d;
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      case 2: return CompareText(texts[a.text], texts[b.text], c);
      default: return CompareText(texts[a.text], texts[b.text], Collation::Binary);
    }
  }
};

util::Result<Collation> ColumnCollation(dbtools::Conn& conn, const std::string& column) {
  const char* declType = nullptr;
  const char* collSeq = nullptr;
  int notNull = 0, pk = 0, autoinc = 0;
  const std::string name = legacy::SanitizeColumn(column);
  if (sqlite3_table_column_metadata(conn.Handle(), "main", "StateTable", name.c_str(), &declType, &collSeq, &notNull,
                                    &pk, &autoinc) != SQLITE_OK) {
    return util::Fail(util::Error(sqlite3_errmsg(conn.Handle())));
  }
  std::string coll = collSeq ? collSeq : "BINARY";
  for (char& ch : coll) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (coll == "UTF8CI") return Collation::Utf8Ci;
  if (coll == "NOCASE") return Collation::NoCase;
  return Collation::Binary;
}

// Reads rowid, IDs and the dimension columns of the rows matching `where`.
util::Result<ItemRows> ReadItems(dbtools::Pool& db, const std::vector<std::string>& ids,
                                 const std::vector<std::string>& dimColumns, const std::string& rowid,
                                 const std::string& where) {
  ItemRows out;
  out.idCount = ids.size();
  out.dims.resize(dimColumns.size());
  auto conn = db.Acquire(NeverCancelled());
  if (!conn) return util::Fail(conn.error());
  for (const auto& c : dimColumns) {
    auto coll = ColumnCollation(*conn, c);
    if (!coll) return util::Fail(coll.error());
    out.dimCollation.push_back(*coll);
  }
  for (const auto& c : ids) {
    auto coll = ColumnCollation(*conn, c);
    if (!coll) return util::Fail(coll.error());
    out.idCollation.push_back(*coll);
  }
  std::string sql = util::Format("SELECT %s, %s", rowid, NameList(ids));
  if (!dimColumns.empty()) sql += ", " + NameList(dimColumns);
  sql += util::Format(" FROM `StateTable` WHERE %s", where);
  auto rows = conn->Query(NeverCancelled(), sql);
  if (!rows) return util::Fail(rows.error());
  const int idBase = 1;
  const int dimBase = 1 + static_cast<int>(ids.size());
  while (rows->Next()) {
    out.rowids.push_back(rows->Int(0));
    for (std::size_t k = 0; k < ids.size(); ++k) {
      auto text = KeyText(*rows, idBase + static_cast<int>(k), ids[k]);
      if (!text) return util::Fail(text.error());
      out.idText += *text;
      out.idEnd.push_back(out.idText.size());
    }
    for (std::size_t d = 0; d < dimColumns.size(); ++d) {
      const int col = dimBase + static_cast<int>(d);
      Cell cell;
      switch (rows->ColumnType(col)) {
        case dbtools::Value::Type::Null: break;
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
          cell.kind = rows->ColumnType(col) == dbtools::Value::Type::Text ? Cell::Text : Cell::Blob;
          cell.text = static_cast<std::uint32_t>(out.texts.size());
          out.texts.emplace_back(rows->TextView(col));
          break;
      }
      out.dims[d].push_back(cell);
    }
  }
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

// The number a classified cell counts as: NULL counts as 0; a text must read as a number.
util::Result<double> CellNumber(const ItemRows& rows, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null: return 0.0;
    case Cell::Integer: return static_cast<double>(cell.i);
    case Cell::Real: return cell.d;
    default: {
      const std::string& text = rows.texts[cell.text];
      auto v = util::ParseFloat(text);
      if (!v) return util::Fail(util::Errorf("converting %q to a number: %w", text, v.error()));
      return *v;
    }
  }
}

struct Dimension {
  const legacy::XmlCategorizationDimension* def = nullptr;
  double total = 0;
  std::vector<std::string> names;
};

// Totals and class names of every dimension, before any item is classified.
util::Result<std::vector<Dimension>> PrepareDimensions(
    legacy::ProjectFile& project, const std::vector<legacy::XmlCategorizationDimension>& dimensions,
    const std::string& nodeTable, const std::string& key) {
  std::vector<Dimension> out;
  for (const auto& dim : dimensions) {
    Dimension d;
    d.def = &dim;
    if (dim.LimitType == kPercentage) {
      const std::string column = QuoteName(dim.Column.Name);
      const std::string sql = util::Format(
          "SELECT SUM(%s) FROM `StateTable` WHERE %s IS NOT NULL AND %s > 0 AND %s NOT IN (SELECT %s FROM %s)",
          column, column, column, key, key, QuoteName(nodeTable));
      auto row = project.Db.QueryRow(NeverCancelled(), sql);
      if (!row) return util::Fail(util::Errorf("problem getting sum for dimension: %w", row.error()));
      d.total = row->empty() ? 0.0 : (*row)[0].AsReal();
    }
    auto names = legacy::GetNamingSchemeCategories(dim.NamingSchemeVariant, static_cast<int>(dim.Limits.size()));
    if (!names) return util::Fail(names.error());
    if (dim.Limits.empty()) {
      return util::Fail(util::Errorf("dimension on column '%s' has no limits", dim.Column.Name));
    }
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

// Gives each row of `items` (indices into rows) its category name, dimension by
// dimension, in the order the database would deliver the rows.
util::Error Classify(const ItemRows& rows, const std::vector<Dimension>& dims, const std::vector<std::uint32_t>& items,
                     std::vector<std::string>& category) {
  std::vector<std::uint32_t> order = items;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    // value i DESC, then every dimension's value from the last to the first DESC,
    // then the ID columns DESC.
    auto before = [&](std::uint32_t a, std::uint32_t b) {
      int c = rows.CompareCells(rows.dims[i][a], rows.dims[i][b], rows.dimCollation[i]);
      if (c != 0) return c > 0;
      for (std::size_t j = dims.size(); j-- > 0;) {
        c = rows.CompareCells(rows.dims[j][a], rows.dims[j][b], rows.dimCollation[j]);
        if (c != 0) return c > 0;
      }
      for (std::size_t k = 0; k < rows.idCount; ++k) {
        c = CompareText(rows.Id(a, k), rows.Id(b, k), rows.idCollation[k]);
        if (c != 0) return c > 0;
      }
      return false;
    };
    std::sort(order.begin(), order.end(), before);

    const Dimension& dim = dims[i];
    const auto& limits = dim.def->Limits;
    const std::size_t last = limits.size() - 1;
    const bool percentage = dim.def->LimitType == kPercentage;
    const bool actual = dim.def->LimitType == kActualValues;
    std::size_t k = 0;
    double sum = 0;
    double threshold = dim.total / 100 * limits[0];
    for (std::uint32_t row : order) {
      auto value = CellNumber(rows, rows.dims[i][row]);
      if (!value) return util::Errorf("unable to get row for dimension: %w", value.error());
      if (percentage) {
        sum += *value;
        category[row] += dim.names[k];
        if (sum > threshold && k < last) {
          ++k;
          threshold = dim.total / 100 * limits[k];
          sum = 0;
        }
      } else if (actual) {
        while (k < last && limits[k] > *value) ++k;
        category[row] += dim.names[k];
      } else {
        return util::Errorf("unknown limitype: %s", dim.def->LimitType);
      }
    }
  }
  return {};
}

std::string CategoryText(std::string_view name) {
  std::string out(name);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

util::Error InsertRows(legacy::ProjectFile& project, const std::string& nodeTable, const std::string& name,
                       const std::vector<std::string>& ids, const ItemRows& rows,
                       const std::vector<std::uint32_t>& items,
                       const std::function<const std::string&(std::uint32_t)>& categoryOf) {
  const std::string head =
      util::Format("INSERT INTO %s (%s, %s)", QuoteName(nodeTable), NameList(ids), QuoteName(name));
  return BatchWriter::ForInsert(head, static_cast<int>(ids.size()) + 1)
      .Run(project.Db, items.size(), [&](std::size_t i, dbtools::Value* out) {
        const std::uint32_t row = items[i];
        for (std::size_t k = 0; k < ids.size(); ++k) out[k] = dbtools::Value(rows.Id(row, k));
        out[ids.size()] = dbtools::Value(CategoryText(categoryOf(row)));
      });
}

std::vector<std::string> DimensionColumns(const std::vector<legacy::XmlCategorizationDimension>& dimensions) {
  std::vector<std::string> out;
  for (const auto& d : dimensions) out.push_back(d.Column.Name);
  return out;
}

// The custom category's matching items, IDs and row ids.
util::Result<ItemRows> CustomItems(legacy::ProjectFile& project, const legacy::XmlCustomCategory& category,
                                   const std::vector<std::string>& ids, const std::string& rowid) {
  auto condition = legacy::GetQueryConditions(category.Criteria);
  if (!condition) return util::Fail(util::Errorf("unable to get query conditions for custom query: %w", condition.error()));
  auto rows = ReadItems(project.Db, ids, {}, rowid, *condition);
  if (!rows) return util::Fail(util::Errorf("unable to insert custom query result: %w", rows.error()));
  return rows;
}

}  // namespace

util::Error ExecuteCustomQuery(const std::string& nodeTable, const std::string& name, legacy::ProjectFile& project,
                               legacy::XmlCustomCategory category) {
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  const std::string idList = NameList(*ids);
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
  auto dims = PrepareDimensions(project, dimensions, nodeTable, key);
  if (!dims) return dims.error();
  const std::string where = util::Format("%s NOT IN (SELECT %s FROM %s)", key, key, QuoteName(nodeTable));
  auto rows = ReadItems(project.Db, *ids, DimensionColumns(dimensions), *rowid, where);
  if (!rows) return util::Errorf("unable to get data for dimension: %w", rows.error());
  std::vector<std::uint32_t> items(rows->size());
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint32_t>(i);
  std::vector<std::string> category(rows->size());
  if (util::Error e = Classify(*rows, *dims, items, category)) return e;
  if (dims->empty()) items.clear();
  if (util::Error e = InsertRows(project, nodeTable, name, *ids, *rows, items,
                                 [&](std::uint32_t row) -> const std::string& { return category[row]; })) {
    return util::Errorf("Error inserting: %w", e);
  }
  return {};
}

util::Error ExecuteCategorization(legacy::ProjectFile& project, legacy::XmlNode node) {
  const auto& cat = node.Element.Categorization;
  const std::string& nodeTable = node.TableName;
  if (util::Error e = ClearNodeTable(project, nodeTable)) return e;
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  auto rowid = RowIdName(project.Db, legacy::kStateTable);
  if (!rowid) return rowid.error();

  // Custom categories in list order: the first whose criteria an item meets takes it.
  std::vector<std::string> customNames;
  std::unordered_map<std::int64_t, std::uint32_t> taken;  // row id -> custom category
  for (const auto& custom : cat.CustomCategories) {
    auto matches = CustomItems(project, custom, *ids, *rowid);
    if (!matches) return matches.error();
    const std::string name = HtmlUnescape(custom.Name);
    const auto index = static_cast<std::uint32_t>(customNames.size());
    customNames.push_back(name);
    std::vector<std::uint32_t> fresh;
    for (std::size_t i = 0; i < matches->size(); ++i) {
      if (taken.emplace(matches->rowids[i], index).second) fresh.push_back(static_cast<std::uint32_t>(i));
    }
    auto sameName = [&](std::uint32_t) -> const std::string& { return name; };
    if (util::Error e = InsertRows(project, nodeTable, cat.Name, *ids, *matches, fresh, sameName)) {
      return util::Errorf("unable to insert custom query result: %w", e);
    }
  }

  // Dimensions over the items left.
  const std::string key = ItemKeyExpression(*ids);
  auto dims = PrepareDimensions(project, cat.Dimensions, nodeTable, key);
  if (!dims) return dims.error();
  auto rows = ReadItems(project.Db, *ids, DimensionColumns(cat.Dimensions), *rowid, "1=1");
  if (!rows) {
    if (cat.Dimensions.empty()) return rows.error();
    return util::Errorf("unable to get data for dimension: %w", rows.error());
  }
  std::vector<std::uint32_t> remaining;
  std::vector<std::string> category(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto it = taken.find(rows->rowids[i]);
    if (it == taken.end()) {
      remaining.push_back(static_cast<std::uint32_t>(i));
    } else {
      category[i] = customNames[it->second];
    }
  }
  if (!dims->empty()) {
    if (util::Error e = Classify(*rows, *dims, remaining, category)) return e;
    if (util::Error e = InsertRows(project, nodeTable, cat.Name, *ids, *rows, remaining,
                                   [&](std::uint32_t row) -> const std::string& { return category[row]; })) {
      return util::Errorf("Error inserting: %w", e);
    }
  }

  // The state-table column: every item's category, the empty text where it has none.
  return BatchWriter::ForUpdate(legacy::kStateTable, cat.Name, *rowid)
      .Run(project.Db, rows->size(), [&](std::size_t i, dbtools::Value* out) {
        out[0] = dbtools::Value(static_cast<long long>(rows->rowids[i]));
        out[1] = dbtools::Value(CategoryText(category[i]));
      });
}

}  // namespace processing
