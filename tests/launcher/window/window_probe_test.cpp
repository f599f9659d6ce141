// The launcher window as users meet it: the probe host and the real program,
// each under its own X server with Mesa's software OpenGL, driven by the
// automation script. Shots are compared with the goldens beside this file
// (KORVANE_UPDATE_GOLDENS=1 writes them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "probe_support.h"

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::TempDir;
using app_test::write_file;
using launcher_xvfb::display_env;
using launcher_xvfb::kXvfb;
using launcher_xvfb::load;
using launcher_xvfb::Picture;
using launcher_xvfb::run_game_until_open;
using namespace probe_test;

namespace {

TEST_F(Probe, QuitAfterTwoPagesWritesTheSizeFileAndChoosesNothing) {
  const auto r = run({}, "wait:3;shot:dash.png;view:settings;wait:3;shot:settings.png;quit");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "launcher-window.ini"));
  EXPECT_NE(read_text(dir_ / "launcher-window.ini").find("logical_width=1100"), std::string::npos);
  expect_golden(dir_ / "dash.png", "dash.png");
  expect_golden(dir_ / "settings.png", "settings.png");
}

TEST_F(Probe, PlayWithAVerifiedRomAndBiosChoosesTheRom) {
  const auto args = verified_rom_and_bios();
  const auto r = run(args, "key:backspace;wait:1;key:space;wait:3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + fs::absolute(fs::path(dir_ / "game.gba")).string() + "\n") << r.err;
}

TEST_F(Probe, PlayStaysDisabledWithoutAVerifiedRomOrBios) {
  for (const bool good_rom : {false, true}) {
    const auto args = verified_rom_and_bios(good_rom, !good_rom);
    // (No shot: the focused button counts as hovered, so its tooltip shows
    // after 0.40 s, however slow the frames; the next test shows both.)
    const auto r = run(args, "key:backspace;wait:1;key:space;wait:3");
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << good_rom << r.err;
  }
}

TEST_F(Probe, ThePointerOverADisabledPlayTellsWhatIsMissing) {
  for (const bool good_rom : {false, true}) {
    const auto args = verified_rom_and_bios(good_rom, !good_rom);
    // A click on a disabled PLAY moves the pointer there and does nothing else.
    const auto r = run(args, "wait:3;click:970,818;wait:40;shot:tip.png;quit");
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << good_rom << r.err;
    expect_golden(dir_ / "tip.png", good_rom ? "play_tip_bios.png" : "play_tip_rom.png");
  }
}

TEST_F(Probe, SmokeFramesAndCloseRequestsEndTheLauncher) {
  auto r = run({}, "", {"QRV_SMOKE_FRAMES=3"});
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;  // the loop's 2, quit
  // Opened from a running game, a close resumes.
  r = run({"--in-game"}, "", {"QRV_SMOKE_FRAMES=3"});
  EXPECT_EQ(result_of(r.out).rfind("result=0", 0), 0u) << r.out << r.err;
}

TEST_F(Probe, ForcedScaleTwoDrawsTwiceAsLarge) {
  const auto r = run({}, "wait:3;shot:scaled.png;quit", {"QRV_FORCE_SCALE=2"});
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "scaled.png", "dash_scale2.png");
  // Layout units stay 1100 x 880.
  EXPECT_NE(read_text(dir_ / "launcher-window.ini").find("logical_width=1100"), std::string::npos);
}

