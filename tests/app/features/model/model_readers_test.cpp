/*
 * Tests the model readers that page scripts reach through the dispatcher's Call by operation name.
 * The first test opens a five-node model, writes three settings with UpdateSetting and reads each
 * one back. The same test looks nodes up by name and asks for a categorization's dependencies. The
 * second test checks that the name-based lookups fail with "project not loaded" when no project is
 * open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/cache/cache.hpp"
#include "app/core/bindings.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using Json = host::Json;

// Readers that scripts and the configurator call over the bridge.
using ModelReadersTest = ModelProjectTest;

// The cache is emptied first, so no entry left by an earlier test can answer these reads.
TEST_F(ModelReadersTest, ScriptsReadTheModelAndItsSettingsThroughTheContract) {
  cache::ClearAllCache();
  Open(ModelOf({RootNode(), CalcNode("Net", "[Sales]"), CalcNode("Twice", "[Net] * 2"), CatNode("ABC", {"Twice"}),
                MatrixNode("M", "ABC")}));
  auto bound = PageDispatcher();
  auto& d = *bound;
  // the settings as the page writes them
  ASSERT_TRUE(d.Call("UpdateSetting", {"ActiveCategorizationSetting", "ABC"}));
  ASSERT_TRUE(d.Call("UpdateSetting", {"OverViewSettings", Json{{"content", "Sales"},
                                                                {"aggregation", "SUM"},
                                                                {"decimals", true},
                                                                {"negatives", false},
                                                                {"percentage", false}}}));
  ASSERT_TRUE(d.Call(
      "UpdateSetting",
      {"CategorizationSettings",
       Json::array({Json{{"categorization", "Pre"}, {"abc_colors", nullptr}, {"master_categorization", "ABC"}},
                    Json{{"categorization", "Other"}, {"abc_colors", nullptr}, {"master_categorization", ""}}})}));

  // The lookup ignores case, so "twice" finds "Twice". The expected 2 is its place after Root and
  // Net.
  auto index = d.Call("GetNodeIndex", {"twice"});
  ASSERT_TRUE(index) << index.error().Message();
  EXPECT_EQ(*index, 2);
  auto missing = d.Call("GetNodeIndex", {"Nope"});
  // An unknown name is an error, and its message includes the name that was asked for.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "node not found (Nope)");

  auto node = d.Call("GetMatrixFormulaNode", {"M"});
  ASSERT_TRUE(node) << node.error().Message();
  EXPECT_EQ((*node)["NodeType"], "MatrixFormula");
  EXPECT_EQ((*node)["Element"]["MatrixFormula"]["MainBucketColumn"], "ABC");
  // For the matrix getters, a name that is not in the model yields a successful null result rather
  // than an error.
  EXPECT_EQ(*d.Call("GetMatrixFormulaNode", {"Gone"}), Json(nullptr));
  auto formula = d.Call("GetMatrixFormula", {"M"});
  ASSERT_TRUE(formula) << formula.error().Message();
  EXPECT_EQ((*formula)["Name"], "M");
  EXPECT_EQ(*d.Call("GetMatrixFormula", {"Gone"}), Json(nullptr));

  // the categorization node, as a script passes it back, depends on the two columns in evaluation order
  auto cat = d.Call("GetNodeIndex", {"ABC"});
  ASSERT_TRUE(cat);
  // The categorization is passed back as a node with its type, table name, stored index and
  // element name. No dimensions are included.
  auto model_node = Json{{"NodeType", "Categorization"},
                         {"TableName", app::CategorizationTableName("ABC")},
                         {"Index", *cat},
                         {"Element", Json{{"Categorization", Json{{"Name", "ABC"}}}}}};
  auto deps = d.Call("GetNodeDependenciesNodes", Json::array({model_node}));
  ASSERT_TRUE(deps) << deps.error().Message();
  std::vector<std::string> names;
  // Only calculated columns are collected. The expected order Net then Twice shows that Twice's
  // own dependency, Net, comes before it.
  for (const auto& n : *deps) {
    if (n["NodeType"] == "CalculatedColumn") names.push_back(n["Element"]["CalculatedColumn"]["Name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Net", "Twice"}));

  EXPECT_EQ(*d.Call("GetActiveCategorizationSetting", Json::array()), "ABC");
  auto overview = d.Call("GetOverviewSettings", Json::array());
  ASSERT_TRUE(overview) << overview.error().Message();
  EXPECT_EQ((*overview)["content"], "Sales");
  EXPECT_EQ((*overview)["aggregation"], "SUM");
  auto entries = d.Call("GetCategorizationSettings", Json::array());
  ASSERT_TRUE(entries) << entries.error().Message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0]["master_categorization"], "ABC");
  // Matching "abc" against the master_categorization "ABC" ignores case. "Other" is nobody's
  // master, so its list is empty.
  EXPECT_EQ(*d.Call("GetPreCategorizationNames", {"abc"}), Json::array({"Pre"}));
  EXPECT_EQ(*d.Call("GetPreCategorizationNames", {"Other"}), Json::array());
}

// Start runs the app without opening a project.
TEST_F(ModelReadersTest, ReadersFailWithoutAProject) {
  Start();
  auto bound = PageDispatcher();
  auto& d = *bound;
  // Each listed reader gets the same argument and is expected to fail the same way. SCOPED_TRACE
  // names the reader that breaks.
  for (const char* op : {"GetNodeIndex", "GetMatrixFormula", "GetMatrixFormulaNode"}) {
    SCOPED_TRACE(op);
    auto r = d.Call(op, {"ABC"});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), HasSubstr("project not loaded"));
  }
}

}  // namespace
}  // namespace apptest
