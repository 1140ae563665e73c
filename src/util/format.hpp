#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/error.hpp"

namespace util {

// One argument of a printf-style message.
struct FormatArg {
  std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, double, bool, const Error*> value;

  FormatArg(std::nullptr_t) {}
  FormatArg(const char* s) : value(std::string_view(s ? s : "")) {}
  FormatArg(std::string_view s) : value(s) {}
  FormatArg(const std::string& s) : value(std::string_view(s)) {}
  FormatArg(const std::filesystem::path& p) : value(std::string_view(p.native())) {}
  FormatArg(bool b) : value(b) {}
  FormatArg(char c) = delete;  // ambiguous: pass a string or an integer
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T v) : value(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : value(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point T>
  FormatArg(T v) : value(static_cast<double>(v)) {}
  FormatArg(const Error& e) : value(&e) {}
};

// Formats with the verbs %s (text), %d (integer), %v (a value's default text),
// %f (six decimals), %q (quoted text), %x, %e, %g, %t, %w (an error's text) and %%,
// with optional flags, width and precision. Numbers never follow the process locale.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);
inline std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatArgs(format, std::span<const FormatArg>(args.begin(), args.size()));
}

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, {FormatArg(args)...});
}

// An error whose text is the formatted message; the argument of the first %w
// (an Error) becomes its cause.
Error ErrorfArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, {FormatArg(args)...});
}

// Adds context to an error: "<context> :: <cause>". No cause gives no error.
template <typename... Args>
Error WrapErr(const Error& cause, std::string_view format, const Args&... args) {
  if (!cause) return Error();
  return Error(FormatArgs(format, {FormatArg(args)...}) + " :: " + cause.Message(), cause);
}

// Text quoted with double quotes and escapes, as %q writes it.
std::string Quote(std::string_view text);

}  // namespace util
