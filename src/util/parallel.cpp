/*
 * Spreads numbered parts over threads that each take the next index from a shared atomic counter.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace util {

unsigned WorkerCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void ParallelFor(std::size_t parts, const std::function<void(std::size_t part)>& fn) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t part; (part = next.fetch_add(1)) < parts;) fn(part);
  };
  // The caller works as one of the threads, so there is one helper fewer, and zero parts start
  // none. The jthreads join as the vector is destroyed, so ParallelFor waits for them.
  const std::size_t helpers = std::min<std::size_t>(parts, WorkerCount()) - (parts > 0 ? 1 : 0);
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(run);
  run();
}

}  // namespace util
