#pragma once

// One raw DEFLATE stream compressed on several threads: the input is cut into blocks of
// 256 KiB, each compressed with libdeflate as a stream of its own; every block but the
// last is then made to end as after a sync flush (its final block marked not final, an
// empty stored block), so that the blocks' outputs join into one stream that any
// inflater reads in one pass.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

// Fills the buffer from the input's next bytes; fewer only at the input's end.
using ByteSource = std::function<util::Result<std::size_t>(std::span<char> buf)>;

// Compressed blocks kept from earlier runs. A block's key is a SHA-256 digest of
// everything its compressed bytes depend on: the level, whether it is the last block
// and its input. Both calls come from the worker threads, at the same time.
class BlockMemo {
 public:
  using Key = std::array<unsigned char, 32>;
  virtual ~BlockMemo() = default;
  // The compressed bytes of a block with this key, exactly as compressing it gives them;
  // none to compress it. Never asked for the last block.
  virtual std::optional<std::string> Find(const Key& key) = 0;
  // Hears every block's key and compressed bytes, found or compressed; index counts the
  // blocks from 0 in stream order.
  virtual void Keep(std::size_t index, const Key& key, std::string_view compressed) = 0;
};

// Compresses the bytes read from source until its end, at `level` (0 to 12; 6 is the
// default) on `threads` threads (0: one per core) and hands the compressed bytes to sink
// in stream order, on the calling thread. A sink error stops the work and comes back unchanged; reading and
// compressing errors come back as they are. consumed, when given, hears after each sink
// call how many input bytes those compressed bytes stand for. memo, when given, supplies
// blocks compressed before and hears every block of this run.
util::Error DeflateParallel(const ByteSource& source, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed = {},
                            BlockMemo* memo = nullptr);
// The same over in, from its position to its end.
util::Error DeflateParallel(util::File& in, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed = {});

}  // namespace legacy
