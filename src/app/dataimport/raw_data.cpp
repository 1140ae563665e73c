#include "app/dataimport/raw_data.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "app/dataimport/convert.hpp"
#include "app/dataimport/row_feed.hpp"
#include "app/logger/logger.hpp"
#include "app/settings/setting_write.hpp"
#include "dbtools/bulk_settings.hpp"
#include "legacy/model.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"
#include "util/radix_sort.hpp"

namespace dataimport {

namespace {

constexpr std::string_view kTempTable = "temp_table";
constexpr std::int64_t kCancelCheckRows = 4096;

bool EqualAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quoted(std::string_view name) { return util::Format("`%s`", legacy::SanitizeColumn(name)); }

// The RawData definition among the project's table definitions.
util::Result<legacy::XmlTable> GetRawDataTable(const util::Context& ctx, legacy::ProjectFile& project) {
  auto tables = project.GetDataSourceTableTx(ctx);
  if (!tables) return util::Fail(tables.error());
  for (auto& t : *tables) {
    if (EqualAsciiFold(t.Name, legacy::kRawDataTable)) return std::move(t);
  }
  return util::Fail(util::Error("failed to get data source tables"));
}

// The column list of the CREATE statements: "(`a` Decimal, `b` VarChar(255), ...)".
std::string GetRawDataSchema(const legacy::XmlTable& table) {
  std::string list;
  for (const auto& c : table.Columns) {
    list = util::Format("%s, `%s` %s", list, legacy::SanitizeColumn(c.Name), legacy::SqlDeclaration(c.ColumnType));
  }
  if (list.starts_with(", ")) list.erase(0, 2);
  return "(" + list + ")";
}

// The column whose values identify an item in the loaded table, for counting repeats:
// the one ID column (its name as the file spells it), or the composite column when all
// ID columns are present. None when an ID column is missing from the names.
std::optional<std::string> RepeatKeyColumn(const std::vector<std::string>& names, const std::vector<std::string>& ids,
                                           const std::string& composite) {
  for (const auto& id : ids) {
    bool found = false;
    for (const auto& n : names) found = found || EqualAsciiFold(n, id);
    if (!found) return std::nullopt;
  }
  if (ids.size() > 1) return composite;
  for (const auto& n : names) {
    if (EqualAsciiFold(n, ids[0])) return n;
  }
  return std::nullopt;
}

// "MIN(`Qty`) as `Qty`" parts of an aggregated copy, checked against the column types.
util::Result<std::vector<std::pair<std::string, std::string>>> AggregateColumns(
    const legacy::XmlTable& table, const std::string& id_column,
    const std::map<std::string, std::string>& aggregations) {
  std::vector<std::pair<std::string, std::string>> out;  // column, function
  for (const auto& [column, requested] : aggregations) {
    std::string function = requested;
    for (char& c : function) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const legacy::XmlColumn* def = nullptr;
    for (const auto& c : table.Columns) {
      if (EqualAsciiFold(c.Name, column)) def = &c;
    }
    if (def == nullptr) return util::Fail(util::Errorf("unknown column (%s) in aggregations", column));
    if (EqualAsciiFold(def->Name, id_column)) continue;  // the grouping key itself
    if (std::find(std::begin(kAggregations), std::end(kAggregations), function) == std::end(kAggregations)) {
      return util::Fail(util::Errorf("unknown aggregation function (%s) for column (%s)", requested, column));
    }
    // Each aggregated column keeps its declared type.
    bool fits = true;
    if (def->ColumnType == "Date") {
      if (function == "COUNT") {
        return util::Fail(util::Errorf("cannot count the dates of column (%s): choose MIN or MAX", column));
      }
      fits = function == "MIN" || function == "MAX" || function == "FIRST";
    } else if (def->ColumnType == "Number") {
      fits = function != "GROUP_CONCAT";
    } else {
      fits = function != "SUM" && function != "AVG";
    }
    if (!fits) return util::Fail(util::Errorf("aggregation %s does not fit the type of column (%s)", function, column));
    out.emplace_back(def->Name, function);
  }
  return out;
}

// The 64-bit hashes of the item keys, gathered in order and sorted once at the end: a
// hash met twice surely belongs to a key that may repeat (equal keys have equal hashes),
// so an import without repeats needs no count in the database. Appending keeps the
// per-row cost to one hash and a sequential write.
class KeyHashes {
 public:
  void Add(std::string_view key) { hashes_.push_back(std::hash<std::string_view>{}(key)); }

