// The run as a user starts it: the program in a scratch folder with our own
// BIOS image and test cartridges.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_test_util.h"
#include "gba/bios_hle.h"
#include "gba/sha1.h"

namespace {

namespace fs = std::filesystem;
using app_test::ProcessResult;

// Goes through read_text and copies each character into a byte, so the cartridge can be cut,
// patched and hashed as a vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
  const std::string text = app_test::read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string sha1_of(const std::vector<uint8_t>& bytes) { return gba::sha1(bytes.data(), bytes.size()).hex(); }

std::string upper(std::string s) {
  // The cast to unsigned char keeps a negative char away from std::toupper, where it would be
  // undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each test gets fresh folders. SetUp writes bios.bin and game.gba into dir_, and run starts the
// program there with relative file names, so the messages compared below show names such as
// game.sav without a folder. Tests change the image through use_rom or change rom_sha1_ directly
// before calling run.
class RunGame : public testing::Test {
 public:
  void SetUp() override {
    std::vector<uint8_t> bios(16384);
    // The product is cut to a byte, so index 37 gives 259 and stores 3. The content is made up
    // here, and the program accepts it because its own digest is passed with --bios-sha1.
    for (size_t i = 0; i < bios.size(); ++i) bios[i] = static_cast<uint8_t>(i * 7);
    app_test::write_bytes(dir_ / "bios.bin", bios);
    bios_sha1_ = sha1_of(bios);
    cartridge_ = read_bytes(std::string(KORVANE_CARTRIDGE_DIR) + "/spread.gba");
    // Tests below take the first 191 or 192 bytes of this image, so a shorter cartridge would put
    // their end iterator past the vector.
    ASSERT_GE(cartridge_.size(), 192u);
    use_rom(cartridge_);
  }

  // File and digest change together, so a replaced image still passes the digest check. A case
  // that wants a mismatch must set rom_sha1_ after this call.
  void use_rom(const std::vector<uint8_t>& rom) {
    app_test::write_bytes(dir_ / "game.gba", rom);
    rom_sha1_ = sha1_of(rom);
  }

  // The program with the images and digests given, then `extra`.
  ProcessResult run(const std::vector<std::string>& extra, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {KORVANE_PROGRAM_PATH, "--bios", "bios.bin", "--bios-sha1", bios_sha1_};
    // An empty digest leaves out the --rom-sha1 option altogether instead of passing an empty
    // value; the "no expected digest" case depends on that.
    if (!rom_sha1_.empty()) {
      argv.insert(argv.end(), {"--rom", "game.gba", "--rom-sha1", rom_sha1_});
    } else {
      argv.insert(argv.end(), {"--rom", "game.gba"});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return app_test::run_process(argv, scratch_, env, dir_.path());
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
  std::vector<uint8_t> cartridge_;
  std::string bios_sha1_;
  // What the next run passes as --rom-sha1. It may differ on purpose from the digest of game.gba.
  std::string rom_sha1_;
};

// Every refused set-up ends with exit code 1 and one line naming the reason.
TEST_F(RunGame, RefusedSetUpsNameTheirReason) {
  struct Case {
    const char* name;
    // Runs after SetUp and before the program starts. A nullptr entry makes an empty function,
    // which the loop tests for and skips.
    std::function<void(RunGame&)> arrange;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // Searched for as a substring. Entries without a closing newline are beginnings whose
    // remaining text is left unchecked.
    std::string line;  // expected on standard error
  };
  // Built inside the test body, after the fixture's SetUp, because the mismatch entry hashes
  // cartridge_ for its expected text.
  const std::vector<Case> cases = {
      {"rom too small", [](RunGame& t) { t.use_rom(std::vector<uint8_t>(t.cartridge_.begin(), t.cartridge_.begin() + 191)); },
       {}, {}, "[korvane:runtime] invalid ROM size: 191 bytes\n"},
      {"rom too large",
       [](RunGame& t) {
         // One byte above 64 MiB (67108864 + 1). Resizing the file avoids building such a vector
         // in memory. The made-up digest does not match either, so the expected line also shows
         // that the size is reported before the digest.
         fs::resize_file(t.dir_ / "game.gba", 67108865);
         t.rom_sha1_ = std::string(40, 'a');
       },
       {}, {}, "[korvane:runtime] invalid ROM size: 67108865 bytes\n"},
      {"digest mismatch", [](RunGame& t) { t.rom_sha1_ = std::string(40, '0'); }, {}, {},
       "[korvane:runtime] ROM SHA-1 mismatch: got " + sha1_of(cartridge_) + " expected " + std::string(40, '0') + "\n"},
      {"no expected digest", [](RunGame& t) { t.rom_sha1_.clear(); }, {}, {},
       "[korvane:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)\n"},
      {"bad header",
       [](RunGame& t) {
         std::vector<uint8_t> rom = t.cartridge_;
         // Clearing the first four bytes spoils the header, and use_rom then hashes the changed
         // image, so the digest matches and the header is left as the reason for refusal.
         rom[0] = rom[1] = rom[2] = rom[3] = 0;
         t.use_rom(rom);
       },
       {}, {}, "[korvane:runtime] invalid ROM header: "},
      {"save file too large", [](RunGame& t) { app_test::write_bytes(t.dir_ / "game.sav", std::vector<uint8_t>(32769)); },
       {}, {"KORVANE_SAVE_TYPE=sram"},
       "[korvane:runtime] save file too large: game.sav (32769 bytes, SRAM is 32768 bytes)\n"},
      {"both input-trace switches", nullptr, {}, {"KORVANE_INPUT_RECORD=rec.txt", "KORVANE_INPUT_REPLAY=rec.txt"},
       "[korvane:runtime] KORVANE_INPUT_RECORD and KORVANE_INPUT_REPLAY are mutually exclusive\n"},
      {"bad trace line", [](RunGame& t) { app_test::write_file(t.dir_ / "keys.txt", "# korvane-keyinput-v1\n5,0x999\n"); },
       {}, {"KORVANE_INPUT_REPLAY=keys.txt"}, "[korvane:runtime] invalid input trace line: 5,0x999\n"},
      {"trace without events", [](RunGame& t) { app_test::write_file(t.dir_ / "keys.txt", "# korvane-keyinput-v1\n\n"); },
       {}, {"KORVANE_INPUT_REPLAY=keys.txt"}, "[korvane:runtime] input trace has no events: keys.txt\n"},
      {"missing trace", nullptr, {}, {"KORVANE_INPUT_REPLAY=nothing.txt"},
       "[korvane:runtime] could not open input trace nothing.txt\n"},
      {"bad assist script", nullptr, {}, {"KORVANE_ASSIST_SCRIPT=5:fast_on;7:save11"},
       "[korvane:runtime] invalid Assist script event: 7:save11\n"},
      {"strict static with the interpreter forced", nullptr, {}, {"KORVANE_FORCE_INTERP=1", "KORVANE_STRICT_STATIC=1"},
       "force_interp=REJECTED strict static mode requires the generated native backend\n"},
      {"window without a display", nullptr, {"--window"}, {},
       "host_window: SDL_InitSubSystem(VIDEO) failed: "},
      {"bad option", nullptr, {"--frames", "x"}, {}, "[korvane:runtime] invalid --frames value"},
  };
  for (const Case& c : cases) {
    // Restores the BIOS, the cartridge and both digests, since the previous case may have replaced
    // or cleared them. All cases share one folder.
    SetUp();
    if (c.arrange) c.arrange(*this);
    const ProcessResult r = run(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the case name in
    // the message tells which one it was.
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.name << ": " << r.err;
    // SetUp does not touch the save file, so the oversized one would otherwise still be there for
    // the cases that follow. Removing a file that does not exist is no error.
    fs::remove(dir_ / "game.sav");
  }
}

// Checks the lower size limit from its accepted side: the refusal table uses 191 bytes, one less
// than here.
TEST_F(RunGame, SizeLimitsAndDigestCase) {
  // 192 bytes with a valid header pass every check; no slice runs with --steps 0.
  use_rom(std::vector<uint8_t>(cartridge_.begin(), cartridge_.begin() + 192));
  ProcessResult r = run({"--steps", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rom_loaded sha1=" + rom_sha1_ + " size=192 title=\"SPREAD\" code=KTST entry=0x"),
            std::string::npos)
      << r.out;

  use_rom(cartridge_);
  // Only the expected digest given on the command line changes case; the file stays the same.
  rom_sha1_ = upper(rom_sha1_);
  r = run({"--steps", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Hashes the cartridge again because rom_sha1_ now holds the upper-case form, which the printed
  // line must not repeat.
  EXPECT_NE(r.out.find("rom_loaded sha1=" + sha1_of(cartridge_)), std::string::npos) << "printed in lower case";
}

TEST_F(RunGame, StartLinesAndFinalStatistics) {
  // With zero steps nothing is executed, so every counter in the final statistics has a known
  // value.
  ProcessResult r = run({"--steps", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("bios_loaded sha1=" + bios_sha1_ + " size=16384\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("scanline_backend=HLE (tile-span native-color composition)\n"), std::string::npos);
  // The mode name comes from the library, so renaming it there does not break this check.
  EXPECT_NE(r.out.find(std::string("bios_backend=") + gba::bios_hle_mode_name(gba::BiosHleMode::Lle) + "\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("bios_boot=LLE (real intro)\n"), std::string::npos);
  // The leading newline ties final_pc to the start of a line. The totals are the memory sizes in
  // bytes: 1024 of palette, 98304 (96 KiB) of video memory and 1024 of sprite attributes.
  EXPECT_NE(r.out.find("\nfinal_pc=0x00000000 unmapped=0 io_unhandled=0 steps=0 cycles=0 ppu_vcount=0 ppu_frames=0 "
                       "frames_presented=0\npal_nonzero=0/1024 vram_nonzero=0/98304 oam_nonzero=0/1024\n"),
            std::string::npos)
      << r.out;
  // The CPU back-end line goes to standard error, unlike the other start lines checked here.
  EXPECT_NE(r.err.find("cpu_backend=static-recompiled\n"), std::string::npos) << r.err;

  // Quiet runs keep the back-end lines, the save configuration line when the
  // save type did not come from the ROM, and the statistics.
  r = run({"--steps", "0", "--quiet"}, {"KORVANE_SAVE_TYPE=flash1m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("bios_loaded"), std::string::npos);
  EXPECT_NE(r.out.find("scanline_backend=HLE"), std::string::npos);
  EXPECT_NE(r.out.find("save_config source=environment type="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("final_pc="), std::string::npos);
  EXPECT_NE(r.err.find("cpu_backend="), std::string::npos);
}

TEST_F(RunGame, SaveFileIsLoadedIntoTheSaveMemory) {
  app_test::write_bytes(dir_ / "game.sav", std::vector<uint8_t>(1000, 0x5A));
  ProcessResult r = run({"--steps", "0"}, {"KORVANE_SAVE_TYPE=sram"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first number is the file's length and the second the save memory's size, so a file shorter
  // than the memory is accepted.
  EXPECT_NE(r.out.find("save_loaded path=\"game.sav\" size=1000/32768\n"), std::string::npos) << r.out;
  // Unchanged save memory is not written back.
  EXPECT_EQ(fs::file_size(dir_ / "game.sav"), 1000u);

  fs::remove(dir_ / "game.sav");
  r = run({"--steps", "0"}, {"KORVANE_SAVE_TYPE=sram"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("save_loaded"), std::string::npos) << "a missing save starts erased";
  // A run that changes nothing must not leave a new save file behind either.
  EXPECT_FALSE(fs::exists(dir_ / "game.sav"));
}

TEST_F(RunGame, ServicesOfLaterSubsystemsFailClearly) {
  // Four bytes are all the file holds, so the load has to fail. The reason after "failed: " is not
  // compared.
  app_test::write_file(dir_ / "x.state", "GBAS");
  ProcessResult r = run({"--load-state", "x.state"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[korvane:runtime] --load-state \"x.state\" failed: "), std::string::npos) << r.err;
}

}  // namespace
