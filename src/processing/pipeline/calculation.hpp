#pragma once
// The calculation node: a project carried by the setup is fed with a data file of the
// run, evaluated again and written out as a project copy or as delimited files.

#include <filesystem>
#include <optional>
#include <string>

#include "processing/pipeline/runner.hpp"
#include "setup/records.hpp"

namespace processing {

NodeResult ProcessCalculationNode(RunState& run, setup::Node& node);

// Replaces the project's raw data by the run's data file (read with the project's own
// import settings), evaluates the whole model and packs the project into output.
util::Error InjectDataIntoProject(ProcessingManager& m, const std::filesystem::path& project,
                                  const std::string& input_file, const std::filesystem::path& output);

// Writes the described state-table columns of the packed project to the run folder's
// file; none when the description has no columns (nothing is written then).
util::Result<std::optional<std::string>> WriteCsvCalculationOutput(ProcessingManager& m,
                                                                   const std::filesystem::path& packed,
                                                                   const std::string& file,
                                                                   const setup::CsvCalculationOutput& out);
// Copies the packed project to the run folder's file.
util::Error CopyProjectCalculationOutput(ProcessingManager& m, const std::filesystem::path& packed,
                                         const std::string& file);

// Whether the file's first line (read up to 64 KiB) starts with the byte-order mark.
bool IsFileUTF8BOM(const std::filesystem::path& path);
bool IsFileUTF16LEBOM(const std::filesystem::path& path);

}  // namespace processing
