/*
 * Holds the state table in memory, one column at a time, so that steps can read and write it
 * without a query per cell. Each StateColumn stores a type byte and a 64-bit payload for each row:
 * the integer itself, the bits of a real, or where the text's bytes sit in an arena owned by the
 * column. StateMemory reads the schema once, then reads the row ids and the requested columns in
 * one ordered pass, either on one connection or in row-id ranges on several connections. Steps
 * write output columns in memory and mark the rows they changed as pending. Flush or Sync then
 * writes those rows back in one UPDATE, whose two SQL functions read the values from memory. When
 * a copy from a source table was deferred, the write is instead one INSERT ... SELECT from the
 * source, and the state rows are numbered 1..n in the source's row id order.
 */
#include "processing/state_memory.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "calculation/prepare_project.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/range_scan.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"
#include "util/parallel.hpp"

namespace processing {

namespace {

// The map key of a column: the sanitised name with only ASCII A-Z lowered, so look-ups ignore
// ASCII letter case and leave other bytes as they are.
std::string Key(std::string_view sqlName) {
  std::string key = legacy::SanitizeColumn(sqlName);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The integer a real is stored as under integer or numeric affinity, when it is one.
std::optional<std::int64_t> ExactInteger(double d) {
  // Clamps before casting so the cast never overflows. The last test then refuses the two limits,
  // so a value at or beyond either one gives no integer. Examples: 3.0 gives 3, 3.5 gives none (3
  // != 3.5), 1e300 clamps to the maximum and is refused, and -0.0 gives 0.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t ix;
  if (d <= static_cast<double>(kMin)) {
    ix = kMin;
  } else if (d >= static_cast<double>(kMax)) {
    ix = kMax;
  } else if (d == d) {
    ix = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  if (d == static_cast<double>(ix) && ix > kMin && ix < kMax) return ix;
  return std::nullopt;
}

// The message is the latest one on the connection that owns the statement.
util::Error StepError(sqlite3_stmt* stmt) { return util::Error(sqlite3_errmsg(sqlite3_db_handle(stmt))); }

util::Error ErrStateChanged() { return util::Error("the state table changed while it was being evaluated"); }

// Tables from this many rows on are read on several connections at once.
constexpr std::size_t kRowsReadInRanges = 100000;

// A text cell's payload: its offset in the column's arena above its size, or for a text
// of kLargeText bytes or more, its index among the column's large texts above kLargeText.
constexpr unsigned kSizeBits = 24;
// 2^24 - 1 = 16777215 is both the mask of the low size field and the marker of a large text.
// Example: 5 bytes at arena offset 100 give (100 << 24) | 5. A text of exactly 16777215 bytes goes
// to the large list, because that size value is taken as the marker.
constexpr std::uint64_t kLargeText = (std::uint64_t{1} << kSizeBits) - 1;

// A text's place: its bytes appended to the arena.
std::uint64_t PlaceText(std::string_view text, std::string& arena,
                        std::vector<std::pair<std::uint64_t, std::uint64_t>>& large) {
  // The offset is taken before the append, so it is where this text's bytes begin.
  const std::uint64_t offset = arena.size();
  arena.append(text);
  if (text.size() < kLargeText) return offset << kSizeBits | text.size();
  large.emplace_back(offset, text.size());
  // A large text keeps its real offset and size in `large`, and the payload carries only its index
  // there.
  return (large.size() - 1) << kSizeBits | kLargeText;
}

}  // namespace

// ---- StateColumn ----

StateColumn::StateColumn(std::string name, std::string declType, Collation collation, std::size_t rows)
    : name_(std::move(name)),
      affinity_(AffinityOf(declType)),
      collation_(collation),
      is_date_(IsDateDeclType(declType.c_str())),
      types_(rows, static_cast<std::uint8_t>(Type::Null)),
      payload_(rows, 0) {}

// Only reserves room; the row count stays as it is.
void StateColumn::Reserve(std::size_t rows) {
  types_.reserve(rows);
  payload_.reserve(rows);
}

// The payload's bits read as a double. This is meaningful only where TypeAt reports Real.
double StateColumn::Real(std::size_t row) const { return std::bit_cast<double>(payload_[row]); }

// Reverses PlaceText. Example: payload (100 << 24) | 5 gives the 5 bytes at offset 100. A size
// field of 16777215 instead looks up large_[payload >> 24].
std::string_view StateColumn::Text(std::size_t row) const {
  const std::uint64_t place = payload_[row];
  const std::uint64_t size = place & kLargeText;
  if (size != kLargeText) return std::string_view(arena_.data() + (place >> kSizeBits), size);
  const auto& [offset, n] = large_[place >> kSizeBits];
  return std::string_view(arena_.data() + offset, n);
}

// The arguments not used for a type are passed as zero or empty. A NULL cell gives Absent.
calculation::Value StateColumn::FormulaValueAt(std::size_t row) const {
  const Type type = TypeAt(row);
  switch (type) {
    case Type::Integer:
      return CellFormulaValue(type, Int(row), 0, {}, is_date_);
    case Type::Real:
      return CellFormulaValue(type, 0, Real(row), {}, is_date_);
    case Type::Text:
    case Type::Blob:
      return CellFormulaValue(type, 0, 0, Text(row), is_date_);
    case Type::Null:
      break;
  }
  return calculation::Value::Absent();
}

// The payload is zeroed as well, so a NULL row holds no stale arena place.
void StateColumn::SetNull(std::size_t row) {
  types_[row] = static_cast<std::uint8_t>(Type::Null);
  payload_[row] = 0;
}

// The arena and the large list are parameters, so one routine can place text in the column's own
// storage or in a range's TextPart.
void StateColumn::SetText(std::size_t row, std::string_view text, Type type, std::string& arena,
                          std::vector<std::pair<std::uint64_t, std::uint64_t>>& large) {
  types_[row] = static_cast<std::uint8_t>(type);
  payload_[row] = PlaceText(text, arena, large);
}

// Follows SQLite's affinity rules. A text-affinity column refuses the number (false). A
// blob-affinity column stores it as a real, unchanged. Other affinities store an exact integral
// value as Integer. Examples: 2.0 in a numeric column becomes Integer 2, 2.5 becomes Real 2.5, and
// 2.0 in a real column becomes Real 2.0.
bool StateColumn::StoreNumber(std::size_t row, double value) {
  if (affinity_ == Affinity::Text) return false;
  auto exact = affinity_ == Affinity::Blob ? std::nullopt : ExactInteger(value);
  if (exact && affinity_ != Affinity::Real) {
    types_[row] = static_cast<std::uint8_t>(Type::Integer);
    payload_[row] = static_cast<std::uint64_t>(*exact);
    return true;
  }
  // A real column keeps an integral value as an integer and reads it back as a real.
  types_[row] = static_cast<std::uint8_t>(Type::Real);
  // For a real column an integral value is stored as the double of its integer, so -0.0 becomes
  // 0.0 there. Non-integral values keep their bits.
  payload_[row] = std::bit_cast<std::uint64_t>(exact ? static_cast<double>(*exact) : value);
  return true;
}

// Only text and blob affinity accept a text, and both store it as Text. Any other affinity returns
// false.
bool StateColumn::StoreText(std::size_t row, std::string_view text) {
  if (affinity_ != Affinity::Text && affinity_ != Affinity::Blob) return false;
  SetText(row, text, Type::Text, arena_, large_);
  return true;
}

// Copies the cell by its SQLite storage class. The bytes of a text or blob are appended to the
// arena, so the stored value no longer depends on the statement's current row.
void StateColumn::StoreValue(std::size_t row, sqlite3_value* value, std::string& arena,
                             std::vector<std::pair<std::uint64_t, std::uint64_t>>& large) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      types_[row] = static_cast<std::uint8_t>(Type::Integer);
      payload_[row] = static_cast<std::uint64_t>(sqlite3_value_int64(value));
      break;
    case SQLITE_FLOAT:
      types_[row] = static_cast<std::uint8_t>(Type::Real);
      payload_[row] = std::bit_cast<std::uint64_t>(sqlite3_value_double(value));
      break;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      SetText(row, std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))), Type::Text, arena,
              large);
      break;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      // A zero-length blob can come back as a null pointer; it is stored as an empty view.
      SetText(row, blob ? std::string_view(blob, size) : std::string_view(), Type::Blob, arena, large);
      break;
    }
    default:
      SetNull(row);
  }
}

