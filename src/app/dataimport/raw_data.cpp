#include "app/dataimport/raw_data.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>

#include "app/dataimport/convert.hpp"
#include "app/dataimport/item_groups.hpp"
#include "app/dataimport/mark_lean.hpp"
#include "app/dataimport/row_feed.hpp"
#include "app/logger/logger.hpp"
#include "app/settings/setting_write.hpp"
#include "dbtools/bulk_settings.hpp"
#include "dbtools/driver.hpp"
#include "dbtools/memory_table.hpp"
#include "dbtools/row_id.hpp"
#include "legacy/model.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace dataimport {

namespace {

// Dropped after a load: a connection may still hold one from an earlier aggregated load.
constexpr std::string_view kTempTable = "temp_table";
// The rows of a load gather here and replace RawData only once all are in.
constexpr std::string_view kLoadingTable = "ov_loading_rows";
// The table of a batch's own in-memory database.
constexpr std::string_view kBatchTable = "rows";
// Batches moved into the project per transaction (each attached on its own).
constexpr std::size_t kBatchesPerWrite = 8;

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
      fits = function == "MIN" || function == "MAX" || function == "FIRST" || function == "LAST";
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

// The hashes of the item keys met so far: a hash met twice surely belongs to a key that
// may repeat (equal keys have equal hashes), so a load without repeats needs no count of
// its keys. Open addressing; 0 marks a free slot.
class KeyHashes {
 public:
  // Adds the batch's hashes; true when one was met before.
  bool Add(const FoldBatch& batch) {
    bool met = false;
    for (std::size_t row = 0; row < batch.Rows(); ++row) met = Insert(batch.Hash(row)) || met;
    return met;
  }

 private:
  bool Insert(std::uint64_t hash) {
    if (hash == 0) hash = 1;
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (slots_[at] == hash) return true;
      if (slots_[at] == 0) {
        slots_[at] = hash;
        ++count_;
        return false;
      }
    }
  }
  void Grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    count_ = 0;
    for (std::uint64_t h : old) {
      if (h != 0) Insert(h);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// Threads that fold the rows of an aggregated load into their items, beside the threads
// that read and convert them.
unsigned FoldThreads() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); }

