/*
 * Tests that only the availability check begun last for the open project stores its answer and
 * reports it to the page, and that no check starts inside an edit that is still open or one that
 * is refused. HeldProbe stands in for the app's probe: it records each bucket asked and holds the
 * asking thread until the test releases an answer, so each test picks the order in which checks
 * end. The fixture installs that probe before Start and reads back the "lumex_access_checked"
 * events the page received. It also waits for the app's running task count to reach zero, and its
 * TearDown releases both buckets so a check still held cannot block shutdown.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/core/settings_access.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/edit.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

// An availability probe that answers for a bucket only once the test releases it.
class HeldProbe {
 public:
  // The returned callable captures this, so the probe must outlive every check that can still call
  // it; the fixture keeps it as a member and releases the held buckets in TearDown, before the app
  // goes.
  app::App::LumexProbe Probe() {
    return [this](const std::string& bucket) -> util::Result<bool> {
      // The ask is recorded and WaitAsked woken under mu_ before blocking, so a test waiting on
      // WaitAsked sees the bucket as soon as the check reaches the probe.
      std::unique_lock lock(mu_);
      asked_.insert(bucket);
      cv_.notify_all();
      // The wait gives up mu_ while blocked, which lets Release store the answer; a bucket already
      // released returns at once, so releasing before the check asks never blocks it.
      cv_.wait(lock, [&] { return answers_.contains(bucket); });
      return answers_[bucket];
    };
  }
  // Returns false once testsupport::kHangBound passes with no ask, so a check that never starts
  // becomes an assertion failure instead of a hang; asked_ is never cleared, so a bucket asked
  // earlier returns true at once.
  bool WaitAsked(const std::string& bucket) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testsupport::kHangBound, [&] { return asked_.contains(bucket); });
  }
  // A second release of the same bucket overwrites the first; notify_all wakes every held call and
  // each rechecks only its own bucket.
  void Release(const std::string& bucket, bool answer) {
    std::lock_guard lock(mu_);
    answers_[bucket] = answer;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> asked_;
  // Answers stay stored, so every later check of a released bucket gets the same answer without
  // blocking.
  std::map<std::string, bool> answers_;
};

class LumexAccessTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Installed before Start, so the check set off by the first Load already goes through the held
    // probe.
    app_->SetLumexProbe(probe_.Probe());
    Start();
  }
  void TearDown() override {
    // A check still asking would hold the shutdown.
    for (const char* bucket : {"old", "new"}) probe_.Release(bucket, false);
    AppTest::TearDown();
  }

  // The answers the page was told, in order.
  std::vector<host::EventData> Answers() const {
    std::vector<host::EventData> out;
    for (const auto& e : host_.Events())
      if (e.name == "lumex_access_checked") out.push_back(e.data);
    return out;
  }
  bool WaitChecksEnded() {
    // Checks run as app tasks, so a running count of zero means every check has returned and
    // stored (or dropped) its answer; false if host_.WaitUntil gives up.
    return host_.WaitUntil([&] { return app_->Tasks().Running() == 0; });
  }

  HeldProbe probe_;
};

TEST_F(LumexAccessTest, TheCheckBegunLastStandsWhicheverEndsLast) {
  // Loading a project connected to "old" starts a check that the probe holds; changing the setting
  // to "new" starts a second while the first is still held.
  Load(Project("p.tulx", ProjectSpec{.settings = {{"ConnectedBucket", "old"}}}));
  ASSERT_TRUE(probe_.WaitAsked("old"));
  ASSERT_FALSE(app::UpdateSetting(*app_, app::kConnectedBucketKey, std::string("new")));
  ASSERT_TRUE(probe_.WaitAsked("new"));

  // The newer check ends first and its answer reaches the page before the older one is let go.
  probe_.Release("new", true);
  ASSERT_TRUE(host_.WaitUntil([&] { return Answers().size() == 1; }));
  probe_.Release("old", false);
  ASSERT_TRUE(WaitChecksEnded());

  // The older check ends last with false, yet the stored flag and the page keep only the true from
  // "new".
  EXPECT_TRUE(app_->GetLumexAccessible());
  EXPECT_EQ(Answers(), std::vector<host::EventData>{host::EventData::array({true})});
}

TEST_F(LumexAccessTest, ACheckBegunBeforeACloseStoresNothingAfterIt) {
  Load(Project("p.tulx", ProjectSpec{.settings = {{"ConnectedBucket", "old"}}}));
  ASSERT_TRUE(probe_.WaitAsked("old"));
  // The project closes while the check for "old" is held; the true released afterwards must reach
  // neither the flag nor the page.
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  probe_.Release("old", true);
  ASSERT_TRUE(WaitChecksEnded());

  EXPECT_FALSE(app_->GetLumexAccessible());
  EXPECT_TRUE(Answers().empty());
}

TEST_F(LumexAccessTest, ABucketConnectedInAnEditIsCheckedOnceTheEditIsCommitted) {
  Load(Project("p.tulx"));
  // Even this load without a connected bucket gives the page one answer; waiting for it and for
  // the task to end before clearing events leaves only answers caused by the edit.
  ASSERT_TRUE(host_.WaitUntil([&] { return Answers().size() == 1; }));
  ASSERT_TRUE(WaitChecksEnded());
  host_.ClearEvents();
  // Released before it is asked, so the check that starts after the commit answers without
  // blocking.
  probe_.Release("new", true);

  // As the page's UpdateSetting runs it: in an edit whose commit comes last. A check begun
  // inside the edit would read the bucket as it was; it would still be running here, or
  // would have answered already.
  util::Error err = app::RunModelEdit<util::Error>(*app_, [&] {
    util::Error stored = app::UpdateSetting(*app_, app::kConnectedBucketKey, std::string("new"));
    EXPECT_EQ(app_->Tasks().Running(), 0u) << "a check began inside the edit";
    EXPECT_TRUE(Answers().empty()) << "a check answered inside the edit";
    return stored;
  });
  // The commit succeeded, so the bucket change is now visible to a check and one starts.
  ASSERT_FALSE(err) << err.Message();

  ASSERT_TRUE(host_.WaitUntil([&] { return !Answers().empty(); }));
  ASSERT_TRUE(WaitChecksEnded());
  EXPECT_EQ(Answers(), std::vector<host::EventData>{host::EventData::array({true})});
  EXPECT_TRUE(app_->GetLumexAccessible());
}

TEST_F(LumexAccessTest, AFailedEditStartsNoCheck) {
  // A baseline with "old" answered true, so a check wrongly started by the refused edit would show
  // as a new answer.
  Load(Project("p.tulx", ProjectSpec{.settings = {{"ConnectedBucket", "old"}}}));
  probe_.Release("old", true);
  ASSERT_TRUE(host_.WaitUntil([&] { return Answers().size() == 1; }));
  ASSERT_TRUE(WaitChecksEnded());
  host_.ClearEvents();

  util::Error err = app::RunModelEdit<util::Error>(*app_, [&] {
    // The setting is stored inside the edit, but the edit returns an error, so the whole edit is
    // undone.
    EXPECT_FALSE(app::UpdateSetting(*app_, app::kConnectedBucketKey, std::string("new")));
    return util::Error("refused");
  });
  EXPECT_TRUE(err);
  // "new" is never released during the test, so a check started for it would stay held and
  // WaitChecksEnded would fail here.
  ASSERT_TRUE(WaitChecksEnded());
  EXPECT_TRUE(Answers().empty());
  EXPECT_EQ(StoredSetting("ConnectedBucket"), "old");
  EXPECT_TRUE(app_->GetLumexAccessible());
}

}  // namespace
}  // namespace apptest
