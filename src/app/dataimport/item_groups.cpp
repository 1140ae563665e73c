/*
 * Groups imported rows by item key and folds each aggregated column, following SQLite's comparison
 * and storage rules, into the value the target column stores. FoldBatch packs a batch of rows into
 * flat arrays, with all key and cell text in one buffer. ItemGroups keeps an open-addressing table
 * of items with one State per column and turns each item into a FoldedRow on Finish. ItemFold runs
 * one ItemGroups per partition. With more than one thread, every batch goes to every partition's
 * queue, and each partition keeps only the keys whose hash PartitionOf maps to it. Finish sorts
 * each partition's rows by key and merges them.
 */
#include "app/dataimport/item_groups.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "dbtools/utf8ci.hpp"

namespace dataimport {

namespace {

using Type = StoredValue::Type;

// The type order of SQLite's comparisons: NULL, then numbers, then text.
int Rank(Type t) {
  switch (t) {
    case Type::kNull:
      return 0;
    case Type::kInteger:
    case Type::kReal:
      return 1;
    case Type::kText:
      break;
  }
  return 2;
}

int CompareNumbers(const StoredValue& a, const CellRef& b) {
  // An integer meets a real as an extended-precision number, which holds every 64-bit
  // integer exactly.
  const long double x = a.type == Type::kInteger ? static_cast<long double>(a.integer) : a.real;
  const long double y = b.type == Type::kInteger ? static_cast<long double>(b.integer) : b.real;
  // Two integers compare exactly as integers, without going through long double.
  if (a.type == Type::kInteger && b.type == Type::kInteger) {
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

// Without nocase, bytes compare by memcmp and a prefix sorts first, as in SQLite's BINARY
// collation: "ab" < "abc".
int CompareText(std::string_view a, std::string_view b, bool nocase) {
  if (nocase) return dbtools::CompareUTF8CI(a, b);
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// As SQLite compares two values of a column of that collation.
int Compare(const StoredValue& a, const CellRef& b, bool nocase) {
  const int ra = Rank(a.type);
  const int rb = Rank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Two NULLs compare equal.
  if (ra == 0) return 0;
  if (ra == 1) return CompareNumbers(a, b);
  return CompareText(a.text, b.text, nocase);
}

// Copies the text into to's own string so the value outlives the batch the CellRef points into;
// values that are not text clear it.
void Assign(StoredValue& to, const CellRef& from) {
  to.type = from.type;
  to.integer = from.integer;
  to.real = from.real;
  if (from.type == Type::kText) {
    to.text.assign(from.text);
  } else {
    to.text.clear();
  }
}

// The returned view of text stays valid only while v is neither changed nor destroyed.
CellRef Ref(const StoredValue& v) { return {v.type, v.integer, v.real, v.text}; }

// SQLite's rule for keeping a real as an integer: it must survive the round trip, and
// neither end of the 64-bit range counts.
bool WholeNumber(double r, std::int64_t& out) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t ix;
  if (r <= static_cast<double>(kMin)) {
    ix = kMin;
  } else if (r >= static_cast<double>(kMax)) {
    ix = kMax;
  } else {
    ix = static_cast<std::int64_t>(r);
  }
  // Example: 3.0 gives 3; 2.5 truncates to 2, which differs, so it stays real; 9.3e18 clamps to
  // the maximum, which is refused.
  if (r == static_cast<double>(ix) && ix > kMin && ix < kMax) {
    out = ix;
    return true;
  }
  return false;
}

// The running state of one aggregated column of one item.
struct State {
  StoredValue value;  // MIN, MAX, FIRST, LAST: the value kept; GROUP_CONCAT: the text so far
  // real_sum takes every numeric value; integer_sum keeps running only while every value so far
  // was an integer.
  double real_sum = 0;
  std::int64_t integer_sum = 0;
  std::int64_t count = 0;
  // approximate means the result must come from real_sum; overflow means the integer sum
  // overflowed, which makes SUM fail while AVG still uses real_sum.
  bool approximate = false;
  bool overflow = false;
};

}  // namespace

// Names match exactly and in upper case; any other name gives nullopt.
std::optional<Aggregate> AggregateOf(std::string_view function) {
  if (function == "COUNT") return Aggregate::kCount;
  if (function == "GROUP_CONCAT") return Aggregate::kGroupConcat;
  if (function == "SUM") return Aggregate::kSum;
  if (function == "AVG") return Aggregate::kAvg;
  if (function == "MIN") return Aggregate::kMin;
  if (function == "MAX") return Aggregate::kMax;
  if (function == "FIRST") return Aggregate::kFirst;
  if (function == "LAST") return Aggregate::kLast;
  return std::nullopt;
}

// Number and Date columns are numeric, ID columns are text compared by bytes, and every other
// type, unknown ones included, is text compared with nocase.
ColumnStorage StorageOf(std::string_view column_type) {
  if (column_type == "Number" || column_type == "Date") return {true, false};
  if (column_type == "ID") return {false, false};
  return {false, true};
}

// In a numeric column a whole real becomes an integer. In a text column a number becomes text
// formatted into scratch, e.g. integer 42 becomes "42". The returned view then lives only until
// scratch is next written.
CellRef Stored(const CellRef& cell, const ColumnStorage& storage, std::string& scratch) {
  CellRef out = cell;
  if (storage.numeric) {
    // Text stays text: the dates a numeric column is given never read as numbers.
    if (cell.type == Type::kReal && WholeNumber(cell.real, out.integer)) out.type = Type::kInteger;
    return out;
  }
  if (cell.type == Type::kInteger || cell.type == Type::kReal) {
    char buf[64];
    if (cell.type == Type::kInteger) {
      sqlite3_snprintf(sizeof buf, buf, "%lld", static_cast<long long>(cell.integer));
    } else {
      sqlite3_snprintf(sizeof buf, buf, "%!.15g", cell.real);
    }
    scratch.assign(buf);
    out.type = Type::kText;
    out.text = scratch;
  }
  return out;
}

// Sizes the arrays for that many rows and that many bytes of key and cell text together, so Add
// does not reallocate within those bounds.
void FoldBatch::Reserve(std::size_t rows, std::size_t text_bytes) {
  hashes_.reserve(rows);
  key_offsets_.reserve(2 * rows);
  slots_.reserve(rows * width_);
  text_.reserve(text_bytes);
}

// Appends the key, then each text cell, to the single text_ buffer. The key is kept as a begin/end
// offset pair, and each cell as a Slot holding either its number or the offset and length of its
// text. Only the first width_ cells are read, so cells must hold at least that many.
void FoldBatch::Add(std::string_view key, std::uint64_t hash, const std::vector<CellRef>& cells) {
  hashes_.push_back(hash);
  key_offsets_.push_back(text_.size());
  text_.append(key);
  key_offsets_.push_back(text_.size());
  for (std::size_t i = 0; i < width_; ++i) {
    const CellRef& c = cells[i];
    Slot slot{};
    slot.type = c.type;
    slot.length = 0;
    switch (c.type) {
      case Type::kInteger:
        slot.integer = c.integer;
        break;
      case Type::kReal:
        slot.real = c.real;
        break;
      case Type::kText:
        slot.offset = text_.size();
        slot.length = static_cast<std::uint32_t>(c.text.size());
        text_.append(c.text);
        break;
      case Type::kNull:
        break;
    }
    slots_.push_back(slot);
  }
}

// Offsets 2*row and 2*row+1 bound the key within text_; the view is valid while the batch is
// unchanged.
std::string_view FoldBatch::Key(std::size_t row) const {
  const auto start = key_offsets_[2 * row];
  return std::string_view(text_).substr(start, key_offsets_[2 * row + 1] - start);
}

// Cells are stored row-major, width_ per row; a text cell comes back as a view into text_.
CellRef FoldBatch::Cell(std::size_t row, std::size_t source) const {
  const Slot& s = slots_[row * width_ + source];
  CellRef out;
  out.type = s.type;
  switch (s.type) {
    case Type::kInteger:
      out.integer = s.integer;
      break;
    case Type::kReal:
      out.real = s.real;
      break;
    case Type::kText:
      out.text = std::string_view(text_).substr(s.offset, s.length);
      break;
    case Type::kNull:
      break;
  }
  return out;
}

// The same key always gives the same hash within a run, which both the item table and partitioning
// rely on.
std::uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

struct ItemGroups::Impl {
  struct Item {
    std::string key;
    std::uint64_t hash = 0;
    std::int64_t rows = 0;
  };

  std::vector<FoldColumn> columns;
  unsigned partition = 0;
  unsigned partitions = 1;
  std::vector<Item> items;
  std::vector<State> states;      // columns.size() per item
  std::vector<std::uint32_t> slots;  // item index + 1; 0 is free
  std::string scratch;
  // The largest row count of any item so far; Finish does not reset it.
  std::int64_t most_rows = 0;

  // The index of the item of key, added when new.
  std::size_t Find(std::string_view key, std::uint64_t hash) {
    // The table grows before it becomes more than half full, so a free slot always ends the probe.
    // Its size starts at 64 and doubles, so it stays a power of two and hash & mask picks a slot.
    // Example: once 32 items are held, the next lookup grows it to 128.
    if (slots.empty() || (items.size() + 1) * 2 > slots.size()) Grow();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const std::uint32_t s = slots[at];
      if (s == 0) {
        items.push_back({std::string(key), hash, 0});
        // A new item gets columns.size() default States at the end, keeping item i's states at i *
        // width.
        states.resize(states.size() + columns.size());
        slots[at] = static_cast<std::uint32_t>(items.size());
        return items.size() - 1;
      }
      const Item& item = items[s - 1];
      // The stored hash is compared first to skip most key comparisons.
      if (item.hash == hash && item.key == key) return s - 1;
    }
  }

  // Rehashes by reinserting each item's index with linear probing; items and states stay where
  // they are.
  void Grow() {
    std::vector<std::uint32_t> bigger(std::max<std::size_t>(64, slots.size() * 2), 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::size_t at = items[i].hash & mask;
      while (bigger[at] != 0) at = (at + 1) & mask;
      bigger[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots = std::move(bigger);
  }

  void Fold(State& s, const FoldColumn& c, const CellRef& v, bool first_row) {
    switch (c.aggregate) {
      case Aggregate::kCount:
        if (v.type != Type::kNull) ++s.count;
        break;
      case Aggregate::kSum:
      case Aggregate::kAvg:
        if (v.type == Type::kNull) break;
        ++s.count;
        if (v.type == Type::kInteger) {
          s.real_sum += static_cast<double>(v.integer);
          // The integer sum stops once a real has been seen. An overflow among integers alone sets
          // both flags, so SUM then fails rather than returning the real sum.
          if (!s.approximate && !s.overflow && __builtin_add_overflow(s.integer_sum, v.integer, &s.integer_sum)) {
            s.approximate = s.overflow = true;
          }
        } else {
          // Text is never summed: the columns that take SUM and AVG hold numbers only.
          s.real_sum += v.real;
          s.approximate = true;
        }
        break;
      case Aggregate::kMin:
      case Aggregate::kMax: {
        if (v.type == Type::kNull) break;
        if (s.value.type == Type::kNull) {
          Assign(s.value, v);
          break;
        }
        // Of equal values the first is kept.
        const int cmp = Compare(s.value, v, c.storage.nocase);
        if (c.aggregate == Aggregate::kMax ? cmp < 0 : cmp > 0) Assign(s.value, v);
        break;
      }
      case Aggregate::kFirst:
        // FIRST keeps the value of the item's first row even when it is null; LAST keeps every
        // row's value, nulls included.
        if (first_row) Assign(s.value, v);
        break;
      case Aggregate::kLast:
        Assign(s.value, v);
        break;
      // Joins non-null values with "," in row order, numbers turned into text first. Example: 1,
      // NULL, "x" give "1,x".
      case Aggregate::kGroupConcat: {
        if (v.type == Type::kNull) break;
        CellRef text = v;
        if (v.type != Type::kText) text = Stored(v, {false, false}, scratch);
        if (s.value.type == Type::kText) {
          s.value.text += ',';
          s.value.text.append(text.text);
        } else {
          s.value.type = Type::kText;
          s.value.text.assign(text.text);
        }
        break;
      }
    }
  }

  // COUNT gives 0 when there are no values, and SUM and AVG leave out as constructed when none was
  // non-null. AVG divides real_sum even for integers. Example: integers 1 and 2 give SUM 3 and AVG
  // 1.5.
  util::Result<StoredValue> Result(State& s, const FoldColumn& c) {
    StoredValue out;
    switch (c.aggregate) {
      case Aggregate::kCount:
        out.type = Type::kInteger;
        out.integer = s.count;
        break;
      case Aggregate::kSum:
        if (s.count == 0) break;
        if (s.overflow) return util::Fail(util::Error("integer overflow"));
        if (s.approximate) {
          out.type = Type::kReal;
          out.real = s.real_sum;
        } else {
          out.type = Type::kInteger;
          out.integer = s.integer_sum;
        }
        break;
      case Aggregate::kAvg:
        if (s.count == 0) break;
        out.type = Type::kReal;
        out.real = s.real_sum / static_cast<double>(s.count);
        break;
      default:
        out = std::move(s.value);
        break;
    }
    // The value as the column stores it.
    const CellRef stored = Stored(Ref(out), c.storage, scratch);
    // A copy is made only when the type changed, because stored.text may then point into scratch.
    if (stored.type != out.type) {
      StoredValue converted;
      Assign(converted, stored);
      return converted;
    }
    return out;
  }
};

// A partitions value below 1 becomes 1, and with one partition every row is kept.
ItemGroups::ItemGroups(std::vector<FoldColumn> columns, unsigned partition, unsigned partitions)
    : impl_(std::make_unique<Impl>()) {
  impl_->columns = std::move(columns);
  impl_->partition = partition;
  impl_->partitions = std::max(partitions, 1u);
}
ItemGroups::~ItemGroups() = default;
ItemGroups::ItemGroups(ItemGroups&&) noexcept = default;
ItemGroups& ItemGroups::operator=(ItemGroups&&) noexcept = default;

void ItemGroups::Add(const FoldBatch& batch) {
  Impl& m = *impl_;
  const std::size_t width = m.columns.size();
  for (std::size_t row = 0; row < batch.Rows(); ++row) {
    const std::uint64_t hash = batch.Hash(row);
    if (m.partitions > 1 && PartitionOf(hash, m.partitions) != m.partition) continue;
    const std::size_t item = m.Find(batch.Key(row), hash);
    // first_row is true only for the item's first row, which FIRST needs.
    const bool first_row = m.items[item].rows++ == 0;
    m.most_rows = std::max(m.most_rows, m.items[item].rows);
    State* states = m.states.data() + item * width;
    for (std::size_t c = 0; c < width; ++c) {
      const FoldColumn& column = m.columns[c];
      const CellRef v = column.source == kNoSource ? CellRef{} : batch.Cell(row, column.source);
      m.Fold(states[c], column, v, first_row);
    }
  }
}

// Moves each item's key into its row and builds the values in column order. It stops at the first
// failing column, such as an overflowed SUM. On success the table is emptied.
util::Result<std::vector<FoldedRow>> ItemGroups::Finish() {
  Impl& m = *impl_;
  const std::size_t width = m.columns.size();
  std::vector<FoldedRow> out;
  out.reserve(m.items.size());
  for (std::size_t i = 0; i < m.items.size(); ++i) {
    FoldedRow row;
    row.key = std::move(m.items[i].key);
    row.rows = m.items[i].rows;
    row.values.reserve(width);
    for (std::size_t c = 0; c < width; ++c) {
      auto v = m.Result(m.states[i * width + c], m.columns[c]);
      if (!v) return util::Fail(v.error());
      row.values.push_back(std::move(*v));
    }
    out.push_back(std::move(row));
  }
  m.items.clear();
  m.states.clear();
  m.slots.clear();
  return out;
}

std::size_t ItemGroups::Items() const { return impl_->items.size(); }

std::int64_t ItemGroups::MostRows() const { return impl_->most_rows; }

namespace {

// Batches a partition may fall behind before Add waits for it.
constexpr std::size_t kQueuedBatches = 8;

// Byte-wise key order, used both to sort each partition and to merge them.
bool KeyBefore(const FoldedRow& a, const FoldedRow& b) { return a.key < b.key; }

}  // namespace

// One worker's share of the work: its ItemGroups and a queue of shared batches guarded by mu. One
// cv serves both sides: Run waits on it for work, and Add waits on it for room. ended tells Run to
// finish once the queue is drained.
struct ItemFold::Partition {
  Partition(const std::vector<FoldColumn>& columns, unsigned index, unsigned count) : groups(columns, index, count) {}

  ItemGroups groups;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<const FoldBatch>> queue;
  bool ended = false;
  util::Result<std::vector<FoldedRow>> rows = std::vector<FoldedRow>{};
  std::thread thread;

  // Takes batches in order and folds each one outside the lock. Notifying after each pop wakes an
  // Add waiting for room. Once ended is set and the queue is empty, it closes the groups.
  void Run() {
    for (;;) {
      std::shared_ptr<const FoldBatch> batch;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return ended || !queue.empty(); });
        if (queue.empty()) break;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      cv.notify_all();
      groups.Add(*batch);
    }
    Close();
  }

  // On failure rows holds the error and nothing is sorted.
  void Close() {
    rows = groups.Finish();
    if (rows) std::sort(rows->begin(), rows->end(), KeyBefore);
  }
};

// With a single thread no worker starts, and Add folds on the caller's thread.
ItemFold::ItemFold(const std::vector<FoldColumn>& columns, unsigned threads) {
  threads = std::max(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) partitions_.push_back(std::make_unique<Partition>(columns, i, threads));
  if (threads > 1) {
    for (auto& p : partitions_) p->thread = std::thread([q = p.get()] { q->Run(); });
  }
}

// Only running workers are stopped: their pending batches are dropped and the thread joined. After
// Finish the threads are already joined, so this does nothing.
ItemFold::~ItemFold() {
  for (auto& p : partitions_) {
    if (!p->thread.joinable()) continue;
    {
      std::lock_guard lock(p->mu);
      p->ended = true;
      p->queue.clear();
    }
    p->cv.notify_all();
    p->thread.join();
  }
}

// Every partition gets the same shared batch, which stays alive until the last partition has
// folded it. Add blocks while a partition has kQueuedBatches waiting, so a slow partition holds
// back the producer.
void ItemFold::Add(std::shared_ptr<const FoldBatch> batch) {
  if (partitions_.size() == 1) {
    partitions_[0]->groups.Add(*batch);
    return;
  }
  for (auto& p : partitions_) {
    {
      std::unique_lock lock(p->mu);
      p->cv.wait(lock, [&] { return p->queue.size() < kQueuedBatches; });
      p->queue.push_back(batch);
    }
    p->cv.notify_all();
  }
}

// Must be called once, after the last Add: ended is set on each partition, and all threads are
// joined before any rows are read.
util::Result<std::vector<FoldedRow>> ItemFold::Finish() {
  if (partitions_.size() == 1) {
    partitions_[0]->Close();
  } else {
    for (auto& p : partitions_) {
      {
        std::lock_guard lock(p->mu);
        p->ended = true;
      }
      p->cv.notify_all();
    }
    for (auto& p : partitions_) p->thread.join();
  }
  // Each partition's rows are sorted: merged, they stay so.
  std::vector<FoldedRow> out;
  std::size_t total = 0;
  for (auto& p : partitions_) {
    // Any partition's error is returned before merging.
    if (!p->rows) return util::Fail(p->rows.error());
    total += p->rows->size();
  }
  out.reserve(total);
  std::vector<std::size_t> next(partitions_.size(), 0);
  // A k-way merge: each pass scans the head of every partition and moves out the smallest key.
  // Example: partitions holding [a, c] and [b] merge to a, b, c.
  for (;;) {
    std::size_t best = partitions_.size();
    for (std::size_t i = 0; i < partitions_.size(); ++i) {
      const auto& rows = *partitions_[i]->rows;
      if (next[i] == rows.size()) continue;
      if (best == partitions_.size() || KeyBefore(rows[next[i]], (*partitions_[best]->rows)[next[best]])) best = i;
    }
    if (best == partitions_.size()) break;
    out.push_back(std::move((*partitions_[best]->rows)[next[best]++]));
  }
  // Resets each partition's rows, dropping the moved-from entries.
  for (auto& p : partitions_) p->rows = std::vector<FoldedRow>{};
  return out;
}

}  // namespace dataimport
