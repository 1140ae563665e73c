// The column catalogue of the state table, the values of a column, and the helpers that
// add, copy and rename state-table columns.

#include "app/core/columns.hpp"

#include <sqlite3.h>

#include "app/cache/cache.hpp"
#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "app/utils/query.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

// Field list that util::fields::ToJson walks, so a ColumnWithType is written as {"name": …,
// "type": …}; the JSON type is ordered, so the keys keep this order.
template <>
struct util::fields::Describe<data::ColumnWithType> {
  using R = data::ColumnWithType;
  static constexpr auto kFields = std::make_tuple(F("name", &R::Name), F("type", &R::Type));
};

namespace data {

void to_json(nlohmann::ordered_json& j, const ColumnWithType& c) { j = util::fields::ToJson(c); }
// Reads the two keys by hand rather than through the field list. A missing "name" or "type"
// becomes the empty text instead of an error, so a partial object still loads.
void from_json(const nlohmann::ordered_json& j, ColumnWithType& c) {
  c.Name = j.value("name", std::string());
  c.Type = j.value("type", std::string());
}
}  // namespace data

namespace app {

namespace {

// getIdColumn builds its cache key from this text alone, with no column, table or condition parts.
constexpr std::string_view kIdColumnCacheKey = "getIdColumn";

// The first column of every row of sql as the page receives it, without NULLs when
// skip_null; failures are logged as those of caller.
util::Result<std::vector<ColumnValue>> ReadColumnValues(const util::Context& ctx, const OpenProject& open,
                                                        const std::string& sql, const std::string& column,
                                                        bool skip_null, std::string_view caller) {
  // Shared exit for the acquire, prepare and query steps: logs the SQL and the calling function's
  // name, then returns the same error. Scan errors after the loop are logged separately, naming
  // the column instead.
  auto queryFailed = [&](const util::Error& err) {
    LogWarnf(ctx, "error getting column values for query (%s) in %s: %v", sql, std::string(caller), err);
    return util::Fail(err);
  };
  // The statement and its rows come from this one acquired connection, all under the project's
  // context rather than the request context.
  auto conn = open.Project->Db.Acquire(open.projectCtx);
  if (!conn) return queryFailed(conn.error());
  auto stmt = conn->Prepare(sql);
  if (!stmt) return queryFailed(stmt.error());
  // The declared type of the first result column is read from the prepared statement before any
  // row is stepped. The flag makes PageCell convert each cell as a date, so dates reach the page
  // in the same form as elsewhere.
  const bool date_column = processing::IsDateDeclType(sqlite3_column_decltype(stmt->Handle(), 0));
  auto rows = stmt->Query(open.projectCtx);
  if (!rows) return queryFailed(rows.error());
  std::vector<ColumnValue> values;
  while (rows->Next()) {
    // NULL rows are dropped before conversion, so with skip_null the result can be shorter than
    // the number of rows returned.
    if (skip_null && rows->IsNull(0)) continue;
    values.push_back(PageCell(*rows, 0, date_column));
  }
  // Next() returning false means either the end of the rows or a failure; Err() tells them apart.
  // On failure the values already read are discarded.
  if (util::Error err = rows->Err()) {
    LogWarnf(ctx, "error getting scanning column values for column (%s) in %s: %v", column, std::string(caller), err);
    return util::Fail(err);
  }
  return values;
}

// Puts the failing statement into the message as "query (<sql>): <cause>", so a log line shows
// which ALTER or UPDATE failed.
util::Error WrapStatement(const util::Error& cause, const std::string& sql) {
  return util::WrapErr(cause, "query (%s)", sql);
}

// Whether the state table has a column of that name (letter case ignored, as SQLite does).
util::Result<bool> StateColumnExists(const OpenProject& open, const std::string& name) {
  auto row = open.Project->Db.QueryRow(
      open.projectCtx,
      util::Format("select count(*) from pragma_table_info('%s') where name = ? collate nocase",
                   std::string(legacy::kStateTable)),
      {dbtools::Value(legacy::SanitizeColumn(name))});
  if (!row) return util::Fail(row.error());
  return (*row)[0].AsInt() > 0;
}

// Runs one alteration of the state table that creates the column `target`; when that
// column already exists there is nothing to do.
util::Error AlterTolerant(const OpenProject& open, const std::string& target, const std::string& sql) {
  // The existence check runs first, so a repeated add is a no-op instead of SQLite's
  // duplicate-column error. For example, addTextColumn("Notes") twice: the second call counts 1
  // and returns no error, and so would "notes". The type is not compared, so an existing number
  // column of that name stays a number column.
  auto exists = StateColumnExists(open, target);
  if (!exists) return WrapStatement(exists.error(), sql);
  if (*exists) return {};
  auto r = open.Project->Db.Exec(open.projectCtx, sql);
  return r ? util::Error() : WrapStatement(r.error(), sql);
}

}  // namespace

// ---- catalogue ----

util::Result<std::pair<std::vector<data::ColumnWithType>, std::map<std::string, std::string>>>
getStateTableColumnsWithType(App& app) {
  // A snapshot of the open project. Its projectCtx is used for the database calls, and a missing
  // project fails before any read.
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getStateTableColumnsWithType"));
  // Only the first table named like the state table is used. If none is listed, both the vector
  // and the map come back empty, without an error.
  auto tables = open.Project->GetDataSourceTableTx(open.projectCtx);
  if (!tables) return util::Fail(tables.error());
  std::pair<std::vector<data::ColumnWithType>, std::map<std::string, std::string>> out;
  for (const auto& t : *tables) {
    if (t.Name != legacy::kStateTable) continue;
    for (const auto& c : t.Columns) {
      // The vector keeps the table's column order for display. The map is keyed by the exact name
      // for lookups, so a repeated name keeps its last type.
      out.first.push_back({c.Name, c.ColumnType});
      out.second[c.Name] = c.ColumnType;
    }
    break;
  }
  return out;
}

util::Result<std::vector<data::ColumnWithType>> GetAllColumns(App& app) {
  // The context is taken before the project check only so the failure below can be logged with it.
  const util::Context ctx = app.Ctx().ctx;
  if (!app.Current().Project) return util::Fail(app.ProjectNotLoaded("GetAllColumns"));
  auto cols = getStateTableColumnsWithType(app);
  if (!cols) {
    LogWarnf(ctx, "error getting state table columns in GetAllColumns: %v", cols.error());
    return util::Fail(cols.error());
  }
  // Only the ordered list is returned; the type map built alongside it is dropped.
  return std::move(cols->first);
}

util::Result<std::string> getColumnType(App& app, const std::string& column) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getColumnType"));
  auto cols = getStateTableColumnsWithType(app);
  if (!cols) return util::Fail(cols.error());
  // The lookup is exact, letter case included, and an unknown column is not an error: it is
  // treated as "Text". For example, asking for "amount" when the column is "Amount" yields "Text".
  auto it = cols->second.find(column);
  return it == cols->second.end() ? std::string("Text") : it->second;
}

