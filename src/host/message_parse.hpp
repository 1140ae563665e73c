#pragma once

// Parsing of bridge messages from the page with a bound on nesting, so that nothing
// afterwards (copies, dumps, destruction) recurses deeper than that bound.

#include <cstddef>
#include <string_view>

#include "host/json.hpp"

namespace host {

inline constexpr std::size_t kMaxMessageDepth = 256;

struct ParsedMessage {
  enum class Status { Ok, Malformed, TooDeep };
  Status status = Status::Malformed;
  // Ok: the message. TooDeep: the message with every container deeper than the bound
  // replaced by null, so that its type and a shallow id can still be read.
  Json value;
};

// Parses text as one JSON value; containers may nest max_depth levels. Objects with a
// repeated key keep the last value. Works in place on text (no copy of it is made).
ParsedMessage ParseMessage(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

}  // namespace host
