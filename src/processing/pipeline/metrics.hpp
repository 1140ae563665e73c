#pragma once
// The figures a run publishes for monitoring, under the data set's metric names: counters
// of the run's organisations, buckets, data sets, queue and errors, and the number and
// response times of the requests to the cloud API and to other servers. Readable while
// the run goes on.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace processing {

// The 20 integer counters and the 8 real-valued gauges, in publishing order.
const std::vector<std::string_view>& IntegerMetricNames();
const std::vector<std::string_view>& RealMetricNames();

using MetricValues = std::vector<std::pair<std::string, double>>;

class RunMetrics {
 public:
  RunMetrics();
  // name must be one of the integer counters.
  void Set(std::string_view name, std::int64_t value);
  void Add(std::string_view name, std::int64_t delta);
  // One finished request to the cloud API (api) or to another server, and how long it took.
  void AddRequest(bool api, std::chrono::nanoseconds took);
  // Every metric in publishing order; response times in seconds (0 without requests).
  MetricValues Values() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t, std::less<>> counters_;
  std::vector<double> api_seconds_, other_seconds_;
};

// The Prometheus text exposition format (version 0.0.4): one gauge per metric.
std::string PrometheusText(const MetricValues& values);
// {"name": value, ...} in the same order; integer counters as integers.
nlohmann::ordered_json MetricsJson(const MetricValues& values);
// Replaces the file at path with the text form (a temporary file renamed over it).
util::Error WriteMetricsFile(const std::filesystem::path& path, const MetricValues& values);

}  // namespace processing
