/*
 * Builds fresh, empty copies of the tables a whole evaluation writes, under prefixed names, and
 * later swaps them in for the shown tables. Begin picks the tables that have a definition and no
 * triggers, creates the copies in one transaction, and records the shown-to-built mapping in
 * TableNames. PutInPlace renames each copy over its shown table in a single transaction or
 * savepoint, then rebuilds the indexes. The destructor drops whatever was never put in place.
 * SweepBuiltTables removes any prefixed tables still left in the schema.
 */
#include "processing/built_tables.hpp"

#include <sqlite3.h>

#include <set>
#include <utility>

#include "dbtools/bulk_settings.hpp"
#include "dbtools/pool.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/table_definition.hpp"
#include "processing/base_data.hpp"
#include "processing/sql.hpp"
#include "util/ascii.hpp"
#include "util/format.hpp"

namespace processing {

// Folds ASCII letters to lower case so that table names compare without regard to case. Every
// lookup key in this file comes from here, usually after SanitizeColumn.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = util::AsciiLower(c);
  return key;
}

std::string TableNames::Node(std::string_view shown) const {
  // A table that was not built, for lack of a definition or because it has triggers, keeps its
  // shown name. Writes to it then go to the shown table.
  auto it = nodes.find(NameKey(legacy::SanitizeColumn(shown)));
  return it == nodes.end() ? std::string(shown) : it->second;
}

std::string BuiltName(std::string_view shown) {
  // For example, a shown name that sanitizes to X is built as evaluation_build_X.
  return std::string(kBuiltTablePrefix) + legacy::SanitizeColumn(shown);
}

