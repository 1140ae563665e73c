// End-to-end matrix formulas evaluated for a bucket upload: the foreign category of each
// item comes through a drill-down file from another bucket upload's project. Expected
// values worked out by hand from the cells below.

#include "processing/pipeline/bucket_matrix.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "processing/pipeline/runner.hpp"
#include "support/pipeline_helpers.hpp"
#include "support/pipeline_project.hpp"
#include "support/temp_dir.hpp"

namespace processing {
namespace {

using namespace processing::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::WriteFile;

// The bucket id in the JSON is what a formula's ForeignBucketID is matched against.
setup::Location Bucket(const std::string& name, const std::string& bucket) {
  return {name, "bucket", util::Format(R"({"organization_id":7,"bucket":"%s"})", bucket)};
}

// The foreign links file is tab separated. The own links file, with an empty separator here, is
// comma separated and is still read in the own drill-down case.
setup::Node TransformationNode(const std::string& file, const std::string& separator) {
  setup::Transformation t;
  t.File = file;
  t.Description.FieldSeparator = separator;
  return {"transformation", file, true, t, {}, {}};
}

// Items i1..i6 with their main categories; Twice depends on the formula.
legacy::XmlModel OwnModel(const legacy::XmlElementTypeMatrixFormula& f) {
  legacy::XmlNode mf = Matrix("Factor", f.Type, "Cls", "FCat", f.Cells);
  // Replaces the built formula element wholesale, so every field of f, such as priorities and
  // foreign bucket, takes effect.
  mf.Element.MatrixFormula = f;
  // Twice depends on Factor. Single is a SingleDataset matrix on Cls against Cls, which the normal
  // run already computes.
  return legacy::XmlModel{{Root(), mf, Calc("Twice", "[Factor] * 2"), Matrix("Single", "SingleDataset", "Cls", "Cls")}};
}

legacy::XmlElementTypeMatrixFormula Formula() {
  legacy::XmlElementTypeMatrixFormula f;
  f.Name = "Factor";
  f.Type = "End2End";
  f.MainBucketColumn = "Cls";
  f.ForeignBucketColumn = "FCat";
  f.ForeignBucketID = "foreign-b";
  f.ForeignPriority = {"A", "B"};
  // Row X has cells for foreign categories A, B, C and the empty one. Y has only an unparseable A
  // cell, and Z only the empty one.
  f.Cells = {{"X", "A", "1"}, {"X", "B", "2"}, {"X", "C", "3"}, {"X", "", "9"}, {"Y", "A", "abc"}, {"Z", "", "5"}};
  return f;
}

// Builds a manager directory with two bucket upload nodes. The foreign project is packed as
// foreign.tulx beside the two drill-down files, and the own project is run once before each Run.
struct Pass {
  testsupport::TempDir base;
  std::shared_ptr<testsupport::LogLines> log = std::make_shared<testsupport::LogLines>();
  std::shared_ptr<ProcessingManager> m = New({WithLogger(log)});
  std::unique_ptr<EngineProject> own;
  setup::Node own_location{"location", "main", true, Bucket("main", "main-a"), {}, {}};
  setup::Node foreign_location{"location", "far", true, Bucket("far", "foreign-b"), {}, {}};
  setup::Node foreign_links = TransformationNode("links", "\\t");
  setup::Node own_links = TransformationNode("own_links", "");
  setup::BucketUpload own_upload{"main.tulx", "own_links", "", "", "raw", "processed", "main"};
  setup::Node own_node{"bucketupload", "own", false, own_upload, {&own_location, &own_links}, {}};
  setup::Node foreign_node{"bucketupload",
                           "foreign",
                           false,
                           setup::BucketUpload{"foreign.tulx", "links", "", "", "raw", "processed", "far"},
                           {&foreign_location, &foreign_links},
                           {}};

