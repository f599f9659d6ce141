// Host input: what one pump of the window reports (`HostInput`), the key
// binds and hotkeys read from the launcher's settings files, and the pure
// rules that turn keyboard, controller and hotkey state into that report.
// The rules take plain values (scancode arrays, modifier masks, a controller
// snapshot, a tick), so they are tested without a window.
#pragma once

#include <cstdint>

namespace korvane {

// One pump's report; returned by value. Keys are the console's ten bits,
// active low (0x3FF: nothing pressed).
struct HostInput {
  bool quit = false;
  uint16_t keys = 0x3FF;
  int32_t save_slot = 0;  // 1..9: Shift+F1..F9 this pump
  int32_t load_slot = 0;  // 1..9: F1..F9 without Shift
  bool solar_brighter = false;
  bool solar_dimmer = false;
  bool solar_live = false;
  bool turbo = false;   // held now
  bool rewind = false;  // first press, then every 500 ms while held
  bool fullscreen = false;
  bool pause = false;
  bool window_bigger = false;
  bool window_smaller = false;
  bool volume_up = false;
  bool volume_down = false;
  bool display_perf = false;
  int32_t mouse_dx = 0;     // horizontal motion while the left button is held
  bool mouse_held = false;  // the left button is held (mouse gyro emulation)
  float gyro_z = 0.0f;      // rad/s about z, 0 inside the dead zone
  bool entered_background = false;
  bool terminating = false;
};

inline constexpr int kKeyBitCount = 10;

// Bind names of "keybinds.ini" [player1] and the key bit each one sets.
struct BindKey {
  const char* name;
  int bit;
};
inline constexpr BindKey kBindKeys[kKeyBitCount] = {{"a", 0},     {"b", 1},    {"select", 2}, {"start", 3},
                                                    {"right", 4}, {"left", 5}, {"up", 6},     {"down", 7},
                                                    {"r", 8},     {"l", 9}};

enum HotkeyIndex : int {
  kHotkeyFullscreen = 0,
  kHotkeyPause,
  kHotkeyTurbo,
  kHotkeyWindowBigger,
  kHotkeyWindowSmaller,
  kHotkeyVolumeUp,
  kHotkeyVolumeDown,
  kHotkeyDisplayPerf,
  kHotkeySolarBrighter,
  kHotkeySolarDimmer,
  kHotkeySolarLive,
  kKeyMapCount
};

// The [KeyMap] names of "config.ini", in index order.
inline constexpr const char* kKeyMapNames[kKeyMapCount] = {
    "Fullscreen", "Pause",       "Turbo",         "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "SolarBrighter", "SolarDimmer",  "SolarLive"};

// The three modifier classes a hotkey names; left and right alike.
inline constexpr uint16_t kModCtrl = 0x00C0;
inline constexpr uint16_t kModAlt = 0x0300;
inline constexpr uint16_t kModShift = 0x0003;

struct HotkeySpec {
  uint32_t key = 0;  // SDL keycode, 0 = none
  uint16_t mod = 0;  // SDL modifier mask
};

// "Ctrl+", "Alt+", "Shift+" prefixes (exactly so written, any order), then
// an SDL key name; none for null, empty or unknown text, and for "None".
HotkeySpec parse_hotkey_text(const char* text);

// The input part of the window's private record: binds, hotkeys, assist
// binds and the rewind repeat, with the defaults `open` gives them.
struct InputBinds {
  // Scancodes by key bit: X, Z, right Shift, Return, the arrows, V, C.
  int32_t binds[kKeyBitCount] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
  HotkeySpec hotkeys[kKeyMapCount] = {};
  int32_t rewind_key = 30;   // SDL_SCANCODE_1
  int32_t fast_key = 31;     // SDL_SCANCODE_2
  int32_t rewind_pad = 109;  // left trigger
  int32_t fast_pad = 111;    // right trigger
  bool assist_tools = true;
  int32_t fast_forward_multiplier = 4;
  bool rewind_held = false;
  uint32_t next_rewind_tick = 0;

  // The hotkey defaults: Alt+Return, Shift+P, Tab and F; the rest none.
  void set_default_hotkeys();
};

// Reads "keybinds.ini" [player1] and "config.ini" [KeyMap] and [Launcher]
// from `folder` after setting the assist switch and the fast-forward
// multiplier (clamped to 2..10) to the defaults given. Missing files or keys
// leave what is there; the files are never written.
void load_input_config(InputBinds* binds, const char* folder, bool assist_default, int fast_forward_default);

// A [player1] value as a scancode: an SDL scancode name, else one of the
// launcher's lower-case aliases ("lshift", "esc", ...); 0 (unbound) otherwise.
int32_t bind_scancode_from_name(const char* value);

// Keyboard state to key bits: each bound bit whose scancode is down clears.
uint16_t keys_from_keyboard(const InputBinds& binds, const uint8_t* state, int state_count);

// Whether an event's modifiers agree with a hotkey's in each of the classes
// Ctrl, Alt and Shift: present in both or absent in both.
bool modifiers_match(uint16_t hotkey_mod, uint16_t event_mod);

// What of a game controller the input rules read: the buttons by SDL code
// (A = 0 ... up to 20) and the six axes (left X/Y, right X/Y, triggers).
struct PadSnapshot {
  bool attached = false;
  bool buttons[21] = {};
  int16_t axes[6] = {};
};

// Pad codes of the assist binds: 1..21 a button (code - 1), 100..111 an
// axis ((code - 100) / 2; odd codes at +16000 and more, even at -16000 and
// less); anything else is never active.
bool pad_code_active(int32_t code, const PadSnapshot& pad);

// The controller's buttons A, B, Back, Start, D-pad right, left, up, down,
// right shoulder, left shoulder clear bits 0 to 9 of `keys`.
uint16_t controller_keys(const PadSnapshot& pad, uint16_t keys);

// A key-down without repeat, after the menu routing: F1..F9 pick a slot
// (Shift saves), every matching hotkey but Turbo raises its flag. Escape is
// the caller's (it quits only without a menu).
void apply_key_down(const InputBinds& binds, uint32_t keycode, uint16_t event_mod, HostInput* input);

// Turbo held: the Turbo hotkey's key down with matching modifiers, or the
// assist fast key, or failing both the assist fast pad code.
bool turbo_held(const InputBinds& binds, int32_t turbo_scancode, uint16_t mod_state, const uint8_t* state,
                int state_count, const PadSnapshot& pad);

// Whether the assist rewind bind (key, else pad) is active now.
bool rewind_bind_active(const InputBinds& binds, const uint8_t* state, int state_count, const PadSnapshot& pad);

// The rewind repeat: true on the first active pump, then once each time
// `now` reaches the next tick, 500 ms apart; inactive forgets it.
bool rewind_repeat(InputBinds* binds, bool active, uint32_t now);

}  // namespace korvane
