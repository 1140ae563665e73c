/*
 * Tests RemoveStaleFiles, which deletes leftover files in a folder whose names match the given
 * StaleNames and returns the paths it removed. A file still held through CreateLockedTemp is kept.
 * The last test runs two sweepers while 2000 locked files are being made, and checks that every
 * one of them survives.
 */
#include "util/stale_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Only the first of the three lists is filled, with the prefix tul_legacy; the other two lists are
// empty.
const util::StaleNames kNames{{"tul_legacy"}, {}, {}};

TEST(StaleFiles, AnUnlockedFileGoesAndALockedOneStays) {
  testsupport::TempDir dir;
  auto held = util::CreateLockedTemp(dir.path(), "tul_legacy");
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  const fs::path left = dir / "tul_legacy123";
  {
    auto f = util::File::CreateNew(left, 0600);
    ASSERT_TRUE(f.has_value());
  }

  const auto removed = util::RemoveStaleFiles(dir.path(), kNames);
  // The file made by CreateNew holds no lock, so it is the only one removed, and the locked file
  // stays.
  EXPECT_EQ(removed, std::vector<fs::path>{left});
  EXPECT_TRUE(fs::exists(held->Path()));
}

TEST(StaleFiles, DataFilesGoByPrefixDigitsAndSuffix) {
  testsupport::TempDir dir;
  const util::StaleNames names{{}, {}, {{"bucket_import_", ".csv"}}};
  auto held = util::CreateLockedTemp(dir.path(), "bucket_import_", ".csv");
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  EXPECT_TRUE(held->Path().filename().string().ends_with(".csv"));
  // Only the prefix, then digits, then the exact suffix matches. Having no digits, a non-digit
  // among them, another suffix, or extra text after .csv all keep a file.
  for (const char* name : {"bucket_import_42.csv", "bucket_import_.csv", "bucket_import_4x.csv", "bucket_import_42.txt",
                           "bucket_import_42.csv-wal"}) {
    auto f = util::File::CreateNew(dir / name, 0600);
    ASSERT_TRUE(f.has_value()) << name;
  }
  EXPECT_EQ(util::RemoveStaleFiles(dir.path(), names), std::vector<fs::path>{dir / "bucket_import_42.csv"});
  EXPECT_TRUE(fs::exists(held->Path()));
  EXPECT_TRUE(fs::exists(dir / "bucket_import_42.csv-wal"));
}

TEST(StaleFiles, ASweepNeverTakesAFileBeingCreated) {
  // Another instance sweeps the folder all the while files are being created in it.
  testsupport::TempDir dir;
  std::atomic<bool> stop{false};
  // Each sweeper loops until stop is set, racing with the creations on the main thread.
  auto sweep = [&] {
    while (!stop) (void)util::RemoveStaleFiles(dir.path(), kNames);
  };
  std::thread sweeper(sweep), second(sweep);
  std::vector<util::File> files;
  for (int i = 0; i < 2000; ++i) {
    auto f = util::CreateLockedTemp(dir.path(), "tul_legacy");
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    files.push_back(std::move(*f));
  }
  stop = true;
  sweeper.join();
  second.join();
  // Every created file must survive the concurrent sweeps.
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f.Path())) << f.Path();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, files.size());  // no "~" names left behind
}

}  // namespace
