// The NES, PSX, N64, Genesis and Game Boy bind stores against fixture files.
#include "launcher/binds/console_binds.h"

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_hotkeys.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/binds/pad_binds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Each test works in its own folder, made in SetUp and removed with all its files in TearDown, so
// no fixture file reaches the next test. The usual path is to put a text, call the console's init
// so that the store loads it, query or change the store by path, and compare the file's text. A
// put alone does not reach the store: each new text is followed by another init before it is read.
class ConsoleBinds : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = launcher_test::fresh_folder("console-binds"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ConsoleBinds, NesFilesAndSwitches) {
  const std::string path = file("keybinds.ini");
  // A fresh store creates the file with its gamepad block.
  oku_nes_binds_init(path.c_str());
  const std::string created = get(path);
  // rfind with position 0 can match only at the start, so a result of 0 means the file begins with
  // this text.
  EXPECT_EQ(created.rfind("# NES Controller Keybinds\n", 0), 0u);
  // The escape is a single backslash in the file, so the line reads "select = \".
  EXPECT_NE(created.find("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"), std::string::npos);
  EXPECT_NE(created.find("[zapper]\n"), std::string::npos);
  EXPECT_NE(created.find("mouse = true\n"), std::string::npos);
  EXPECT_NE(created.find("[gamepad2]\na = a,b\nb = x,y\n"), std::string::npos);
  EXPECT_NE(created.find("look_up = Keypad 8\n"), std::string::npos);

