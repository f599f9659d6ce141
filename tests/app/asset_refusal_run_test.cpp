// A ROM or BIOS the user named but the program cannot use is named with the
// reason on standard error, through the real program: then the remembered
// file is taken, or the run stops as the search says. The program runs from
// a folder of its own (a link to it), so its remembered-path files are this
// test's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cartridge_run.h"

namespace {

namespace fs = std::filesystem;
using app_test::ProcessResult;

constexpr const char* kNotAFile = "file is missing or is not a regular file.";
// The ROM's name in messages: the game's title.
const std::string kRom = "Velt Dudediz (USA)";

class AssetRefusalRun : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(KORVANE_PROGRAM_PATH, program_);
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    app_test::write_file(dir_ / "empty", "");
    app_test::write_bytes(dir_ / "short_bios.bin", std::vector<uint8_t>(16383, 0x11));
    app_test::write_bytes(dir_ / "other_bios.bin", std::vector<uint8_t>(16384, 0x22));
  }

  // The spin cartridge with the stand-in BIOS's and its own digests, from the
  // given files.
  ProcessResult run(const std::string& rom, const std::string& bios) {
    const std::vector<std::string> argv = {program_,    "--rom",  rom,    "--rom-sha1", app_test::file_sha1(rom_),
                                           "--bios",    bios,     "--bios-sha1", app_test::file_sha1(bios_),
                                           "--save",    dir_ / "spin.sav", "--no-window", "--frames", "1", "--quiet"};
    return app_test::run_process(argv, scratch_, {"KORVANE_NO_DIALOG=1"}, dir_.path());
  }
  void remember(const char* file, const std::string& path) { app_test::write_file(dir_ / (std::string("bin/") + file), path + "\n"); }
  void forget() {
    fs::remove(dir_ / "bin/rom.cfg");
    fs::remove(dir_ / "bin/bios.cfg");
  }

  app_test::TempDir dir_;
  app_test::TempDir scratch_;
  std::string program_ = dir_ / "bin/VeltAdvanceOstrik";
  std::string rom_ = app_test::cartridge_dir() + "/spin.gba";
  std::string bios_ = app_test::cartridge_dir() + "/standin_bios.bin";
};

struct Unusable {
  const char* file;  // in the scratch folder, or an absolute path
  std::string reason;
};

std::string in(const app_test::TempDir& dir, const char* file) { return file[0] == '/' ? file : dir / file; }

std::vector<Unusable> unusable_files(const app_test::TempDir& dir) {
  return {{"folder", kNotAFile}, {"pipe", kNotAFile}, {"/dev/zero", kNotAFile}, {"missing", kNotAFile},
          {"empty", "read failed: " + dir / "empty"}};
}

TEST_F(AssetRefusalRun, AnUnusableExplicitBiosIsNamed) {
  std::vector<Unusable> cases = unusable_files(dir_);
  cases.push_back({"short_bios.bin", "GBA BIOS size mismatch: got 16383 bytes, expected 16384 bytes."});
  for (const Unusable& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = in(dir_, c.file);
    const std::string line = "[korvane:runtime] GBA BIOS: " + path + " not used: " + c.reason + "\n";
    // With a remembered BIOS the run goes on with it.
    remember("bios.cfg", bios_);
    ProcessResult r = run(rom_, path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // Without one the search ends as a cancelled pick.
    forget();
    r = run(rom_, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(line + "[korvane:runtime] BIOS resolution failed: GBA BIOS: no file selected (dialog "
                                "cancelled).\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(AssetRefusalRun, AnUnusableExplicitRomIsNamed) {
  for (const Unusable& c : unusable_files(dir_)) {
    SCOPED_TRACE(c.file);
    const std::string path = in(dir_, c.file);
    const std::string line = "[korvane:runtime] " + kRom + ": " + path + " not used: " + c.reason + "\n";
    remember("rom.cfg", rom_);
    ProcessResult r = run(path, bios_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    forget();
    r = run(path, bios_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(line + "[korvane:runtime] ROM resolution failed: " + kRom + ": no file selected (dialog cancelled).\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(AssetRefusalRun, AnUnusableRememberedPathIsNamed) {
  // The ROM moved away since it was remembered; the BIOS's entry is a folder.
  remember("rom.cfg", dir_ / "moved.gba");
  remember("bios.cfg", dir_ / "folder");
  ProcessResult r = run("", bios_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[korvane:runtime] " + kRom + ": " + dir_ / "moved.gba" + " not used: " + kNotAFile + "\n" +
                       "[korvane:runtime] ROM resolution failed: " + kRom + ": no file selected (dialog cancelled).\n"),
            std::string::npos)
      << r.err;
  r = run(rom_, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[korvane:runtime] GBA BIOS: " + dir_ / "folder" + " not used: " + kNotAFile + "\n"),
            std::string::npos)
      << r.err;
}

// A file of another digest is usable to the search: it is taken, and the
// loader's digest check stops the run; the remembered file is not used.
TEST_F(AssetRefusalRun, AFileOfAnotherDigestIsTakenAndStopsTheRun) {
  remember("bios.cfg", bios_);
  remember("rom.cfg", rom_);
  ProcessResult r = run(rom_, dir_ / "other_bios.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("not used"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[korvane:runtime] BIOS SHA-1 mismatch"), std::string::npos) << r.err;

  const std::string other_rom = app_test::cartridge_dir() + "/spread.gba";
  r = run(other_rom, bios_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("not used"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[korvane:runtime] ROM SHA-1 mismatch: got " + app_test::file_sha1(other_rom) + " expected " +
                       app_test::file_sha1(rom_) + "\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
