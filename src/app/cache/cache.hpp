#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cache/bytes.hpp"

namespace cache {

// Nanoseconds since the Unix epoch.
using NowFunc = std::function<std::int64_t()>;
std::int64_t SystemNow();

inline constexpr std::size_t kDefaultDataBudget = std::size_t{512} << 20;        // 512 MiB
inline constexpr std::size_t kDefaultCalcBudget = std::size_t{16} << 20;         // 16 MiB
inline constexpr std::size_t kDefaultSimulationBudget = std::size_t{256} << 20;  // 256 MiB

// What one entry costs besides its value: the key twice, list and map nodes.
inline constexpr std::size_t kEntryOverhead = 192;

// ---------------------------------------------------------------------------
// Keys

// 64 lower-case hex digits: SHA-256 over the canonical JSON encodings of the parts,
// separated by commas. Object members are written with their keys sorted, so maps
// with equal entries give equal keys whatever their insertion order.
std::string KeyFromParts(const std::vector<nlohmann::ordered_json>& parts);

namespace detail {
template <typename T>
nlohmann::ordered_json EncodePart(const T& part) {
  try {
    return nlohmann::ordered_json(part);
  } catch (...) {
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
}
}  // namespace detail

// Parts that cannot be encoded contribute nothing but their separator.
template <typename... Parts>
std::string GenerateCacheKey(const Parts&... parts) {
  std::vector<nlohmann::ordered_json> encoded;
  encoded.reserve(sizeof...(Parts));
  (encoded.push_back(detail::EncodePart(parts)), ...);
  return KeyFromParts(encoded);
}

// ---------------------------------------------------------------------------
// A least-recently-used map within a byte budget, with optional expiry per entry.
// Not synchronised; the caches below lock around it.

template <typename V>
class LruMap {
 public:
  explicit LruMap(std::size_t budget) : budget_(budget) {}

  // Stores or replaces. A value that alone exceeds the budget is not kept, and any
  // earlier entry under the key is dropped. expiry 0 never expires.
  void Put(const std::string& key, V value, std::size_t bytes, std::int64_t expiry = 0) {
    Erase(key);
    std::size_t cost = bytes + key.size() * 2 + kEntryOverhead;
    if (cost > budget_) return;
    order_.push_front(Entry{key, std::move(value), cost, expiry});
    index_.emplace(key, order_.begin());
    used_ += cost;
    if (expiry > 0) expiries_.emplace(expiry, key);
    Trim();
  }

  // The entry, marked most recently used; nullptr when absent.
  const V* Get(const std::string& key, std::int64_t* expiry = nullptr) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    if (expiry) *expiry = it->second->expiry;
    return &it->second->value;
  }

  bool Erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    Drop(it);
    return true;
  }

  // Removes every entry whose expiry is above 0 and below now.
  void EraseExpired(std::int64_t now) {
    while (!expiries_.empty() && expiries_.begin()->first < now) {
      std::string key = expiries_.begin()->second;
      Erase(key);
    }
  }

  void Clear() {
    order_.clear();
    index_.clear();
    expiries_.clear();
    used_ = 0;
  }

  void SetBudget(std::size_t budget) {
    budget_ = budget;
    Trim();
  }

  std::size_t Budget() const { return budget_; }
  std::size_t Used() const { return used_; }
  std::size_t Size() const { return index_.size(); }

 private:
  struct Entry {
    std::string key;
    V value;
    std::size_t cost;
    std::int64_t expiry;
  };
  using Index = std::unordered_map<std::string, typename std::list<Entry>::iterator>;

  void Drop(typename Index::iterator it) {
    auto entry = it->second;
    if (entry->expiry > 0) expiries_.erase({entry->expiry, entry->key});
    used_ -= entry->cost;
    index_.erase(it);
    order_.erase(entry);
  }

  void Trim() {
    while (used_ > budget_ && !order_.empty()) Erase(order_.back().key);
  }

  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<Entry> order_;  // most recently used first
  Index index_;
  std::set<std::pair<std::int64_t, std::string>> expiries_;
};

// A value of any type, shared and never copied.
struct AnyValue {
  std::shared_ptr<const void> ptr;
  std::type_index type = typeid(void);

