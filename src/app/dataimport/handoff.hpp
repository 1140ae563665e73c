#pragma once

// A fixed set of buffers passed from one producing thread to one consuming thread and
// back: the producer fills free buffers, the consumer empties full ones, in order. The
// memory in use never grows past the buffers made at the start.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace dataimport {

template <typename Buffer>
class Handoff {
 public:
  explicit Handoff(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      buffers_.push_back(std::make_unique<Buffer>());
      free_.push_back(buffers_.back().get());
    }
  }

  // A free buffer for the producer; nullptr once stop is requested.
  Buffer* TakeFree(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [this] { return !free_.empty(); })) return nullptr;
    return Pop(free_);
  }
  void PutFull(Buffer* buffer) { Push(full_, buffer); }

  // The next full buffer for the consumer, waiting for it.
  Buffer* TakeFull() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !full_.empty(); });
    return Pop(full_);
  }
  void PutFree(Buffer* buffer) { Push(free_, buffer); }

 private:
  static Buffer* Pop(std::deque<Buffer*>& from) {
    Buffer* buffer = from.front();
    from.pop_front();
    return buffer;
  }
  void Push(std::deque<Buffer*>& to, Buffer* buffer) {
    {
      std::lock_guard lock(mu_);
      to.push_back(buffer);
    }
    cv_.notify_all();
  }

  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Buffer*> free_;
  std::deque<Buffer*> full_;
};

}  // namespace dataimport