// On a first read the rows arrive in order and each one is appended at the end. On a reread the
// column was already resized, so the row is overwritten in place.
void StateColumn::ReadCell(std::size_t row, sqlite3_stmt* stmt, int column) {
  if (row == types_.size()) {
    types_.push_back(static_cast<std::uint8_t>(Type::Null));
    payload_.push_back(0);
  }
  // One look-up of the cell (the caller holds the connection's mutex, so the value is
  // read as it stands).
  StoreValue(row, sqlite3_column_value(stmt, column), arena_, large_);
}

// Rows added by growing are Null with a zero payload (type byte 0, which the constructor writes as
// Null explicitly).
void StateColumn::Resize(std::size_t rows) {
  types_.resize(rows);
  payload_.resize(rows);
}

// The text goes to the range's own arena, with offsets relative to that arena. Adopt later moves
// them to the column's own offsets.
void StateColumn::FillCell(std::size_t row, sqlite3_stmt* stmt, int column, TextPart& part) {
  StoreValue(row, sqlite3_column_value(stmt, column), part.arena, part.large);
}

// Merges the ranges' arenas in order. Each text payload is shifted by the part's base: its offset
// in the column arena, or, for a large text, its index in large_. Example: if the arena already
// holds 1000 bytes and 2 large texts, a part's (10 << 24) | 5 becomes (1010 << 24) | 5, and its
// large index 0 becomes 2.
void StateColumn::Adopt(std::vector<TextPart>& parts) {
  std::size_t bytes = arena_.size();
  for (const TextPart& part : parts) bytes += part.arena.size();
  // Reserves the final size once, so the appends below never reallocate part way through.
  arena_.reserve(bytes);
  for (TextPart& part : parts) {
    const std::uint64_t offset = arena_.size();
    const std::uint64_t index = large_.size();
    for (std::size_t row = part.begin; row < part.end; ++row) {
      const Type type = TypeAt(row);
      if (type != Type::Text && type != Type::Blob) continue;
      payload_[row] += ((payload_[row] & kLargeText) == kLargeText ? index : offset) << kSizeBits;
    }
    for (const auto& [at, size] : part.large) large_.emplace_back(at + offset, size);
    arena_.append(part.arena);
    // Each part's memory is freed as soon as it has been copied.
    part.arena = std::string();
    part.large = {};
  }
}

