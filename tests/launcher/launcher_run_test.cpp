// The seam through the real program, started through a link in a scratch
// folder so that folder is the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_test_util.h"
#include "app/run_options.h"
#include "gba/sha1.h"
#include "launcher/launcher_seam.h"
#include "launcher/seam_files.h"

namespace {

using app_test::read_text;
using app_test::run_process;
using app_test::TempDir;
using app_test::write_file;

// Starts the real program through a link in a scratch folder, so its settings files are the ones
// the test writes there. The first tests check the exit status and that config.ini comes through
// unchanged. The last one also calls the pre-boot function in this process with a scripted window,
// and compares the launcher's BIOS verdict with what the program does when given the same
// arguments.
class SeamRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(KORVANE_PROGRAM_PATH, dir_ / "VeltAdvanceOstrik");
    ASSERT_TRUE(std::filesystem::exists(KORVANE_DEMO_TOML));
  }
  app_test::ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{dir_ / "VeltAdvanceOstrik"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, scratch_, {"KORVANE_NO_LAUNCHER"}, dir_.path());
  }
  TempDir dir_;
  // Kept apart from the program's folder, so a TOML written here is not one that lies beside the
  // program.
  TempDir scratch_;
};

TEST_F(SeamRun, WithoutAWindowTheGameStartsAndConfigIniStays) {
  // The key mystery and the section of another owner are there to show that the file is left
  // whole, not just its known settings.
  const std::string config = "[KeyMap]\nFullscreen = F11\n\n[Launcher]\nscale = 2\nmystery = 1\n";
  write_file(dir_ / "config.ini", config);
  const auto r = run({"--launcher", KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), config);
}

TEST_F(SeamRun, SkipLauncherRunsWithTheAppendedSettings) {
  write_file(dir_ / "config.ini", "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
  // Exit status 0 shows that the program accepts the setting words the launcher appends to its
  // arguments.
  const auto r = run({KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
}

TEST_F(SeamRun, ARunModeWordLeavesTheSeamFilesAlone) {
  write_file(dir_ / "config.ini", "[Launcher]\nscale = 99\n");
  // The word --frames selects a run mode, so the program starts without rewriting config.ini.
  const auto r = run({"--frames", "1", KORVANE_DEMO_TOML});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini"), "[Launcher]\nscale = 99\n");
}

// The launcher's BIOS check and the run agree on the digest: the same
// arguments give the launcher's verdict (a scripted window asks the host's
// check) and the real program's start or refusal.
std::string g_bios;
OstrikLauncherCBiosVerify g_verdict;

// Asks the host's own check about the BIOS while the window is notionally open, as a real window
// would. Returning 2 lets pre-boot finish without adding a selection to the arguments.
int checking_window(const char*, OstrikLauncherCSettings*, const OstrikLauncherCHostInfo* info, const char*,
                    const char*, char*, int) {
  g_verdict = OstrikLauncherCBiosVerify{};
  info->cb_bios_verify_path(g_bios.c_str(), &g_verdict);
  return 2;
}

TEST_F(SeamRun, TheLauncherChecksTheBiosDigestTheRunChecks) {
  const std::string demo = KORVANE_DEMO_TOML;
  const std::string rom = korvane_seam::toml_path_value(demo, "rom", "path");
  g_bios = korvane_seam::toml_path_value(demo, "bios", "path");
  // Hashes the file's bytes at run time, so the expected digests follow whatever demo files are
  // configured.
  const auto digest = [](const std::string& path) {
    const std::string bytes = read_text(path);
    return gba::sha1(bytes.data(), bytes.size()).hex();
  };
  const std::string rom_sha1 = digest(rom);
  const std::string bios_sha1 = digest(g_bios);
  ASSERT_FALSE(rom.empty() || rom_sha1.empty() || g_bios.empty() || bios_sha1.empty());
  // The two texts differ only in the BIOS digest. With the first one, the digest must come from an
  // argument or the BIOS is refused.
  const std::string rom_only = "[rom]\npath = \"" + rom + "\"\nsha1 = \"" + rom_sha1 + "\"\n";
  const std::string naming = rom_only + "[bios]\nsha1 = \"" + bios_sha1 + "\"\n";
  const std::string run_toml = scratch_ / "run.toml";

  // The fourth case puts the right digest in a game.toml beside the program, while the arguments
  // name another TOML. The run reads only the named one and refuses, so the launcher must refuse
  // too.
  const struct {
    const char* what;
    std::string toml;            // the TOML the arguments name
    std::string program_folder;  // a game.toml beside the program
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {"--bios-sha1", rom_only, "", {"--bios-sha1", bios_sha1, run_toml}, true},
      {"--config", naming, "", {"--config", run_toml}, true},
      {"positional TOML", naming, "", {run_toml}, true},
      {"only a game.toml the run does not read", rom_only, naming, {run_toml}, false},
      {"nothing names it", rom_only, "", {run_toml}, false},
  };
  korvane::RunOptions options{};
  options.game_title = "Velt Dudediz";
  options.config_name = "game.toml";
  options.expected_rom_sha1 = "00112233445566778899aabbccddeeff00112233";
  // Set after the test's only ASSERT, so no early return can skip putting the real window back at
  // the end.
  korvane_seam::run_window = checking_window;
  for (const auto& c : cases) {
    write_file(run_toml, c.toml);
    // Clears the file left by an earlier case, which could otherwise supply a digest to this one.
    std::filesystem::remove(dir_ / "game.toml");
    if (!c.program_folder.empty()) write_file(dir_ / "game.toml", c.program_folder);
    std::vector<std::string> args{dir_ / "VeltAdvanceOstrik", "--launcher"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--bios");
    args.push_back(g_bios);
    // Cleared here as well, so an accepted verdict from the previous case cannot stand if the
    // window is not called.
    g_verdict = OstrikLauncherCBiosVerify{};
    game_launcher_preboot(args, options);
    EXPECT_EQ(g_verdict.ok, c.accepted ? 1 : 0) << c.what << ": " << g_verdict.message;

    // The program path is left out because run() puts it in front.
    std::vector<std::string> argv{"--launcher"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--bios");
    argv.push_back(g_bios);
    const auto r = run(argv);
    EXPECT_EQ(r.status == 0, c.accepted) << c.what << ": " << r.err;
    // Checks the message too, so a start that failed for some other reason does not pass as a
    // refusal of the BIOS.
    if (!c.accepted) EXPECT_NE(r.err.find("BIOS SHA-1 mismatch"), std::string::npos) << c.what << ": " << r.err;
  }
  korvane_seam::run_window = ostrik_launcher_run_window;
}

}  // namespace
