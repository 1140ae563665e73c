/*
 * Checks that a location's Source text fits its Type, and writes a decoded location back into
 * Source as compact JSON. VerifySource picks a decoder from Type, parses the JSON and applies
 * checks for that kind. It returns a flag and the decoded value, or an empty value of that kind on
 * failure. SetLocationImplementation goes the other way: it encodes whichever alternative the
 * variant holds and stores the text in Source.
 */
#include <exception>

#include "setup/records.hpp"
#include "util/format.hpp"

namespace setup {

namespace {

// Json::parse throws on malformed text, and the exception is turned into false. FromJson reports
// success with a false error value, so the result is negated.
template <typename T>
bool Decode(const std::string& raw, T& out) {
  try {
    const Json j = Json::parse(raw);
    return !FromJson(j, out);
  } catch (const std::exception&) {
    return false;
  }
}

template <typename T>
std::pair<bool, LocationImpl> ValidateFTPLike(const std::string& raw) {
  T v;
  // FTPS and SFTP are decoded through their FTPLocation base, so only the base fields are read.
  // The returned variant still holds T, which keeps the kind.
  if (!Decode(raw, static_cast<FTPLocation&>(v))) return {false, T{}};
  // Rejects only when all three are empty. For example, an empty server with username "u" still
  // passes.
  if (v.Server.empty() && v.Username.empty() && v.Password.empty()) return {false, T{}};
  return {true, v};
}

std::pair<bool, LocationImpl> ValidateHTTP(const std::string& raw) {
  HTTPLocation v;
  if (!Decode(raw, v) || v.URL.empty()) return {false, HTTPLocation{}};
  // The comparison is case-sensitive, so "get" is refused.
  if (v.Method != "POST" && v.Method != "PUT" && v.Method != "GET") return {false, HTTPLocation{}};
  for (const auto& [name, value] : v.Headers) {
    if (name.empty() || value.empty()) return {false, HTTPLocation{}};
  }
  return {true, v};
}

std::pair<bool, LocationImpl> ValidateBucket(const std::string& raw) {
  BucketLocation v;
  // OrganizationID must be at least 1; 0 or a negative id fails.
  if (!Decode(raw, v) || v.Bucket.empty() || v.OrganizationID <= 0) return {false, BucketLocation{}};
  return {true, v};
}

}  // namespace

std::pair<bool, LocationImpl> Location::VerifySource() const {
  if (Type == "ftp") return ValidateFTPLike<FTPLocation>(Source);
  if (Type == "ftps") return ValidateFTPLike<FTPSLocation>(Source);
  if (Type == "sftp") return ValidateFTPLike<SFTPLocation>(Source);
  if (Type == "http") return ValidateHTTP(Source);
  if (Type == "bucket") return ValidateBucket(Source);
  // An "output" location has no source to decode and always passes.
  if (Type == "output") return {true, std::monostate{}};
  return {false, std::monostate{}};
}

util::Error Location::SetLocationImplementation(const LocationImpl& impl) {
  util::Result<std::string> text = std::visit(
      [](const auto& v) -> util::Result<std::string> {
        using T = std::decay_t<decltype(v)>;
        // Monostate becomes the literal "null", the same text the Location field table keeps for a
        // null source.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string("null");
        } else if constexpr (std::is_base_of_v<FTPLocation, T>) {
          // Derived FTP kinds are encoded through the base, mirroring how ValidateFTPLike decodes
          // them.
          return EncodeCompact(static_cast<const FTPLocation&>(v));
        } else {
          return EncodeCompact(v);
        }
      },
      impl);
  // On failure Source keeps its old text.
  if (!text) return util::WrapErr(text.error(), "error marshaling location implementation");
  Source = *text;
  return {};
}

}  // namespace setup
