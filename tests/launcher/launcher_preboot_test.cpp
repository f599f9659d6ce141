// The pre-boot seam with a scripted window, one process per setting of
// KORVANE_NO_LAUNCHER (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "launcher/launcher_seam.h"
#include "launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Tests the step before boot by replacing the launcher window with a function that records what it
// was given and returns a scripted answer. The fixture resets the shared script, installs the fake
// and puts the real window back afterwards. Each test calls the pre-boot function with an argument
// list, then checks how that list was rewritten, whether the window was asked for, and which files
// beside the program changed.
struct Fake {
  int calls = 0;
  int result = 2;
  std::string chosen;
  std::string bios;
  std::string title;
  std::string rom_given;
  std::string machine, system_id, config_path, sha1;
  int avail_bios = 0, avail_screen_kind = 0, max_players = 0;
};
Fake g_fake;

// Stands in for the window through a plain function pointer, so its script and its records live in
// a global. It fills in the chosen ROM and BIOS whatever result it returns, which lets the tests
// show that they are ignored unless the result is 0.
int fake_window(const char* title, OstrikLauncherCSettings* settings, const OstrikLauncherCHostInfo* info,
                const char*, const char* rom_path, char* out, int out_size) {
  ++g_fake.calls;
  g_fake.title = title;
  g_fake.rom_given = rom_path != nullptr ? rom_path : "";
  g_fake.machine = info->machine_name;
  g_fake.system_id = info->system_id;
  g_fake.config_path = info->config_path;
  // The digest is recorded only when exactly one is offered, so a list of two would fail the
  // comparison as well.
  g_fake.sha1 = info->expected_sha1_count == 1 ? info->expected_sha1[0] : "";
  g_fake.avail_bios = info->avail_bios;
  g_fake.avail_screen_kind = info->avail_screen_kind;
  g_fake.max_players = info->max_players;
  std::snprintf(out, static_cast<size_t>(out_size), "%s", g_fake.chosen.c_str());
  std::snprintf(settings->bios_path, sizeof settings->bios_path, "%s", g_fake.bios.c_str());
  return g_fake.result;
}

// Mirrors the environment switch for the expectations: unset, empty or starting with 0 means off,
// so "0" is off and "1" is on.
bool skip_switch_on() {
  const char* v = std::getenv("KORVANE_NO_LAUNCHER");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

class PreBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("preboot");
    // Only the path matters, as its folder is where the INI, TOML and cfg files are looked up. No
    // program is created there.
    prog_ = (dir_ / "VeltAdvanceOstrik").string();
    g_fake = Fake{};
    korvane_seam::run_window = fake_window;
    options_.game_title = "Velt Dudediz";
    options_.region = "USA";
    options_.config_name = "game.toml";
    options_.expected_rom_sha1 = "00112233445566778899aabbccddeeff00112233";
  }
  void TearDown() override {
    korvane_seam::run_window = ostrik_launcher_run_window;
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string prog_;
  korvane::RunOptions options_{};
};

