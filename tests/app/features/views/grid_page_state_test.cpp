// Pages of the grid read beside an evaluation that changes how many rows there are: each
// page answers one state, its row count, its total and its rows all from the results
// before the evaluation or all from those after it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using Json = host::Json;

constexpr int kItems = 120000;
constexpr int kPage = 200;
constexpr int kReaders = 4;

std::string ItemId(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "I%06d", i);
  return id;
}

// Each of 1..kItems once, out of the items' order.
int Sales(int i) { return (i * 7) % kItems + 1; }

// The grid's rows in its default order (by ItemID) when the pre-filter keeps Sales > cut.
std::vector<std::string> ItemsAbove(int cut) {
  std::vector<std::string> ids;
  for (int i = 0; i < kItems; ++i) {
    if (Sales(i) > cut) ids.push_back(ItemId(i));
  }
  return ids;
}

// One page as a reader got it.
struct Page {
  std::int64_t offset = 0;
  std::int64_t row_count = -1;
  std::int64_t total = -1;
  std::vector<std::string> ids;
  std::string error;
};

// kItems items and a calculated column, evaluated once without a pre-filter.
class GridPageStateTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Sales", "Number"}};
    spec.rows = 0;
    auto margin = Node("CalculatedColumn", "calculated_Margin", 1);
    margin.Element.CalculatedColumn.Name = "Margin";
    margin.Element.CalculatedColumn.DefaultFormula.FormulaString = "[Sales] * 2";
    auto root = Node("Root", "RawData", 0);
    root.Element.DataTableName = "RawData";
    root.Element.FilteredTableName = "RawData";
    spec.model.Nodes = {root, margin};
    OpenProject(spec, "grid.tulx");
    dispatcher_ = PageDispatcher();
    ASSERT_TRUE(dispatcher_);

    auto& db = app_->Current().Project->Db;
    const auto ctx = util::Context::Background();
    auto tx = db.Begin(ctx);
    ASSERT_TRUE(tx) << tx.error().Message();
    auto insert = tx->Prepare("INSERT INTO RawData (ItemID, Sales) VALUES (?, ?)");
    ASSERT_TRUE(insert) << insert.error().Message();
    for (int i = 0; i < kItems; ++i) {
      auto r = insert->Exec(ctx, {ItemId(i), static_cast<double>(Sales(i))});
      ASSERT_TRUE(r) << r.error().Message();
    }
    insert->Finalize();
    ASSERT_FALSE(tx->Commit());
    auto evaluated = Call("RecalculateAllData");
    ASSERT_TRUE(evaluated) << evaluated.error().Message();
    states_.emplace(kItems, ItemsAbove(0));
  }

  util::Result<Json> Call(const std::string& op, Json args = Json::array()) { return dispatcher_->Call(op, args); }

  Page Read(std::int64_t offset) {
    Page page;
    page.offset = offset;
    auto got = Call("GetData", Json::array({kPage, offset, "", "asc", "", "", Json::array({"ItemID", "Sales"}),
                                            Json::array()}));
    if (!got) {
      page.error = got.error().Message();
      return page;
    }
    page.row_count = got->at("row_count").get<std::int64_t>();
    page.total = got->at("total_row_count").get<std::int64_t>();
    for (const auto& row : got->at("rows")) page.ids.push_back(row.at("ItemID").get<std::string>());
    return page;
  }

  // Sets the pre-filter to keep Sales > cut (it removes the rows its criteria match) and
  // evaluates while kReaders threads read pages ending near the end of the new results;
  // returns every page they read.
  std::vector<Page> EvaluateBesideReads(int cut) {
    states_.emplace(kItems - cut, ItemsAbove(cut));
    const Json criterion = {{"LogicOperator", "AND"},
                            {"Column", {{"Name", "Sales"}, {"ColumnType", "Number"}}},
                            {"CompareType", "EqualOrLess"},
                            {"Target", Json::array({std::to_string(cut)})}};
    auto filtered = Call("UpdateFilter", Json::array({Json::array({criterion})}));
    EXPECT_TRUE(filtered) << (filtered ? "" : filtered.error().Message());
    const std::int64_t last = kItems - cut - 1;
    std::atomic<bool> done{false};
    std::mutex mu;
    std::vector<Page> pages;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        // The offset moves from page to page: few pages come from the cache of pages.
        for (std::int64_t n = r; !done.load(); n += kReaders) {
          Page page = Read(last - n % (kPage - 1));
          std::lock_guard lock(mu);
          pages.push_back(std::move(page));
        }
      });
    }
    auto evaluated = Call("RecalculateAllData");
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_TRUE(evaluated) << (evaluated ? "" : evaluated.error().Message());
    return pages;
  }

  // What is wrong with a page: empty when it is one of the known states.
  std::string Fault(const Page& page) const {
    if (!page.error.empty()) return page.error;
    auto state = states_.find(page.row_count);
    const std::string at = "offset " + std::to_string(page.offset) + ", row_count " +
                           std::to_string(page.row_count) + ", total_row_count " + std::to_string(page.total) + ", " +
                           std::to_string(page.ids.size()) + " rows";
    if (state == states_.end()) return at + ": a count of no state";
    if (page.total != page.row_count) return at + ": the total is another state's";
    const auto& ids = state->second;
    const auto first = std::min<std::size_t>(page.offset, ids.size());
    const auto end = std::min<std::size_t>(first + kPage, ids.size());
    if (page.ids != std::vector<std::string>(ids.begin() + first, ids.begin() + end)) {
      return at + ": the rows are another state's";
    }
    return "";
  }

  std::unique_ptr<host::Dispatcher> dispatcher_;
  std::map<std::int64_t, std::vector<std::string>> states_;  // the rows of each count
};

TEST_F(GridPageStateTest, EveryPageReadBesideAnEvaluationIsOneState) {
  // Fewer rows, fewer again, then more.
  for (int cut : {40000 - 1, 80000 - 1, 40000 - 1}) {
    SCOPED_TRACE("pre-filter Sales > " + std::to_string(cut));
    const std::vector<Page> pages = EvaluateBesideReads(cut);
    EXPECT_GE(pages.size(), static_cast<std::size_t>(kReaders));
    std::vector<std::string> faults;
    for (const Page& page : pages) {
      if (std::string fault = Fault(page); !fault.empty()) faults.push_back(fault);
    }
    EXPECT_EQ(faults, std::vector<std::string>{}) << faults.size() << " of " << pages.size() << " pages";
    // Once the evaluation has answered, pages are of its results.
    const Page after = Read(kItems - cut - 1);
    EXPECT_EQ(Fault(after), "");
    EXPECT_EQ(after.row_count, kItems - cut);
  }
}

}  // namespace
}  // namespace apptest
