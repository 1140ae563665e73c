#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace app {

// The configuration record; decoded from the embedded document (or the one given
// with --config). A missing key leaves its field empty.
struct Config {
  std::string ExternalApiUrl;   // external_api_url
  std::string Version;          // version
  std::string LogLevel;         // log_level
  std::string UpdatePublicKey;  // update_public_key

  friend bool operator==(const Config&, const Config&) = default;
};

void to_json(nlohmann::json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);

// Decodes a configuration document; keys of other types than text are errors.
util::Result<Config> ParseConfig(std::string_view json_text);

}  // namespace app
