#include "util/stale_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const util::StaleNames kNames{{"tul_legacy"}, {}};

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
  EXPECT_EQ(removed, std::vector<fs::path>{left});
  EXPECT_TRUE(fs::exists(held->Path()));
}

TEST(StaleFiles, ASweepNeverTakesAFileBeingCreated) {
  // Another instance sweeps the folder all the while files are being created in it.
  testsupport::TempDir dir;
  std::atomic<bool> stop{false};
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
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f.Path())) << f.Path();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, files.size());  // no "~" names left behind
}

}  // namespace
