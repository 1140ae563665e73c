#pragma once

#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/format.hpp"

namespace util {

// Writes value as tab-indented JSON (MarshalJsonIndent, <, > and & escaped) to path,
// creating the file with mode 0755 or replacing its content.
Error WritePrettyJSONFile(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// The same for any value with a to_json conversion.
template <typename T>
Error WritePrettyJSONFile(const std::filesystem::path& path, const T& value) {
  nlohmann::ordered_json json;
  try {
    json = value;
  } catch (const std::exception& e) {
    return WrapErr(Error(e.what()), "error encoding JSON data");
  }
  return WritePrettyJSONFile(path, json);
}

}  // namespace util
