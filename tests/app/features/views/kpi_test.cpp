/*
 * Checks how KPI tiles stored in the analysis settings become values. The fixture swaps the
 * values-per-category source for a recorder, so each test sees which requests a tile list
 * produces, in what order, and with which table and slicer, and which calls the cache answers
 * instead. A test first writes tiles through Tiles, then reads them through GetKpiData or
 * GetKpiDataFromPos or their limit-slicer forms. Only after that does it read the recorded
 * requests, under the same mutex the source takes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/cache/cache.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fills only the placement, the column and the aggregation; every other field of the tile keeps
// its default.
settings::KpiViewSettings Tile(std::string id, std::int64_t x, std::int64_t y, std::string column,
                               std::string aggregation) {
  settings::KpiViewSettings t;
  t.ID = std::move(id);
  t.X = x;
  t.Y = y;
  t.ColumnName = std::move(column);
  t.Aggregation = std::move(aggregation);
  return t;
}

// Stands in for the values per category: records each request and answers with the
// column's name length as its total.
class KpiTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenProject();
    // The caches are emptied before any tile is read, so a test's first call reaches the recording
    // source and not a value kept by an earlier test.
    cache::ClearAllCache();
    app_->SetCategorizationValuesSource(
        [this](app::App&, const app::categorizationDataParams& p) -> util::Result<app::CategorizationData> {
          // requests_ is only touched under mu_, here and in Requests, which hands back a copy
          // rather than a reference to the list.
          std::lock_guard lock(mu_);
          requests_.push_back(p);
          // MEDIAN is the one aggregation that fails, so a test can make a single tile fail while
          // its neighbours succeed.
          if (p.Aggregation == "MEDIAN") return util::Fail(util::Error("invalid aggregation"));
          app::CategorizationData d;
          d.CategoryValueMap = {{"A", 1.5}, {"B", 2}};
          // The total is the length of the column name: Sales gives 5 and ItemID gives 6, so a
          // value alone shows which tile it came from.
          d.TotalValue = static_cast<double>(p.AggregationColumn.size());
          d.TotalCount = 3;
          d.FilteredCount = 2;
          return d;
        });
  }
  void TearDown() override {
    // Emptied again so that cached tile values do not carry over into the next test.
    cache::ClearAllCache();
    AppTest::TearDown();
  }

  void Tiles(const std::vector<settings::KpiViewSettings>& tiles) {
    // The result is falsy when the tiles were stored, so any error stops the test here.
    ASSERT_FALSE(UpdateSetting(*app_, "MyAnalysisSettings", tiles));
  }

  std::vector<app::categorizationDataParams> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  std::mutex mu_;
  std::vector<app::categorizationDataParams> requests_;
};

TEST_F(KpiTest, NoTilesGiveAnEmptyList) {
  auto all = GetKpiData(*app_, "ABC", {});
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_THAT(*all, IsEmpty());
  // No tiles means no request at all, not a request with nothing to aggregate.
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(KpiTest, EveryTileInStoredOrderWithItsSetting) {
  Tiles({Tile("t1", 0, 0, "Sales", "SUM"), Tile("t2", 1, 0, "ItemID", "COUNT")});
  const std::vector<legacy::XmlCriterion> criteria = {{"AND", {"Group", "Text"}, "Equal", {"Group1"}}};
  auto all = GetKpiData(*app_, "ABC", criteria);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Tile.ID, "t1");
  EXPECT_EQ((*all)[1].Tile.ID, "t2");
  // 6 is the length of ItemID, so the second entry holds the second tile's values.
  EXPECT_EQ((*all)[1].Values.TotalValue, 6.0);

  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Table, "StateTable");
  EXPECT_EQ(reqs[0].CategorizationName, "ABC");
  EXPECT_EQ(reqs[0].AggregationColumn, "Sales");
  EXPECT_EQ(reqs[0].Aggregation, "SUM");
  EXPECT_EQ(reqs[0].Slicer, criteria);
  // Without a limit slicer the criteria travel unchanged as the slicer, and WithLoad stays false.
  EXPECT_FALSE(reqs[0].HasLimitSlicer);
  EXPECT_FALSE(reqs[0].WithLoad);
  EXPECT_EQ(reqs[1].Aggregation, "COUNT");

  // One flat object: the values, then the tile's fields.
  auto json = nlohmann::ordered_json((*all)[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("category_value_map", "total_value", "total_count", "filtered_count", "id", "x", "y",
                                "column", "aggregation", "percentage", "decimals", "negatives"));
  EXPECT_EQ(json["column"], "Sales");
  EXPECT_EQ(json["category_value_map"]["A"], 1.5);
  EXPECT_EQ(json["filtered_count"], 2);
}

TEST_F(KpiTest, SingleTileByPosition) {
  // Two tiles share position (1,2); the first one stored is returned, and the duplicate still
  // shows in the full list of three.
  Tiles({Tile("first", 1, 2, "Sales", "SUM"), Tile("second", 1, 2, "Group", "COUNT"), Tile("other", 0, 0, "X", "MAX")});
  auto one = GetKpiDataFromPos(*app_, "ABC", 1, 2, {});
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->Tile.ID, "first");
  auto all = GetKpiData(*app_, "ABC", {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  auto missing = GetKpiDataFromPos(*app_, "ABC", 2, 5, {});
  ASSERT_FALSE(missing);
  // A position with no tile is an error naming both coordinates, not an empty tile.
  EXPECT_EQ(missing.error().Message(), "error kpi settings with position x: 2, y:5 not found");
}

TEST_F(KpiTest, LimitSlicerMovesTheCriteriaIntoTheTable) {
  Tiles({Tile("t1", 0, 0, "ItemID", "COUNT")});
  app::LimitSlicer top;
  top.sort_direction = "desc";
  top.sort_column = {"Sales", "Number"};
  top.limit = 10;
  const std::vector<legacy::XmlCriterion> criteria = {{"AND", {"Group", "Text"}, "Equal", {"Group1"}}};
  ASSERT_TRUE(GetKpiDataWithLimitSlicer(*app_, "ABC", criteria, top));
  ASSERT_TRUE(GetKpiDataFromPosWithLimitSlicer(*app_, "ABC", 0, 0, criteria, top));
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    // The criteria and the top 10 by Sales become a subquery in place of the table, so the
    // request's own slicer is empty; the list call and the by-position call build the same table.
    EXPECT_EQ(r.Table,
              "(SELECT * FROM StateTable WHERE (1=1 AND `Group` LIKE 'Group1') ORDER BY `Sales` desc LIMIT 10) tmp");
    EXPECT_THAT(r.Slicer, IsEmpty());
    EXPECT_TRUE(r.HasLimitSlicer);
  }
}

TEST_F(KpiTest, OneFailingTileFailsTheRequest) {
  Tiles({Tile("t1", 0, 0, "Sales", "SUM"), Tile("t2", 1, 0, "Group", "MEDIAN")});
  auto all = GetKpiData(*app_, "ABC", {});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "invalid aggregation");
  // The failure is logged with the name of the function that asked for the values, for the list
  // and for the single tile alike.
  EXPECT_THAT(host_.LogText(),
              HasSubstr("error getting data for categorization (ABC) in getKpiDataInternal: invalid aggregation"));
  auto one = GetKpiDataFromPos(*app_, "ABC", 1, 0, {});
  ASSERT_FALSE(one);
  EXPECT_THAT(
      host_.LogText(),
      HasSubstr("error getting data for categorization (ABC) in getKpiDataFromPosInternal: invalid aggregation"));
}

// A tile whose column the data no longer has stays, without values, and keeps no other
// tile from its values.
TEST_F(KpiTest, ATileOnAColumnTheDataLacksIsEmpty) {
  // Total Cost is not a column of the data; sales, in a different letter case from the other
  // tests' Sales, still reaches the source.
  Tiles({Tile("gone", 0, 0, "Total Cost", "SUM"), Tile("t2", 1, 0, "sales", "SUM")});
  auto all = GetKpiData(*app_, "ABC", {});
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Tile.ID, "gone");
  EXPECT_EQ((*all)[0].Values, app::CategorizationData{});
  // 5 is the length of sales, so the second tile kept the values of its own request.
  EXPECT_EQ((*all)[1].Values.TotalValue, 5.0);
  auto one = GetKpiDataFromPos(*app_, "ABC", 0, 0, {});
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->Tile.ID, "gone");
  EXPECT_EQ(one->Values, app::CategorizationData{});
  auto reqs = Requests();
  // Only sales reached the source: the tile on the missing column is filled empty without any
  // request, whether read in the list or by position.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].AggregationColumn, "sales");
}

TEST_F(KpiTest, AnsweredFromTheCacheUntilItIsCleared) {
  Tiles({Tile("t1", 0, 0, "Sales", "SUM")});
  ASSERT_TRUE(GetKpiData(*app_, "ABC", {}));
  ASSERT_TRUE(GetKpiData(*app_, "ABC", {}));
  ASSERT_TRUE(GetKpiDataFromPos(*app_, "ABC", 0, 0, {}));
  ASSERT_TRUE(GetKpiDataFromPos(*app_, "ABC", 0, 0, {}));
  // Four calls but two requests: the cache answered the other two.
  EXPECT_EQ(Requests().size(), 2u);
  // A changed tile makes a new key.
  Tiles({Tile("t1", 0, 0, "Sales", "AVG")});
  ASSERT_TRUE(GetKpiData(*app_, "ABC", {}));
  EXPECT_EQ(Requests().size(), 3u);
  cache::ClearAllCache();
  ASSERT_TRUE(GetKpiData(*app_, "ABC", {}));
  // Clearing every cache makes the next call ask the source again.
  EXPECT_EQ(Requests().size(), 4u);
}

TEST_F(KpiTest, WithoutProjectOrValuesSource) {
  Tiles({Tile("t1", 0, 0, "Sales", "SUM")});
  // With no source set, the values come from the project's own data.
  app_->SetCategorizationValuesSource(nullptr);
  // The default reads the values per category from the project: Sales 0 + 10 + 20.
  auto computed = GetKpiData(*app_, "ABC", {});
  ASSERT_TRUE(computed) << computed.error().Message();
  ASSERT_EQ(computed->size(), 1u);
  EXPECT_EQ((*computed)[0].Values.TotalValue, 30);

  // Unloading the project makes the same call fail with a fixed message.
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  auto all = GetKpiData(*app_, "ABC", {});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "project not loaded");
}

}  // namespace
}  // namespace apptest