// Binds with SQLITE_STATIC, so the column's arena must not grow, which could move the bytes, until
// the statement has run. A type byte outside the five cases gives SQLITE_MISUSE.
int StateColumn::BindCell(std::size_t row, sqlite3_stmt* stmt, int param) const {
  switch (TypeAt(row)) {
    case Type::Null:
      return sqlite3_bind_null(stmt, param);
    case Type::Integer:
      return sqlite3_bind_int64(stmt, param, Int(row));
    case Type::Real:
      return sqlite3_bind_double(stmt, param, Real(row));
    case Type::Text: {
      const std::string_view text = Text(row);
      return sqlite3_bind_text64(stmt, param, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case Type::Blob: {
      const std::string_view bytes = Text(row);
      return sqlite3_bind_blob64(stmt, param, bytes.data(), bytes.size(), SQLITE_STATIC);
    }
  }
  return SQLITE_MISUSE;
}

// ---- StateMemory ----

StateMemory::StateMemory(legacy::ProjectFile& project) : project_(project), nodes_(project.Db) {}

// Each distinct formula text is prepared once against the project and reused until Reset clears
// the cache.
const calculation::PreparedFormula& StateMemory::Prepared(const std::string& formula) {
  auto it = formulas_.find(formula);
  if (it == formulas_.end()) {
    it = formulas_.emplace(formula, calculation::PrepareFormulaLegacy(formula, project_)).first;
  }
  return it->second;
}

// Drops everything, including the schema, so the next access reads the schema and rows again.
// planned_ and the node tables are not touched.
void StateMemory::Reset() {
  deferred_.reset();
  copied_.clear();
  source_rowid_name_.clear();
  source_rowids_.clear();
  formulas_.clear();
  schema_read_ = false;
  rowid_name_.clear();
  meta_.clear();
  rows_read_ = false;
  rowids_.clear();
  columns_.clear();
  pending_.clear();
}

// The results are built in locals and stored only at the end, so a failure leaves schema_read_
// false and the next call tries again.
util::Error StateMemory::ReadSchema() {
  if (schema_read_) return {};
  auto rowid = processing::RowIdName(project_.Db, names_.state);
  if (!rowid) return rowid.error();
  auto conn = project_.Db.Acquire(NeverCancelled());
  if (!conn) return conn.error();
  std::vector<std::pair<std::string, std::string>> columns;
  {
    auto rows = conn->Query(NeverCancelled(), "SELECT name, type FROM pragma_table_info(?)",
                            {names_.state});
    if (!rows) return rows.error();
    while (rows->Next()) columns.emplace_back(rows->Text(0), rows->Text(1));
    if (util::Error e = rows->Err()) return e;
  }
  std::map<std::string, Meta> meta;
  for (auto& [name, type] : columns) {
    auto collation = ColumnCollation(*conn, names_.state, name);
    if (!collation) return collation.error();
    // The map is keyed by Key, so FindMeta matches a column name in any ASCII letter case.
    meta.emplace(Key(name), Meta{name, type, *collation});
  }
  rowid_name_ = std::move(*rowid);
  meta_ = std::move(meta);
  schema_read_ = true;
  return {};
}

util::Result<std::string> StateMemory::RowIdName() {
  if (util::Error e = ReadSchema()) return util::Fail(e);
  return rowid_name_;
}

// An unknown column gives a null pointer, not an error. Only a failure to read the schema is an
// error.
util::Result<const StateMemory::Meta*> StateMemory::FindMeta(std::string_view name) {
  if (util::Error e = ReadSchema()) return util::Fail(e);
  auto it = meta_.find(Key(name));
  if (it == meta_.end()) return static_cast<const Meta*>(nullptr);
  return &it->second;
}

util::Result<bool> StateMemory::HasColumn(std::string_view name) {
  auto meta = FindMeta(name);
  if (!meta) return util::Fail(meta.error());
  return *meta != nullptr;
}

// Gives nullopt both for an unknown column and when the schema cannot be read; the error itself is
// dropped.
std::optional<Affinity> StateMemory::AffinityOf(std::string_view name) {
  auto meta = FindMeta(name);
  if (!meta || *meta == nullptr) return std::nullopt;
  return processing::AffinityOf((*meta)->declType);
}

// On first use, reads the rows with no columns: one pass that fetches only the row ids.
util::Result<const std::vector<std::int64_t>*> StateMemory::RowIds() {
  if (!rows_read_) {
    if (util::Error e = ReadSchema()) return util::Fail(e);
    if (util::Error e = ReadRows({})) return util::Fail(e);
  }
  return &rowids_;
}

// Relies on rowids_ being ascending, as the ORDER BY reads give. Example with ids 5, 6, 7, 9: id 7
// guesses index 2 and hits. Id 9 guesses index 4, which is out of range, so the binary search
// finds it at index 3.
std::optional<std::size_t> StateMemory::IndexOf(std::int64_t rowid) const {
  if (rowids_.empty()) return std::nullopt;
  // Row ids without gaps (a rebuilt table's) give the row at once; a search over ten
  // million of them misses the cache at almost every step.
  if (rowid >= rowids_.front()) {
    const auto guess = static_cast<std::uint64_t>(rowid - rowids_.front());
    if (guess < rowids_.size() && rowids_[guess] == rowid) return static_cast<std::size_t>(guess);
  }
  auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
  if (it == rowids_.end() || *it != rowid) return std::nullopt;
  return static_cast<std::size_t>(it - rowids_.begin());
}

// One ordered pass over the table (or the source of a deferred copy): the row ids
// (checked against those read before) and the columns. A large table is read in ranges
// of row ids on several connections at once.
util::Error StateMemory::ReadRows(const std::vector<const Meta*>& metas) {
  // With a deferred copy, the rows come from the source table, ordered by the source's own row id
  // name.
  const std::string& rowid = deferred_ ? source_rowid_name_ : rowid_name_;
  const std::string table = QuoteName(deferred_ ? deferred_->table : names_.state);
  std::string columns;
  for (const Meta* m : metas) {
    // A column the copy does not fill is read as NULL. DeferCopy allowed no defaults, so NULL is
    // what those inserted rows will hold.
    columns += deferred_ && !copied_.contains(Key(m->name)) ? ", NULL" : ", " + QuoteStoredName(m->name);
  }
  auto conn = project_.Db.Acquire(NeverCancelled());
  if (!conn) return conn.error();
  // Rows read for the first time: room for as many as the highest row id, which saves
  // growing the columns row by row (room not filled is never touched).
  std::size_t expected = rowids_.size();
  if (!rows_read_) {
    const std::string last = util::Format("SELECT max(%s) FROM %s", rowid, table);
    if (auto row = conn->QueryRow(NeverCancelled(), last); row && !row->empty() && !(*row)[0].IsNull()) {
      // Clamped to 0 .. 2^26 (67,108,864), so a negative or huge row id cannot make the
      // reservation extreme. Example: max 250000 reserves 250000.
      expected = static_cast<std::size_t>(std::clamp<std::int64_t>((*row)[0].AsInt(), 0, std::int64_t{1} << 26));
    }
  }
  std::vector<std::shared_ptr<StateColumn>> read;
  for (const Meta* m : metas) read.push_back(std::make_shared<StateColumn>(m->name, m->declType, m->collation, 0));
  std::vector<std::int64_t> rowids;
  // Other connections see the committed table only: not where this one has changes of
  // its own in a transaction.
  const bool inRanges =
      expected >= kRowsReadInRanges && util::WorkerCount() > 1 && sqlite3_get_autocommit(conn->Handle()) != 0;
  // ReadRanges may answer false, meaning the table could not be read in ranges; the pass then runs
  // on this connection instead.
  auto ranged = inRanges ? ReadRanges(table, rowid, columns, read, rowids) : util::Result<bool>(false);
  if (!ranged) return ranged.error();
  if (!*ranged) {
    if (util::Error e = ReadAlone(*conn, table, rowid, columns, expected, read, rowids)) return e;
  }
  // Only the first pass fixes the row ids; later passes only check them. Under a deferred copy the
  // source ids are kept for SourceRowToStateRow, and the state rows are numbered 1..n, which
  // CopyOn later confirms.
  if (!rows_read_) {
    if (deferred_) {
      source_rowids_ = std::move(rowids);
      rowids_.resize(source_rowids_.size());
      for (std::size_t i = 0; i < rowids_.size(); ++i) rowids_[i] = static_cast<std::int64_t>(i) + 1;
    } else {
      rowids_ = std::move(rowids);
    }
    rows_read_ = true;
  }
  // A column read again replaces the entry of the same key.
  for (std::size_t c = 0; c < read.size(); ++c) columns_[Key(metas[c]->name)] = std::move(read[c]);
  return {};
}

// The rows on the caller's connection.
util::Error StateMemory::ReadAlone(dbtools::Conn& conn, const std::string& table, const std::string& rowid,
                                   const std::string& columns, std::size_t expected,
                                   const std::vector<std::shared_ptr<StateColumn>>& read,
                                   std::vector<std::int64_t>& rowids) {
  // Keeps the connection's page cache small for the pass, and holds the connection's lock while
  // stepping, which ReadCell relies on.
  ScanCache cache(conn.Handle());
  auto stmt = conn.Prepare(util::Format("SELECT %s%s FROM %s ORDER BY %s", rowid, columns, table, rowid));
  if (!stmt) return stmt.error();
  sqlite3_stmt* s = stmt->Handle();
  ConnectionLock lock(conn.Handle());
  for (const auto& column : read) {
    // On a reread the fresh columns are sized to the known rows first, so ReadCell overwrites by
    // index instead of appending.
    if (rows_read_) column->Resize(rowids_.size());
    column->Reserve(expected);
  }
  const std::vector<std::int64_t>& known = deferred_ ? source_rowids_ : rowids_;
  if (!rows_read_) rowids.reserve(expected);
  std::size_t row = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(s, 0);
    if (rows_read_) {
      // Each id must match the known id at the same position. Any insert, delete or reordering
      // since the first pass gives ErrStateChanged.
      if (row >= known.size() || known[row] != id) return ErrStateChanged();
    } else {
      rowids.push_back(id);
    }
    for (std::size_t c = 0; c < read.size(); ++c) read[c]->ReadCell(row, s, static_cast<int>(c) + 1);
    ++row;
  }
  if (rc != SQLITE_DONE) return StepError(s);
  // Fewer rows than before also means the table changed.
  if (rows_read_ && row != known.size()) return ErrStateChanged();
  return {};
}

// The rows in ranges on several connections; false when they could not be read so.
util::Result<bool> StateMemory::ReadRanges(const std::string& table, const std::string& rowid,
                                           const std::string& columns,
                                           const std::vector<std::shared_ptr<StateColumn>>& read,
                                           std::vector<std::int64_t>& rowids) {
  // Opens up to eight connections on the database file through RangeScan. `counted` receives the
  // row count of every range before any row arrives. `row` then fills global row `at` of range
  // `part`.
  const std::vector<std::int64_t>& known = deferred_ ? source_rowids_ : rowids_;
  const RangeScan scan{project_.Db.Path(), table, rowid, columns, std::min(util::WorkerCount(), 8u)};
  // One TextPart per column and range, so no two ranges append to the same arena.
  std::vector<std::vector<StateColumn::TextPart>> parts(read.size());
  auto counted = [&](const std::vector<std::size_t>& counts) -> util::Error {
    std::size_t total = 0;
    for (auto& columnParts : parts) columnParts.resize(counts.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
      // Range k covers rows [total, total + counts[k]). Example: counts {3, 2} give rows 0-2 and
      // 3-4, and total 5.
      for (auto& columnParts : parts) columnParts[k] = {total, total + counts[k], {}, {}};
      total += counts[k];
    }
    // On a reread, the total must equal the row count already known.
    if (rows_read_ && total != known.size()) return ErrStateChanged();
    if (!rows_read_) rowids.resize(total);
    for (const auto& column : read) column->Resize(total);
    return {};
  };
  auto row = [&](std::size_t part, std::size_t at, sqlite3_stmt* stmt) -> util::Error {
    const std::int64_t id = sqlite3_column_int64(stmt, 0);
    if (rows_read_) {
      if (known[at] != id) return ErrStateChanged();
    } else {
      rowids[at] = id;
    }
    for (std::size_t c = 0; c < read.size(); ++c) read[c]->FillCell(at, stmt, static_cast<int>(c) + 1, parts[c][part]);
    return {};
  };
  auto done = ScanInRanges(scan, counted, row);
  // Passes on either an error or false, which tells ReadRows to read on one connection.
  if (!done || !*done) return done;
  for (std::size_t c = 0; c < read.size(); ++c) read[c]->Adopt(parts[c]);
  return true;
}

// Names asked for must exist; a missing one is an error. Columns already in memory are skipped,
// and duplicates are kept once.
util::Error StateMemory::Load(const std::vector<std::string>& names) {
  std::vector<const Meta*> metas;
  auto add = [&](const std::string& name, bool required) -> util::Error {
    auto meta = FindMeta(name);
    if (!meta) return meta.error();
    if (*meta == nullptr) {
      if (required) return util::Errorf("no such column: %s", legacy::SanitizeColumn(name));
      return {};
    }
    if (columns_.contains(Key((*meta)->name))) return {};
    if (std::find(metas.begin(), metas.end(), *meta) == metas.end()) metas.push_back(*meta);
    return {};
  };
  for (const auto& name : names) {
    if (util::Error e = add(name, true)) return e;
  }
  // When a pass has to run anyway, the planned columns join it if they exist, which saves a later
  // pass for them.
  if (!metas.empty()) {
    for (const auto& name : planned_) {
      if (util::Error e = add(name, false)) return e;
    }
  }
  // With nothing to read and the rows known, no pass runs. If the rows are not known yet, a pass
  // with no columns still reads the row ids.
  if (metas.empty() && rows_read_) return {};
  return ReadRows(metas);
}

util::Result<StateColumn*> StateMemory::Get(std::string_view name) {
  const std::string key = Key(name);
  if (auto it = columns_.find(key); it != columns_.end()) return it->second.get();
  if (util::Error e = Load({std::string(name)})) return util::Fail(e);
  // Load has just stored the column under this same key, because the schema entry was found by
  // this key.
  return columns_.at(key).get();
}

// A column already in memory is returned as it is. With keepOld the current values are read.
// Otherwise a new column of all NULL, sized to the row count, is made without reading the table.
util::Result<StateColumn*> StateMemory::Output(std::string_view name, bool keepOld) {
  const std::string key = Key(name);
  if (auto it = columns_.find(key); it != columns_.end()) return it->second.get();
  if (keepOld) return Get(name);
  auto meta = FindMeta(name);
  if (!meta) return util::Fail(meta.error());
  if (*meta == nullptr) return util::Fail(util::Errorf("no such column: %s", legacy::SanitizeColumn(name)));
  auto rows = RowIds();
  if (!rows) return util::Fail(rows.error());
  auto column = std::make_shared<StateColumn>((*meta)->name, (*meta)->declType, (*meta)->collation, rowids_.size());
  StateColumn* out = column.get();
  columns_[key] = std::move(column);
  return out;
}

// Merges by OR: once any call marks a row, it stays pending. Example: {1,0,0} then {0,0,1} give
// {1,0,1}. The first call takes the vector as it is.
void StateMemory::SetPending(StateColumn* column, std::vector<bool> written) {
  auto& pending = pending_[Key(column->Name())];
  if (pending.empty()) {
    pending = std::move(written);
    return;
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i]) pending[i] = true;
  }
}

