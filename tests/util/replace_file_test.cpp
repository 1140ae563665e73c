/*
 * Tests ReplacingFile, which writes to a private temporary file in the target's folder and puts it
 * in place of the target only on Commit. Commit keeps the target's permission bits. Dropping the
 * object without a Commit removes the temp file. Create refuses a target it cannot use, reporting
 * the errno of the cause.
 */
#include "util/replace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "support/temp_dir.hpp"

namespace util {
namespace {

namespace fs = std::filesystem;

std::size_t Entries(const fs::path& dir) {
  // Counts the entries directly in dir, so a test can check that no temp file was left behind.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplacingFileTest, ReplacesTheTargetOnlyOnCommit) {
  testsupport::TempDir dir;
  const fs::path target = dir / "out.csv";
  testsupport::WriteFile(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    auto out = ReplacingFile::Create(target);
    ASSERT_TRUE(out) << out.error().Message();
    // The temp file sits in the target's folder and is created with mode 0600.
    EXPECT_EQ(out->TempPath().parent_path(), dir.path());
    struct stat st {};
    ASSERT_EQ(::stat(out->TempPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_FALSE(out->file().Write("new"));
    // Until Commit, the target still holds its old content.
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    ASSERT_FALSE(out->Commit());
  }
  EXPECT_EQ(testsupport::ReadFile(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);  // the target keeps its permissions
  // A single entry shows that the temp file was moved onto the target, not left beside it.
  EXPECT_EQ(Entries(dir.path()), 1U);
}

TEST(ReplacingFileTest, WithoutACommitNothingIsLeft) {
  testsupport::TempDir dir;
  const fs::path target = dir / "out.csv";
  {
    auto out = ReplacingFile::Create(target);
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->file().Write("partial"));
  }
  // Without a Commit, neither the target nor the temp file remains.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Entries(dir.path()), 0U);

  // A file written by path after closing ours.
  auto out = ReplacingFile::Create(target);
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->file().Close());
  // Commit takes whatever is at TempPath at that moment, even after our handle was closed.
  testsupport::WriteFile(out->TempPath(), "by path");
  ASSERT_FALSE(out->Commit());
  EXPECT_EQ(testsupport::ReadFile(target), "by path");
}

TEST(ReplacingFileTest, RefusesUnusableTargets) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "notes.txt", "a file");
  // Each refusal keeps its errno, for callers to tell the cause.
  const std::pair<fs::path, int> cases[] = {
      {dir / "missing" / "out.csv", ENOENT},
      {dir / "notes.txt" / "out.csv", ENOTDIR},
      {dir.path(), EISDIR},
  };
  for (const auto& [target, errnum] : cases) {
    auto out = ReplacingFile::Create(target);
    ASSERT_FALSE(out) << target;
    EXPECT_EQ(out.error().Errno(), errnum) << target << ": " << out.error().Message();
  }
  EXPECT_TRUE(ReplacingFile::Create(dir / "missing" / "out.csv").error().Is(ErrNotExist()));
  // The failed attempts leave only notes.txt in the folder.
  EXPECT_EQ(Entries(dir.path()), 1U);
}

}  // namespace
}  // namespace util
