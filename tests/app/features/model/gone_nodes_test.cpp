// Edits of a node that another page removed meanwhile: the answer names the node, and
// nothing changes.

#include <gtest/gtest.h>

#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using Json = host::Json;

class GoneNodesTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    Open(ModelOf({RootNode(), CalcNode("Margin", "[Sales] * 2"), CatNode("ABC", {"Sales"})}));
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
  }
  std::unique_ptr<host::Dispatcher> page_;
};

TEST_F(GoneNodesTest, AnEditOfARemovedNodeSaysTheNodeIsNotFound) {
  // The records as the page held them before another page removed them.
  const Json column = Json(CalcNode("Gone Column", "[Sales] * 3").Element.CalculatedColumn);
  const Json categorization = Json(CatNode("New Categorization", {"Sales"}).Element.Categorization);
  const Json kept = Json(CatNode("ABC", {"Sales"}).Element.Categorization);
  const Json formula = Json(MatrixNode("Gone Formula", "ABC").Element.MatrixFormula);
  app::CreateCombinedCategorizationData combined;
  combined.BaseCategorization = CatNode("Gone Master", {"Sales"}).Element.Categorization;
  combined.PreCategorizationSetups = {{"Gone Pre", {}, "Gone Pre"}};
  struct Case {
    std::string operation;
    Json args;
    std::string message;
  };
  const std::string gone_column = "node not found (Gone Column)";
  const std::string gone_categorization = "node not found (New Categorization)";
  const std::string gone_formula = "matrix formula 'Gone Formula' not found";
  const std::vector<Case> cases = {
      {"UpdateCalculatedColumn", Json::array({column}), gone_column},
      {"RenameCalculatedColumn", Json::array({column, "Renamed"}), gone_column},
      {"DuplicateCalculatedColumn", Json::array({column}), gone_column},
      {"DeleteCalculatedColumn", Json::array({column}), gone_column},
      {"UpdateCategorization", Json::array({categorization}), gone_categorization},
      {"RenameCategorization", Json::array({categorization, "Renamed"}), gone_categorization},
      {"DuplicateCategorization", Json::array({categorization}), gone_categorization},
      {"DeleteCategorization", Json::array({categorization}), gone_categorization},
      {"ReplaceCategorizationInModel", Json::array({categorization, kept}), gone_categorization},
      {"ReplaceCategorizationInModel", Json::array({kept, categorization}), gone_categorization},
      {"UpdateCombinedCategorization", Json::array({Json(combined), "Gone Master"}),
       "error getting main categorization (Gone Master) in UpdateCombinedCategorization :: "
       "no categorization found with name Gone Master"},
      {"UpdateMatrixFormula", Json::array({formula}), gone_formula},
      {"RenameMatrixFormula", Json::array({"Gone Formula", "Renamed"}), gone_formula},
      {"DuplicateMatrixFormula", Json::array({"Gone Formula"}), gone_formula},
      {"DeleteMatrixFormula", Json::array({"Gone Formula"}), gone_formula},
      {"ProcessMatrixFormula", Json::array({"Gone Formula"}), gone_formula},
  };
  const auto tables = DatabaseTables(*app_);
  const auto model = Stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.args.dump());
    auto answer = page_->Call(c.operation, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Message(), c.message);
    EXPECT_EQ(DatabaseTables(*app_), tables);
    EXPECT_EQ(Stored(), model);
  }
}

// The race as two pages make it with a matrix formula on the categorization that stays:
// the replacement by the removed one is refused, and the formula keeps reading the one
// that is there, so the model still evaluates.
TEST_F(GoneNodesTest, AReplacementByARemovedCategorizationIsRefused) {
  const auto keep_record = CatNode("Keep", {"Sales"}).Element.Categorization;
  const auto gone_record = CatNode("Gone", {"Sales"}).Element.Categorization;
  ASSERT_FALSE(app::CreateMultipleCategorizations(*app_, {keep_record, gone_record}));
  const Json keep = Json(keep_record);
  const Json gone = Json(gone_record);
  auto made = page_->Call("CreateMatrixFormula", Json::array({Json(MatrixNode("Prio", "Keep").Element.MatrixFormula)}));
  ASSERT_TRUE(made) << made.error().Message();
  auto other_page = PageDispatcher();
  ASSERT_TRUE(other_page);
  ASSERT_TRUE(other_page->Call("DeleteCategorization", Json::array({gone})));

  auto replaced = page_->Call("ReplaceCategorizationInModel", Json::array({keep, gone}));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().Message(), "node not found (Gone)");
  auto formula = page_->Call("GetMatrixFormula", Json::array({"Prio"}));
  ASSERT_TRUE(formula) << formula.error().Message();
  EXPECT_EQ(formula->at("MainBucketColumn"), "Keep");
  auto evaluated = page_->Call("RecalculateAllData", Json::array());
  EXPECT_TRUE(evaluated) << evaluated.error().Message();
}

// A model that reads columns that are not there (a file from elsewhere, or one written
// before such edits were refused) cannot be evaluated: the page's answer names the nodes
// and the columns they miss.
TEST_F(GoneNodesTest, AnEvaluationOfAModelReadingMissingColumnsNamesThem) {
  auto model = app_->Current().Project->ExtractModel();
  ASSERT_TRUE(model);
  for (auto node : {CalcNode("Net", "[Sales] * [Lost]"), MatrixNode("Prio", "Gone")}) {
    node.Index = static_cast<std::int64_t>(model->Nodes.size());
    model->Nodes.push_back(node);
  }
  ASSERT_FALSE(app::UpdateModel(*app_, *model, true));

  auto evaluated = page_->Call("RecalculateAllData", Json::array());
  ASSERT_FALSE(evaluated);
  EXPECT_EQ(evaluated.error().Message(),
            "something went wrong while processing data: column: Net (missing column(s): Lost); "
            "matrixformula: Prio (missing column(s): Gone)");
}

// The race as two pages make it: one removes a categorization, the other renames it from
// the record it still shows.
TEST_F(GoneNodesTest, ARenameAfterAnotherPageRemovedTheCategorizationNamesIt) {
  auto made = page_->Call("CreateCategorization", Json::array());
  ASSERT_TRUE(made) << made.error().Message();
  const Json record = *made;
  auto other_page = PageDispatcher();
  ASSERT_TRUE(other_page);
  ASSERT_TRUE(other_page->Call("DeleteCategorization", Json::array({record})));
  auto renamed = page_->Call("RenameCategorization", Json::array({record, "Mine"}));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message(), "node not found (" + record["Name"].get<std::string>() + ")");
  EXPECT_FALSE(HasTable("categorization_Mine"));
}

}  // namespace
}  // namespace apptest
