// The state table's matching row count and column sums, read by row-id ranges in
// parallel and added up in row order.

#include "app/features/views/scan_totals.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "util/format.hpp"

namespace app {

namespace {

using Int128 = __int128;
constexpr Int128 kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kMaxInt = std::numeric_limits<std::int64_t>::max();

// One column's values of one range, as sum() takes them.
struct ChunkColumn {
  std::vector<double> values;  // every non-NULL value in row order, integers converted
  std::int64_t count = 0;
  bool has_real = false;
  Int128 integers = 0;  // the exact sum of the integer values
  Int128 low = 0;       // the lowest and highest running integer sum within the range
  Int128 high = 0;
};

// What one worker read from one range.
struct Chunk {
  std::vector<ChunkColumn> columns;
  std::int64_t rows = 0;
  bool exact = true;  // false: a text or blob value, which sum() converts on its own terms

  void Reset(std::size_t n) {
    columns.resize(n);
    for (auto& c : columns) {
      c.values.clear();  // keeps the capacity: fresh memory is slow to touch
      c.count = 0;
      c.has_real = false;
      c.integers = c.low = c.high = 0;
    }
    rows = 0;
    exact = true;
  }
};

// Chunks kept between calls, so that their buffers are reused.
class ChunkStore {
 public:
  std::unique_ptr<Chunk> Take() {
    std::lock_guard lock(mu_);
    if (spare_.empty()) return std::make_unique<Chunk>();
    auto [c, bytes] = std::move(spare_.back());
    spare_.pop_back();
    kept_bytes_ -= bytes;
    return std::move(c);
  }
  void Give(std::unique_ptr<Chunk> c) {
    std::size_t bytes = 0;
    for (const auto& column : c->columns) bytes += column.values.capacity() * sizeof(double);
    std::lock_guard lock(mu_);
    if (spare_.size() < kKept && kept_bytes_ + bytes <= kKeptBytes) {
      kept_bytes_ += bytes;
      spare_.emplace_back(std::move(c), bytes);
    }
  }

 private:
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
  std::mutex mu_;
  std::vector<std::pair<std::unique_ptr<Chunk>, std::size_t>> spare_;
  std::size_t kept_bytes_ = 0;
};

ChunkStore& Store() {
  static ChunkStore store;
  return store;
}

// sum() of one column: a double that every value is added to in turn, and the exact
// integer sum used while no real value was seen.
struct SumFold {
  std::int64_t count = 0;
  double real = 0;
  Int128 integers = 0;
  bool approx = false;

  // False when a running integer sum might have left the 64-bit range, where sum()
  // fails or switches to the double on its own terms.
  bool Add(const ChunkColumn& c) {
    for (double v : c.values) real += v;
    if (integers + c.low < kMinInt || integers + c.high > kMaxInt) return false;
    integers += c.integers;
    count += c.count;
    approx = approx || c.has_real;
    return true;
  }
  double Result() const {
    // SQLite gives no value for NULL and NaN, which coalesce(.., 0) turns into 0.
    if (count == 0 || (approx && std::isnan(real))) return 0;
    return approx ? real : static_cast<double>(static_cast<std::int64_t>(integers));
  }
};

// The aggregate that hands a range's rows to the chunk its connection is reading into.
// SQLite calls it with each matching row's values, without the API's per-column calls.
constexpr const char* kCollect = "ov_scan_collect";

struct Collector {
  Chunk* chunk = nullptr;
};

void CollectStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  Chunk& chunk = *static_cast<Collector*>(sqlite3_user_data(context))->chunk;
  if (!chunk.exact) return;
  ++chunk.rows;
  for (int i = 0; i < argc; ++i) {
    ChunkColumn& c = chunk.columns[static_cast<std::size_t>(i)];
    switch (sqlite3_value_type(argv[i])) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER: {
        const std::int64_t v = sqlite3_value_int64(argv[i]);
        c.values.push_back(static_cast<double>(v));
        ++c.count;
        c.integers += v;
        c.low = std::min(c.low, c.integers);
        c.high = std::max(c.high, c.integers);
        break;
      }
      case SQLITE_FLOAT:
        c.values.push_back(sqlite3_value_double(argv[i]));
        ++c.count;
        c.has_real = true;
        break;
      default:  // text or blob: sum() would convert it on its own terms
        chunk.exact = false;
        return;
    }
  }
}

void CollectFinal(sqlite3_context* context) { sqlite3_result_null(context); }

