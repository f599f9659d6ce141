// The Settings view and the save row through the probe host under Xvfb, with
// the fake zenity answering the pickers; the probe prints what the launcher
// committed ("[probe] settings ...", --print-settings) on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probe_support.h"

using namespace probe_test;

namespace {

constexpr const char* kBiosBrowse = "click:1003,452";

class Settings : public Probe {
 protected:
  // Every run prints what the launcher committed.
  app_test::ProcessResult run(std::vector<std::string> args, const std::string& script,
                              std::vector<std::string> extra_env = {}) {
    args.push_back("--print-settings");
    return Probe::run(args, script, extra_env);
  }
  static std::string committed(const std::string& out) {
    const size_t at = out.rfind("[probe] settings ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
  }
};

TEST_F(Settings, ThisGamesViewInTwoColumnsAndInOne) {
  auto r = run({}, "view:settings;wait:3;shot:two.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "two.png", "settings_gba.png");
  // The edge: at 852 wide half the body less the spacing, (804 - 16) / 2, is
  // exactly the widest row's need, 196 + 150 + 3 x 16: two columns; one
  // unit narrower, one column.
  r = run({}, "view:settings;size:852x880;wait:4;shot:edge.png;size:851x880;wait:4;shot:one.png;quit");
  expect_golden(dir_ / "edge.png", "settings_edge_two_columns.png");
  expect_golden(dir_ / "one.png", "settings_one_column.png");
}

TEST_F(Settings, EveryOfferedRowAndCard) {
  fs::create_directories(dir_ / "bin");
  auto r = run({"--offer=all", "--machine", "SUPER NINTENDO"}, "view:settings;wait:3;shot:all.png;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "all.png", "settings_all.png");
  r = run({"--offer=identity,tpak,solar", "--machine", "NINTENDO 64"}, "wait:3;shot:dash.png;view:settings;wait:3;"
                                                                        "shot:set.png;quit");
  expect_golden(dir_ / "dash.png", "dash_n64_offers.png");
  expect_golden(dir_ / "set.png", "settings_n64_offers.png");
  r = run({"--machine", "PLAYSTATION", "--offer=pgo"}, "wait:3;shot:dash.png;view:settings;wait:3;shot:set.png;quit");
  expect_golden(dir_ / "dash.png", "dash_psx_memcards.png");
  expect_golden(dir_ / "set.png", "settings_psx.png");
}

// The host's output devices (an empty name is skipped) in the audio card's
// combo; the one chosen is committed.
TEST_F(Settings, TheOutputDeviceRowListsTheHostsDevices) {
  const auto r = run({"--offer=audio_devices"},
                     "view:settings;wait:3;click:860,280;wait:3;shot:open.png;click:752,382;wait:2;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  expect_golden(dir_ / "open.png", "settings_audio_devices.png");
  EXPECT_NE(committed(r.err).find("audio_device=[USB Headset]"), std::string::npos) << r.err;
}

TEST_F(Settings, BiosBrowseVerifiesRefusesAndClears) {
  auto args = verified_rom_and_bios(true, false);
  write_file(dir_ / "short.bin", std::string(16383, 'x'));
  fake_zenity(dir_ / "bios.bin" + "\n", 0);
  write_file(dir_ / "bios.bin", std::string(16384, 'x'));
  auto r = run(args, std::string("view:settings;wait:2;") + kBiosBrowse +
                         ";wait:3;shot:ok.png;key:backspace;wait:1;key:space;wait:3");
  EXPECT_EQ(result_of(r.out), "result=0 rom=" + (dir_ / "game.gba") + "\n") << r.out << r.err;
  EXPECT_NE(committed(r.err).find("bios=[" + (dir_ / "bios.bin") + "]"), std::string::npos) << r.out;
  expect_golden(dir_ / "ok.png", "settings_bios_ok.png");
  EXPECT_NE(zenity_log().find("--title=Select Game Boy Dudediz BIOS (gba_bios.bin)\n--file-filter=BIOS image (.bin "
                              ".rom) | *.bin *.rom\n"),
            std::string::npos)
      << zenity_log();

  // A file of the wrong size is refused with the model's text; nothing kept.
  fake_zenity(dir_ / "short.bin" + "\n", 0);
  r = run(args, std::string("view:settings;wait:2;") + kBiosBrowse +
                    ";wait:3;shot:bad.png;key:backspace;wait:1;key:space;wait:3");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(committed(r.err).find("bios=[]"), std::string::npos) << r.out;
  expect_golden(dir_ / "bad.png", "settings_bios_refused.png");

  // A path that does not exist is refused too.
  fake_zenity(dir_ / "missing.bin" + "\n", 0);
  r = run(args, std::string("view:settings;wait:2;") + kBiosBrowse + ";wait:3;quit");
  EXPECT_NE(committed(r.err).find("bios=[]"), std::string::npos) << r.out;

  // Clear forgets a stored BIOS.
  args.push_back("--bios");
  args.push_back(dir_ / "bios.bin");
  r = run(args, "view:settings;wait:2;click:675,494;wait:2;quit");
  EXPECT_NE(committed(r.err).find("bios=[]"), std::string::npos) << r.out;
}

TEST_F(Settings, UseOpenBiosCancelsTheSwitchThenAsksForNone) {
  write_file(dir_ / "bios.bin", std::string(16384, 'x'));
  write_file(dir_ / "other.bin", std::string(16384, 'y'));
  fake_zenity(dir_ / "other.bin" + "\n", 0);
  const auto r = run({"--bios", dir_ / "bios.bin", "--bios-rebuild"},
                     std::string("view:settings;wait:2;") + kBiosBrowse +
                         ";wait:3;shot:switch.png;click:600,562;wait:3;shot:after.png;quit");
  expect_golden(dir_ / "switch.png", "dialog_switch_bios.png");
  const size_t asked = r.err.find("[probe] verify [" + (dir_ / "other.bin") + "]");
  const size_t none = r.err.find("[probe] verify []", asked == std::string::npos ? 0 : asked);
  EXPECT_NE(asked, std::string::npos) << r.err;
  EXPECT_NE(none, std::string::npos) << r.err;
  EXPECT_NE(committed(r.err).find("bios=[]"), std::string::npos) << r.out;
}

TEST_F(Settings, HotkeyCaptureAndVolumeBounds) {
  auto r = run({}, "view:settings;caphk:0;wait:1;key:F11;wait:2;quit");
  EXPECT_NE(read_text(dir_ / "config.ini").find("Fullscreen = F11"), std::string::npos) << read_text(dir_ / "config.ini");
  r = run({}, "view:settings;caphk:0;wait:1;key:escape;wait:2;shot:kept.png;quit");
  EXPECT_NE(read_text(dir_ / "config.ini").find("Fullscreen = F11"), std::string::npos);
  // "+" at 100 and "-" at 0 still reach the model, which keeps 0..100.
  r = run({}, "view:settings;wait:2;click:1036,238;wait:2;quit");
  EXPECT_NE(committed(r.err).find("volume=100 "), std::string::npos) << r.out;
  std::string minus = "view:settings;wait:2";
  for (int i = 0; i < 22; ++i) minus += ";click:918,238;wait:1";
  r = run({}, minus + ";quit");
  EXPECT_NE(committed(r.err).find("volume=0 "), std::string::npos) << r.out;
}

// Shift held on the X server's keyboard while F5 goes down: the automation
// script pushes single key events, so xdotool plays the user's keyboard.
TEST_F(Settings, AHotkeyCapturedWithShiftHeld) {
  wrap_ = {std::string(KORVANE_SOURCE_DIR) + "/tests/launcher/window/press_keys.sh", dir_ / "ready.png",
           "mousemove", "1200", "900", "keydown", "shift", "key", "F5", "keyup", "shift", "--"};
  const auto r = run({}, "view:settings;caphk:0;wait:3;shot:ready.png;wait:120;quit");
  EXPECT_EQ(result_of(r.out), "result=1 rom=\n") << r.err;
  EXPECT_NE(read_text(dir_ / "config.ini").find("Fullscreen = Shift+F5"), std::string::npos)
      << read_text(dir_ / "config.ini") << r.err;
}

TEST_F(Settings, SaveRowImportsAndClears) {
  write_file(dir_ / "from.sav", std::string(32768, 's'));
  fake_zenity(dir_ / "from.sav" + "\n", 0);
  auto r = run({}, "wait:2;shot:none.png;click:266,663;wait:3;shot:imported.png;quit");
  EXPECT_EQ(read_text(dir_ / "game.sav"), std::string(32768, 's'));
  expect_golden(dir_ / "none.png", "dash_save_none.png");
  expect_golden(dir_ / "imported.png", "dash_save_present.png");
  r = run({}, "wait:2;click:357,663;wait:3;shot:cleared.png;quit");
  EXPECT_FALSE(fs::exists(dir_ / "game.sav"));
  // Clear asks nothing: the ".bak" beside it keeps the save.
  EXPECT_EQ(read_text(dir_ / "game.sav.bak"), std::string(32768, 's'));
  expect_golden(dir_ / "cleared.png", "dash_save_none.png");
}

// The password row under the game card: Edit, type, Save writes the host's
// file; Cancel leaves it.
TEST_F(Settings, PasswordRowEditSaveAndCancel) {
  const std::string edit = "wait:2;click:357,567;wait:2;click:190,567;wait:1;";
  auto r = run({"--password"}, edit + "text:ABCD-1234;wait:1;click:279,567;wait:2;shot:pw.png;quit");
  EXPECT_EQ(read_text(dir_ / "password.txt").rfind("ABCD-1234", 0), 0u) << r.err;
  expect_golden(dir_ / "pw.png", "dash_password.png");
  r = run({"--password"}, edit + "text:ZZZ;wait:1;click:374,567;wait:2;quit");
  EXPECT_EQ(read_text(dir_ / "password.txt").rfind("ABCD-1234", 0), 0u) << r.err;
  EXPECT_EQ(read_text(dir_ / "password.txt").find("ZZZ"), std::string::npos);
}

// Typed past its buffer, the field keeps what fits (127 bytes) and Save
// writes that.
TEST_F(Settings, AnOverLongPasswordIsCutByTheField) {
  const std::string chunk(31, 'P');  // one text event carries up to 31 bytes
  std::string script = "wait:2;click:357,567;wait:2;click:190,567;wait:1;";
  for (int i = 0; i < 5; ++i) script += "text:" + chunk + ";wait:1;";
  const auto r = run({"--password"}, script + "click:279,567;wait:2;quit");
  const std::string saved = read_text(dir_ / "password.txt");
  EXPECT_EQ(saved.substr(0, saved.find_first_of("\r\n")), std::string(127, 'P')) << r.err;
}

TEST_F(Settings, SolarPostalCodeReachesTheModel) {
  const std::string edit = "view:settings;wait:2;click:1022,638;wait:2;click:781,638;wait:1;";
  auto r = run({"--offer=solar"}, edit + "text:12345;key:return;wait:2;quit");
  EXPECT_NE(committed(r.err).find("solar_zip=[12345]"), std::string::npos) << r.out;
  // Twenty digits: the field holds fifteen.
  r = run({"--offer=solar"}, edit + "text:98765432109876543210;key:return;wait:2;quit");
  EXPECT_NE(committed(r.err).find("solar_zip=[987654321098765]"), std::string::npos) << r.out;
}

}  // namespace
