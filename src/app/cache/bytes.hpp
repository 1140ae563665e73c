/*
 * Estimates how many bytes a cached value occupies by adding sizeof(T) to a compile-time, per-type
 * count of what the value owns beyond itself. A CacheBytes overload found by lookup takes
 * priority. Otherwise detail::Extra recurses through JSON, pairs, tuples, optionals, variants,
 * shared pointers and ranges, adding whatever each part owns.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace cache {

// An estimate of the memory a value holds, used to keep each cache within its budget.
// A record type can give its own estimate with a free function
// `std::size_t CacheBytes(const T&)` found by argument-dependent lookup; any other type
// without one counts as sizeof(T).
template <typename T>
std::size_t ApproxBytes(const T& value);

namespace detail {

// Satisfied when an argument-dependent CacheBytes accepts a const T and returns something
// convertible to size_t.
template <typename T>
concept HasCacheBytes = requires(const T& v) {
  { CacheBytes(v) } -> std::convertible_to<std::size_t>;
};

// Traits that let Extra recognise the standard wrappers it recurses into.
template <typename T>
struct IsPairOrTuple : std::false_type {};
template <typename A, typename B>
struct IsPairOrTuple<std::pair<A, B>> : std::true_type {};
template <typename... A>
struct IsPairOrTuple<std::tuple<A...>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVariant : std::false_type {};
template <typename... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// The bytes a value holds beyond its own sizeof.
template <typename T>
std::size_t Extra(const T& value) {
  if constexpr (HasCacheBytes<T>) {
    std::size_t n = CacheBytes(value);
    // CacheBytes reports the whole value, so sizeof(T) is removed; an estimate below sizeof(T)
    // clamps to 0 rather than wrapping around.
    return n > sizeof(T) ? n - sizeof(T) : 0;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Capacities up to 15 count nothing extra; above that the buffer plus its terminator counts,
    // so capacity 20 adds 21.
    return value.capacity() > 15 ? value.capacity() + 1 : 0;
  } else if constexpr (nlohmann::detail::is_basic_json<T>::value) {
    std::size_t n = 0;
    if (value.is_string()) {
      n += value.template get_ref<const typename T::string_t&>().size() + 32;
    } else if (value.is_array()) {
      // Array items each count a whole node plus what they own; object members also add their key
      // length and a fixed 64.
      for (const auto& item : value) n += sizeof(T) + Extra(item);
    } else if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        n += sizeof(T) + it.key().size() + 64 + Extra(it.value());
      }
    }
    return n;
  } else if constexpr (IsPairOrTuple<T>::value) {
    return std::apply([](const auto&... parts) { return (std::size_t{0} + ... + Extra(parts)); }, value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? Extra(*value) : 0;
  } else if constexpr (IsVariant<T>::value) {
    return std::visit([](const auto& v) { return Extra(v); }, value);
  } else if constexpr (IsSharedPtr<T>::value) {
    // The pointee lives apart from the pointer, so its full ApproxBytes counts, not just its
    // extra; a null pointer adds 0.
    return value ? ApproxBytes(*value) : 0;
  } else if constexpr (std::ranges::input_range<const T>) {
    std::size_t n = 0;
    // Elements count in full and non-contiguous ranges add 16 each, so a list of 3 ints adds
    // 3*(sizeof(int)+16); size, not capacity, is counted.
    for (const auto& item : value) n += ApproxBytes(item) + (std::ranges::contiguous_range<const T> ? 0 : 16);
    return n;
  } else {
    return 0;
  }
}

}  // namespace detail

template <typename T>
std::size_t ApproxBytes(const T& value) {
  return sizeof(T) + detail::Extra(value);
}

}  // namespace cache
