// The pure input rules: hotkey texts, bind names, settings files, key bits,
// modifier classes, pad codes, turbo and the rewind repeat.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "host/host_input.h"
#include "host/settings_file.h"

namespace korvane {

namespace {

// Milliseconds of SDL ticks between two rewind steps while the bind stays held; the first step
// does not wait for it.
constexpr uint32_t kRewindRepeatMs = 500;

// The launcher's own spellings of keys SDL names differently.
struct BindAlias {
  const char* name;
  int32_t scancode;
};
constexpr BindAlias kBindAliases[] = {
    {"tab", 43},     {"lalt", 226},   {"ralt", 230},      {"enter", 40},   {"space", 44},
    {"lctrl", 224},  {"rctrl", 228},  {"return", 40},     {"lshift", 225}, {"rshift", 229},
    {"backslash", 49}, {"escape", 41}, {"esc", 41},       {"backspace", 42},
};

// An unbound key is scancode 0 and returns false here, as does a null state or a scancode outside
// the array, so callers may pass settings values without checking them against `count`.
bool key_down(const uint8_t* state, int count, int32_t scancode) {
  return state != nullptr && scancode > 0 && scancode < count && state[scancode] != 0;
}

// Scancodes the assist binds accept.
bool valid_assist_scancode(int32_t scancode) { return scancode >= 1 && scancode <= 511; }

// A name that no key matches resolves to scancode 0, which `keys_from_keyboard` skips, so an
// unreadable value leaves that button unbound instead of keeping its earlier bind.
void read_player1(void* user, std::string_view key, std::string_view value) {
  auto* binds = static_cast<InputBinds*>(user);
  for (const BindKey& bind : kBindKeys) {
    if (equals_ignoring_case(key, bind.name)) {
      binds->binds[bind.bit] = bind_scancode_from_name(std::string(value).c_str());
    }
  }
}

void read_keymap(void* user, std::string_view key, std::string_view value) {
  auto* binds = static_cast<InputBinds*>(user);
  for (int i = 0; i < kKeyMapCount; ++i) {
    // The parsed result replaces the hotkey even when the text names no key: the empty spec then
    // switches that hotkey off.
    if (equals_ignoring_case(key, kKeyMapNames[i])) binds->hotkeys[i] = parse_hotkey_text(std::string(value).c_str());
  }
}

// [Launcher] numbers: a value that is not a whole number in range counts as
// not given.
void read_launcher(void* user, std::string_view key, std::string_view value) {
  // Fields without a matching key keep what `load_input_config` or the caller put there. Key and
  // pad numbers are stored as given; their ranges are tested at use, by `valid_assist_scancode`
  // and `pad_code_active`.
  auto* binds = static_cast<InputBinds*>(user);
  int32_t number = 0;
  if (!parse_settings_int(value, &number)) return;
  if (equals_ignoring_case(key, "assist_tools")) {
    binds->assist_tools = number != 0;
  } else if (equals_ignoring_case(key, "assist_fast_forward_multiplier")) {
    // Stays within 2 to 10, so 1 becomes 2 and 50 becomes 10.
    binds->fast_forward_multiplier = std::clamp(number, 2, 10);
  } else if (equals_ignoring_case(key, "assist_rewind_key")) {
    binds->rewind_key = number;
  } else if (equals_ignoring_case(key, "assist_fast_key")) {
    binds->fast_key = number;
  } else if (equals_ignoring_case(key, "assist_rewind_pad")) {
    binds->rewind_pad = number;
  } else if (equals_ignoring_case(key, "assist_fast_pad")) {
    binds->fast_pad = number;
  }
}

}  // namespace

// Strips the modifier prefixes one at a time, in whatever order they stand, then asks SDL for the
// key in the remainder: "Ctrl+Shift+P" gives both modifier masks and the keycode of P. The
// prefixes must match in case. An empty text, or a remainder SDL does not know, gives the empty
// spec, even if modifiers were found.
HotkeySpec parse_hotkey_text(const char* text) {
  if (text == nullptr || text[0] == '\0') return {};
  std::string_view rest = text;
  uint16_t mod = 0;
  for (;;) {
    if (rest.rfind("Ctrl+", 0) == 0) {
      mod |= kModCtrl;
      rest.remove_prefix(5);
    } else if (rest.rfind("Alt+", 0) == 0) {
      mod |= kModAlt;
      rest.remove_prefix(4);
    } else if (rest.rfind("Shift+", 0) == 0) {
      mod |= kModShift;
      rest.remove_prefix(6);
    } else {
      break;
    }
  }
  const SDL_Keycode key = SDL_GetKeyFromName(std::string(rest).c_str());
  if (key == SDLK_UNKNOWN) return {};
  return HotkeySpec{static_cast<uint32_t>(key), mod};
}

// Clears the whole table first, so hotkeys not set below end up unbound. Calling this after
// `load_input_config` would wipe the hotkeys read from the KeyMap section.
void InputBinds::set_default_hotkeys() {
  for (HotkeySpec& h : hotkeys) h = {};
  hotkeys[kHotkeyFullscreen] = parse_hotkey_text("Alt+Return");
  hotkeys[kHotkeyPause] = parse_hotkey_text("Shift+P");
  hotkeys[kHotkeyTurbo] = parse_hotkey_text("Tab");
  hotkeys[kHotkeyDisplayPerf] = parse_hotkey_text("F");
}

int32_t bind_scancode_from_name(const char* value) {
  if (value == nullptr || value[0] == '\0') return 0;
  const SDL_Scancode scancode = SDL_GetScancodeFromName(value);
  // SDL's own key names win; the alias table is searched only when SDL knows no such key. "LAlt"
  // is lowered to "lalt" and gives 226.
  if (scancode != SDL_SCANCODE_UNKNOWN) return static_cast<int32_t>(scancode);
  std::string lower = value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const BindAlias& alias : kBindAliases) {
    if (lower == alias.name) return alias.scancode;
  }
  return 0;
}

