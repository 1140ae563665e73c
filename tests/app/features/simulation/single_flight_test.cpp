#include "app/features/simulation/single_flight.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "util/error.hpp"

namespace apptest {
namespace {

using Flights = app::SingleFlight<util::Result<int>>;

// A computation that waits to be released, then reports its context's cancellation or value.
struct Held {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::function<util::Result<int>()> Run(const util::Context& ctx, int value) {
    return [this, ctx, value]() -> util::Result<int> {
      started.set_value();
      released.wait();
      if (util::Error err = ctx.Err()) return util::Fail(err);
      return value;
    };
  }
};

TEST(SingleFlightTest, RequestAfterStopRunsItsOwnComputation) {
  Flights flights;
  Held held;
  auto [stopped, stop] = util::WithCancel(util::Context::Background());
  auto first =
      std::async(std::launch::async, [&, ctx = stopped] { return flights.Do("total", ctx, held.Run(ctx, 1)); });
  held.started.get_future().wait();
  stop();  // the stopped computation is still in flight

  auto [fresh, cancel_fresh] = util::WithCancel(util::Context::Background());
  auto second = std::async(std::launch::async,
                           [&, ctx = fresh] { return flights.Do("total", ctx, [] { return util::Result<int>(2); }); });
  // The deadline only bounds a hang: a joined request would wait for the release below.
  const bool ran_alone = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held.release.set_value();
  EXPECT_TRUE(ran_alone) << "the request after Stop waited for the stopped computation";
  auto after_stop = second.get();
  ASSERT_TRUE(after_stop) << after_stop.error().Message();
  EXPECT_EQ(*after_stop, 2);
  auto stopped_result = first.get();
  ASSERT_FALSE(stopped_result);
  EXPECT_TRUE(stopped_result.error().Is(util::Canceled()));
  cancel_fresh();
}

}  // namespace
}  // namespace apptest
