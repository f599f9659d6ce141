// Hotkey values written into `KeyMap` and the labels read back.
#include "launcher/binds/launcher_hotkeys.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;
using launcher_test::get;
using launcher_test::put;

namespace {

// Each test gets a new folder for its config.ini. The label table is a member that loads and
// writes update in place, so later checks in a test see what earlier calls left in it.
class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = launcher_test::fresh_folder("hotkeys"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string config() const { return (dir_ / "config.ini").string(); }
  fs::path dir_;
  char labels_[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS] = {};
};

TEST_F(Hotkeys, ValuesOfCapturedKeys) {
  // Modifiers come out as Ctrl, Alt, Shift whatever bits are set first, and left and right give
  // the same word. Num Lock and Caps Lock are dropped. Key 0 gives None even while a modifier is
  // held.
  const struct {
    int32_t key;
    uint32_t mod;
    const char* value;
  } cases[] = {
      {SDLK_RETURN, KMOD_LALT, "Alt+Return"},
      {SDLK_r, KMOD_RCTRL | KMOD_LSHIFT, "Ctrl+Shift+R"},
      {SDLK_F9, KMOD_LSHIFT | KMOD_RALT | KMOD_LCTRL, "Ctrl+Alt+Shift+F9"},
      {SDLK_KP_PLUS, 0, "Keypad +"},
      {SDLK_TAB, KMOD_NUM | KMOD_CAPS, "Tab"},
      {0, KMOD_LALT, "None"},
  };
  for (const auto& c : cases) {
    char out[96];
    launcher_hotkey_value(c.key, c.mod, out, sizeof out);
    EXPECT_STREQ(out, c.value);
  }
}

TEST_F(Hotkeys, WritingKeepsTheRestOfConfigIni) {
  const std::string before = "; mine\n[Video]\nScale = 3\n\n[keymap]\nTurbo = Tab\n\n[Launcher]\nscale = 2\n";
  put(dir_ / "config.ini", before);
  launcher_hotkey_labels_load(config().c_str(), labels_);
  launcher_hotkey_write(config().c_str(), 0, SDLK_RETURN, KMOD_LALT, labels_);
  // The section is found although it is written in lower case. The new line goes after its last
  // entry and before the blank line, so the sections stay apart.
  EXPECT_EQ(get(dir_ / "config.ini"),
            "; mine\n[Video]\nScale = 3\n\n[keymap]\nTurbo = Tab\nFullscreen = Alt+Return\n\n[Launcher]\nscale = 2\n");
  EXPECT_STREQ(labels_[0], "Alt+Return");
  // Hotkey 4 is Turbo. Key 0 unbinds it: the file says None, while the label shown is "(unbound)".
  launcher_hotkey_write(config().c_str(), 4, 0, 0, labels_);
  EXPECT_STREQ(labels_[4], "(unbound)");
  EXPECT_NE(get(dir_ / "config.ini").find("Turbo = None\n"), std::string::npos);
  const std::string now = get(dir_ / "config.ini");
  // Indexes 18 and -1 lie outside the table, and such a write must leave the file as it is.
  launcher_hotkey_write(config().c_str(), 18, SDLK_a, 0, labels_);
  launcher_hotkey_write(config().c_str(), -1, SDLK_a, 0, labels_);
  EXPECT_EQ(get(dir_ / "config.ini"), now);
}

TEST_F(Hotkeys, LabelsFromConfigIni) {
  // Without a KeyMap section: the defaults, the five empty ones included.
  put(dir_ / "config.ini", "[Launcher]\nscale = 2\n");
  launcher_hotkey_labels_load(config().c_str(), labels_);
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) EXPECT_STREQ(labels_[i], kHotkeyKey[i].default_label) << i;
  for (int i : {5, 6, 11, 12, 13}) EXPECT_STREQ(labels_[i], "") << i;

  // Key names ignore case, and a trailing comment and "\r" are cut from the value. An empty value,
  // "none" and "(UNBOUND)" all show as "(unbound)".
  put(dir_ / "config.ini",
      "[KeyMap]\r\n  Turbo = Tab # comment\r\nreset=(UNBOUND)\npause =\nPauseDimmed = none\n"
      "WindowBigger = Ctrl+Keypad +\nTurboToggle = " + std::string(40, 'x') + "\n[KeyMapX]\nRewind = F1\n"
      "[Launcher]\nFullscreen = F2\n");
  launcher_hotkey_labels_load(config().c_str(), labels_);
  EXPECT_STREQ(labels_[4], "Tab");
  EXPECT_STREQ(labels_[1], "(unbound)");
  EXPECT_STREQ(labels_[2], "(unbound)");
  EXPECT_STREQ(labels_[3], "(unbound)");
  EXPECT_STREQ(labels_[5], "Ctrl+Keypad +");
  // 40 characters are cut to 31, which leaves room for the closing zero in a 32-byte label.
  EXPECT_EQ(std::string(labels_[17]), std::string(31, 'x'));
  EXPECT_STREQ(labels_[14], "F8");  // [KeyMapX] is another section
  // The F2 line stands under [Launcher], so it does not count as a hotkey.
  EXPECT_STREQ(labels_[0], "Alt+Return");

  // An unreadable or missing file leaves the defaults.
  launcher_hotkey_labels_load((dir_ / "missing.ini").c_str(), labels_);
  EXPECT_STREQ(labels_[4], "Tab");
  // Reset was "(unbound)" after the previous load. Seeing its default shows that a load starts
  // afresh and does not keep old labels.
  EXPECT_STREQ(labels_[1], "Ctrl+R");
}

}  // namespace