  // A file with only player sections gains the 12 camera entries.
  put(path, "[player1]\nup = W\n\n[player2]\na = Q\n");
  oku_nes_binds_init(path.c_str());
  // After the path come the player and the button, both counted from 0. Button 0 is up, 1 is down,
  // 4 is a and 5 is b.
  EXPECT_EQ(oku_nes_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_W);
  EXPECT_EQ(oku_nes_binds_get(path.c_str(), 0, 1), SDL_SCANCODE_DOWN);  // default kept
  EXPECT_EQ(oku_nes_binds_get(path.c_str(), 1, 4), SDL_SCANCODE_Q);
  // Player index 4 answers 0, the unbound value, instead of a key.
  EXPECT_EQ(oku_nes_binds_get(path.c_str(), 4, 0), 0);
  const std::string healed = get(path);
  // The added section goes after the user's text, which stays as the exact start of the file.
  EXPECT_EQ(healed.rfind("[player1]\nup = W\n\n[player2]\na = Q\n", 0), 0u) << healed;
  EXPECT_NE(healed.find("[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << healed;
  EXPECT_NE(healed.find("toggle = Keypad 0\n"), std::string::npos);
  // The next load finds them named and writes nothing.
  oku_nes_binds_init(path.c_str());
  EXPECT_EQ(get(path), healed);
  // Entry 11 is the last of the 12, so a camera list cut short would show here.
  EXPECT_EQ(oku_nes_camera_bind_named(path.c_str(), 11), 1);

  // Only the whole words yes, true and 1 switch on, in either case. "on" counts as off, and "yess"
  // shows that a matching start is not enough.
  const struct {
    const char* value;
    int want;
  } zapper[] = {{"Yes", 1}, {"on", 0}, {"TRUE", 1}, {"1", 1}, {"0", 0}, {"yess", 0}};
  for (const auto& z : zapper) {
    put(path, std::string("[zapper]\nmouse = ") + z.value + "\ncrosshair = " + z.value + "\n");
    oku_nes_binds_init(path.c_str());
    // Starting at -1 makes an output that was never written fail, since 0 and 1 are both real
    // answers.
    int mouse = -1, crosshair = -1;
    oku_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, z.want) << z.value;
    EXPECT_EQ(crosshair, z.want) << z.value;
  }
  // The loop leaves "mouse = yess" in the file, and the setter replaces that value with the plain
  // word false.
  oku_nes_zapper_set(path.c_str(), 0, 1);
  EXPECT_NE(get(path).find("mouse = false\ncrosshair = true\n"), std::string::npos) << get(path);

  // The file has no section for player index 2, so the setter adds [player3] with just the changed
  // button.
  oku_nes_binds_set(path.c_str(), 2, 5, SDL_SCANCODE_TAB);
  EXPECT_NE(get(path).find("[player3]\nb = Tab\n"), std::string::npos) << get(path);
  oku_nes_binds_reset(path.c_str(), 2);
  // The reset keeps the b line where it stood and adds the other buttons after it. That is why b
  // comes before up here, and None shows that this player has no default keys.
  EXPECT_NE(get(path).find("[player3]\nb = None\nup = None\ndown = None\n"), std::string::npos) << get(path);
  oku_nes_camera_bind_set(path.c_str(), 3, SDL_SCANCODE_H);
  EXPECT_EQ(oku_nes_camera_bind_get(path.c_str(), 3), SDL_SCANCODE_H);
  EXPECT_NE(get(path).find("look_right = H\n"), std::string::npos);
  oku_nes_camera_bind_reset(path.c_str());
  EXPECT_EQ(oku_nes_camera_bind_get(path.c_str(), 3), SDL_SCANCODE_KP_6);
  EXPECT_EQ(nes_kb_name_to_scancode("rshift"), SDL_SCANCODE_RSHIFT);
  // Mouse names are not keys for this store and give 0, while the PSX lookup takes names such as
  // "RMB".
  EXPECT_EQ(nes_kb_name_to_scancode("mouse1"), 0);
}

TEST_F(ConsoleBinds, PsxKeysAndLayouts) {
  const std::string path = file("keybinds.ini");
  // Two keys on one line fill slots 0 and 1 of the input. Input 8 is l1 and input 0 is up.
  put(path, "[player1]\nl1 = Q, mouse2\ncross = X\n");
  oku_psx_binds_init(path.c_str());
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 8), SDL_SCANCODE_Q);
  // 514 lies beyond SDL_NUM_SCANCODES, which is 512, so a mouse button can share the integer with
  // scancodes without clashing.
  EXPECT_EQ(oku_psx_binds_get_slot(path.c_str(), 0, 8, 1), 514);
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 0), 0);               // not in the file: unbound
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 1, 0), SDL_SCANCODE_UP);  // a player without keys: defaults
  EXPECT_EQ(get(path), "[player1]\nl1 = Q, mouse2\ncross = X\n");     // a current file is not rewritten
  oku_psx_binds_save(path.c_str());
  // Saving writes the unbound inputs too, as None. Names are padded to nine columns, so "up" is
  // followed by eight blanks before the equals sign.
  EXPECT_NE(get(path).find("[player1]\nup        = None\n"), std::string::npos) << get(path);
  EXPECT_NE(get(path).find("\nl1        = Q, Mouse2\n"), std::string::npos) << get(path);
  EXPECT_EQ(get(path).rfind("# Dunmarsh Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);

  // Setting the first key to what the second slot holds clears the second.
  oku_psx_binds_set(path.c_str(), 0, 8, 514);
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 8), 514);
  EXPECT_EQ(oku_psx_binds_get_slot(path.c_str(), 0, 8, 1), 0);
  // The same rule works the other way: slot 1 takes 514 and slot 0, which held it, becomes empty.
  // One input never keeps the same key twice.
  oku_psx_binds_set_slot(path.c_str(), 0, 8, 1, 514);
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 8), 0);
  EXPECT_EQ(oku_psx_binds_get_slot(path.c_str(), 0, 8, 1), 514);
  // The empty first slot is written as None so that Mouse2 is still read as the second key after a
  // reload.
  EXPECT_NE(get(path).find("\nl1        = None, Mouse2\n"), std::string::npos) << get(path);
  oku_psx_binds_reset(path.c_str(), 0);
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 8), SDL_SCANCODE_Q);
  // A reset restores both slots, and the second slot of l1 is empty by default.
  EXPECT_EQ(oku_psx_binds_get_slot(path.c_str(), 0, 8, 1), 0);

  // A file of the older layout (d-pad only) is replaced by the defaults.
  put(path, "[player1]\nup = W\ndown = S\n");
  oku_psx_binds_init(path.c_str());
  // The old W is not merged into the new layout: up reads the default again, and the file is
  // written out with the new entries.
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 0, 0), SDL_SCANCODE_UP);
  EXPECT_NE(get(path).find("triangle  = A\n"), std::string::npos) << get(path);
  EXPECT_EQ(oku_psx_binds_get(path.c_str(), 5, 0), 0);
  EXPECT_EQ(psx_kb_name_to_scancode("RMB"), 515);
  EXPECT_EQ(psx_kb_name_to_scancode("lalt"), SDL_SCANCODE_LALT);
  EXPECT_EQ(psx_kb_name_to_scancode("none"), 0);
}