util::Result<std::string> getIdColumn(App& app) {
  if (!app.Current().Project) return util::Fail(app.ProjectNotLoaded("getIdColumn"));
  const std::string key = cache::GenerateCacheKey(kIdColumnCacheKey);
  // A cache hit skips loading the columns entirely. The name found once is reused for as long as
  // the cache keeps the entry.
  if (auto cached = cache::GetFromCache<std::string>(key)) return *cached;
  auto cols = GetAllColumns(app);
  if (!cols) return util::Fail(cols.error());
  // The first column typed "ID", in table order, is the answer, and only a found name is cached.
  // Without one, every call reloads the columns and fails again.
  for (const auto& c : *cols) {
    if (c.Type == "ID") {
      cache::StoreInCache<std::string>(key, c.Name);
      return c.Name;
    }
  }
  return util::Fail(util::Error("could not find id column"));
}

util::Result<std::vector<data::ColumnWithType>> GetImportColumns(App& app) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("GetImportColumns"));
  // The project supplies names and types as two parallel lists. Its own error is only logged; the
  // caller gets a generic message.
  auto imported = open.Project->ExtractImportColumnsTx(open.projectCtx);
  if (!imported) {
    LogErrorf(ctx, "error getting import columns in GetImportColumns: %v", imported.error());
    return util::Fail(util::Error("failed getting import columns"));
  }
  std::vector<data::ColumnWithType> out;
  // The lists are paired by index and cut to the shorter one. For example, 3 names and 2 types
  // give 2 pairs, and the third name is dropped.
  const std::size_t n = std::min(imported->Names.size(), imported->Types.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({imported->Names[i], imported->Types[i]});
  return out;
}

// ---- values ----

util::Result<std::vector<ColumnValue>> GetDistinctColumnValues(App& app, const std::string& column) {
  // Whole state table, no condition; the result is cached under that empty condition.
  return getTableDistinctColumnValues(app, column, std::string(legacy::kStateTable), "");
}

util::Result<std::vector<ColumnValue>> GetRawDistinctColumnValues(App& app, const std::string& column) {
  return getTableDistinctColumnValues(app, column, std::string(legacy::kRawDataTable), "");
}

