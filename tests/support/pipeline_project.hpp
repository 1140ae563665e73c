#pragma once
// A packed project file (.tulx) for the pipeline tests: imported columns, a model, the
// import settings and raw rows, evaluated by the engine before packing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "legacy/project_file.hpp"
#include "processing/builders.hpp"
#include "processing/manager.hpp"
#include "processing/project_fixture.hpp"
#include "util/file.hpp"

namespace testsupport {

struct ProjectSpec {
  std::vector<legacy::ImportColumn> columns;
  legacy::XmlModel model;
  std::map<std::string, std::string> settings;
  std::vector<std::vector<dbtools::Value>> raw_rows;
};

// The import settings of a ";"-separated UTF-8 file with "." decimals and ISO dates.
inline std::map<std::string, std::string> ImportSettings() {
  return {{"ImportFieldDelimiter", ";"},   {"ImportDecimalSeparator", "."},
          {"ImportThousandSeparator", ""}, {"ImportDateFormat", "yyyy-mm-dd"},
          {"ImportEncoding", "UTF-8"},     {"ImportedFileModifiedDateTime", "05/17/2024 10:00:00"}};
}

// Builds, evaluates and packs the project into path.
inline void WritePackedProject(const std::filesystem::path& path, const ProjectSpec& spec) {
  processing::testing::EngineProject p(spec.columns, spec.model);
  p.Insert("RawData", spec.raw_rows);
  for (const auto& [k, v] : spec.settings) p.Check(p.project.UpdateSetting(k, v));
  auto m = processing::New();
  p.Check(m->ExecuteNodes(p.project));
  auto out = util::File::Create(path);
  ASSERT_TRUE(out) << out.error().Message();
  p.Check(legacy::PackToFile(p.project, *out));
  p.Check(out->Close());
}

}  // namespace testsupport
