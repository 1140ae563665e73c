// What the page shows of the drill-down tables themselves: one item's transactions
// page by page with their in-graph flag, the tables' columns and a column's values.

#include <algorithm>

#include "app/core/log.hpp"
#include "app/features/model/model.hpp"
#include "app/features/simulation/transactions.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace app {

namespace {

// Only "desc", in any case, gives DESC; everything else, the empty string included, gives ASC, so
// only one of two keywords ever reaches the SQL.
std::string Direction(std::string d) {
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return d == "desc" ? "DESC" : "ASC";
}

}  // namespace

util::Result<DataHolder> GetE2ETransactionData(App& app, const std::string& item, std::int64_t limit,
                                               std::int64_t offset, const std::string& sort_column,
                                               const std::string& sort_direction, const std::string& search,
                                               const std::string& search_column) {
  // Without a project or settings the page is empty and shows its own hint; the cause is logged.
  auto loaded = app.RequireProject("GetE2ETransactionData");
  if (!loaded) return DataHolder{};
  const OpenProject open = std::move(*loaded);
  auto s = GetE2ETransactionSettings(app);
  if (!s) {
    LogErrorf(app.Ctx().ctx, "error getting transaction settings in GetE2ETransactionData: %v", s.error());
    return DataHolder{};
  }
  // Without a reference column, rows cannot be tied to an item, so the page is empty rather than
  // an error.
  if (s->ReferenceIDColumn.empty()) return DataHolder{};
  auto source = buildLumexFullUnionSQL(app);
  if (!source) return util::Fail(source.error());

  std::vector<std::string> shown;
  for (const auto& c : s->ShownColumns) shown.push_back(c.Name);
  // With no shown columns configured, every union column is shown, the synthetic type included.
  if (shown.empty()) {
    for (const auto& c : source->columns) shown.push_back(c.Name);
  }
  // A shown column that is not in the union gets an empty type in the output.
  std::map<std::string, std::string> types;
  for (const auto& c : source->columns) types.emplace(c.Name, c.Type);

  // The item is bound as a parameter; only the sanitized column name is written into the SQL.
  std::string where = util::Format("WHERE `%s` = ?", legacy::SanitizeColumn(s->ReferenceIDColumn));
  std::vector<dbtools::Value> args = {dbtools::Value(item)};
  if (!search.empty() && !search_column.empty()) {
    // The search text's own % and _ match as patterns.
    where += util::Format(" AND CAST(`%s` AS TEXT) LIKE '%%' || ? || '%%'", legacy::SanitizeColumn(search_column));
    args.emplace_back(search);
  }
  std::string order;
  if (!sort_column.empty()) {
    order = util::Format(" ORDER BY `%s` %s", legacy::SanitizeColumn(sort_column), Direction(sort_direction));
  }

  auto in_graph = buildInGraphExpression(app, *s);
  if (!in_graph) {
    LogErrorf(app.Ctx().ctx, "error building the graph filter in GetE2ETransactionData: %v", in_graph.error());
    return util::Fail(in_graph.error());
  }
  // The count uses the same filter without LIMIT, so row_count is every matching row, not the size
  // of this page.
  auto count =
      open.Project->Db.QueryRow(open.projectCtx, util::Format("SELECT COUNT(*) FROM %s %s", source->sql, where), args);
  if (!count) return util::Fail(count.error());

  std::string list;
  // Builds the backtick-quoted select list in the shown order, which is also the order the cells
  // are read back.
  for (const auto& name : shown) list += (list.empty() ? "`" : ", `") + legacy::SanitizeColumn(name) + "`";
  auto page_args = args;
  // A negative limit or offset is clamped to 0; a limit of 0 returns no rows.
  page_args.emplace_back(std::max<std::int64_t>(limit, 0));
  page_args.emplace_back(std::max<std::int64_t>(offset, 0));
  // The in-graph flag is selected after the shown columns, so it sits at index n.
  auto rows = open.Project->Db.Query(open.projectCtx,
                                     util::Format("SELECT %s, (%s) AS `_in_graph` FROM %s %s%s LIMIT ? OFFSET ?", list,
                                                  *in_graph, source->sql, where, order),
                                     page_args);
  if (!rows) return util::Fail(rows.error());

  DataHolder out;
  out.columns.emplace();
  for (const auto& name : shown) {
    auto it = types.find(name);
    out.columns->push_back({name, it == types.end() ? std::string() : it->second});
  }
  out.rows.emplace();
  const int n = static_cast<int>(shown.size());
  while (rows->Next()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (int i = 0; i < n; ++i) row[shown[static_cast<std::size_t>(i)]] = PageCell(*rows, i, false);
    // Any nonzero flag is stored as 1.
    row["_in_graph"] = rows->Int(n) != 0 ? 1 : 0;
    out.rows->push_back(std::move(row));
  }
  if (util::Error err = rows->Err()) return util::Fail(err);
  out.row_count = (*count)[0].AsInt();
  // Both counts are the filtered total, and column totals are left empty.
  out.total_row_count = out.row_count;
  out.column_totals.emplace();
  out.column_type_map = std::move(types);
  return out;
}