TEST_F(ConsoleBinds, N64InputCfg) {
  const std::string path = file("input.cfg");
  oku_n64_binds_init(path.c_str());
  EXPECT_FALSE(fs::exists(path));  // no file until the first change
  int type = -1, value = -1;
  // The arguments are device, input and slot, with the type and value as outputs. Device 0 is the
  // keyboard ("kb." in the file) and 1 the gamepad ("pad."). Input 2 is Z, and type 1 is a key
  // whose value is a scancode.
  oku_n64_binds_get(path.c_str(), 0, 2, 1, &type, &value);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(value, SDL_SCANCODE_SPACE);
  oku_n64_binds_set(path.c_str(), 0, 14, 0, 1, SDL_SCANCODE_W);
  // Type 0 with value -1 unbinds a slot. The slot then gets no line in the file at all.
  oku_n64_binds_set(path.c_str(), 0, 14, 1, 0, -1);
  const std::string text = get(path);
  // Key numbers are SDL scancodes: W is 26 and Space is 44. The first change writes the untouched
  // defaults too, so the Z and C_UP lines appear although neither was set. The leading line break
  // makes each match start at a line's beginning.
  EXPECT_NE(text.find("\nkb.STICK_UP.0=key:26\n"), std::string::npos);
  EXPECT_EQ(text.find("kb.STICK_UP.1"), std::string::npos);
  EXPECT_NE(text.find("\nkb.Z.1=key:44\n"), std::string::npos);
  EXPECT_NE(text.find("\npad.C_UP.0=axis-:3\n"), std::string::npos);

  // Reading: slot 0 clears slot 1; a blank after "=" or a bad field is ignored.
  put(path, "kb.Z.1=key:5\nkb.Z.0=key:6\npad.A.0= button:3\npad.B.0=joyaxis-:7\nkb.L.1=none\nkb.R.0=axis+:x\n"
            "pad.R.0=joybtn:2\r\nKB.A.0=key:9\n");
  oku_n64_binds_init(path.c_str());
  // Z ends with key 6 in slot 0 and nothing in slot 1, because its slot 0 line comes second. The
  // blank before "button:3", the value "x" and the upper-case "KB." each leave the default, for
  // example key 27 for keyboard A. The "\r" after "joybtn:2" does no harm: it reads as type 5,
  // value 2.
  const struct {
    int device, input, slot, type, value;
  } want[] = {{0, 2, 0, 1, 6}, {0, 2, 1, 0, -1}, {1, 0, 0, 2, 0}, {1, 1, 0, 7, 7},
              {0, 8, 1, 0, -1}, {0, 9, 0, 1, 8}, {1, 9, 0, 5, 2}, {0, 0, 0, 1, 27}};
  for (const auto& w : want) {
    oku_n64_binds_get(path.c_str(), w.device, w.input, w.slot, &type, &value);
    EXPECT_EQ(type, w.type) << w.device << " " << w.input << " " << w.slot;
    EXPECT_EQ(value, w.value) << w.device << " " << w.input << " " << w.slot;
  }
  // Device 2 does not exist and answers as an unbound slot, replacing what the loop left in the
  // outputs.
  oku_n64_binds_get(path.c_str(), 2, 0, 0, &type, &value);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(value, -1);

  // Types 2 to 4 get gamepad names and types 5 to 7 plain joystick numbers. Values without a name
  // fall back: button 15 follows D-Pad Right and is just "Button", and scancode 0 gives "Key 0".
  // The unknown type 9 gives a dash, spelled here as its UTF-8 bytes.
  const struct {
    int type, value;
    const char* label;
  } labels[] = {{3, 4, "LT"},  {6, 2, "Axis 2+"}, {9, 0, "\xE2\x80\x94"}, {2, 14, "D-Pad Right"}, {2, 15, "Button"},
                {4, 1, "L-Stick Up"}, {1, SDL_SCANCODE_W, "W"}, {1, 0, "Key 0"}, {5, 3, "Btn 3"}, {7, 1, "Axis 1-"}};
  for (const auto& l : labels) {
    char out[32];
    oku_n64_binds_label(l.type, l.value, out, sizeof out);
    EXPECT_STREQ(out, l.label);
  }
}

