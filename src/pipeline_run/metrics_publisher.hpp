#pragma once
// Keeps the metrics file of a run current: written on every tick while the run goes on
// and once more at its end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "processing/pipeline/metrics.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace pipeline_run {

// The refresh beat.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Blocks until the next tick (true) or until stopped (false).
  virtual bool Next() = 0;
  virtual void Stop() = 0;
};

// A tick every interval of the steady clock.
class IntervalTicker final : public Ticker {
 public:
  explicit IntervalTicker(std::chrono::milliseconds interval);
  bool Next() override;
  void Stop() override;

 private:
  std::chrono::milliseconds interval_;
  std::pair<util::Context, util::Context::CancelFunc> scope_;
};

inline constexpr std::chrono::seconds kMetricsRefresh{5};

class MetricsPublisher {
 public:
  using Source = std::function<processing::MetricValues()>;
  using Report = std::function<void(const util::Error&)>;
  // Starts the refreshing thread; failed writes go to report.
  MetricsPublisher(std::filesystem::path path, Source source, std::unique_ptr<Ticker> ticker, Report report);
  ~MetricsPublisher();
  MetricsPublisher(const MetricsPublisher&) = delete;
  MetricsPublisher& operator=(const MetricsPublisher&) = delete;

  // Stops the refreshing and writes the final figures.
  util::Error Finish();

 private:
  void Stop();

  std::filesystem::path path_;
  Source source_;
  std::unique_ptr<Ticker> ticker_;
  Report report_;
  std::thread thread_;
};

}  // namespace pipeline_run
