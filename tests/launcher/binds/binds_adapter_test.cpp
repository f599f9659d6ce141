// The binds adapter over the model: the gba path of this game, the hotkeys,
// and load and set by profile against fixture files.
#include "launcher/binds/launcher_binds.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/binds/console_binds.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Every test works in a folder of its own. The keybind tables for players 1 and 2 live outside the
// model, so they are reset before and after; otherwise a key set in one test would show up in the
// next.
class BindsAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = launcher_test::fresh_folder("adapter");
    ostrikui_keybinds_reset_player(1);
    ostrikui_keybinds_reset_player(2);
  }
  void TearDown() override {
    ostrikui_keybinds_reset_player(1);
    ostrikui_keybinds_reset_player(2);
    fs::remove_all(dir_);
  }
  // A null name passes a null binds path. The config path is a temporary that lives only until the
  // call returns.
  std::unique_ptr<LauncherModel> load(const LauncherSystemProfile* profile, const char* binds_name) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    launcher_binds_load(m.get(), config().c_str(), binds_name != nullptr ? (dir_ / binds_name).c_str() : nullptr);
    return m;
  }
  std::string config() const { return (dir_ / "config.ini").string(); }
  fs::path dir_;
};

TEST_F(BindsAdapter, GbaKeysGoToKeybindsIni) {
  // Loading without a file also writes one with the defaults.
  auto m = load(&kSystemProfileGba, "keybinds.ini");
  ASSERT_TRUE(fs::exists(dir_ / "keybinds.ini"));
  // Players are counted from 1 in the calls and from 0 in the label caches. The rows follow the
  // launcher's table, not the file: row 0 is up, 4 is A, 6 is L and 9 is select, while the file
  // starts with a.
  EXPECT_STREQ(m->key_label_cache[0][4], "X");  // A
  EXPECT_STREQ(m->key_label_cache[0][9], "Right Shift");
  launcher_binds_set_button(m.get(), 1, 6, SDL_SCANCODE_Q);  // L
  EXPECT_NE(get(dir_ / "keybinds.ini").find("[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = Q\n"),
            std::string::npos);
  EXPECT_STREQ(m->key_label_cache[0][6], "Q");
  // Taken so that the three ignored calls can be shown to leave the file unchanged byte for byte.
  const std::string now = get(dir_ / "keybinds.ini");
  launcher_binds_set_button(m.get(), 1, 10, SDL_SCANCODE_W);  // the table has ten entries
  launcher_binds_set_button(m.get(), 3, 0, SDL_SCANCODE_W);   // two players only
  launcher_binds_set_pad_button(m.get(), 1, 0, 1, 0, 0);     // pads are not stored
  EXPECT_EQ(get(dir_ / "keybinds.ini"), now);
  EXPECT_STREQ(m->pad_label_cache[0][0], "");
  launcher_binds_set_button(m.get(), 2, 0, SDL_SCANCODE_I);
  EXPECT_NE(get(dir_ / "keybinds.ini").find("[player2]\na       = X\nb       = Z\nx       = S\ny       = A\n"
                                            "l       = C\nr       = V\nstart   = Return\nselect  = Right Shift\nup      = I\n"),
            std::string::npos);
  launcher_binds_reset_player(m.get(), 2);
  EXPECT_STREQ(m->key_label_cache[1][0], "Up");
  EXPECT_NE(get(dir_ / "keybinds.ini").find("[player2]\na       = X\n"), std::string::npos);
  EXPECT_NE(get(dir_ / "keybinds.ini").find("up      = Up\n"), std::string::npos);

  int count = 0;
  EXPECT_EQ(active_kb_index(m.get(), &count), kGbaKbIndex);
  EXPECT_EQ(count, 10);
  char label[32];
  // Codes past SDL's 512 scancodes are labelled as mouse buttons, 515 as the third. Zero means no
  // key.
  scancode_label(515, label);
  EXPECT_STREQ(label, "Mouse3");
  scancode_label(0, label);
  EXPECT_STREQ(label, "(unbound)");
}