TEST_F(ConsoleBinds, GenesisSections) {
  const std::string path = file("settings.ini");
  const std::string head = "[video]\nscale = 2\n\n[input.p1]\nkey.Up = 82\n\n";
  // The second section has an indented, padded line and the file lacks a final line break, so the
  // reader's tolerance and the writer's layout are both tested.
  const std::string tail = "[input.p2]\n  key.Mode   = 1\npad.Up = axis:1:-\n\n[audio]\nrate = 48000";
  put(path, head + tail);
  oku_genesis_binds_init(path.c_str());
  int kind = 0, index = 0, dir = 0;
  // "axis:1:-" reads as kind 2 with index 1, and the call returns -1. Kind 1 is a button, as the
  // reset at the end of this test shows.
  EXPECT_EQ(oku_genesis_binds_get_pad(path.c_str(), 1, 0, &kind, &index, &dir), -1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(oku_genesis_binds_get_key(path.c_str(), 1, 11), 1);
  oku_genesis_binds_set_key(path.c_str(), 1, 11, SDL_SCANCODE_SLASH);
  const std::string after = get(path);
  EXPECT_EQ(after.substr(0, head.size()), head);  // player 1's section untouched
  // Lines already in the section keep their order and lose their extra blanks: key.Mode stays
  // first and becomes 56, the scancode of the slash. Missing entries follow, ending with pad.Mode.
  // The next section is kept and gains its final line break.
  EXPECT_NE(after.find("[input.p2]\nkey.Mode = 56\npad.Up = axis:1:-\n"), std::string::npos) << after;
  EXPECT_NE(after.find("pad.Mode = button:4\n\n[audio]\nrate = 48000\n"), std::string::npos) << after;

  put(path, "[video]\nscale = 2");
  oku_genesis_binds_init(path.c_str());
  // Player index 2 is [input.p3] and button 4 is A. The section is new, so a blank line is put
  // before it and all its entries are written, with key.Up as 0 because this player has no key for
  // it. Direction 0 is written as "+".
  oku_genesis_binds_set_pad(path.c_str(), 2, 4, 2, 5, 0);
  const std::string gained = get(path);
  EXPECT_EQ(gained.rfind("[video]\nscale = 2\n\n[input.p3]\nkey.Up = 0\n", 0), 0u) << gained;
  EXPECT_NE(gained.find("pad.A = axis:5:+\n"), std::string::npos) << gained;
  EXPECT_EQ(gen_button_by_name("Mode"), 11);
  // Button names are matched with their exact case here, unlike the key names of the NES and PSX
  // stores.
  EXPECT_EQ(gen_button_by_name("mode"), -1);
  oku_genesis_binds_reset(path.c_str(), 2);
  oku_genesis_binds_get_pad(path.c_str(), 2, 4, &kind, &index, &dir);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(index, 1);
}

TEST_F(ConsoleBinds, GameBootKeysSitInOnePlace) {
  const std::string path = file("runtime_prefs.ini");
  put(path, "volume=3\n");
  oku_gb_binds_init(path.c_str());
  oku_gb_binds_set(path.c_str(), 5, SDL_SCANCODE_Z);  // Z to b: its default place (a) loses it
  // Button 4 is a and 5 is b. A key sits on one button only, so giving Z to b empties the slot of
  // a that held it.
  EXPECT_EQ(oku_gb_binds_get(path.c_str(), 4), 0);
  EXPECT_EQ(oku_gb_binds_get(path.c_str(), 5), SDL_SCANCODE_Z);
  const std::string text = get(path);
  // Foreign lines such as the volume stay ahead of the key lines. Up shows both of its slots: 82
  // is the up arrow and 26 is W.
  EXPECT_EQ(text.rfind("volume=3\nkeyboard.up.0=key:82\nkeyboard.up.1=key:26\n", 0), 0u) << text;
  EXPECT_NE(text.find("keyboard.a.0=none\n"), std::string::npos);
  EXPECT_NE(text.find("keyboard.start.1=none\n"), std::string::npos);
  oku_gb_binds_set(path.c_str(), 0, 600);  // out of range: ignored
  EXPECT_EQ(oku_gb_binds_get(path.c_str(), 0), SDL_SCANCODE_UP);

  // The one-place rule also holds while loading. W is the default second key of up, so a file that
  // gives it to down takes it away from up.
  put(path, "keyboard.down.0=key:26\n");
  oku_gb_binds_init(path.c_str());
  EXPECT_EQ(oku_gb_binds_get_slot(path.c_str(), 1, 0), SDL_SCANCODE_W);
  EXPECT_EQ(oku_gb_binds_get_slot(path.c_str(), 0, 1), 0);
  put(path, "  keyboard.start.0 = key:60\nkeyboard.start.1=key:60\n# keyboard.a.0=key:1\n");
  oku_gb_binds_init(path.c_str());
  EXPECT_EQ(oku_gb_binds_get_slot(path.c_str(), 6, 0), 60);
  // Key 60 is named for both slots of start, and only slot 0 keeps it.
  EXPECT_EQ(oku_gb_binds_get_slot(path.c_str(), 6, 1), 0);
  oku_gb_binds_set_slot(path.c_str(), 7, 1, 0);
  // Any change rewrites the key lines in plain form, so the indented start line loses its blanks
  // although button 7 was the one changed.
  EXPECT_NE(get(path).find("keyboard.start.0=key:60\n"), std::string::npos) << get(path);
  oku_gb_binds_reset(path.c_str());
  EXPECT_EQ(oku_gb_binds_get_slot(path.c_str(), 7, 1), SDL_SCANCODE_RSHIFT);
}

// Every reader fed bad bytes keeps its defaults for what it cannot parse and
// writes only what its load rules write.
TEST_F(ConsoleBinds, BadFilesKeepDefaults) {
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(38);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // The explicit length 18 keeps the zero byte inside the string: 10 bytes of section line, the
  // zero and 7 more. The other inputs are one very long line and lines cut off before or within
  // their value.
  const std::string inputs[] = {noise, std::string("[player1]\n\0up = W\n", 18), std::string(5000, 'k'),
                                "[player1]\nup = ", "[input.p1]\nkey.Up = 8", "keyboard.up.0=key:"};
  for (const std::string& bad : inputs) {
    put(dir_ / "nes.ini", bad);
    oku_nes_binds_init(file("nes.ini").c_str());
    // Player index 1 is checked because the broken lines name player 1. The NES file is not
    // compared, since its load may add the camera entries.
    EXPECT_EQ(oku_nes_binds_get(file("nes.ini").c_str(), 1, 0), SDL_SCANCODE_W);
    put(dir_ / "psx.ini", bad);
    oku_psx_binds_init(file("psx.ini").c_str());
    EXPECT_EQ(oku_psx_binds_get(file("psx.ini").c_str(), 0, 4), SDL_SCANCODE_A);  // replaced by the defaults
    put(dir_ / "input.cfg", bad);
    oku_n64_binds_init(file("input.cfg").c_str());
    int type = 0, value = 0;
    oku_n64_binds_get(file("input.cfg").c_str(), 0, 0, 0, &type, &value);
    EXPECT_EQ(type, 1);
    // Loading alone does not write this file, so even the noise must survive byte for byte. The
    // Genesis, Game Boy, two-player and config.ini readers are held to the same rule.
    EXPECT_EQ(get(dir_ / "input.cfg"), bad);
    put(dir_ / "settings.ini", bad);
    oku_genesis_binds_init(file("settings.ini").c_str());
    EXPECT_EQ(oku_genesis_binds_get_key(file("settings.ini").c_str(), 1, 0), SDL_SCANCODE_I);
    EXPECT_EQ(get(dir_ / "settings.ini"), bad);
    put(dir_ / "prefs.ini", bad);
    oku_gb_binds_init(file("prefs.ini").c_str());
    EXPECT_EQ(oku_gb_binds_get(file("prefs.ini").c_str(), 7), SDL_SCANCODE_BACKSPACE);
    EXPECT_EQ(get(dir_ / "prefs.ini"), bad);
    // The two-player store is given a config.ini path and uses the keybinds.ini beside it, so a
    // subfolder keeps that file apart from the other fixtures.
    fs::create_directories(dir_ / "two");
    put(dir_ / "two" / "keybinds.ini", bad);
    // This store's getters take no path, so its state is shared by the whole process. The reset
    // keeps keys from an earlier round or test from passing for defaults.
    ostrikui_keybinds_reset_player(2);
    ASSERT_NE(ostrikui_keybinds_init(file("two/config.ini").c_str()), 0);
    EXPECT_EQ(ostrikui_keybinds_get_button(2, 8), SDL_SCANCODE_UP);
    EXPECT_EQ(get(dir_ / "two" / "keybinds.ini"), bad);
    put(dir_ / "pad.ini", bad);
    oku_n64_pad_binds_init(file("pad.ini").c_str());
    char source[48];
    oku_n64_pad_binds_source(file("pad.ini").c_str(), "", 3, source, sizeof source);
    EXPECT_STREQ(source, "start");  // rewritten as a whole store: the heal and marker rules only
    put(dir_ / "config.ini", bad);
    launcher_binds_load(nullptr, file("config.ini").c_str(), file("keybinds.ini").c_str());
    char tokens[12][48];
    snes_gamepad_read_config_order(1, tokens);
    EXPECT_STREQ(tokens[0], "DpadUp");
    char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS];
    launcher_hotkey_labels_load(file("config.ini").c_str(), labels);
    EXPECT_STREQ(labels[0], "Alt+Return");
    EXPECT_EQ(get(dir_ / "config.ini"), bad);
  }
}

