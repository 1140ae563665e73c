#pragma once
// Small helpers of the pipeline tests: a logger that keeps its lines, a file description
// with ";" between fields, and the minute stamp of "<now>" in upload names.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "processing/manager.hpp"
#include "setup/records.hpp"

namespace testsupport {

class LogLines : public processing::Logger {
 public:
  std::vector<std::string> lines;
  void LogValues(std::span<const util::FormatArg> values) override {
    lines.push_back(processing::JoinLogValues(values));
  }
  void LogfValues(std::string_view format, std::span<const util::FormatArg> values) override {
    lines.push_back(util::FormatArgs(format, values));
  }
  bool Has(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

// Columns given as (name, type).
inline setup::FileDescription SemicolonDesc(std::vector<std::pair<std::string, std::string>> columns) {
  setup::FileDescription d;
  d.FieldSeparator = ";";
  d.DefaultParsingOptions.DecimalSeparator = ".";
  for (auto& [name, type] : columns) d.Columns.push_back({name, type, {}, ""});
  return d;
}

// The local time as "20060102_1504".
inline std::string MinuteStamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M", &tm);
  return buf;
}

}  // namespace testsupport
