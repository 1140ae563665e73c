#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace app {

// The open project's unsaved-changes flag. Every marking is counted, so that a save can
// clear the flag only when nothing was marked after it began.
class UnsavedChanges {
 public:
  // Told the new value whenever the flag changes, in the order of the changes.
  using Announce = std::function<void(bool)>;

  bool Get() const { return unsaved_.load(); }
  // Marks (and counts) a change, or clears the flag; true when the flag changed.
  bool Set(bool unsaved, const Announce& announce);
  // The count of markings so far.
  std::uint64_t Marks() const;
  // Clears the flag if no change was marked since Marks() answered marks; true when the
  // flag changed.
  bool ClearIfNoMarkSince(std::uint64_t marks, const Announce& announce);

 private:
  bool Store(bool unsaved, const Announce& announce);

  mutable std::mutex mu_;
  std::atomic<bool> unsaved_{false};
  std::uint64_t marks_ = 0;
};

}  // namespace app
