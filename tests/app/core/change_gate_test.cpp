#include "app/core/change_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "support/wait.hpp"

namespace apptest {
namespace {

using app::ChangeGate;

// Changes run one at a time, in the order they asked; reads pass beside a running change.
TEST(ChangeGateTest, ChangesRunOneAtATimeInOrderAndReadsRunBeside) {
  ChangeGate gate;
  std::optional<ChangeGate::Pass> first(gate.EnterChange());

  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::future<void>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::async(std::launch::async, [&, i] {
      auto change = gate.EnterChange();
      const int now = ++inside;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      --inside;
    }));
    // Each asks only once the one before it waits.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == i + 1; }));
  }

  // A read passes while the change runs and the others wait.
  auto read = std::async(std::launch::async, [&] { auto pass = gate.EnterRead(); });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));

  first.reset();
  for (auto& f : waiting) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(most_inside.load(), 1);
}

TEST(ChangeGateTest, ASwitchWaitsForReadsAndChangesAndHoldsEveryoneBack) {
  ChangeGate gate;
  std::optional<ChangeGate::Pass> read(gate.EnterRead());
  std::promise<void> change_in;
  std::promise<void> leave_change;
  auto changer = std::async(std::launch::async, [&] {
    auto change = gate.EnterChange();
    change_in.set_value();
    leave_change.get_future().wait();
  });
  change_in.get_future().wait();

  std::atomic<bool> switched{false};
  std::promise<void> leave_switch;
  auto switcher = std::async(std::launch::async, [&] {
    auto alone = gate.EnterSwitch();
    switched = true;
    leave_switch.get_future().wait();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 1; }));

  // Reads and changes that come now wait for the switch.
  std::atomic<bool> late_read{false};
  std::atomic<bool> late_change{false};
  auto reader = std::async(std::launch::async, [&] {
    auto pass = gate.EnterRead();
    late_read = true;
  });
  auto writer = std::async(std::launch::async, [&] {
    auto pass = gate.EnterChange();
    late_change = true;
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 2; }));

  // This thread's read goes on (a nested read passes), and so must the change's thread.
  { auto nested = gate.EnterRead(); }
  read.reset();
  EXPECT_FALSE(switched.load());
  leave_change.set_value();
  changer.get();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return switched.load(); }));
  EXPECT_FALSE(late_read.load());
  EXPECT_FALSE(late_change.load());
  leave_switch.set_value();
  switcher.get();
  reader.get();
  writer.get();
  EXPECT_TRUE(late_read.load());
  EXPECT_TRUE(late_change.load());
}

// A read that needs a change on its way waits for the running change only: a switch that
// waits for that read must not hold it back.
TEST(ChangeGateTest, AChangeInsideAReadIsNotHeldBackByAWaitingSwitch) {
  ChangeGate gate;
  std::promise<void> release_change;
  std::promise<void> change_in;
  auto changer = std::async(std::launch::async, [&] {
    auto pass = gate.EnterChange();
    change_in.set_value();
    release_change.get_future().wait();
  });
  change_in.get_future().wait();

  auto read = gate.EnterRead();
  auto switcher = std::async(std::launch::async, [&] { auto alone = gate.EnterSwitch(); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.Waiting() == 1; }));
  release_change.set_value();
  {
    auto inner = gate.EnterChange();
  }
  changer.get();
  { auto moved = std::move(read); }
  switcher.get();
}

TEST(ChangeGateTest, TheOwnersThreadPassesAgain) {
  ChangeGate gate;
  auto alone = gate.EnterSwitch();
  { auto change = gate.EnterChange(); }
  { auto read = gate.EnterRead(); }
  { auto again = gate.EnterSwitch(); }
  std::atomic<bool> in{false};
  auto other = std::async(std::launch::async, [&] {
    auto change = gate.EnterChange();
    in = true;
  });
  { auto moved = std::move(alone); }
  other.get();
  EXPECT_TRUE(in.load());

  auto change = gate.EnterChange();
  { auto nested = gate.EnterChange(); }
  { auto read = gate.EnterRead(); }
}

// A change that replaces the project itself waits for the others only.
TEST(ChangeGateTest, ASwitchInsideAChangeWaitsForTheOthersOnly) {
  ChangeGate gate;
  std::promise<void> other_in;
  std::promise<void> leave_other;
  std::atomic<bool> other_left{false};
  auto other = std::async(std::launch::async, [&] {
    auto read = gate.EnterRead();
    other_in.set_value();
    leave_other.get_future().wait();
    other_left = true;  // just before its pass goes
  });
  other_in.get_future().wait();
  auto release = std::async(std::launch::async, [&] {
    testsupport::WaitUntil([&] { return gate.Waiting() == 1; });
    leave_other.set_value();
  });

  auto mine = gate.EnterChange();
  {
    auto alone = gate.EnterSwitch();
    EXPECT_TRUE(other_left.load());
  }
  release.get();
  other.get();
}

}  // namespace
}  // namespace apptest
