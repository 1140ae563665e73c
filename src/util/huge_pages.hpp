#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The glibc tunables that put the heap's large blocks on transparent huge pages, given
// the ones the process started with (null when none); nullopt when they already say
// something about it, so the user's own choice stands.
std::optional<std::string> TunablesWithHugePages(const char* current);

// Whether the kernel gives huge pages only to memory that asks for them ("madvise"),
// from the text of /sys/kernel/mm/transparent_hugepage/enabled.
bool HugePagesOnRequest(std::string_view enabled);

// Starts the program again in the same process with the heap on huge pages, when the
// kernel gives them only on request and the process has not asked yet: glibc reads its
// tunables once, at start-up. Call first thing in main, before any thread starts.
// Returns when nothing is to be done or the new start fails (the program then goes on
// with ordinary pages). Large working sets (the state table's rows, SQLite's page cache)
// take a third fewer page faults and TLB misses.
void RestartWithHugePages(char** argv);

}  // namespace util