CellRef RefOf(const CellValue& v) {
  switch (v.kind) {
    case CellValue::Kind::kReal:
      return {StoredValue::Type::kReal, 0, v.real, {}};
    case CellValue::Kind::kInteger:
      return {StoredValue::Type::kInteger, v.integer, 0, {}};
    case CellValue::Kind::kText:
      break;
  }
  return {StoredValue::Type::kText, 0, 0, v.text};
}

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
      // The rows written spill to the file as they come; the settings come back once
      // the load has ended.
      dbtools::BulkSettings bulk(conn->Handle());
      const util::Error err = Load(*conn, reader);
      DropLoadTables(*conn);
      if (err) return err;
    }
    conn->Release();
    // The rows are in: a count left stale is logged, not a failed insert.
    if (util::Error err = settings::ClearTotalRowCount(ctx_, project_)) {
      logger::LogErrorf(ctx_, "error resetting total row count in InsertRawData: %v", err);
    }
    return {};
  }

 private:
  // What a batch of rows gave besides the rows themselves, merged into the result in
  // file order.
  struct BatchReport {
    std::int64_t rows = 0;
    std::int64_t failed_row_count = 0;
    Rows failed_rows;
    std::vector<std::uint32_t> failed_row_positions;  // of failed_rows, in the batch
    std::map<std::string, std::vector<std::string>> failures;
    std::map<std::string, std::int64_t> failure_counts;
    MarkTally marks;
  };
  struct BuiltBatch {
    BatchReport report;
    dbtools::MemoryTable table;  // the rows, while they are stored
    FoldBatch fold;              // the item keys, and an aggregated load's cells
  };

  // The rows gather in a table of their own over several transactions and replace RawData
  // in one last transaction; an aggregated load folds them into one row per item as they
  // come and writes only those. Until the end the project's tables are as they were.
  util::Error Load(dbtools::Conn& conn, TableReader& reader) {
    if (!aggregated_) {
      target_ = util::Format("main.`%s`", kLoadingTable);
      if (util::Error err = CreateTable(conn, std::string(kLoadingTable), true)) return err;
    }
    if (insert_columns_.empty()) {
      logger::LogWarnf(ctx_, "no columns to import in createTempTable");
      return util::Error("the selected file has no columns");
    }
    if (util::Error err = InsertRows(conn, reader)) return err;
    if (util::Error err = ApplyMarkLean(conn)) return err;
    if (util::Error err = CountRepeats(conn)) return err;
    if (result_.failed_row_count > 0) {
      logger::LogWarnf(ctx_, "failed to convert data in columns to column type in createTempTable");
      return util::Error("failed to convert data in columns to column type");
    }
    if (!options_.aggregate && !result_.repeated_ids.empty()) return util::Error("id column contains duplicate values");
    return Replace(conn);
  }

  util::Error Replace(dbtools::Conn& conn) {
    // An aggregated load's items are attached before the transaction, which cannot attach.
    std::optional<dbtools::AttachedTables> attached;
    std::vector<std::string> schemas;
    if (aggregated_) {
      if (util::Error err = BuildItemTables()) return InsertFailed("INSERT INTO RawData", err);
      attached.emplace(conn.Handle());
      for (auto& table : item_tables_) {
        auto schema = attached->Attach(table);
        if (!schema) return InsertFailed("ATTACH", schema.error());
        schemas.push_back(std::move(*schema));
      }
    }
    // With the items attached the transaction is deferred, as an immediate one would lock
    // their read-only databases too: its first statement, a write, takes the lock.
    if (auto r = conn.Exec(ctx_, attached ? "BEGIN" : "BEGIN IMMEDIATE"); !r) {
      logger::LogErrorf(ctx_, "error beginning transaction in executeRawDataTransaction: %v", r.error());
      return util::Error("failed to begin database transaction");
    }
    RollbackGuard guard(ctx_, conn);
    if (aggregated_) {
      if (util::Error err = WriteItems(conn, schemas)) return err;
    } else if (util::Error err = RenameLoaded(conn)) {
      return err;
    }
    if (auto r = conn.Exec(ctx_, "COMMIT"); !r) {
      logger::LogErrorf(ctx_, "error committing transaction in executeRawDataTransaction: %v", r.error());
      return util::Error("failed to insert data");
    }
    guard.Committed();
    return {};
  }

  // The loaded rows become RawData. Only the table itself is renamed: the rest of the
  // schema is neither read nor rewritten.
  util::Error RenameLoaded(dbtools::Conn& conn) {
    if (auto r = conn.Exec(ctx_, util::Format("DROP TABLE IF EXISTS `%s`", legacy::kRawDataTable)); !r) {
      logger::LogErrorf(ctx_, "error deleting old data in insertDataFromTempTableInRawData: %v", r.error());
      return util::Error("failed to delete old data");
    }
    (void)conn.Exec(util::Context::Background(), "PRAGMA legacy_alter_table = ON");
    auto renamed =
        conn.Exec(ctx_, util::Format("ALTER TABLE %s RENAME TO `%s`", target_, std::string(legacy::kRawDataTable)));
    (void)conn.Exec(util::Context::Background(), "PRAGMA legacy_alter_table = OFF");
    if (!renamed) {
      logger::LogErrorf(ctx_, "error moving rows to RawData in insertDataFromTempTableInRawData: %v", renamed.error());
      return util::Error("error inserting data");
    }
    return {};
  }

  // Whatever is left of the load's own tables once it has ended.
  void DropLoadTables(dbtools::Conn& conn) {
    for (const auto& sql : {util::Format("DROP TABLE IF EXISTS main.`%s`", kLoadingTable),
                            util::Format("DROP TABLE IF EXISTS temp.`%s`", kTempTable)}) {
      if (auto r = conn.Exec(util::Context::Background(), sql); !r) {
        logger::LogErrorf(ctx_, "error dropping load table in InsertRawData: %v", r.error());
      }
    }
  }

  // loading: the load's own table (else RawData), for the texts of the log.
  util::Error DropTable(dbtools::Conn& conn, const std::string& name, bool loading) {
    if (auto r = conn.Exec(ctx_, util::Format("DROP TABLE IF EXISTS `%s`", legacy::SanitizeColumn(name))); !r) {
      if (loading) {
        logger::LogErrorf(ctx_, "error deleting old data in temp_table in createTempTable: %v", r.error());
      } else {
        logger::LogErrorf(ctx_, "error deleting old data in insertDataFromTempTableInRawData: %v", r.error());
      }
      return util::Error("failed to delete old data");
    }
    return {};
  }

  util::Error CreateTable(dbtools::Conn& conn, const std::string& name, bool loading) {
    if (util::Error err = DropTable(conn, name, loading)) return err;
    const std::string create = util::Format("CREATE TABLE IF NOT EXISTS `%s` %s", legacy::SanitizeColumn(name), schema_);
    if (auto r = conn.Exec(ctx_, create); !r) {
      if (loading) {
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

  // The position among the insert columns of the table column of that name, as SQLite
  // matches names; kNoSource when none.
  std::size_t InsertPosition(std::string_view column) const {
    const std::string wanted = legacy::SanitizeColumn(column);
    for (std::size_t i = 0; i < insert_columns_.size(); ++i) {
      if (EqualAsciiFold(legacy::SanitizeColumn(insert_columns_[i]), wanted)) return i;
    }
    return kNoSource;
  }

  // The fold of an aggregated load: one column per aggregated column, reading the cells of
  // the import columns they name, each stored as its table column stores it.
  void PlanFold() {
    fold_columns_.clear();
    fold_sources_.clear();
    source_storage_.clear();
    for (const auto& [column, function] : aggregate_columns_) {
      FoldColumn fold;
      fold.aggregate = *AggregateOf(function);
      for (const auto& c : table_.Columns) {
        if (EqualAsciiFold(c.Name, column)) fold.storage = StorageOf(c.ColumnType);
      }
      fold.source = kNoSource;
      const std::size_t at = InsertPosition(column);
      // The composite key is never aggregated, so a source is always one of the names.
      if (at != kNoSource && at < names_.size()) {
        auto known = std::find(fold_sources_.begin(), fold_sources_.end(), at);
        fold.source = static_cast<std::size_t>(known - fold_sources_.begin());
        if (known == fold_sources_.end()) {
          fold_sources_.push_back(at);
          source_storage_.push_back(fold.storage);
        }
      }
      fold_columns_.push_back(fold);
    }
  }

  // Reading runs on the feed's thread; converting a batch (and writing it into a database
  // of its own while rows are stored) on the feed's workers; this thread moves the
  // batches into the target in file order, or folds them into their items.
  util::Error InsertRows(dbtools::Conn& conn, TableReader& reader) {
    std::string params = "(";
    for (std::size_t i = 0; i < insert_columns_.size(); ++i) params += i + 1 < insert_columns_.size() ? "?, " : "?)";
    std::vector<std::string> quoted;
    for (const auto& c : insert_columns_) quoted.push_back(Quoted(c));
    const std::string create = util::Format("CREATE TABLE `%s` %s", kBatchTable, schema_);
    const std::string insert = util::Format("INSERT INTO `%s` (%s) VALUES %s", kBatchTable, Join(quoted, ", "), params);

    // Positions of the ID columns among the names: the composite key's parts (exact
    // names), and the key whose repeats are looked for.
    id_positions_.clear();
    if (composite_) {
      for (const auto& id : options_.id_columns) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
          if (names_[i] == id) {
            id_positions_.push_back(i);
            break;
          }
        }
      }
    }
    repeat_key_ = RepeatKeyColumn(names_, options_.id_columns, composite_name_);
    key_position_.reset();
    if (repeat_key_ && !composite_) {
      for (std::size_t i = 0; i < names_.size() && !key_position_; ++i) {
        if (names_[i] == *repeat_key_) key_position_ = i;
      }
    }
    if (aggregated_ && !repeat_key_) return util::Error("id column not found");
    kinds_error_ = ColumnKinds();
    storing_ = !aggregated_;
    // Rows are kept to list them as failing; with default values nothing is listed.
    marks_ = std::make_unique<MarkLean>(names_.size(), options_.use_defaults ? 0 : kMaxReportedFailures);
    failed_row_index_.clear();

    std::unique_ptr<ItemFold> fold;
    if (aggregated_) {
      PlanFold();
      fold = std::make_unique<ItemFold>(fold_columns_, FoldThreads());
    }
    KeyHashes keys;
    std::vector<dbtools::MemoryTable> pending;
    {
      RowFeed<BuiltBatch> feed(
          reader, [&](std::span<std::vector<std::string>> rows) { return BuildBatch(rows, create, insert); });
      for (;;) {
        auto next = feed.Next();
        if (!next) {
          logger::LogErrorf(ctx_, "error reading rows in createTempTable: %v", next.error());
          return next.error();
        }
        if (!*next) break;
        BuiltBatch& batch = **next;
        if (kinds_error_) {
          logger::LogErrorf(ctx_, "error converting row values in createTempTable: %v", kinds_error_);
          return kinds_error_;
        }
        const std::int64_t before = result_.rows;
        Merge(batch.report);
        progress_.Advance(before, result_.rows);
        if (util::Error err = ctx_.Err()) return util::WrapErr(err, "failed to insert data");
        if (fold) {
          fold->Add(std::make_shared<const FoldBatch>(std::move(batch.fold)));
        } else if (util::Error err = Stage(conn, batch, keys, pending)) {
          return err;
        }
      }
    }
    if (storing_) {
      if (util::Error err = Transfer(conn, pending)) return err;
    }
    if (counts_) CollectCounts();
    if (fold) {
      items_ = fold->Finish();
      if (items_) {
        // The items come in key order: each one goes at the end.
        for (const auto& item : *items_) {
          if (item.rows > 1) result_.repeated_ids.emplace_hint(result_.repeated_ids.end(), item.key, item.rows);
        }
      }
    }
    progress_.Rows(result_.rows);
    return {};
  }

  // A batch of a load that stores its rows. Once a key is known to repeat in a load that
  // refuses repeats, or a cell failed, the load will not be written: from then on the
  // rows are only checked and their keys counted exactly (those stored before are read
  // back once), so that the refusal comes without storing the rest of the file.
  util::Error Stage(dbtools::Conn& conn, BuiltBatch& batch, KeyHashes& keys, std::vector<dbtools::MemoryTable>& pending) {
    if (counter_) {
      counter_->Add(std::make_shared<const FoldBatch>(std::move(batch.fold)));
      return {};
    }
    if (!counts_ && storing_) {
      bool count = result_.failed_row_count > 0;
      if (repeat_key_ && keys.Add(batch.fold)) {
        may_repeat_ = true;
        count = count || !options_.aggregate;
      }
      if (count && repeat_key_) {
        if (util::Error err = Transfer(conn, pending)) return err;
        if (util::Error err = CountStoredKeys(conn)) return err;
      }
    }
    if (counts_) counts_->Add(batch.fold);
    const bool refused = result_.failed_row_count > 0 || (!options_.aggregate && counts_ && counts_->MostRows() > 1);
    if (refused && storing_) {
      storing_ = false;
      pending.clear();
      // The rest of the keys are counted on several threads.
      if (counts_) counter_ = std::make_unique<ItemFold>(std::vector<FoldColumn>{}, FoldThreads());
    }
    if (!storing_) return {};
    pending.push_back(std::move(batch.table));
    if (pending.size() == kBatchesPerWrite) return Transfer(conn, pending);
    return {};
  }

  // The repeated IDs among the keys counted: those counted on this thread, then on the
  // counting threads.
  void CollectCounts() {
    auto first = counts_->Finish();
    counts_.reset();
    std::vector<FoldedRow> later;
    if (counter_) {
      auto counted = counter_->Finish();
      counter_.reset();
      if (counted) later = std::move(*counted);
    }
    counted_ = true;
    if (!first) return;
    std::sort(first->begin(), first->end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // Both lists are in key order: one walk adds up each key's rows.
    auto& repeated = result_.repeated_ids;
    auto add = [&](std::string& key, std::int64_t rows) {
      if (rows > 1) repeated.emplace_hint(repeated.end(), std::move(key), rows);
    };
    std::size_t i = 0, j = 0;
    while (i < first->size() || j < later.size()) {
      if (j == later.size() || (i < first->size() && (*first)[i].key < later[j].key)) {
        add((*first)[i].key, (*first)[i].rows);
        ++i;
      } else if (i == first->size() || later[j].key < (*first)[i].key) {
        add(later[j].key, later[j].rows);
        ++j;
      } else {
        add(later[j].key, (*first)[i].rows + later[j].rows);
        ++i;
        ++j;
      }
    }
  }

  // Starts counting keys exactly with those of the rows stored so far.
  util::Error CountStoredKeys(dbtools::Conn& conn) {
    counts_.emplace(std::vector<FoldColumn>{}, 0, 1);
    auto rows = conn.Query(ctx_, util::Format("SELECT %s FROM %s", Quoted(*repeat_key_), target_));
    FoldBatch stored;
    const std::vector<CellRef> no_cells;
    if (rows) {
      while (rows->Next()) {
        const std::string key = rows->Text(0);
        stored.Add(key, KeyHash(key), no_cells);
      }
    }
    util::Error err = rows ? rows->Err() : rows.error();
    if (err) {
      logger::LogErrorf(ctx_, "error counting repeated ids in InsertRawData: %v", err);
      return util::Error("failed to insert data");
    }
    counts_->Add(stored);
    return {};
  }

  // Converts one batch, and writes it into a database of its own while rows are stored;
  // runs on a worker, which reads only what stays unchanged while the feed runs.
  util::Result<BuiltBatch> BuildBatch(std::span<std::vector<std::string>> rows, const std::string& create,
                                      const std::string& insert) const {
    BuiltBatch out;
    out.report.rows = static_cast<std::int64_t>(rows.size());
    out.report.marks = MarkTally(names_.size());
    if (kinds_error_) return out;
    const CellConverter converter = converter_;
    const auto RowOf = [&](const std::vector<std::string>& row) { return static_cast<std::uint32_t>(&row - rows.data()); };
    std::vector<CellValue> values(names_.size());
    std::string key;
    std::string failing;
    // The keys and folded cells take about the room of their cells: reserved at once.
    std::size_t bytes = 0;
    for (const auto& row : rows) {
      if (key_position_ && *key_position_ < row.size()) bytes += row[*key_position_].size();
      for (std::size_t s : id_positions_) bytes += s < row.size() ? row[s].size() + 1 : 0;
      for (std::size_t s : fold_sources_) bytes += s < row.size() ? row[s].size() : 0;
    }
    if (aggregated_) {
      out.fold = FoldBatch(fold_sources_.size());
      out.fold.Reserve(rows.size(), bytes);
      std::vector<CellRef> cells(fold_sources_.size());
      std::vector<std::string> scratch(fold_sources_.size());
      for (auto& row : rows) {
        const std::string_view k = PrepareRow(converter, RowOf(row), row, values, key, failing, out.report);
        for (std::size_t s = 0; s < fold_sources_.size(); ++s) {
          cells[s] = Stored(RefOf(values[fold_sources_[s]]), source_storage_[s], scratch[s]);
        }
        out.fold.Add(k, KeyHash(k), cells);
      }
      return out;
    }
    const std::vector<CellRef> no_cells;
    if (repeat_key_) out.fold.Reserve(rows.size(), bytes);
    const bool store = storing_.load(std::memory_order_relaxed);
    auto add_key = [&](std::string_view k) {
      if (repeat_key_) out.fold.Add(k, KeyHash(k), no_cells);
    };
    if (!store) {
      for (auto& row : rows) add_key(PrepareRow(converter, RowOf(row), row, values, key, failing, out.report));
      return out;
    }
    auto table = dbtools::MemoryTable::Build(create, [&](sqlite3* db) -> util::Error {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
        return util::Errorf("failed to create prepared statement: %s", sqlite3_errmsg(db));
      }
      const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
      for (auto& cells : rows) {
        add_key(PrepareRow(converter, RowOf(cells), cells, values, key, failing, out.report));
        for (std::size_t i = 0; i < names_.size(); ++i) Bind(raw, static_cast<int>(i) + 1, values[i]);
        if (composite_) {
          sqlite3_bind_text64(raw, static_cast<int>(names_.size()) + 1, key.data(), key.size(), SQLITE_STATIC,
                              SQLITE_UTF8);
        }
        const int rc = sqlite3_step(raw);
        sqlite3_reset(raw);
        if (rc != SQLITE_DONE) return util::Error(sqlite3_errmsg(db));
      }
      return {};
    });
    if (!table) return util::Fail(util::WrapErr(table.error(), "failed to insert data"));
    out.table = std::move(*table);
    return out;
  }

  // Converts one row's cells (row: its place in the batch) and records its failures.
  // Returns its item key (empty when the ID columns are not all there), valid while the
  // row and key live.
  std::string_view PrepareRow(const CellConverter& converter, std::uint32_t row, std::vector<std::string>& cells,
                              std::vector<CellValue>& values, std::string& key, std::string& failing,
                              BatchReport& report) const {
    if (cells.size() < names_.size()) cells.resize(names_.size());
    bool row_failed = false;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!converter.Convert(kinds_[i], cells[i], values[i], failing)) {
        row_failed = true;
        auto& list = report.failures[names_[i]];
        if (list.size() < kMaxReportedFailures) list.push_back(failing);
        ++report.failure_counts[names_[i]];
      }
    }
    if (row_failed) {
      ++report.failed_row_count;
      if (report.failed_rows.size() < kMaxReportedFailures) {
        report.failed_rows.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(names_.size()));
        report.failed_row_positions.push_back(row);
      }
    }
    report.marks.AddRow(row, values, row_failed, cells, marks_->KeepsRows());
    if (composite_) {
      // The key is built from the cells as they are, so it matches the repeated IDs.
      key.clear();
      for (std::size_t k = 0; k < id_positions_.size(); ++k) {
        if (k > 0) key += '_';
        key += cells[id_positions_[k]];
      }
      return key;
    }
    if (key_position_) return cells[*key_position_];
    return {};
  }

  // A batch's report joins the result; the lists keep their first entries in file order.
  void Merge(BatchReport& report) {
    const std::int64_t first_row = result_.rows;
    result_.rows += report.rows;
    result_.failed_row_count += report.failed_row_count;
    for (std::size_t i = 0; i < report.failed_rows.size(); ++i) {
      if (result_.failed_rows.size() >= kMaxReportedFailures) break;
      result_.failed_rows.push_back(std::move(report.failed_rows[i]));
      failed_row_index_.push_back(first_row + report.failed_row_positions[i]);
    }
    marks_->Merge(report.marks, first_row);
    for (auto& [column, texts] : report.failures) {
      auto& list = result_.conversion_failures[column];
      for (auto& text : texts) {
        if (list.size() >= kMaxReportedFailures) break;
        list.push_back(std::move(text));
      }
    }
    for (const auto& [column, count] : report.failure_counts) result_.conversion_failure_counts[column] += count;
  }

  // Moves built batches into the target in one transaction, in order.
  util::Error Transfer(dbtools::Conn& conn, std::vector<dbtools::MemoryTable>& tables) {
    if (tables.empty()) return {};
    sqlite3* db = conn.Handle();
    util::Error err;
    {
      dbtools::AttachedTables attached(db);
      std::vector<std::string> schemas;
      for (auto& table : tables) {
        auto schema = attached.Attach(table);
        if (!schema) {
          err = schema.error();
          break;
        }
        schemas.push_back(std::move(*schema));
      }
      // A deferred transaction: an immediate one would lock the read-only batches too.
      if (!err) err = dbtools::ExecRaw(db, "BEGIN");
      if (!err) {
        for (const auto& schema : schemas) {
          err =
              dbtools::ExecRaw(db, util::Format("INSERT INTO %s SELECT * FROM %s.`%s`", target_, schema, kBatchTable));
          if (err) break;
        }
        if (!err) err = dbtools::ExecRaw(db, "COMMIT");
        if (err) (void)dbtools::ExecRaw(db, "ROLLBACK");
      }
    }
    tables.clear();
    if (err) {
      logger::LogErrorf(ctx_, "error executing prepared statement in createTempTable: %v", err);
      return util::WrapErr(err, "failed to insert data");
    }
    return {};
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

  // Number columns whose values use the swapped marks: their cells that read both ways
  // fail with the rest, or take the default value like them when the rows are stored.
  util::Error ApplyMarkLean(dbtools::Conn& conn) {
    std::vector<std::size_t> leaning;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!marks_->Leans(i)) continue;
      result_.other_mark_cells[names_[i]] = marks_->OtherMarkCells(i);
      if (marks_->BothWaysCells(i) > 0) leaning.push_back(i);
    }
    if (leaning.empty()) return {};
    // An aggregated load has folded its cells already: its cells read both ways cannot take
    // the default value afterwards, so they fail even with default values, and the refusal
    // names the separator to choose.
    if (options_.use_defaults && !aggregated_) return ZeroBothWaysCells(conn, leaning);
    for (std::size_t i : leaning) result_.conversion_failure_counts[names_[i]] += marks_->BothWaysCells(i);
    result_.failed_row_count += marks_->FailingRows();
    ListBothWaysFailures(leaning);
    return {};
  }

  // The failing rows joined by those that fail for cells read both ways, in file order;
  // the leaning columns list their failing cells of those rows.
  void ListBothWaysFailures(const std::vector<std::size_t>& leaning) {
    const auto added = marks_->KeptFailingRows();
    Rows rows;
    std::size_t a = 0;
    std::size_t b = 0;
    while (rows.size() < kMaxReportedFailures && (a < result_.failed_rows.size() || b < added.size())) {
      if (b == added.size() || (a < result_.failed_rows.size() && failed_row_index_[a] < added[b].first)) {
        rows.push_back(std::move(result_.failed_rows[a++]));
      } else {
        rows.push_back(*added[b++].second);
      }
    }
    result_.failed_rows = std::move(rows);
    CellValue value;
    std::string failing;
    for (std::size_t column : leaning) {
      auto& list = result_.conversion_failures[names_[column]];
      list.clear();
      for (const auto& row : result_.failed_rows) {
        if (!converter_.Convert(ColumnKind::kNumber, row[column], value, failing)) {
          list.push_back(failing);
        } else if (value.marks == MarkReading::kBothWays) {
          list.push_back(row[column]);
        }
      }
    }
  }

  // The cells read both ways of the leaning columns take the default value. The rows were
  // added in file order to a table created for the load, so row n has row id n + 1.
  util::Error ZeroBothWaysCells(dbtools::Conn& conn, const std::vector<std::size_t>& leaning) {
    std::vector<std::string> defined = insert_columns_;
    for (const auto& c : table_.Columns) defined.push_back(c.Name);
    auto rowid = dbtools::RowIdNameAmong(defined, target_);
    if (!rowid) {
      logger::LogErrorf(ctx_, "error setting default values in InsertRawData: %v", rowid.error());
      return util::Error("failed to insert data");
    }
    sqlite3* db = conn.Handle();
    util::Error err = dbtools::ExecRaw(db, "BEGIN");
    for (std::size_t i = 0; !err && i < leaning.size(); ++i) {
      const std::string sql =
          util::Format("UPDATE %s SET %s = 0 WHERE %s = ?", target_, Quoted(names_[leaning[i]]), *rowid);
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        err = util::Errorf("%s: %s", sql, sqlite3_errmsg(db));
        break;
      }
      const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
      marks_->ForEachFailingRow(leaning[i], [&](std::int64_t row) {
        if (err) return;
        sqlite3_bind_int64(raw, 1, row + 1);
        if (sqlite3_step(raw) != SQLITE_DONE) err = util::Errorf("%s: %s", sql, sqlite3_errmsg(db));
        sqlite3_reset(raw);
      });
    }
    if (!err) err = dbtools::ExecRaw(db, "COMMIT");
    if (err) {
      (void)dbtools::ExecRaw(db, "ROLLBACK");
      logger::LogErrorf(ctx_, "error setting default values in InsertRawData: %v", err);
      return util::Error("failed to insert data");
    }
    return {};
  }

  // Counts the rows of every key that repeats, in the database, when a key may repeat and
  // the keys were not counted as they came.
  util::Error CountRepeats(dbtools::Conn& conn) {
    if (!repeat_key_ || !may_repeat_ || counted_ || aggregated_) return {};
    const std::string query = util::Format("SELECT %s, COUNT(*) FROM %s GROUP BY %s HAVING COUNT(*) > 1",
                                           Quoted(*repeat_key_), target_, Quoted(*repeat_key_));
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

  // Writes the folded items, in key order, into databases of their own, a block of them
  // on each of several threads.
  util::Error BuildItemTables() {
    if (!items_) return items_.error();
    std::string targets = Quoted(id_column_);
    for (const auto& [column, function] : aggregate_columns_) targets += ", " + Quoted(column);
    const std::string create = util::Format("CREATE TABLE `%s` %s", kBatchTable, schema_);
    const std::string insert =
        util::Format("INSERT INTO `%s` (%s) VALUES (%s)", kBatchTable, targets,
                     Join(std::vector<std::string>(aggregate_columns_.size() + 1, "?"), ", "));
    const std::vector<FoldedRow>& items = *items_;
    // As many blocks as one transaction may attach.
    const std::size_t blocks = std::clamp<std::size_t>(items.size() / 4096, 1, kBatchesPerWrite);
    std::vector<util::Result<dbtools::MemoryTable>> built;
    for (std::size_t b = 0; b < blocks; ++b) built.emplace_back(dbtools::MemoryTable{});
    auto build = [&](std::size_t b) {
      const std::size_t from = items.size() * b / blocks;
      const std::size_t to = items.size() * (b + 1) / blocks;
      built[b] = dbtools::MemoryTable::Build(create, [&](sqlite3* db) -> util::Error {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
          return util::Error(sqlite3_errmsg(db));
        }
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        for (std::size_t i = from; i < to; ++i) {
          sqlite3_bind_text64(raw, 1, items[i].key.data(), items[i].key.size(), SQLITE_STATIC, SQLITE_UTF8);
          for (std::size_t c = 0; c < items[i].values.size(); ++c) {
            BindStored(raw, static_cast<int>(c) + 2, items[i].values[c]);
          }
          const int rc = sqlite3_step(raw);
          sqlite3_reset(raw);
          if (rc != SQLITE_DONE) return util::Error(sqlite3_errmsg(db));
        }
        return {};
      });
    };
    {
      std::vector<std::jthread> threads;
      for (std::size_t b = 1; b < blocks; ++b) threads.emplace_back(build, b);
      build(0);
    }
    item_tables_.clear();
    for (auto& table : built) {
      if (!table) return table.error();
      item_tables_.push_back(std::move(*table));
    }
    items_ = std::vector<FoldedRow>{};
    return {};
  }

  // The folded items become RawData, ordered by their key as a GROUP BY on it orders
  // them; the columns neither the key nor aggregated stay NULL. Runs in the transaction,
  // with the item tables attached.
  util::Error WriteItems(dbtools::Conn& conn, const std::vector<std::string>& schemas) {
    if (util::Error err = CreateTable(conn, std::string(legacy::kRawDataTable), false)) return err;
    for (const auto& schema : schemas) {
      const std::string copy =
          util::Format("INSERT INTO main.`%s` SELECT * FROM %s.`%s`", legacy::kRawDataTable, schema, kBatchTable);
      if (util::Error err = dbtools::ExecRaw(conn.Handle(), copy)) return InsertFailed(copy, err);
    }
    return {};
  }

  util::Error InsertFailed(const std::string& statement, const util::Error& cause) {
    logger::LogErrorf(ctx_,
                      "error inserting data from temp table (%s) to RawData in insertDataFromTempTableInRawData: %v",
                      statement, cause);
    return util::Error("error inserting data");
  }

  static void BindStored(sqlite3_stmt* handle, int index, const StoredValue& v) {
    switch (v.type) {
      case StoredValue::Type::kNull:
        sqlite3_bind_null(handle, index);
        break;
      case StoredValue::Type::kInteger:
        sqlite3_bind_int64(handle, index, v.integer);
        break;
      case StoredValue::Type::kReal:
        sqlite3_bind_double(handle, index, v.real);
        break;
      case StoredValue::Type::kText:
        sqlite3_bind_text64(handle, index, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
    }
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
  std::vector<FoldColumn> fold_columns_;
  std::vector<std::size_t> fold_sources_;      // positions among the names of the cells folded
  std::vector<ColumnStorage> source_storage_;  // how each of those cells is stored
  util::Result<std::vector<FoldedRow>> items_ = std::vector<FoldedRow>{};
  std::vector<dbtools::MemoryTable> item_tables_;  // the items as RawData will hold them
  std::vector<ColumnKind> kinds_;
  util::Error kinds_error_;
  std::string target_;  // where the rows gather, with its schema
  std::vector<std::size_t> id_positions_;
  std::optional<std::size_t> key_position_;
  std::optional<std::string> repeat_key_;
  bool may_repeat_ = false;
  bool counted_ = false;  // the repeated IDs were counted as the rows came
  std::atomic<bool> storing_ = false;     // the rows are written as they come
  std::optional<ItemGroups> counts_;  // the rows of each key, once counted as they come
  std::unique_ptr<ItemFold> counter_;  // the same for the rest, once the load is refused
  std::unique_ptr<MarkLean> marks_;
  std::vector<std::int64_t> failed_row_index_;  // of result_.failed_rows, in the load
};

}  // namespace

InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, TableReader& reader,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress) {
  InsertResult result;
  Loader loader(ctx, project, column_names, settings, options, progress, result);
  result.error = loader.Run(reader);
  if (!result.failed_rows.empty()) result.failed_row_columns = column_names;
  return result;
}

InsertResult InsertRawData(const util::Context& ctx, legacy::ProjectFile& project, const Rows& rows,
                           const std::vector<std::string>& column_names, const ImportSettings& settings,
                           const InsertOptions& options, const Progress& progress) {
  auto reader = RowsReader(rows);
  return InsertRawData(ctx, project, *reader, column_names, settings, options, progress);
}

util::Error CheckColumnNames(const std::vector<std::string>& names) {
  // Each name's position under its folded, sanitised key: one pass, however many names.
  std::vector<std::string> keys;
  keys.reserve(names.size());
  std::unordered_map<std::string, std::vector<std::size_t>> groups;
  groups.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (legacy::IsBlank(names[i])) return util::Error(std::string(kBlankColumnName));
    keys.push_back(legacy::FoldCase(legacy::SanitizeColumn(names[i])));
    groups[keys.back()].push_back(i);
  }
  // Each repeated name once, in the order of the first of its kind.
  std::vector<std::string> repeated;
  for (const auto& key : keys) {
    auto it = groups.find(key);
    if (it == groups.end() || it->second.size() < 2) continue;
    for (std::size_t i : it->second) repeated.push_back(names[i]);
    groups.erase(it);
  }
  if (repeated.empty()) return {};
  return util::Errorf("duplicate column names: %s", Join(repeated, ", "));
}

}  // namespace dataimport
