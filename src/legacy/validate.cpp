#include "legacy/validate.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace legacy {

namespace {

// Quick-check lines shown in the error.
constexpr int kShownProblems = 3;

// SQLite compares table names without regard to ASCII case.
util::Result<bool> HasTable(const util::Context& ctx, dbtools::Pool& pool, std::string_view name) {
  // COLLATE NOCASE lets a stored definition "RawData" match a table created as "rawdata"; the
  // count becomes a bool by comparing it with zero.
  auto row =
      pool.QueryRow(ctx, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE", {name});
  if (!row) return util::Fail(row.error());
  return row->at(0).AsInt() > 0;
}

// Fails with missing_text (a format taking the table name) when the table is absent.
util::Error RequireTable(const util::Context& ctx, dbtools::Pool& pool, std::string_view table,
                         std::string_view missing_text) {
  auto found = HasTable(ctx, pool, table);
  if (!found) return util::WrapErr(found.error(), "the project database's tables cannot be read");
  // An empty Error means the table is present; missing_text is used as the format, with the table
  // name filling its %s.
  return *found ? util::Error() : util::Errorf(missing_text, table);
}

// Runs "PRAGMA quick_check". A file SQLite does not take for a database and a damaged
// one fail with different texts.
util::Error QuickCheck(const util::Context& ctx, dbtools::Pool& pool) {
  // Only SQLITE_NOTADB gets the "not a project database" text; every other failure code,
  // corruption included, is reported as damage.
  auto failed = [](const util::Error& err) {
    if (err.Code() == SQLITE_NOTADB) return util::WrapErr(err, "not a project database");
    return util::WrapErr(err, "the project database is damaged");
  };
  // quick_check yields a single "ok" row for a sound file and one text row per problem otherwise,
  // so "ok" rows are skipped and every other row counts.
  auto rows = pool.Query(ctx, "PRAGMA quick_check");
  if (!rows) return failed(rows.error());
  std::string problems;
  int count = 0;
  while (rows->Next()) {
    const std::string line = rows->Text(0);
    if (line == "ok") continue;
    // Only the first kShownProblems lines are kept, but count keeps rising: five problems give "a;
    // b; c (and 2 more)".
    if (count++ < kShownProblems) problems += (problems.empty() ? "" : "; ") + line;
  }
  // Checked after the loop so that a failure while reading rows is reported rather than taken for
  // a clean result.
  if (util::Error err = rows->Err()) return failed(err);
  if (count > kShownProblems) problems += util::Format(" (and %d more)", count - kShownProblems);
  if (count > 0) return util::Errorf("the project database is damaged: %s", problems);
  return {};
}

}  // namespace

util::Error CheckProjectTables(const util::Context& ctx, dbtools::Pool& pool) {
  for (std::string_view table : {kSettingsProjectTable, kSettingsTable}) {
    if (util::Error err = RequireTable(ctx, pool, table, "the project database has no table %s")) return err;
    // A LIMIT 0 select reads no rows but still fails when the table lacks a Key or Value column,
    // so it probes the columns cheaply.
    auto probe = pool.Exec(ctx, util::Format("SELECT `Key`, `Value` FROM `%s` LIMIT 0", table));
    if (!probe) return util::WrapErr(probe.error(), "the project table %s cannot be read", table);
  }
  ProjectFile project{pool, pool.Path()};
  auto tables = project.GetDataSourceTableTx(ctx);
  if (!tables) return util::WrapErr(tables.error(), "the project's table definitions cannot be read");
  for (const XmlTable& t : *tables) {
    // Only these three names must exist. The comparison is exact, while HasTable ignores case;
    // settings and result-table definitions are not required here.
    if (t.Name != kRawDataTable && t.Name != kFilteredDataTable && t.Name != kStateTable) continue;
    if (util::Error err = RequireTable(ctx, pool, t.Name, "the project database lacks the data table %s")) return err;
  }
  return {};
}

util::Error CheckDatabaseToSave(const util::Context& ctx, const std::filesystem::path& db_path) {
  auto pool = dbtools::Pool::Open(db_path.string());
  if (!pool) return util::WrapErr(pool.error(), "the project database is gone");
  pool->SetMaxOpenConns(1);
  util::Error err = CheckProjectTables(ctx, *pool);
  util::Error closed = pool->Close();
  // Close runs even after a failed check; its error surfaces only when the check passed.
  return err ? err : closed;
}

util::Error ValidateProjectDatabase(const util::Context& ctx, const std::filesystem::path& db_path) {
  auto pool = dbtools::Pool::Open(db_path.string());
  if (!pool) return util::WrapErr(pool.error(), "not a project database");
  pool->SetMaxOpenConns(1);
  auto check = [&]() -> util::Error {
    if (util::Error err = QuickCheck(ctx, *pool)) return err;
    auto tables = pool->QueryRow(ctx, "SELECT count(*) FROM sqlite_master");
    if (!tables) return util::WrapErr(tables.error(), "the project database is damaged");
    // A file with no schema entries at all passes quick_check, so emptiness is tested on its own
    // before the table checks.
    if (tables->at(0).AsInt() == 0) return util::Error("the project database is empty");
    if (util::Error err = CheckProjectTables(ctx, *pool)) return err;
    ProjectFile project{*pool, db_path.string()};
    auto model = project.ExtractModelTx(ctx);
    if (!model) return util::WrapErr(model.error(), "the project's model cannot be read");
    // Every evaluation starts at the root node.
    const bool rooted = std::ranges::any_of(model->Nodes, [](const XmlNode& n) { return n.NodeType == kNodeTypeRoot; });
    if (!rooted) return util::Error("the project's model has no root node");
    return {};
  };
  // The steps run in order and stop at the first error, so a damaged file never reaches the table
  // or model reads.
  util::Error err = check();
  util::Error closed = pool->Close();
  return err ? err : closed;
}

}  // namespace legacy
