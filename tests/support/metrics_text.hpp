#pragma once
// Reads the Prometheus text exposition format back: every sample line "name value" after
// its "# TYPE name gauge" line. Lines that break the format are returned in bad.

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct PrometheusSamples {
  std::vector<std::string> names;  // in file order
  std::map<std::string, double> values;
  std::vector<std::string> bad;
};

inline PrometheusSamples ParsePrometheus(const std::string& text) {
  PrometheusSamples out;
  std::istringstream in(text);
  std::string line, typed;
  while (std::getline(in, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      if (type != "gauge" && type != "counter") out.bad.push_back(line);
      typed = name;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const auto blank = line.find(' ');
    if (blank == std::string::npos || line.substr(0, blank) != typed) {
      out.bad.push_back(line);
      continue;
    }
    std::size_t used = 0;
    const std::string value = line.substr(blank + 1);
    double v = 0;
    try {
      v = std::stod(value, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != value.size()) {
      out.bad.push_back(line);
      continue;
    }
    out.names.push_back(typed);
    out.values[typed] = v;
  }
  return out;
}

}  // namespace testsupport
