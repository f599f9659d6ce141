// The Dashboard's game card, the pickers and the dialogs through the probe
// host under Xvfb, with a fake zenity of ours first on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe_support.h"

using namespace probe_test;

namespace {

constexpr const char* kBrowse = "click:224,583";
constexpr const char* kPlay = "key:backspace;wait:1;key:space;wait:3";

class Dashboard : public Probe {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home/roms");
    write_file(dir_ / "home/roms/b.gba", "x");
    write_file(dir_ / "home/roms/a.zip", "x");
    write_file(dir_ / "home/notes.txt", "x");
  }
  // A home of our own keeps the built-in browser's listing the same.
  app_test::ProcessResult run_home(const std::vector<std::string>& args, const std::string& script,
                                   std::vector<std::string> env = {}) {
    env.push_back("HOME=" + (dir_ / "home"));
    return run(args, script, env);
  }
  // The demo cartridge's digest and our BIOS, but no ROM chosen yet.
  std::vector<std::string> digest_and_bios(bool good = true) {
    std::vector<std::string> args = verified_rom_and_bios(good);
    args.erase(args.begin(), args.begin() + 2);
    return args;
  }
};

TEST_F(Dashboard, BrowseHandsTheChosenRomToTheModel) {
  auto r = run_home(digest_and_bios(), "wait:2;shot:none.png;quit");
  expect_golden(dir_ / "none.png", "dash_no_rom.png");
  fake_zenity(dir_ / "game.gba" + "\n", 0);
  r = run_home(digest_and_bios(), std::string(kBrowse) + ";wait:3;shot:verified.png;" + kPlay);
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + (dir_ / "game.gba") + "\n") << r.err;
  expect_golden(dir_ / "verified.png", "dash_verified.png");
  EXPECT_NE(zenity_log().find("--file-selection\n--title=Select ROM\n--file-filter="), std::string::npos)
      << zenity_log();

  r = run_home(digest_and_bios(false), std::string(kBrowse) + ";wait:3;shot:wrong.png;" + kPlay);
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "wrong.png", "dash_not_recognized.png");
}

TEST_F(Dashboard, AFileOfTheWrongTypeShowsTheWarningAndChangesNothing) {
  fake_zenity(dir_ / "home/notes.txt" + "\n", 0);
  const auto r = run_home(digest_and_bios(), std::string(kBrowse) + ";wait:3;" + kPlay);
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(zenity_log().find("--warning\n--no-markup\n--title=Select ROM\n--text=That file type is not allowed"),
            std::string::npos)
      << zenity_log();
}

TEST_F(Dashboard, AnOverLongPathOpensTheBuiltInBrowserInsteadOfBeingCut) {
  fake_zenity("/" + std::string(599, 'p') + "\n", 0);
  const auto r = run_home({}, std::string(kBrowse) + ";wait:20;shot:picker.png;click:464,708;wait:2;shot:after.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "picker.png", "picker_modal.png");
  // Cancel closed it; the card now offers the built-in browser itself.
  expect_golden(dir_ / "after.png", "dash_picker_failed.png");
}

TEST_F(Dashboard, AFailingHelperFallsBackAndTheBuiltInBrowserChoosesTheRom) {
  fake_zenity("", 5);
  write_file(dir_ / "home/roms/game.gba", read_text(fs::path(KORVANE_DEMO_ROM)));
  // Cancel the browser the failure opened, then the card's own button; a
  // relative name typed into File is taken from the folder shown.
  const auto r = run_home(digest_and_bios(),
                          std::string(kBrowse) + ";wait:2;click:464,708;wait:2;click:224,567;wait:2;click:538,264;"
                                                 "key:end;text:/roms;key:return;wait:2;click:576,652;text:game.gba;"
                                                 "wait:1;click:304,708;wait:2;" + kPlay);
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + (dir_ / "home/roms/game.gba") + "\n") << r.err;
}

