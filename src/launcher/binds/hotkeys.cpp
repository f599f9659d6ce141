// Hotkey values and labels of the `KeyMap` section.
#include <SDL.h>

#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/bind_files.h"
#include "launcher/binds/launcher_hotkeys.h"
#include "launcher/launcher_c_api.h"

using namespace launcher_binds;

// Turns captured hotkeys into text, loads the display labels from the ini file and writes single
// hotkeys back. A position in this table is the hotkey index in the label array and the write
// call, so the order must stay in step with both. Loading starts from the default labels and lets
// the file's entries replace them. Writing formats the value once, then uses it for the file and
// for the caller's label.
extern "C" const LauncherHotkeyKey kHotkeyKey[LAUNCHER_HOTKEY_COUNT] = {
    {"Fullscreen", "Alt+Return"}, {"Reset", "Ctrl+R"},    {"Pause", "Shift+P"},    {"PauseDimmed", "P"},
    {"Turbo", "Tab"},             {"WindowBigger", ""},   {"WindowSmaller", ""},   {"VolumeUp", "Keypad +"},
    {"VolumeDown", "Keypad -"},   {"DisplayPerf", "F"},   {"ToggleRenderer", "R"}, {"SolarBrighter", ""},
    {"SolarDimmer", ""},          {"SolarLive", ""},      {"Rewind", "F8"},        {"SaveStateMenu", "F7"},
    {"OpenLauncher", "Ctrl+L"},   {"TurboToggle", "F9"},
};

namespace {

const char* config_or_default(const char* path) { return path != nullptr && path[0] != '\0' ? path : "config.ini"; }

// Line ends are stripped from the back only, and only when asked for; leading blanks and tabs go
// in either case.
std::string_view strip_blanks(std::string_view s, bool line_ends) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || (line_ends && (s.back() == '\r' || s.back() == '\n')))) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

extern "C" void launcher_hotkey_value(int32_t keycode, uint32_t modifiers, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  // Stays "None" for keycode 0 and for a key without an SDL name; modifiers alone yield nothing.
  std::string value = "None";
  if (keycode != 0) {
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name != nullptr && name[0] != '\0') {
      value.clear();
      if ((modifiers & KMOD_CTRL) != 0) value += "Ctrl+";
      if ((modifiers & KMOD_ALT) != 0) value += "Alt+";
      if ((modifiers & KMOD_SHIFT) != 0) value += "Shift+";
      value += name;
      // The cap of 63 characters plus the terminator fits the 96-byte buffer of
      // launcher_hotkey_write.
      if (value.size() > 63) value.resize(63);
    }
  }
  copy_cell(out, static_cast<size_t>(size), value);
}

extern "C" void launcher_hotkey_labels_load(const char* config_path,
                                            char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS]) {
  // Filled before the file is touched, so the early returns below still leave complete labels.
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) copy_cell(labels[i], LAUNCHER_LABEL_CHARS, kHotkeyKey[i].default_label);
  std::string text;
  try {
    if (read_file(config_or_default(config_path), &text) != FileState::read) return;
  } catch (...) {
    return;
  }
  bool in_keymap = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = strip_blanks(line, true);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // For "[KeyMap]" the bracket closes at 7, so six characters from 1 are compared, ignoring
      // case. A header without "]" switches the section off.
      in_keymap = close != std::string_view::npos && equal_ci(line.substr(1, close - 1), "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_keymap || eq == std::string_view::npos) continue;
    const std::string_view key = strip_blanks(line.substr(0, eq), false);
    std::string_view value = line.substr(eq + 1);
    // Cuts a trailing comment: "F8 # note" becomes "F8 " and then "F8". Without "#", find returns
    // npos and the whole value stays.
    value = value.substr(0, value.find('#'));
    value = strip_blanks(value, false);
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
      if (!equal_ci(key, kHotkeyKey[i].key)) continue;
      // An entry that is present but empty shows "(unbound)", while an absent one keeps its
      // default, which may be blank.
      const bool unbound = value.empty() || equal_ci(value, "None") || equal_ci(value, "(unbound)");
      copy_cell(labels[i], LAUNCHER_LABEL_CHARS, unbound ? std::string_view("(unbound)") : value);
    }
  }
}

extern "C" void launcher_hotkey_write(const char* config_path, int index, int32_t keycode, uint32_t modifiers,
                                      char labels[LAUNCHER_HOTKEY_COUNT][LAUNCHER_LABEL_CHARS]) {
  if (index < 0 || index >= LAUNCHER_HOTKEY_COUNT) return;
  char value[96];
  launcher_hotkey_value(keycode, modifiers, value, sizeof value);
  launcher_ini_kv_write(config_or_default(config_path), "KeyMap", kHotkeyKey[index].key, value);
  if (labels != nullptr) {
    // The file gets "None" but the label "(unbound)", the same text a later load would show.
    copy_cell(labels[index], LAUNCHER_LABEL_CHARS, std::strcmp(value, "None") == 0 ? "(unbound)" : value);
  }
}
