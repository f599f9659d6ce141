// The hang watchdog reads its switches once and writes into the working
// directory, so it is watched in a child process of this binary started in
// a temporary folder with the switches set.
#include "runtime/hang_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using korvane::test::kExit;
using korvane::test::make_machine;
using korvane::test::RuntimeTest;

// A file that cannot be opened reads as an empty string, so a dump that was not written fails the
// text checks in place of raising an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The search goes on one character after a match, so overlapping matches count too.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The child: a guest storing to IWRAM in an endless loop, never halting;
// without a present hook every frame ends a slice.
TEST(HangWatchdogChild, SpinsPastTheLimit) {
  // This test sits in the same binary as its parent, so an ordinary run meets it as well and skips
  // it; the parent's spawned copy has the switch set.
  if (std::getenv("KORVANE_HANG_WATCHDOG") == nullptr) GTEST_SKIP() << "run by HangWatchdog.DumpsASpinningGuestOnce";
  korvane::test::reset_runtime();
  auto machine = make_machine();
  g_runtime_trace_enabled = 1;
  // These three calls are the 3 records the parent looks for in hang_fp_tail.csv.
  for (int i = 0; i < 3; ++i) runtime_insn_fp();
  g_cpu.R[0] = 0xFFFFFFFFu;
  g_cpu.R[1] = 0x55;
  g_cpu.R[2] = 0x03000100u;
  g_cpu.R[8] = kExit;
  g_cpu.R[15] = 0x08000D00u;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool dumped = false;
  Clock::time_point dumped_at;
  // A dump that never comes ends the loop after 20 seconds, well inside the parent's wait of a
  // minute, so the child can report the failure itself.
  while (Clock::now() - start < std::chrono::seconds(20)) {
    machine->run_slice();
    if (!dumped && fs::exists("hang_dump.log")) {
      dumped = true;
      dumped_at = Clock::now();
    }
    // Spin on well past the dump: it must not come again.
    if (dumped && Clock::now() - dumped_at > std::chrono::milliseconds(2500)) break;
  }
  ASSERT_TRUE(dumped);
  EXPECT_GE(dumped_at - start, std::chrono::seconds(1));
}

class HangWatchdog : public RuntimeTest {};

TEST_F(HangWatchdog, DumpsASpinningGuestOnce) {
  if (std::getenv("KORVANE_HANG_WATCHDOG") != nullptr) GTEST_SKIP() << "the child itself";
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/korvane_hang_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path err = dir / "child.err";

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("KORVANE_HANG_WATCHDOG=1");
  env_text.emplace_back("KORVANE_HANG_SECONDS=1");
  std::vector<char*> envp;
  // The pointers go into the strings of env_text, so they are taken only after the last string is
  // added; growing the vector could move them. The list ends with a null pointer.
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The resolved absolute path still names this binary after the child has changed its directory.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=HangWatchdogChild.SpinsPastTheLimit";
  char* argv[] = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  int status = 0;
  pid_t done = 0;
  // 1200 waits of 50 ms make 60 seconds. waitpid gives 0 while the child still runs; an error
  // gives -1, which also ends the loop and fails the check against pid.
  for (int i = 0; i < 1200 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(50000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // Reap the killed child so it does not stay a zombie.
    waitpid(pid, &status, 0);
    FAIL() << "the child did not finish within a minute";
  }
  ASSERT_EQ(done, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);

  const std::string text = read_file(err);
  EXPECT_EQ(count_of(text, "\n[hang-watchdog] guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin "
                           "freeze (MC-HP-002 class)\n  pc=0x08000D"),
            1u)
      << text;
  EXPECT_EQ(count_of(text, "[hang-watchdog] wrote hang_fp_tail.csv (3 records); arm KORVANE_INSN_TRACE=1 if 0.\n"), 1u);
  EXPECT_EQ(count_of(text, "[hang-watchdog] wrote hang_trace.csv (4096 mem-write/branch records"), 1u);

  const std::string dump = read_file(dir / "hang_dump.log");
  // rfind at position 0 can match only there, so this is a starts-with test.
  EXPECT_EQ(dump.rfind("reason=guest has not HALTed", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nregs=r0=0x"), std::string::npos);
  EXPECT_NE(dump.find("\nobj@r0=0x"), std::string::npos);
  EXPECT_NE(dump.find("\nm4a="), std::string::npos);
  const std::string tail = read_file(dir / "hang_fp_tail.csv");
  // One header line and the three records; below, 4097 is one header and 4096 records.
  EXPECT_EQ(count_of(tail, "\n"), 4u);
  const std::string trace = read_file(dir / "hang_trace.csv");
  EXPECT_EQ(trace.rfind("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", 0), 0u);
  EXPECT_EQ(count_of(trace, "\n"), 4097u);
  EXPECT_NE(trace.find(",4,0x08000D0"), std::string::npos) << "the loop's stores are in it";
  fs::remove_all(dir);
}

}  // namespace
