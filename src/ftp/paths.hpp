#pragma once
// URL pieces of the transfers.

#include <string>

#include "util/error.hpp"

namespace ftp {

// Percent-encodes every byte but unreserved ones; "/" is kept when keep_slash is set.
std::string Escape(const std::string& text, bool keep_slash);
// The server text "host:port" as it may stand in a URL; refuses user info, paths and spaces.
util::Error CheckServer(const std::string& server);

}  // namespace ftp
