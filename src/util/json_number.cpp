/*
 * Converts a JSON number to a 64-bit integer, with one template shared by both nlohmann json
 * types. The Result form returns its error, and the throwing form wraps that error in
 * JsonValueError for from_json readers.
 */
#include "util/json_number.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace util {

namespace {

template <typename Json>
Result<std::int64_t> ToInt64(const Json& value, std::string_view what) {
  // Unsigned storage is checked first, because a value above INT64_MAX, such as 2^63, would wrap
  // to a negative number in the cast.
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Fail(Error(Format("value %v out of range for %s", u, what), ErrRange()));
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  // Floats go through CheckedInt64, which cuts the fraction and refuses NaN, infinities and values
  // outside the range.
  if (value.is_number_float()) return CheckedInt64(value.template get<double>(), what);
  return Fail(Errorf("expected a number for %s, got %s", what, value.type_name()));
}

template <typename Json>
std::int64_t ToInt64OrThrow(const Json& value, std::string_view what) {
  auto r = ToInt64(value, what);
  if (!r) throw JsonValueError(r.error());
  return *r;
}

}  // namespace

Result<std::int64_t> JsonInt64(const nlohmann::json& value, std::string_view what) { return ToInt64(value, what); }
Result<std::int64_t> JsonInt64(const nlohmann::ordered_json& value, std::string_view what) {
  return ToInt64(value, what);
}

std::int64_t JsonInt64OrThrow(const nlohmann::ordered_json& value, std::string_view what) {
  return ToInt64OrThrow(value, what);
}
std::int64_t JsonInt64OrThrow(const nlohmann::json& value, std::string_view what) {
  return ToInt64OrThrow(value, what);
}

}  // namespace util
