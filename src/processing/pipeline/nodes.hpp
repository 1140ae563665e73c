#pragma once
// The node processors the runner dispatches to.

#include <string>

#include "processing/pipeline/runner.hpp"
#include "setup/records.hpp"

namespace processing {

NodeResult ProcessInputNode(RunState& run, setup::Node& node, const LocationFetcher& fetch);
NodeResult ProcessDownloadNode(RunState& run, setup::Node& node, const LocationFetcher& fetch);
NodeResult ProcessTransformationNode(RunState& run, setup::Node& node);
NodeResult ProcessAggregationNode(RunState& run, setup::Node& node);
NodeResult ProcessUploadNode(RunState& run, setup::Node& node, const UploadSender& send);

// Writes a table of the run's database to a delimited file (0600).
util::Error ExportTable(ProcessingManager& m, const std::string& table, const std::string& path,
                        const setup::FileDescription& d);

// Whole days of a - b, truncated toward zero.
std::int64_t DaysBetweenDates(TimePoint a, TimePoint b);

// The ZeroDayDataSet aggregation into table (already created), given its arguments; the
// history ends on the run's day unless an eighth argument names another.
util::Error ZeroDayDataSet(ProcessingManager& m, const std::string& table, const std::vector<std::string>& args,
                           TimePoint date);

// The number of the setup's queries that call each of the program's own SQL functions.
util::Result<std::map<std::string, int>> GetCustomSQLiteFunctions(const setup::Setup& s);

// Every column name of the description must be printable ("Columns fail validation").
util::Error ValidateColumns(const setup::FileDescription& d);

// Number and date forms of the export.
std::string FormatDecimals(const std::string& value, const std::string& separator);
util::Result<std::string> FormatDates(const std::string& value, const std::string& format);

}  // namespace processing
