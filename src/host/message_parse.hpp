#pragma once

// Parsing of bridge messages from the page with a bound on nesting, so that nothing
// afterwards (copies, dumps, destruction) recurses deeper than that bound.

#include <cstddef>
#include <string_view>

#include "host/json.hpp"

namespace host {

inline constexpr std::size_t kMaxMessageDepth = 256;

struct ParsedMessage {
  enum class Status { Ok, Malformed, TooDeep, NumberOutOfRange };
  Status status = Status::Malformed;
  // Ok: the message. TooDeep: the message with every container deeper than the bound
  // replaced by null, so that its type and a shallow id can still be read.
  // NumberOutOfRange: valid JSON holding a number too large for a double (1e400); the
  // message with each such number replaced by null, so that its type and id can be read.
  Json value;
};

// Parses text as one JSON value; containers may nest max_depth levels. Objects with a
// repeated key keep the last value. Works in place on text (no copy of it is made, but
// for a text with a number out of range).
ParsedMessage ParseMessage(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

}  // namespace host
