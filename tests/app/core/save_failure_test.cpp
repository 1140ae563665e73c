// A failed save is told in one sentence that names the project's file and the cause, and
// leaves the project's file and its unsaved mark as they were.

#include "app/core/save_failure.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/settings_access.hpp"
#include "app/support/app_fixture.hpp"
#include "util/context.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A small tmpfs of the test's own, so that a folder can be read-only or a disk full
// whoever runs the test (root writes into any folder its permissions close).
class ScratchDisk {
 public:
  explicit ScratchDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) why_ = util::ErrnoText(errno);
  }
  ~ScratchDisk() {
    if (why_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;

  // Empty once mounted, else why it is not (mounting needs root or CAP_SYS_ADMIN).
  const std::string& Why() const { return why_; }
  const fs::path& path() const { return at_; }

  util::Error MakeReadOnly() {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return util::PathError("remount", at_, errno);
    return {};
  }

  // Writes a filler file until the disk has no byte left.
  util::Error Fill() {
    const fs::path filler = at_ / "filler";
    util::File file(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), filler);
    if (!file.IsOpen()) return util::PathError("open", filler, errno);
    const std::string chunk(64 * 1024, 'x');
    for (;;) {
      if (::write(file.Fd(), chunk.data(), chunk.size()) >= 0) continue;
      if (errno == ENOSPC) return {};
      if (errno != EINTR) return util::PathError("write", filler, errno);
    }
  }

 private:
  fs::path at_;
  std::string why_;
};

class SaveFailureTest : public AppTest {
 protected:
  static void SetUpTestSuite() {
    // Mounts stay private to this process where it may have a namespace of its own (before
    // any thread starts); else each is unmounted at the end of its case.
    if (::unshare(CLONE_NEWNS) == 0) (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  }

  // Loads the project at path with one change made, so that it is marked unsaved.
  void LoadChanged(const fs::path& path) {
    WriteProject(path);
    Load(path);
    ASSERT_FALSE(app::UpdateSetting(*app_, "ActiveTabSetting", std::string("grid")));
    ASSERT_TRUE(app_->HasUnsavedChanges());
  }

  // Runs File > Save, or File > Save As into save_as, as the menu does, and returns what
  // the page was told once the save ended.
  std::optional<std::string> MenuSave(const std::optional<fs::path>& save_as) {
    host_.ClearEvents();
    const host::AppMenuActions menu = app::MenuActions(*app_);
    if (save_as) {
      host_.AnswerDialog(save_as->string());
      menu.save_as();
    } else {
      menu.save();
    }
    if (!host_.WaitUntil([&] { return host_.Find("save_project_failed") || host_.Find("saved_project"); }))
      return std::nullopt;
    auto told = host_.Find("save_project_failed");
    if (!told) return "<saved>";
    EXPECT_EQ(told->data.size(), 1U);
    return told->data.at(0).get<std::string>();
  }

  void ExpectNoTemporaryFileIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      EXPECT_EQ(e.path().filename().string().find(".saving-"), std::string::npos) << e.path();
    }
  }
};

