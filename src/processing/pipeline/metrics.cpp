/*
 * Collects the run's monitoring figures and publishes them. RunMetrics guards everything with one
 * mutex: a map of integer counters that the constructor fills with every name in
 * IntegerMetricNames, and two lists of request durations in seconds, one for API requests and one
 * for other requests. Set and Add only change counters that already exist. AddRequest records a
 * duration and increments APIRequests or OtherRequests. Values takes a locked snapshot: the
 * counters first, in list order, then eight timing figures computed from the durations.
 * PrometheusText, MetricsJson and WriteMetricsFile format that snapshot and print the counters as
 * integers.
 */
#include "processing/pipeline/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "util/numbers.hpp"
#include "util/replace_file.hpp"

namespace processing {

namespace {

// All four figures stay 0 when there are no samples.
struct TimeFigures {
  double avg = 0, median = 0, stddev = 0, p95 = 0;
};

// Average, median, population standard deviation and 95th percentile (nearest rank).
TimeFigures Figures(std::vector<double> s) {
  TimeFigures f;
  if (s.empty()) return f;
  // s is a copy, so sorting does not reorder the caller's samples. For example, with s =
  // {1,2,3,4}: avg = 2.5, median = (2+3)/2 = 2.5, stddev = sqrt(5/4) ≈ 1.118, and rank = ceil(3.8)
  // = 4, so p95 = s[3] = 4.
  std::sort(s.begin(), s.end());
  const double n = static_cast<double>(s.size());
  f.avg = std::accumulate(s.begin(), s.end(), 0.0) / n;
  const std::size_t mid = s.size() / 2;
  f.median = s.size() % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  double sq = 0;
  for (double v : s) sq += (v - f.avg) * (v - f.avg);
  f.stddev = std::sqrt(sq / n);
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * n));
  // The max keeps the index at 0 or more; a rank of 0 would otherwise wrap below zero.
  f.p95 = s[std::max<std::size_t>(rank, 1) - 1];
  return f;
}

// Linear search over the 20 counter names.
bool IsInteger(std::string_view name) {
  const auto& ints = IntegerMetricNames();
  return std::find(ints.begin(), ints.end(), name) != ints.end();
}

std::string Number(std::string_view name, double v) {
  // Counters are printed as whole numbers after truncating the double back to int64; every other
  // value uses util::FormatShortest.
  if (IsInteger(name)) return std::to_string(static_cast<std::int64_t>(v));
  return util::FormatShortest(v);
}

}  // namespace

const std::vector<std::string_view>& IntegerMetricNames() {
  // Built once, on the first call. Values and the publishing formats follow this order.
  static const std::vector<std::string_view> names = {"SessionCount",
                                                      "ActiveSessionCount",
                                                      "NumberOfReports",
                                                      "NumberOfUsers",
                                                      "NumberOfChecklists",
                                                      "NumberOfChecklistItems",
                                                      "NumberOfBuckets",
                                                      "NumberOfEmptyBuckets",
                                                      "NumberOfOrganizations",
                                                      "NumberOfDatasets",
                                                      "DatasetsInBytes",
                                                      "NumberOfBuckets12Datasets",
                                                      "NumberOfDatasetsNotTrend",
                                                      "UploadQueueLength",
                                                      "CacheQueueLength",
                                                      "NumberOfPendingUsers",
                                                      "NumberOfTrackedBucketsNotUpdated",
                                                      "NumberOfNonArchivedErrors",
                                                      "APIRequests",
                                                      "OtherRequests"};
  return names;
}

const std::vector<std::string_view>& RealMetricNames() {
  static const std::vector<std::string_view> names = {
      "APIAvgResponseTime",   "APIMedianResponseTime",   "APIStdDevResponseTime",   "API95thPercentilResponseTime",
      "OtherAvgResponseTime", "OtherMedianResponseTime", "OtherStdDevResponseTime", "Other95thPercentilResponseTime"};
  return names;
}

RunMetrics::RunMetrics() {
  // Seeding every name with 0 lets Values look up each counter without a miss, and gives Set and
  // Add an entry to change.
  for (std::string_view n : IntegerMetricNames()) counters_.emplace(std::string(n), 0);
}

void RunMetrics::Set(std::string_view name, std::int64_t value) {
  std::lock_guard lock(mu_);
  // Names that are not counters are ignored without an error.
  if (auto it = counters_.find(name); it != counters_.end()) it->second = value;
}

void RunMetrics::Add(std::string_view name, std::int64_t delta) {
  std::lock_guard lock(mu_);
  if (auto it = counters_.find(name); it != counters_.end()) it->second += delta;
}

void RunMetrics::AddRequest(bool api, std::chrono::nanoseconds took) {
  std::lock_guard lock(mu_);
  (api ? api_seconds_ : other_seconds_).push_back(std::chrono::duration<double>(took).count());
  // Both names are seeded in the constructor, so operator[] increments an existing counter and
  // does not add a new one.
  ++counters_[api ? "APIRequests" : "OtherRequests"];
}

MetricValues RunMetrics::Values() const {
  std::lock_guard lock(mu_);
  MetricValues out;
  for (std::string_view n : IntegerMetricNames()) {
    // find always hits, because the constructor seeded every name and nothing ever erases one.
    out.emplace_back(std::string(n), static_cast<double>(counters_.find(n)->second));
  }
  const TimeFigures api = Figures(api_seconds_);
  const TimeFigures other = Figures(other_seconds_);
  const std::vector<double> reals = {api.avg,   api.median,   api.stddev,   api.p95,
                                     other.avg, other.median, other.stddev, other.p95};
  // reals must stay in the order of RealMetricNames (average, median, standard deviation, 95th
  // percentile, first for API and then for Other), because the pairing is by index.
  for (std::size_t i = 0; i < reals.size(); ++i) out.emplace_back(std::string(RealMetricNames()[i]), reals[i]);
  return out;
}

std::string PrometheusText(const MetricValues& values) {
  std::string out;
  for (const auto& [name, v] : values) {
    out += "# TYPE " + name + " gauge\n";
    out += name + " " + Number(name, v) + "\n";
  }
  return out;
}

nlohmann::ordered_json MetricsJson(const MetricValues& values) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, v] : values) {
    if (IsInteger(name)) {
      // Counters become JSON integers; the timing figures stay as doubles.
      j[name] = static_cast<std::int64_t>(v);
    } else {
      j[name] = v;
    }
  }
  return j;
}

util::Error WriteMetricsFile(const std::filesystem::path& path, const MetricValues& values) {
  // If Create or Write fails, the early return leaves the existing file at path untouched; only
  // Commit puts the new text in place.
  auto file = util::ReplacingFile::Create(path, "metrics");
  if (!file) return file.error();
  if (util::Error e = file->file().Write(PrometheusText(values))) return e;
  return file->Commit();
}

}  // namespace processing