// The defaults go in before the files are read, because the section readers write only the fields
// whose keys they meet. Hotkeys and button binds get no default here and keep the caller's values
// unless a file names them.
void load_input_config(InputBinds* binds, const char* folder, bool assist_default, int fast_forward_default) {
  if (binds == nullptr || folder == nullptr) return;
  binds->assist_tools = assist_default;
  binds->fast_forward_multiplier = std::clamp(fast_forward_default, 2, 10);
  const std::string base = std::string(folder) + "/";
  read_settings_section((base + "keybinds.ini").c_str(), "player1", read_player1, binds);
  const std::string config = base + "config.ini";
  read_settings_section(config.c_str(), "KeyMap", read_keymap, binds);
  read_settings_section(config.c_str(), "Launcher", read_launcher, binds);
}

// The mask is active low: it starts at 0x3FF, ten released buttons, and a held key clears its bit.
// With only the key of bit 3 down the result is 0x3F7.
uint16_t keys_from_keyboard(const InputBinds& binds, const uint8_t* state, int state_count) {
  uint16_t keys = 0x3FF;
  for (int bit = 0; bit < kKeyBitCount; ++bit) {
    if (binds.binds[bit] != 0 && key_down(state, state_count, binds.binds[bit])) keys &= ~(1u << bit);
  }
  return keys;
}

bool modifiers_match(uint16_t hotkey_mod, uint16_t event_mod) {
  for (const uint16_t cls : {kModCtrl, kModAlt, kModShift}) {
    // Compares per class whether some bit is set, not the bits themselves. An extra modifier is a
    // mismatch too: a plain "Tab" hotkey does not fire with Shift held. Bits outside the three
    // classes, such as a lock key's, have no say.
    if (((hotkey_mod & cls) != 0) != ((event_mod & cls) != 0)) return false;
  }
  return true;
}

// Codes 1 to 21 are buttons, stored from index 0. Codes 100 to 111 are axis directions, two per
// axis: even is negative, odd is positive. So 103 is axis (103 - 100) / 2 = 1 pushed to 16000 or
// beyond. Other codes, 0 among them, are unbound and never active.
bool pad_code_active(int32_t code, const PadSnapshot& pad) {
  if (!pad.attached) return false;
  if (code >= 1 && code <= 21) return pad.buttons[code - 1];
  if (code >= 100 && code <= 111) {
    const int16_t value = pad.axes[(code - 100) / 2];
    return (code & 1) != 0 ? value >= 16000 : value <= -16000;
  }
  return false;
}

