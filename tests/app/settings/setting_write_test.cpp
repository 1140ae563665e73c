/*
 * Tests storing single project settings through the update, key and row count helpers, each time
 * against a new database file in a temporary directory. SetUp creates the key/value table before
 * each test, and All reads every stored pair back, so checks see what actually landed. View keys
 * store XML documents converted from page values or typed records, other keys take only text, and
 * the total row count goes to both the table and the cache.
 */
#include "app/settings/setting_write.hpp"

#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::ordered_json;

class ProjectSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = dbtools::Pool::Create((dir_ / "p.db").string());
    ASSERT_TRUE(pool.has_value()) << pool.error().Message();
    project_.Db = *pool;
    ASSERT_FALSE(project_.Db.RunScript(ctx_, "CREATE TABLE settings_ProjectSettingsTable (`Key` TEXT, `Value` TEXT);"));
  }
  void TearDown() override { (void)project_.Db.Close(); }

  // Returns an empty map after flagging a failed read, so a lookup then compares against an empty
  // text.
  std::map<std::string, std::string> All() {
    auto all = project_.GetAllSettingsTx(ctx_);
    EXPECT_TRUE(all.has_value());
    return all ? *all : std::map<std::string, std::string>{};
  }

  testsupport::TempDir dir_;
  legacy::ProjectFile project_;
  util::Context ctx_ = util::Context::Background();
};

TEST_F(ProjectSettingsTest, ViewKeysStoreDocuments) {
  // A page value lacking members stores them empty; unknown members are ignored.
  ASSERT_FALSE(settings::UpdateSettingOnProject(ctx_, project_, "CrossTableSettings",
                                                Json::parse(R"({"vertical":"Region","other":1})")));
  auto ct = settings::ParseCrossTableSettingsXML(All()["CrossTableSettings"]);
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(*ct, (settings::CrossTableSettings{"Region", "", "", "", false, false}));

  // A typed record is stored as it is.
  ASSERT_FALSE(settings::UpdateSettingOnProject(ctx_, project_, "OverViewSettings",
                                                settings::OverviewSettings{"Sales", "SUM", true, false, false}));
  EXPECT_EQ(*settings::ParseOverviewSettingsXML(All()["OverViewSettings"]),
            (settings::OverviewSettings{"Sales", "SUM", true, false, false}));

  // null stores the empty document.
  ASSERT_FALSE(settings::UpdateSettingOnProject(ctx_, project_, "FixedSlicerSettings", Json()));
  EXPECT_EQ(All()["FixedSlicerSettings"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<DataTable><diffgram><DocumentElement></DocumentElement></diffgram></DataTable>");

  // Values that do not convert leave the stored document unchanged.
  const std::string before = All()["CrossTableSettings"];
  // Plain text, a number, text given for a switch, and a record of another document kind each
  // return an error. None of them touches the stored document.
  EXPECT_TRUE(settings::UpdateSettingOnProject(ctx_, project_, "CrossTableSettings", std::string("Region")));
  EXPECT_TRUE(settings::UpdateSettingOnProject(ctx_, project_, "CrossTableSettings", Json(5)));
  EXPECT_TRUE(
      settings::UpdateSettingOnProject(ctx_, project_, "CrossTableSettings", Json::parse(R"({"percentage":"yes"})")));
  EXPECT_TRUE(settings::UpdateSettingOnProject(ctx_, project_, "CrossTableSettings", settings::DataViewSettings{}));
  EXPECT_EQ(All()["CrossTableSettings"], before);
}

TEST_F(ProjectSettingsTest, OtherKeysTakeTextOnly) {
  ASSERT_FALSE(settings::UpdateSettingOnProject(ctx_, project_, "ConnectedOrgID", std::string("42")));
  ASSERT_FALSE(settings::UpdateSettingOnProject(ctx_, project_, "ActiveTabSetting", Json("<anything>")));
  // Keys outside the view set accept text given as a string or a JSON string and store it as is. A
  // JSON number is refused with a message naming the key and the value.
  util::Error err = settings::UpdateSettingOnProject(ctx_, project_, "ConnectedOrgID", Json(43));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid value for key: ConnectedOrgID 43");
  EXPECT_EQ(All()["ConnectedOrgID"], "42");
  EXPECT_EQ(All()["ActiveTabSetting"], "<anything>");
  EXPECT_TRUE(settings::IsViewSettingsKey("MyAnalysisSettings"));
  // The view key check is case-sensitive.
  EXPECT_FALSE(settings::IsViewSettingsKey("myanalysissettings"));
  EXPECT_FALSE(settings::IsViewSettingsKey("ActiveCategorizationSetting"));
}

TEST_F(ProjectSettingsTest, TotalRowCount) {
  // The cache is process-wide, so it is cleared before and after to keep other tests from seeing
  // this count.
  cache::ClearCache();
  ASSERT_FALSE(settings::SetTotalRowCount(ctx_, 1000000, project_));
  EXPECT_EQ(All()["TotalRowCount"], "1000000");
  auto cached = cache::GetFromCache<std::int64_t>(settings::TotalRowCountCacheKey());
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(*cached, 1000000);
  EXPECT_EQ(settings::TotalRowCountCacheKey(), cache::GenerateCacheKey("getTotalRowCount"));

  ASSERT_FALSE(settings::ClearTotalRowCount(ctx_, project_));
  // Clearing stores -1 and drops the cached entry instead of caching -1.
  EXPECT_EQ(All()["TotalRowCount"], "-1");
  EXPECT_EQ(cache::GetFromCache<std::int64_t>(settings::TotalRowCountCacheKey()), nullptr);

  // A failed store keeps the cached count.
  ASSERT_FALSE(project_.Db.RunScript(ctx_, "DROP TABLE settings_ProjectSettingsTable;"));
  // The failed write is reported, yet the cache holds 7, so the cached count is set regardless of
  // the database write.
  EXPECT_TRUE(settings::SetTotalRowCount(ctx_, 7, project_));
  cached = cache::GetFromCache<std::int64_t>(settings::TotalRowCountCacheKey());
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(*cached, 7);
  cache::ClearCache();
}

}  // namespace
