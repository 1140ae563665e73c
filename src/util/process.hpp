#pragma once
// A child process started from an argument vector (never through a shell), in a process
// group of its own so that it can be ended with all its children.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace util {

struct SpawnOptions {
  std::filesystem::path working_directory;  // empty: the caller's
  std::filesystem::path output;             // standard output and error go here (0600); empty: inherited
};

class Process {
 public:
  // argv[0] is the program: an absolute path, or a name looked up on PATH.
  static Result<Process> Spawn(const std::vector<std::string>& argv, const SpawnOptions& opt = {});

  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Ends the whole group and reaps the child when it still runs.
  ~Process();

  pid_t Pid() const { return pid_; }
  // Waits up to timeout for the exit; the exit status (128 + signal for a signal), or none
  // when the time ran out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Sends SIGKILL to the whole process group and reaps the child.
  void KillGroup();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace util
