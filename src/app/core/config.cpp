/*
 * Converts the configuration record to and from JSON and parses a configuration document into it.
 * Each of the four keys maps to one text field, and any exception thrown while parsing or
 * converting is returned as an error value.
 */
#include "app/core/config.hpp"

#include "util/format.hpp"

namespace app {

void to_json(nlohmann::json& j, const Config& c) {
  j = nlohmann::json{{"external_api_url", c.ExternalApiUrl},
                     {"version", c.Version},
                     {"log_level", c.LogLevel},
                     {"update_public_key", c.UpdatePublicKey}};
}

void from_json(const nlohmann::json& j, Config& c) {
  auto text = [&j](const char* key) -> std::string {
    auto it = j.find(key);
    // A missing or null key yields an empty string, but a number or other non-text value makes get
    // throw, which ParseConfig catches.
    if (it == j.end() || it->is_null()) return {};
    return it->get<std::string>();
  };
  c.ExternalApiUrl = text("external_api_url");
  c.Version = text("version");
  c.LogLevel = text("log_level");
  c.UpdatePublicKey = text("update_public_key");
}

util::Result<Config> ParseConfig(std::string_view json_text) {
  try {
    nlohmann::json j = nlohmann::json::parse(json_text);
    // A valid JSON array or scalar is refused here, because find on a non-object would give no
    // keys and every field would silently stay empty.
    if (!j.is_object()) return util::Fail(util::Error("the configuration is not a JSON object"));
    return j.get<Config>();
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

}  // namespace app