TEST_F(Probe, BadSizeFilesAndMissingPicturesStillRun) {
  for (const char* bad : {"199", "16385", "123abc"}) {
    write_file(dir_ / "launcher-window.ini", std::string("[Window]\nlogical_width=") + bad + "\nlogical_height=" + bad + "\n");
    const auto r = run({}, "wait:2;shot:bad.png;quit");
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << bad << r.err;
    const Picture p = load(dir_ / "bad.png");
    EXPECT_EQ(p.w, 1100) << bad;
    EXPECT_EQ(p.h, 880) << bad;
  }
  fs::create_directory(dir_ / "moderation.ini");
  const auto r = run({}, "wait:2;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
}

// A copy of the probe with nothing beside it: no fonts (ImGui's own font
// draws everything) and no pictures (empty textures).
TEST_F(Probe, WithoutFontsOrPicturesTheLauncherStillDraws) {
  TempDir bare;
  fs::copy_file(LAUNCHER_PROBE_PATH, bare / "launcher_probe");
  probe_ = bare / "launcher_probe";
  const auto r = run({}, "wait:3;shot:bare.png;view:settings;wait:3;shot:bare_settings.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "bare.png", "dash_no_assets.png");
  expect_golden(dir_ / "bare_settings.png", "settings_no_assets.png");
}

// The body face's merged fonts: kana and kanji, stars, checks and notes,
// Latin-1 letters and typographic quotes from the body face itself. The symbol
// face has no plain arrows or circled digits: those show the fallback glyph.
TEST_F(Probe, MergedFontsDrawJapaneseAndSymbols) {
  const auto r = run({"--credits", "Équipe: 開発チーム ひらがな カタカナ  ← → ↑ ↓  ★ ☆ ✓ ✗ ♪  ①②③  “quotes” – dash …"},
                     "view:credits;wait:3;shot:s.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "s.png", "credits_scripts.png");
}

TEST_F(Probe, CloseEventsEndTheLauncher) {
  auto r = run({"--close-after", "1500"}, "");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  r = run({"--close-after", "1500", "--in-game"}, "");
  EXPECT_EQ(result_of(r.out).rfind("result=0", 0), 0u) << r.out << r.err;
}

// Where a line of the probe's output starts; npos when absent.
size_t line_at(const std::string& out, const std::string& line) { return out.find(line + "\n"); }

TEST_F(Probe, ModsReadyWhileIdlePlayAtOnce) {
  auto args = verified_rom_and_bios();
  args.push_back("--fake-mods=ready");
  const auto r = run(args, "key:backspace;wait:1;key:space;wait:3");
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + fs::absolute(fs::path(dir_ / "game.gba")).string() + "\n") << r.err;
  const size_t idle = line_at(r.out, "[fake-mods] prepare while idle");
  ASSERT_NE(idle, std::string::npos) << r.out;
  EXPECT_GT(line_at(r.out, "[fake-mods] prepare for PLAY"), idle) << r.out;
  EXPECT_EQ(r.out.find("apply"), std::string::npos) << r.out;
}

TEST_F(Probe, ModsCommitOnAWorkerThenTheGameStarts) {
  auto args = verified_rom_and_bios();
  args.push_back("--fake-mods=async");
  const auto r = run(args, "key:backspace;wait:1;key:space;wait:600");
  const size_t applied = line_at(r.out, "[fake-mods] applied");
  ASSERT_NE(line_at(r.out, "[fake-mods] apply on a worker thread"), std::string::npos) << r.out;
  ASSERT_NE(applied, std::string::npos) << r.out;
  EXPECT_GT(r.out.rfind("result=0 rom=" + fs::absolute(fs::path(dir_ / "game.gba")).string() + "\n"), applied)
      << r.out << r.err;
}

TEST_F(Probe, ACloseDuringTheCommitWaitsForIt) {
  auto args = verified_rom_and_bios();
  args.insert(args.end(), {"--fake-mods=async", "--close-in-apply", "--apply-hold", dir_ / "preparing.png"});
  // The shot comes after the close; the apply goes on until the shot exists.
  const auto r = run(args, "key:backspace;wait:1;key:space;wait:8;shot:preparing.png;wait:600");
  const size_t asked = line_at(r.out, "[fake-mods] close asked");
  const size_t applied = line_at(r.out, "[fake-mods] applied");
  ASSERT_NE(asked, std::string::npos) << r.out;
  ASSERT_NE(applied, std::string::npos) << r.out;
  EXPECT_GT(applied, asked);
  // The close wins over the PLAY that started the commit.
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "preparing.png", "preparing.png");
}

TEST_F(Probe, ModFailuresShowTheModsView) {
  struct Case {
    const char* mode;
    const char* apply_line;
  } cases[] = {{"--fake-mods=fail", "[fake-mods] apply on the main thread"},
               {"--fake-mods=throw", "[fake-mods] apply on a worker thread"}};
  for (const Case& c : cases) {
    auto args = verified_rom_and_bios();
    args.push_back(c.mode);
    const auto r = run(args, "key:backspace;wait:1;key:space;wait:30;shot:failed.png;quit");
    EXPECT_NE(line_at(r.out, c.apply_line), std::string::npos) << r.out;
    EXPECT_EQ(line_at(r.out, "[fake-mods] applied"), std::string::npos) << r.out;
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << c.mode << r.err;
    expect_golden(dir_ / "failed.png", "mods_failed.png");
  }
}

TEST_F(Probe, HeaderButtonsEndAtTheContentEdge) {
  const auto r = run({"--fake-mods=ready", "--assist-tools", "--credits", "Made by the probe's authors"},
                     "wait:3;shot:header.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "header.png", "header_buttons.png");
}

TEST_F(Probe, NarrowWindowsStackTheDashboard) {
  const auto r = run({}, "wait:3;size:819x880;wait:3;shot:stacked.png;size:820x880;wait:3;shot:two_columns.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "stacked.png", "dash_819.png");
  expect_golden(dir_ / "two_columns.png", "dash_820.png");
}

TEST_F(Probe, OtherMachinesGetTheirProfiles) {
  const auto r = run({"--machine", "NINTENDO 64"}, "wait:3;shot:n64.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "n64.png", "dash_n64.png");
}

TEST_F(Probe, ClickAtTwiceTheLayoutPositionUnderForcedScaleTwo) {
  // The Settings button spans layout x 966..1076, y 30..64.
  auto r = run({}, "wait:3;click:2040,94;wait:3;shot:clicked.png;quit", {"QRV_FORCE_SCALE=2"});
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "clicked.png", "settings_scale2.png");
}

// The Mods, Assist Tools and Credits views over the probe's fake hosts. The
// positions are the controls' layout positions in these shots.
TEST_F(Probe, ModsViewShowsFeaturesLoadErrorsAndDetails) {
  struct Case {
    const char* errors;
    const char* script;
    const char* golden;
  } cases[] = {
      {"1", "view:mods;wait:3;shot:s.png;quit", "mods_features.png"},
      {"2", "view:mods;wait:3;shot:s.png;quit", "mods_two_failed.png"},
      // Tall enough for the whole detail pane: files, validation, options.
      {"0", "view:mods;size:1100x1700;wait:5;shot:s.png;quit", "mods_detail.png"},
  };
  for (const Case& c : cases) {
    const auto r = run({"--fake-mods=packages", "--mod-load-errors", c.errors}, c.script);
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << c.golden << r.err;
    expect_golden(dir_ / "s.png", c.golden);
    std::filesystem::remove(dir_ / "launcher-window.ini");
  }
}

TEST_F(Probe, InstalledPackagesSearchAndRemove) {
  const std::string tab = "view:mods;wait:3;click:172,282;wait:3;";
  auto r = run({"--fake-mods=packages"}, tab + "shot:packages.png;click:387,332;wait:2;text:zzz;wait:3;shot:none.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "packages.png", "mods_packages.png");
  // Nothing matches; the detail pane keeps the selected package.
  expect_golden(dir_ / "none.png", "mods_no_match.png");
  r = run({"--fake-mods=packages"}, tab + "click:595,544;wait:20;shot:ask.png;click:545,479;wait:3;shot:gone.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(line_at(r.out, "[fake-mods] call: remove nights 1.2.0"), std::string::npos) << r.out;
  expect_golden(dir_ / "ask.png", "mods_remove_ask.png");
  // The first package went; the selection stays at 0, now the next one.
  expect_golden(dir_ / "gone.png", "mods_removed.png");
}

TEST_F(Probe, DisableAllRollsBackWhenTheThirdRefuses) {
  const auto r = run({"--fake-mods=packages-fail"}, "view:mods;wait:3;click:217,332;wait:20;shot:s.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  std::string calls;
  for (size_t at = r.out.find("[fake-mods] call: "); at != std::string::npos;
       at = r.out.find("[fake-mods] call: ", at + 1)) {
    calls += r.out.substr(at + 18, r.out.find('\n', at) - at - 18) + ";";
  }
  EXPECT_EQ(calls,
            "feature nights/sky off;feature nights/glow off;feature timer/pause off;feature nights/glow on;"
            "feature nights/sky on;");
  expect_golden(dir_ / "s.png", "mods_disable_refused.png");
}

TEST_F(Probe, AFailingRomPatchOpensTheModsViewWithItsStatus) {
  auto args = verified_rom_and_bios();
  args.insert(args.end(), {"--rom-patch", "missing.ips"});
  const auto r = run(args, "key:backspace;wait:1;key:space;wait:3;shot:s.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "s.png", "rom_patch_failed.png");
}

TEST_F(Probe, AssistToolsAndCredits) {
  struct Case {
    std::vector<std::string> args;
    const char* script;
    const char* golden;
  } cases[] = {
      {{"--assist-tools"}, "view:assist_tools;wait:3;shot:s.png;quit", "assist.png"},
      {{"--assist-tools", "--assist-range", "4:4"}, "view:assist_tools;wait:3;shot:s.png;quit", "assist_no_slider.png"},
      // Player 1 on the keyboard: the hint instead of the controller column.
      {{"--assist-tools", "--machine", "PLAYSTATION"}, "view:assist_tools;wait:3;shot:s.png;quit", "assist_psx.png"},
      {{"--credits", "Made by the probe's authors."}, "view:credits;wait:3;shot:s.png;quit", "credits.png"},
      {{}, "view:credits;wait:3;shot:s.png;quit", "credits_none.png"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args, c.script);
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << c.golden << r.err;
    expect_golden(dir_ / "s.png", c.golden);
  }
}

TEST_F(Probe, TheSetupWizardOpensWhenTheHostAsks) {
  const auto r = run({"--setup"}, "wait:20;shot:s.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "s.png", "setup_wizard.png");
}

// The real program: PLAY starts the demo with the launcher's arguments, quit
// ends it before the game.
class Program : public ::testing::Test {
 protected:
  // The demo's game.toml in the program's folder: the seam takes the ROM and
  // BIOS paths from it.
  void SetUp() override {
    fs::create_symlink(KORVANE_PROGRAM_PATH, dir_ / "VeltAdvanceOstrik");
    fs::copy_file(KORVANE_DEMO_TOML, dir_ / "game.toml");
  }
  pid_t spawn(const std::string& script, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> argv{kXvfb, "--size", "2400x1800x24", dir_ / "VeltAdvanceOstrik",
                                  "--launcher", "game.toml"};
    std::vector<std::string> env = display_env(script);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return app_test::spawn_process(argv, scratch_, env, dir_.path());
  }
  TempDir dir_;
  TempDir scratch_;
};

TEST_F(Program, QuitEndsWithoutTheGame) {
  const pid_t pid = spawn("wait:2;quit");
  const auto r = app_test::wait_process(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("host_window: open"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "launcher-window.ini"));
}

TEST_F(Program, PlayClosesTheLauncherAndStartsTheDemo) {
  const pid_t pid = spawn("key:backspace;wait:1;key:space;wait:3");
  ASSERT_GT(pid, 0);
  const auto r = run_game_until_open(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
  // The seam remembered the demo's ROM the launcher played.
  EXPECT_NE(read_text(dir_ / "rom.cfg").find(fs::path(KORVANE_DEMO_ROM).filename().string()), std::string::npos);
}

TEST_F(Program, WithoutOpenGlTheGameStartsWithItsOwnCommandLine) {
  const pid_t pid = spawn("quit", {"SDL_VIDEODRIVER=dummy"});
  ASSERT_GT(pid, 0);
  const auto r = run_game_until_open(pid, scratch_);
  EXPECT_NE(r.err.find("[launcher] SDL_CreateWindow failed: "), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// "Skip on Boot" only asks the model; the seam keeps it after PLAY, and a
// quit keeps nothing.
TEST_F(Program, SkipOnBootIsSavedAfterPlayOnly) {
  const std::string skip = "wait:2;click:40,818;wait:2;click:547,492;wait:2;";
  pid_t pid = spawn(skip + "quit");
  auto r = app_test::wait_process(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir_ / "config.ini").find("skip_launcher = 1"), std::string::npos) << read_text(dir_ / "config.ini");
  pid = spawn(skip + "key:backspace;wait:1;key:space;wait:3");
  ASSERT_GT(pid, 0);
  r = run_game_until_open(pid, scratch_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(dir_ / "config.ini").find("skip_launcher = 1"), std::string::npos) << read_text(dir_ / "config.ini");
}

}  // namespace
