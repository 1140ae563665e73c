/*
 * Tests AccessKeyStore, which keeps one access key in a file that only its owner can read or
 * write. Set trims the key and writes it by replacing the file, and an empty key removes the file.
 * A store built on an existing file reads it and tightens its mode to 0600. Refused keys and
 * failed writes return errors that never repeat the key, and Create puts the file in the app's
 * folder under $HOME/.config, which Set makes owner-only.
 */
#include "app/session/access_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace session {
namespace {

namespace fs = std::filesystem;

// Returns only the permission bits, or 0 when the path cannot be read with stat, so a missing file
// never passes a 0600 check.
mode_t Mode(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(AccessKeyStoreTest, KeepsTheKeyInAFileOnlyTheUserCanRead) {
  testsupport::TempDir dir;
  const fs::path file = dir / "access_key";
  {
    AccessKeyStore store(file);
    EXPECT_FALSE(store.HasKey());
    // With no key, Get still succeeds and yields an empty string.
    EXPECT_EQ(*store.Get(), "");
    // Blanks and the newline around the key are trimmed; the file stores it followed by one
    // newline.
    ASSERT_TRUE(store.Set("  abc-123 \n").ok());
    EXPECT_TRUE(store.HasKey());
    EXPECT_EQ(*store.Get(), "abc-123");
  }
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(testsupport::ReadFile(file), "abc-123\n");
  // A new store (a new run) reads it back.
  AccessKeyStore again(file);
  EXPECT_EQ(*again.Get(), "abc-123");
  // Replaced, never edited in place: no temporary file stays behind.
  ASSERT_TRUE(again.Set("def-456").ok());
  EXPECT_EQ(*AccessKeyStore(file).Get(), "def-456");
  int entries = 0;
  // Only the key file is left in the folder.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // An empty key forgets it.
  ASSERT_TRUE(again.Set("   ").ok());
  EXPECT_FALSE(again.HasKey());
  EXPECT_FALSE(fs::exists(file));
}

TEST(AccessKeyStoreTest, TightensAFileOthersCouldRead) {
  testsupport::TempDir dir;
  const fs::path file = dir / "access_key";
  testsupport::WriteFile(file, "key-from-elsewhere\n");
  fs::permissions(file, fs::perms(0644));
  AccessKeyStore store(file);
  // A file written elsewhere is read as usual, and afterwards the group and others lose read
  // access.
  EXPECT_EQ(*store.Get(), "key-from-elsewhere");
  EXPECT_EQ(Mode(file), 0600u);
}

TEST(AccessKeyStoreTest, RefusedKeysNeverAppearInTheError) {
  testsupport::TempDir dir;
  AccessKeyStore store(dir / "access_key");
  const std::string with_control = "secret\x01part";
  util::Error err = store.Set(with_control);
  EXPECT_EQ(err.Message(), "access key contains a control character");
  // One character over the limit is refused.
  const std::string long_key(kMaxAccessKeyLength + 1, 's');
  err = store.Set(long_key);
  EXPECT_EQ(err.Message(), "access key is longer than 1024 characters");
  // Neither refused key was stored.
  EXPECT_FALSE(store.HasKey());

  // A folder that cannot take the file.
  AccessKeyStore nowhere(dir / "missing" / "access_key");
  // The missing parent folder is not created, so the write fails.
  err = nowhere.Set("secret-value");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("secret-value"), std::string::npos) << err.Message();
  EXPECT_TRUE(err.Message().starts_with("error saving access key: ")) << err.Message();
}

TEST(AccessKeyStoreTest, LivesBesideTheSessionFile) {
  testsupport::TempDir home;
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  // Create resolves the path from HOME at once and Set later uses the stored path, so HOME can be
  // restored in between.
  auto store = AccessKeyStore::Create();
  setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(store) << store.error().Message();
  EXPECT_EQ((*store)->Path(), home.path() / ".config" / "ombrel-vexlor" / "access_key");
  ASSERT_TRUE((*store)->Set("k").ok());
  // The folder is made by Set with owner-only access.
  EXPECT_EQ(Mode(home.path() / ".config" / "ombrel-vexlor"), 0700u);
}

}  // namespace
}  // namespace session
