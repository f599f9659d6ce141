// Save states through the real program: a run started from a state file
// made by another run ends on that run's picture; a bad state file ends the
// start with its line and exit code 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/image_writers.h"
#include "app/state_run.h"
#include "cartridge_run.h"

namespace {

namespace fs = std::filesystem;
using state_run::StateRun;

// Initialising this constant runs setenv before any test starts. The final 0 leaves a value
// already set in the environment as it is.
const int kResumable = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);

// Each test gets its own folder with the cartridge and BIOS, and starts the real program there, so
// the bare file names in the arguments and in the printed lines refer to that folder.
class StateRunProgram : public testing::Test {
 public:
  void SetUp() override {
    fs::copy_file(state_run::cartridge("savestate.gba"), dir / "game.gba");
    fs::copy_file(state_run::cartridge("standin_bios.bin"), dir / "bios.bin");
    // The digests come from the copied files themselves, so the values given to the program match
    // even when the cartridge or BIOS is rebuilt.
    rom_sha1_ = state_run::lower_sha1(state_run::read_bytes(dir / "game.gba"));
    bios_sha1_ = state_run::lower_sha1(state_run::read_bytes(dir / "bios.bin"));
  }
  app_test::ProcessResult run(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {KORVANE_PROGRAM_PATH, "--bios", "bios.bin", "--bios-sha1", bios_sha1_,
                                     "--rom",              "game.gba", "--rom-sha1", rom_sha1_, "--no-window"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return app_test::run_process(argv, scratch, {}, dir.path());
  }
  // Differs from run() in leaving out --no-window and in passing environment entries, which the
  // caller uses to choose SDL drivers and an assist script.
  app_test::ProcessResult run_windowed(const std::vector<std::string>& extra, const std::vector<std::string>& env) {
    std::vector<std::string> argv = {KORVANE_PROGRAM_PATH, "--bios", "bios.bin", "--bios-sha1", bios_sha1_,
                                     "--rom",              "game.gba", "--rom-sha1", rom_sha1_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return app_test::run_process(argv, scratch, env, dir.path());
  }

  app_test::TempDir dir;
  app_test::TempDir scratch;
  std::string rom_sha1_;
  std::string bios_sha1_;
};

TEST_F(StateRunProgram, AStartFromAStateEndsOnTheFrameOfTheRunThatSavedIt) {
  {
    // The inner scope destroys this run, and with it shuts down the in-process runtime, before the
    // program is started.
    korvane::RunOptions options{};
    StateRun first(dir.path(), options);
    ASSERT_TRUE(first.bios_ok);
    first.run_to_frame(100);
    std::string error;
    ASSERT_TRUE(korvane::debug::save_state((dir / "a.state").c_str(), korvane::state_context(first.run), &error))
        << error;
    // The saving run simply carries on to frame 200, which gives the picture the loaded run has to
    // reach.
    first.run_to_frame(200);
    ASSERT_TRUE(korvane::write_png(dir / "first.png", first.run.ppu->presented_framebuffer(),
                                   first.run.ppu->frame_width(), first.run.ppu->frame_height()));
  }
  // The limit counts frames from the loaded state, not from zero: the state is at frame 100, so
  // 100 more end at ppu_frames=200.
  const app_test::ProcessResult r = run({"--frames", "100", "--load-state", "a.state", "--dump-png", "loaded.png"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("savestate_loaded path=\"a.state\" pc=0x")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" frame=100\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" ppu_frames=200 ")) << r.out;
  // Comparing inside EXPECT_TRUE keeps the binary PNG data out of a failure message.
  EXPECT_TRUE(app_test::read_text(dir / "first.png") == app_test::read_text(dir / "loaded.png"));
}

TEST_F(StateRunProgram, ABadStateFileEndsTheStart) {
  // The explicit length 8 is needed because the text holds zero bytes; without it the string would
  // end after five. The last four bytes are a little-endian version, 9, which the message reports
  // as "file v9".
  app_test::write_file(dir / "bad.state", std::string("GBAS\x09\x00\x00\x00", 8));
  app_test::ProcessResult r = run({"--frames", "10", "--load-state", "bad.state"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("[korvane:runtime] --load-state \"bad.state\" failed: snapshot: version mismatch (file v9, "
                       "runtime v2)\n"))
      << r.err;
  // No final_pc= line means the program stopped before its closing summary, so the game was not
  // run from a fresh boot instead.
  EXPECT_EQ(std::string::npos, r.out.find("final_pc=")) << r.out;
  // A file that is not there fails at the open, with its own message but the same exit code.
  r = run({"--frames", "10", "--load-state", "missing.state"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("--load-state \"missing.state\" failed: snapshot: cannot open for read: missing.state\n"))
      << r.err;
}

}  // namespace

namespace {

// SDL's dummy drivers let the windowed program run on a machine without a display or sound device.
const std::vector<std::string> kDummyDrivers = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                                "SDL_RENDER_DRIVER=software"};

// A windowed run with presentation in place whose assist script saves slot 3
// and loads it later, from inside the present hook, goes on exactly as a run
// that starts from that slot: both end on the same frame and picture.
TEST_F(StateRunProgram, ASlotLoadInAWindowedRunGoesOnAsAStartFromTheSlot) {
  std::vector<std::string> env = kDummyDrivers;
  // The numbers count host service steps: slot 3 is saved at step 20 and loaded at step 70. This
  // entry must stay last, as pop_back removes it for the second run.
  env.push_back("KORVANE_ASSIST_SCRIPT=20:save3;70:load3");
  app_test::ProcessResult r =
      run_windowed({"--window", "--uncapped", "--frames", "120", "--state-dir", ".", "--dump-png", "slot.png"}, env);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("present-in-place ON")) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("savestate_saved slot=3 path=\"./state3\"\n")) << r.out;
  const size_t loaded = r.out.find("savestate_loaded slot=3 path=\"./state3\" pc=0x");
  ASSERT_NE(std::string::npos, loaded) << r.out;
  // The search starts at the load line, so an earlier " frame=" cannot be picked up. Adding 7
  // skips that text, and stoull stops at the first character that is not a digit.
  const size_t frame_at = r.out.find(" frame=", loaded);
  const uint64_t slot_frame = std::stoull(r.out.substr(frame_at + 7));
  const uint64_t end_frame = app_test::final_value(r.out, "ppu_frames");
  // Makes sure a real stretch of frames follows the load, and that the unsigned subtraction below
  // cannot wrap.
  ASSERT_GT(end_frame, slot_frame + 10) << r.out;

  // The same state loaded at start-up, run to the same frame.
  env.pop_back();
  fs::copy_file(dir / "state3", dir / "start.state");
  // It shows the loaded frame itself first, then one frame a guest frame.
  r = run_windowed({"--window", "--uncapped", "--frames", std::to_string(end_frame - slot_frame + 1), "--load-state",
                    "start.state", "--dump-png", "start.png"},
                   env);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("savestate_loaded path=\"start.state\"")) << r.out;
  // If the slot held frame 20 and the first run ended at 70, the second gets --frames 51: one for
  // frame 20 itself and 50 for frames 21 to 70.
  EXPECT_EQ(end_frame, app_test::final_value(r.out, "ppu_frames")) << r.out;
  EXPECT_TRUE(app_test::read_text(dir / "slot.png") == app_test::read_text(dir / "start.png"));
}

}  // namespace