TEST_F(Dashboard, WithoutADesktopHelperTheCardSaysSo) {
  fs::create_directories(dir_ / "empty");
  path_ = dir_ / "empty";
  const auto r = run_home({}, "wait:2;shot:nohelper.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "nohelper.png", "dash_no_picker.png");
}

TEST_F(Dashboard, PickerSelfTestRunsForEveryValueButOffOnes) {
  fake_zenity("/roms/x.gba\n", 0);
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"OSTRIK_UI_PICKER_SELFTEST=00", true}, {"OSTRIK_UI_PICKER_SELFTEST=no", true},
               {"OSTRIK_UI_PICKER_SELFTEST=0", false}, {"OSTRIK_UI_PICKER_SELFTEST=false", false},
               {"OSTRIK_UI_PICKER_SELFTEST", false}};
  for (const Case& c : cases) {
    const auto r = run_home({}, "quit", {c.value});
    if (c.on) {
      EXPECT_NE(r.out.find("[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/roms/x.gba]\n"
                           "[picker-selftest] builtin_fallback=no\n"),
                std::string::npos)
          << c.value << r.out;
      EXPECT_EQ(result_of(r.out), "result=2 rom=\n") << c.value;
    } else {
      EXPECT_EQ(r.out.find("[picker-selftest]"), std::string::npos) << c.value;
      EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << c.value;
    }
  }
  fs::create_directories(dir_ / "empty");
  path_ = dir_ / "empty";
  const auto r = run_home({}, "quit", {"OSTRIK_UI_PICKER_SELFTEST=1"});
  EXPECT_NE(r.out.find("native_available=0\n[picker-selftest] result=0 path=[]\n[picker-selftest] "
                       "builtin_fallback=yes\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Dashboard, DialogsOfThisGame) {
  auto r = run_home({}, "wait:2;click:40,818;wait:20;shot:skip.png;click:401,492;wait:2;shot:cancelled.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "skip.png", "dialog_skip.png");
  // Cancel leaves the box unticked; the checkbox itself never sets it.
  expect_golden(dir_ / "cancelled.png", "dash_after_skip_cancel.png");

  r = run_home({"--host-defaults"}, "view:settings;wait:2;click:99,818;wait:20;shot:restore.png;quit");
  expect_golden(dir_ / "restore.png", "dialog_restore.png");

  // A stored BIOS whose file no longer verifies: PLAY opens the prompt.
  std::vector<std::string> args = verified_rom_and_bios();
  write_file(dir_ / "bios.bin", std::string(16383, '\x5A'));
  r = run_home(args, "wait:2;click:970,818;wait:3;click:419,553;wait:40;shot:bios.png;click:729,553;wait:2;" +
                         std::string(kPlay));
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "bios.png", "dialog_bios_play.png");
}

// A PlayStation host offering the FMV optimisation: its Settings button asks
// first.
TEST_F(Dashboard, TheFmvOptimisationAsksFirst) {
  write_file(dir_ / "disc.cue", "x");
  const auto r = run_home({"--machine", "PLAYSTATION", "--offer=pgo", "--rom", dir_ / "disc.cue"},
                          "view:settings;wait:5;click:668,645;wait:20;shot:pgo.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "pgo.png", "dialog_fmv_optimize.png");
}

// Two dialogs no page asks for, so the host opens them over the model: the
// FMV timing job's (by the model's own request) and "Switch BIOS?" with no
// path pending (a BIOS choice of none never needs a rebuild).
TEST_F(Dashboard, DialogsNoPageOpensShowOverTheModel) {
  auto r = run_home({"--bios-rebuild", "--open-dialog=switch-openbios"}, "wait:20;shot:openbios.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "openbios.png", "dialog_switch_openbios.png");

  write_file(dir_ / "disc.cue", "x");
  r = run_home({"--machine", "PLAYSTATION", "--offer=fmv", "--open-dialog=fmv-timing", "--rom", dir_ / "disc.cue"},
               "wait:20;shot:timing.png;click:416,558;wait:20;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "timing.png", "dialog_fmv_timing.png");
  // "Generate & rebuild" hands the game to the host's job.
  EXPECT_NE(r.err.find("[probe] fmv timing [" + (dir_ / "disc.cue") + "]"), std::string::npos) << r.err;
}

}  // namespace
