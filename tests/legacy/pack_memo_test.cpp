// A pack through a memo copies the blocks the last pack shares with it, and its file is
// the same as a pack without one.

#include "legacy/pack_memo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "legacy/container.hpp"
#include "legacy/packed_bytes.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::Inflate;
using testsupport::ReadFile;
using testsupport::SampleBytes;
using testsupport::WriteFile;

constexpr std::size_t kBlock = std::size_t{256} << 10;
// 16 whole input blocks and a short last one.
constexpr std::size_t kBlocks = 17;
constexpr std::size_t kSize = (kBlocks - 1) * kBlock + 1000;

class PackMemoTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(db, data); }

  // Packs db into out through the memo.
  util::Error PackInto(util::File& out) {
    auto in = util::File::Open(db);
    EXPECT_TRUE(in.has_value());
    return legacy::PackOpenDatabase(*in, out, {}, &memo);
  }
  // Packs db into a new file at path through the memo; the file's bytes.
  std::string PackTo(const fs::path& path) {
    auto out = util::File::Create(path);
    EXPECT_TRUE(out.has_value());
    util::Error err = PackInto(*out);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_FALSE(out->Close());
    return ReadFile(path);
  }
  // What a pack of db without any memo writes.
  std::string PlainPack() {
    auto out = util::File::Create(dir / "plain.tulx");
    EXPECT_TRUE(out.has_value());
    EXPECT_FALSE(legacy::PackDatabase(db, *out));
    EXPECT_FALSE(out->Close());
    return ReadFile(dir / "plain.tulx");
  }
  void Change(std::size_t at, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) data[at + i] = static_cast<char>(data[at + i] ^ 0x5a);
    WriteFile(db, data);
  }
  // The second pack equals a plain one and unpacks to the database.
  void ExpectSound(const std::string& packed) {
    EXPECT_EQ(packed, PlainPack());
    EXPECT_EQ(Inflate(std::string_view(packed).substr(legacy::kBodyOffset)), data);
  }

  testsupport::TempDir dir;
  fs::path db = dir / "db";
  std::string data = SampleBytes(kSize);
  legacy::PackMemo memo;
};

// A changed block is compressed again, and only that one, wherever in it the change
// lies; the last block always is.
TEST_F(PackMemoTest, SecondPackCopiesOnlyUnchangedBlocks) {
  struct Case {
    const char* name;
    std::size_t at;
    std::size_t compressed;  // blocks compressed again, besides the last
  };
  const Case cases[] = {
      {"start of block 5", 5 * kBlock + 10, 1},
      {"last bytes of block 7", 8 * kBlock - 100, 1},
      {"nothing", 0, 0},
  };
  EXPECT_EQ(PackTo(dir / "first.tulx"), PlainPack());
  EXPECT_EQ(memo.BlockCount(), kBlocks);
  EXPECT_EQ(memo.ReusedCount(), 0u);
  int n = 0;
  for (const Case& c : cases) {
    if (c.compressed > 0) Change(c.at, 40);
    // A new file each time, as a save writes: rewriting the last output in place leaves
    // nothing to copy from it.
    ExpectSound(PackTo(dir / ("next" + std::to_string(++n))));
    EXPECT_EQ(memo.ReusedCount(), kBlocks - 1 - c.compressed) << c.name;
    EXPECT_EQ(memo.BlockCount(), kBlocks) << c.name;
  }
}

