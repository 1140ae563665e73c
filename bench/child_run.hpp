#pragma once

// A benchmark's side run as a child process: its wall time, CPU time and peak memory, and
// the medians of several rounds.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace bench {

struct Run {
  double wall = 0;
  double cpu = 0;
  double peak_mb = 0;
};

// Runs argv as a child (stdin from the file when given); its wall time, CPU time and peak
// resident memory.
inline Run RunChild(const std::vector<std::string>& argv, const std::string& stdin_path = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork", util::Error("fork failed"));
  if (pid == 0) {
    if (!stdin_path.empty()) {
      const int fd = ::open(stdin_path.c_str(), O_RDONLY);
      if (fd < 0 || ::dup2(fd, 0) < 0) std::_Exit(126);
    }
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die(argv[0], util::Error(argv[0] + " failed (status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"));
  }
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {Seconds(Clock::now() - start), cpu(usage.ru_utime) + cpu(usage.ru_stime),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
}

inline double Median(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> v;
  for (const auto& r : runs) v.push_back(r.*field);
  return Median(v);
}

inline void PrintRuns(const char* who, const std::vector<Run>& runs) {
  std::printf("  %-28s %8.2fs wall %8.2fs CPU %8.0f MB peak\n", who, Median(runs, &Run::wall),
              Median(runs, &Run::cpu), Median(runs, &Run::peak_mb));
}

// SQL text of a path.
inline std::string Literal(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace bench