// Missing projects, tables or column lists give empty lists rather than errors. Sale columns are
// read only when a sale table exists.
util::Result<LumexColumnsByTable> GetLumexDrilldownColumnsByTable(App& app) {
  LumexColumnsByTable out;
  if (!app.RequireProject("GetLumexDrilldownColumnsByTable")) return out;
  auto tables = getDrilldownTables(app);
  if (!tables) return out;
  if (auto c = getLumexTableColumnInfo(app, tables->procurement)) out.procurement_columns = std::move(*c);
  if (!tables->sale.empty()) {
    if (auto c = getLumexTableColumnInfo(app, tables->sale)) out.sale_columns = std::move(*c);
  }
  return out;
}

util::Result<std::vector<data::ColumnWithType>> GetLumexDrilldownColumnsForGraph(App& app) {
  auto by_table = GetLumexDrilldownColumnsByTable(app);
  if (!by_table) return util::Fail(by_table.error());
  // Procurement's order comes first; a sale column is added only if its name is new.
  std::vector<data::ColumnWithType> out = by_table->procurement_columns;
  for (const auto& c : by_table->sale_columns) {
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.Name == c.Name; })) out.push_back(c);
  }
  return out;
}

util::Result<std::vector<std::string>> GetLumexDrilldownDistinctColumnValues(App& app, const std::string& column,
                                                                             const std::string& search,
                                                                             std::int64_t limit) {
  std::vector<std::string> out;
  auto loaded = app.RequireProject("GetLumexDrilldownDistinctColumnValues");
  if (!loaded) return out;
  const OpenProject open = std::move(*loaded);
  if (column.empty()) return out;
  auto tables = getDrilldownTables(app);
  if (!tables) return out;
  const std::string c = legacy::SanitizeColumn(column);
  std::string parts;
  // Only tables that have the column, compared by sanitized name, join the query. UNION also drops
  // duplicates across the tables.
  for (const std::string& table : {tables->procurement, tables->sale}) {
    if (table.empty()) continue;
    auto columns = getLumexTableColumnInfo(app, table);
    if (!columns) continue;
    const bool has = std::any_of(columns->begin(), columns->end(),
                                 [&](const auto& col) { return legacy::SanitizeColumn(col.Name) == c; });
    if (!has) continue;
    parts += (parts.empty() ? "" : " UNION ") + util::Format("SELECT `%s` AS val FROM `%s`", c, table);
  }
  // If neither table has the column, the result is an empty list, not an error.
  if (parts.empty()) return out;
  std::vector<dbtools::Value> args;
  std::string sql;
  if (!search.empty()) {
    sql = util::Format(
        "SELECT DISTINCT val FROM (%s) AS t WHERE CAST(val AS TEXT) LIKE '%%' || ? || '%%' ORDER BY val "
        "LIMIT ?",
        parts);
    args.emplace_back(search);
  } else {
    sql = util::Format("SELECT DISTINCT val FROM (%s) AS t ORDER BY val LIMIT ?", parts);
  }
  // The limit is always the last argument; a negative limit is clamped to 0.
  args.emplace_back(std::max<std::int64_t>(limit, 0));
  auto rows = open.Project->Db.Query(open.projectCtx, sql, args);
  if (!rows) {
    LogErrorf(app.Ctx().ctx, "GetLumexDrilldownDistinctColumnValues query error: %v", rows.error());
    return out;
  }
  while (rows->Next()) {
    // Nulls are skipped, and reals are printed in shortest form (2.5 rather than 2.500000); any
    // other type is returned as text.
    switch (rows->ColumnType(0)) {
      case dbtools::Value::Type::Null:
        break;
      case dbtools::Value::Type::Real:
        out.push_back(util::FormatShortest(rows->Real(0)));
        break;
      default:
        out.push_back(rows->Text(0));
    }
  }
  // A failure during the row scan is returned as an error, unlike the earlier failures, which give
  // an empty list.
  if (util::Error err = rows->Err()) return util::Fail(err);
  return out;
}

}  // namespace app