  template <typename T>
  std::shared_ptr<const T> As() const {
    if (!ptr || type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<const T>(ptr);
  }
};

template <typename T>
AnyValue MakeAny(std::shared_ptr<const T> value) {
  return AnyValue{std::static_pointer_cast<const void>(std::move(value)), std::type_index(typeid(T))};
}

// ---------------------------------------------------------------------------
// Results read while a change commits.
//
// A read that misses reads the database and stores what it read. A change clears the
// cache before it commits, so a read racing it may store the state before the change
// after the clear. Each miss is noted with the cache's generation on the reading thread;
// its store is kept only while no clear and no commit came in between, and a commit
// clears again what was cleared since the last one (entries stored in between were read
// before the commit). Each entry keeps the number of commits the cache was told of when
// its read began: a read of one snapshot takes none stored after a commit it does not see.
class Generations {
 public:
  // Where a cache is: its generation and the commits it was told of.
  struct Point {
    std::uint64_t generation = 0;
    std::uint64_t commits = 0;
  };

  Generations();
  // Called with the cache's lock held.
  void NoteMiss(const std::string& key) const;
  // Whether the store of key by this thread follows no clear or commit since its miss;
  // a store without a miss on this thread is kept.
  bool Fresh(const std::string& key) const;
  // A clear of every entry (key empty) or of one; the cache drops them itself.
  void Cleared(const std::string& key = std::string());
  // A change committed; true when every entry must go, else the keys in keys.
  bool Committed(std::set<std::string>& keys);
  // The clears so far concern no commit to come.
  void Settle();
  // From now until EndSnapshot, this thread reads one snapshot begun after the cache was at
  // `at`: its misses count as made then, so a clear or commit since keeps their stores out,
  // and it takes no entry read after a commit since.
  void BeginSnapshot(Point at) const;
  void EndSnapshot() const;
  // This thread's snapshot may hold a commit the cache was not told of yet: until it ends
  // the thread takes and stores nothing.
  void Bypass() const;
  // Whether this thread may take an entry stamped with `commits` (Stamp).
  bool Visible(std::uint64_t commits) const;
  // The commits an entry this thread stores is read after: its snapshot's, else the cache's.
  std::uint64_t Stamp() const;
  Point Now() const { return {generation_, commits_}; }

 private:
  const std::uint64_t id_;  // names the cache in each thread's list of misses
  std::uint64_t generation_ = 0;
  std::uint64_t commits_ = 0;
  bool clear_all_ = false;
  std::set<std::string> cleared_keys_;
};

// The data cache: results of read operations under their keys.
class DataCache {
 public:
  explicit DataCache(std::size_t budget = kDefaultDataBudget) : map_(budget) {}

  // The value stored under key when it has type T; nullptr otherwise.
  template <typename T>
  std::shared_ptr<const T> Get(const std::string& key) {
    std::lock_guard lock(mu_);
    const Stamped* v = map_.Get(key);
    std::shared_ptr<const T> found = v && generations_.Visible(v->commits) ? v->value.As<T>() : nullptr;
    if (!found) generations_.NoteMiss(key);
    return found;
  }

  // Not kept when the cache was cleared or a change committed since this thread's miss of key.
  template <typename T>
  void Store(const std::string& key, std::shared_ptr<const T> value, std::size_t bytes) {
    AnyValue any = MakeAny<T>(std::move(value));
    std::lock_guard lock(mu_);
    if (generations_.Fresh(key)) map_.Put(key, Stamped{std::move(any), generations_.Stamp()}, bytes);
  }
  template <typename T>
  void Store(const std::string& key, T value) {
    std::size_t bytes = ApproxBytes(value);
    Store<T>(key, std::make_shared<const T>(std::move(value)), bytes);
  }

  void ClearKey(const std::string& key);
  void Clear();
  // A change of what the entries were read from has committed.
  void Committed();
  // The clears so far concern no change to come: its commit drops only what is cleared later.
  void SettleClears();
  // The calling thread reads one snapshot of the project from now on (Generations).
  Generations::Point Now();
  void BeginSnapshot(Generations::Point at);
  void EndSnapshot();
  void Bypass();
  void SetBudget(std::size_t budget);
  std::size_t Used();
  std::size_t Size();

 private:
  struct Stamped {
    AnyValue value;
    std::uint64_t commits;  // Generations::Stamp
  };
  std::mutex mu_;
  LruMap<Stamped> map_;
  Generations generations_;
};

// The calculation cache: single numbers.
class CalcCache {
 public:
  explicit CalcCache(std::size_t budget = kDefaultCalcBudget) : map_(budget) {}
  // The number under key; nullopt on a miss, so that a miss is never taken for a cached 0.
  std::optional<double> Get(const std::string& key);
  // Not kept when the cache was cleared or a change committed since this thread's miss of key.
  void Store(const std::string& key, double value);
  void Clear();
  // A change of what the entries were read from has committed.
  void Committed();
  // The clears so far concern no change to come: its commit drops only what is cleared later.
  void SettleClears();
  // The calling thread reads one snapshot of the project from now on (Generations).
  Generations::Point Now();
  void BeginSnapshot(Generations::Point at);
  void EndSnapshot();
  void Bypass();
  void SetBudget(std::size_t budget);
  std::size_t Size();