namespace {

// The pattern of the built tables' names (and their indexes') for LIKE ... ESCAPE '\'.
std::string BuiltPattern() {
  std::string out;
  for (char c : kBuiltTablePrefix) {
    // LIKE treats '_' and '%' as wildcards. The prefix evaluation_build_ therefore becomes
    // evaluation\_build\_ followed by '%', which matches only names that really begin with the
    // prefix.
    if (c == '_' || c == '%' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

template <class Db>
util::Error Exec(Db& tx, const std::string& sql) {
  // This works on a transaction or a connection. The error carries the failing SQL text.
  if (auto r = tx.Exec(NeverCancelled(), sql); !r) return util::WrapErr(r.error(), "error executing query (%s)", sql);
  return {};
}

template <class Db>
util::Result<std::vector<std::string>> NamesOf(Db& tx, const std::string& sql, const std::string& arg) {
  // Collects the first column of every row, with arg bound as the query's only parameter.
  auto rows = tx.Query(NeverCancelled(), sql, {arg});
  if (!rows) return util::Fail(rows.error());
  std::vector<std::string> out;
  while (rows->Next()) out.push_back(rows->Text(0));
  if (util::Error e = rows->Err()) return util::Fail(e);
  return out;
}

// Renames touch the renamed table only: nothing else in the schema is parsed again.
class LegacyRenames {
 public:
  explicit LegacyRenames(dbtools::Conn& conn) : conn_(conn) {
    (void)conn_.Exec(NeverCancelled(), "PRAGMA legacy_alter_table=ON");
  }
  ~LegacyRenames() { (void)conn_.Exec(NeverCancelled(), "PRAGMA legacy_alter_table=OFF"); }
  LegacyRenames(const LegacyRenames&) = delete;
  LegacyRenames& operator=(const LegacyRenames&) = delete;

 private:
  dbtools::Conn& conn_;
};

// The columns of a built table: those the definition names, then any column the shown
// table has besides them, declared as it declares it.
util::Result<std::string> BuiltColumns(dbtools::Tx& tx, const legacy::XmlTable& definition, const std::string& shown) {
  std::string columns = legacy::TableColumnsSql(definition);
  std::set<std::string> defined;
  for (const auto& c : definition.Columns) defined.insert(NameKey(legacy::SanitizeColumn(c.Name)));
  // hidden = 0 keeps only ordinary columns, leaving out generated columns and hidden virtual-table
  // columns. A shown table that does not exist returns no rows, so only the defined columns
  // remain.
  auto rows = tx.Query(NeverCancelled(), "SELECT name, type FROM pragma_table_xinfo(?) WHERE hidden = 0", {shown});
  if (!rows) return util::Fail(rows.error());
  std::vector<std::pair<std::string, std::string>> extra;
  while (rows->Next()) {
    std::string name = rows->Text(0);
    // Defined names are compared after sanitizing, while the shown table's names are compared as
    // stored. Both sides are case-folded.
    if (!defined.contains(NameKey(name))) extra.emplace_back(std::move(name), rows->Text(1));
  }
  if (util::Error e = rows->Err()) return util::Fail(e);
  rows->Close();
  for (const auto& [name, type] : extra) {
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(tx.Handle(), "main", shown.c_str(), name.c_str(), nullptr, &collation, nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
      return util::Fail(util::Error(sqlite3_errmsg(tx.Handle())));
    }
    columns += (columns.empty() ? "" : ", ") + QuoteStoredName(name);
    if (!type.empty()) columns += " " + type;
    // BINARY is SQLite's default collation, so only other collations are written out. A column
    // declared without a type gets none here either.
    if (collation != nullptr && sqlite3_stricmp(collation, "BINARY") != 0) columns += std::string(" COLLATE ") + collation;
  }
  return columns;
}

// A linear search by sanitized, case-folded name. It returns nullptr when no definition matches.
const legacy::XmlTable* Definition(const std::vector<legacy::XmlTable>& tables, std::string_view name) {
  const std::string key = NameKey(legacy::SanitizeColumn(name));
  for (const auto& table : tables) {
    if (NameKey(legacy::SanitizeColumn(table.Name)) == key) return &table;
  }
  return nullptr;
}

}  // namespace

util::Result<BuiltTables> BuiltTables::Begin(legacy::ProjectFile& project, const legacy::XmlNode& root,
                                             const std::vector<std::string>& node_tables) {
  BuiltTables out(&project);
  auto tables = project.GetDataSourceTableTx(NeverCancelled());
  if (!tables) return util::Fail(tables.error());
  const legacy::XmlTable* state = Definition(*tables, legacy::kStateTable);
  // With no state-table definition, the result builds nothing and keeps default names. PutInPlace
  // then only runs its callback.
  if (state == nullptr) return out;

  std::vector<std::pair<std::string, const legacy::XmlTable*>> wanted = {{std::string(legacy::kStateTable), state}};
  const legacy::XmlTable* filtered = Definition(*tables, legacy::kFilteredDataTable);
  // The filtered table is built only when it is defined and the root reads from it, compared
  // without regard to case.
  if (filtered != nullptr && legacy::EqualFold(root.TableName, legacy::kFilteredDataTable)) {
    wanted.emplace_back(std::string(legacy::kFilteredDataTable), filtered);
  }
  // Seeding the set with the state and filtered names makes node_tables skip them, along with
  // repeated names, empty names and tables without a definition. The set insert runs only after
  // the first two checks pass.
  std::set<std::string> seen = {NameKey(legacy::kStateTable), NameKey(legacy::kFilteredDataTable)};
  for (const auto& table : node_tables) {
    const std::string shown = legacy::SanitizeColumn(table);
    const legacy::XmlTable* definition = Definition(*tables, shown);
    if (shown.empty() || definition == nullptr || !seen.insert(NameKey(shown)).second) continue;
    wanted.emplace_back(shown, definition);
  }

  util::Error err = InTransaction(project.Db, [&](dbtools::Tx& tx) -> util::Error {
    for (const auto& [shown, definition] : wanted) {
      // A table with triggers is written where it is: its triggers act on every write.
      auto triggers = NamesOf(tx, "SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE",
                              shown);
      if (!triggers) return triggers.error();
      if (!triggers->empty()) continue;
      auto columns = BuiltColumns(tx, *definition, shown);
      if (!columns) return columns.error();
      const std::string built = BuiltName(shown);
      // Drops a copy left behind by an evaluation that never ended, so that CREATE TABLE does not
      // fail.
      if (util::Error e = Exec(tx, "DROP TABLE IF EXISTS main." + QuoteName(built))) return e;
      if (util::Error e = Exec(tx, util::Format("CREATE TABLE main.%s (%s)", QuoteName(built), *columns))) return e;
      out.built_.push_back({shown, built});
    }
    return {};
  });
  if (err) {
    // Clearing the list leaves the destructor's Discard nothing to drop.
    out.built_.clear();
    return util::Fail(util::WrapErr(err, "error building the tables of an evaluation"));
  }
  for (const Built& b : out.built_) {
    if (legacy::EqualFold(b.shown, legacy::kStateTable)) {
      out.names_.state = b.built;
      // SQLite index names are unique across the whole schema. The prefix keeps the ID indexes
      // made on the built state table from clashing with the shown table's indexes of the same
      // column.
      out.names_.index_prefix = std::string(kBuiltTablePrefix);
    } else if (legacy::EqualFold(b.shown, legacy::kFilteredDataTable)) {
      out.names_.filtered = b.built;
    } else {
      // The key matches how Node looks names up, so Node(shown) finds this built name.
      out.names_.nodes[NameKey(b.shown)] = b.built;
    }
  }
  return out;
}

BuiltTables::BuiltTables(BuiltTables&& other) noexcept
    : project_(other.project_), names_(std::move(other.names_)), built_(std::exchange(other.built_, {})) {}

// Any error from dropping is ignored here. Call Discard directly to see it.
BuiltTables::~BuiltTables() { (void)Discard(); }

util::Error BuiltTables::DropStateIndexes() {
  // When nothing was built, the state name is the shown one. Returning here keeps the shown
  // table's own indexes.
  if (names_.state == legacy::kStateTable) return {};
  return InTransaction(project_->Db, [&](dbtools::Tx& tx) -> util::Error {
    // sql IS NOT NULL skips the automatic indexes behind UNIQUE and PRIMARY KEY constraints, which
    // DROP INDEX cannot remove.
    auto indexes = NamesOf(tx, "SELECT name FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                         names_.state);
    if (!indexes) return indexes.error();
    for (const auto& index : *indexes) {
      if (util::Error e = Exec(tx, "DROP INDEX main." + QuoteStoredName(index))) return e;
    }
    return {};
  });
}

util::Error BuiltTables::PutInPlace(const std::function<util::Error()>& with_results) {
  // The ID columns are read first because PutOne needs them to index the new state table.
  if (built_.empty() && !with_results) return {};
  auto ids = StateIdColumns(*project_);
  if (!ids) return ids.error();
  const util::Context& ctx = NeverCancelled();
  // On a connection with a small cache and no memory map: the pages of the tables dropped
  // and of the indexes made pass through it instead of all staying in memory.
  util::Error err = [&]() -> util::Error {
    auto acquired = project_->Db.Acquire(ctx);
    if (!acquired) return acquired.error();
    dbtools::Conn& conn = *acquired;
    const dbtools::BulkSettings bulk(conn.Handle(), {.cache_kib = 4096, .temp_in_file = false, .no_mmap = true});
    // Within a transaction of the caller's (a connection pinned to this thread), a savepoint.
    const bool nested = sqlite3_get_autocommit(conn.Handle()) == 0;
    if (util::Error e = Exec(conn, nested ? "SAVEPOINT put_in_place" : "BEGIN IMMEDIATE")) return e;
    util::Error failed = [&]() -> util::Error {
      const LegacyRenames legacy(conn);
      for (const Built& b : built_) {
        if (util::Error e = PutOne(conn, b, *ids)) return e;
      }
      if (!with_results) return {};
      // While pinned, writes the callback makes through the pool run on this connection, inside
      // this transaction.
      const dbtools::ThreadPin pin = project_->Db.PinThread(conn);
      return with_results();
    }();
    if (!failed) failed = Exec(conn, nested ? "RELEASE put_in_place" : "COMMIT");
    if (failed) {
      // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE after it is
      // still needed to remove it.
      if (nested) (void)conn.Exec(ctx, "ROLLBACK TO put_in_place");
      (void)conn.Exec(ctx, nested ? "RELEASE put_in_place" : "ROLLBACK");
    }
    return failed;
  }();
  if (err) return util::WrapErr(err, "error putting the results of an evaluation in place");
  // The list is cleared only on success. After a failure the renames are rolled back, the built
  // tables still exist, and the destructor drops them.
  built_.clear();
  return {};
}

util::Error BuiltTables::PutOne(dbtools::Conn& conn, const Built& b, const std::vector<std::string>& ids) {
  // The shown table's own indexes, made again on the table that takes its place.
  std::vector<std::pair<std::string, std::string>> indexes;
  {
    // The index list is read before the shown table is dropped, because dropping a table removes
    // its indexes.
    auto rows = conn.Query(NeverCancelled(),
                           "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE "
                           "NOCASE AND sql IS NOT NULL",
                           {b.shown});
    if (!rows) return rows.error();
    while (rows->Next()) indexes.emplace_back(rows->Text(0), rows->Text(1));
    if (util::Error e = rows->Err()) return e;
  }
  if (util::Error e = Exec(conn, "DROP TABLE IF EXISTS main." + QuoteName(b.shown))) return e;
  if (util::Error e = Exec(conn, util::Format("ALTER TABLE main.%s RENAME TO %s", QuoteName(b.built), QuoteName(b.shown)))) {
    return e;
  }
  auto built_indexes = NamesOf(conn,
                               "SELECT name FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ? AND "
                               "sql IS NOT NULL AND name LIKE '" +
                                   BuiltPattern() + "' ESCAPE '\\'",
                               b.shown);
  if (!built_indexes) return built_indexes.error();
  // After the rename the built table's indexes are named for the built table. Indexes with the
  // prefix are dropped here so that they can be made again under the shown names.
  for (const auto& index : *built_indexes) {
    if (util::Error e = Exec(conn, "DROP INDEX main." + QuoteStoredName(index))) return e;
  }
  if (legacy::EqualFold(b.shown, legacy::kStateTable)) {
    // These are the default-named ID index statements, so the new state table gets the same index
    // names as the table it replaces.
    for (const auto& index : IdIndexStatements(ids)) {
      if (util::Error e = Exec(conn, index)) return util::Errorf("error creating index on stateTable: %w", e);
    }
  }
  for (const auto& [name, sql] : indexes) {
    // Any index whose name is already in the schema is skipped, so recreating it cannot fail on a
    // duplicate name. Errors from the CREATE statements themselves are ignored.
    auto exists = conn.QueryRow(NeverCancelled(), "SELECT count(*) FROM main.sqlite_master WHERE name = ?", {name});
    if (!exists) return exists.error();
    // An index on a column the table no longer has goes with the column.
    if ((*exists)[0].AsInt() == 0) (void)conn.Exec(NeverCancelled(), sql);
  }
  // Tables an earlier version kept aside during an evaluation: these results replace them.
  return Exec(conn, "DROP TABLE IF EXISTS main." + QuoteName("kept_evaluation_" + b.shown));
}

util::Error BuiltTables::Discard() {
  // Nothing to drop means no transaction is opened.
  if (built_.empty()) return {};
  util::Error err = InTransaction(project_->Db, [&](dbtools::Tx& tx) -> util::Error {
    for (const Built& b : built_) {
      if (util::Error e = Exec(tx, "DROP TABLE IF EXISTS main." + QuoteName(b.built))) return e;
    }
    return {};
  });
  // The list is cleared only when every drop committed, so a later call, such as the destructor's,
  // tries again.
  if (!err) built_.clear();
  return err;
}

util::Error SweepBuiltTables(dbtools::Pool& db, const util::Context& ctx) {
  std::vector<std::string> names;
  {
    // The list is read to the end before the transaction begins. Names are quoted as stored
    // because they come from the schema.
    auto rows = db.Query(ctx, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name LIKE '" +
                                  BuiltPattern() + "' ESCAPE '\\'");
    if (!rows) return rows.error();
    while (rows->Next()) names.push_back(rows->Text(0));
    if (util::Error e = rows->Err()) return e;
  }
  if (names.empty()) return {};
  auto tx = db.Begin(ctx);
  if (!tx) return tx.error();
  // Every leftover table is dropped in one transaction. The first failure returns before the
  // commit.
  for (const auto& name : names) {
    if (auto r = tx->Exec(ctx, "DROP TABLE IF EXISTS main." + QuoteStoredName(name)); !r) return r.error();
  }
  return tx->Commit();
}

}  // namespace processing