  bool AnyRepeat() {
    util::RadixSort(hashes_, [](std::uint64_t h) { return h; });
    return std::adjacent_find(hashes_.begin(), hashes_.end()) != hashes_.end();
  }

 private:
  std::vector<std::uint64_t> hashes_;
};

// A connection's mutex held for a scope: the calls made meanwhile re-enter it instead of
// taking it anew.
class HeldMutex {
 public:
  explicit HeldMutex(sqlite3_mutex* mutex) : mutex_(mutex) { sqlite3_mutex_enter(mutex_); }
  ~HeldMutex() { sqlite3_mutex_leave(mutex_); }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// Rolls the transaction back unless it was committed, ignoring cancellation.
class RollbackGuard {
 public:
  RollbackGuard(const util::Context& ctx, dbtools::Conn& conn) : ctx_(ctx), conn_(conn) {}
  ~RollbackGuard() {
    if (committed_) return;
    if (auto r = conn_.Exec(util::Context::Background(), "ROLLBACK"); !r) {
      logger::LogErrorf(ctx_, "error rolling back transaction in executeRawDataTransaction: %v", r.error());
    }
  }
  void Committed() { committed_ = true; }

 private:
  const util::Context& ctx_;
  dbtools::Conn& conn_;
  bool committed_ = false;
};

class Loader {
 public:
  Loader(const util::Context& ctx, legacy::ProjectFile& project, const std::vector<std::string>& names,
         const ImportSettings& settings, const InsertOptions& options, const Progress& progress, InsertResult& result)
      : ctx_(ctx),
        project_(project),
        names_(names),
        options_(options),
        progress_(progress),
        result_(result),
        converter_(settings, options.use_import_date_format, options.use_defaults) {}

  util::Error Run(TableReader& reader) {
    if (options_.id_columns.empty()) {
      logger::LogWarnf(ctx_, "no id column selected in InsertRawData");
      return util::Error("no id column selected");
    }
    composite_ = options_.id_columns.size() > 1;
    composite_name_ = Join(options_.id_columns, "_");
    insert_columns_ = names_;
    if (composite_) insert_columns_.push_back(composite_name_);
    if (util::Error err = CheckColumnNames(insert_columns_)) return err;

    auto table = GetRawDataTable(ctx_, project_);
    if (!table) {
      logger::LogErrorf(ctx_, "error getting raw data table in executeRawDataTransaction: %v", table.error());
      return util::Error("failed to get raw data table");
    }
    table_ = std::move(*table);
    for (const auto& c : table_.Columns) {
      if (c.ColumnType == "ID") {
        id_column_ = c.Name;
        break;
      }
    }
    if (id_column_.empty()) return util::Error("id column not found");
    aggregated_ = options_.aggregate && !options_.aggregations.empty();
    if (aggregated_) {
      auto columns = AggregateColumns(table_, id_column_, options_.aggregations);
      if (!columns) return columns.error();
      aggregate_columns_ = std::move(*columns);
    }
    schema_ = GetRawDataSchema(table_);

    auto conn = project_.Db.Acquire(ctx_);
    if (!conn) {
      logger::LogErrorf(ctx_, "error getting database connection in executeRawDataTransaction: %v", conn.error());
      return util::Error("failed to begin database transaction");
    }
    if (auto r = conn->Exec(ctx_, "PRAGMA busy_timeout = 5000"); !r) {
      logger::LogErrorf(ctx_, "error setting busy timeout in executeRawDataTransaction: %v", r.error());
      return util::Error("failed to begin database transaction");
    }
    {
      // The rows written spill to the file as they come, and an aggregated load's
      // temporary table and sort live in a file; the settings come back once the
      // transaction has ended.
      dbtools::BulkSettings bulk(conn->Handle());
      if (auto r = conn->Exec(ctx_, "BEGIN IMMEDIATE"); !r) {
        logger::LogErrorf(ctx_, "error beginning transaction in executeRawDataTransaction: %v", r.error());
        return util::Error("failed to begin database transaction");
      }
      RollbackGuard guard(ctx_, *conn);
      if (util::Error err = Transaction(*conn, reader)) return err;
      if (auto r = conn->Exec(ctx_, "COMMIT"); !r) {
        logger::LogErrorf(ctx_, "error committing transaction in executeRawDataTransaction: %v", r.error());
        return util::Error("failed to insert data");
      }
      guard.Committed();
    }
    conn->Release();
    // The rows are in: a count left stale is logged, not a failed insert.
    if (util::Error err = settings::ClearTotalRowCount(ctx_, project_)) {
      logger::LogErrorf(ctx_, "error resetting total row count in InsertRawData: %v", err);
    }
    return {};
  }