  explicit Pass(const legacy::XmlElementTypeMatrixFormula& f) {
    // The project directory becomes base/acme_1, which Dir() returns.
    EXPECT_FALSE(m->setupDirectory(base.path().string(), "1", "acme"));
    // Registers both upload nodes on the manager, so the foreign bucket id can be resolved to the
    // foreign upload.
    for (setup::Node* n : {&own_node, &foreign_node}) {
      auto h = std::make_shared<RunNode>();
      h->Name = n->Name;
      h->node = n;
      m->allNodes.push_back(h);
    }
    testsupport::ProjectSpec foreign{{{"Part", "ID"}, {"FCat", "Text"}},
                                     legacy::XmlModel{{Root()}},
                                     testsupport::ImportSettings(),
                                     {{"p1", "A"}, {"p2", "B"}, {"p3", "C"}}};
    testsupport::WritePackedProject(Dir() / "foreign.tulx", foreign);
    // i1 links to p3, p2 and p1 in that order, i2 only to p3, and i6 only to p1.
    WriteFile(Dir() / "links", "Item\tPart\ni1\tp3\ni1\tp2\ni1\tp1\ni2\tp3\ni6\tp1\n");
    // Own links: i1 goes to p2 and i3 to p1.
    WriteFile(Dir() / "own_links", "Item,Part\ni1,p2\ni3,p1\n");
    own = std::make_unique<EngineProject>(std::vector<legacy::ImportColumn>{{"Item", "ID"}, {"Cls", "Text"}},
                                          OwnModel(f));
    own->Insert("RawData", {{"i1", "X"}, {"i2", "X"}, {"i3", "X"}, {"i4", "Y"}, {"i5", "W"}, {"i6", "Z"}});
    // This first run defers Factor and Twice, so both stay NULL until Run processes the End2End
    // formula.
    own->Check(m->ExecuteNodes(own->project));
  }
  std::filesystem::path Dir() const { return base / "acme_1"; }
  util::Error Run() {
    return ProcessMatrixFormulasForBucketUpload(*m, util::Context::Background(), own->project, own_node,
                                                std::get<setup::BucketUpload>(own_node.Elem));
  }
  std::vector<std::string> Values() {
    return own->Column(
        "SELECT Item || '=' || coalesce(Factor, 'NULL') || '/' || coalesce(Twice, 'NULL') "
        "FROM StateTable ORDER BY Item");
  }
};

TEST(BucketMatrixFormulas, ForeignCategoryByPriorityThroughTheDrilldown) {
  Pass p(Formula());
  util::Error e = p.Run();
  EXPECT_FALSE(e) << e.Message();
  // i1: links to C, B and A, A is preferred -> 1; i2: only C (unlisted) -> 3; i3: no link,
  // the empty foreign category -> 9; i4: its only cell is not a number -> 0; i5: no cells
  // for W -> 0; i6: A has no cell for Z, the empty one does -> 5.
  EXPECT_THAT(p.Values(), ElementsAre("i1=1/2", "i2=3/6", "i3=9/18", "i4=0/0", "i5=0/0", "i6=5/10"));
  // Single is only reported as already processed, while Factor is computed here.
  EXPECT_TRUE(p.log->Has("matrix formula 'Factor': processed successfully")) << p.log->All();
  EXPECT_TRUE(p.log->Has("matrix formula 'Single': SingleDataset, already processed during calculation"));
  EXPECT_TRUE(p.log->Has("matrix formula processing: recalculated dependent columns"));
  // The scratch tables and the foreign project's unpacked copy are gone.
  EXPECT_TRUE(p.own->Column("SELECT name FROM sqlite_master WHERE name LIKE 'lumex_orvex_%'").empty());
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(p.Dir())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  // Only the files the test wrote remain in the directory.
  EXPECT_THAT(files, ElementsAre("foreign.tulx", "links", "own_links"));
}

TEST(BucketMatrixFormulas, Variants) {
  struct Case {
    std::string name;
    std::function<void(legacy::XmlElementTypeMatrixFormula&)> change;
    std::vector<std::string> values;
    std::string log;
  };
  const std::vector<std::string> untouched = {"i1=NULL/NULL", "i2=NULL/NULL", "i3=NULL/NULL",
                                              "i4=NULL/NULL", "i5=NULL/NULL", "i6=NULL/NULL"};
  // Without priorities, i1 takes p3 (first in the file), so C gives 3. With the own file, i1
  // reaches p2 and B gives 2, i3 reaches p1 and A gives 1, and i2 has no link, so it gets 9. Cases
  // that fail leave every value NULL.
  const std::vector<Case> cases = {
      {"no priorities: the first row read wins",
       [](auto& f) { f.ForeignPriority.clear(); },
       {"i1=3/6", "i2=3/6", "i3=9/18", "i4=0/0", "i5=0/0", "i6=5/10"},
       "matrix formula 'Factor': processed successfully"},
      {"own drill-down file (comma separated)",
       [](auto& f) { f.UseOwnDrilldown = true; },
       {"i1=2/4", "i2=9/18", "i3=1/2", "i4=0/0", "i5=0/0", "i6=5/10"},
       "matrix formula 'Factor': processed successfully"},
      {"no foreign bucket", [](auto& f) { f.ForeignBucketID.clear(); }, untouched,
       "matrix formula 'Factor': End2End formula has no ForeignBucketID"},
      {"unknown foreign bucket", [](auto& f) { f.ForeignBucketID = "other"; }, untouched,
       "matrix formula 'Factor': no BucketUpload found for foreign bucket 'other'"},
      {"a NaN cell writes nothing", [](auto& f) { f.Cells[0].Value = "NaN"; }, untouched,
       "matrix formula 'Factor': writing result for item 'i1': value NaN is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Formula();
    c.change(f);
    // Each case gets a fresh directory, manager and project, so no state carries over.
    Pass p(f);
    util::Error e = p.Run();
    // A formula that failed is returned: the node must not send the column.
    EXPECT_EQ(static_cast<bool>(e), c.values == untouched) << e.Message();
    EXPECT_THAT(p.Values(), ::testing::ElementsAreArray(c.values));
    EXPECT_THAT(p.log->All(), HasSubstr(c.log));
    // The dependants are recalculated even after a failure (and fail on the empty column).
    EXPECT_THAT(
        p.log->All(),
        HasSubstr(c.values == untouched ? "matrix formula processing: error recalculating dependent columns: [Twice]"
                                        : "matrix formula processing: recalculated dependent columns"));
    // The scratch tables are dropped even when the formula fails.
    EXPECT_TRUE(p.own->Column("SELECT name FROM sqlite_master WHERE name LIKE 'lumex_orvex_%'").empty());
  }
}

}  // namespace
}  // namespace processing
