#pragma once

#include <nlohmann/json.hpp>

namespace host {

// The JSON of the bridge: objects keep their fields in the order the records declare them.
using Json = nlohmann::ordered_json;

}  // namespace host