// Bytes of the last output changed since, a short read, a removed or replaced output:
// the pack compresses what it cannot take unchanged from the kept output.
TEST_F(PackMemoTest, ChangedOrRemovedOutputsStillGiveTheRightFile) {
  const fs::path first = dir / "first.tulx";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::size_t min_reused;
    std::size_t max_reused;
  };
  const Case cases[] = {
      {"bytes overwritten in the middle",
       [&] {
         // Written in place: the kept descriptor sees the new bytes.
         const int fd = open(first.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string junk(64, 'J');
         EXPECT_EQ(pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(fs::file_size(first) / 2)), 64);
         close(fd);
       },
       kBlocks - 3, kBlocks - 2},
      {"truncated to half", [&] { fs::resize_file(first, fs::file_size(first) / 2); }, 1, kBlocks - 3},
      {"removed", [&] { fs::remove(first); }, kBlocks - 1, kBlocks - 1},
      {"replaced",
       [&] {
         WriteFile(dir / "other", "other bytes");
         fs::rename(dir / "other", first);
       },
       kBlocks - 1, kBlocks - 1},
  };
  for (const Case& c : cases) {
    PackTo(first);
    c.damage();
    ExpectSound(PackTo(dir / "second.tulx"));
    EXPECT_GE(memo.ReusedCount(), c.min_reused) << c.name;
    EXPECT_LE(memo.ReusedCount(), c.max_reused) << c.name;
  }
}

// A pack that fails, or that goes into a pipe, keeps the memo of the last pack into a file.
TEST_F(PackMemoTest, FailedAndPipedPacksKeepTheMemo) {
  auto readOnly = util::File::Open(db);
  ASSERT_TRUE(readOnly.has_value());
  EXPECT_TRUE(PackInto(*readOnly));
  EXPECT_EQ(memo.BlockCount(), 0u);

  PackTo(dir / "first.tulx");
  Change(3 * kBlock, 10);
  EXPECT_TRUE(PackInto(*readOnly));
  EXPECT_EQ(memo.BlockCount(), kBlocks);

  const std::string received = testsupport::ThroughPipe([&](util::File& out) { EXPECT_FALSE(PackInto(out)); });
  EXPECT_EQ(received, PlainPack());
  EXPECT_EQ(memo.ReusedCount(), 0u);  // still the first pack's

  ExpectSound(PackTo(dir / "second.tulx"));
  EXPECT_EQ(memo.ReusedCount(), kBlocks - 2);
}

// A project's saves share its memo, also when two run at once.
TEST(PackMemoProjectTest, SavesOfAnOpenProjectCopyUnchangedBlocks) {
  testsupport::TempDir dir;
  auto project = legacy::CreateEmpty();
  ASSERT_TRUE(project.has_value()) << project.error().Message();
  legacy::ProjectFile& p = **project;
  const util::Context ctx = util::Context::Background();
  ASSERT_TRUE(p.Db.Exec(ctx, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)").has_value());
  ASSERT_TRUE(p.Db.Exec(ctx,
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                        "INSERT INTO items(name) SELECT printf('item %d %s', i, hex(randomblob(8))) FROM n")
                  .has_value());
  auto checkpoint = [&] { ASSERT_TRUE(p.Db.QueryRow(ctx, "PRAGMA wal_checkpoint(TRUNCATE)").has_value()); };
  auto pack = [&](const fs::path& path) {
    auto out = util::File::Create(path);
    ASSERT_TRUE(out.has_value());
    util::Error err = legacy::PackToFile(p, *out);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_FALSE(out->Close());
  };
  auto unpacked = [&](const fs::path& path) { return Inflate(ReadFile(path).substr(legacy::kBodyOffset)); };

  checkpoint();
  pack(dir / "first.tulx");
  ASSERT_GT(p.Memo->BlockCount(), 4u);
  ASSERT_TRUE(p.Db.Exec(ctx, "UPDATE items SET name = 'renamed' WHERE id = 20000").has_value());
  checkpoint();
  std::thread other([&] { pack(dir / "a.tulx"); });
  pack(dir / "b.tulx");
  other.join();
  const std::string bytes = ReadFile(p.DbFile);
  EXPECT_EQ(unpacked(dir / "a.tulx"), bytes);
  EXPECT_EQ(unpacked(dir / "b.tulx"), bytes);
  EXPECT_GE(p.Memo->ReusedCount(), p.Memo->BlockCount() - 4);
  ASSERT_FALSE(p.Delete());
}

}  // namespace
