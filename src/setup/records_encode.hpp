#pragma once
// Template part of records.hpp.

#include <exception>

#include "util/json_write.hpp"

namespace setup {

template <typename T>
util::Result<std::string> EncodeCompact(const T& value) {
  try {
    Json j = value;
    return util::MarshalJson(j);
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

// Two raw JSON documents are equal in compact form; an invalid one is never equal.
inline bool RawEquals(std::string_view a, std::string_view b) {
  auto ca = CompactRaw(a);
  auto cb = CompactRaw(b);
  return ca && cb && *ca == *cb;
}

}  // namespace setup