bool StateMemory::AnyPending(const std::vector<std::string>& names) const {
  for (const auto& name : names) {
    if (pending_.contains(Key(name))) return true;
  }
  return false;
}

// Shared ownership keeps the column alive even after Forget or Reset drops it from the map. The
// result is null when no column of that name is in memory.
std::shared_ptr<const StateColumn> StateMemory::Share(const StateColumn* column) const {
  auto it = columns_.find(Key(column->Name()));
  return it == columns_.end() ? nullptr : it->second;
}

// Goes to the node-table writer in nodes_, whose tables Sync writes out.
void StateMemory::ClearNodeTable(const std::string& table) { nodes_.Clear(table); }

// Drops the column and its pending flags, so values that were never flushed are lost. A later Get
// reads the column from the table again.
void StateMemory::Forget(std::string_view name) {
  const std::string key = Key(name);
  columns_.erase(key);
  pending_.erase(key);
}

// Answers false, not an error, when the copy cannot be deferred, so the caller copies the usual
// way.
util::Result<bool> StateMemory::DeferCopy(const BaseDataSource& source) {
  if (source.columns.empty()) return false;
  if (util::Error e = ReadSchema()) return util::Fail(e);
  auto conn = project_.Db.Acquire(NeverCancelled());
  if (!conn) return util::Fail(conn.error());
  const std::string state(names_.state);
  // Only a plain table takes the rows as the root's copy would: no triggers, defaults,
  // constraints, generated or key columns that would act on the copy, and a source
  // without indexes (which could change the order it is read in).
  auto count = [&](const std::string& sql, const std::string& table) -> util::Result<std::int64_t> {
    auto row = conn->QueryRow(NeverCancelled(), sql, {table});
    if (!row) return util::Fail(row.error());
    return row->empty() ? 0 : (*row)[0].AsInt();
  };
  // The checks are: triggers on the state table, columns with a key, default, hidden or NOT NULL,
  // automatic indexes, CHECK, REFERENCES or WITHOUT in the table's SQL, and indexes or triggers on
  // the source. LIKE matches those words anywhere in the SQL, even inside a name, which only
  // refuses more tables.
  const std::pair<const char*, const std::string*> checks[] = {
      {"SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE", &state},
      {"SELECT count(*) FROM pragma_table_xinfo(?) WHERE pk > 0 OR dflt_value IS NOT NULL OR hidden <> 0 OR "
       "\"notnull\" <> 0",
       &state},
      {"SELECT count(*) FROM sqlite_master WHERE tbl_name = ? COLLATE NOCASE AND ((type = 'index' AND sql IS NULL) OR "
       "(type = 'table' AND (sql LIKE '%CHECK%' OR sql LIKE '%REFERENCES%' OR sql LIKE '%WITHOUT%')))",
       &state},
      {"SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE", &source.table},
      {"SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE", &source.table},
  };
  for (const auto& [sql, table] : checks) {
    auto n = count(sql, *table);
    if (!n) return util::Fail(n.error());
    if (*n != 0) return false;
  }
  // Each copied column declared alike in both tables, so that it holds the same values.
  auto metadata = [&](const std::string& table, const std::string& column, std::string& type, std::string& coll) {
    const char* t = nullptr;
    const char* c = nullptr;
    if (sqlite3_table_column_metadata(conn->Handle(), "main", table.c_str(), column.c_str(), &t, &c, nullptr, nullptr,
                                      nullptr) != SQLITE_OK) {
      return false;
    }
    type = Key(t ? t : "");
    coll = Key(c ? c : "");
    return true;
  };
  std::set<std::string> copied;
  for (const auto& column : source.columns) {
    const std::string name = legacy::SanitizeColumn(column);
    std::string stateType, stateColl, sourceType, sourceColl;
    if (!metadata(state, name, stateType, stateColl) || !metadata(source.table, name, sourceType, sourceColl) ||
        stateType != sourceType || stateColl != sourceColl || !copied.insert(Key(name)).second) {
      return false;
    }
  }
  auto rowid = processing::RowIdName(project_.Db, source.table);
  if (!rowid) return util::Fail(rowid.error());
  // From here on, reads come from the source table, until Written or Reset clears the deferral.
  deferred_ = source;
  copied_ = std::move(copied);
  source_rowid_name_ = std::move(*rowid);
  return true;
}

