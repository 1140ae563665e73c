#include "legacy/pack_memo.hpp"

#include <sys/stat.h>

#include <cstring>
#include <unordered_map>

#include "util/sha256.hpp"

namespace legacy {

namespace {

struct KeyHash {
  std::size_t operator()(const BlockMemo::Key& key) const {
    std::size_t h;
    std::memcpy(&h, key.data(), sizeof h);  // the key is a digest already
    return h;
  }
};

struct Place {
  std::int64_t offset = 0;
  std::size_t size = 0;
  PackMemo::Digest digest{};
};

}  // namespace

struct PackMemo::Recorded {
  mutable util::File file;  // read at fixed offsets alone
  std::unordered_map<BlockMemo::Key, Place, KeyHash> places;
  std::size_t blocks = 0;
  std::size_t reused = 0;
};

PackMemo::Pass::Pass(std::shared_ptr<const Recorded> previous, std::int64_t body_offset)
    : previous_(std::move(previous)), body_offset_(body_offset) {}

std::optional<std::string> PackMemo::Pass::Find(const Key& key) {
  if (!previous_) return std::nullopt;
  const auto it = previous_->places.find(key);
  if (it == previous_->places.end()) return std::nullopt;
  const Place& place = it->second;
  std::string bytes(place.size, '\0');
  // A read error, a short read or other bytes there (the file was changed) compress the block.
  auto n = previous_->file.ReadFullAt(bytes, place.offset);
  if (!n || *n != place.size || util::Sha256::Of(bytes) != place.digest) return std::nullopt;
  reused_.fetch_add(1, std::memory_order_relaxed);
  return bytes;
}

void PackMemo::Pass::Keep(std::size_t index, const Key& key, std::string_view compressed) {
  const Kept kept{key, compressed.size(), util::Sha256::Of(compressed), true};
  std::lock_guard lock(mu_);
  if (kept_.size() <= index) kept_.resize(index + 1);
  kept_[index] = kept;
}

std::unique_ptr<PackMemo::Pass> PackMemo::Begin(std::int64_t body_offset) const {
  std::lock_guard lock(mu_);
  return std::make_unique<Pass>(recorded_, body_offset);
}

void PackMemo::Record(const Pass& pass, const util::File& out) {
  struct stat written {};
  if (::fstat(out.Fd(), &written) != 0 || !S_ISREG(written.st_mode)) return;
  // The output is read back through a descriptor of its own, opened by its path while
  // that still names the file written.
  auto file = util::File::OpenRegular(out.Path());
  if (!file) return;
  struct stat reopened {};
  if (::fstat(file->Fd(), &reopened) != 0 || reopened.st_dev != written.st_dev || reopened.st_ino != written.st_ino) {
    return;
  }
  auto recorded = std::make_shared<Recorded>();
  recorded->file = std::move(*file);
  recorded->reused = pass.reused_.load();
  {
    std::lock_guard lock(pass.mu_);
    std::int64_t offset = pass.body_offset_;
    for (const Pass::Kept& kept : pass.kept_) {
      if (!kept.set) return;  // a block never heard of: the places after it are unknown
      recorded->places.try_emplace(kept.key, Place{offset, kept.size, kept.digest});
      offset += static_cast<std::int64_t>(kept.size);
    }
    recorded->blocks = pass.kept_.size();
  }
  std::lock_guard lock(mu_);
  recorded_ = std::move(recorded);
}

std::size_t PackMemo::BlockCount() const {
  std::lock_guard lock(mu_);
  return recorded_ ? recorded_->blocks : 0;
}

std::size_t PackMemo::ReusedCount() const {
  std::lock_guard lock(mu_);
  return recorded_ ? recorded_->reused : 0;
}

}  // namespace legacy