// Every way a save from the menu fails, each made real: the page is told why in words
// that name the user's file, never a temporary one; the file keeps its bytes and the
// project stays marked unsaved.
TEST_F(SaveFailureTest, MenuSavesTellWhyTheyFailed) {
  Start();
  fs::create_directories(dir_ / "taken.tulx");
  testsupport::WriteFile(dir_ / "notes.txt", "not a folder");

  struct Case {
    std::string name;
    bool on_own_disk;                                  // the project's file lies on a disk of its own
    std::function<util::Error(ScratchDisk&)> before;   // after the load and the change
    std::function<std::optional<fs::path>()> save_as;  // File > Save when it gives none
    std::function<std::string()> told;
  };
  const auto save = [] { return std::optional<fs::path>(); };
  const auto nothing = [](ScratchDisk&) { return util::Error(); };
  const std::vector<Case> cases = {
      {"Save into a read-only folder", true, [](ScratchDisk& disk) { return disk.MakeReadOnly(); }, save,
       [] { return std::string("Could not save sales.tulx: the folder is read-only."); }},
      {"Save onto a full disk", true, [](ScratchDisk& disk) { return disk.Fill(); }, save,
       [] { return std::string("Could not save sales.tulx: the disk is full."); }},
      {"Save As into a folder that does not exist", false, nothing,
       [&] { return std::optional(dir_ / "no-such-folder" / "copy.tulx"); },
       [&] {
         return "Could not save sales.tulx: the folder " + (dir_ / "no-such-folder").string() + " does not exist.";
       }},
      {"Save As onto a folder", false, nothing, [&] { return std::optional(dir_ / "taken.tulx"); },
       [&] { return "Could not save sales.tulx: " + (dir_ / "taken.tulx").string() + " is a folder."; }},
      {"Save As under a file taken for a folder", false, nothing,
       [&] { return std::optional(dir_ / "notes.txt" / "copy.tulx"); },
       [&] { return "Could not save sales.tulx: " + (dir_ / "notes.txt").string() + " is not a folder."; }},
      {"Save As onto the open project's working database", false, nothing,
       [&] { return std::optional(fs::path(app_->Current().Project->DbFile)); },
       [] {
         return std::string(
             "Could not save sales.tulx: the chosen file is the open project's working database; choose another "
             "name.");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDisk disk(dir_ / ("disk" + std::to_string(n++)));
    ASSERT_EQ(disk.Why(), "") << "the test mounts a small tmpfs: run it as root";
    const fs::path project = (c.on_own_disk ? disk.path() : dir_.path()) / "sales.tulx";
    LoadChanged(project);
    const std::string before = testsupport::ReadFile(project);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(c.before(disk));

    const auto told = MenuSave(c.save_as());

    ASSERT_TRUE(told.has_value()) << "the save never ended";
    EXPECT_EQ(*told, c.told());
    EXPECT_THAT(*told, Not(HasSubstr(".saving-")));
    EXPECT_EQ(testsupport::ReadFile(project), before);
    EXPECT_TRUE(app_->HasUnsavedChanges());
    ExpectNoTemporaryFileIn(project.parent_path());
    ASSERT_FALSE(app_->UnLoadProjectFile(false));
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.tulx"));
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

// The page's own saves ("Save & exit", Save before Open) get the same sentence as their
// call's error, and no event besides it, so that the page tells it once.
TEST_F(SaveFailureTest, ThePagesSaveFailsWithTheSameSentence) {
  ScratchDisk disk(dir_ / "disk");
  ASSERT_EQ(disk.Why(), "") << "the test mounts a small tmpfs: run it as root";
  Start();
  const fs::path sales = disk.path() / "sales.tulx";
  LoadChanged(sales);
  const std::string before = testsupport::ReadFile(sales);
  ASSERT_FALSE(disk.MakeReadOnly());
  auto page = PageDispatcher();
  ASSERT_TRUE(page);
  host_.ClearEvents();

  auto result = page->Call("SaveProjectFile", host::Json::array());

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "Could not save sales.tulx: the folder is read-only.");
  EXPECT_FALSE(host_.Find("save_project_failed").has_value());
  EXPECT_FALSE(host_.Find("saved_project").has_value());
  EXPECT_EQ(testsupport::ReadFile(sales), before);
  EXPECT_TRUE(app_->HasUnsavedChanges());
  // The log keeps the system's own words for whoever looks into it.
  EXPECT_THAT(host_.LogText(), HasSubstr("read-only file system"));
  ASSERT_FALSE(app_->UnLoadProjectFile(false));
}

// The cause is read from the codes the error carries, through any wrapping, and never
// from its text.
TEST(SaveFailureSentence, TheCauseComesFromTheErrorsCodesNotItsText) {
  testsupport::TempDir dir;
  const fs::path project = dir / "sales.tulx";
  const fs::path temp = dir / ".sales.tulx.saving-42";
  struct Case {
    std::string name;
    util::Error err;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"permission denied, wrapped twice",
       util::Errorf("error writing header to output project file : %w",
                    util::WrapErr(util::PathError("open", temp, EACCES), "creating")),
       "you have no permission to write in the folder " + dir.path().string()},
      {"an errno without words of its own, whatever the text says",
       util::Error::System("write " + temp.string() + ": no space left on device", EIO), "input/output error"},
      {"a missing file in a folder that exists", util::PathError("open", temp, ENOENT), "no such file or directory"},
      {"SQLite finds the disk full", util::WrapErr(util::Error("database or disk is full", SQLITE_FULL), "checkpoint"),
       "the disk is full"},
      {"SQLite cannot read the working database", util::Error("file is not a database", SQLITE_NOTADB),
       "the project's working data could not be read"},
      {"a short read of the working database, wrapped",
       util::WrapErr(util::Error("the database ended before byte 4096", SQLITE_IOERR_SHORT_READ), "snapshot"),
       "the project's working data could not be read"},
      {"writers could not be paused", util::WrapErr(util::Error("database is locked", SQLITE_BUSY), "pausing writers"),
       "the project's working database stayed busy"},
      {"a table of the working database stayed locked", util::Error("database table is locked", SQLITE_LOCKED_SHAREDCACHE),
       "the project's working database stayed locked"},
      {"the working database is damaged", util::Error("database disk image is malformed", SQLITE_CORRUPT),
       "the project's working database is damaged"},
      {"SQLite ran out of memory", util::Error("out of memory", SQLITE_NOMEM), "there was not enough memory"},
      {"the save's time ran out", util::WrapErr(util::DeadlineExceeded(), "error taking a snapshot"),
       "the project's working database did not answer in time"},
      {"the save was cancelled", util::WrapErr(util::Canceled(), "error taking a snapshot"), "the save was stopped"},
      {"an error with no code", util::Error("the disk is full (or so it says)"), "the project could not be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const util::Error told = app::SaveFailure(project, project, c.err);
    EXPECT_EQ(told.Message(), "Could not save sales.tulx: " + c.cause + ".");
    EXPECT_TRUE(told.Is(c.err));
  }
}

}  // namespace
}  // namespace apptest
