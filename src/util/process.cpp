/*
 * Starts children with posix_spawnp and tracks each one by its pid and a cached exit status. Once
 * status_ is set, Wait returns it without calling waitpid again, and the destructor and move
 * assignment kill the group only while no status is known.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/file.hpp"
#include "util/format.hpp"

extern char** environ;

namespace util {

namespace {

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal maps to 128 plus the signal number; for example, SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Actions {
  posix_spawn_file_actions_t a;
  Actions() { posix_spawn_file_actions_init(&a); }
  ~Actions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

}  // namespace

Result<Process> Process::Spawn(const std::vector<std::string>& argv, const SpawnOptions& opt) {
  if (argv.empty()) return Fail(Error("no program to start"));
  Actions actions;
  if (!opt.output.empty()) {
    // The output file opens on descriptor 1 and is duplicated onto 2, so both streams go to one
    // file.
    posix_spawn_file_actions_addopen(&actions.a, 1, opt.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions.a, 1, 2);
  }
  posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
  if (!opt.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions.a, opt.working_directory.c_str());
  }
  Attr attr;
  // Process group 0 makes the child lead a new group whose id is its pid, and KillGroup targets
  // that group as -pid_.
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr.a, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr.a, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  // The child starts with an empty signal mask and default handling for SIGINT, SIGTERM and
  // SIGPIPE, whatever the parent had blocked or ignored.
  posix_spawnattr_setsigdefault(&attr.a, &defaults);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Process p;
  const int rc = posix_spawnp(&p.pid_, args[0], &actions.a, &attr.a, args.data(), environ);
  if (rc != 0) return Fail(Errorf("error starting %s: %s", argv[0], ErrnoText(rc)));
  return p;
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) KillGroup();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) KillGroup();
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = StatusCode(status);
      return status_;
    }
    // Any waitpid failure other than an interruption is stored as status -1, so later calls return
    // it.
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void Process::KillGroup() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  if (!status_) {
    int status = 0;
    // The blocking waitpid is retried only on EINTR; the group was just sent SIGKILL, so it
    // returns once the child has died.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = StatusCode(status);
  }
}

}  // namespace util
