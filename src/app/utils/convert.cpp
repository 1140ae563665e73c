/*
 * Converts database values and JSON values to a double. Null becomes 0, and NaN and infinities
 * become 0 through Finite. Text and byte values go through FromText, which tries ordinary float
 * syntax first and then hexadecimal floats. Other kinds fail with an error naming the kind. One
 * template serves both nlohmann::json and ordered_json.
 */
#include "app/utils/convert.hpp"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace utils {
namespace detail {

double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

util::Error Unsupported(std::string_view typeName) { return util::Errorf("failed to convert %v to float64", typeName); }

// Demangles the typeid name with the ABI helper and frees its buffer with std::free; if demangling
// fails, the raw name is returned.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

namespace {

// "0x1.8p3" and the like; the exponent is required.
std::optional<double> ParseHex(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // At least one character must follow the prefix, so a bare "0x" is rejected, and so is "1.5p3",
  // which has no prefix.
  if (body.size() < 3 || body[0] != '0' || (body[1] != 'x' && body[1] != 'X')) return std::nullopt;
  body.remove_prefix(2);
  // from_chars in hex format takes no 0x prefix and treats the exponent as optional, so the
  // exponent's presence is checked here.
  if (body.find_first_of("pP") == std::string_view::npos) return std::nullopt;
  // from_chars accepts a leading minus, so a sign after the prefix, as in "0x-1p0", is refused
  // here.
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::hex);
  // Trailing characters, as in "0x1p3z", make the whole text invalid.
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    const auto p = body.find_first_of("pP");
    // A negative exponent means underflow: "-0x1p-99999" gives -0.0.
    if (p + 1 < body.size() && body[p + 1] == '-') return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

// A parsed infinity or NaN becomes 0 rather than an error. The failure message names the type only
// for non-string callers.
util::Result<double> FromText(std::string_view text, std::string_view typeName) {
  auto fail = [&] {
    return util::Fail(typeName == "string" ? util::Error("failed to convert string to float64")
                                           : Unsupported(typeName));
  };
  if (auto v = util::ParseFloat(text)) return Finite(*v);
  if (auto hex = ParseHex(text)) return Finite(*hex);
  return fail();
}

}  // namespace detail

util::Result<double> ToFloat(const dbtools::Value& value) {
  switch (value.type()) {
    case dbtools::Value::Type::Null:
      return 0.0;
    case dbtools::Value::Type::Integer:
      return static_cast<double>(value.AsInt());
    case dbtools::Value::Type::Real:
      return detail::Finite(value.AsReal());
    case dbtools::Value::Type::Text:
      return detail::FromText(value.AsText(), "string");
    case dbtools::Value::Type::Blob:
      // A blob is read through AsText and parsed like text, but its error names bytes.
      return detail::FromText(value.AsText(), "bytes");
  }
  // Reached only for a type value outside the listed enumerators.
  return 0.0;
}

namespace {

template <typename J>
util::Result<double> JsonToFloat(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return 0.0;
    case nlohmann::json::value_t::number_integer:
      // Integers above 2^53 lose precision here: 2^53 + 1 becomes 2^53.
      return static_cast<double>(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<double>(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return detail::Finite(value.template get<double>());
    case nlohmann::json::value_t::string:
      return detail::FromText(value.template get_ref<const std::string&>(), "string");
    case nlohmann::json::value_t::boolean:
      return util::Fail(detail::Unsupported("bool"));
    case nlohmann::json::value_t::array:
      return util::Fail(detail::Unsupported("array"));
    case nlohmann::json::value_t::object:
      return util::Fail(detail::Unsupported("object"));
    case nlohmann::json::value_t::binary: {
      const auto& bin = value.get_binary();
      return detail::FromText(std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()), "bytes");
    }
    // Falls through to the error after the switch.
    case nlohmann::json::value_t::discarded:
      break;
  }
  return util::Fail(detail::Unsupported("discarded"));
}

}  // namespace

util::Result<double> ToFloat(const nlohmann::json& value) { return JsonToFloat(value); }
util::Result<double> ToFloat(const nlohmann::ordered_json& value) { return JsonToFloat(value); }

}  // namespace utils
