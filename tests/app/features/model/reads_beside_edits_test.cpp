// Reads that run while a model edit commits: what they read before the commit never answers
// a read after it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/cache/cache.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using Json = host::Json;

class ReadsBesideEditsTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    cache::ClearAllCache();
    Open(ModelOf({RootNode(), CatNode("ABC", {"Sales"})}));
    edits_ = PageDispatcher();
    ASSERT_TRUE(edits_);
  }

  // The limits of ABC as the list of categorizations answers them.
  Json ListedLimits() {
    auto listed = edits_->Call("GetCategorizations", Json::array());
    EXPECT_TRUE(listed) << listed.error().Message();
    if (!listed) return nullptr;
    for (const auto& c : *listed) {
      if (c["Name"] == "ABC") return c["Dimensions"][0]["Limits"];
    }
    return nullptr;
  }

  std::unique_ptr<host::Dispatcher> edits_;
};

// A second page reloads the list while the first one saves its edits, one after another:
// the list read after each edit's answer holds that edit.
TEST_F(ReadsBesideEditsTest, TheCategorizationListAfterAnUpdateHoldsItWhileAnotherPageReadsTheList) {
  auto other_page = PageDispatcher();
  ASSERT_TRUE(other_page);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      (void)other_page->Call("GetCategorizations", Json::array());
      reads.fetch_add(1);
    }
  });
  legacy::XmlElementTypeCategorization abc = CatNode("ABC", {"Sales"}).Element.Categorization;
  int stale = 0;
  std::string first_stale;
  for (int i = 0; i < 60; ++i) {
    // Each edit waits for a read of the other page, so that they overlap however the
    // threads are scheduled.
    const int before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    abc.Dimensions[0].Limits = {static_cast<double>(40 + i % 50), 30, 10};
    auto updated = edits_->Call("UpdateCategorization", Json::array({Json(abc)}));
    if (!updated) {
      ADD_FAILURE() << updated.error().Message();
      break;
    }
    const Json want = abc.Dimensions[0].Limits;
    const Json listed = ListedLimits();
    if (listed != want) {
      if (stale++ == 0)
        first_stale = "edit " + std::to_string(i) + " listed " + listed.dump() + ", saved " + want.dump();
    }
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(stale, 0) << first_stale;
}

// The same race made certain: a read misses, the edit commits, then the read stores what it
// read before the edit. The next read must not get it.
TEST_F(ReadsBesideEditsTest, AReadThatMissedBeforeACommitKeepsWhatItReadOutOfTheCache) {
  const std::string key = cache::GenerateCacheKey("a read of the model");
  ASSERT_EQ(cache::GetFromCache<int>(key), nullptr);
  ASSERT_TRUE(edits_->Call("UpdateSetting", Json::array({"ActiveTabSetting", "grid"})));
  cache::StoreInCache(key, 1);
  EXPECT_EQ(cache::GetFromCache<int>(key), nullptr);

  // What a read stores after the edit's clear but before its commit goes at the commit.
  cache::ClearAllCache();
  ASSERT_EQ(cache::GetFromCache<int>(key), nullptr);
  cache::StoreInCache(key, 2);
  ASSERT_NE(cache::GetFromCache<int>(key), nullptr);
  ASSERT_TRUE(edits_->Call("UpdateSetting", Json::array({"ActiveTabSetting", "kpi"})));
  EXPECT_EQ(cache::GetFromCache<int>(key), nullptr);

  // Without a read under way and without a clear, a commit leaves the entries read after it.
  ASSERT_EQ(cache::GetFromCache<int>(key), nullptr);
  cache::StoreInCache(key, 3);
  ASSERT_TRUE(edits_->Call("UpdateSetting", Json::array({"ActiveTabSetting", "grid"})));
  ASSERT_NE(cache::GetFromCache<int>(key), nullptr);
  EXPECT_EQ(*cache::GetFromCache<int>(key), 3);
}

}  // namespace
}  // namespace apptest
