#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// A semantic version (2.0.0) written with a leading "v"; v1 and v1.2 stand for
// v1.0.0 and v1.2.0. Numbers are kept as digit texts, so any size compares.
struct SemVer {
  std::string major, minor, patch;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
};

// Parses "v1.2.3-rc.1+build"; nothing when the text is not a valid version.
std::optional<SemVer> ParseSemVer(std::string_view text);

// Precedence: negative, zero or positive as a is lower, equal or higher than b.
int CompareSemVer(const SemVer& a, const SemVer& b);

// Whether the offered version is newer than the current one. Both are trimmed
// and get a leading "v" when they lack one. An invalid offer is never an
// upgrade; any valid offer upgrades an invalid current version.
bool IsUpgrade(std::string_view offered, std::string_view current);

}  // namespace update
