#pragma once

// The shared strings of a workbook, read from their part only as far as the cells looked
// up so far need, into one arena: a string costs its bytes and one offset. A workbook
// whose strings go beyond SharedStringLimits is refused.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dataimport/zip_archive.hpp"
#include "util/error.hpp"

namespace dataimport {

class XmlStream;

struct SharedStringLimits {
  std::size_t max_count = std::size_t{1} << 24;  // 16,777,216 strings
  std::size_t max_bytes = std::size_t{512} << 20;
};

// The cause of every refusal of a workbook whose shared strings exceed the limits.
const util::Error& ErrSharedStringsLimit();

class SharedStrings {
 public:
  // The strings of the part of the workbook at path; none when part is empty or missing.
  static util::Result<std::unique_ptr<SharedStrings>> Open(const std::string& path, const std::string& part,
                                                           const ZipLimits& zip_limits,
                                                           const SharedStringLimits& limits);
  ~SharedStrings();
  SharedStrings(const SharedStrings&) = delete;
  SharedStrings& operator=(const SharedStrings&) = delete;

  // The string at index (cut to kMaxCellBytes), reading the part up to it when needed;
  // valid until the next call.
  util::Result<std::string_view> Get(std::size_t index);
  // The strings read so far.
  std::size_t Loaded() const { return ends_.size(); }

 private:
  class Handler;
  SharedStrings(std::optional<ZipArchive> archive, const SharedStringLimits& limits);
  util::Error ReadMore();

  std::optional<ZipArchive> archive_;  // its own archive: the sheet is read meanwhile
  std::optional<ZipEntry> entry_;      // before the archive when destroyed
  SharedStringLimits limits_;
  std::string bytes_;                // every string, one after the other
  std::vector<std::uint32_t> ends_;  // end of each string in bytes_
  std::unique_ptr<Handler> handler_;
  std::unique_ptr<XmlStream> stream_;
  std::vector<char> block_;  // the piece being parsed; kept while paused
  std::size_t wanted_ = 0;   // the index looked up
  bool fed_last_ = false;
  bool done_ = true;
  util::Error failure_;
};

}  // namespace dataimport
