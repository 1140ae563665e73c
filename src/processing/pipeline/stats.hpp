#pragma once
// The statistics record of one pipeline run, kept as JSON beside the run folder.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace processing {

struct LocationNodeStats {
  std::string LocationType;
  std::string Name;
};

struct InputNodeStats {
  std::string Name;
  std::int64_t DataSize = 0;
  std::string Hash;
  std::int64_t Columns = 0;
  std::int64_t Rows = 0;
  std::vector<double> Sums;
  std::chrono::nanoseconds FetchTime{0};
  std::chrono::nanoseconds ProcessingTime{0};
};

struct DownloadNodeStats {
  std::string Name;
  std::int64_t DataSize = 0;
  std::string Hash;
  std::chrono::nanoseconds ProcessingTime{0};
};

struct SetupRunStatistics {
  std::chrono::nanoseconds RunTime{0};
  std::vector<LocationNodeStats> LocationNodes;
  std::vector<InputNodeStats> InputNodes;
  std::vector<DownloadNodeStats> DownloadNodes;
  // Records without members: only their number is kept.
  std::size_t CalculationNodes = 0;
  std::size_t UploadNodes = 0;
  std::size_t BucketUploadNodes = 0;
};

// Field names as the record declares them; durations in nanoseconds.
nlohmann::ordered_json StatsToJson(const SetupRunStatistics& s);
util::Result<SetupRunStatistics> StatsFromJson(const nlohmann::ordered_json& j);

}  // namespace processing
