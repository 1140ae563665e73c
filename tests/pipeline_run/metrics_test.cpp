/*
 * Tests for run metrics. RunMetrics gathers set values, added values and timed requests.
 * PrometheusText renders them in a fixed order, integer names first and real names after.
 * MetricsPublisher rewrites a file on each tick of its Ticker and once more on Finish.
 * ManualTicker lets the test decide when the publisher's loop moves on, and WaitForValue polls
 * because the writes happen on another thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pipeline_run/metrics_publisher.hpp"
#include "processing/pipeline/metrics.hpp"
#include "support/metrics_text.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace pipeline_run {
namespace {

using testsupport::ParsePrometheus;
using testsupport::ReadFile;
using testsupport::TempDir;

// Ticks only when the test says so.
class ManualTicker final : public Ticker {
 public:
  // Blocks until a Tick is pending or Stop has been called. Stop wins even when ticks are still
  // pending, which ends the caller's loop.
  bool Next() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ > 0 || stopped_; });
    if (stopped_) return false;
    --pending_;
    return true;
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Tick() {
    std::lock_guard lock(mu_);
    ++pending_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Ticks not yet taken by Next. Two Tick calls before a Next let Next return true twice.
  int pending_ = 0;
  bool stopped_ = false;
};

// Waits (bounded only against a hang) until the file shows the value for name.
bool WaitForValue(const std::filesystem::path& path, const std::string& name, double want) {
  return testsupport::WaitUntil([&] {
    const auto parsed = ParsePrometheus(ReadFile(path));
    auto it = parsed.values.find(name);
    return it != parsed.values.end() && it->second == want;
  });
}

TEST(Metrics, EveryNameOnceInOrderWithTheRunsFigures) {
  processing::RunMetrics m;
  m.Set("NumberOfBuckets", 2);
  m.Add("DatasetsInBytes", 1500);
  m.Add("DatasetsInBytes", 500);
  m.Set("NotAMetric", 9);  // unknown names are not published
  // Four API requests of 100 to 400 ms and one other request of 50 ms feed the response-time
  // figures.
  for (int ms : {100, 300, 200, 400}) m.AddRequest(true, std::chrono::milliseconds(ms));
  m.AddRequest(false, std::chrono::milliseconds(50));

  const auto parsed = ParsePrometheus(processing::PrometheusText(m.Values()));
  EXPECT_TRUE(parsed.bad.empty()) << parsed.bad.front();
  std::vector<std::string> want;
  // The expected order is every integer name followed by every real name.
  for (auto n : processing::IntegerMetricNames()) want.emplace_back(n);
  for (auto n : processing::RealMetricNames()) want.emplace_back(n);
  ASSERT_EQ(want.size(), 28u);
  EXPECT_EQ(parsed.names, want);
  EXPECT_EQ(parsed.values.at("NumberOfBuckets"), 2);
  EXPECT_EQ(parsed.values.at("DatasetsInBytes"), 2000);
  // Requests recorded with true count as APIRequests; the one recorded with false counts as
  // OtherRequests.
  EXPECT_EQ(parsed.values.at("APIRequests"), 4);
  EXPECT_EQ(parsed.values.at("OtherRequests"), 1);
  EXPECT_EQ(parsed.values.at("CacheQueueLength"), 0);
  // 0.1, 0.2, 0.3, 0.4 seconds: average 0.25, median 0.25, deviation sqrt(0.0125), 95th 0.4.
  EXPECT_DOUBLE_EQ(parsed.values.at("APIAvgResponseTime"), 0.25);
  EXPECT_DOUBLE_EQ(parsed.values.at("APIMedianResponseTime"), 0.25);
  EXPECT_NEAR(parsed.values.at("APIStdDevResponseTime"), 0.111803398874989, 1e-12);
  EXPECT_DOUBLE_EQ(parsed.values.at("API95thPercentilResponseTime"), 0.4);
  EXPECT_DOUBLE_EQ(parsed.values.at("OtherMedianResponseTime"), 0.05);
  EXPECT_EQ(processing::MetricsJson(m.Values())["DatasetsInBytes"], 2000);
}

TEST(Metrics, PublisherWritesOnEveryTickAndAtTheEnd) {
  TempDir dir;
  const auto path = dir / "metrics.prom";
  processing::RunMetrics m;
  auto ticker = std::make_unique<ManualTicker>();
  ManualTicker* tick = ticker.get();
  std::vector<std::string> errors;
  // The publisher reads the values through the first callback on each write and passes any write
  // errors to the last one.
  MetricsPublisher publisher(
      path, [&m] { return m.Values(); }, std::move(ticker),
      [&errors](const util::Error& e) { errors.push_back(e.Message()); });
  // Nothing before the first tick.
  EXPECT_FALSE(std::filesystem::exists(path));

  // Each tick writes the values current at that moment, so the file shows 3 and then 1.
  m.Set("UploadQueueLength", 3);
  tick->Tick();
  ASSERT_TRUE(WaitForValue(path, "UploadQueueLength", 3)) << ReadFile(path);
  m.Set("UploadQueueLength", 1);
  tick->Tick();
  ASSERT_TRUE(WaitForValue(path, "UploadQueueLength", 1)) << ReadFile(path);

  m.Set("UploadQueueLength", 0);
  m.Add("NumberOfDatasets", 1);
  // Finish writes once more with the final values, without a tick, and returns no error.
  ASSERT_FALSE(publisher.Finish());
  const auto final_values = ParsePrometheus(ReadFile(path));
  EXPECT_EQ(final_values.values.at("UploadQueueLength"), 0);
  EXPECT_EQ(final_values.values.at("NumberOfDatasets"), 1);
  EXPECT_TRUE(errors.empty());
  // Replaced whole each time: no temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
            1);
}

TEST(Metrics, IntervalTickerStopsAtOnce) {
  // A one-hour interval would hold Next for an hour. A Stop from another thread must wake it at
  // once so Next returns false.
  IntervalTicker ticker(std::chrono::hours(1));
  std::thread stopper([&] { ticker.Stop(); });
  EXPECT_FALSE(ticker.Next());
  stopper.join();
}

}  // namespace
}  // namespace pipeline_run
