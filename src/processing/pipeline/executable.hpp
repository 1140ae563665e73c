#pragma once
// Executable nodes: an embedded Python or R script run by a configured interpreter in the
// run folder, its output loaded into the run's database (plain form), or a Python
// pipeline script given a definition and a JSON payload that writes its table itself.

#include <chrono>
#include <functional>
#include <string>

#include "setup/graph.hpp"
#include "setup/records.hpp"

namespace processing {

struct RunState;
struct NodeResult;
using TimePoint = std::chrono::system_clock::time_point;

struct ExecutableSettings {
  std::string python;   // absolute path of the Python interpreter
  std::string rscript;  // absolute path of Rscript
  std::chrono::milliseconds limit = std::chrono::minutes(15);
  // The clock the limit is measured on.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

NodeResult ProcessExecutableNode(RunState& run, setup::Node& node, const ExecutableSettings& settings);

// The payload document of the pipeline form (two blanks of indentation, no final line break).
std::string PipelinePayload(const setup::Executable& e, const std::string& input_db, TimePoint date);

// The absolute path of a program: the text itself when absolute, else the first match on PATH.
std::string FindProgram(const std::string& name);

}  // namespace processing
