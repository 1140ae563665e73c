/*
 * Moves the entry's reading onto a worker thread that cycles the Handoff's blocks. Produce takes a
 * free block, fills it from the entry and passes it on as full. Next gives the previous block back
 * as free and takes the next full one. The last block carries either an error or zero bytes, and
 * after it both sides stop.
 */
#include "app/dataimport/entry_prefetch.hpp"

namespace dataimport {

EntryPrefetch::EntryPrefetch(ZipEntry& entry) : entry_(entry) {
  worker_ = std::jthread([this](std::stop_token stop) { Produce(stop); });
}

EntryPrefetch::~EntryPrefetch() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

void EntryPrefetch::Produce(const std::stop_token& stop) {
  for (;;) {
    Block* block = handoff_.TakeFree(stop);
    if (block == nullptr) return;
    auto n = entry_.Read(block->bytes);
    block->size = n ? *n : 0;
    if (!n) block->error = n.error();
    handoff_.PutFull(block);
    // An error or the end (nothing read) is the last block.
    if (!n || *n == 0) return;
  }
}

util::Result<std::string_view> EntryPrefetch::Next() {
  if (ended_) return std::string_view();
  // The view returned by the previous call points into this block, so it can become free only now.
  if (current_ != nullptr) handoff_.PutFree(current_);
  current_ = handoff_.TakeFull();
  if (current_->error) {
    ended_ = true;
    return util::Fail(current_->error);
  }
  // A zero-size block is the end, so later calls return an empty view without waiting.
  ended_ = current_->size == 0;
  return std::string_view(current_->bytes.data(), current_->size);
}

}  // namespace dataimport