util::Result<std::vector<ColumnValue>> getTableDistinctColumnValues(App& app, const std::string& column,
                                                                    const std::string& table,
                                                                    const std::string& condition) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getTableDistinctColumnValues"));
  // The key covers every input, so each column, table and condition pair has its own entry. A hit
  // returns before the empty-column check.
  const std::string key = cache::GenerateCacheKey("getTableDistinctColumnValues", column, table, condition);
  if (auto cached = cache::GetFromCache<std::vector<ColumnValue>>(key)) return *cached;
  if (column.empty()) {
    util::Error err("no column");
    LogWarnf(ctx, "error no column value in getTableDistinctColumnValues: %v", err);
    return util::Fail(err);
  }
  const std::string col = legacy::SanitizeColumn(column);
  // Only the column is sanitised; table and condition are pasted in as given, so callers must pass
  // them ready for SQL. An empty condition becomes "1=1" so the WHERE always has text. For
  // example, column "Region" with no condition gives: select distinct `Region` from <state table>
  // where 1=1 order by `Region`.
  const std::string sql = util::Format("select distinct `%s` from %s where %s order by `%s`", col, table,
                                       condition.empty() ? std::string("1=1") : condition, col);
  // NULLs are kept. SQLite sorts them first in ascending order, so a NULL value leads the list.
  auto values = ReadColumnValues(ctx, open, sql, column, false, "getTableDistinctColumnValues");
  if (!values) return values;
  // Only successful reads are cached; a failure is tried again on the next call.
  cache::StoreInCache<std::vector<ColumnValue>>(key, *values);
  return values;
}

util::Result<std::vector<ColumnValue>> GetFilteredDistinctColumnValues(App& app, const std::string& column,
                                                                       const std::string& search, std::int64_t limit) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  // Unlike the other functions here, a missing project yields an empty list rather than an error.
  if (!open.Project) return std::vector<ColumnValue>();
  // The column has to pass validateExistingColumn before its name goes into the SQL.
  if (!validateExistingColumn(app, column)) {
    LogWarnf(ctx, "invalid column (%s) in GetFilteredDistinctColumnValues", column);
    return util::Fail(util::Errorf("invalid column: %s", column));
  }
  const std::string col = legacy::SanitizeColumn(column);
  // The search text is wrapped in % on both sides, so any value containing it matches; SQLite's
  // LIKE ignores ASCII letter case. For example, search "ab" matches "Cab" and "ABC". The
  // condition carries its own "where".
  const std::string condition = util::Format("where `%s` like '%%%s%%'", col, legacy::SanitizeValue(search));
  const std::string sql =
      util::Format("select distinct `%s` from %s %s order by `%s` limit %d", col, std::string(legacy::kStateTable),
                   condition, col, std::max<std::int64_t>(limit, 0));
  // NULLs are skipped here, and this read is never cached.
  return ReadColumnValues(ctx, open, sql, column, true, "GetFilteredDistinctColumnValues");
}

util::Result<std::int64_t> GetColumnDistinctValueCount(App& app, const std::string& column) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  // With no project or no column the count is 0, not an error.
  if (!open.Project || column.empty()) return std::int64_t{0};
  // The inner LIMIT stops the distinct scan at 101 values, so the result lies in 0..101, and 101
  // means "more than 100". A NULL counts as one distinct value.
  const std::string sql = util::Format("SELECT COUNT(*) FROM (SELECT DISTINCT `%s` FROM %s LIMIT 101)",
                                       legacy::SanitizeColumn(column), std::string(legacy::kStateTable));
  std::int64_t count = 0;
  utils::Query q(*open.Project);
  if (util::Error err = q.QueryRowContext(open.projectCtx, sql, count)) {
    LogWarnf(ctx, "GetColumnDistinctValueCount query error for '%s': %v", column, err);
    return util::Fail(err);
  }
  return count;
}

