// The launcher run in the real program (through a link in a scratch folder)
// and in the launcher probe, each started as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_test_util.h"

namespace fs = std::filesystem;

namespace {

using app_test::read_text;
using app_test::run_process;
using app_test::TempDir;
using app_test::write_file;

// The tests compare this text whole, so it has to change together with the program's message.
const char kRefusal[] =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

// Gives the program a folder of its own to run from. The link and the working folder are both
// dir_, so files written beside the program or in the working folder land where the tests look,
// while scratch_ holds the records.
class LauncherInProgram : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_symlink(KORVANE_PROGRAM_PATH, dir_ / "VeltAdvanceOstrik"); }
  app_test::ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{dir_ / "VeltAdvanceOstrik"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e{"KORVANE_NO_LAUNCHER", "QRV_SCRIPT"};
    // The test's own entries come after the two common ones.
    e.insert(e.end(), env.begin(), env.end());
    return run_process(argv, scratch_, e, dir_.path());
  }
  TempDir dir_;
  TempDir scratch_;
};

// Without a video device the window's SDL start fails; the game then starts
// with its own command line.
TEST_F(LauncherInProgram, BuiltInTableStartsTheGameAndWritesNothing) {
  // No SDL video driver is called "none", so SDL_Init fails on machines with a display too. The
  // status is still 0 because the game goes on without the launcher.
  const auto r = run({"--launcher", KORVANE_DEMO_TOML}, {"OSTRIK_NETPLAY_LAUNCH", "SDL_VIDEODRIVER=none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL_Init failed: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "config.ini"));
  // rom.cfg is the run driver's after a good start, not the launcher's.
  EXPECT_FALSE(fs::exists(dir_ / "launcher-window.ini"));
}

// What the record says does not matter, since this game has no netplay callbacks to read it with.
// A refusal still ends with status 0, so the test relies on the message, the status file and the
// empty output.
TEST_F(LauncherInProgram, InheritedHandOffIsRefusedBeforeAnyRun) {
  const std::string record = scratch_ / "match.rec";
  write_file(record, "a record this game did not negotiate");
  const auto r = run({"--launcher", KORVANE_DEMO_TOML}, {"OSTRIK_NETPLAY_LAUNCH=" + record});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(std::string("netplay handoff: ") + kRefusal + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(record + ".status"), std::string("{\"ok\":false,\"why\":\"") + kRefusal + "\"}\n");
  EXPECT_EQ(r.out, "") << "no guest run (its start lines)";
}

// The variable is set as in the test above, but --frames leads past the launcher. The missing
// status file shows that the record was not answered, and rom_loaded that the game did run.
TEST_F(LauncherInProgram, ABypassWordRunsTheGameWithoutTheHandOff) {
  const std::string record = scratch_ / "match.rec";
  write_file(record, "record");
  const auto r = run({"--frames", "1", KORVANE_DEMO_TOML}, {"OSTRIK_NETPLAY_LAUNCH=" + record});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("netplay handoff"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(record + ".status"));
  EXPECT_NE(r.out.find("rom_loaded"), std::string::npos) << r.out;
}

// Three runs of the probe: a window that cannot open (2), a hand-off settled by the fake host (0)
// and the same hand-off without that host (1). The ROM is printed just for the run that plays.
TEST(LauncherProbe, BuiltInTableAndAFakeNetplayHost) {
  TempDir scratch;
  const std::string config = scratch / "config.ini";
  auto r = run_process({LAUNCHER_PROBE_PATH, "--config", config, "--rom", "/games/velt.gba"}, scratch,
                       {"OSTRIK_NETPLAY_LAUNCH", "QRV_SCRIPT", "SDL_VIDEODRIVER=none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=2 rom=\n");
  // rfind from position 0 matches nothing but the very start, so the probe may print no line
  // before this one.
  EXPECT_EQ(r.err.rfind("[launcher] SDL_Init failed: ", 0), 0u) << r.err;

  const std::string record = scratch / "match.rec";
  write_file(record, "settled elsewhere");
  r = run_process({LAUNCHER_PROBE_PATH, "--config", config, "--rom", "/games/velt.gba", "--fake-netplay"}, scratch,
                  {"OSTRIK_NETPLAY_LAUNCH=" + record, "QRV_SCRIPT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0 rom=/games/velt.gba\n");
  EXPECT_EQ(r.err, "netplay handoff: " + record + " -> session 7, slot 0\n");
  EXPECT_EQ(read_text(record + ".status"), "{\"ok\":true}\n");

  // The same record again, without the fake host. Its status file still says ok from the run
  // before, so the check below also shows that a refusal replaces an older answer.
  r = run_process({LAUNCHER_PROBE_PATH, "--config", config, "--rom", "/games/velt.gba"}, scratch,
                  {"OSTRIK_NETPLAY_LAUNCH=" + record, "QRV_SCRIPT"});
  EXPECT_EQ(r.out, "result=1 rom=\n");
  EXPECT_EQ(read_text(record + ".status"), std::string("{\"ok\":false,\"why\":\"") + kRefusal + "\"}\n");
}

}  // namespace
