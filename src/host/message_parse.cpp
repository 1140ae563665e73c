#include "host/message_parse.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace host {

namespace {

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
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }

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
};

}  // namespace

ParsedMessage ParseMessage(std::string_view text, std::size_t max_depth) {
  ParsedMessage out;
  BoundedBuilder builder(out.value, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || builder.failed()) {
    out.value = nullptr;
    out.status = ParsedMessage::Status::Malformed;
    return out;
  }
  out.status = builder.too_deep() ? ParsedMessage::Status::TooDeep : ParsedMessage::Status::Ok;
  return out;
}

}  // namespace host