// Only clears bits in the mask it is given, so the keyboard's result can be passed in and a button
// counts as held when either device holds it. The table is indexed by key bit; its order must
// follow the bit order of `binds`.
uint16_t controller_keys(const PadSnapshot& pad, uint16_t keys) {
  if (!pad.attached) return keys;
  static constexpr int kButtonByBit[kKeyBitCount] = {
      SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_BACK,
      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
      SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
      SDL_CONTROLLER_BUTTON_LEFTSHOULDER};
  for (int bit = 0; bit < kKeyBitCount; ++bit) {
    if (pad.buttons[kButtonByBit[bit]]) keys &= ~(1u << bit);
  }
  return keys;
}

void apply_key_down(const InputBinds& binds, uint32_t keycode, uint16_t event_mod, HostInput* input) {
  // F1 to F9 choose save-state slots 1 to 9: F3 loads slot 3, Shift+F3 saves it. The return keeps
  // these keys from the hotkey table, so a hotkey set to one of them has no effect here.
  if (keycode >= static_cast<uint32_t>(SDLK_F1) && keycode <= static_cast<uint32_t>(SDLK_F9)) {
    const int32_t slot = static_cast<int32_t>(keycode - SDLK_F1) + 1;
    if ((event_mod & kModShift) != 0) {
      input->save_slot = slot;
    } else {
      input->load_slot = slot;
    }
    return;
  }
  // The entries stand in the order of the `hotkeys` indices, and a null one raises no flag. Flags
  // are only ever set here, so several key events can gather in one `HostInput`; two hotkeys with
  // the same combination both fire.
  bool* const flags[kKeyMapCount] = {&input->fullscreen,     &input->pause,        nullptr,
                                     &input->window_bigger,  &input->window_smaller, &input->volume_up,
                                     &input->volume_down,    &input->display_perf, &input->solar_brighter,
                                     &input->solar_dimmer,   &input->solar_live};
  for (int i = 0; i < kKeyMapCount; ++i) {
    const HotkeySpec& h = binds.hotkeys[i];
    if (flags[i] != nullptr && h.key != 0 && h.key == keycode && modifiers_match(h.mod, event_mod)) *flags[i] = true;
  }
}

// The hotkey stores a keycode, but the keyboard state is indexed by scancode, so the caller passes
// the translated `turbo_scancode` along. Modifiers count for the hotkey only; the assist key and
// the pad bind work whatever modifiers are held.
bool turbo_held(const InputBinds& binds, int32_t turbo_scancode, uint16_t mod_state, const uint8_t* state,
                int state_count, const PadSnapshot& pad) {
  const HotkeySpec& turbo = binds.hotkeys[kHotkeyTurbo];
  if (turbo.key != 0 && key_down(state, state_count, turbo_scancode) && modifiers_match(turbo.mod, mod_state)) {
    return true;
  }
  if (valid_assist_scancode(binds.fast_key) && key_down(state, state_count, binds.fast_key)) return true;
  return pad_code_active(binds.fast_pad, pad);
}

bool rewind_bind_active(const InputBinds& binds, const uint8_t* state, int state_count, const PadSnapshot& pad) {
  if (valid_assist_scancode(binds.rewind_key) && key_down(state, state_count, binds.rewind_key)) return true;
  return pad_code_active(binds.rewind_pad, pad);
}

// Turns a held bind into steps: true at once on the press, then again whenever 500 ms have passed.
// Pressed at tick 1000, the next step is due at 1500; if the poll comes at 1510, the one after is
// due at 2010. A release resets the state, so the next press fires immediately.
bool rewind_repeat(InputBinds* binds, bool active, uint32_t now) {
  if (!active) {
    binds->rewind_held = false;
    binds->next_rewind_tick = 0;
    return false;
  }
  if (!binds->rewind_held) {
    binds->rewind_held = true;
    binds->next_rewind_tick = now + kRewindRepeatMs;
    return true;
  }
  // Ticks wrap after 49 days; compare by difference.
  if (static_cast<int32_t>(now - binds->next_rewind_tick) >= 0) {
    binds->next_rewind_tick = now + kRewindRepeatMs;
    return true;
  }
  return false;
}

}  // namespace korvane
