#pragma once
// Waiting for something the code under test does on another thread or in another process.
// The bound only ends a hang: no test passes or fails by how fast the machine is.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::milliseconds kHangBound = std::chrono::minutes(2);

// Polls pred until it holds; false once the bound has passed without it.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kHangBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace testsupport
