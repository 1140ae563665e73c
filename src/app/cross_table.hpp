#pragma once

// The cross table: one column aggregated over the values of two others.

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// Distinct values allowed on one axis.
inline constexpr std::size_t kCrossTableMaxAxisValues = 1000;

struct CrossTableData {
  std::vector<std::string> HeadersY;                              // headers_y
  std::vector<std::string> HeadersX;                              // headers_x
  std::map<std::string, std::map<std::string, double>> TableData;  // table_data: [x][y]
  std::map<std::string, double> TotalsY;                          // totals_y
  std::map<std::string, double> TotalsX;                          // totals_x
  double Total = 0;                                               // total

  friend bool operator==(const CrossTableData&, const CrossTableData&) = default;
};

void to_json(nlohmann::ordered_json& j, const CrossTableData& v);
void to_json(nlohmann::json& j, const CrossTableData& v);

}  // namespace app