// True only when every row's key is all Text and no two keys are equal. No ids, a non-text part or
// a failed EqualityKey all give false.
util::Result<bool> StateMemory::IdsUniqueInMemory(const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  std::vector<const StateColumn*> columns;
  for (const auto& id : ids) {
    auto c = Get(id);
    if (!c) return util::Fail(c.error());
    columns.push_back(*c);
  }
  // A single binary-collated column is checked first for strictly ascending order. Example: "a",
  // "b", "c" is unique with no set. "b", "a", "b" falls through to the set, which finds the
  // repeat.
  if (columns.size() == 1 && columns[0]->ColumnCollation() == Collation::Binary) {
    // Keys in strictly ascending order are unique without a set.
    bool ascending = true;
    for (std::size_t row = 0; row < RowCount() && ascending; ++row) {
      if (columns[0]->TypeAt(row) != dbtools::Value::Type::Text) return false;
      ascending = row == 0 || columns[0]->Text(row - 1) < columns[0]->Text(row);
    }
    if (ascending) return true;
    // The views point into the column's arena, which does not change during the check.
    std::unordered_set<std::string_view> seen;
    seen.reserve(RowCount());
    for (std::size_t row = 0; row < RowCount(); ++row) {
      if (columns[0]->TypeAt(row) != dbtools::Value::Type::Text || !seen.insert(columns[0]->Text(row)).second) {
        return false;
      }
    }
    return true;
  }
  std::unordered_set<std::string> keys;
  keys.reserve(RowCount());
  std::string key;
  for (std::size_t row = 0; row < RowCount(); ++row) {
    key.clear();
    for (const StateColumn* c : columns) {
      if (c->TypeAt(row) != dbtools::Value::Type::Text) return false;
      auto part = EqualityKey(c->Text(row), c->ColumnCollation());
      if (!part) return false;
      // Each part is prefixed by its length, so ("ab", "c") gives "2:ab1:c" and ("a", "bc") gives
      // "1:a2:bc", and the two stay apart.
      key += std::to_string(part->size());
      key += ':';
      key += *part;
    }
    if (!keys.insert(key).second) return false;
  }
  return true;
}

