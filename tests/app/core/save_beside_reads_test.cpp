// A save beside a long read of another connection: the save packs what its own read
// transaction sees, so it neither waits for the read nor fails, and keeps what was
// committed after the read began.

#include <gtest/gtest.h>

#include "app/core/settings_access.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

class SaveBesideReadsTest : public AppTest {};

TEST_F(SaveBesideReadsTest, ASaveBesideALongReadKeepsTheChangeMadeAfterTheReadBegan) {
  ProjectSpec spec;
  spec.rows = 2000;
  const fs::path sales = Project("sales.tulx", spec);
  Start();
  Load(sales);
  auto page = PageDispatcher();
  ASSERT_TRUE(page);

  // A read held open as a long export holds its statement, then a change.
  auto reading = app_->Current().Project->Db.Query(util::Context::Background(), "SELECT * FROM `StateTable`");
  ASSERT_TRUE(reading.has_value()) << reading.error().Message();
  ASSERT_TRUE(reading->Next());
  ASSERT_FALSE(app::UpdateSetting(*app_, "ActiveTabSetting", std::string("grid")));
  ASSERT_TRUE(app_->HasUnsavedChanges());

  auto saved = page->Call("SaveProjectFile", host::Json::array());
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_FALSE(app_->HasUnsavedChanges());
  ASSERT_TRUE(reading->Next());
  reading->Close();

  ASSERT_FALSE(app_->UnLoadProjectFile(false));
  Load(sales);
  EXPECT_EQ(StoredSetting("ActiveTabSetting"), "grid");
  auto rows = app_->Current().Project->Db.QueryRow(util::Context::Background(), "SELECT count(*) FROM `StateTable`");
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  EXPECT_EQ(rows->at(0).AsInt(), 2000);
}

}  // namespace
}  // namespace apptest
