#include "host/message_parse.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace host {

namespace {

// nlohmann's error id of a number too large for a double.
constexpr int kNumberOverflow = 406;

// Builds the value without recursion; containers beyond the depth bound are skipped
// and stand as null. Keys are indexed per object, so that large objects do not cost
// a linear search per key.
class BoundedBuilder {
 public:
  BoundedBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return Scalar(nullptr); }
  bool boolean(bool v) { return Scalar(v); }
  bool number_integer(Json::number_integer_t v) { return Scalar(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return Scalar(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Scalar(v); }
  bool string(Json::string_t& v) { return Scalar(std::move(v)); }
  bool binary(Json::binary_t&) { return Scalar(nullptr); }
  bool start_object(std::size_t) { return Start(Json::value_t::object); }
  bool start_array(std::size_t) { return Start(Json::value_t::array); }
  bool end_object() { return End(); }
  bool end_array() { return End(); }

  bool key(Json::string_t& k) {
    if (skip_ > 0) return true;
    Frame& f = stack_.back();
    auto& object = f.value->get_ref<Json::object_t&>();
    auto [it, fresh] = f.keys.try_emplace(k, object.size());
    if (fresh) {
      object.emplace_back(std::move(k), nullptr);
      slot_ = &object.back().second;
    } else {
      slot_ = &(object.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    failed_ = true;
    out_of_range_ = error.id == kNumberOverflow;
    return false;
  }

  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }
  // The parse stopped at a number too large for a double.
  bool out_of_range() const { return out_of_range_; }

 private:
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> keys;
  };

  Json* Place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = stack_.back().value;
    if (parent->is_array()) {
      auto& array = parent->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool Scalar(Json v) {
    if (skip_ == 0) Place(std::move(v));
    return true;
  }
  bool Start(Json::value_t type) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (stack_.size() >= max_depth_) {
      too_deep_ = true;
      skip_ = 1;
      Place(nullptr);
      return true;
    }
    stack_.push_back(Frame{Place(Json(type)), {}});
    return true;
  }
  bool End() {
    if (skip_ > 0)
      --skip_;
    else
      stack_.pop_back();
    return true;
  }

  Json& root_;
  std::size_t max_depth_;
  std::vector<Frame> stack_;
  Json* slot_ = nullptr;
  std::size_t skip_ = 0;
  bool too_deep_ = false;
  bool failed_ = false;
  bool out_of_range_ = false;
};

ParsedMessage ParseOnce(std::string_view text, std::size_t max_depth, bool& out_of_range) {
  ParsedMessage out;
  BoundedBuilder builder(out.value, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  out_of_range = builder.out_of_range();
  if (!ok || builder.failed()) {
    out.value = nullptr;
    out.status = ParsedMessage::Status::Malformed;
    return out;
  }
  out.status = builder.too_deep() ? ParsedMessage::Status::TooDeep : ParsedMessage::Status::Ok;
  return out;
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether a number token is too large for a double. Without an exponent only a number of
// more than 308 digits can be.
bool NumberOutOfRange(std::string_view token) {
  if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 308) return false;
  bool out_of_range = false;
  (void)ParseOnce(token, 1, out_of_range);
  return out_of_range;
}

// text with every number token outside strings that is too large for a double replaced
// by null (padded with blanks to the token's length; such a token has five characters
// at least).
std::string OutOfRangeNumbersAsNull(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      in_string = c != '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && IsNumberChar(out[end])) ++end;
    const std::size_t length = end - i;
    if (length >= 4 && NumberOutOfRange(std::string_view(out).substr(i, length))) {
      out.replace(i, length, "null" + std::string(length - 4, ' '));
    }
    i = end;
  }
  return out;
}

}  // namespace

ParsedMessage ParseMessage(std::string_view text, std::size_t max_depth) {
  bool out_of_range = false;
  ParsedMessage out = ParseOnce(text, max_depth, out_of_range);
  if (out.status != ParsedMessage::Status::Malformed || !out_of_range) return out;
  // The text may be valid JSON but for its numbers: read it again without them, so that
  // the message can be answered.
  ParsedMessage again = ParseOnce(OutOfRangeNumbersAsNull(text), max_depth, out_of_range);
  if (again.status != ParsedMessage::Status::Malformed) again.status = ParsedMessage::Status::NumberOutOfRange;
  return again;
}

}  // namespace host
