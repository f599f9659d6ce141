// Whole runs of our own cartridges through the stand-in BIOS: boot, frames,
// pass markers, pictures, the battery save and replayed input.
#include <gtest/gtest.h>

#include <filesystem>

#include "cartridge_run.h"

namespace {

namespace fs = std::filesystem;
using app_test::final_value;
using app_test::ProcessResult;
using app_test::word_at;

class RunCartridge : public testing::Test {
 public:
  // The cartridge NAME with the stand-in BIOS, in the scratch folder.
  ProcessResult run(const std::string& name, const std::vector<std::string>& extra,
                    const std::vector<std::string>& env = {}) {
    return app_test::run_process(app_test::cartridge_command(name, dir_.path(), extra), scratch_, env, dir_.path());
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
};

TEST_F(RunCartridge, TestCartridgesReachTheirPassMarker) {
  for (const char* name : {"spread", "picture"}) {
    for (const char* hle : {"--no-bios-hle", "--bios-hle"}) {
      const ProcessResult r = run(name, {"--no-window", "--frames", "60", hle}, {"KORVANE_IWRAM_DUMP=iwram.bin"});
      ASSERT_EQ(r.status, 0) << name << " " << hle << "\n" << r.err;
      const std::string iwram = app_test::read_text(dir_ / "iwram.bin");
      ASSERT_EQ(iwram.size(), 32768u) << name;
      EXPECT_EQ(word_at(iwram, 0x7E00), 0x53534150u)
          << name << " " << hle << ": failed check " << word_at(iwram, 0x7E04) << ", progress " << word_at(iwram, 0x7E08);
      EXPECT_EQ(final_value(r.out, "ppu_frames"), 60u) << name;
    }
  }
}

TEST_F(RunCartridge, FinalFrameMatchesTheGoldenPicture) {
  const ProcessResult r = run("picture", {"--no-window", "--frames", "60", "--dump-png", "picture.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string golden = std::string(KORVANE_TEST_SOURCE_DIR) + "/app/golden/picture.png";
  const bool same = app_test::read_text(dir_ / "picture.png") == app_test::read_text(golden);
  if (!same) fs::copy_file(dir_ / "picture.png", fs::temp_directory_path() / "korvane-picture-actual.png",
                           fs::copy_options::overwrite_existing);
  EXPECT_TRUE(same) << "the final frame differs from " << golden << "; it is kept in "
                    << (fs::temp_directory_path() / "korvane-picture-actual.png").string();
}

TEST_F(RunCartridge, RunLengths) {
  // No options: one frame.
  ProcessResult r = run("cpu_bound", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(final_value(r.out, "ppu_frames"), 1u) << r.out;

  // One slice: up to the first yield.
  r = run("cpu_bound", {"--steps", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(final_value(r.out, "steps"), 1u) << r.out;

  // A long run of a cartridge that never halts ends on its frame count.
  r = run("cpu_bound", {"--no-window", "--frames", "5000", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(final_value(r.out, "ppu_frames"), 5000u) << r.out;
}

// Holds Right from frame 10 to 39 and presses Start at frame 40: the demo
// moves its ball and saves its position.
const char* const kReplay =
    "# korvane-keyinput-v1\n# frame,keyinput_active_low\n0,0x03FF\n10,0x03EF\n40,0x03F7\n41,0x03FF\n";

TEST_F(RunCartridge, ReplayedKeysDriveTheGameAndTheSaveCarriesOver) {
  app_test::write_file(dir_ / "keys.txt", kReplay);
  ProcessResult r = run("demo", {"--no-window", "--frames", "90", "--dump-png", "first.png"},
                        {"KORVANE_INPUT_REPLAY=keys.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("input_replay=ENABLED path=\"keys.txt\" events=4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("save_flushed path=\"" + dir_ / "demo.sav" + "\" size=32768\n"), std::string::npos) << r.out;
  const std::string save = app_test::read_text(dir_ / "demo.sav");
  ASSERT_EQ(save.size(), 32768u);
  EXPECT_EQ(save.substr(0, 4), "KDM1");
  const int x = static_cast<uint8_t>(save[4]) | static_cast<uint8_t>(save[5]) << 8;
  EXPECT_GT(x, 150) << "the ball moved right while Right was held";
  EXPECT_EQ(static_cast<uint8_t>(save[8]), 1) << "saved once";
  EXPECT_FALSE(fs::exists(dir_ / "demo.sav.tmp"));

  // The same trace again gives the same picture, byte for byte.
  fs::remove(dir_ / "demo.sav");
  r = run("demo", {"--no-window", "--frames", "90", "--dump-png", "second.png"}, {"KORVANE_INPUT_REPLAY=keys.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(app_test::read_text(dir_ / "first.png") == app_test::read_text(dir_ / "second.png"))
      << "two replays of one trace end on different pictures";

  // The next start loads what the last one saved.
  r = run("demo", {"--no-window", "--frames", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("save_loaded path=\"" + dir_ / "demo.sav" + "\" size=32768/32768\n"), std::string::npos)
      << r.out;
}

TEST_F(RunCartridge, AnUnwritableSaveEndsWithExitOneAndKeepsTheOldSave) {
  app_test::write_file(dir_ / "keys.txt", kReplay);
  app_test::write_bytes(dir_ / "demo.sav", std::vector<uint8_t>(32768, 0x11));
  // The temporary file cannot be made: it is a folder.
  fs::create_directories(dir_ / "demo.sav.tmp");
  const ProcessResult r = run("demo", {"--no-window", "--frames", "60"}, {"KORVANE_INPUT_REPLAY=keys.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("[korvane:runtime] could not open save file for write " + dir_ / "demo.sav.tmp"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(app_test::read_text(dir_ / "demo.sav"), std::string(32768, '\x11'));
  EXPECT_NE(r.out.find("final_pc="), std::string::npos) << "the shutdown still finished";
}

// The loop traces after each slice; without presentation in place a bounded
// headless run ends a slice at every frame.
TEST_F(RunCartridge, MemoryTraceFollowsTheGame) {
  const ProcessResult r = run("cpu_bound", {"--no-window", "--frames", "5"},
                              {"KORVANE_PRESENT_IN_PLACE=0", "KORVANE_WRAM_TRACE=trace.jsonl",
                               "KORVANE_WRAM_TRACE_LO=0x03007E08", "KORVANE_WRAM_TRACE_HI=0x03007E0B"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string trace = app_test::read_text(dir_ / "trace.jsonl");
  // The cartridge's progress word changes every pass; nothing outside the range is written.
  EXPECT_NE(trace.find("\"adr\":\"0x03007e08\""), std::string::npos) << trace.substr(0, 400);
  EXPECT_EQ(trace.find("\"adr\":\"0x06"), std::string::npos);
}

}  // namespace
