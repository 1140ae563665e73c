#pragma once

#include <span>
#include <string_view>

#include "host/bridge.hpp"

// Files compiled into the executable (cmake/Embed.cmake generates the
// definitions; only the program and the desktop smoke test link them).
namespace host::embedded {

// The page's files (the built front end, or a stand-in page without one).
std::span<const Asset> PageAssets();
bool PageIsPlaceholder();
// config/config.json
std::string_view ConfigJson();
// contract/bridge.json
std::string_view ContractJson();

}  // namespace host::embedded
