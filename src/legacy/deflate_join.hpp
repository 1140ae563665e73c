#pragma once

// Joining raw DEFLATE streams compressed apart into one stream.

#include <string>

#include "util/error.hpp"

namespace legacy {

// Turns a complete raw DEFLATE stream into a part that another stream may follow: its
// final block is marked as not final and it ends, as after a sync flush, with an empty
// stored block on a byte boundary. Fails, leaving stream as it was, when stream is not
// one well-formed DEFLATE stream.
util::Error MakeJoinable(std::string& stream);

}  // namespace legacy
