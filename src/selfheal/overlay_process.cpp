// Running a compiler: an argument vector started with posix_spawnp (never a
// shell), so no path in the cache can change the command, and a time limit
// so a stuck compiler cannot hang the worker or shutdown.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "selfheal/overlay_compile.h"

extern char** environ;

namespace korvane {

namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for pid up to deadline_ms (monotonic); true with *status when it
// ended, false on timeout.
bool wait_until(pid_t pid, int64_t deadline_ms, int* status) {
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      *status = -1;
      return true;
    }
    const int64_t left = deadline_ms - now_ms();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, int(left > INT_MAX ? INT_MAX : left));
    } else {
      const int64_t step = left < 2 ? left : 2;
      timespec ts{0, long(step) * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

}  // namespace

int overlay_compile_timeout_seconds() {
  static const int seconds = [] {
    const char* v = std::getenv("KORVANE_HEAL_COMPILE_TIMEOUT");
    if (v == nullptr || *v == '\0') return 60;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v || n <= 0) return 60;
    return n > 86400 ? 86400 : int(n);
  }();
  return seconds;
}

int run_process(const std::vector<std::string>& args, const std::string& work_dir, const std::string& log_path,
                std::string* error) {
  if (args.empty()) return -1;
  // The child runs in work_dir, so a relative compiler path must not be
  // resolved from there.
  std::string program = args[0];
  if (program.find('/') != std::string::npos && program[0] != '/') {
    std::error_code ec;
    program = std::filesystem::absolute(program, ec).string();
  }
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error != nullptr) *error = "posix_spawn(compiler) failed: " + std::to_string(rc);
    return -1;
  }
  int status = 0;
  if (!wait_until(pid, now_ms() + int64_t(overlay_compile_timeout_seconds()) * 1000, &status)) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvane
