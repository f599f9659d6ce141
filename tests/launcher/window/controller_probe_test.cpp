// The Controller view and the dormant branches of the cards through the probe
// host under Xvfb: captures end to end into "keybinds.ini", other machines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "probe_support.h"

using namespace probe_test;

namespace {

// The key of one button under [player1] of "keybinds.ini".
std::string player1_key(const std::string& ini, const std::string& button) {
  const size_t at = ini.find("[player1]");
  if (at == std::string::npos) return "(no section)";
  std::smatch m;
  const std::string body = ini.substr(at);
  if (std::regex_search(body, m, std::regex("\n" + button + " *= *([^\n]*)"))) return m[1];
  return "(no key)";
}

class Controller : public Probe {};

TEST_F(Controller, ViewOfThisGame) {
  const auto r = run({}, "view:controller;wait:3;shot:ctrl.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "ctrl.png", "controller_view.png");
}

TEST_F(Controller, CapturesReachTheBindsFile) {
  auto r = run({}, "view:controller;capbtn:4;wait:1;key:K;wait:2;quit");
  EXPECT_EQ(player1_key(read_text(dir_ / "keybinds.ini"), "a"), "K") << r.err;
  // Escape keeps the key, Backspace clears it.
  r = run({}, "view:controller;capbtn:4;wait:1;key:escape;wait:2;quit");
  EXPECT_EQ(player1_key(read_text(dir_ / "keybinds.ini"), "a"), "K");
  r = run({}, "view:controller;capbtn:4;wait:1;key:backspace;wait:2;shot:unbound.png;quit");
  EXPECT_EQ(player1_key(read_text(dir_ / "keybinds.ini"), "a"), "None");
  expect_golden(dir_ / "unbound.png", "controller_unbound.png");
  // Reset to Defaults brings the default keys back, in the grid and the file.
  r = run({}, "view:controller;wait:2;click:257,476;wait:2;shot:reset.png;quit");
  EXPECT_EQ(player1_key(read_text(dir_ / "keybinds.ini"), "a"), "X");
  expect_golden(dir_ / "reset.png", "controller_reset.png");
}

TEST_F(Controller, AutoMapWalksTheGridOneKeyAtATime) {
  const auto r = run({}, "view:controller;wait:2;click:107,476;wait:2;key:Q;wait:2;key:W;wait:2;key:escape;wait:2;quit");
  const std::string ini = read_text(dir_ / "keybinds.ini");
  EXPECT_EQ(player1_key(ini, "up"), "Q") << ini;
  EXPECT_EQ(player1_key(ini, "down"), "W") << ini;
  EXPECT_EQ(player1_key(ini, "left"), "Left") << ini;
}

// The game card's picture: none below 96 high, at most 368 high.
TEST_F(Controller, GamePictureFollowsTheWindowHeight) {
  auto r = run({}, "size:1100x430;wait:4;shot:short.png;quit");
  expect_golden(dir_ / "short.png", "dash_short.png");
  r = run({}, "size:1100x1300;wait:4;shot:tall.png;quit");
  expect_golden(dir_ / "tall.png", "dash_tall.png");
}

TEST_F(Controller, OtherMachinesDrawTheirBranches) {
  struct Case {
    std::vector<std::string> args;
    std::string script;
    const char* golden;
  } cases[] = {
      {{"--machine", "PLAYSTATION", "--discs", "3", "--disc", "2"}, "wait:3;shot:s.png;quit", "dash_psx_discs.png"},
      {{"--machine", "PLAYSTATION"}, "view:controller;wait:3;shot:s.png;quit", "controller_psx.png"},
      {{"--machine", "NINTENDO 64", "--players", "2", "--offer=tpak"}, "wait:3;shot:s.png;quit", "dash_n64_two.png"},
      {{"--machine", "SUPER NINTENDO", "--host-defaults"}, "wait:2;click:40,818;wait:3;shot:s.png;quit",
       "dialog_skip_snes.png"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args, c.script);
    EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << c.golden << r.err;
    expect_golden(dir_ / "s.png", c.golden);
  }
}

// With an SDL virtual game controller of the probe's: the Controller view
// takes it as player 1's source (the assist host binds pads in its settings).
class VirtualPad : public Controller {
 protected:
  // 700 wide: two grid columns, and the same places with either font.
  static constexpr const char* kChoosePad =
      "view:controller;size:700x880;wait:4;click:280,196;wait:3;click:300,298;wait:3;";
  // Runs the probe with its virtual pad; false (the test skips) when SDL
  // could not attach one.
  bool run_pad(std::vector<std::string> args, const std::string& script) {
    args.insert(args.begin(), "--virtual-pad");
    r_ = run(args, script);
    return r_.err.find("[probe] no virtual pad") == std::string::npos;
  }
  app_test::ProcessResult r_;
};

TEST_F(VirtualPad, AutoMapWaitsUntilTheStickIsAtRest) {
  if (!run_pad({"--assist-tools", "--pad-held", dir_ / "held.png"},
               std::string(kChoosePad) + "click:107,552;wait:5;shot:held.png;wait:10;shot:rest.png;quit")) {
    GTEST_SKIP() << r_.err;
  }
  EXPECT_EQ(result_of(r_.out), "result=1 rom=\n") << r_.err;
  EXPECT_NE(r_.err.find("[probe] virtual pad at rest"), std::string::npos) << r_.err;
  // Held off-centre: "release the controller", nothing waiting yet; at rest:
  // the first button waits for its press.
  expect_golden(dir_ / "held.png", "controller_automap_held.png");
  expect_golden(dir_ / "rest.png", "controller_automap_rest.png");
}

TEST_F(VirtualPad, AnAssistShortcutTakesAChordOfTwoButtons) {
  if (!run_pad({"--assist-tools", "--pad-chord", dir_ / "listening.png", "--print-settings"},
               std::string(kChoosePad) + "click:544,692;wait:3;shot:listening.png;wait:20;shot:chord.png;quit")) {
    GTEST_SKIP() << r_.err;
  }
  EXPECT_EQ(result_of(r_.out), "result=1 rom=\n") << r_.err;
  // A and B held together: 1000 plus their mask.
  EXPECT_NE(r_.err.find("assist_pad1=1003"), std::string::npos) << r_.err;
  expect_golden(dir_ / "chord.png", "controller_assist_chord.png");
}

TEST_F(VirtualPad, APadTakenByPlayerOneIsDisabledForPlayerTwo) {
  if (!run_pad({"--machine", "SUPER NINTENDO", "--players", "2"},
               "wait:5;click:757,350;wait:5;click:566,452;wait:5;click:623,137;wait:5;click:757,350;wait:5;"
               "shot:taken.png;quit")) {
    GTEST_SKIP() << r_.err;
  }
  EXPECT_EQ(result_of(r_.out), "result=1 rom=\n") << r_.err;
  expect_golden(dir_ / "taken.png", "dash_pad_taken.png");
}

}  // namespace
