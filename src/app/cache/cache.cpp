/*
 * Builds cache keys by hashing canonical JSON and runs three process-wide caches. Data and Calc
 * use Generations to track clears, commits and per-thread read snapshots, while Simulation's
 * entries expire by clock time. A Calc read that misses records the generation for its key on the
 * calling thread, and the matching Store is kept only if no clear or commit has bumped the
 * generation since. Clears made before a commit are applied again when the commit is noted.
 */
#include "app/cache/cache.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "util/sha256.hpp"

namespace cache {

// Nanoseconds since the system clock's epoch.
std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

using OJson = nlohmann::ordered_json;

// Writes j with object members sorted by key and no whitespace, so equal values with different
// member order give the same text; discarded values write nothing and invalid UTF-8 is replaced
// rather than thrown.
void Canonical(const OJson& j, std::string& out) {
  if (j.is_object()) {
    std::vector<std::pair<const std::string*, const OJson*>> members;
    members.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) out.push_back(',');
      first = false;
      out += OJson(*key).dump(-1, ' ', false, OJson::error_handler_t::replace);
      out.push_back(':');
      Canonical(*value, out);
    }
    out.push_back('}');
  } else if (j.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : j) {
      if (!first) out.push_back(',');
      first = false;
      Canonical(item, out);
    }
    out.push_back(']');
  } else if (!j.is_discarded()) {
    out += j.dump(-1, ' ', false, OJson::error_handler_t::replace);
  }
}

}  // namespace

// Each part after the first is prefixed with a comma before hashing, so the digest covers the
// parts joined in order. The key is the digest in lowercase hex, two characters per byte, and an
// empty list hashes no input.
std::string KeyFromParts(const std::vector<nlohmann::ordered_json>& parts) {
  util::Sha256 hash;
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text.clear();
    if (i > 0) text.push_back(',');
    Canonical(parts[i], text);
    hash.Update(text);
  }
  const util::Sha256::Digest digest = hash.Final();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    key[2 * i] = kHex[digest[i] >> 4];
    key[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return key;
}

// Generations

namespace {

// The generation at which each cache's keys missed on this thread, until they are stored.
thread_local std::map<std::uint64_t, std::unordered_map<std::string, std::uint64_t>> t_misses;
// A read that fails leaves its miss behind: a thread forgets them beyond this many.
constexpr std::size_t kMaxMissesPerThread = 4096;

// Gives each Generations a distinct id, starting at 1, that keys the thread_local maps.
std::atomic<std::uint64_t> next_generations_id{0};

// Per cache: where the cache was when this thread's read snapshot began.
struct ThreadSnapshot {
  // Point taken by the outermost snapshot; holders counts nesting and the entry is removed when it
  // falls to zero.
  Generations::Point at;
  int holders = 0;
  bool bypass = false;  // Generations::Bypass
};
thread_local std::map<std::uint64_t, ThreadSnapshot> t_snapshots;

}  // namespace

Generations::Generations() : id_(++next_generations_id) {}

void Generations::NoteMiss(const std::string& key) const {
  auto& misses = t_misses[id_];
  // Reaching the cap drops every pending miss for this cache, so later Stores of those keys are
  // treated as fresh.
  if (misses.size() >= kMaxMissesPerThread) misses.clear();
  auto snapshot = t_snapshots.find(id_);
  // Inside a snapshot the miss is tied to the snapshot's generation, so any clear or commit since
  // the snapshot began makes the later Store stale.
  misses[key] = snapshot == t_snapshots.end() ? generation_ : snapshot->second.at.generation;
}

void Generations::BeginSnapshot(Point at) const {
  // try_emplace keeps the first point when snapshots nest; only the holder count grows.
  auto [it, made] = t_snapshots.try_emplace(id_, ThreadSnapshot{at});
  ++it->second.holders;
}

void Generations::EndSnapshot() const {
  auto it = t_snapshots.find(id_);
  if (it != t_snapshots.end() && --it->second.holders <= 0) t_snapshots.erase(it);
}

void Generations::Bypass() const {
  auto it = t_snapshots.find(id_);
  if (it != t_snapshots.end()) it->second.bypass = true;
}

