#pragma once

// One raw DEFLATE stream compressed on several threads: the input is cut into blocks,
// each compressed on its own (primed with the 32 KiB before it, so that matches reach
// back as far as a single compressor's would) and ended with a sync flush, so that the
// blocks' outputs join into one stream that any inflater reads in one pass. The stream
// ends as a single compressor's ends after a sync flush and its close: an empty stored
// block, then the final block.

#include <functional>
#include <span>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

// Fills the buffer from the input's next bytes; fewer only at the input's end.
using ByteSource = std::function<util::Result<std::size_t>(std::span<char> buf)>;

// Compresses the bytes read from source until its end, at `level` (0 to 9) on `threads` threads
// (0: one per core) and hands the compressed bytes to sink in stream order, on the
// calling thread. A sink error stops the work and comes back unchanged; reading and
// compressing errors come back as they are. consumed, when given, hears after each sink
// call how many input bytes those compressed bytes stand for.
util::Error DeflateParallel(const ByteSource& source, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed = {});
// The same over in, from its position to its end.
util::Error DeflateParallel(util::File& in, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed = {});

}  // namespace legacy