 private:
  util::Error Transaction(dbtools::Conn& conn, TableReader& reader) {
    // Rows go straight into a new RawData; an aggregated load first gathers them in
    // temp_table and groups them from there.
    const std::string target = aggregated_ ? std::string(kTempTable) : std::string(legacy::kRawDataTable);
    if (util::Error err = CreateTable(conn, target, aggregated_)) return err;
    if (insert_columns_.empty()) {
      logger::LogWarnf(ctx_, "no columns to import in createTempTable");
      return util::Error("the selected file has no columns");
    }
    if (util::Error err = InsertRows(conn, target, reader)) return err;
    if (util::Error err = CountRepeats(conn, target)) return err;
    if (result_.failed_row_count > 0) {
      logger::LogWarnf(ctx_, "failed to convert data in columns to column type in createTempTable");
      return util::Error("failed to convert data in columns to column type");
    }
    if (!options_.aggregate && !result_.repeated_ids.empty()) return util::Error("id column contains duplicate values");
    if (aggregated_) return CopyAggregated(conn);
    return {};
  }

  util::Error CreateTable(dbtools::Conn& conn, const std::string& name, bool temporary) {
    if (auto r = conn.Exec(ctx_, util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(name))); !r) {
      if (temporary) {
        logger::LogErrorf(ctx_, "error deleting old data in temp_table in createTempTable: %v", r.error());
      } else {
        logger::LogErrorf(ctx_, "error deleting old data in insertDataFromTempTableInRawData: %v", r.error());
      }
      return util::Error("failed to delete old data");
    }
    const std::string create =
        temporary ? util::Format("CREATE TEMP TABLE `%s` %s", legacy::SanitizeColumn(name), schema_)
                  : util::Format("CREATE TABLE IF NOT EXISTS `%s` %s", legacy::SanitizeColumn(name), schema_);
    if (auto r = conn.Exec(ctx_, create); !r) {
      if (temporary) {
        logger::LogErrorf(ctx_, "error creating temp database table (%s) in createTempTable: %v", create, r.error());
      } else {
        logger::LogErrorf(ctx_, "error creating database table in insertDataFromTempTableInRawData: %v", r.error());
      }
      return util::Error("error creating database table for data");
    }
    return {};
  }

  // Kinds of the columns, in row order; the first unknown or unsupported type fails.
  util::Error ColumnKinds() {
    kinds_.clear();
    for (const auto& name : names_) {
      const auto type = options_.column_types.find(name);
      if (type == options_.column_types.end()) return util::Errorf("unknown column type for %s", name);
      auto kind = KindOfType(type->second);
      if (!kind) return kind.error();
      kinds_.push_back(*kind);
    }
    return {};
  }

  util::Error InsertRows(dbtools::Conn& conn, const std::string& target, TableReader& reader) {
    std::string params = "(";
    for (std::size_t i = 0; i < insert_columns_.size(); ++i) params += i + 1 < insert_columns_.size() ? "?, " : "?)";
    std::vector<std::string> quoted;
    for (const auto& c : insert_columns_) quoted.push_back(Quoted(c));
    const std::string insert =
        util::Format("INSERT OR IGNORE INTO %s (%s) VALUES %s", target, Join(quoted, ", "), params);
    auto stmt = conn.Prepare(insert);
    if (!stmt) {
      logger::LogErrorf(ctx_, "error creating prepared statement (%s) in createTempTable: %v", insert, stmt.error());
      return util::Error("failed to create prepared statement");
    }

    // Positions of the ID columns among the names: the composite key's parts (exact
    // names), and the key whose repeats are looked for.
    std::vector<std::size_t> id_positions;
    if (composite_) {
      for (const auto& id : options_.id_columns) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
          if (names_[i] == id) {
            id_positions.push_back(i);
            break;
          }
        }
      }
    }
    repeat_key_ = RepeatKeyColumn(names_, options_.id_columns, composite_name_);
    std::optional<std::size_t> key_position;
    if (repeat_key_ && !composite_) {
      for (std::size_t i = 0; i < names_.size() && !key_position; ++i) {
        if (names_[i] == *repeat_key_) key_position = i;
      }
    }

