// Start-up of the program in browser mode: the time from starting it to its address line,
// and its memory once idle, next to the limits they must stay under.
//
//   bench_startup [runs]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

// One start: the seconds until the address line, and the resident memory in MB once idle.
struct Run {
  double seconds = 0;
  double rssMb = 0;
};

Run StartOnce() {
  int fds[2];
  if (pipe(fds) != 0) bench::Die("pipe", util::Error("cannot create a pipe"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes into the pipe and its stderr to /dev/null, and the child drops the
  // read end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {OV_PROGRAM, "--serve", nullptr};
  pid_t pid;
  const auto start = bench::Clock::now();
  if (posix_spawn(&pid, OV_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    bench::Die("start", util::Error(OV_PROGRAM));
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so the byte-by-byte read sees end of file if the child exits
  // before printing a newline.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  Run run;
  // The time stops at the first full line, which must carry the local address.
  run.seconds = bench::Seconds(bench::Clock::now() - start);
  if (line.find("is running at http://127.0.0.1:") == std::string::npos) {
    bench::Die("start", util::Error("no address line: " + line));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);) {
    // VmRSS is given in kB. atof skips the spaces after the label and stops at the unit, so 51200
    // kB gives 50 MB.
    if (l.rfind("VmRSS:", 0) == 0) run.rssMb = std::atof(l.c_str() + 6) / 1024;
  }
  // SIGINT asks the server to stop, and waitpid reaps it before the next run starts.
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  close(fds[0]);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) all.push_back(StartOnce());
  // The median run.
  std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  // Runs are sorted by time only, so the memory shown belongs to the median-time run. With 5 runs
  // that is the third; with an even count it is the upper middle one.
  const Run& mid = all[all.size() / 2];
  std::printf("start-up in browser mode, median of %d runs\n", runs);
  std::printf("  to the address line  %8.3fs\n  idle memory          %8.1f MB\n", mid.seconds, mid.rssMb);
  bench::Report("start-up to the address line", mid.seconds, "limit 0.15 s", 0.15, 1.0);
  bench::Report("idle memory (MB, not seconds)", mid.rssMb, "limit 60 MB", 60, 1.0);
  return 0;
}