// True when every column is copied and not pending, so its values are still the source's and can
// be read from there.
bool StateMemory::ReadableFromSource(const std::vector<std::string>& columns) const {
  if (!deferred_) return false;
  for (const auto& column : columns) {
    const std::string key = Key(column);
    if (!copied_.contains(key) || pending_.contains(key)) return false;
  }
  return true;
}

// Maps a source row id to the state row id the copy gives it: its index among the source ids plus
// 1. Example: with source ids {10, 20, 35}, id 20 gives 2 and id 21 gives none.
util::Result<std::optional<std::int64_t>> StateMemory::SourceRowToStateRow(std::int64_t sourceRowid) {
  if (auto rows = RowIds(); !rows) return util::Fail(rows.error());
  auto it = std::lower_bound(source_rowids_.begin(), source_rowids_.end(), sourceRowid);
  if (it == source_rowids_.end() || *it != sourceRowid) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(it - source_rowids_.begin() + 1);
}

namespace {

// What the flush statement's functions read: the pending columns and the rows written.
struct FlushSource {
  const std::vector<std::int64_t>* rowids = nullptr;
  std::vector<const StateColumn*> columns;
  std::vector<const std::vector<bool>*> written;
  std::size_t next = 0;  // the row the scan is expected to reach next

  // The UPDATE and the copy visit rows in row id order, so the next expected row usually matches
  // at once. Otherwise a binary search is made and the expected row moves past the match. Example:
  // with next 3, id rowids[3] returns 3 and sets next to 4.
  std::optional<std::size_t> Row(std::int64_t rowid) {
    if (next < rowids->size() && (*rowids)[next] == rowid) return next++;
    auto it = std::lower_bound(rowids->begin(), rowids->end(), rowid);
    if (it == rowids->end() || *it != rowid) return std::nullopt;
    next = static_cast<std::size_t>(it - rowids->begin()) + 1;
    return next - 1;
  }
};

// These names are registered on the connection only while the flush statement runs.
constexpr char kWrittenFunction[] = "ov_state_written";
constexpr char kValueFunction[] = "ov_state_value";

// ov_state_written(rowid): whether a pending column wrote the row; remembers the row.
void WrittenFunction(sqlite3_context* ctx, int, sqlite3_value** args) {
  // A row id not held in memory gives 0, so the UPDATE leaves that row alone.
  auto* src = static_cast<FlushSource*>(sqlite3_user_data(ctx));
  auto row = src->Row(sqlite3_value_int64(args[0]));
  bool any = false;
  for (const auto* w : src->written) any = any || (row && (*w)[*row]);
  sqlite3_result_int(ctx, any ? 1 : 0);
}

// ov_state_value(k, rowid): the value of pending column k for the row.
void ValueFunction(sqlite3_context* ctx, int, sqlite3_value** args) {
  auto* src = static_cast<FlushSource*>(sqlite3_user_data(ctx));
  const auto k = static_cast<std::size_t>(sqlite3_value_int64(args[0]));
  const std::int64_t rowid = sqlite3_value_int64(args[1]);
  std::optional<std::size_t> row;
  // The WHERE call has just advanced next past this row, so the row is reused without searching
  // again.
  if (src->next > 0 && (*src->rowids)[src->next - 1] == rowid) {
    row = src->next - 1;
  } else {
    row = src->Row(rowid);
  }
  // An unknown row, or a column number out of range, raises an SQL error, which fails the
  // statement and so the flush.
  if (!row || k >= src->columns.size()) {
    sqlite3_result_error(ctx, "the state table changed while it was being evaluated", -1);
    return;
  }
  const StateColumn& c = *src->columns[k];
  switch (c.TypeAt(*row)) {
    case dbtools::Value::Type::Null:
      sqlite3_result_null(ctx);
      break;
    case dbtools::Value::Type::Integer:
      sqlite3_result_int64(ctx, c.Int(*row));
      break;
    case dbtools::Value::Type::Real:
      sqlite3_result_double(ctx, c.Real(*row));
      break;
    case dbtools::Value::Type::Text: {
      const std::string_view text = c.Text(*row);
      // SQLITE_STATIC: the bytes stay in the column's arena, which the statement does not change.
      sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case dbtools::Value::Type::Blob: {
      const std::string_view bytes = c.Text(*row);
      sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_STATIC);
      break;
    }
  }
}

}  // namespace

