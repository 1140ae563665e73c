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
  struct Case {
    std::string operation;
    Json args;
    std::string node;
  };
  const std::vector<Case> cases = {
      {"UpdateCalculatedColumn", Json::array({column}), "Gone Column"},
      {"RenameCalculatedColumn", Json::array({column, "Renamed"}), "Gone Column"},
      {"DuplicateCalculatedColumn", Json::array({column}), "Gone Column"},
      {"DeleteCalculatedColumn", Json::array({column}), "Gone Column"},
      {"UpdateCategorization", Json::array({categorization}), "New Categorization"},
      {"RenameCategorization", Json::array({categorization, "Renamed"}), "New Categorization"},
      {"DeleteCategorization", Json::array({categorization}), "New Categorization"},
  };
  const auto tables = DatabaseTables(*app_);
  const auto nodes = NodeNames(Stored());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto answer = page_->Call(c.operation, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Message(), "node not found (" + c.node + ")");
    EXPECT_EQ(DatabaseTables(*app_), tables);
    EXPECT_EQ(NodeNames(Stored()), nodes);
  }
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
