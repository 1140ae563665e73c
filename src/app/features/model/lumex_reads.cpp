// Reads of the end-to-end tables that the matrix formula editor offers: a data
// source's columns, and the distinct values of one of them.

#include "app/core/app.hpp"
#include "app/core/log.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "legacy/sanitize.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// The entity table of a bucket of the connected setup.
util::Result<std::string> BucketTable(App& app, const std::string& bucket) {
  // The table name is derived first. The bucket must also appear among the connected setup's
  // columns, otherwise the error names it. With no setup connected, the column list is empty and
  // every bucket fails.
  auto table = LumexTableName(bucket);
  if (!table) return table;
  const LumexSetupData setup = getConnectedLumexSetup(app);
  for (const auto& column : setup.columns) {
    if (column.bucket == bucket) return table;
  }
  return util::Fail(util::Errorf("bucket %q is not part of the connected end-to-end setup", bucket));
}

// Maps a declared column type to Date, Number or Text by substring match, after lowercasing ASCII
// letters. Date is tested first: DATETIME gives Date, BIGINT gives Number through "int", and
// VARCHAR(20) gives Text.
std::string TypeOfDeclared(std::string declared) {
  for (char& c : declared) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
  if (has("date") || has("time")) return "Date";
  if (has("int") || has("real") || has("decimal") || has("numeric") || has("float") || has("num")) return "Number";
  return "Text";
}

}  // namespace

util::Result<std::vector<data::ColumnWithType>> getLumexTableColumnInfo(App& app, const std::string& table) {
  const OpenProject open = app.Current();
  if (!open.Project) return util::Fail(app.ProjectNotLoaded("getLumexTableColumnInfo"));
  auto rows =
      open.Project->Db.Query(open.projectCtx, "SELECT name, type FROM pragma_table_info(?)", {dbtools::Value(table)});
  if (!rows) return util::Fail(rows.error());
  std::vector<data::ColumnWithType> out;
  while (rows->Next()) out.push_back({rows->Text(0), TypeOfDeclared(rows->Text(1))});
  // Errors met while stepping through rows show up only here, after the loop, and then the partly
  // filled list is not returned.
  if (util::Error err = rows->Err()) return util::Fail(err);
  return out;
}

util::Result<std::vector<data::ColumnWithType>> GetLumexBucketColumns(App& app, const std::string& bucket) {
  // A missing project is not an error here; the result is an empty list.
  if (!app.Current().Project) return std::vector<data::ColumnWithType>();
  auto table = BucketTable(app, bucket);
  if (!table) return util::Fail(table.error());
  // Returns the columns of the bucket's entity table, with types from TypeOfDeclared.
  return getLumexTableColumnInfo(app, *table);
}

util::Result<std::int64_t> GetLumexColumnDistinctValueCount(App& app, const std::string& bucket,
                                                            const std::string& column) {
  const OpenProject open = app.Current();
  // No project, or an empty bucket or column name, gives 0 without running a query.
  if (!open.Project || bucket.empty() || column.empty()) return std::int64_t{0};
  auto table = BucketTable(app, bucket);
  if (!table) return util::Fail(table.error());
  // The column name is written into the SQL text inside backticks, so it is sanitized first; the
  // table name comes from BucketTable.
  const std::string c = legacy::SanitizeColumn(column);
  // NULL and empty values are not counted. The inner LIMIT caps the count at 101, so any column
  // with more distinct values reports 101.
  auto row = open.Project->Db.QueryRow(
      open.projectCtx,
      util::Format(
          "SELECT COUNT(*) FROM (SELECT DISTINCT `%s` FROM `%s` WHERE `%s` IS NOT NULL AND `%s` != '' LIMIT 101)", c,
          *table, c, c));
  if (!row) {
    LogWarnf(app.Ctx().ctx, "GetLumexColumnDistinctValueCount query error for '%s.%s': %v", bucket, column,
             row.error());
    return util::Fail(row.error());
  }
  return (*row)[0].AsInt();
}

util::Result<std::vector<std::string>> GetLumexBucketDistinctColumnValues(App& app, const std::string& bucket,
                                                                          const std::string& column) {
  const OpenProject open = app.Current();
  // Gives the same early empty result as the count for no project or empty names.
  if (!open.Project || bucket.empty() || column.empty()) return std::vector<std::string>();
  auto table = BucketTable(app, bucket);
  if (!table) return util::Fail(table.error());
  const std::string c = legacy::SanitizeColumn(column);
  // Values come back sorted by the column's own ordering, with NULL and empty values left out.
  auto rows = open.Project->Db.Query(
      open.projectCtx,
      util::Format("SELECT DISTINCT `%s` FROM `%s` WHERE `%s` IS NOT NULL AND `%s` != '' ORDER BY `%s`", c, *table, c,
                   c, c));
  if (!rows) {
    LogErrorf(app.Ctx().ctx, "GetLumexBucketDistinctColumnValues query error: %v", rows.error());
    return util::Fail(
        util::WrapErr(rows.error(), "error getting distinct values of (%s) in End2End bucket (%s)", column, bucket));
  }
  std::vector<std::string> out;
  while (rows->Next()) out.push_back(rows->Text(0));
  // A read error after some rows discards those rows; the caller gets only the wrapped error.
  if (util::Error err = rows->Err()) {
    LogErrorf(app.Ctx().ctx, "GetLumexBucketDistinctColumnValues read error: %v", err);
    return util::Fail(
        util::WrapErr(err, "error reading distinct values of (%s) in End2End bucket (%s)", column, bucket));
  }
  return out;
}

}  // namespace app
