// The two-player keyboard binds store and its file "keybinds.ini".
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/launcher_keybinds.h"

namespace {

using namespace launcher_binds;

constexpr int kRows = OSTRIKUI_KEYBINDS_BUTTONS;

struct ButtonRow {
  const char* name;
  int row;
};
// Entry n must have row n: ostrikui_keybinds_button_name indexes this table by row, while saving
// and loading go through the row field.
const ButtonRow s_buttons[kRows] = {
    {"a", 0},     {"b", 1},      {"x", 2},     {"y", 3},      {"l", 4},   {"r", 5},   {"start", 6}, {"select", 7},
    {"up", 8},    {"down", 9},   {"left", 10}, {"right", 11}, {"l2", 12}, {"r2", 13}, {"l3", 14},   {"r3", 15},
};

// Values are SDL scancodes in row order, for example 27 is the X key for "a". The zeros for l3 and
// r3 mean unbound.
const int32_t s_default_binds[2][kRows] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};

// Starts out equal to the defaults, so the binds are usable before any file is loaded.
int32_t s_store[2][kRows] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};
char s_path[512] = "";

constexpr const char* kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// Any number other than 2 means the first player, so the result is always a valid index.
int player_row(int player) { return player == 2 ? 1 : 0; }

const char* path_or_default() { return s_path[0] != '\0' ? s_path : "keybinds.ini"; }

std::string file_text() {
  std::string text = kHeader;
  char line[96];
  for (int p = 0; p < 2; ++p) {
    text += p == 0 ? "[player1]\n" : "[player2]\n";
    for (const ButtonRow& b : s_buttons) {
      // Codes 513 to 517 are written as "None", so a mouse button set in memory does not survive a
      // save and reload.
      const int32_t sc = s_store[p][b.row];
      // Mouse buttons are not keys of this store.
      const std::string name = sc >= 513 && sc <= 517 ? "None" : key_name_or_none(sc);
      std::snprintf(line, sizeof line, "%-7s = %s\n", b.name, name.c_str());
      text += line;
    }
    text += "\n";
  }
  return text;
}

// Changes just the rows named in the file and leaves the rest of the store as it was. When a
// button appears twice in a section, the last line wins.
void read_text(std::string_view file) {
  int section = -1;  // -1 outside a player section
  for_each_buffered_line(file, 256, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (blank_or_comment(line)) return;
    if (line.front() == '[') {
      const std::string_view name = section_of(line);
      // An unknown section sets -1, so its lines are skipped instead of landing in the previous
      // player's binds.
      section = name == "player1" ? 0 : name == "player2" ? 1 : -1;
      return;
    }
    const size_t eq = line.find('=');
    if (section < 0 || eq == std::string_view::npos) return;
    const std::string key = lower(trim(line.substr(0, eq)));
    for (const ButtonRow& b : s_buttons) {
      if (key == b.name) s_store[section][b.row] = scancode_from_key_name(trim(line.substr(eq + 1)), false);
    }
  });
}

}  // namespace

extern "C" int ostrikui_keybinds_init(const char* path) {
  s_path[0] = '\0';
  if (path != nullptr) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Both slash kinds are looked for and the later one counts, so mixed Windows paths split at
    // the right place.
    if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
    const size_t folder = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    // The file name takes 13 bytes with its terminator, so a folder of 498 fills 511 of the 512
    // bytes. A longer folder, or a path without one, falls back to the bare file name.
    if (folder > 0 && folder <= 498) {
      std::memcpy(s_path, path, folder);
      std::memcpy(s_path + folder, "keybinds.ini", sizeof "keybinds.ini");
    }
  }
  if (s_path[0] == '\0') std::memcpy(s_path, "keybinds.ini", sizeof "keybinds.ini");
  std::string text;
  try {
    switch (read_file(s_path, &text)) {
      case FileState::missing:
        // On the first run the current binds are written out so the user has a file to edit, and
        // the result of that save is returned.
        return ostrikui_keybinds_save();
      case FileState::unreadable:
        // An unreadable file is left alone instead of being overwritten, and the binds in memory
        // stay in use.
        return 0;
      case FileState::read:
        read_text(text);
        std::printf("[Keybinds] Loaded %s\n", s_path);
        return 1;
    }
  } catch (...) {
  }
  return 0;
}

extern "C" int ostrikui_keybinds_save(void) {
  try {
    if (!put_file(path_or_default(), file_text())) return 0;
  } catch (...) {
    return 0;
  }
  std::printf("[Keybinds] Wrote %s\n", path_or_default());
  return 1;
}

// Hands out the live store, not a copy: 32 values with player 1's 16 rows first, so row r of
// player 2 is at 16 + r. Writes through it take effect at once.
extern "C" int32_t* ostrikui_keybinds_get(void) { return &s_store[0][0]; }

extern "C" int ostrikui_keybinds_button_count(void) { return kRows; }

extern "C" const char* ostrikui_keybinds_button_name(int row) {
  return row >= 0 && row < kRows ? s_buttons[row].name : "?";
}

extern "C" int32_t ostrikui_keybinds_get_button(int player, int row) {
  return row >= 0 && row < kRows ? s_store[player_row(player)][row] : 0;
}

// Changes memory only; ostrikui_keybinds_save must follow for the change to last.
extern "C" void ostrikui_keybinds_set_button(int player, int row, int32_t scancode) {
  if (row >= 0 && row < kRows) s_store[player_row(player)][row] = scancode;
}

extern "C" void ostrikui_keybinds_reset_player(int player) {
  const int p = player_row(player);
  std::memcpy(s_store[p], s_default_binds[p], sizeof s_store[p]);
}

// Builds a 12-bit mask of held buttons from an array indexed by scancode. The l2, r2, l3 and r3
// rows have no bit here.
extern "C" uint16_t ostrikui_keybinds_read_player(const uint8_t* keyboard_state, int player) {
  if (keyboard_state == nullptr) return 0;
  // Serial-report order, bit 11 first: b, y, select, start, up, down, left,
  // right, a, x, l, r.
  static constexpr int kRowOfBit[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
  const int p = player_row(player);
  uint16_t mask = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const int32_t sc = s_store[p][kRowOfBit[bit]];
    // The range test skips unbound rows and keeps mouse codes from reading past the keyboard
    // array. With "b" held, row 1 sets bit 11 and the mask is 0x800.
    if (sc > 0 && sc < SDL_NUM_SCANCODES && keyboard_state[sc] != 0) mask |= static_cast<uint16_t>(1u << bit);
  }
  return mask;
}
