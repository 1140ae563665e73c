#pragma once

// Field tables of records and the JSON writer built on them. A record gets a table by
// specialising Describe:
//
//   template <> struct util::fields::Describe<Point> {
//     static constexpr auto kFields = std::make_tuple(F("x", &Point::X), F("y", &Point::Y));
//   };
//
// and is then written with ToJson(v), its keys in table order. Records stored as XML give
// each field its element name too: F("Content", "content", &R::Content).

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace util::fields {

using Json = nlohmann::ordered_json;

// How a field whose value is an empty list or map is written.
enum class Empty {
  kAsIs,  // [] or {}
  kNull,  // null
  kOmit,  // the key is left out
};

template <typename R, typename T>
struct Field {
  std::string_view xml;
  std::string_view json;
  T R::*member;
  Empty empty = Empty::kAsIs;
};

template <typename R, typename T>
constexpr Field<R, T> F(std::string_view xml, std::string_view json, T R::*member) {
  return {xml, json, member};
}

template <typename R, typename T>
constexpr Field<R, T> F(std::string_view json, T R::*member, Empty empty = Empty::kAsIs) {
  return {{}, json, member, empty};
}

template <typename R>
struct Describe;

template <typename T>
concept Record = requires {
  Describe<T>::kFields;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Item = T;
};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R, typename Fn>
void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, Describe<R>::kFields);
}

// A type that converts itself: its own to_json, found by argument-dependent lookup.
template <typename T>
concept ConvertsItself = requires(Json& j, const T& v) {
  to_json(j, v);
};

template <typename T>
Json ValueJson(const T& v);

// A record by its table: keys in table order, each value as ValueJson writes it.
template <Record T>
Json ToJson(const T& v) {
  Json o = Json::object();
  ForEachField<T>([&](const auto& f) {
    const auto& value = v.*(f.member);
    using V = std::decay_t<decltype(value)>;
    if constexpr (IsVector<V>::value || IsStringMap<V>::value) {
      if (value.empty() && f.empty == Empty::kOmit) return;
      if (value.empty() && f.empty == Empty::kNull) {
        o[std::string(f.json)] = nullptr;
        return;
      }
    }
    o[std::string(f.json)] = ValueJson(value);
  });
  return o;
}

// A value as JSON: a type that converts itself by its own to_json, other records by
// their table, lists and maps item by item, an empty optional as null, a number that is
// not finite as 0.
template <typename T>
Json ValueJson(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v) ? Json(v) : Json(0.0);
  } else if constexpr (IsOptional<T>::value) {
    return v ? ValueJson(*v) : Json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(ValueJson(item));
    return a;
  } else if constexpr (IsStringMap<T>::value) {
    Json o = Json::object();
    for (const auto& [key, item] : v) o[key] = ValueJson(item);
    return o;
  } else if constexpr (ConvertsItself<T> || !Record<T>) {
    return Json(v);
  } else {
    return ToJson(v);
  }
}

}  // namespace util::fields
