// Saves of a project whose temporary database another SQLite process opened and closed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "legacy/validate.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

class OutsideReaderTest : public AppTest {
 protected:
  // Lists the tables of db with the sqlite3 shell, as a user or a backup tool might.
  void ReadFromAnotherProcess(const std::string& db) {
    const fs::path output = dir_ / "sqlite3.out";
    auto p = util::Process::Spawn({"sqlite3", db, ".tables"}, {.working_directory = {}, .output = output});
    ASSERT_TRUE(p) << "the test needs the sqlite3 shell: " << p.error().Message();
    // Bounds a hang only.
    ASSERT_EQ(p->Wait(std::chrono::minutes(2)), 0) << testsupport::ReadFile(output);
    EXPECT_THAT(testsupport::ReadFile(output), HasSubstr("settings_Project"));
  }

  static mode_t Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
};

TEST_F(OutsideReaderTest, SavesSucceedAfterAnotherProcessReadTheTemporaryDatabase) {
  auto path = Project("p.tulx");
  Start();
  Load(path);
  const std::string db = app_->Current().Project->DbFile;
  // Saved once already (as a new project is) and written before and after that.
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("one")));
  ASSERT_FALSE(app_->SaveProjectFile());
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("two")));

  ReadFromAnotherProcess(db);
  ASSERT_FALSE(UpdateSetting(*app_, "ActiveTabSetting", std::string("three")));

  for (int i = 0; i < 2; ++i) {
    host_.ClearEvents();
    util::Error err = app_->SaveProjectFile();
    ASSERT_FALSE(err) << "save " << i << ": " << err.Message();
    EXPECT_TRUE(host_.Find("saved_project").has_value());
  }
  EXPECT_EQ(StoredSetting("ActiveTabSetting"), "three");

  // The saved file unpacks to the project's tables with the last write.
  testsupport::TempDir out;
  const fs::path unpacked = out / "saved.db";
  ASSERT_FALSE(legacy::Unpack(path, unpacked));
  util::Error invalid = legacy::ValidateProjectDatabase(util::Context::Background(), unpacked);
  EXPECT_FALSE(invalid) << invalid.Message();
  auto pool = dbtools::Pool::Open(unpacked.string());
  ASSERT_TRUE(pool);
  legacy::ProjectFile saved{*pool, unpacked.string()};
  auto settings = saved.GetAllSettings();
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_EQ(settings->at("ActiveTabSetting"), "three");
  ASSERT_FALSE(pool->Close());

  // The temporary database and its side files stay readable by their owner alone.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (fs::exists(db + suffix)) {
      EXPECT_EQ(Mode(db + suffix), 0600u) << suffix;
    }
  }
}

}  // namespace
}  // namespace apptest
