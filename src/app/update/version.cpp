/*
 * Parses and orders semantic versions written with a leading v. Numbers are kept as digit text,
 * and length is compared before characters. ParseSemVer reads major, minor and patch with
 * TakeNumber, and minor and patch may be missing only at the end of the text. It then splits off
 * build metadata at '+' and pre-release identifiers at '-'. CompareSemVer ignores build metadata,
 * and IsUpgrade normalises both inputs before parsing.
 */
#include "app/update/version.hpp"

#include <algorithm>

namespace update {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool AllDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit); }

// Reads a number without leading zeros from the front of text.
std::optional<std::string> TakeNumber(std::string_view& text) {
  // text is left unchanged on failure; "012" and "" fail while "0" passes.
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
  std::string out(text.substr(0, n));
  text.remove_prefix(n);
  return out;
}

// Splits dot-separated identifiers; each must be non-empty and made of [0-9A-Za-z-].
std::optional<std::vector<std::string>> Identifiers(std::string_view text, bool numeric_without_leading_zero) {
  std::vector<std::string> out;
  for (;;) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), IsIdentChar)) return std::nullopt;
    // Numeric pre-release identifiers such as "01" are rejected, but build metadata passes false,
    // so "001" is allowed there.
    if (numeric_without_leading_zero && AllDigits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

int CompareNumbers(const std::string& a, const std::string& b) {
  // Parsed numbers have no leading zeros, so more digits means a larger value: "10" beats "9" by
  // length, and equal lengths compare digit by digit.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string_view Trim(std::string_view s) {
  const char* blank = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(blank);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(blank);
  return s.substr(start, end - start + 1);
}

// Only a lowercase 'v' counts as the prefix, so "V1.2" becomes "vV1.2" and fails to parse.
std::string Normalise(std::string_view version) {
  std::string_view t = Trim(version);
  if (t.empty()) return {};
  if (t.front() == 'v') return std::string(t);
  return "v" + std::string(t);
}

}  // namespace

std::optional<SemVer> ParseSemVer(std::string_view text) {
  if (text.empty() || text.front() != 'v') return std::nullopt;
  text.remove_prefix(1);
  SemVer v;
  auto major = TakeNumber(text);
  if (!major) return std::nullopt;
  v.major = *major;
  // v1 ends here with minor and patch "0"; v1-rc is rejected, because a suffix needs all three
  // numbers.
  if (text.empty()) {
    v.minor = v.patch = "0";
    return v;
  }
  if (text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  auto minor = TakeNumber(text);
  if (!minor) return std::nullopt;
  v.minor = *minor;
  if (text.empty()) {
    v.patch = "0";
    return v;
  }
  if (text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  auto patch = TakeNumber(text);
  if (!patch) return std::nullopt;
  v.patch = *patch;
  std::string_view build;
  // '+' is split off first, so in "v1.2.3-rc+b.1" the pre-release is rc and the build is b.1. The
  // build part is validated, then dropped.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!Identifiers(build, false)) return std::nullopt;
  }
  if (!text.empty()) {
    if (text.front() != '-') return std::nullopt;
    auto pre = Identifiers(text.substr(1), true);
    if (!pre) return std::nullopt;
    v.prerelease = std::move(*pre);
  }
  return v;
}

int CompareSemVer(const SemVer& a, const SemVer& b) {
  if (int c = CompareNumbers(a.major, b.major)) return c;
  if (int c = CompareNumbers(a.minor, b.minor)) return c;
  if (int c = CompareNumbers(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  // Compares identifier pairs until one differs; numeric ones compare by value.
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool xn = AllDigits(x), yn = AllDigits(y);
    int c;
    if (xn && yn) {
      c = CompareNumbers(x, y);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      // Byte order puts uppercase before lowercase, so "Beta" ranks below "alpha".
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c) return c;
  }
  // When all shared identifiers match, the longer list ranks higher, so rc.1 is below rc.1.1.
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

bool IsUpgrade(std::string_view offered, std::string_view current) {
  auto next = ParseSemVer(Normalise(offered));
  if (!next) return false;
  auto now = ParseSemVer(Normalise(current));
  // A current version such as "dev" becomes "vdev", which fails to parse, so any valid offer is an
  // upgrade.
  if (!now) return true;
  return CompareSemVer(*next, *now) > 0;
}

}  // namespace update
