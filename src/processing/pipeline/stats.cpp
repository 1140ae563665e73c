/*
 * Converts a run's statistics record to and from JSON with insertion-ordered keys, so the written
 * object lists its sections in the order set here. Durations go out as nanosecond counts. The
 * three member-less sections are written as arrays of empty objects whose length carries the
 * count, and reading turns each array length back into that count.
 */
#include "processing/pipeline/stats.hpp"

#include <exception>

#include "util/format.hpp"

namespace processing {

namespace {

using Json = nlohmann::ordered_json;

// Writes n empty objects, of which CountOf reads back only the number: 3 becomes [{},{},{}] and
// returns as 3.
Json EmptyRecords(std::size_t n) {
  Json arr = Json::array();
  for (std::size_t i = 0; i < n; ++i) arr.push_back(Json::object());
  return arr;
}

// Returns 0 when the key is missing or holds something other than an array.
std::size_t CountOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

Json StatsToJson(const SetupRunStatistics& s) {
  Json j = Json::object();
  j["RunTime"] = s.RunTime.count();
  Json locations = Json::array();
  for (const auto& l : s.LocationNodes) locations.push_back(Json{{"LocationType", l.LocationType}, {"Name", l.Name}});
  j["LocationNodes"] = locations;
  Json inputs = Json::array();
  for (const auto& i : s.InputNodes) {
    inputs.push_back(Json{{"Name", i.Name},
                          {"DataSize", i.DataSize},
                          {"Hash", i.Hash},
                          {"Columns", i.Columns},
                          {"Rows", i.Rows},
                          {"Sums", i.Sums},
                          {"FetchTime", i.FetchTime.count()},
                          {"ProcessingTime", i.ProcessingTime.count()}});
  }
  j["InputNodes"] = inputs;
  Json downloads = Json::array();
  for (const auto& d : s.DownloadNodes) {
    downloads.push_back(Json{
        {"Name", d.Name}, {"DataSize", d.DataSize}, {"Hash", d.Hash}, {"ProcessingTime", d.ProcessingTime.count()}});
  }
  j["DownloadNodes"] = downloads;
  j["CalculationNodes"] = EmptyRecords(s.CalculationNodes);
  j["UploadNodes"] = EmptyRecords(s.UploadNodes);
  j["BucketUploadNodes"] = EmptyRecords(s.BucketUploadNodes);
  return j;
}

// Missing keys and non-array sections read as zero or empty. A present value of the wrong type, or
// an element that is not an object, makes the JSON library throw; the catch below returns that as
// an error.
util::Result<SetupRunStatistics> StatsFromJson(const Json& j) {
  try {
    SetupRunStatistics s;
    if (!j.is_object()) return util::Fail(util::Error("run statistics must be a JSON object"));
    // RunTime must be an integer count of nanoseconds, the unit StatsToJson writes.
    s.RunTime = std::chrono::nanoseconds(j.value("RunTime", std::int64_t{0}));
    if (auto it = j.find("LocationNodes"); it != j.end() && it->is_array()) {
      for (const Json& l : *it) s.LocationNodes.push_back({l.value("LocationType", ""), l.value("Name", "")});
    }
    if (auto it = j.find("InputNodes"); it != j.end() && it->is_array()) {
      for (const Json& i : *it) {
        InputNodeStats n;
        n.Name = i.value("Name", "");
        n.DataSize = i.value("DataSize", std::int64_t{0});
        n.Hash = i.value("Hash", "");
        n.Columns = i.value("Columns", std::int64_t{0});
        n.Rows = i.value("Rows", std::int64_t{0});
        // Sums is read only when it is an array, and a non-number inside it throws and fails the
        // read.
        if (auto sums = i.find("Sums"); sums != i.end() && sums->is_array()) n.Sums = sums->get<std::vector<double>>();
        n.FetchTime = std::chrono::nanoseconds(i.value("FetchTime", std::int64_t{0}));
        n.ProcessingTime = std::chrono::nanoseconds(i.value("ProcessingTime", std::int64_t{0}));
        s.InputNodes.push_back(std::move(n));
      }
    }
    if (auto it = j.find("DownloadNodes"); it != j.end() && it->is_array()) {
      for (const Json& d : *it) {
        s.DownloadNodes.push_back({d.value("Name", ""), d.value("DataSize", std::int64_t{0}), d.value("Hash", ""),
                                   std::chrono::nanoseconds(d.value("ProcessingTime", std::int64_t{0}))});
      }
    }
    s.CalculationNodes = CountOf(j, "CalculationNodes");
    s.UploadNodes = CountOf(j, "UploadNodes");
    s.BucketUploadNodes = CountOf(j, "BucketUploadNodes");
    return s;
  } catch (const std::exception& e) {
    return util::Fail(util::WrapErr(util::Error(e.what()), "error reading run statistics"));
  }
}

}  // namespace processing
