// Reads in one transaction: a read sees each change whole or not at all.

#include "app/core/read_pass.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/cache/cache.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using Json = host::Json;

class ReadPassTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    cache::ClearAllCache();
    Open(ModelOf({RootNode(), CalcNode("Margin", "[Sales] * 2")}));
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
  }

  Json Call(host::Dispatcher& page, const std::string& operation, Json args = Json::array()) {
    auto answer = page.Call(operation, args);
    EXPECT_TRUE(answer) << operation << ": " << (answer ? "" : answer.error().Message());
    return answer ? *answer : Json();
  }

  // The column names of a list of columns, or of a page's columns.
  static std::set<std::string> ColumnNames(const Json& columns) {
    std::set<std::string> out;
    const Json& list = columns.is_object() ? columns.value("columns", Json::array()) : columns;
    if (!list.is_array()) return out;
    for (const auto& c : list) out.insert(c.value("name", ""));
    return out;
  }

  // A change made by another page on another thread, while this thread reads.
  void OnAnotherPage(const std::string& operation, Json args) {
    std::thread([&] {
      auto other = PageDispatcher();
      ASSERT_TRUE(other);
      auto done = other->Call(operation, args);
      ASSERT_TRUE(done) << operation << ": " << done.error().Message();
    }).join();
  }

  std::unique_ptr<host::Dispatcher> page_;
};

// Everything a read pass reads comes from the project as it was when the pass began: a
// change committed meanwhile is seen by the next read whole, and by this one not at all.
TEST_F(ReadPassTest, AChangeCommittedDuringAReadIsSeenByTheNextReadOnly) {
  Call(*page_, "UpdateSetting", Json::array({"ActiveTabSetting", "grid"}));
  legacy::XmlElementTypeCalculatedColumn added;
  added.Name = "Added";
  added.DefaultFormula.FormulaString = "[Sales] + 1";
  {
    const app::ReadPass read(*app_);
    EXPECT_EQ(Call(*page_, "GetSettings")["ActiveTabSetting"], "grid");
    const std::set<std::string> columns = ColumnNames(Call(*page_, "GetAllColumns"));
    ASSERT_TRUE(columns.contains("Sales"));

    // Changes run beside the read: a setting and a new column, which is also shown.
    OnAnotherPage("UpdateSetting", Json::array({"ActiveTabSetting", "kpi"}));
    OnAnotherPage("CreateCalculatedColumn", Json::array({Json(added)}));

    EXPECT_EQ(Call(*page_, "GetSettings")["ActiveTabSetting"], "grid");
    EXPECT_EQ(ColumnNames(Call(*page_, "GetAllColumns")), columns);
    const Json page = Call(*page_, "GetData", Json::array({10, 0, "", "asc", "", "", Json::array(), Json::array()}));
    EXPECT_FALSE(ColumnNames(page).contains("Added"));
  }
  // What the pass read and stored in the caches is not what later reads get.
  EXPECT_EQ(Call(*page_, "GetSettings")["ActiveTabSetting"], "kpi");
  EXPECT_TRUE(ColumnNames(Call(*page_, "GetAllColumns")).contains("Added"));
  const Json page = Call(*page_, "GetData", Json::array({10, 0, "", "asc", "", "", Json::array(), Json::array()}));
  EXPECT_TRUE(ColumnNames(page).contains("Added"));
}

// A storm of model edits on one page and grid reads on another: every page answers, and
// each row holds every column the page names.
TEST_F(ReadPassTest, GridReadsBesideModelEditsAlwaysSeeWholeEdits) {
  auto reader_page = PageDispatcher();
  ASSERT_TRUE(reader_page);
  const Json request = Json::array({50, 0, "", "asc", "", "", Json::array(), Json::array()});
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<int> reads{0};
  std::string failure;  // written by the reader only, read after it ends
  std::thread reader([&] {
    while (!stop.load() && !failed.load()) {
      auto page = reader_page->Call("GetData", request);
      if (!page) {
        failure = page.error().Message();
      } else {
        const std::set<std::string> named = ColumnNames(*page);
        for (const auto& row : (*page)["rows"]) {
          for (const auto& name : named) {
            if (!row.contains(name)) failure = "a row without the column " + name;
          }
        }
      }
      if (!failure.empty()) failed.store(true);
      reads.fetch_add(1);
    }
  });
  legacy::XmlElementTypeCalculatedColumn column;
  column.DefaultFormula.FormulaString = "[Sales] * 3";
  auto edit = [&](const std::string& operation, Json args) -> util::Result<Json> {
    auto done = page_->Call(operation, args);
    if (!done) ADD_FAILURE() << operation << ": " << done.error().Message();
    return done;
  };
  for (int i = 0; i < 30 && !failed.load(); ++i) {
    // Each round waits for a read, so that they overlap however the threads are scheduled.
    const int before = reads.load();
    while (reads.load() == before && !failed.load()) std::this_thread::yield();
    column.Name = "Storm " + std::to_string(i);
    if (!edit("CreateCalculatedColumn", Json::array({Json(column)}))) break;
    auto categorization = edit("CreateCategorization", Json::array());
    if (!categorization) break;
    if (!edit("DeleteCategorization", Json::array({*categorization}))) break;
    if (!edit("DeleteCalculatedColumn", Json::array({Json(column)}))) break;
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace apptest