 private:
  struct Stamped {
    double value;
    std::uint64_t commits;  // Generations::Stamp
  };
  std::mutex mu_;  // every operation, lookups included, changes the recency order
  LruMap<Stamped> map_;
  Generations generations_;
};

// The simulation cache: values with an optional lifetime.
class SimulationCache {
 public:
  explicit SimulationCache(std::size_t budget = kDefaultSimulationBudget, NowFunc now = SystemNow)
      : map_(budget), now_(std::move(now)) {}

  // A lifetime of 0 or less never expires.
  template <typename T>
  void Store(const std::string& key, std::shared_ptr<const T> value, std::chrono::nanoseconds lifetime,
             std::size_t bytes) {
    AnyValue any = MakeAny<T>(std::move(value));
    std::lock_guard lock(mu_);
    std::int64_t expiry = lifetime.count() > 0 ? now_() + lifetime.count() : 0;
    map_.Put(key, std::move(any), bytes, expiry);
  }
  template <typename T>
  void Store(const std::string& key, T value, std::chrono::nanoseconds lifetime) {
    std::size_t bytes = ApproxBytes(value);
    Store<T>(key, std::make_shared<const T>(std::move(value)), lifetime, bytes);
  }

  // A hit also sweeps the entries that have expired meanwhile.
  template <typename T>
  std::shared_ptr<const T> Get(const std::string& key) {
    std::lock_guard lock(mu_);
    AnyValue hit;
    if (!Lookup(key, &hit)) return nullptr;
    return hit.As<T>();
  }

  // Removes every expired entry.
  void CleanupExpired();
  void Clear();
  void SetBudget(std::size_t budget);
  std::size_t Size();

 private:
  bool Lookup(const std::string& key, AnyValue* out);  // mu_ held

  std::mutex mu_;
  LruMap<AnyValue> map_;
  NowFunc now_;
};

// ---------------------------------------------------------------------------
// The process-wide caches.

struct Budgets {
  std::size_t data = kDefaultDataBudget;
  std::size_t calc = kDefaultCalcBudget;
  std::size_t simulation = kDefaultSimulationBudget;
};

DataCache& Data();
CalcCache& Calc();
SimulationCache& Simulation();
void SetBudgets(const Budgets& budgets);

// The lifetime of stored simulation results.
inline constexpr std::chrono::nanoseconds kSimulationLifetime = std::chrono::hours(1);

template <typename T>
std::shared_ptr<const T> GetFromCache(const std::string& key) {
  return Data().Get<T>(key);
}
template <typename T>
void StoreInCache(const std::string& key, T value) {
  Data().Store<T>(key, std::move(value));
}
void ClearCacheKey(const std::string& key);
void ClearCache();

std::optional<double> GetFromCalcCache(const std::string& key);
void StoreInCalcCache(const std::string& key, double value);
void ClearCalcCache();

// Empties the data cache, then the calculation cache; the simulation cache stays.
void ClearAllCache();
// A change of the open project has committed: tells the data and calculation caches.
void NoteChangeCommitted();
// The clears so far were of no change to come (a project was opened): tells both caches.
void SettleClears();

// While one lives, the calling thread reads the project in one transaction begun after it
// was made: what the thread stores in the data and calculation caches is kept only while
// no clear and no commit came since, and it takes nothing read after a commit since.
class ReadSnapshot {
 public:
  // Where both caches are: a snapshot begun after it may be read under it on another thread.
  struct Mark {
    Generations::Point data;
    Generations::Point calc;
  };
  static Mark Now();
  ReadSnapshot();
  explicit ReadSnapshot(Mark at);
  ~ReadSnapshot();
  // The transaction's snapshot may hold a commit the caches were not told of yet (it began
  // while one was under way): the thread neither takes nor stores entries while this lives.
  void Bypass();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
};

template <typename T>
void StoreInSimulationCache(const std::string& key, T value, std::chrono::nanoseconds lifetime) {
  Simulation().Store<T>(key, std::move(value), lifetime);
}
template <typename T>
std::shared_ptr<const T> GetFromSimulationCache(const std::string& key) {
  return Simulation().Get<T>(key);
}
void ClearSimulationCache();

}  // namespace cache