TEST_F(BindsAdapter, HotkeysInConfigIni) {
  // The other sections, the trailing comment and the blank lines are there to show that a write
  // keeps whatever it does not own.
  const std::string before = "[Video]\nScale = 3\n\n[KeyMap]\nTurbo = Tab # comment\nReset = (UNBOUND)\n\n[Launcher]\nscale = 2\n";
  put(dir_ / "config.ini", before);
  auto m = load(&kSystemProfileGba, "keybinds.ini");
  EXPECT_STREQ(m->hotkey_label_cache[4], "Tab");
  EXPECT_STREQ(m->hotkey_label_cache[1], "(unbound)");
  // Fullscreen is not in the file, so its default applies.
  EXPECT_STREQ(m->hotkey_label_cache[0], "Alt+Return");
  launcher_binds_set_hotkey(m.get(), 0, SDLK_RETURN, KMOD_LALT);
  // A new key goes after the last entry of its section and before the blank line, so the next
  // section keeps its distance.
  EXPECT_EQ(get(dir_ / "config.ini"), "[Video]\nScale = 3\n\n[KeyMap]\nTurbo = Tab # comment\nReset = (UNBOUND)\n"
                                      "Fullscreen = Alt+Return\n\n[Launcher]\nscale = 2\n");
  // Left and right modifiers are merged, and the label lists them in a fixed order, Ctrl before
  // Shift.
  launcher_binds_set_hotkey(m.get(), 2, SDLK_p, KMOD_LSHIFT | KMOD_RCTRL);
  EXPECT_STREQ(m->hotkey_label_cache[2], "Ctrl+Shift+P");
  // Key 0 removes the binding. It is written as None, not left out, since a missing line would
  // bring the default back.
  launcher_binds_set_hotkey(m.get(), 16, 0, 0);
  EXPECT_STREQ(m->hotkey_label_cache[16], "(unbound)");
  EXPECT_NE(get(dir_ / "config.ini").find("OpenLauncher = None\n"), std::string::npos);
}

