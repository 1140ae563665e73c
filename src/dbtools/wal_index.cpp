/*
 * Reads the shared index of a WAL-mode database through the connection's own file handle, mapping
 * its 32 KiB regions with the VFS's xShmMap. Of takes the handle from SQLite and checks that its
 * methods can map shared memory. Header, Backfilled and FramePages each obtain the regions they
 * need through Region on every call. Header reads both copies of the index header and retries
 * until they agree, so a commit in progress is never taken half-written. FramePages converts frame
 * numbers into a region and an offset and reads each frame's page number.
 */
#include "dbtools/wal_index.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "util/format.hpp"

namespace dbtools {

namespace {

// The index's layout (SQLite's walformat): regions of 32 KiB, each a table of the page
// numbers of 4096 frames followed by a hash table; the first region begins with two
// copies of the header and the checkpoint information, and so holds fewer frames.
constexpr int kRegionSize = 32768;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kBackfillOffset = 2 * kHeaderSize;
constexpr std::size_t kIndexHeaderSize = 136;
constexpr std::uint32_t kFramesPerRegion = 4096;
// The first region's page table starts after the 136-byte index header, which takes the room of 34
// entries: 4096 - 34 = 4062 frames.
constexpr std::uint32_t kFramesInFirstRegion = kFramesPerRegion - kIndexHeaderSize / 4;
constexpr std::size_t kIsInitOffset = 12;
constexpr std::size_t kMaxFrameOffset = 16;
constexpr std::size_t kPagesOffset = 20;
// Bounds the retries while the two header copies disagree, after which Header reports SQLITE_BUSY.
constexpr int kHeaderTries = 1000;

// Reads four bytes in the machine's own byte order, which is how SQLite keeps the index; memcpy
// allows any alignment.
std::uint32_t Native32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// memcpy takes no volatile pointer, so the qualifier is dropped for the copy.
void CopyShared(unsigned char* to, const volatile unsigned char* from, std::size_t n) {
  std::memcpy(to, const_cast<const unsigned char*>(from), n);
}

}  // namespace

util::Result<WalIndex> WalIndex::Of(sqlite3* db) {
  sqlite3_file* file = nullptr;
  // A call that succeeds but leaves file null still fails, with SQLITE_ERROR substituted so the
  // error never carries SQLITE_OK.
  if (int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file); rc != SQLITE_OK || !file) {
    return util::Fail(util::Error("the database file is not open", rc == SQLITE_OK ? SQLITE_ERROR : rc));
  }
  // xShmMap exists only from version 2 of the I/O methods, and a VFS may leave it unset.
  if (!file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return util::Fail(util::Error("the database's log index cannot be read", SQLITE_ERROR));
  }
  return WalIndex(file);
}

util::Result<const volatile unsigned char*> WalIndex::Region(int index) const {
  void volatile* region = nullptr;
  // With the extend flag at 0, only an existing region is mapped; one that was never allocated
  // comes back null and is reported as corrupt.
  const int rc = file_->pMethods->xShmMap(file_, index, kRegionSize, 0, &region);
  if (rc != SQLITE_OK) return util::Fail(util::Error("error mapping the database's log index", rc));
  if (!region) return util::Fail(util::Error(util::Format("the database's log index has no region %d", index), SQLITE_CORRUPT));
  return static_cast<const volatile unsigned char*>(region);
}

util::Result<WalIndexHeader> WalIndex::Header() const {
  auto first = Region(0);
  if (!first) return util::Fail(first.error());
  // A commit writes the second copy first, then the first: two equal copies are whole.
  for (int i = 0; i < kHeaderTries; ++i) {
    WalIndexHeader header;
    std::array<unsigned char, kHeaderSize> second{};
    CopyShared(header.bytes.data(), *first, kHeaderSize);
    // Keeps the read of the first copy before the read of the second, the reverse of the writer's
    // order.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    CopyShared(second.data(), *first + kHeaderSize, kHeaderSize);
    // A header whose init byte is still zero is treated like a torn one and retried.
    if (header.bytes == second && header.bytes[kIsInitOffset] != 0) {
      header.max_frame = Native32(header.bytes.data() + kMaxFrameOffset);
      header.pages = Native32(header.bytes.data() + kPagesOffset);
      return header;
    }
    // Gives a writer in the middle of a commit time to finish before the next attempt.
    std::this_thread::yield();
  }
  return util::Fail(util::Error("the database's log index is being rewritten", SQLITE_BUSY));
}

util::Result<std::uint32_t> WalIndex::Backfilled() const {
  auto first = Region(0);
  if (!first) return util::Fail(first.error());
  unsigned char bytes[4];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The backfill count is the first 32-bit word of the checkpoint information, at byte 96 right
  // after the two header copies.
  CopyShared(bytes, *first + kBackfillOffset, sizeof bytes);
  return Native32(bytes);
}

util::Result<std::vector<std::uint32_t>> WalIndex::FramePages(std::uint32_t after, std::uint32_t last) const {
  std::vector<std::uint32_t> pages;
  // An empty or reversed range returns no pages and also keeps last - after from wrapping around
  // in reserve.
  if (last <= after) return pages;
  pages.reserve(last - after);
  int mapped = -1;
  const volatile unsigned char* region = nullptr;
  for (std::uint32_t frame = after + 1; frame <= last; ++frame) {
    int index = 0;
    std::size_t at = 0;
    // Example: frame 4062 is region 0 at 136 + 4061*4 = 16380. Frame 4063 gives beyond 0, region
    // 1, offset 0. Frame 8159 gives beyond 4096, region 2, offset 0.
    if (frame <= kFramesInFirstRegion) {
      at = kIndexHeaderSize + (frame - 1) * 4;
    } else {
      const std::uint32_t beyond = frame - kFramesInFirstRegion - 1;
      index = static_cast<int>(beyond / kFramesPerRegion + 1);
      at = (beyond % kFramesPerRegion) * 4;
    }
    // A region is mapped again only when the frame crosses into another one, so a run of frames
    // costs one xShmMap per region.
    if (index != mapped) {
      auto got = Region(index);
      if (!got) return util::Fail(got.error());
      region = *got;
      mapped = index;
    }
    unsigned char bytes[4];
    CopyShared(bytes, region + at, sizeof bytes);
    pages.push_back(Native32(bytes));
  }
  return pages;
}

}  // namespace dbtools
