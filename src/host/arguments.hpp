#pragma once

// Decoding of one positional argument of a page call into an operation's own type.
// Every operation's arguments go through these rules:
// - bool: true or false only;
// - integers: a whole number within the type's range (1.0 counts as 1, 1.5 does not);
// - double: any number;
// - text: a string, or null for the empty text;
// - lists and maps: an array or object of decodable elements, or null for an empty one;
// - std::optional: null for none;
// - records: an object decoded by the record's from_json, or null for the default record.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/json.hpp"
#include "util/error.hpp"
#include "util/format.hpp"

namespace host {

template <typename T>
struct ArgDecoder;

namespace detail {

template <typename T>
util::Result<T> DecodeWhole(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const std::int64_t n = v.get<std::int64_t>();
    if (std::cmp_less(n, std::numeric_limits<T>::min()) || std::cmp_greater(n, std::numeric_limits<T>::max()))
      return util::Fail(util::Errorf("%d is out of range", n));
    return static_cast<T>(n);
  }
  if (v.is_number_unsigned()) {
    const std::uint64_t n = v.get<std::uint64_t>();
    if (std::cmp_greater(n, std::numeric_limits<T>::max())) return util::Fail(util::Errorf("%d is out of range", n));
    return static_cast<T>(n);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return util::Fail(util::Errorf("%v is not a whole number", d));
    // Bounds as doubles: the upper one, 2^digits, is exclusive.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
    if (d < lo || d >= hi) return util::Fail(util::Errorf("%v is out of range", d));
    return static_cast<T>(d);
  }
  return util::Fail(util::Error("expected a whole number"));
}

}  // namespace detail

template <>
struct ArgDecoder<bool> {
  static util::Result<bool> Decode(const Json& v) {
    if (!v.is_boolean()) return util::Fail(util::Error("expected true or false"));
    return v.get<bool>();
  }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct ArgDecoder<T> {
  static util::Result<T> Decode(const Json& v) { return detail::DecodeWhole<T>(v); }
};

template <>
struct ArgDecoder<double> {
  static util::Result<double> Decode(const Json& v) {
    if (!v.is_number()) return util::Fail(util::Error("expected a number"));
    return v.get<double>();
  }
};

template <>
struct ArgDecoder<std::string> {
  static util::Result<std::string> Decode(const Json& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return util::Fail(util::Error("expected a text"));
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<Json> {
  static util::Result<Json> Decode(const Json& v) { return v; }
};

template <typename T>
struct ArgDecoder<std::optional<T>> {
  static util::Result<std::optional<T>> Decode(const Json& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = ArgDecoder<T>::Decode(v);
    if (!inner) return util::Fail(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct ArgDecoder<std::vector<T>> {
  static util::Result<std::vector<T>> Decode(const Json& v) {
    std::vector<T> out;
    if (v.is_null()) return out;
    if (!v.is_array()) return util::Fail(util::Error("expected a list"));
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto one = ArgDecoder<T>::Decode(v[i]);
      if (!one) return util::Fail(util::Errorf("element %d: %s", i + 1, one.error().Message()));
      out.push_back(std::move(*one));
    }
    return out;
  }
};

template <typename T>
struct ArgDecoder<std::map<std::string, T>> {
  static util::Result<std::map<std::string, T>> Decode(const Json& v) {
    std::map<std::string, T> out;
    if (v.is_null()) return out;
    if (!v.is_object()) return util::Fail(util::Error("expected an object"));
    for (const auto& [key, value] : v.items()) {
      auto one = ArgDecoder<T>::Decode(value);
      if (!one) return util::Fail(util::Errorf("%q: %s", key, one.error().Message()));
      out.emplace(key, std::move(*one));
    }
    return out;
  }
};

// Records: their own from_json over ordered JSON.
template <typename T>
struct ArgDecoder {
  static util::Result<T> Decode(const Json& v) {
    T out{};
    if (v.is_null()) return out;
    if (!v.is_object()) return util::Fail(util::Error("expected an object"));
    try {
      v.get_to(out);
    } catch (const std::exception& e) {
      return util::Fail(util::Error(e.what()));
    }
    return out;
  }
};

}  // namespace host
