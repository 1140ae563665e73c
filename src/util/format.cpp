/*
 * Implements the printf-style formatter. Render scans the format and parses flags, width (digits,
 * or * taken from an argument), precision and verb into a Spec. It hands each argument to
 * FormatOne, which chooses text by the argument's type and the verb, and Pad then applies width
 * and flags. Mistakes in the format are written into the output as %! markers instead of failing,
 * and ErrorfArgs also takes the first %w Error as the cause.
 */
#include "util/format.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cmath>
#include <cstdio>

#include "util/numbers.hpp"

namespace util {
namespace {

// Width and precision stay -1 when absent, which Pad and PrintfSpec treat as not given; 0 is a
// real value, as in %.0f.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

std::string Pad(std::string text, const Spec& spec) {
  if (spec.width < 0 || static_cast<int>(text.size()) >= spec.width) return text;
  const std::size_t fill = static_cast<std::size_t>(spec.width) - text.size();
  // '-' pads on the right with spaces and wins over '0'. With '0' the zeros go after a leading
  // sign, so "-1.5" at width 6 becomes "-001.5".
  if (spec.flags.find('-') != std::string::npos) {
    text.append(fill, ' ');
    return text;
  }
  const bool zero = spec.flags.find('0') != std::string::npos;
  if (zero && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    text.insert(1, fill, '0');
    return text;
  }
  text.insert(0, fill, zero ? '0' : ' ');
  return text;
}

// Rebuilds a printf specifier: flags "0", width 8, no precision, length "ll" and verb 'x' give
// "%08llx".
std::string PrintfSpec(const Spec& spec, const char* length, char verb) {
  std::string s = "%" + spec.flags;
  if (spec.width >= 0) s += std::to_string(spec.width);
  if (spec.precision >= 0) {
    s += '.';
    s += std::to_string(spec.precision);
  }
  s += length;
  s += verb;
  return s;
}

std::string FormatFloatArg(double v, const Spec& spec) {
  if (std::isnan(v)) return Pad("NaN", spec);
  if (std::isinf(v)) return Pad(v > 0 ? "+Inf" : "-Inf", spec);
  switch (spec.verb) {
    case 'v':
      return Pad(spec.precision < 0 ? FormatShortest(v) : fmt::sprintf(PrintfSpec(spec, "", 'g'), v), spec);
    case 'g':
    case 'G':
      if (spec.precision < 0) return Pad(FormatShortest(v), spec);
      // Here width and flags travel inside the printf specifier, so printf does the padding and
      // Pad is not applied.
      return fmt::sprintf(PrintfSpec(spec, "", spec.verb), v);
    case 'e':
    case 'E':
      if (spec.precision < 0) return Pad(FormatExponent(v, 6), spec);
      return fmt::sprintf(PrintfSpec(spec, "", spec.verb), v);
    case 'd':
      return Pad(FormatShortest(v), spec);
    default:
      // Any other verb, 'f' as well as 's' or 'q', prints fixed-point, with printf's six decimals
      // unless a precision is given.
      return fmt::sprintf(PrintfSpec(spec, "", 'f'), v);
  }
}

std::string FormatOne(const FormatArg& arg, const Spec& spec) {
  const char verb = spec.verb;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Pad("<nil>", spec);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          if (verb == 'q') return Pad(Quote(v), spec);
          if (verb == 'x' || verb == 'X') {
            std::string out;
            // Each byte becomes two hex digits, so "Hi" with %x gives "4869".
            for (unsigned char c : v) out += verb == 'x' ? fmt::format("{:02x}", c) : fmt::format("{:02X}", c);
            return Pad(out, spec);
          }
          std::string text(v);
          // A precision truncates by bytes, so %.3s of "abcdef" gives "abc".
          if (spec.precision >= 0 && static_cast<int>(text.size()) > spec.precision) text.resize(spec.precision);
          return Pad(text, spec);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          if (verb == 'f' || verb == 'e' || verb == 'g') {
            Spec s = spec;
            return FormatFloatArg(static_cast<double>(v), s);
          }
          if (verb == 'x' || verb == 'X' || verb == 'o' || verb == 'c') {
            return fmt::sprintf(PrintfSpec(spec, "ll", verb), v);
          }
          if (verb == 'q') return Pad(Quote(std::to_string(v)), spec);
          // Other verbs, %d, %v and %s among them, print in decimal, signed or unsigned according
          // to the stored type.
          return fmt::sprintf(PrintfSpec(spec, "ll", std::is_same_v<T, std::int64_t> ? 'd' : 'u'), v);
        } else if constexpr (std::is_same_v<T, double>) {
          return FormatFloatArg(v, spec);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Pad(v ? "true" : "false", spec);
        } else {
          const Error* e = v;
          // A null pointer or an empty Error prints as <nil>, like a null argument.
          if (e == nullptr || !*e) return Pad("<nil>", spec);
          if (verb == 'q') return Pad(Quote(e->Message()), spec);
          return Pad(e->Message(), spec);
        }
      },
      arg.value);
}

// Formats and reports the first %w argument.
std::string Render(std::string_view format, std::span<const FormatArg> args, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    while (i < format.size() && std::string_view("-+# 0").find(format[i]) != std::string_view::npos) {
      spec.flags += format[i++];
    }
    // A '*' consumes the next argument, but only a signed integer argument sets the width.
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (next != args.end()) {
        if (auto p = std::get_if<std::int64_t>(&next->value)) spec.width = static_cast<int>(*p);
        ++next;
      }
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i++] - '0');
      }
    }
    // A format that ends after '%' or its flags, width or precision gets %!(NOVERB) and stops.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i++];
    // When the arguments are used up, as with "%d %d" and one value, the second verb becomes
    // %!d(MISSING) and scanning goes on.
    if (next == args.end()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    // Only the first %w whose argument is an Error is recorded; every %w still prints its text.
    if (spec.verb == 'w' && wrapped != nullptr && *wrapped == nullptr) {
      if (auto p = std::get_if<const Error*>(&next->value)) *wrapped = *p;
    }
    out += FormatOne(*next, spec);
    ++next;
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  return Render(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string message = Render(format, std::span<const FormatArg>(args.begin(), args.size()), &wrapped);
  // An empty Error under %w gives no cause, so the result stands alone.
  if (wrapped != nullptr && *wrapped) return Error(std::move(message), *wrapped);
  return Error(std::move(message));
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Other control bytes and DEL become \x escapes, so 0x1b gives \x1b; bytes from 0x80 up
        // pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace util