// The collecting aggregate on one connection while it lives.
class CollectorOn {
 public:
  CollectorOn(sqlite3* db, Collector* collector) : db_(db) {
    rc_ = sqlite3_create_function_v2(db, kCollect, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, collector, nullptr,
                                     &CollectStep, &CollectFinal, nullptr);
  }
  ~CollectorOn() {
    if (rc_ == SQLITE_OK)
      sqlite3_create_function_v2(db_, kCollect, -1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  util::Error Err() const { return rc_ == SQLITE_OK ? util::Error() : util::Error(sqlite3_errmsg(db_), rc_); }

 private:
  sqlite3* db_;
  int rc_;
};

// The single row of a query plan, or "" when it has more or fewer.
util::Result<std::string> OnlyPlanStep(dbtools::Conn& conn, const util::Context& ctx, const std::string& sql,
                                       std::initializer_list<dbtools::Value> args = {}) {
  auto rows = conn.Query(ctx, "EXPLAIN QUERY PLAN " + sql, args);
  if (!rows) return util::Fail(rows.error());
  std::vector<std::string> steps;
  while (rows->Next()) steps.push_back(rows->Text(3));
  if (util::Error err = rows->Err()) return util::Fail(err);
  return steps.size() == 1 ? steps.front() : std::string();
}

// The ranges' shared state: workers take ranges in order and hand in chunks; the
// caller adds them up in order, and at most `window` chunks wait to be added.
struct Ranges {
  std::int64_t count = 0;
  std::size_t window = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::int64_t next = 0;   // the next range to take
  std::int64_t added = 0;  // ranges added up so far
  std::vector<std::unique_ptr<Chunk>> done;
  util::Error error;
  bool stop = false;
  int started = 0;  // workers whose snapshot has begun
  int idle = 0;     // workers that found no connection free

  void Begun(bool reading) {
    std::lock_guard lock(mu);
    ++(reading ? started : idle);
    cv.notify_all();
  }
  // The workers reading once each of n has begun or found no connection; 0 when the work stopped.
  int WaitBegun(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stop || started + idle >= n; });
    return stop ? 0 : started;
  }

  // The next range for a worker, once the window has room; -1 when there is none.
  std::int64_t Take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stop || next >= count || next < added + static_cast<std::int64_t>(window); });
    if (stop || next >= count) return -1;
    return next++;
  }
  void Hand(std::int64_t k, std::unique_ptr<Chunk> chunk) {
    std::lock_guard lock(mu);
    done[static_cast<std::size_t>(k % static_cast<std::int64_t>(window))] = std::move(chunk);
    cv.notify_all();
  }
  void Fail(util::Error err) {
    std::lock_guard lock(mu);
    if (!error) error = std::move(err);
    stop = true;
    cv.notify_all();
  }
  // Chunk k once it is read; null when the work stopped.
  std::unique_ptr<Chunk> Wait(std::int64_t k) {
    std::unique_lock lock(mu);
    auto& slot = done[static_cast<std::size_t>(k % static_cast<std::int64_t>(window))];
    cv.wait(lock, [&] { return stop || slot != nullptr; });
    if (stop) return nullptr;
    return std::move(slot);
  }
  void Added() {
    std::lock_guard lock(mu);
    ++added;
    cv.notify_all();
  }
  void Stop() {
    std::lock_guard lock(mu);
    stop = true;
    cv.notify_all();
  }
};

}  // namespace

ScanTotalsOptions& DefaultScanTotalsOptions() {
  static ScanTotalsOptions options;
  return options;
}

