/*
 * Tests the storage helpers: temp file creation, file hashing, tree and file copying, directory
 * creation and pretty JSON writing. Each test builds its inputs in a fresh testsupport::TempDir,
 * calls one helper, then checks content, permission bits through Mode, and the error text and kind
 * on failure. Messages ending in OS error text are matched by prefix, the rest exactly. Where a
 * mode is checked against a requested value, umask is set to 0 around the call and restored
 * straight after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "util/copy_directory.hpp"
#include "util/hash_file.hpp"
#include "util/json_file.hpp"
#include "util/temp_file.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Uses lstat so a symlink reports its own bits, not its target's; masking with 07777 drops the
// file-type bits, so a result compares directly with values like 0640.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(TempFileNameTest, NewPrivateEmptyFiles) {
  testsupport::TempDir dir;
  auto a = util::TempFileName(dir.path(), "csv_output_");
  auto b = util::TempFileName(dir.path(), "csv_output_");
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Two calls with the same prefix must give distinct names, each ending in digits only.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(a->filename().string(), std::regex("csv_output_[0-9]+")));
  EXPECT_EQ(fs::file_size(*a), 0u);
  EXPECT_EQ(Mode(*a), 0600u);

  // An empty directory selects util::TempDir(); the file lands outside the test tree, so it is
  // removed by hand.
  auto sys = util::TempFileName("", "ov_probe_");
  ASSERT_TRUE(sys.has_value());
  EXPECT_EQ(sys->parent_path(), util::TempDir());
  fs::remove(*sys);

  // The parent directory does not exist, so open fails before any file is made.
  auto missing = util::TempFileName(dir / "none", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("error creating temp file :: open ")) << missing.error().Message();
}

TEST(HashFileTest, DigestsAndErrors) {
  testsupport::TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "abc", "abc");
  // 3 << 20 is 3,145,728 bytes of 'x'.
  WriteFile(dir / "big", std::string(3 << 20, 'x'));  // more than one read
  const std::pair<const char*, const char*> cases[] = {
      {"empty", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
  };
  for (const auto& [name, want] : cases) {
    auto got = util::HashFile(dir / name);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
  auto big = util::HashFile(dir / "big");
  ASSERT_TRUE(big.has_value());
  // The large file's digest has the same 44-character length as the fixed expected strings and
  // must differ from the empty file's.
  EXPECT_EQ(big->size(), 44u);
  EXPECT_NE(*big, cases[0].second);

  auto missing = util::HashFile(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "error opening file to hash: open " + (dir / "missing").string() + ": no such file or directory");
  EXPECT_TRUE(missing.error().Is(util::ErrNotExist()));
  // A directory opens without error, so the failure comes from the read stage, not from open.
  auto folder = util::HashFile(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().Message().starts_with("error hashing file: read ")) << folder.error().Message();
}

TEST(CopyDirectoryTest, ReproducesTreeWithLinksAndModes) {
  testsupport::TempDir dir;
  const fs::path src = dir / "src", dst = dir / "dst";
  fs::create_directories(src / "nested" / "deeper");
  WriteFile(src / "a.txt", "alpha");
  WriteFile(src / "nested" / "b.bin", std::string("\0\1\2", 3));
  WriteFile(src / "nested" / "deeper" / "c", "");
  ASSERT_EQ(::chmod((src / "a.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((src / "nested").c_str(), 0750), 0);
  // A relative target, later checked to be copied as written rather than resolved; reading through
  // it in dst gives "alpha" because a.txt is copied too.
  fs::create_symlink("../a.txt", src / "nested" / "link");
  // A link whose target never exists must still be copied as a link.
  fs::create_symlink("missing-target", src / "dangling");
  fs::create_directory(dst);

  ASSERT_FALSE(util::CopyDirectory(src, dst));
  EXPECT_EQ(ReadFile(dst / "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dst / "nested" / "b.bin"), std::string("\0\1\2", 3));
  EXPECT_TRUE(fs::is_regular_file(dst / "nested" / "deeper" / "c"));
  EXPECT_EQ(Mode(dst / "a.txt"), 0640u);
  EXPECT_EQ(Mode(dst / "nested"), 0750u);
  ASSERT_TRUE(fs::is_symlink(dst / "nested" / "link"));
  EXPECT_EQ(fs::read_symlink(dst / "nested" / "link"), "../a.txt");
  EXPECT_EQ(ReadFile(dst / "nested" / "link"), "alpha");
  EXPECT_EQ(fs::read_symlink(dst / "dangling"), "missing-target");

  // A second copy over the first fails at the first link, which exists already.
  util::Error again = util::CopyDirectory(src, dst);
  EXPECT_TRUE(again.Message().starts_with("symlink missing-target " + (dst / "dangling").string() + ": file exists"))
      << again.Message();
  // A missing source tree yields an error matching ErrNotExist.
  EXPECT_TRUE(util::CopyDirectory(dir / "nothing", dst).Is(util::ErrNotExist()));
}

TEST(CopyDirectoryTest, FileCopyCreatesDestinationFirst) {
  testsupport::TempDir dir;
  WriteFile(dir / "dst", "old content that is longer");
  WriteFile(dir / "src", "new");
  // The old, longer content disappears entirely, so the destination is truncated rather than
  // patched.
  ASSERT_FALSE(util::CopyFileRaw(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadFile(dir / "dst"), "new");

  util::Error err = util::CopyFileRaw(dir / "missing", dir / "created");
  EXPECT_TRUE(err.Is(util::ErrNotExist()));
  // The destination is created before the source is opened, so a failed copy still leaves an empty
  // file behind.
  EXPECT_TRUE(fs::exists(dir / "created"));
  EXPECT_EQ(fs::file_size(dir / "created"), 0u);
}

TEST(CreateIfNotExistsTest, Cases) {
  testsupport::TempDir dir;
  WriteFile(dir / "file", "x");
  // DirExists is true for a regular file too, so it reports any existing path.
  EXPECT_FALSE(util::CreateIfNotExists(dir / "file", 0755));  // a file counts as existing
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
  EXPECT_TRUE(util::DirExists(dir / "file"));
  EXPECT_FALSE(util::DirExists(dir / "none"));

  const mode_t old = ::umask(0);
  EXPECT_FALSE(util::CreateIfNotExists(dir / "a" / "b" / "c", 0750));
  ::umask(old);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // The intermediate directory gets the same 0750 as the leaf, so every missing parent is made
  // with the given mode.
  EXPECT_EQ(Mode(dir / "a"), 0750u);
  EXPECT_EQ(Mode(dir / "a" / "b" / "c"), 0750u);

  // Below a file the status fails with "not a directory", which counts as existing.
  EXPECT_FALSE(util::CreateIfNotExists(dir / "file" / "sub", 0755));

  // A dangling link does not exist for the status, but mkdir cannot create it.
  fs::create_symlink("nowhere", dir / "dangling");
  util::Error err = util::CreateIfNotExists(dir / "dangling", 0755);
  EXPECT_EQ(err.Message(), "failed to create directory: '" + (dir / "dangling").string() + "', error: 'mkdir " +
                               (dir / "dangling").string() + ": file exists'");
  // The mkdir failure appears only in the message text; no cause error is attached.
  EXPECT_TRUE(err.Cause().ok());
}

struct Record {
  std::string name;
  double amount;
  std::vector<int> empty;
};
// With ordered_json, keys come out in insertion order; the empty vector becomes [] and the empty
// object {}.
void to_json(nlohmann::ordered_json& j, const Record& r) {
  j = nlohmann::ordered_json{
      {"name", r.name}, {"amount", r.amount}, {"empty", r.empty}, {"none", nlohmann::ordered_json::object()}};
}

TEST(WritePrettyJSONFileTest, IndentedEscapedAndExecutableMode) {
  testsupport::TempDir dir;
  const fs::path path = dir / "setup.json";
  const mode_t old = ::umask(0);
  util::Error err = util::WritePrettyJSONFile(path, Record{"a<b", 1000000.0, {}});
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadFile(path),
            "{\n\t\"name\": \"a\\u003cb\",\n\t\"amount\": 1000000,\n\t\"empty\": [],\n\t\"none\": {}\n}");
  // With umask 0, the written file carries 0755.
  EXPECT_EQ(Mode(path), 0755u);

  WriteFile(path, std::string(500, 'x'));  // replaced content, not overwritten in part
  ASSERT_FALSE(util::WritePrettyJSONFile(path, nlohmann::ordered_json::array({1, 2})));
  EXPECT_EQ(ReadFile(path), "[\n\t1,\n\t2\n]");
  ASSERT_FALSE(util::WritePrettyJSONFile(path, nlohmann::json{{"b", 1.5}, {"a", "&"}}));
  EXPECT_EQ(ReadFile(path), "{\n\t\"a\": \"\\u0026\",\n\t\"b\": 1.5\n}");

  // The parent directory "no" is missing, so open fails and the path appears in the message.
  err = util::WritePrettyJSONFile(dir / "no" / "x.json", nlohmann::ordered_json(1));
  EXPECT_TRUE(
      err.Message().starts_with("error writing data to file (" + (dir / "no" / "x.json").string() + ") :: open "))
      << err.Message();
}

}  // namespace
