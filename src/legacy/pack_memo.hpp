#pragma once

// What the last pack of a project wrote, so that the next pack copies the blocks it
// shares with it instead of compressing them again. Per block it keeps the key, where the
// compressed bytes lie in that pack's output and their digest; the bytes stay in the
// output, which is kept open read-only (still readable once renamed, replaced or removed)
// and read back only when their digest still matches.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/parallel_deflate.hpp"
#include "util/file.hpp"

namespace legacy {

class PackMemo {
 public:
  using Digest = std::array<unsigned char, 32>;
  class Pass;

  // Starts a pack whose compressed body begins at body_offset of its output; its blocks
  // are looked up in the memo as it is now.
  std::unique_ptr<Pass> Begin(std::int64_t body_offset) const;
  // Makes the finished pass, written into out, the memo, when out is a regular file that
  // its path still opens; otherwise the memo stays as it was.
  void Record(const Pass& pass, const util::File& out);

  // The blocks of the recorded pack, and how many of them it took from the memo before
  // it; for tests.
  std::size_t BlockCount() const;
  std::size_t ReusedCount() const;

 private:
  struct Recorded;
  mutable std::mutex mu_;
  std::shared_ptr<const Recorded> recorded_;
};

// One pack's view of the memo: finds blocks of the previous pack, collects its own.
class PackMemo::Pass final : public BlockMemo {
 public:
  Pass(std::shared_ptr<const Recorded> previous, std::int64_t body_offset);

  std::optional<std::string> Find(const Key& key) override;
  void Keep(std::size_t index, const Key& key, std::string_view compressed) override;

 private:
  friend class PackMemo;
  struct Kept {
    Key key{};
    std::size_t size = 0;
    Digest digest{};
    bool set = false;
  };

  std::shared_ptr<const Recorded> previous_;
  std::int64_t body_offset_;
  std::atomic<std::size_t> reused_{0};
  mutable std::mutex mu_;
  std::vector<Kept> kept_;  // by block index
};

}  // namespace legacy
