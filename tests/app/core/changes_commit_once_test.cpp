// Changes the page makes to settings, the filter and the model commit in one transaction
// each: a read beside them sees all of a change or none of it.

#include <gtest/gtest.h>

#include "app/settings/records.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using Json = host::Json;

class ChangesCommitOnceTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    Open(ModelOf({RootNode(), CalcNode("Margin", "[Sales] * 2")}),
         {{"ConnectedLumexSetup", R"({"columns":[{"bucket":"p1"},{"bucket":"s1"},{"bucket":"m1"}]})"}});
    auto& db = app_->Current().Project->Db;
    for (const char* sql : {"CREATE TABLE lumex_p1_drilldown (Item TEXT, Qty REAL, PDate TEXT)",
                            "CREATE TABLE lumex_s1_drilldown (Item TEXT, Qty REAL, SDate TEXT)"}) {
      ASSERT_TRUE(db.Exec(util::Context::Background(), sql)) << sql;
    }
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
  }
  std::unique_ptr<host::Dispatcher> page_;
};

TEST_F(ChangesCommitOnceTest, EachChangeIsOneCommit) {
  settings::E2ETransactionSettings transactions;
  transactions.ReferenceIDColumn = "Item";
  transactions.ProcurementUnitsColumn = "Qty";
  transactions.ProcurementDateColumn = "PDate";
  transactions.SaleUnitsColumn = "Qty";
  transactions.SaleDateColumn = "SDate";
  const Json criterion = {{"LogicOperator", "AND"},
                          {"Column", {{"Name", "Group"}, {"Type", "Text"}}},
                          {"CompareType", "Equal"},
                          {"Target", {"Group1"}}};
  legacy::XmlElementTypeCalculatedColumn margin;
  margin.Name = "Margin";
  margin.DefaultFormula.FormulaString = "[Sales] * 2";
  struct Case {
    std::string operation;
    Json args;
  };
  const std::vector<Case> cases = {
      {"UpdateSetting", Json::array({"ActiveTabSetting", "kpi"})},
      // The settings and the indexes of the drill-down tables they name.
      {"UpdateE2ETransactionSettings", Json::array({Json(transactions)})},
      // The model and the cleared row count.
      {"UpdateFilter", Json::array({Json::array({criterion})})},
      {"RenameCalculatedColumn", Json::array({Json(margin), "Profit"})},
  };
  dbtools::Pool& db = app_->Current().Project->Db;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::int64_t before = db.MainCommits();
    auto done = page_->Call(c.operation, c.args);
    ASSERT_TRUE(done) << done.error().Message();
    EXPECT_EQ(db.MainCommits() - before, 1);
  }
  // The indexes came with the settings.
  auto indexes = db.QueryRow(util::Context::Background(),
                             "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'lumex_%'");
  ASSERT_TRUE(indexes);
  EXPECT_EQ((*indexes)[0].AsInt(), 2);
}

}  // namespace
}  // namespace apptest
