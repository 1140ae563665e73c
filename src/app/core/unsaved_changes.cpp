#include "app/core/unsaved_changes.hpp"

namespace app {

bool UnsavedChanges::Set(bool unsaved, const Announce& announce) {
  std::lock_guard lock(mu_);
  if (unsaved) ++marks_;
  return Store(unsaved, announce);
}

std::uint64_t UnsavedChanges::Marks() const {
  std::lock_guard lock(mu_);
  return marks_;
}

bool UnsavedChanges::ClearIfNoMarkSince(std::uint64_t marks, const Announce& announce) {
  std::lock_guard lock(mu_);
  if (marks_ != marks) return false;
  return Store(false, announce);
}

// Called with mu_ held: announcements leave in the order the flag changed.
bool UnsavedChanges::Store(bool unsaved, const Announce& announce) {
  if (unsaved_.exchange(unsaved) == unsaved) return false;
  if (announce) announce(unsaved);
  return true;
}

}  // namespace app