bool Generations::Visible(std::uint64_t commits) const {
  auto it = t_snapshots.find(id_);
  if (it == t_snapshots.end()) return true;
  // Entries stamped with a later commit count than the snapshot's are hidden; a bypassed snapshot
  // hides every entry.
  return !it->second.bypass && commits <= it->second.at.commits;
}

std::uint64_t Generations::Stamp() const {
  auto it = t_snapshots.find(id_);
  // Stores made inside a snapshot carry its commit count, so they stay visible to it.
  return it == t_snapshots.end() ? commits_ : it->second.at.commits;
}

bool Generations::Fresh(const std::string& key) const {
  // A bypassed snapshot never stores.
  if (auto snapshot = t_snapshots.find(id_); snapshot != t_snapshots.end() && snapshot->second.bypass) return false;
  auto found = t_misses.find(id_);
  if (found == t_misses.end()) return true;
  auto it = found->second.find(key);
  if (it == found->second.end()) return true;
  // Fresh only when no clear or commit came between the miss and now: a miss at generation 5
  // followed by one Clear (now 6) is stale. The record is consumed either way.
  const bool fresh = it->second == generation_;
  found->second.erase(it);
  return fresh;
}

void Generations::Cleared(const std::string& key) {
  ++generation_;
  // An empty key means clear everything; after that single keys are not tracked, since the whole
  // map goes at commit.
  if (key.empty()) {
    clear_all_ = true;
    cleared_keys_.clear();
  } else if (!clear_all_) {
    cleared_keys_.insert(key);
  }
}

// Forgets pending clears without bumping the generation, so the next commit erases nothing extra.
void Generations::Settle() {
  clear_all_ = false;
  cleared_keys_.clear();
}

bool Generations::Committed(std::set<std::string>& keys) {
  ++generation_;
  ++commits_;
  const bool all = clear_all_;
  // Hands the pending clears to the caller and resets them. Generation and commit count both
  // advance, so misses from before the commit cannot store and later entries stay hidden from
  // older snapshots.
  keys = std::move(cleared_keys_);
  cleared_keys_.clear();
  clear_all_ = false;
  return all;
}

// DataCache

void DataCache::ClearKey(const std::string& key) {
  std::lock_guard lock(mu_);
  generations_.Cleared(key);
  map_.Erase(key);
}
void DataCache::Clear() {
  std::lock_guard lock(mu_);
  generations_.Cleared();
  map_.Clear();
}
void DataCache::Committed() {
  std::lock_guard lock(mu_);
  std::set<std::string> keys;
  // Erases the cleared keys again, dropping values cached between the clear and the commit.
  if (generations_.Committed(keys)) {
    map_.Clear();
    return;
  }
  for (const auto& key : keys) map_.Erase(key);
}
Generations::Point DataCache::Now() {
  std::lock_guard lock(mu_);
  return generations_.Now();
}
void DataCache::BeginSnapshot(Generations::Point at) {
  std::lock_guard lock(mu_);
  generations_.BeginSnapshot(at);
}
void DataCache::EndSnapshot() {
  std::lock_guard lock(mu_);
  generations_.EndSnapshot();
}
void DataCache::Bypass() {
  std::lock_guard lock(mu_);
  generations_.Bypass();
}
void DataCache::SettleClears() {
  std::lock_guard lock(mu_);
  generations_.Settle();
}
void DataCache::SetBudget(std::size_t budget) {
  std::lock_guard lock(mu_);
  map_.SetBudget(budget);
}
std::size_t DataCache::Used() {
  std::lock_guard lock(mu_);
  return map_.Used();
}
std::size_t DataCache::Size() {
  std::lock_guard lock(mu_);
  return map_.Size();
}

// CalcCache