// Never fails: a query or scan error is logged and an empty map is returned.
util::Result<std::map<std::string, double>> GetColumnAvgByGroup(App& app, const std::string& group_column,
                                                                const std::string& value_column) {
  const util::Context ctx = app.Ctx().ctx;
  const OpenProject open = app.Current();
  std::map<std::string, double> out;
  if (!open.Project) return out;
  const std::string g = legacy::SanitizeColumn(group_column);
  // Rows whose group is NULL or the empty text are left out. Values are cast to REAL so numbers
  // stored as text are averaged, and AVG itself ignores NULL values.
  const std::string sql =
      util::Format("SELECT `%s`, AVG(CAST(`%s` AS REAL)) FROM %s WHERE `%s` IS NOT NULL AND `%s` != '' GROUP BY `%s`",
                   g, legacy::SanitizeColumn(value_column), std::string(legacy::kStateTable), g, g, g);
  auto rows = open.Project->Db.Query(open.projectCtx, sql);
  if (!rows) {
    LogErrorf(ctx, "GetColumnAvgByGroup query error: %v", rows.error());
    return out;
  }
  while (rows->Next()) {
    std::string group;
    double avg = 0;
    // A row whose group or average cannot be scanned is skipped instead of failing the whole map.
    if (utils::Scan(rows->Get(0), group) || utils::Scan(rows->Get(1), avg)) continue;
    out[group] = avg;
  }
  // An error while iterating discards the averages gathered so far and returns an empty map.
  if (util::Error err = rows->Err()) {
    LogErrorf(ctx, "GetColumnAvgByGroup query error: %v", err);
    return std::map<std::string, double>();
  }
  return out;
}

// ---- state-table columns ----

util::Error addTextColumn(App& app, const std::string& name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("addTextColumn");
  // If a column of that name exists in any letter case, nothing is altered and no error is
  // returned.
  return AlterTolerant(open, name,
                       util::Format("alter table %s add column `%s` VarChar(255) COLLATE UTF8CI",
                                    std::string(legacy::kStateTable), legacy::SanitizeColumn(name)));
}

util::Error addNumberColumn(App& app, const std::string& name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("addNumberColumn");
  // Same check as addTextColumn, creating an untyped-width decimal column instead.
  return AlterTolerant(open, name,
                       util::Format("alter table %s add column `%s` decimal", std::string(legacy::kStateTable),
                                    legacy::SanitizeColumn(name)));
}

namespace {

// Overwrites the target in every row with the source value, with no WHERE clause. Values pass
// through the target column's affinity.
util::Error CopyColumn(const OpenProject& open, const std::string& source, const std::string& name) {
  const std::string sql = util::Format("update %s set `%s` = `%s`", std::string(legacy::kStateTable),
                                       legacy::SanitizeColumn(name), legacy::SanitizeColumn(source));
  auto r = open.Project->Db.Exec(open.projectCtx, sql);
  if (!r) return WrapStatement(r.error(), sql);
  return {};
}

}  // namespace

util::Error duplicateTextColumn(App& app, const std::string& source, const std::string& name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("duplicateTextColumn");
  // Because the add is a no-op for an existing target, duplicating onto an existing column
  // overwrites its values. If the copy fails, the column added just before stays in place.
  if (util::Error err = addTextColumn(app, name)) return err;
  return CopyColumn(open, source, name);
}

util::Error duplicateNumberColumn(App& app, const std::string& source, const std::string& name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("duplicateNumberColumn");
  // Same order as duplicateTextColumn: add a number column, then copy every row into it.
  if (util::Error err = addNumberColumn(app, name)) return err;
  return CopyColumn(open, source, name);
}

util::Error renameColumn(App& app, const std::string& old_name, const std::string& new_name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("renameColumn");
  // The names are compared in sanitised form, the same text that goes into the ALTER.
  const std::string old_sql = legacy::SanitizeColumn(old_name);
  const std::string new_sql = legacy::SanitizeColumn(new_name);
  const std::string sql =
      util::Format("alter table %s rename column `%s` to `%s`", std::string(legacy::kStateTable), old_sql, new_sql);
  // Two names of one column (another letter case) rename it; another column of the new
  // name would end up shared by two owners.
  if (!legacy::EqualFold(old_sql, new_sql)) {
    // The check runs only for a real change of name. "Price" to "price" skips it, since it would
    // find the column itself. "Price" to "Cost" fails here when "Cost" already exists.
    auto exists = StateColumnExists(open, new_name);
    if (!exists) return WrapStatement(exists.error(), sql);
    if (*exists) return util::Errorf("a column named %q already exists", new_name);
  }
  auto r = open.Project->Db.Exec(open.projectCtx, sql);
  return r ? util::Error() : WrapStatement(r.error(), sql);
}

util::Error dropColumn(App& app, const std::string& name) {
  const OpenProject open = app.Current();
  if (!open.Project) return app.ProjectNotLoaded("dropColumn");
  const std::string sql =
      util::Format("alter table %s drop column `%s`", std::string(legacy::kStateTable), legacy::SanitizeColumn(name));
  // A column that is already absent is not an error, so dropping twice succeeds.
  auto exists = StateColumnExists(open, name);
  if (!exists) return WrapStatement(exists.error(), sql);
  if (!*exists) return {};
  auto r = open.Project->Db.Exec(open.projectCtx, sql);
  return r ? util::Error() : WrapStatement(r.error(), sql);
}

}  // namespace app