// Each file kind: an existing file that cannot be read is left byte for byte
// with the change kept in memory; a failed write leaves the old file and no ".tmp".
TEST_F(ConsoleBinds, SafeWrites) {
  // Each row sets one value to 20 and reads the same value back, so one loop can test all the
  // stores. 20 works both as a scancode and as the deadzone that the gamepad store uses here.
  const struct {
    const char* name;
    std::function<void(const char*)> load;
    std::function<void(const char*)> change;
    std::function<int32_t(const char*)> changed;
  } kinds[] = {
      {"nes.ini", oku_nes_binds_init, [](const char* p) { oku_nes_binds_set(p, 0, 0, 20); },
       [](const char* p) { return oku_nes_binds_get(p, 0, 0); }},
      {"psx.ini", oku_psx_binds_init, [](const char* p) { oku_psx_binds_set(p, 0, 0, 20); },
       [](const char* p) { return oku_psx_binds_get(p, 0, 0); }},
      {"input.cfg", oku_n64_binds_init, [](const char* p) { oku_n64_binds_set(p, 0, 0, 0, 1, 20); },
       [](const char* p) { int t, v; oku_n64_binds_get(p, 0, 0, 0, &t, &v); return v; }},
      {"settings.ini", oku_genesis_binds_init, [](const char* p) { oku_genesis_binds_set_key(p, 0, 0, 20); },
       [](const char* p) { return oku_genesis_binds_get_key(p, 0, 0); }},
      {"prefs.ini", oku_gb_binds_init, [](const char* p) { oku_gb_binds_set(p, 0, 20); },
       [](const char* p) { return oku_gb_binds_get(p, 0); }},
      {"input.ini", oku_psx_pad_binds_init, [](const char* p) { oku_psx_pad_binds_remember(p, "g", "n", 20); },
       [](const char* p) { return static_cast<int32_t>(oku_psx_pad_binds_deadzone(p, "g")); }},
  };
  const std::string old = "[player1]\ncross = X\n[input.p1]\nkeyboard.up.0=key:82\n";
  for (const auto& k : kinds) {
    const fs::path p = dir_ / k.name;
    // Root may read a file whatever its mode, so the unreadable case means something only without
    // that privilege.
    launcher_test::as_unprivileged(dir_, [&] {
      put(p, old);
      ::chmod(p.c_str(), 0200);
      // Mode 0200 forbids reading but still allows writing. If the file stays the same, the store
      // held back by itself and was not merely stopped by the system.
      k.load(p.c_str());
      k.change(p.c_str());
      EXPECT_EQ(k.changed(p.c_str()), 20) << k.name;
      ::chmod(p.c_str(), 0600);
      EXPECT_EQ(get(p), old) << k.name;
    });
    put(p, old);
    k.load(p.c_str());
    // create_symlink throws if the name is taken, so a leftover temporary file has to go first.
    fs::remove(p.string() + ".tmp");
    // Opening /dev/full works but writes to it fail as on a full disk. With the link in place of
    // the ".tmp" file, the store's write fails after the open.
    fs::create_symlink("/dev/full", p.string() + ".tmp");
    // The text is taken after the load because loading may itself rewrite the file, as the NES
    // camera entries do.
    const std::string before = get(p);
    k.change(p.c_str());
    EXPECT_EQ(get(p), before) << k.name;
    // symlink_status looks at the link itself and not at /dev/full, so a link left behind is
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.string() + ".tmp"))) << k.name;
  }
}

}  // namespace
