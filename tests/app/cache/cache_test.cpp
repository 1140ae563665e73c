#include "app/cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>

namespace {

struct Criterion {
  std::string column;
  std::vector<std::string> target;
};
void to_json(nlohmann::ordered_json& j, const Criterion& c) {
  j = nlohmann::ordered_json{{"Column", c.column}, {"Target", c.target}};
}

bool IsHexKey(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(CacheKeyTest, DeterministicAndDistinct) {
  std::vector<Criterion> crit{{"Sales", {"1", "2"}}};
  std::string k1 = cache::GenerateCacheKey("GetData", 0, 200, crit, std::string("desc"));
  std::string k2 = cache::GenerateCacheKey("GetData", 0, 200, crit, std::string("desc"));
  EXPECT_EQ(k1, k2);
  EXPECT_TRUE(IsHexKey(k1)) << k1;

  std::vector<std::string> keys = {
      k1,
      cache::GenerateCacheKey("GetData", 0, 201, crit, std::string("desc")),
      cache::GenerateCacheKey("GetData", 0, 200, std::vector<Criterion>{{"Sales", {"1"}}}, std::string("desc")),
      cache::GenerateCacheKey("GetData"),
      cache::GenerateCacheKey("getTotalRowCount"),
      cache::GenerateCacheKey(),
      // Parts that would run together without a separator.
      cache::GenerateCacheKey(1, 23),
      cache::GenerateCacheKey(12, 3),
      cache::GenerateCacheKey("ab", "c"),
      cache::GenerateCacheKey("a", "bc"),
      cache::GenerateCacheKey(1.0),
      cache::GenerateCacheKey(true),
      cache::GenerateCacheKey("true"),
  };
  for (const auto& k : keys) EXPECT_TRUE(IsHexKey(k)) << k;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " vs " << j;
  }
}

TEST(CacheKeyTest, MapsWithEqualEntriesGiveEqualKeys) {
  std::unordered_map<std::string, int> a, b;
  for (int i = 0; i < 50; ++i) a["k" + std::to_string(i)] = i;
  for (int i = 49; i >= 0; --i) b["k" + std::to_string(i)] = i;
  nlohmann::ordered_json oa = {{"x", 1}, {"y", 2}};
  nlohmann::ordered_json ob = {{"y", 2}, {"x", 1}};
  EXPECT_EQ(cache::GenerateCacheKey("f", a), cache::GenerateCacheKey("f", b));
  EXPECT_EQ(cache::GenerateCacheKey("f", oa), cache::GenerateCacheKey("f", ob));
  a["k0"] = 7;
  EXPECT_NE(cache::GenerateCacheKey("f", a), cache::GenerateCacheKey("f", b));
}

TEST(CacheKeyTest, InvalidUtf8DoesNotThrow) {
  std::string bad = "a\xff\xfe";
  EXPECT_TRUE(IsHexKey(cache::GenerateCacheKey("f", bad)));
}

TEST(DataCacheTest, StoresSharesAndClears) {
  cache::DataCache c;
  EXPECT_EQ(c.Get<int>("k"), nullptr);
  c.Store("k", std::vector<double>{1, 2, 3});
  auto a = c.Get<std::vector<double>>("k");
  auto b = c.Get<std::vector<double>>("k");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a.get(), b.get());  // stored and returned without copying
  EXPECT_EQ(*a, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c.Get<std::vector<int>>("k"), nullptr);  // other type: miss

  c.Store("k", std::string("replaced"));
  EXPECT_EQ(*c.Get<std::string>("k"), "replaced");
  c.Store("other", 5);
  c.ClearKey("k");
  EXPECT_EQ(c.Get<std::string>("k"), nullptr);
  EXPECT_EQ(*c.Get<int>("other"), 5);
  c.Clear();
  EXPECT_EQ(c.Get<int>("other"), nullptr);
  EXPECT_EQ(c.Used(), 0u);
  // A value taken out stays valid after the cache drops it.
  EXPECT_EQ((*a)[2], 3.0);
}