// One UPDATE over the table: the rows a pending column wrote get every pending
// column's value (columns that did not write a row hold its current value in memory).
util::Error StateMemory::FlushOn(sqlite3* db) {
  // Builds, for example, "UPDATE `s` SET `a` = ov_state_value(0, rowid), `b` = ov_state_value(1,
  // rowid) WHERE ov_state_written(rowid)". The number k is the column's index in source.columns,
  // which follows pending_'s own order.
  if (deferred_) return CopyOn(db);
  FlushSource source;
  source.rowids = &rowids_;
  std::string sql = util::Format("UPDATE %s SET ", QuoteName(names_.state));
  for (const auto& [key, rows] : pending_) {
    const StateColumn* column = columns_.at(key).get();
    sql += util::Format("%s%s = %s(%d, %s)", source.columns.empty() ? "" : ", ", QuoteStoredName(column->Name()),
                        kValueFunction, static_cast<std::int64_t>(source.columns.size()), rowid_name_);
    source.columns.push_back(column);
    source.written.push_back(&rows);
  }
  sql += util::Format(" WHERE %s(%s)", kWrittenFunction, rowid_name_);
  // SQLITE_DIRECTONLY lets only top-level SQL call the functions, not triggers or views.
  const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  if (sqlite3_create_function_v2(db, kWrittenFunction, 1, flags, &source, WrittenFunction, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(db, kValueFunction, 2, flags, &source, ValueFunction, nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    return util::WrapErr(util::Error(sqlite3_errmsg(db)), "error executing query (%s)", sql);
  }
  util::Error err = ExecQuery(db, sql);
  // The functions are unregistered whether the query failed or not, because their user data points
  // at `source` on this stack frame.
  sqlite3_create_function_v2(db, kWrittenFunction, 1, flags, nullptr, nullptr, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, kValueFunction, 2, flags, nullptr, nullptr, nullptr, nullptr, nullptr);
  return err;
}

// Whether the rows, written in their order, reach the index in its key order: its one key
// column (ascending, binary collation) is in memory with no pending values and holds
// texts that never descend from one row to the next.
util::Result<bool> StateMemory::RowsFollowIndex(sqlite3* db, const std::string& index) const {
  // Only one key column qualifies: a named column (so not an expression), ascending and BINARY.
  sqlite3_stmt* stmt = nullptr;
  const char* sql = "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return util::Fail(util::Error(sqlite3_errmsg(db)));
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
  sqlite3_bind_text(stmt, 1, index.data(), static_cast<int>(index.size()), SQLITE_STATIC);
  std::vector<std::string> keys;
  bool plain = true;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* coll = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    plain = plain && name != nullptr && sqlite3_column_int(stmt, 1) == 0 && coll != nullptr &&
            sqlite3_stricmp(coll, "BINARY") == 0;
    keys.emplace_back(name ? name : "");
  }
  if (rc != SQLITE_DONE) return util::Fail(StepError(stmt));
  // The column must be in memory and not pending, because the rows are ordered by the values in
  // memory.
  if (!plain || keys.size() != 1 || pending_.contains(Key(keys[0]))) return false;
  auto it = columns_.find(Key(keys[0]));
  if (it == columns_.end() || it->second->size() != rowids_.size()) return false;
  const StateColumn& column = *it->second;
  for (std::size_t row = 0; row < column.size(); ++row) {
    if (column.TypeAt(row) != dbtools::Value::Type::Text) return false;
    // string_view compares bytes as unsigned char, which is the order of BINARY collation.
    if (row > 0 && column.Text(row) < column.Text(row - 1)) return false;
  }
  return true;
}

// The deferred copy in one INSERT: the source's rows in row id order with every pending
// column's value, so that each row is written once. The table's indexes are dropped
// before and made again after it, which sorts each once instead of growing it row by row,
// unless the rows come in its order.
util::Error StateMemory::CopyOn(sqlite3* db) {
  // Makes sure the source row ids are read, since the values for the pending columns are looked up
  // by them.
  if (auto rows = RowIds(); !rows) return rows.error();
  std::vector<std::pair<std::string, std::string>> indexes;  // name, statement
  {
    sqlite3_stmt* stmt = nullptr;
    // Indexes with NULL sql are automatic ones, which DeferCopy already refused, so every index
    // listed here can be made again from its SQL.
    const char* sql =
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE AND sql IS NOT NULL";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return util::Error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    sqlite3_bind_text(stmt, 1, names_.state.data(), static_cast<int>(names_.state.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    if (rc != SQLITE_DONE) return StepError(stmt);
  }
  // An index the rows arrive in the order of stays: appending to it costs less than
  // sorting it again. The others are dropped and made again after the copy.
  std::vector<std::pair<std::string, std::string>> rebuilt;
  for (auto& index : indexes) {
    auto follows = RowsFollowIndex(db, index.first);
    if (!follows) return follows.error();
    if (*follows) continue;
    if (util::Error e = ExecQuery(db, "DROP INDEX " + QuoteStoredName(index.first))) return e;
    rebuilt.push_back(std::move(index));
  }

  // Only ValueFunction is registered here, so `written` stays empty. The rows are found by the
  // source's row ids, in the same order the memory was read in.
  FlushSource source;
  source.rowids = &source_rowids_;
  std::string columns, values;
  // Copied columns without pending values come straight from the source by name. Pending columns
  // take their values from memory. Columns that are neither copied nor pending are left out and
  // stay NULL.
  for (const auto& column : deferred_->columns) {
    if (pending_.contains(Key(column))) continue;
    columns += (columns.empty() ? "" : ", ") + QuoteName(column);
    values += (values.empty() ? "" : ", ") + QuoteName(column);
  }
  for (const auto& [key, rows] : pending_) {
    const StateColumn* column = columns_.at(key).get();
    columns += (columns.empty() ? "" : ", ") + QuoteStoredName(column->Name());
    values += util::Format("%s%s(%d, %s)", values.empty() ? "" : ", ", kValueFunction,
                           static_cast<std::int64_t>(source.columns.size()), source_rowid_name_);
    source.columns.push_back(column);
  }
  const std::string sql = util::Format("INSERT INTO %s (%s) SELECT %s FROM %s ORDER BY %s",
                                       QuoteName(names_.state), columns, values,
                                       QuoteName(deferred_->table), source_rowid_name_);
  const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  if (sqlite3_create_function_v2(db, kValueFunction, 2, flags, &source, ValueFunction, nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return util::WrapErr(util::Error(sqlite3_errmsg(db)), "error executing query (%s)", sql);
  }
  util::Error err = ExecQuery(db, sql);
  // Read right after the INSERT, before any other statement on the connection changes the count.
  const auto inserted = static_cast<std::size_t>(sqlite3_changes64(db));
  sqlite3_create_function_v2(db, kValueFunction, 2, flags, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (err) return err;
  // Row i must have got row id i + 1: the table was empty and takes no key of its own.
  if (inserted != rowids_.size()) return ErrStateChanged();
  // The highest row id must equal the row count, so the rows are numbered 1..n, which is what
  // rowids_ holds.
  if (!rowids_.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const std::string last = util::Format("SELECT max(%s) FROM %s", rowid_name_, QuoteName(names_.state));
    if (sqlite3_prepare_v2(db, last.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return util::Error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    if (sqlite3_step(stmt) != SQLITE_ROW) return StepError(stmt);
    if (sqlite3_column_int64(stmt, 0) != static_cast<std::int64_t>(rowids_.size())) return ErrStateChanged();
  }
  // Each dropped index is made again from its stored SQL, once the rows are all in.
  for (const auto& [name, sql] : rebuilt) {
    if (util::Error e = ExecQuery(db, sql)) return e;
  }
  return {};
}

// Does nothing when there is nothing to write. Written runs only after a commit, so a failed flush
// keeps the pending state for another try.
util::Error StateMemory::Flush() {
  if (pending_.empty() && !deferred_) return {};
  if (util::Error e = InTransaction(project_.Db, [&](dbtools::Tx& tx) { return FlushOn(tx.Handle()); })) return e;
  Written();
  return {};
}

util::Error StateMemory::Sync() {
  const bool pending = !pending_.empty() || deferred_;
  // Hands FlushOn to the node-table writer as an extra step on its connection, and only when there
  // is state to write.
  util::Error err =
      nodes_.WriteAll(pending ? NodeTableWriter::Extra([&](sqlite3* db) { return FlushOn(db); }) : nullptr);
  if (err) return err;
  Written();
  return {};
}

// The columns stay in memory as the current values. Only the pending flags and the deferred copy's
// state are cleared.
void StateMemory::Written() {
  pending_.clear();
  deferred_.reset();
  copied_.clear();
  source_rowids_.clear();
}

}  // namespace processing