// Each block loads its own profile and model, but the folder is shared, so files written by one
// block are still there for the next.
TEST_F(BindsAdapter, LoadAndSetByProfile) {
  // psx: keyboard store in the binds file, pad store in input.ini beside it.
  {
    // The second entry of a list fills the alternate label, here mouse2 for l1.
    put(dir_ / "psx.ini", "[player1]\ncross = J\nl1 = Q, mouse2\n");
    auto m = load(&kSystemProfilePsx, "psx.ini");
    EXPECT_STREQ(m->key_label_cache[0][6], "J");
    EXPECT_STREQ(m->alt_key_label_cache[0][8], "Mouse2");
    EXPECT_STREQ(m->pad_label_cache[0][6], "a");
    EXPECT_TRUE(fs::exists(dir_ / "input.ini"));
    launcher_binds_set_button(m.get(), 5, 6, SDL_SCANCODE_K);
    EXPECT_STREQ(m->key_label_cache[4][6], "K");
    EXPECT_NE(get(dir_ / "psx.ini").find("[player5]\n"), std::string::npos);
    // Pad bindings are stored per device, so the player needs a guid and source 2 before one is
    // set; the section is named after the guid.
    std::snprintf(m->settings.guid[0], 40, "%s", "guid-one");
    m->settings.source[0] = 2;
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    EXPECT_STREQ(m->pad_label_cache[0][6], "y");
    EXPECT_NE(get(dir_ / "input.ini").find("[mapping.guid-one]\n"), std::string::npos);
    // The reset also covers the pad: y goes back to a.
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_label_cache[0][6], "a");
  }
  // n64: input.cfg, the keyboard device's first binding labelled.
  {
    // Stored key numbers are SDL scancodes, 4 for A and 16 for M.
    put(dir_ / "input.cfg", "kb.A.0=key:4\n");
    auto m = load(&kSystemProfileN64, "input.cfg");
    EXPECT_STREQ(m->key_label_cache[0][0], "A");
    // The button missing from the file gets its default, and player 8 sees it as well.
    EXPECT_STREQ(m->key_label_cache[7][2], "Left Shift");
    launcher_binds_set_button(m.get(), 2, 1, SDL_SCANCODE_M);
    EXPECT_NE(get(dir_ / "input.cfg").find("kb.B.0=key:16\n"), std::string::npos);
    EXPECT_STREQ(m->key_label_cache[3][1], "M");  // one keyboard device for every player
    std::snprintf(m->settings.guid[1], 40, "%s", "pad-two");
    m->settings.source[1] = 2;
    // Type 2 is an axis and the last argument its direction: SDL axis 5, positive, is stored as
    // axis+:5.
    launcher_binds_set_pad_button(m.get(), 2, 2, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    EXPECT_NE(get(dir_ / "input.cfg").find("pad.Z.0=axis+:5\n"), std::string::npos);
    EXPECT_STREQ(m->pad_label_cache[1][2], "righttrigger+");
    launcher_binds_set_field(m.get(), 2, 3, 1, 2, 7);  // a pad type for a gamepad player: the pad device
    EXPECT_NE(get(dir_ / "input.cfg").find("pad.START.1=button:7\n"), std::string::npos);
  }
  // nes, with and without binds in the settings.
  {
    // crosshair is left out of the file and so loads as true, while mouse reads no as false.
    put(dir_ / "nes.ini", "[player1]\na = J\n[zapper]\nmouse = no\n");
    auto m = load(&kSystemProfileNes, "nes.ini");
    EXPECT_STREQ(m->key_label_cache[0][4], "J");
    EXPECT_FALSE(m->zapper_mouse);
    EXPECT_TRUE(m->zapper_crosshair);
    EXPECT_STREQ(m->camera_label_cache[0], "Keypad 8");
    launcher_binds_set_camera(m.get(), 0, SDL_SCANCODE_T);
    EXPECT_STREQ(m->camera_label_cache[0], "T");
    launcher_binds_set_button(m.get(), 6, 0, SDL_SCANCODE_T);  // players 5..8 are not kept
    EXPECT_STREQ(m->key_label_cache[5][0], "(unbound)");
    launcher_binds_set_zapper(1, 0);
    EXPECT_NE(get(dir_ / "nes.ini").find("mouse = true\ncrosshair = false\n"), std::string::npos) << get(dir_ / "nes.ini");

    auto s = std::make_unique<LauncherModel>();
    s->profile = &kSystemProfileNes;
    // With this flag the settings replace the binds file. A zapper value of 0 loads as true and -1
    // as false, key labels stay empty, and the existing nes.ini must not be rewritten.
    s->binds_in_settings = 1;
    s->settings.zapper_mouse = 0;
    s->settings.zapper_crosshair = -1;
    const std::string nes = get(dir_ / "nes.ini");
    launcher_binds_load(s.get(), config().c_str(), (dir_ / "nes.ini").c_str());
    EXPECT_TRUE(s->zapper_mouse);
    EXPECT_FALSE(s->zapper_crosshair);
    EXPECT_STREQ(s->key_label_cache[0][4], "");
    EXPECT_EQ(get(dir_ / "nes.ini"), nes);
  }
  // genesis: settings.ini player sections, keys and pads.
  {
    // axis:2:- is the negative half of SDL axis 2, the right stick's x. Player 2 has no section,
    // so its labels are the defaults until the first write adds one.
    put(dir_ / "settings.ini", "[input.p1]\nkey.A = 4\npad.A = axis:2:-\n");
    auto m = load(&kSystemProfileGenesis, "settings.ini");
    EXPECT_STREQ(m->key_label_cache[0][4], "A");
    EXPECT_STREQ(m->pad_label_cache[0][4], "rightx-");
    EXPECT_STREQ(m->pad_label_cache[1][0], "dpup");
    launcher_binds_set_pad_button(m.get(), 2, 11, 1, SDL_CONTROLLER_BUTTON_GUIDE, 0);
    EXPECT_STREQ(m->pad_label_cache[1][11], "guide");
    EXPECT_NE(get(dir_ / "settings.ini").find("[input.p2]\n"), std::string::npos);
  }
  // gb: runtime_prefs.ini, two keys per action, player 1 only.
  {
    auto m = load(&kSystemProfileGb, "prefs.ini");
    EXPECT_STREQ(m->key_label_cache[0][0], "Up");
    EXPECT_STREQ(m->alt_key_label_cache[0][0], "W");
    // Z was the default for a. Binding it to b takes it away there, so one key never drives both.
    launcher_binds_set_button(m.get(), 1, 5, SDL_SCANCODE_Z);
    EXPECT_STREQ(m->key_label_cache[0][4], "(unbound)");  // a lost its Z
    EXPECT_NE(get(dir_ / "prefs.ini").find("keyboard.b.0=key:29\n"), std::string::npos);
    launcher_binds_set_button(m.get(), 2, 5, SDL_SCANCODE_Y);
    // Nothing is stored for player 2, so the label is empty and not "(unbound)".
    EXPECT_STREQ(m->key_label_cache[1][5], "");
  }
  // snes: the two-player store for keys, GamepadMap for pads.
  {
    auto m = load(&kSystemProfileSnes, "keybinds.ini");
    EXPECT_STREQ(m->pad_label_cache[0][4], "B");        // A
    EXPECT_STREQ(m->pad_label_cache[0][11], "Back");   // Select
    EXPECT_STREQ(m->key_label_cache[0][6], "S");        // X on row x
    // One change writes all twelve tokens. Their order in the file differs from the rows: select
    // is row 11 but fifth in the list.
    launcher_binds_set_pad_button(m.get(), 2, 8, 1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
    EXPECT_NE(get(dir_ / "config.ini").find("[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, "
                                           "Start, B, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << get(dir_ / "config.ini");
    EXPECT_STREQ(m->pad_label_cache[1][8], "L1");
    launcher_binds_set_pad_button(m.get(), 1, 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
    EXPECT_STREQ(m->pad_label_cache[0][9], "R2");
    // Stick axes and button 15 have no place in this map, so both calls must leave the file as it
    // is, and the R2 binding with it.
    const std::string now = get(dir_ / "config.ini");
    launcher_binds_set_pad_button(m.get(), 1, 9, 2, SDL_CONTROLLER_AXIS_LEFTX, 1);  // ignored
    launcher_binds_set_pad_button(m.get(), 1, 9, 1, 15, 0);
    EXPECT_EQ(get(dir_ / "config.ini"), now);
  }
}

TEST_F(BindsAdapter, SnesProfiles) {
  // The first list has only five of the twelve tokens. The Controller section is a saved profile,
  // found by the guid in its name.
  put(dir_ / "config.ini", "[GamepadMap]\nControls = A, B, X, Y, Start\n\n[Controller.abc]\nControls = Y, Y\nName = Stick\n");
  auto m = std::make_unique<LauncherModel>();
  m->profile = &kSystemProfileSnes;
  launcher_binds_load(m.get(), config().c_str(), (dir_ / "keybinds.ini").c_str());
  char tokens[12][48];
  snes_gamepad_read_config_order(0, tokens);
  EXPECT_STREQ(tokens[4], "Start");
  EXPECT_STREQ(tokens[5], "Start");  // slots 5..11 keep the defaults
  EXPECT_STREQ(tokens[11], "Rb");

  LauncherPadInfo pads[1] = {};
  pads[0].instance_id = 4;
  std::snprintf(pads[0].name, sizeof pads[0].name, "%s", "Reported");
  std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", "abc");
  // Only a player with source 2 uses a gamepad and has a profile to fill in.
  m->settings.source[0] = 2;
  // The pad's guid is copied to the player, and the saved name Stick takes precedence over the
  // reported one. The stored Controls must come through unchanged.
  launcher_binds_hydrate_snes_pad_names(m.get(), pads, 1);
  EXPECT_STREQ(m->settings.guid[0], "abc");
  EXPECT_STREQ(m->pad_name[0], "Stick");
  EXPECT_EQ(m->settings.deadzone[0], 10);  // no saved deadzone
  EXPECT_NE(get(dir_ / "config.ini").find("Controls = Y, Y\n\n"), std::string::npos);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 1);
  // Saving clamps the deadzone, so 150 is stored as 100. The lookup with ABC shows that the guid's
  // case does not matter.
  m->settings.deadzone[0] = 150;
  launcher_binds_save_snes_gamepad(m.get(), 1);
  char value[64];
  EXPECT_EQ(snes_profile_get("ABC", "Deadzone", value, sizeof value), 1);
  EXPECT_STREQ(value, "100");
  launcher_binds_rename_snes_gamepad(m.get(), 1, "Mine");
  EXPECT_STREQ(m->pad_name[0], "Mine");
  // Deleting blanks the values but leaves the section header in the file, so a profile exists only
  // if its entries are filled, not merely because its section is found.
  launcher_binds_delete_snes_gamepad(m.get(), 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m.get(), 1), 0);
  EXPECT_NE(get(dir_ / "config.ini").find("[Controller.abc]\nControls = \nName = \n"), std::string::npos)
      << get(dir_ / "config.ini");
  EXPECT_NE(get(dir_ / "config.ini").find("NameCustom = 0\n"), std::string::npos);
  char label[32];
  // Tokens match in any case. An empty one reads as unbound, and an unknown one is shown as it
  // stands.
  snes_gamepad_label("rb", label);
  EXPECT_STREQ(label, "R1");
  snes_gamepad_label("", label);
  EXPECT_STREQ(label, "(unbound)");
  snes_gamepad_label("Misc", label);
  EXPECT_STREQ(label, "Misc");
  long length = 0;
  // The caller owns the returned buffer and releases it with free(). A file that cannot be read
  // gives null, so the result has to be checked first.
  char* whole = read_whole(config().c_str(), &length);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(length, static_cast<long>(get(dir_ / "config.ini").size()));
  free(whole);
  EXPECT_EQ(read_whole((dir_ / "none").c_str(), &length), nullptr);
}

}  // namespace