TEST(DataCacheTest, EvictsLeastRecentlyUsedWithinBudget) {
  const std::size_t value = 10000;
  const std::size_t entry = value + 2 * 4 + cache::kEntryOverhead;  // keys are 4 characters
  cache::DataCache c(3 * entry);
  auto blob = [&] { return std::make_shared<const std::string>(value, 'x'); };
  c.Store<std::string>("key1", blob(), value);
  c.Store<std::string>("key2", blob(), value);
  c.Store<std::string>("key3", blob(), value);
  EXPECT_EQ(c.Size(), 3u);
  EXPECT_NE(c.Get<std::string>("key1"), nullptr);  // key1 is now the most recent
  c.Store<std::string>("key4", blob(), value);     // evicts key2
  EXPECT_EQ(c.Get<std::string>("key2"), nullptr);
  EXPECT_NE(c.Get<std::string>("key1"), nullptr);
  EXPECT_NE(c.Get<std::string>("key3"), nullptr);
  EXPECT_NE(c.Get<std::string>("key4"), nullptr);
  EXPECT_LE(c.Used(), 3 * entry);

  // Larger than the whole budget: not cached, and the older value under its key goes.
  c.Store<std::string>("key3", std::make_shared<const std::string>(4 * value, 'y'), 4 * value);
  EXPECT_EQ(c.Get<std::string>("key3"), nullptr);
  EXPECT_NE(c.Get<std::string>("key1"), nullptr);

  // Lowering the budget evicts down to it.
  c.SetBudget(entry);
  EXPECT_EQ(c.Size(), 1u);
  EXPECT_NE(c.Get<std::string>("key1"), nullptr);
}

TEST(DataCacheTest, SizeEstimateCountsContents) {
  std::vector<std::string> small(10, "x");
  std::vector<std::string> big(10, std::string(1000, 'x'));
  EXPECT_GT(cache::ApproxBytes(big), cache::ApproxBytes(small) + 9000);
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (int i = 0; i < 100; ++i) j.push_back({{"name", std::string(100, 'n')}, {"v", i}});
  EXPECT_GT(cache::ApproxBytes(j), 10000u);
  std::map<std::string, std::vector<double>> m{{"a", std::vector<double>(1000)}};
  EXPECT_GT(cache::ApproxBytes(m), 8000u);
}

// A read misses, reads the database and stores; a change clears the cache before it commits.
// A store is kept only when nothing cleared the cache or committed since its miss.
TEST(DataCacheTest, AStoreIsKeptOnlyWithoutAClearOrCommitSinceItsMiss) {
  const std::vector<std::pair<std::string, std::function<void(cache::DataCache&)>>> between = {
      {"nothing", [](cache::DataCache&) {}},
      {"a clear", [](cache::DataCache& c) { c.Clear(); }},
      {"a clear of the key", [](cache::DataCache& c) { c.ClearKey("k"); }},
      {"a commit", [](cache::DataCache& c) { c.Committed(); }},
  };
  for (const auto& [name, happen] : between) {
    cache::DataCache c;
    ASSERT_EQ(c.Get<int>("k"), nullptr);
    happen(c);
    c.Store("k", 1);
    EXPECT_EQ(c.Get<int>("k") != nullptr, name == "nothing") << name;
  }
  // A store without a miss on its thread (a writer that knows the new value) is kept.
  cache::DataCache c;
  ASSERT_EQ(c.Get<int>("k"), nullptr);
  c.Clear();
  std::thread([&] { c.Store("k", 2); }).join();
  ASSERT_NE(c.Get<int>("k"), nullptr);
  EXPECT_EQ(*c.Get<int>("k"), 2);
}

TEST(DataCacheTest, ACommitDropsWhatWasStoredSinceAClear) {
  cache::DataCache c;
  c.Store("before", 1);
  c.Committed();  // nothing was cleared: entries stay
  ASSERT_NE(c.Get<int>("before"), nullptr);

  // Stored between a change's clear and its commit: read before the change, dropped with it.
  c.Clear();
  ASSERT_EQ(c.Get<int>("read"), nullptr);
  c.Store("read", 2);
  ASSERT_NE(c.Get<int>("read"), nullptr);
  c.Committed();
  EXPECT_EQ(c.Get<int>("read"), nullptr);

  // After one key's clear, the commit drops that key only.
  c.Store("kept", 3);
  c.ClearKey("read");
  ASSERT_EQ(c.Get<int>("read"), nullptr);
  c.Store("read", 4);
  c.Committed();
  EXPECT_EQ(c.Get<int>("read"), nullptr);
  ASSERT_NE(c.Get<int>("kept"), nullptr);
  EXPECT_EQ(*c.Get<int>("kept"), 3);
}

