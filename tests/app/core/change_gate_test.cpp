#include "app/core/change_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "support/wait.hpp"

namespace apptest {
namespace {

using app::ChangeGate;

TEST(ChangeGateTest, ExclusiveStepWaitsForRunningChangesAndHoldsNewOnesBack) {
  ChangeGate gate;
  std::optional<ChangeGate::Pass> change(gate.EnterChange());

  std::atomic<bool> exclusive_in{false};
  std::promise<void> leave_exclusive;
  auto exclusive = std::async(std::launch::async, [&] {
    auto alone = gate.EnterExclusive();
    exclusive_in = true;
    leave_exclusive.get_future().wait();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.ExclusiveWaiting() == 1; }));
  EXPECT_FALSE(exclusive_in.load());

  // The running change goes on: its own nested changes pass although a step waits.
  { auto nested = gate.EnterChange(); }

  // A change that starts now waits for the step.
  std::atomic<bool> late_in{false};
  auto late = std::async(std::launch::async, [&] {
    auto pass = gate.EnterChange();
    late_in = true;
  });

  change.reset();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return exclusive_in.load(); }));
  EXPECT_EQ(gate.ExclusiveWaiting(), 0);
  EXPECT_FALSE(late_in.load());
  leave_exclusive.set_value();
  exclusive.get();
  late.get();
  EXPECT_TRUE(late_in.load());
}

TEST(ChangeGateTest, TheStepsOwnThreadPassesAgain) {
  ChangeGate gate;
  auto alone = gate.EnterExclusive();
  { auto change = gate.EnterChange(); }
  { auto again = gate.EnterExclusive(); }
  // Once the step ends, another thread's change passes.
  std::atomic<bool> in{false};
  auto other = std::async(std::launch::async, [&] {
    auto change = gate.EnterChange();
    in = true;
  });
  { auto moved = std::move(alone); }
  other.get();
  EXPECT_TRUE(in.load());
}

// A change that saves or replaces the project itself waits for the other changes only.
TEST(ChangeGateTest, ExclusiveInsideAChangeWaitsForTheOthersOnly) {
  ChangeGate gate;
  std::promise<void> other_in;
  std::promise<void> leave_other;
  std::atomic<bool> other_left{false};
  auto other = std::async(std::launch::async, [&] {
    auto change = gate.EnterChange();
    other_in.set_value();
    leave_other.get_future().wait();
    other_left = true;  // just before its pass goes
  });
  other_in.get_future().wait();
  auto release = std::async(std::launch::async, [&] {
    testsupport::WaitUntil([&] { return gate.ExclusiveWaiting() == 1; });
    leave_other.set_value();
  });

  auto mine = gate.EnterChange();
  {
    auto alone = gate.EnterExclusive();
    EXPECT_TRUE(other_left.load());
  }
  release.get();
  other.get();
}

}  // namespace
}  // namespace apptest
