#pragma once

// The bytes of a zip entry inflated on a thread of its own, a few blocks ahead of the
// reader, so that inflating overlaps with parsing.

#include <cstddef>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dataimport/handoff.hpp"
#include "app/dataimport/zip_archive.hpp"
#include "util/error.hpp"

namespace dataimport {

class EntryPrefetch {
 public:
  static constexpr std::size_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kBlocks = 3;

  // Starts reading at once; entry is used by the prefetch's thread until it is destroyed.
  explicit EntryPrefetch(ZipEntry& entry);
  // Stops reading (after the block being read) and waits for the thread.
  ~EntryPrefetch();
  EntryPrefetch(const EntryPrefetch&) = delete;
  EntryPrefetch& operator=(const EntryPrefetch&) = delete;

  // The next bytes of the entry, valid until the next call; empty at the end (and after
  // it); the entry's error once the bytes before it are taken.
  util::Result<std::string_view> Next();

 private:
  struct Block {
    std::vector<char> bytes = std::vector<char>(kBlockBytes);
    std::size_t size = 0;
    util::Error error;
  };

  void Produce(const std::stop_token& stop);

  ZipEntry& entry_;
  Handoff<Block> handoff_{kBlocks};
  Block* current_ = nullptr;
  bool ended_ = false;
  std::jthread worker_;  // last: started once the rest exists, stopped and joined first
};

}  // namespace dataimport