// A read of one snapshot takes what was read before a commit it does not see, never what
// was read after it; the stores of its own reads serve later snapshots.
TEST(DataCacheTest, AReadOfOneSnapshotTakesNothingReadAfterACommitItDoesNotSee) {
  cache::DataCache c;
  c.Store("before", 1);
  const cache::Generations::Point at = c.Now();
  c.Committed();  // a change that cleared nothing: entries read before it stay
  std::thread([&] { c.Store("after", 2); }).join();

  c.BeginSnapshot(at);
  EXPECT_NE(c.Get<int>("before"), nullptr);
  EXPECT_EQ(c.Get<int>("after"), nullptr);
  c.EndSnapshot();
  EXPECT_NE(c.Get<int>("after"), nullptr);

  const cache::Generations::Point now = c.Now();
  std::thread([&] {
    c.BeginSnapshot(now);
    ASSERT_EQ(c.Get<int>("read"), nullptr);
    c.Store("read", 3);
    c.EndSnapshot();
  }).join();
  c.BeginSnapshot(now);
  ASSERT_NE(c.Get<int>("read"), nullptr);
  EXPECT_EQ(*c.Get<int>("read"), 3);
  c.EndSnapshot();
}

// A snapshot that may hold a commit the cache was not told of yet takes nothing and stores
// nothing, in both caches.
TEST(DataCacheTest, ABypassedSnapshotNeitherTakesNorStores) {
  cache::DataCache data;
  cache::CalcCache calc;
  data.Store("k", 1);
  calc.Store("k", 1.0);
  data.BeginSnapshot(data.Now());
  calc.BeginSnapshot(calc.Now());
  data.Bypass();
  calc.Bypass();
  EXPECT_EQ(data.Get<int>("k"), nullptr);
  EXPECT_FALSE(calc.Get("k").has_value());
  data.Store("read", 2);
  calc.Store("read", 2.0);
  data.EndSnapshot();
  calc.EndSnapshot();
  EXPECT_NE(data.Get<int>("k"), nullptr);
  EXPECT_TRUE(calc.Get("k").has_value());
  EXPECT_EQ(data.Get<int>("read"), nullptr);
  EXPECT_FALSE(calc.Get("read").has_value());
}

TEST(CalcCacheTest, AStoreAfterACommitSinceItsMissIsNotKept) {
  cache::CalcCache c;
  ASSERT_FALSE(c.Get("k").has_value());
  c.Committed();
  c.Store("k", 1.0);
  EXPECT_FALSE(c.Get("k").has_value());
  c.Store("k", 2.0);
  ASSERT_TRUE(c.Get("k").has_value());
  c.Clear();
  ASSERT_FALSE(c.Get("other").has_value());
  c.Store("other", 3.0);
  c.Committed();
  EXPECT_FALSE(c.Get("other").has_value());
}

TEST(CalcCacheTest, MissIsNotZero) {
  cache::CalcCache c;
  EXPECT_FALSE(c.Get("k").has_value());
  c.Store("k", 0.0);
  ASSERT_TRUE(c.Get("k").has_value());
  EXPECT_EQ(*c.Get("k"), 0.0);
  c.Store("k", 2.5);
  EXPECT_EQ(*c.Get("k"), 2.5);
  c.Clear();
  EXPECT_FALSE(c.Get("k").has_value());
}

std::string fmt_key(int i) {
  std::string s = std::to_string(i);
  return std::string(3 - s.size(), '0') + s;
}

TEST(CalcCacheTest, Bounded) {
  cache::CalcCache c(10 * (8 + 2 * 3 + cache::kEntryOverhead));
  for (int i = 0; i < 100; ++i) c.Store(fmt_key(i), i);
  EXPECT_EQ(c.Size(), 10u);
  EXPECT_TRUE(c.Get(fmt_key(99)).has_value());
  EXPECT_FALSE(c.Get(fmt_key(0)).has_value());
}

struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> now =
      std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000'000'000);
  cache::NowFunc Func() const {
    return [n = now] { return n->load(); };
  }
  void Advance(std::chrono::nanoseconds d) { *now += d.count(); }
};

TEST(SimulationCacheTest, ExpiryWithInjectedClock) {
  FakeClock clock;
  cache::SimulationCache c(cache::kDefaultSimulationBudget, clock.Func());
  c.Store("hour", std::string("h"), std::chrono::hours(1));
  c.Store("forever", std::string("f"), std::chrono::nanoseconds(0));
  c.Store("negative", std::string("n"), -std::chrono::seconds(5));

  clock.Advance(std::chrono::minutes(59));
  ASSERT_NE(c.Get<std::string>("hour"), nullptr);
  EXPECT_EQ(*c.Get<std::string>("hour"), "h");

  clock.Advance(std::chrono::minutes(1));  // exactly at expiry: still there
  EXPECT_NE(c.Get<std::string>("hour"), nullptr);
  clock.Advance(std::chrono::nanoseconds(1));
  EXPECT_EQ(c.Get<std::string>("hour"), nullptr);
  EXPECT_EQ(c.Size(), 2u);  // removed by the lookup

  clock.Advance(std::chrono::hours(24 * 365));
  EXPECT_NE(c.Get<std::string>("forever"), nullptr);
  EXPECT_NE(c.Get<std::string>("negative"), nullptr);
}