util::Result<std::optional<ScanTotals>> ScanCountAndSums(const OpenProject& open, const std::string& condition,
                                                         const std::vector<std::string>& columns,
                                                         const std::string& aggregate_sql, const std::string& row_id,
                                                         const ScanTotalsOptions& options) {
  const util::Context& ctx = open.projectCtx;
  dbtools::Pool& db = open.Project->Db;
  std::string select;
  for (const auto& c : legacy::EscapeAndSanitizeColumns(columns)) select += (select.empty() ? "" : ", ") + c;
  const std::string range_sql = util::Format("SELECT %s(%s) FROM %s WHERE %s BETWEEN ? AND ? AND (%s)", kCollect,
                                             select, legacy::kStateTable, row_id, condition);

  std::int64_t low = 0, high = -1;
  std::optional<std::int64_t> mark;
  {
    auto conn = db.Acquire(ctx);
    if (!conn) return util::Fail(conn.error());
    // The other connections must see what this thread sees: the snapshot of its read
    // transaction, or the database as it is now, while no commit comes in between. A
    // thread with changes of its own in a transaction reads alone.
    mark = sqlite3_get_autocommit(conn->Handle()) == 0 ? conn->SnapshotMark() : db.CommitMark();
    if (!mark) return std::optional<ScanTotals>();
    auto whole = OnlyPlanStep(*conn, ctx, aggregate_sql);
    if (!whole) return util::Fail(whole.error());
    if (*whole != util::Format("SCAN %s", legacy::kStateTable)) return std::optional<ScanTotals>();
    Collector none;
    CollectorOn registered(conn->Handle(), &none);
    if (util::Error err = registered.Err()) return util::Fail(err);
    auto part = OnlyPlanStep(*conn, ctx, range_sql, {low, high});
    if (!part) return util::Fail(part.error());
    if (!part->starts_with(util::Format("SEARCH %s USING INTEGER PRIMARY KEY", legacy::kStateTable))) {
      return std::optional<ScanTotals>();
    }
    // Each in its own SELECT: SQLite reads a lone min() or max() from the b-tree's end,
    // but scans the whole table for both in one.
    auto bounds = conn->QueryRow(ctx, util::Format("SELECT (SELECT min(%s) FROM %s), (SELECT max(%s) FROM %s)", row_id,
                                                   legacy::kStateTable, row_id, legacy::kStateTable));
    if (!bounds) return util::Fail(bounds.error());
    if (!(*bounds)[0].IsNull()) {
      low = (*bounds)[0].AsInt();
      high = (*bounds)[1].AsInt();
    }
  }
  const Int128 span = Int128(high) - low + 1;
  const std::int64_t width = std::max<std::int64_t>(options.chunk_rows, 1);
  if (span < Int128(width) * 2) return std::optional<ScanTotals>();

  Ranges ranges;
  ranges.count = static_cast<std::int64_t>((span + width - 1) / width);
  const std::int64_t cores = std::max<std::int64_t>(std::thread::hardware_concurrency(), 1);
  const int workers =
      static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(options.workers, cores), 1, ranges.count));
  ranges.window = static_cast<std::size_t>(workers) * 2;
  ranges.done.resize(ranges.window);

  auto work = [&] {
    // Never waits for a connection: the caller holds its own while it waits for the workers.
    auto conn = db.TryAcquire();
    if (!conn) return ranges.Begun(false);
    Collector collector;
    CollectorOn registered(conn->Handle(), &collector);
    if (util::Error err = registered.Err()) return ranges.Fail(std::move(err));
    // Every range in one snapshot, begun now.
    if (auto begun = conn->Exec(ctx, "BEGIN"); !begun) return ranges.Fail(begun.error());
    if (auto read = conn->QueryRow(ctx, "PRAGMA main.schema_version"); !read) return ranges.Fail(read.error());
    ranges.Begun(true);
    auto stmt = conn->Prepare(range_sql);
    if (!stmt) return ranges.Fail(stmt.error());
    for (std::int64_t k; (k = ranges.Take()) >= 0;) {
      auto chunk = Store().Take();
      chunk->Reset(columns.size());
      collector.chunk = chunk.get();
      const Int128 from = Int128(low) + Int128(k) * width;
      const Int128 to = std::min(from + width - 1, Int128(high));
      auto row = stmt->Query(ctx, {std::int64_t(from), std::int64_t(to)});
      if (!row) return ranges.Fail(row.error());
      while (row->Next()) {
      }
      if (util::Error err = row->Err()) return ranges.Fail(std::move(err));
      ranges.Hand(k, std::move(chunk));
    }
  };
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  try {
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    if (threads.empty()) return std::optional<ScanTotals>();  // no thread to read with: the statement runs
  }

  // No commit since the mark: every worker's snapshot is the caller's.
  if (ranges.WaitBegun(static_cast<int>(threads.size())) == 0 || db.CommitMark() != mark) {
    ranges.Stop();
    threads.clear();
    if (ranges.error) return util::Fail(ranges.error);
    return std::optional<ScanTotals>();
  }

  ScanTotals out;
  std::vector<SumFold> folds(columns.size());
  bool exact = true;
  for (std::int64_t k = 0; k < ranges.count && exact; ++k) {
    std::unique_ptr<Chunk> chunk = ranges.Wait(k);
    if (!chunk) break;
    exact = chunk->exact;
    out.count += chunk->rows;
    for (std::size_t i = 0; exact && i < folds.size(); ++i) exact = folds[i].Add(chunk->columns[i]);
    Store().Give(std::move(chunk));
    ranges.Added();
  }
  ranges.Stop();
  threads.clear();  // joins
  if (ranges.error) return util::Fail(ranges.error);
  if (!exact) return std::optional<ScanTotals>();
  for (const auto& f : folds) out.sums.push_back(f.Result());
  return std::optional<ScanTotals>(std::move(out));
}

}  // namespace app
