/*
 * Tests the temp file provider made for a base folder. GetTempFileName creates and returns an
 * empty, owner-only file whose name starts with tmpfile_, and GetTempFile returns such a file open
 * for writing. A missing base makes both fail with an error that names the base and keeps the
 * not-exist cause.
 */
#include "tmpfiles/tmpfiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/temp_dir.hpp"

namespace {

mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Only the permission bits are kept, so callers can compare the result with 0600.
  return st.st_mode & 0777;
}

TEST(TmpProviderTest, CreatesPrivateUniqueFilesInBase) {
  testsupport::TempDir dir;
  auto provider = tmpfiles::NewTempProvider(dir.path());
  std::set<std::filesystem::path> seen;
  // Twenty names in a row must all differ; set::insert reports a repeat through its second member.
  for (int i = 0; i < 20; ++i) {
    auto name = provider->GetTempFileName();
    ASSERT_TRUE(name.has_value()) << name.error().Message();
    EXPECT_EQ(name->parent_path(), dir.path());
    EXPECT_TRUE(name->filename().string().starts_with("tmpfile_"));
    EXPECT_EQ(std::filesystem::file_size(*name), 0u);
    EXPECT_EQ(Mode(*name), 0600u);
    EXPECT_TRUE(seen.insert(*name).second);
  }
  auto file = provider->GetTempFile();
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->IsOpen());
  ASSERT_FALSE(file->Write("abc"));
  ASSERT_FALSE(file->Close());
  EXPECT_EQ(testsupport::ReadFile(file->Path()), "abc");
  EXPECT_EQ(Mode(file->Path()), 0600u);
}

TEST(TmpProviderTest, MissingBaseFails) {
  testsupport::TempDir dir;
  const auto base = dir / "missing";
  tmpfiles::tmpProvider provider(base);
  auto file = provider.GetTempFile();
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().Message().starts_with("error creating temp file in base (\"" + base.string() + "\"): open "))
      << file.error().Message();
  auto name = provider.GetTempFileName();
  ASSERT_FALSE(name.has_value());
  EXPECT_TRUE(name.error().Message().starts_with("error creating temp file in base (")) << name.error().Message();
  // The wrapped error still matches ErrNotExist, so a caller can tell a missing folder from other
  // failures.
  EXPECT_TRUE(name.error().Is(util::ErrNotExist()));
}

}  // namespace