TEST(SimulationCacheTest, HitSweepsOtherExpiredEntries) {
  FakeClock clock;
  cache::SimulationCache c(cache::kDefaultSimulationBudget, clock.Func());
  c.Store("short1", 1, std::chrono::seconds(1));
  c.Store("short2", 2, std::chrono::seconds(2));
  c.Store("long", 3, std::chrono::hours(1));
  c.Store("keep", 4, std::chrono::nanoseconds(0));
  clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(c.Size(), 4u);
  EXPECT_NE(c.Get<int>("keep"), nullptr);
  EXPECT_EQ(c.Size(), 2u);  // both short entries swept by the hit
  clock.Advance(std::chrono::hours(2));
  c.CleanupExpired();
  EXPECT_EQ(c.Size(), 1u);
  EXPECT_NE(c.Get<int>("keep"), nullptr);

  // Replacing an entry replaces its expiry too.
  c.Store("keep", 5, std::chrono::seconds(1));
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(c.Get<int>("keep"), nullptr);
}

TEST(SimulationCacheTest, EvictsWithinBudget) {
  FakeClock clock;
  const std::size_t value = 1000;
  const std::size_t entry = value + 2 * 2 + cache::kEntryOverhead;
  cache::SimulationCache c(2 * entry, clock.Func());
  c.Store<std::string>("k1", std::make_shared<const std::string>(value, 'a'), std::chrono::hours(1), value);
  c.Store<std::string>("k2", std::make_shared<const std::string>(value, 'b'), std::chrono::hours(1), value);
  c.Store<std::string>("k3", std::make_shared<const std::string>(value, 'c'), std::chrono::hours(1), value);
  EXPECT_EQ(c.Get<std::string>("k1"), nullptr);
  EXPECT_NE(c.Get<std::string>("k3"), nullptr);
  // The evicted entry also left the expiry index: a later sweep stays consistent.
  clock.Advance(std::chrono::hours(2));
  c.CleanupExpired();
  EXPECT_EQ(c.Size(), 0u);
}

TEST(GlobalCacheTest, ClearAllLeavesSimulation) {
  cache::StoreInCache("gk", 1);
  cache::StoreInCalcCache("gk", 2.0);
  cache::StoreInSimulationCache("gk", 3, cache::kSimulationLifetime);
  cache::ClearAllCache();
  EXPECT_EQ(cache::GetFromCache<int>("gk"), nullptr);
  EXPECT_FALSE(cache::GetFromCalcCache("gk").has_value());
  ASSERT_NE(cache::GetFromSimulationCache<int>("gk"), nullptr);
  EXPECT_EQ(*cache::GetFromSimulationCache<int>("gk"), 3);
  cache::ClearSimulationCache();
  EXPECT_EQ(cache::GetFromSimulationCache<int>("gk"), nullptr);
}

TEST(GlobalCacheTest, ConcurrentUse) {
  // Key k only ever holds values written for it: data i + t, calc and simulation i, with
  // i % 37 == k. A read that returns anything else saw a torn or crossed entry.
  constexpr int kKeys = 37;
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 500; ++i) {
        const int k = i % kKeys;
        std::string key = cache::GenerateCacheKey("op", k);
        cache::StoreInCache(key, i + t);
        if (auto v = cache::GetFromCache<int>(key); v && ((*v % kKeys) - k + kKeys) % kKeys >= kThreads) ++wrong;
        cache::StoreInCalcCache(key, i);
        if (auto v = cache::GetFromCalcCache(key); v && static_cast<int>(*v) % kKeys != k) ++wrong;
        cache::StoreInSimulationCache(key, i, std::chrono::seconds(10));
        if (auto v = cache::GetFromSimulationCache<int>(key); v && *v % kKeys != k) ++wrong;
        if (i % 100 == 0) cache::ClearAllCache();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache::Data().Size(), static_cast<std::size_t>(kKeys));

  // After the storm, a store is read back as written.
  const std::string key = cache::GenerateCacheKey("op", 5);
  cache::StoreInCache(key, 12345);
  ASSERT_TRUE(cache::GetFromCache<int>(key));
  EXPECT_EQ(*cache::GetFromCache<int>(key), 12345);
  cache::ClearAllCache();
  cache::ClearSimulationCache();
  EXPECT_FALSE(cache::GetFromCache<int>(key));
}

}  // namespace
