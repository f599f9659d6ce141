// The game window reads what the launcher's stores write: "keybinds.ini"
// through the two-player store and the `KeyMap` hotkeys, loaded back with
// the game's own reader.
#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/host_input.h"
#include "launcher/binds/launcher_hotkeys.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/launcher_test_files.h"

namespace fs = std::filesystem;

namespace {

// The test fills both launcher stores, lets them write keybinds.ini and config.ini into one
// folder, then loads that folder with the game's reader and compares each key and hotkey. The two
// sides are matched by name, not by index, so a button or hotkey named differently in launcher and
// game fails here.
TEST(GameReadsLauncherBinds, KeysAndEveryHotkeyItKnows) {
  const fs::path dir = launcher_test::fresh_folder("roundtrip");
  const std::string config = (dir / "config.ini").string();
  // The config file starts without a KeyMap section, so the hotkey writer has to create it.
  launcher_test::put(dir / "config.ini", "[Launcher]\nscale = 2\n");
  ASSERT_NE(ostrikui_keybinds_init(config.c_str()), 0);

  // Every row the game reads gets a key of its own, player 2 others.
  const struct {
    int row;
    SDL_Scancode key;
  } rows[] = {{0, SDL_SCANCODE_J},     {1, SDL_SCANCODE_K},     {7, SDL_SCANCODE_BACKSPACE},
              {6, SDL_SCANCODE_SPACE}, {11, SDL_SCANCODE_D},    {10, SDL_SCANCODE_A},
              {8, SDL_SCANCODE_W},     {9, SDL_SCANCODE_S},     {5, SDL_SCANCODE_RIGHTBRACKET},
              {4, SDL_SCANCODE_KP_7}};
  for (const auto& r : rows) {
    ostrikui_keybinds_set_button(1, r.row, r.key);
    // Player 2 gets F1 on every row, a key player 1 has nowhere. If the game mixed up the two
    // sections, F1 would turn up in the comparison.
    ostrikui_keybinds_set_button(2, r.row, SDL_SCANCODE_F1);
  }
  // The game reads the file and not the launcher's memory, so the save has to come before
  // load_input_config.
  ASSERT_NE(ostrikui_keybinds_save(), 0);

  // Each hotkey the game knows, by its KeyMap key, with modifier mixes.
  const struct {
    const char* key;
    SDL_Keycode code;
    uint32_t mod;
  } hot[] = {{"Fullscreen", SDLK_F11, 0},           {"Pause", SDLK_p, KMOD_LCTRL | KMOD_LSHIFT},
             {"Turbo", SDLK_BACKQUOTE, 0},          {"WindowBigger", SDLK_EQUALS, KMOD_RALT},
             {"WindowSmaller", SDLK_MINUS, KMOD_RALT}, {"VolumeUp", SDLK_KP_PLUS, KMOD_LCTRL},
             {"VolumeDown", SDLK_KP_MINUS, KMOD_LCTRL}, {"DisplayPerf", SDLK_F3, KMOD_RSHIFT},
             {"SolarBrighter", SDLK_PAGEUP, 0},     {"SolarDimmer", SDLK_PAGEDOWN, 0},
             {"SolarLive", SDLK_HOME, KMOD_LALT | KMOD_LCTRL}};
  // A hotkey added to the game stops the build until it has a row here.
  static_assert(sizeof hot / sizeof hot[0] == korvane::kKeyMapCount);
  char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS];
  for (const auto& h : hot) {
    // The launcher's table is searched by key name, and -1 remains if the name is unknown there.
    int index = -1;
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
      if (std::string(kHotkeyKey[i].key) == h.key) index = i;
    }
    ASSERT_GE(index, 0) << h.key;
    launcher_hotkey_write(config.c_str(), index, h.code, h.mod, labels);
  }

  korvane::InputBinds binds;
  korvane::load_input_config(&binds, dir.c_str(), true, 4);
  for (const auto& bk : korvane::kBindKeys) {
    // A game button without a matching row leaves -1, which fails unless the game holds -1 as
    // well.
    int32_t want = -1;
    for (const auto& r : rows) {
      if (std::string(ostrikui_keybinds_button_name(r.row)) == bk.name) want = r.key;
    }
    EXPECT_EQ(binds.binds[bk.bit], want) << bk.name;
  }
  for (int i = 0; i < korvane::kKeyMapCount; ++i) {
    const auto& h = hot[i];
    // Rows of hot are compared by position, so they must stand in the game's own order.
    ASSERT_STREQ(korvane::kKeyMapNames[i], h.key);
    EXPECT_EQ(binds.hotkeys[i].key, static_cast<uint32_t>(h.code)) << h.key;
    // The file does not keep left and right apart: KMOD_CTRL covers both sides, so Pause with left
    // Ctrl and left Shift comes back as the plain Ctrl and Shift bits.
    const uint16_t want = ((h.mod & KMOD_CTRL) ? korvane::kModCtrl : 0) | ((h.mod & KMOD_ALT) ? korvane::kModAlt : 0) |
                          ((h.mod & KMOD_SHIFT) ? korvane::kModShift : 0);
    EXPECT_EQ(binds.hotkeys[i].mod, want) << h.key;
  }
  // The two-player store outlives this test, so its defaults are put back for tests that run later
  // in the process.
  ostrikui_keybinds_reset_player(1);
  ostrikui_keybinds_reset_player(2);
  fs::remove_all(dir);
}

}  // namespace
