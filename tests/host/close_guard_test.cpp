/*
 * Tests that the close guard asks the page about unsaved changes and either keeps them or forces a
 * quit. AnsweringHost delivers each emitted event to the listeners registered through On, on the
 * caller's thread. It can answer the close question before Emit returns. The fixture builds each
 * guard over this host with two callbacks: a probe that reads the unsaved flag, and a clearer that
 * counts clears and resets the flag. The tests cover three cases: an immediate answer, no answer
 * at all, and nothing unsaved.
 */
#include "host/close_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// A window host whose page answers the close question inside Emit, before Emit returns:
// the quickest page there can be.
class AnsweringHost : public host::WindowHost {
 public:
  // When false, the page stays silent, so only the guard's own timeout can end its wait.
  bool answers = true;
  // Atomic because the tests read these counters while the guard's watchdog may still be running
  // on another thread.
  std::atomic<int> quits{0};
  std::atomic<int> questions{0};
  std::vector<std::string> logs;

  void Emit(std::string_view name, host::EventData data) override {
    // The question is delivered to listeners of its own name first, then counted, and only then
    // answered.
    Deliver(std::string(name), data);
    if (name == "show_close_app_confirmation") {
      ++questions;
      // The answer arrives inside the guard's AllowClose call. A guard that started listening for
      // close_response only after emitting the question would miss it and fall through to its
      // timeout.
      if (answers) Deliver("close_response", host::EventData::array());
    }
  }
  // Each listener gets a fresh id. The returned cancel erases that id under the lock, and it
  // captures this, so it must not run after the host is gone.
  host::CancelFunc On(std::string name, host::Listener listener) override {
    std::lock_guard lock(mu_);
    const int id = next_id_++;
    listeners_[id] = {std::move(name), std::move(listener)};
    return [this, id] {
      std::lock_guard lock(mu_);
      listeners_.erase(id);
    };
  }
  // Locked because the forced-quit message is written while the test thread may be reading the
  // logs.
  void Log(host::LogLevel, std::string_view line) override {
    std::lock_guard lock(mu_);
    logs.emplace_back(line);
  }
  void SetLogLevel(host::LogLevel) override {}
  host::LogLevel GetLogLevel() const override { return host::LogLevel::Trace; }
  util::Error SetMenu(const host::Menu&) override { return {}; }
  util::Result<std::string> OpenFileDialog(const host::DialogOptions&) override { return std::string(); }
  util::Result<std::string> SaveFileDialog(const host::DialogOptions&) override { return std::string(); }
  void SetTitle(std::string_view) override {}
  void Quit() override { ++quits; }

 private:
  // Matching listeners are copied under the lock and called after it is released. A listener can
  // therefore call On, a cancel function or Log, which all take mu_, without deadlocking.
  void Deliver(const std::string& name, const host::EventData& data) {
    std::vector<host::Listener> now;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, entry] : listeners_)
        if (entry.first == name) now.push_back(entry.second);
    }
    for (const auto& l : now) l(data);
  }

  std::mutex mu_;
  int next_id_ = 0;
  std::map<int, std::pair<std::string, host::Listener>> listeners_;
};

// The guard over a host, with the project's unsaved-changes flag.
class CloseGuardTest : public ::testing::Test {
 protected:
  // Each test chooses the watchdog timeout. The probe and the clearer read and write the fixture's
  // atomics, so the watchdog thread can use them too.
  std::unique_ptr<host::CloseGuard> Guard(std::chrono::milliseconds timeout) {
    return std::make_unique<host::CloseGuard>(
        host_, [this] { return unsaved_.load(); },
        [this] {
          ++cleared_;
          unsaved_ = false;
        },
        timeout);
  }

  AnsweringHost host_;
  std::atomic<bool> unsaved_{true};
  std::atomic<int> cleared_{0};
};

TEST_F(CloseGuardTest, AnAnswerGivenWhileTheQuestionIsAskedKeepsTheUnsavedChanges) {
  auto guard = Guard(1s);
  EXPECT_FALSE(guard->AllowClose());
  EXPECT_EQ(host_.questions, 1);
  // The watchdog ends on the answer it was given, not on its timeout.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return guard->Waiting() == 0; }));
  guard.reset();
  // No quit, no clear and no log: the answer, not the timeout, settled the question.
  EXPECT_EQ(host_.quits, 0);
  EXPECT_EQ(cleared_, 0);
  EXPECT_TRUE(unsaved_);
  EXPECT_TRUE(host_.logs.empty());
}

TEST_F(CloseGuardTest, APageThatNeverAnswersIsQuitAfterTheTimeout) {
  host_.answers = false;
  // The watchdog's own timeout, short to keep the test short: the quit it leads to is
  // waited for, whenever it comes.
  auto guard = Guard(50ms);
  EXPECT_FALSE(guard->AllowClose());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return host_.quits.load() == 1; }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return guard->Waiting() == 0; }));
  guard.reset();
  // The forced quit runs the clearer exactly once, so the unsaved flag ends false.
  EXPECT_EQ(cleared_, 1);
  EXPECT_FALSE(unsaved_);
  ASSERT_EQ(host_.logs.size(), 1u);
  EXPECT_EQ(host_.logs[0], "No response from frontend. Forcing quit.");
}

TEST_F(CloseGuardTest, NothingUnsavedClosesWithoutAsking) {
  unsaved_ = false;
  auto guard = Guard(1s);
  // With the probe returning false, AllowClose agrees at once, emits nothing and leaves no
  // watchdog waiting.
  EXPECT_TRUE(guard->AllowClose());
  EXPECT_EQ(host_.questions, 0);
  EXPECT_EQ(guard->Waiting(), 0u);
}

}  // namespace