std::optional<double> CalcCache::Get(const std::string& key) {
  std::lock_guard lock(mu_);
  const Stamped* v = map_.Get(key);
  // A stored value outside the current snapshot counts as a miss, so the later Store is checked.
  if (!v || !generations_.Visible(v->commits)) {
    generations_.NoteMiss(key);
    return std::nullopt;
  }
  return v->value;
}
void CalcCache::Store(const std::string& key, double value) {
  std::lock_guard lock(mu_);
  // Entries are charged sizeof(double) against the budget and stamped with the commit count
  // visible to this thread.
  if (generations_.Fresh(key)) map_.Put(key, Stamped{value, generations_.Stamp()}, sizeof(double));
}
void CalcCache::Clear() {
  std::lock_guard lock(mu_);
  generations_.Cleared();
  map_.Clear();
}
void CalcCache::Committed() {
  std::lock_guard lock(mu_);
  std::set<std::string> keys;
  if (generations_.Committed(keys)) {
    map_.Clear();
    return;
  }
  for (const auto& key : keys) map_.Erase(key);
}
Generations::Point CalcCache::Now() {
  std::lock_guard lock(mu_);
  return generations_.Now();
}
void CalcCache::BeginSnapshot(Generations::Point at) {
  std::lock_guard lock(mu_);
  generations_.BeginSnapshot(at);
}
void CalcCache::EndSnapshot() {
  std::lock_guard lock(mu_);
  generations_.EndSnapshot();
}
void CalcCache::Bypass() {
  std::lock_guard lock(mu_);
  generations_.Bypass();
}
void CalcCache::SettleClears() {
  std::lock_guard lock(mu_);
  generations_.Settle();
}
void CalcCache::SetBudget(std::size_t budget) {
  std::lock_guard lock(mu_);
  map_.SetBudget(budget);
}
std::size_t CalcCache::Size() {
  std::lock_guard lock(mu_);
  return map_.Size();
}

// SimulationCache

bool SimulationCache::Lookup(const std::string& key, AnyValue* out) {
  std::int64_t expiry = 0;
  const AnyValue* v = map_.Get(key, &expiry);
  if (!v) return false;
  std::int64_t now = now_();
  // An expiry of 0 never expires; a past expiry removes the entry.
  if (expiry > 0 && expiry < now) {
    map_.Erase(key);
    return false;
  }
  *out = *v;
  // A hit also sweeps other expired entries.
  map_.EraseExpired(now);
  return true;
}

void SimulationCache::CleanupExpired() {
  std::int64_t now = now_();
  std::lock_guard lock(mu_);
  map_.EraseExpired(now);
}
void SimulationCache::Clear() {
  std::lock_guard lock(mu_);
  map_.Clear();
}
void SimulationCache::SetBudget(std::size_t budget) {
  std::lock_guard lock(mu_);
  map_.SetBudget(budget);
}
std::size_t SimulationCache::Size() {
  std::lock_guard lock(mu_);
  return map_.Size();
}

// Process-wide caches

DataCache& Data() {
  // Function-local statics, built on first use.
  static DataCache c;
  return c;
}
CalcCache& Calc() {
  static CalcCache c;
  return c;
}
SimulationCache& Simulation() {
  static SimulationCache c;
  return c;
}

void SetBudgets(const Budgets& budgets) {
  Data().SetBudget(budgets.data);
  Calc().SetBudget(budgets.calc);
  Simulation().SetBudget(budgets.simulation);
}

void ClearCacheKey(const std::string& key) { Data().ClearKey(key); }
void ClearCache() { Data().Clear(); }
std::optional<double> GetFromCalcCache(const std::string& key) { return Calc().Get(key); }
void StoreInCalcCache(const std::string& key, double value) { Calc().Store(key, value); }
void ClearCalcCache() { Calc().Clear(); }
void ClearAllCache() {
  ClearCache();
  ClearCalcCache();
}
// Each cache gets a new generation and applies its pending clears.
void NoteChangeCommitted() {
  Data().Committed();
  Calc().Committed();
}
void SettleClears() {
  Data().SettleClears();
  Calc().SettleClears();
}

ReadSnapshot::Mark ReadSnapshot::Now() { return Mark{Data().Now(), Calc().Now()}; }
ReadSnapshot::ReadSnapshot() : ReadSnapshot(Now()) {}
// Begins a snapshot on both caches; the destructor ends both.
ReadSnapshot::ReadSnapshot(Mark at) {
  Data().BeginSnapshot(at.data);
  Calc().BeginSnapshot(at.calc);
}
ReadSnapshot::~ReadSnapshot() {
  Data().EndSnapshot();
  Calc().EndSnapshot();
}
// The bypass lasts until the outermost snapshot on this thread ends.
void ReadSnapshot::Bypass() {
  Data().Bypass();
  Calc().Bypass();
}
void ClearSimulationCache() { Simulation().Clear(); }

}  // namespace cache