    kinds_error_ = ColumnKinds();
    KeyHashes keys;
    // Reading and converting run on the feed's thread; this one binds and writes.
    auto prepare = [&](RowFeed::Row& row) { PrepareRow(row, id_positions, key_position, keys); };
    sqlite3_stmt* handle = stmt->Handle();
    sqlite3_mutex* mutex = sqlite3_db_mutex(conn.Handle());
    {
      RowFeed feed(reader, prepare);
      for (;;) {
        auto next = feed.Next();
        if (!next) return next.error();
        if (*next == nullptr) break;
        const RowFeed::Row& row = **next;
        ++result_.rows;
        progress_.Step(result_.rows);
        if (result_.rows % kCancelCheckRows == 0) {
          if (util::Error err = ctx_.Err()) return util::WrapErr(err, "failed to insert data");
        }
        if (kinds_error_) {
          logger::LogErrorf(ctx_, "error converting row values in createTempTable: %v", kinds_error_);
          return kinds_error_;
        }
        const HeldMutex held(mutex);
        for (std::size_t i = 0; i < names_.size(); ++i) Bind(handle, static_cast<int>(i) + 1, row.values[i]);
        if (composite_) {
          sqlite3_bind_text64(handle, static_cast<int>(names_.size()) + 1, row.key.data(), row.key.size(),
                              SQLITE_STATIC, SQLITE_UTF8);
        }
        const int rc = sqlite3_step(handle);
        sqlite3_reset(handle);
        if (rc != SQLITE_DONE) {
          const util::Error err(sqlite3_errmsg(conn.Handle()));
          logger::LogErrorf(ctx_, "error executing prepared statement in createTempTable: %v", err);
          return util::WrapErr(err, "failed to insert data");
        }
      }
    }
    sqlite3_clear_bindings(handle);
    may_repeat_ = repeat_key_ && keys.AnyRepeat();
    progress_.Rows(result_.rows);
    return {};
  }

