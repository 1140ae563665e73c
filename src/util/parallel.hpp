#pragma once

// Work split into parts that run on several threads at once.

#include <cstddef>
#include <functional>

namespace util {

// The threads parallel work may use: the machine's cores, at least one.
unsigned WorkerCount();

// Runs fn(part) for every part in [0, parts) on up to WorkerCount() threads, the
// caller's among them, and returns once all have run. fn must not throw.
void ParallelFor(std::size_t parts, const std::function<void(std::size_t part)>& fn);

}  // namespace util
