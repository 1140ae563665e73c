/*
 * Starts the running program again with glibc's malloc hugetlb tunable set when the kernel grants
 * transparent huge pages only on request. If the tunable is already present, the kernel mode
 * differs or the exec fails, the process simply continues.
 */
#include "util/huge_pages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace util {

namespace {

constexpr std::string_view kHugeTunable = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> TunablesWithHugePages(const char* current) {
  const std::string_view before = current ? current : "";
  // Finding the name anywhere, whatever its value, prevents a second restart, since the restarted
  // process sees the variable set here.
  if (before.find(kHugeTunable) != std::string_view::npos) return std::nullopt;
  std::string out(before);
  // Tunables are joined with colons, so "a=1" becomes "a=1:glibc.malloc.hugetlb=1".
  if (!out.empty()) out += ':';
  out += kHugeTunable;
  out += "=1";
  return out;
}

// The kernel file brackets the active mode, as in "always [madvise] never".
bool HugePagesOnRequest(std::string_view enabled) { return enabled.find("[madvise]") != std::string_view::npos; }

void RestartWithHugePages(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string enabled{std::istreambuf_iterator<char>(in), {}};
  if (!HugePagesOnRequest(enabled)) return;
  const char* current = std::getenv("GLIBC_TUNABLES");
  const auto wanted = TunablesWithHugePages(current);
  if (!wanted) return;
  const std::optional<std::string> before = current ? std::optional<std::string>(current) : std::nullopt;
  if (::setenv("GLIBC_TUNABLES", wanted->c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the environment goes back to what it was.
  if (before) {
    ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
#else
  (void)argv;
#endif
}

}  // namespace util
