#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/support/app_fixture.hpp"
#include "app/support/own_file_targets.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

class SaveAsTargetTest : public AppTest {};

// Save As never writes over the open project's working database, however it is named;
// onto the project's own file it is an ordinary save.
TEST_F(SaveAsTargetTest, TheWorkingDatabaseIsNeverASaveAsTarget) {
  OpenProject();
  const OwnFileTargets targets(app_->Current(), dir_.path(), ".tulx");
  for (const auto& c : targets.Cases()) {
    if (!c.working_database) continue;
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    util::Error err = app_->saveProjectFileAs(c.path.string());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(),
              "Could not save p.tulx: the chosen file is the open project's working database; choose another name.");
    EXPECT_THAT(host_.LogText(),
                HasSubstr("(" + c.path.string() +
                          ") in saveProjectFileAs: The open project's working database cannot be overwritten by a "
                          "save: choose another file name"));
    EXPECT_FALSE(host_.Find("add_load"));
    EXPECT_FALSE(host_.Find("saved_project"));
    targets.ExpectUntouched(3);
  }

  host_.ClearEvents();
  ASSERT_FALSE(app_->saveProjectFileAs(app_->GetCurrentProjectFilePath()));
  EXPECT_TRUE(host_.Find("saved_project"));
}

}  // namespace
}  // namespace apptest
