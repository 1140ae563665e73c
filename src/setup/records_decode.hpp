#pragma once
// Template part of records.hpp: decoding a record by its field table.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "setup/record_fields.hpp"

namespace setup {

namespace decode {

// The member named key: the exact name first, else the first whose name equals it with
// ASCII letter case ignored. Null when obj is not an object or has no such member.
const Json* Find(const Json& obj, std::string_view key);
util::Error TypeError(std::string_view key, std::string_view want);
util::Error ObjectCheck(const Json& j);

util::Error Value(const Json& v, std::string_view key, std::string& out);
util::Error Value(const Json& v, std::string_view key, bool& out);
util::Error Value(const Json& v, std::string_view key, std::int64_t& out);
util::Error Value(const Json& v, std::string_view key, std::vector<std::string>& out);
util::Error Value(const Json& v, std::string_view key, std::map<std::string, std::string>& out);
// Standard Base64 text as bytes; "" gives no bytes.
util::Error Base64(const Json& v, std::string_view key, std::string& out);
// The compact text of a raw value.
std::string Raw(const Json& v);

template <util::fields::Record T>
util::Error Value(const Json& v, std::string_view, T& out) {
  return FromJson(v, out);
}

template <util::fields::Record T>
util::Error Value(const Json& v, std::string_view key, std::vector<T>& out) {
  if (!v.is_array()) return TypeError(key, "array");
  out.clear();
  for (const Json& item : v) {
    T record;
    if (util::Error e = FromJson(item, record)) return e;
    out.push_back(std::move(record));
  }
  return {};
}

template <typename R, typename T>
util::Error Field(const Json& obj, const util::fields::Field<R, T>& f, R& record) {
  const Json* v = Find(obj, f.json);
  if (!v || v->is_null()) return {};
  return Value(*v, f.json, record.*(f.member));
}

template <typename R>
util::Error Field(const Json& obj, const Base64Field<R>& f, R& record) {
  const Json* v = Find(obj, f.json);
  if (!v || v->is_null()) return {};
  return Base64(*v, f.json, record.*(f.member));
}

template <typename R>
util::Error Field(const Json& obj, const RawField<R>& f, R& record) {
  const Json* v = Find(obj, f.json);
  if (!v || (v->is_null() && !f.keep_null)) return {};
  record.*(f.member) = Raw(*v);
  return {};
}

}  // namespace decode

template <util::fields::Record T>
util::Error FromJson(const Json& j, T& v) {
  if (util::Error e = decode::ObjectCheck(j)) return e;
  util::Error err;
  util::fields::ForEachField<T>([&](const auto& f) {
    if (!err) err = decode::Field(j, f, v);
  });
  return err;
}

}  // namespace setup
