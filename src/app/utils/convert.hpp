#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "dbtools/pool.hpp"
#include "util/error.hpp"

namespace utils {

namespace detail {

// A finite number, or 0 for NaN and the infinities.
double Finite(double v);
// The whole text read as a number: sign, decimal digits with fraction and exponent, the
// hexadecimal form with a "p" exponent, inf, infinity and nan. typeName goes into the error.
util::Result<double> FromText(std::string_view text, std::string_view typeName);
util::Error Unsupported(std::string_view typeName);
std::string TypeName(const std::type_info& type);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsTimePoint : std::false_type {};
template <typename C, typename D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};

template <typename T>
concept ByteRange = std::ranges::contiguous_range<const T> && std::ranges::sized_range<const T> &&
    (std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, std::byte> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, unsigned char> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, char> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, signed char>);

}  // namespace detail

util::Result<double> ToFloat(const dbtools::Value& value);
util::Result<double> ToFloat(const nlohmann::json& value);
util::Result<double> ToFloat(const nlohmann::ordered_json& value);

// Any database, page or native value as a number. NaN and infinities give 0. A value
// that does not convert gives an error ("failed to convert string to float64",
// "failed to convert bool to float64", ...); its number is then 0.
template <typename T>
requires(!std::is_same_v<std::remove_cvref_t<T>, dbtools::Value> &&
         !nlohmann::detail::is_basic_json<std::remove_cvref_t<T>>::value) util::Result<double> ToFloat(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
    return 0.0;
  } else if constexpr (std::is_same_v<U, bool>) {
    return util::Fail(detail::Unsupported("bool"));
  } else if constexpr (std::is_arithmetic_v<U>) {
    return detail::Finite(static_cast<double>(value));
  } else if constexpr (std::is_enum_v<U>) {
    return detail::Finite(static_cast<double>(static_cast<std::underlying_type_t<U>>(value)));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    if constexpr (std::is_pointer_v<U>) {
      if (value == nullptr) return 0.0;  // a C text that is absent
    }
    return detail::FromText(std::string_view(value), "string");
  } else if constexpr (std::is_pointer_v<U>) {
    if (value == nullptr) return 0.0;
    return ToFloat(*value);
  } else if constexpr (detail::IsOptional<U>::value) {
    if (!value) return 0.0;
    return ToFloat(*value);
  } else if constexpr (detail::ByteRange<U>) {
    const auto* data = reinterpret_cast<const char*>(std::ranges::data(value));
    return detail::FromText(std::string_view(data, std::ranges::size(value)), "bytes");
  } else if constexpr (detail::IsTimePoint<U>::value) {
    return util::Fail(detail::Unsupported("time"));
  } else {
    return util::Fail(detail::Unsupported(detail::TypeName(typeid(U))));
  }
}

}  // namespace utils