// The launcher's own words are removed from the list in every case and the others keep their
// order. With both words given, --launcher wins over --no-launcher, but a word such as --tcp keeps
// the window away even then. The environment switch matters only when neither launcher word nor
// such a run word is present.
TEST_F(PreBoot, ArgumentWordsDecideWhetherTheWindowShows) {
  const bool env_skip = skip_switch_on();
  const struct {
    std::vector<std::string> tail;
    std::vector<std::string> after;
    bool shows;
  } cases[] = {
      {{"--launcher", "--no-launcher"}, {}, true},
      {{"--launcher", "--tcp", "5000"}, {"--tcp", "5000"}, false},
      {{"--config", "--rom"}, {"--config", "--rom"}, false},
      {{"--rom=x.gba"}, {"--rom=x.gba"}, !env_skip},
      {{}, {}, !env_skip},
      {{"--no-launcher"}, {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{prog_};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    std::vector<std::string> want{prog_};
    want.insert(want.end(), c.after.begin(), c.after.end());
    // The fixture clears the record once per test, so the count is reset for each case.
    g_fake.calls = 0;
    EXPECT_EQ(game_launcher_preboot(args, options_), 0);
    EXPECT_EQ(args, want);
    EXPECT_EQ(g_fake.calls, c.shows ? 1 : 0) << (c.tail.empty() ? "" : c.tail[0]);
  }
}

TEST_F(PreBoot, OutcomesOfTheWindow) {
  const std::string config = "[KeyMap]\nA = 1\n\n[Launcher]\nscale = 2\n";
  put(dir_ / "game.gba", "rom");
  put(dir_ / "bios.bin", std::string(16384, '\0'));
  put(dir_ / "bios.cfg", "old-bios\n");
  // Only result 1 makes the function return 1. The others return 0 and add no arguments, and none
  // of the four stores the chosen ROM or touches the INI file.
  for (int result : {1, 2, 3, 7}) {
    put(dir_ / "config.ini", config);
    g_fake.result = result;
    g_fake.chosen = (dir_ / "game.gba").string();
    std::vector<std::string> args{prog_, "--launcher"};
    EXPECT_EQ(game_launcher_preboot(args, options_), result == 1 ? 1 : 0);
    EXPECT_EQ(args, std::vector<std::string>{prog_});
    EXPECT_EQ(get(dir_ / "config.ini"), config);
    EXPECT_EQ(get(dir_ / "bios.cfg"), "old-bios\n");
    EXPECT_FALSE(fs::exists(dir_ / "rom.cfg"));
  }

  // The chosen ROM is still the one set in the loop. Scale 2 comes from config.ini, while volume,
  // filter and screen are not named there and take their defaults.
  g_fake.result = 0;
  std::vector<std::string> args{prog_, "--launcher"};
  EXPECT_EQ(game_launcher_preboot(args, options_), 0);
  EXPECT_EQ(args, (std::vector<std::string>{prog_, "--rom", g_fake.chosen, "--scale", "2", "--volume", "100",
                                            "--linear-filter", "0", "--screen", "raw"}));
  EXPECT_EQ(get(dir_ / "rom.cfg"), g_fake.chosen + "\n");
  // The window gave back an empty BIOS path, which must not overwrite the remembered one.
  EXPECT_EQ(get(dir_ / "bios.cfg"), "old-bios\n");
  const std::string after = get(dir_ / "config.ini");
  // The first 18 characters are 9 for the header line, 6 for A = 1, 1 for the blank line and 2 for
  // the start of the next header. The launcher's own section may be rewritten, but what precedes
  // it may not.
  EXPECT_EQ(after.substr(0, 18), "[KeyMap]\nA = 1\n\n[L");

  g_fake.bios = (dir_ / "bios.bin").string();
  args = {prog_, "--launcher"};
  EXPECT_EQ(game_launcher_preboot(args, options_), 0);
  // Stops before the indexed reads below if the list is too short.
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[3], "--bios");
  EXPECT_EQ(args[4], g_fake.bios);
  EXPECT_EQ(get(dir_ / "bios.cfg"), g_fake.bios + "\n");
}

TEST_F(PreBoot, TheHostRecordDescribesThisGame) {
  put(dir_ / "game.toml", "[rom]\npath = \"roms/velt.gba\"\n");
  // The remembered ROM does not exist, so the path from game.toml is offered instead, resolved
  // against that file's folder.
  put(dir_ / "rom.cfg", (dir_ / "deleted.gba").string() + "\n");
  std::vector<std::string> args{prog_, "--launcher", "--rom-sha1", "ffeeddccbbaa99887766554433221100ffeeddcc"};
  EXPECT_EQ(game_launcher_preboot(args, options_), 0);
  ASSERT_EQ(g_fake.calls, 1);
  EXPECT_EQ(g_fake.title, "Velt Dudediz \xE2\x80\x94 Launcher");
  EXPECT_EQ(g_fake.rom_given, (dir_ / "roms/velt.gba").string());
  EXPECT_EQ(g_fake.machine, "GAME BOY ADVANCE");
  EXPECT_EQ(g_fake.system_id, "gba");
  EXPECT_EQ(g_fake.config_path, (dir_ / "config.ini").string());
  // The digest on the command line takes precedence over the one in the options.
  EXPECT_EQ(g_fake.sha1, "ffeeddccbbaa99887766554433221100ffeeddcc");
  EXPECT_EQ(g_fake.avail_bios, 1);
  EXPECT_EQ(g_fake.avail_screen_kind, 1);
  EXPECT_EQ(g_fake.max_players, 1);

  // A null title gets the generic name, while an empty one is used as it is and leaves only the
  // suffix.
  options_.game_title = nullptr;
  args = {prog_, "--launcher"};
  game_launcher_preboot(args, options_);
  EXPECT_EQ(g_fake.title, "GBA cartridge \xE2\x80\x94 Launcher");
  options_.game_title = "";
  args = {prog_, "--launcher"};
  game_launcher_preboot(args, options_);
  EXPECT_EQ(g_fake.title, " \xE2\x80\x94 Launcher");
}

TEST_F(PreBoot, SkipLauncherAppendsOnlyTheSettings) {
  put(dir_ / "config.ini", "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
  std::vector<std::string> args{prog_};
  EXPECT_EQ(game_launcher_preboot(args, options_), 0);
  EXPECT_EQ(g_fake.calls, 0);
  // When the environment switch is on the list is not compared. The window count and the files are
  // checked either way.
  if (!skip_switch_on()) {
    EXPECT_EQ(args, (std::vector<std::string>{prog_, "--scale", "3", "--volume", "100", "--linear-filter", "0",
                                              "--screen", "backlit"}));
  }
  EXPECT_EQ(get(dir_ / "config.ini"), "[Launcher]\nskip_launcher = 1\nscreen = backlit\n");
  EXPECT_FALSE(fs::exists(dir_ / "rom.cfg"));
}

}  // namespace
