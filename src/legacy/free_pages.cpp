/*
 * Walks an SQLite file's free list from the header's first trunk page and records each trunk
 * page's unused tail and each leaf page as a byte range, then sorts and merges the ranges. Any
 * failed check makes Read return an empty map. Blank zeroes the overlap of those ranges with a
 * buffer of file bytes.
 */
#include "legacy/free_pages.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace legacy {

namespace {

// Most significant byte first: the bytes 0x02 0x00 give 512.
std::uint32_t BigEndian(const char* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

FreePages FreePages::Read(util::File& db) {
  auto bytes = DatabaseBytes::OfFile(db);
  return bytes ? Read(*bytes) : FreePages();
}

FreePages FreePages::Read(const DatabaseBytes& db) {
  constexpr std::string_view kMagic("SQLite format 3\0", 16);
  char header[100];
  auto n = db.read_at(header, 0);
  if (!n || *n < sizeof header || std::string_view(header, kMagic.size()) != kMagic) return {};
  const std::uint32_t raw_page = BigEndian(header + 16, 2);
  // A stored page size of 1 stands for 65536, which two bytes cannot hold.
  const std::int64_t page = raw_page == 1 ? 65536 : raw_page;
  // Reserved bytes at the ends of pages belong to an extension that may check them.
  if (page < 512 || (page & (page - 1)) != 0 || header[20] != 0) return {};
  // Page numbers start at 1, so page N covers bytes (N-1)*page up to N*page; pages counts only
  // whole pages.
  const std::int64_t pages = db.size / page;
  const std::uint32_t expected = BigEndian(header + 36, 4);
  std::uint32_t trunk = BigEndian(header + 32, 4);
  auto valid = [&](std::uint32_t number) { return number >= 2 && number <= pages; };

  FreePages out;
  std::uint64_t counted = 0;
  std::vector<char> buf(static_cast<std::size_t>(page));
  // A trunk page holds the next trunk and a leaf count, 4 bytes each, then 4 bytes per leaf: at
  // most 1022 leaves in a 4096-byte page.
  const std::uint32_t max_leaves = static_cast<std::uint32_t>(page / 4 - 2);
  while (trunk != 0) {
    // Each trunk adds at least one to counted, so a chain that loops back stops here once counted
    // reaches the header's count.
    if (!valid(trunk) || counted >= expected) return {};
    auto got = db.read_at(buf, (static_cast<std::int64_t>(trunk) - 1) * page);
    if (!got || *got != buf.size()) return {};
    const std::uint32_t leaves = BigEndian(buf.data() + 4, 4);
    if (leaves > max_leaves) return {};
    const std::int64_t start = (static_cast<std::int64_t>(trunk) - 1) * page;
    // A trunk page's list ends where its unused bytes begin.
    out.ranges_.push_back({start + 8 + 4 * static_cast<std::int64_t>(leaves), start + page});
    for (std::uint32_t i = 0; i < leaves; ++i) {
      const std::uint32_t leaf = BigEndian(buf.data() + 8 + 4 * i, 4);
      if (!valid(leaf)) return {};
      out.ranges_.push_back({(static_cast<std::int64_t>(leaf) - 1) * page, static_cast<std::int64_t>(leaf) * page});
    }
    counted += 1 + leaves;
    trunk = BigEndian(buf.data(), 4);
  }
  if (counted != expected) return {};
  std::sort(out.ranges_.begin(), out.ranges_.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // A page listed twice means the list is not what it seems: blank nothing.
  std::vector<Range> merged;
  for (const Range& r : out.ranges_) {
    // Overlap comes from a page listed twice or from a leaf that is also a trunk; ranges that only
    // touch are joined.
    if (!merged.empty() && r.begin < merged.back().end) return {};
    if (!merged.empty() && r.begin == merged.back().end) {
      merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  out.ranges_ = std::move(merged);
  return out;
}

void FreePages::Blank(std::span<char> buf, std::int64_t offset) const {
  const std::int64_t end = offset + static_cast<std::int64_t>(buf.size());
  // The first range ending after offset. For example, range [4096, 8192) and 4000 bytes from
  // offset 6000 zero buf[0, 2192).
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                             [](std::int64_t at, const Range& r) { return at < r.end; });
  for (; it != ranges_.end() && it->begin < end; ++it) {
    const std::int64_t from = std::max(it->begin, offset);
    const std::int64_t to = std::min(it->end, end);
    std::memset(buf.data() + (from - offset), 0, static_cast<std::size_t>(to - from));
  }
}

}  // namespace legacy
