#include "processing/kept_tables.hpp"

#include <utility>

#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// Renames touch only the renamed table: a view or trigger that names it keeps naming the
// table now under that name.
class LegacyRenames {
 public:
  explicit LegacyRenames(dbtools::Tx& tx) : tx_(tx) { (void)tx_.Exec(NeverCancelled(), "PRAGMA legacy_alter_table=ON"); }
  // Switched off again as the body ends, so the setting never reaches statements run after the
  // renames.
  ~LegacyRenames() { (void)tx_.Exec(NeverCancelled(), "PRAGMA legacy_alter_table=OFF"); }
  LegacyRenames(const LegacyRenames&) = delete;
  LegacyRenames& operator=(const LegacyRenames&) = delete;

 private:
  dbtools::Tx& tx_;
};

// Puts the failing statement's text into the error, so a log shows which schema change failed;
// success gives an empty error.
util::Error Exec(dbtools::Tx& tx, const std::string& sql) {
  if (auto r = tx.Exec(NeverCancelled(), sql); !r) return util::WrapErr(r.error(), "error executin query (%s)", sql);
  return {};
}

// Runs a single-row query bound to table and reads its first column as an integer; an empty row
// counts as 0.
util::Result<std::int64_t> Count(dbtools::Tx& tx, std::string_view sql, const std::string& table) {
  auto row = tx.QueryRow(NeverCancelled(), sql, {table});
  if (!row) return util::Fail(row.error());
  return row->empty() ? 0 : (*row)[0].AsInt();
}

}  // namespace

std::string KeptTables::KeptName(const std::string& table) { return "kept_evaluation_" + table; }

util::Result<KeptTables> KeptTables::Begin(legacy::ProjectFile& project, const std::vector<std::string>& tables) {
  KeptTables kept(&project);
  util::Error err = InTransaction(project.Db, [&](dbtools::Tx& tx) -> util::Error {
    const LegacyRenames legacy(tx);
    for (const std::string& table : tables) {
      auto definition = tx.QueryRow(NeverCancelled(), "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?",
                                    {table});
      // A name with no table row is skipped rather than reported, matching Begin's rule for
      // missing tables.
      if (!definition && definition.error().Is(dbtools::ErrNoRows())) continue;
      if (!definition) return definition.error();
      const std::string create = (*definition)[0].AsText();
      // Only the text from the first "(" is reused, so "CREATE TABLE StateTable (id INTEGER, x
      // REAL)" becomes CREATE TABLE main."StateTable" (id INTEGER, x REAL); a definition without
      // "(" is left in place.
      const auto open = create.find('(');
      if (open == std::string::npos) continue;
      auto triggers =
          Count(tx, "SELECT count(*) FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE",
                table);
      if (!triggers) return triggers.error();
      if (*triggers > 0) continue;

      Kept entry{table, {}};
      std::vector<std::string> index_names;
      {
        // "sql IS NOT NULL" leaves out SQLite's automatic indexes for UNIQUE and PRIMARY KEY,
        // which come back with the CREATE TABLE itself.
        auto rows = tx.Query(NeverCancelled(),
                             "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE "
                             "NOCASE AND sql IS NOT NULL",
                             {table});
        if (!rows) return rows.error();
        while (rows->Next()) {
          index_names.push_back(rows->Text(0));
          entry.indexes.push_back(rows->Text(1));
        }
        if (util::Error e = rows->Err()) return e;
      }
      const std::string aside = QuoteName(KeptName(table));
      // A kept copy left by an earlier run is dropped first, so the rename cannot collide with it.
      if (util::Error e = Exec(tx, "DROP TABLE IF EXISTS main." + aside)) return e;
      // Index names belong to the schema: the kept table gives its indexes up, the new
      // table takes them, and they are made again should the kept table come back.
      for (const auto& name : index_names) {
        if (util::Error e = Exec(tx, "DROP INDEX main." + QuoteName(name))) return e;
      }
      if (util::Error e = Exec(tx, util::Format("ALTER TABLE main.%s RENAME TO %s", QuoteName(table), aside))) return e;
      if (util::Error e = Exec(tx, util::Format("CREATE TABLE main.%s %s", QuoteName(table), create.substr(open)))) {
        return e;
      }
      // The saved statements name the original table, so they now build the indexes on the new
      // empty one.
      for (const auto& index : entry.indexes) {
        if (util::Error e = Exec(tx, index)) return e;
      }
      // An entry is recorded only after all of its steps succeeded; any error returns early from
      // the body.
      kept.kept_.push_back(std::move(entry));
    }
    return {};
  });
  if (err) {
    // Nothing is recorded as kept and done_ is set, so the destructor does not try to restore.
    kept.kept_.clear();
    kept.done_ = true;
    return util::Fail(util::WrapErr(err, "error keeping the tables of the last evaluation"));
  }
  return kept;
}

// Setting the source's done_ keeps its destructor from restoring tables that this object now owns.
KeptTables::KeptTables(KeptTables&& other) noexcept
    : project_(other.project_), kept_(std::move(other.kept_)), done_(std::exchange(other.done_, true)) {}

KeptTables::~KeptTables() {
  if (!done_) (void)Restore();
}

// done_ is set first, so the destructor never restores even when a drop fails; each drop runs on
// its own, failures do not stop the rest, and only the first error is returned.
util::Error KeptTables::Commit() {
  done_ = true;
  util::Error first;
  for (const Kept& entry : kept_) {
    auto r = project_->Db.Exec(NeverCancelled(), "DROP TABLE IF EXISTS main." + QuoteName(KeptName(entry.table)));
    if (!r && !first) first = r.error();
  }
  kept_.clear();
  return first;
}

// done_ is set before the work, so a failed restore is not retried by the destructor, while kept_
// keeps its entries.
util::Error KeptTables::Restore() {
  done_ = true;
  if (kept_.empty()) return {};
  util::Error err = InTransaction(project_->Db, [&](dbtools::Tx& tx) -> util::Error {
    const LegacyRenames legacy(tx);
    for (const Kept& entry : kept_) {
      // The table filled by the evaluation holds the index names, so dropping it frees them before
      // the saved statements run again.
      if (util::Error e = Exec(tx, "DROP TABLE IF EXISTS main." + QuoteName(entry.table))) return e;
      if (util::Error e = Exec(tx, util::Format("ALTER TABLE main.%s RENAME TO %s", QuoteName(KeptName(entry.table)),
                                                QuoteName(entry.table)))) {
        return e;
      }
      for (const auto& index : entry.indexes) {
        if (util::Error e = Exec(tx, index)) return e;
      }
    }
    return {};
  });
  if (err) return util::WrapErr(err, "error restoring the tables of the last evaluation");
  kept_.clear();
  return {};
}

}  // namespace processing
