// Windowed runs of the demo cartridge on SDL's dummy video and audio drivers
// with the software renderer: presentation in place and the loop's own
// present path, frame dumps, fast-forward from an assist script, the battery
// save, and what a start without a display does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/game_description.h"
#include "app/run_game.h"
#include "app/run_options.h"
#include "cartridge_run.h"
#include "runtime/ram_variants.h"
#include "runtime/runtime_arm.h"

namespace {

namespace fs = std::filesystem;
using app_test::final_value;
using app_test::ProcessResult;

// NAME=value entries for the child process, so that a --window run needs neither a screen nor a
// sound device.
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                                "SDL_RENDER_DRIVER=software"};

// Runs the demo as a child process and reads back its output and files. GoogleTest builds a new
// fixture for each test, so the directories, and any save or dump in them, are not shared between
// tests.
class WindowedRun : public testing::Test {
 public:
  // The child works in dir_, so tests pass relative names such as frames or keys.txt and look for
  // the results under dir_. Passing dummy as false leaves the three driver settings out, for tests
  // that choose the video driver themselves.
  ProcessResult run(const std::vector<std::string>& extra, std::vector<std::string> env = {},
                    bool dummy = true) {
    if (dummy) env.insert(env.begin(), kDummyDrivers.begin(), kDummyDrivers.end());
    return app_test::run_process(app_test::cartridge_command("demo", dir_.path(), extra), scratch_, env, dir_.path());
  }
  // A missing directory and an empty one both give an empty set, so a test that expects no dumps
  // has to create the directory first for the result to mean anything.
  std::set<std::string> dumps() const {
    std::set<std::string> names;
    if (!fs::exists(dir_ / "frames")) return names;
    for (const auto& e : fs::directory_iterator(dir_ / "frames")) names.insert(e.path().filename().string());
    return names;
  }
  // Returns the text from the marker up to the end of its line, or an empty string when the marker
  // is absent, which makes the callers' find checks fail. Without a closing newline the length is
  // huge and substr stops at the end of the text.
  static std::string bounded_line(const std::string& out) {
    const size_t at = out.find("bounded_window ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

TEST_F(WindowedRun, PresentationInPlace) {
  const ProcessResult r = run({"--window", "--frames", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[korvane:runtime] present-in-place ON (frame-boundary resume misses eliminated "
                       "structurally; KORVANE_PRESENT_IN_PLACE=0 to disable)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("host_frame_catchup: requested_ms=100\n"), std::string::npos) << r.err;
  const std::string line = bounded_line(r.out);
  // The space after uncapped=0 closes the number, so a longer value cannot match.
  EXPECT_NE(line.find("start_frame=0 end_frame=30 presented=30 view_width=240 uncapped=0 "), std::string::npos)
      << line;
  EXPECT_EQ(final_value(r.out, "frames_presented"), 30u);
}

TEST_F(WindowedRun, LoopPresentPathAndFrameDumps) {
  fs::create_directories(dir_ / "frames");
  ProcessResult r = run({"--window", "--frames", "30", "--uncapped"},
                        {"KORVANE_PRESENT_IN_PLACE=0", "KORVANE_FRAMEDUMP_DIR=frames"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("present-in-place ON"), std::string::npos) << r.err;
  EXPECT_NE(bounded_line(r.out).find("presented=30 view_width=240 uncapped=1 "), std::string::npos) << r.out;
  const std::set<std::string> names = dumps();
  EXPECT_EQ(names.size(), 30u);
  // Together with the count of 30, the first and last names show that numbering starts at 1 and
  // not 0.
  EXPECT_TRUE(names.count("f_000001.png") && names.count("f_000030.png"));
  // With presentation in place the loop's path never runs: no dumps.
  fs::remove_all(dir_ / "frames");
  // The directory is emptied and made again, so the 30 earlier files do not count and a missing
  // directory cannot explain the empty result.
  fs::create_directories(dir_ / "frames");
  r = run({"--window", "--frames", "10", "--uncapped"}, {"KORVANE_FRAMEDUMP_DIR=frames"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dumps().empty());
}

TEST_F(WindowedRun, AssistScriptFastForwardShowsEveryFourthFrame) {
  fs::create_directories(dir_ / "frames");
  const ProcessResult r = run({"--window", "--frames", "5"},
                              {"KORVANE_PRESENT_IN_PLACE=0", "KORVANE_FRAMEDUMP_DIR=frames",
                               "KORVANE_ASSIST_SCRIPT=1:fast_on"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("assist_script_event pump=1 action=fast_on\n"), std::string::npos) << r.out;
  // --frames 5 counts presented frames here, while the file names carry guest frame numbers. Five
  // presents of four guest frames each end at 5 * 4 = 20.
  EXPECT_EQ(dumps(), (std::set<std::string>{"f_000004.png", "f_000008.png", "f_000012.png", "f_000016.png",
                                            "f_000020.png"}));
  EXPECT_NE(bounded_line(r.out).find("end_frame=20 presented=5 "), std::string::npos) << r.out;
}

// The demo saves when Start is pressed; the replayed trace presses it.
TEST_F(WindowedRun, BatterySaveIsWrittenAtTheEnd) {
  // Key bits are low while pressed: 0x03FF is no key, and 0x03F7 clears bit 3, Start. The key is
  // down from frame 40 until the release at 45, well inside the 90 frames.
  app_test::write_file(dir_ / "keys.txt", "# korvane-keyinput-v1\n0,0x03FF\n40,0x03F7\n45,0x03FF\n");
  const ProcessResult r = run({"--window", "--frames", "90", "--uncapped"}, {"KORVANE_INPUT_REPLAY=keys.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir_ / "demo.sav"));
  EXPECT_EQ(fs::file_size(dir_ / "demo.sav"), 32768u);
  // No temporary file may stay beside the finished save.
  EXPECT_FALSE(fs::exists(dir_ / "demo.sav.tmp"));
}

TEST_F(WindowedRun, WithoutADisplay) {
  // The x11 driver with an empty DISPLAY has no display to open. A run without --window then falls
  // back to one frame and succeeds, while an explicit --window is an error with status 1.
  const std::vector<std::string> no_display = {"SDL_VIDEODRIVER=x11", "DISPLAY="};
  ProcessResult r = run({}, no_display, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(final_value(r.out, "ppu_frames"), 1u) << r.out;
  EXPECT_EQ(r.out.find("bounded_window"), std::string::npos);
  r = run({"--window"}, no_display, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("host_window: SDL_InitSubSystem(VIDEO) failed: "), std::string::npos) << r.err;
  // SDL's headless drivers count only when asked for by name.
  r = run({}, {"SDL_VIDEODRIVER", "DISPLAY="}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(final_value(r.out, "ppu_frames"), 1u) << r.out;
}

// A description whose frame rate answers 120: each guest frame is shown
// twice, each after its own pacer wait (the present cadence counts them).
int answer_120() { return 120; }

// Runs in this process because the frame rate is a function pointer in RunOptions, which no
// command line can carry.
TEST(WindowedRunInProcess, At120HzTenFramesMakeTwentyPresents) {
  const char* dump = std::getenv("KORVANE_PRESENT_CADENCE_DUMP");
  if (dump == nullptr) GTEST_SKIP() << "runs as its own CTest entry with the cadence switches";
  app_test::TempDir dir;
  // What main does before the run.
  generated_register_symbol_tables();
  install_walking_ram_variant();
  korvane::apply_environment_defaults();
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  // Set after fill_run_options, so that the fill cannot overwrite it.
  options.frame_rate_hz = answer_120;
  std::vector<std::string> args = app_test::cartridge_command("demo", dir.path(), {"--window", "--frames", "10"});
  // The pointers refer to the strings in args, which must not be changed or resized until run_game
  // returns. The closing null is not counted in argc, as for main.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The dump path comes from the environment and not from dir, so a file left by an earlier run
  // has to go before the rows are counted.
  fs::remove(dump);
  testing::internal::CaptureStdout();
  const int code = korvane::run_game(static_cast<int>(args.size()), argv.data(), options);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0);
  EXPECT_NE(out.find("presented=10 "), std::string::npos) << out;
  const std::string csv = app_test::read_text(dump);
  // Counts line ends, so the last row must end in a newline: 21 line ends less one give 20 rows,
  // two for each of the 10 frames.
  const long rows = std::count(csv.begin(), csv.end(), '\n') - 1;  // less the header
  EXPECT_EQ(rows, 20) << csv;
  fs::remove(dump);
}

}  // namespace
