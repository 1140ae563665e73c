#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// Standard Base64 (RFC 4648, "+" "/" and "=" padding).
std::string Base64Encode(std::string_view bytes);

// The SHA-256 digest of the file's bytes as standard Base64 (44 characters).
Result<std::string> HashFile(const std::filesystem::path& path);

}  // namespace util
