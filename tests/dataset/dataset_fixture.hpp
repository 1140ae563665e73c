#pragma once
// Shared pieces of the data-set tests: a small evaluated project and a run folder.

#include <gtest/gtest.h>

#include "processing/pipeline/runner.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/pipeline_project.hpp"
#include "support/temp_dir.hpp"

namespace dataset::testing {

using namespace processing::testing;

// Sales >= 100 is A, >= 10 is B, the rest C; Double is twice the sales.
inline testsupport::ProjectSpec SalesProject() {
  testsupport::ProjectSpec p;
  p.columns = {{"Id", "ID"}, {"Sales", "Number"}, {"Day", "Date"}};
  p.model = legacy::XmlModel{
      {Root(), Calc("Double", "[Sales] * 2"), Cat("ABC", {Dim("Sales", "ActualValues", {100, 10, 0})})}};
  p.settings = testsupport::ImportSettings();
  p.settings["ActiveCategorizationSetting"] = "ABC";
  p.raw_rows = {{"i1", 150, "2024-03-01 00:00:00"}, {"i2", 20.5, "2024-03-02 00:00:00"}};
  return p;
}

// A manager with a run folder and its temporary files in a folder of their own.
struct RunFolder {
  testsupport::TempDir base;
  testsupport::TempDir tmp;
  std::shared_ptr<testsupport::LogLines> log = std::make_shared<testsupport::LogLines>();
  std::shared_ptr<processing::ProcessingManager> m = processing::New({processing::WithLogger(log)});

  RunFolder() {
    EXPECT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
    m->tmpProvider = tmpfiles::NewTempProvider(tmp.path());
  }
  ~RunFolder() { (void)m->CloseInputDB(); }
  std::filesystem::path Dir() const { return base / "acme_1"; }
  bool TempEmpty() const { return std::filesystem::is_empty(tmp.path()); }
};

}  // namespace dataset::testing
