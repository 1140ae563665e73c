// Bridge messages from the page: the bounded parser against the library's own parser.

#include <vector>

#include "fuzz_support.hpp"
#include "host/message_parse.hpp"

namespace {

using host::Json;
using host::ParsedMessage;

// The depth limit given to ParseMessage, also used to judge the reference parse.
constexpr std::size_t kDepth = 8;

// Nesting depth of a value, without recursion.
std::size_t Depth(const Json& root) {
  // Only arrays and objects count: a scalar is 0 deep, [] is 1, and [[1]] is 2, since the inner
  // array is pushed at d = 1 and raises deepest to 2.
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  // ParseMessage and the library's own parser read the same bytes, and the switch checks that
  // their verdicts agree.
  const ParsedMessage parsed = host::ParseMessage(text, kDepth);
  // With exceptions turned off, invalid input gives a discarded value instead of throwing.
  const Json reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  switch (parsed.status) {
    case ParsedMessage::Status::Malformed:
      if (!reference.is_discarded()) fuzz::Fail("valid JSON refused as malformed", std::string(text));
      break;
    case ParsedMessage::Status::TooDeep:
      if (reference.is_discarded()) fuzz::Fail("invalid JSON taken", std::string(text));
      if (Depth(reference) <= kDepth) fuzz::Fail("shallow JSON called too deep", std::string(text));
      // A TooDeep result still carries a value, which must have been cut to at most kDepth levels.
      if (Depth(parsed.value) > kDepth) fuzz::Fail("a too deep message kept its depth", std::string(text));
      break;
    case ParsedMessage::Status::NumberOutOfRange:
      // Answered with an error; the parse must only survive the input.
      break;
    case ParsedMessage::Status::Ok:
      if (reference.is_discarded()) fuzz::Fail("invalid JSON taken", std::string(text));
      if (Depth(reference) > kDepth) fuzz::Fail("deep JSON not noticed", std::string(text));
      // For input both parsers accept, the two values must be equal.
      if (parsed.value != reference) fuzz::Fail("parsed differently", std::string(text));
      break;
  }
  return 0;
}