  // Converts one row's cells, records its failures and builds its item key; runs on
  // the feed's thread, which alone touches the converter and the failure lists until
  // the feed ends.
  void PrepareRow(RowFeed::Row& row, const std::vector<std::size_t>& id_positions,
                  const std::optional<std::size_t>& key_position, KeyHashes& keys) {
    if (kinds_error_) return;
    std::vector<std::string>& cells = row.cells;
    if (cells.size() < names_.size()) cells.resize(names_.size());
    row.values.resize(names_.size());
    bool row_failed = false;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!converter_.Convert(kinds_[i], cells[i], row.values[i], failing_)) {
        row_failed = true;
        RecordFailure(names_[i], failing_);
      }
    }
    if (row_failed) {
      ++result_.failed_row_count;
      if (result_.failed_rows.size() < kMaxReportedFailures) {
        result_.failed_rows.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(names_.size()));
      }
    }
    if (composite_) {
      // The key is built from the cells as they are, so it matches the repeated IDs.
      row.key.clear();
      for (std::size_t k = 0; k < id_positions.size(); ++k) {
        if (k > 0) row.key += '_';
        row.key += cells[id_positions[k]];
      }
      if (repeat_key_) keys.Add(row.key);
    } else if (key_position) {
      keys.Add(cells[*key_position]);
    }
  }

  // Binds a converted cell; its text stays valid until the statement has run.
  static void Bind(sqlite3_stmt* handle, int index, const CellValue& v) {
    switch (v.kind) {
      case CellValue::Kind::kReal:
        sqlite3_bind_double(handle, index, v.real);
        break;
      case CellValue::Kind::kInteger:
        sqlite3_bind_int64(handle, index, v.integer);
        break;
      case CellValue::Kind::kText:
        sqlite3_bind_text64(handle, index, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
    }
  }

  void RecordFailure(const std::string& column, const std::string& text) {
    auto& list = result_.conversion_failures[column];
    if (list.size() < kMaxReportedFailures) list.push_back(text);
    ++result_.conversion_failure_counts[column];
  }

  // Counts the rows of every key that repeats, in the database, when a key may repeat.
  util::Error CountRepeats(dbtools::Conn& conn, const std::string& target) {
    if (!repeat_key_ || !may_repeat_) return {};
    const std::string query = util::Format("SELECT %s, COUNT(*) FROM `%s` GROUP BY %s HAVING COUNT(*) > 1",
                                           Quoted(*repeat_key_), legacy::SanitizeColumn(target), Quoted(*repeat_key_));
    auto rows = conn.Query(ctx_, query);
    if (!rows) {
      logger::LogErrorf(ctx_, "error counting repeated ids in InsertRawData: %v", rows.error());
      return util::Error("failed to insert data");
    }
    while (rows->Next()) result_.repeated_ids[rows->Text(0)] = rows->Int(1);
    if (util::Error err = rows->Err()) {
      logger::LogErrorf(ctx_, "error counting repeated ids in InsertRawData: %v", err);
      return util::Error("failed to insert data");
    }
    return {};
  }

  util::Error CopyAggregated(dbtools::Conn& conn) {
    if (util::Error err = CreateTable(conn, std::string(legacy::kRawDataTable), false)) return err;
    // The rows were gathered in file order, so a group's first row has its smallest rowid;
    // FIRST columns are read from that row, the other ones from the group's aggregates.
    std::string first_row = "first_rowid";
    auto taken = [&](const std::string& alias) {
      return EqualAsciiFold(id_column_, alias) ||
             std::any_of(names_.begin(), names_.end(), [&](const auto& n) { return EqualAsciiFold(n, alias); });
    };
    while (taken(first_row)) first_row += "_";
    std::string targets;
    std::string outer;
    std::string groups;
    for (const auto& [column, function] : aggregate_columns_) {
      const std::string name = legacy::SanitizeColumn(column);
      targets += ", " + Quoted(column);
      if (function == "FIRST") {
        outer += util::Format(", f.`%s`", name);
      } else {
        outer += util::Format(", g.`%s`", name);
        groups += util::Format(", %s(`%s`) as `%s`", function, name, name);
      }
    }
    const std::string id = legacy::SanitizeColumn(id_column_);
    const std::string copy = util::Format(
        "INSERT INTO %s (`%s`%s) SELECT g.`%s`%s FROM (SELECT `%s`, MIN(rowid) as `%s`%s FROM %s GROUP BY `%s`) g "
        "JOIN %s f ON f.rowid = g.`%s`",
        legacy::kRawDataTable, id, targets, id, outer, id, first_row, groups, kTempTable, id, kTempTable, first_row);
    if (auto r = conn.Exec(ctx_, copy); !r) {
      logger::LogErrorf(ctx_,
                        "error inserting data from temp table (%s) to RawData in insertDataFromTempTableInRawData: %v",
                        copy, r.error());
      return util::Error("error inserting data");
    }
    // The gathered rows are not needed once grouped.
    (void)conn.Exec(ctx_, util::Format("DROP TABLE IF EXISTS `%s`", kTempTable));
    return {};
  }

  const util::Context& ctx_;
  legacy::ProjectFile& project_;
  const std::vector<std::string>& names_;
  const InsertOptions& options_;
  const Progress& progress_;
  InsertResult& result_;
  CellConverter converter_;

  bool composite_ = false;
  std::string composite_name_;
  std::vector<std::string> insert_columns_;
  legacy::XmlTable table_;
  std::string id_column_;
  std::string schema_;
  bool aggregated_ = false;
  std::vector<std::pair<std::string, std::string>> aggregate_columns_;
  std::vector<ColumnKind> kinds_;
  util::Error kinds_error_;
  std::string failing_;
  std::optional<std::string> repeat_key_;
  bool may_repeat_ = false;
};

}  // namespace

InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, TableReader& reader,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress) {
  InsertResult result;
  Loader loader(ctx, project, column_names, settings, options, progress, result);
  result.error = loader.Run(reader);
  return result;
}

InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, const Rows& rows,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress) {
  auto reader = RowsReader(rows);
  return InsertRawData(ctx, project, *reader, column_names, settings, options, progress);
}

util::Error CheckColumnNames(const std::vector<std::string>& names) {
  std::vector<std::string> sanitized;
  sanitized.reserve(names.size());
  for (const auto& n : names) sanitized.push_back(legacy::SanitizeColumn(n));
  std::vector<std::string> repeated;
  std::vector<bool> listed(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (!legacy::EqualFold(sanitized[i], sanitized[j])) continue;
      if (!listed[i]) repeated.push_back(names[i]);
      if (!listed[j]) repeated.push_back(names[j]);
      listed[i] = listed[j] = true;
    }
  }
  if (repeated.empty()) return {};
  return util::Errorf("duplicate column names: %s", Join(repeated, ", "));
}

}  // namespace dataimport
