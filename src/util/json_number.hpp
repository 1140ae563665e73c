#pragma once

// Numbers read from JSON that arrives from outside (page arguments, stored records).

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.hpp"

namespace util {

// A JSON number as a 64-bit integer, range-checked once by CheckedInt64: integers as
// they are, fractions cut, anything beyond the 64-bit range refused with "value %v out
// of range for %s"; a value that is not a number fails with "expected a number for %s,
// got %s" (its JSON type).
Result<std::int64_t> JsonInt64(const nlohmann::json& value, std::string_view what);
Result<std::int64_t> JsonInt64(const nlohmann::ordered_json& value, std::string_view what);

// Thrown by from_json readers for a value they refuse; what() is the error's text.
class JsonValueError : public std::runtime_error {
 public:
  explicit JsonValueError(const Error& err) : std::runtime_error(err.Message()), error_(err) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

// JsonInt64 for from_json readers: throws JsonValueError instead of returning the error.
std::int64_t JsonInt64OrThrow(const nlohmann::ordered_json& value, std::string_view what);
std::int64_t JsonInt64OrThrow(const nlohmann::json& value, std::string_view what);

}  // namespace util
