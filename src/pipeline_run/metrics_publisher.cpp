/*
 * A background thread rewrites the metrics file from the source on each tick and passes any failed
 * write to report. Finish stops that thread, then writes once more and returns that last error.
 * Stop cancels the ticker before joining, so a Next that is blocking returns false.
 */
#include "pipeline_run/metrics_publisher.hpp"

namespace pipeline_run {

IntervalTicker::IntervalTicker(std::chrono::milliseconds interval)
    : interval_(interval), scope_(util::WithCancel(util::Context::Background())) {}

bool IntervalTicker::Next() { return !scope_.first.WaitFor(interval_); }

void IntervalTicker::Stop() { scope_.second(); }

MetricsPublisher::MetricsPublisher(std::filesystem::path path, Source source, std::unique_ptr<Ticker> ticker,
                                   Report report)
    : path_(std::move(path)), source_(std::move(source)), ticker_(std::move(ticker)), report_(std::move(report)) {
  thread_ = std::thread([this] {
    while (ticker_->Next()) {
      if (util::Error e = processing::WriteMetricsFile(path_, source_())) report_(e);
    }
  });
}

MetricsPublisher::~MetricsPublisher() { Stop(); }

void MetricsPublisher::Stop() {
  // After the first Stop, joinable is false, so Finish followed by the destructor stops and joins
  // only once.
  if (!thread_.joinable()) return;
  ticker_->Stop();
  thread_.join();
}

util::Error MetricsPublisher::Finish() {
  Stop();
  return processing::WriteMetricsFile(path_, source_());
}

}  // namespace pipeline_run
