/*
 * Bounds the nesting of a JSON text with a cheap scan before it is decoded, and turns the parser's
 * exceptions into errors.
 */
#include "setup/document.hpp"

#include <exception>

#include "util/format.hpp"

namespace setup {

int JsonNestingDepth(std::string_view text, int max_depth) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returns as soon as the bound is passed; e.g. with max_depth 2, "[[[" returns 3 at its
      // third bracket, and ParseDocument then refuses it without parsing.
      if (deepest > max_depth) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

util::Result<Json> ParseDocument(std::string_view text, int max_depth) {
  if (JsonNestingDepth(text, max_depth) > max_depth) {
    return util::Fail(util::Errorf("JSON nested deeper than %d levels", max_depth));
  }
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

}  // namespace setup
