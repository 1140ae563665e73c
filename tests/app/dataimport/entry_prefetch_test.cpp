/*
 * Checks that EntryPrefetch returns a zip entry's bytes block by block, in order, and then empty
 * blocks, and that destroying it early leaves the entry readable. The fixture writes an archive
 * with one entry into a temporary folder through libzip. Bytes supplies text that compresses
 * poorly. Each test opens the archive with ZipArchive::Open and the entry with OpenEntry, then
 * wraps the entry in an EntryPrefetch and calls Next until a block comes back empty.
 */
#include "app/dataimport/entry_prefetch.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

#include "support/temp_dir.hpp"

namespace dataimport {
namespace {

class EntryPrefetchTest : public ::testing::Test {
 protected:
  // An archive at path with one entry "part" holding data.
  std::string Archive(const std::string& data) {
    // Every call writes to the same a.zip. ZIP_CREATE | ZIP_TRUNCATE replaces whatever an earlier
    // call wrote, so each loop pass in a test gets an archive holding only its own data.
    const std::string path = (dir_ / "a.zip").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    // A freep of 0 tells libzip not to free the buffer. libzip reads the source only when
    // zip_close runs, so data must stay alive until then, which it does here.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(z, "part", src, ZIP_FL_OVERWRITE), 0);
    // zip_close writes the archive to disk and frees z. A nonzero result means the file was not
    // written.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }

  testsupport::TempDir dir_;
};

// Text that does not repeat in short runs, so that its compressed form is not tiny.
std::string Bytes(std::size_t n) {
  std::string out;
  // The seed is fixed, so every run produces the same text. Three shift-and-xor steps update x for
  // each character, and x % 26 maps it onto 'a' to 'z'.
  std::uint64_t x = 88172645463325252ULL;
  while (out.size() < n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += static_cast<char>('a' + x % 26);
  }
  return out;
}

TEST_F(EntryPrefetchTest, GivesTheEntryInOrderThenTheEnd) {
  // The sizes are an empty entry, one shorter than a block, exactly one block, and more than twice
  // kBlocks blocks plus 7 bytes, so the last block is partial.
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, EntryPrefetch::kBlockBytes,
                                 EntryPrefetch::kBlockBytes * EntryPrefetch::kBlocks * 2 + 7}) {
    const std::string data = Bytes(size);
    auto archive = ZipArchive::Open(Archive(data), ZipLimits{});
    ASSERT_TRUE(archive) << archive.error().Message();
    auto entry = archive->OpenEntry("part");
    ASSERT_TRUE(entry) << entry.error().Message();
    EntryPrefetch prefetch(*entry);
    std::string read;
    for (;;) {
      auto block = prefetch.Next();
      ASSERT_TRUE(block) << block.error().Message();
      // An empty block marks the end of the entry. A zero-size entry gives one on the first call.
      if (block->empty()) break;
      read += *block;
    }
    EXPECT_EQ(read, data) << size << " bytes";
    // Calling Next again after the end still succeeds and keeps returning an empty block.
    auto after = prefetch.Next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
  }
}

TEST_F(EntryPrefetchTest, LeftEarlyItStops) {
  // The data spans kBlocks + 4 blocks, so part of it is still unread when the prefetch is
  // destroyed at the end of the inner scope.
  const std::string data = Bytes(EntryPrefetch::kBlockBytes * (EntryPrefetch::kBlocks + 4));
  auto archive = ZipArchive::Open(Archive(data), ZipLimits{});
  ASSERT_TRUE(archive) << archive.error().Message();
  auto entry = archive->OpenEntry("part");
  ASSERT_TRUE(entry) << entry.error().Message();
  {
    EntryPrefetch prefetch(*entry);
    auto first = prefetch.Next();
    ASSERT_TRUE(first) << first.error().Message();
    // The test does not fix the size of the first block. It only checks that the block is the
    // matching prefix of the data.
    EXPECT_EQ(*first, std::string_view(data).substr(0, first->size()));
  }
  // The rest is still there for a reader that follows.
  std::string rest(data.size(), '\0');
  // The entry is used again after the prefetch is gone, and it must still yield bytes. Which bytes
  // come back is not checked.
  auto n = entry->Read(rest);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_GT(*n, 0u);
}

}  // namespace
}  // namespace dataimport
