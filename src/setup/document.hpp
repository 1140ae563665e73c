#pragma once
// Reading a JSON document that comes from outside: nesting is bounded before decoding.

#include <string_view>

#include "setup/records.hpp"
#include "util/error.hpp"

namespace setup {

// The depth of the deepest array or object of text (strings are skipped); stops counting
// once max_depth is passed.
int JsonNestingDepth(std::string_view text, int max_depth);

// Parses text, refusing arrays or objects nested deeper than max_depth.
util::Result<Json> ParseDocument(std::string_view text, int max_depth);

}  // namespace setup
