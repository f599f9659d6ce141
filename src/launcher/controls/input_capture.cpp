// The capture state machine, map-all, the name tables and the relay texts.
#include <algorithm>
#include <cstring>

#include "launcher/controls/launcher_controls.h"

namespace {

// Each of the 24 PSX buttons appears once. The first entry must stay 0, because
// launcher_model_begin_map_all starts on button 0 directly instead of reading this table.
constexpr int kMapAllOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Without a profile the count is 12, the number of names in launcher_button_name. A profile's own
// count is limited to what the bind tables can hold.
int profile_button_count(const LauncherModel* m) {
  if (m->profile == nullptr) return 12;
  return std::clamp(m->profile->button_count, 0, OSTRIK_LAUNCHER_MAX_BUTTONS);
}

// Clamped so that the result can index the per-player tables even when the model's field is out of
// range.
int config_player(const LauncherModel* m) { return std::clamp(m->config_player, 0, OSTRIK_LAUNCHER_MAX_PLAYERS - 1); }

void end_hotkey_and_camera(LauncherModel* m) {
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 0;
}

// Sets every field of a button capture, so no assist, alternate-slot or pad flag is left over from
// an earlier one. It also ends a hotkey or camera capture, so the next input has one target.
void start_button_capture(LauncherModel* m, int button, bool alt, bool pad) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_alt_slot = alt ? 1 : 0;
  m->capture_mouse = 1;
  m->capture_pad = pad ? 1 : 0;
  m->capture_assist = 0;
  end_hotkey_and_camera(m);
}

bool pad_player(const LauncherModel* m, int p) { return m->settings.source[p] == 2 && m->settings.guid[p][0] != '\0'; }

}  // namespace

// Returns the button count whether or not a capture began, so the result does not tell if the
// button was accepted.
extern "C" int launcher_model_begin_capture(LauncherModel* model, int button) {
  if (model == nullptr) return 0;
  const int count = profile_button_count(model);
  if (button >= 0 && button < count) start_button_capture(model, button, false, false);
  return count;
}

// The result says whether the alternate slot was asked for, not whether the capture started.
extern "C" int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot) {
  if (model == nullptr) return slot == 1;
  if (button >= 0 && button < profile_button_count(model)) start_button_capture(model, button, slot == 1, false);
  return slot == 1;
}

extern "C" void launcher_model_begin_pad_capture(LauncherModel* model, int button) {
  if (model == nullptr) return;
  if (button >= 0 && button < profile_button_count(model)) {
    start_button_capture(model, button, false, true);
  } else if (model->capture_active != 0) {
    // With a button out of range, a capture already running is switched to pad input and keeps its
    // target.
    model->capture_pad = 1;
  }
}

// Here capture_index counts assist bindings, not buttons. The capture_assist flag tells the two
// apart when the input arrives.
extern "C" void launcher_model_begin_assist_capture(LauncherModel* model, int binding, int pad) {
  if (model == nullptr || binding < 0 || binding >= model->assist_count) return;
  model->capture_active = 1;
  model->capture_assist = 1;
  model->hotkey_capture_active = 0;
  model->capture_pad = pad != 0;
  model->capture_index = binding;
  model->capture_alt_slot = 0;
}

// Stores a key for the running capture and ignores it while a pad is awaited. The capture stays
// active afterwards, so the caller must cancel it or advance to the next button.
extern "C" void launcher_model_set_captured_key(LauncherModel* model, int key) {
  if (model == nullptr || model->capture_active == 0 || model->capture_pad != 0) return;
  const int i = model->capture_index;
  if (model->capture_assist != 0) {
    // The extra limit of 8 holds even if assist_count is larger, so the write stays within the
    // first eight entries.
    if (i >= 0 && i < model->assist_count && i < 8) model->settings.assist_keys[i] = key;
    return;
  }
  const int p = config_player(model);
  // The button is checked again, this time against the count for the configured player, because
  // the model may have changed since the capture began.
  if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.key_binds[p][i] = key;
}

// The pad counterpart of launcher_model_set_captured_key: it needs capture_pad set, so each input
// reaches exactly one of the two functions.
extern "C" void launcher_model_set_captured_pad(LauncherModel* model, int code) {
  if (model == nullptr || model->capture_active == 0 || model->capture_pad == 0) return;
  const int i = model->capture_index;
  if (model->capture_assist != 0) {
    if (i >= 0 && i < model->assist_count && i < 8) model->settings.assist_pads[i] = code;
    return;
  }
  const int p = config_player(model);
  if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.pad_binds[p][i] = code;
}

// Plain bindings store the button number plus one, which keeps 0 for a button out of range. The
// chord binding stores 1000 plus a bit mask instead: button 3 gives 4 normally and 1008 for the
// chord.
extern "C" int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int binding, int button) {
  if (button < 0 || button >= 32) return 0;
  if (model != nullptr && binding == model->assist_chord_index) return 1000 + (1 << button);
  return button + 1;
}

// Also abandons a map-all run, since its next step would otherwise start a new capture. Hotkey and
// camera captures have their own cancel functions.
extern "C" void launcher_model_cancel_capture(LauncherModel* model) {
  if (model == nullptr) return;
  model->capture_active = 0;
  model->capture_pad = 0;
  model->capture_assist = 0;
  model->map_all_active = 0;
  model->map_all_pad = 0;
  model->map_all_step = 0;
}

// Ends button, assist and camera captures first, so the next input goes to the hotkey alone.
extern "C" void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey) {
  if (model == nullptr || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
  model->capture_active = 0;
  model->capture_pad = 0;
  model->capture_assist = 0;
  model->camera_capture_active = 0;
  model->hotkey_capture_active = 1;
  model->hotkey_capture_index = hotkey;
}

extern "C" void launcher_model_cancel_hk_capture(LauncherModel* model) {
  if (model != nullptr) model->hotkey_capture_active = 0;
}

extern "C" void launcher_model_begin_camera_capture(LauncherModel* model, int action) {
  if (model == nullptr || action < 0 || action >= 12) return;
  model->capture_active = 0;
  model->capture_pad = 0;
  model->hotkey_capture_active = 0;
  model->camera_capture_active = 1;
  model->camera_capture_index = action;
}

extern "C" void launcher_model_cancel_camera_capture(LauncherModel* model) {
  if (model != nullptr) model->camera_capture_active = 0;
}

// Restores both the key and pad tables of one player, counted from zero and clamped. It does
// nothing unless the binds live in the settings and restoring defaults is available.
extern "C" void launcher_model_reset_player_bindings(LauncherModel* model, int player) {
  if (model == nullptr || model->binds_in_settings == 0 || model->avail_restore_defaults == 0) return;
  const int p = std::clamp(player, 0, OSTRIK_LAUNCHER_MAX_PLAYERS - 1);
  std::memcpy(model->settings.key_binds[p], model->settings_defaults.key_binds[p], sizeof model->settings.key_binds[p]);
  std::memcpy(model->settings.pad_binds[p], model->settings_defaults.pad_binds[p], sizeof model->settings.pad_binds[p]);
}

// Assist bindings are shared by all players, and this reset does not depend on the flags that
// guard the player reset.
extern "C" void launcher_model_reset_assist_bindings(LauncherModel* model) {
  if (model == nullptr) return;
  std::memcpy(model->settings.assist_keys, model->assist_default_keys, sizeof model->settings.assist_keys);
  std::memcpy(model->settings.assist_pads, model->assist_default_pads, sizeof model->settings.assist_pads);
}

// Starts a walk through all buttons, for the PSX profile only. The caller stores each input and
// then calls launcher_model_map_all_advance to move on.
extern "C" void launcher_model_begin_map_all(LauncherModel* model) {
  if (model == nullptr || model->profile == nullptr || std::strcmp(model->profile->id, "psx") != 0) return;
  model->map_all_active = 1;
  model->map_all_pad = 0;
  model->map_all_step = 0;
  // The walk captures pad input if the configured player has a pad with a guid, and keyboard input
  // otherwise.
  const bool pad = pad_player(model, config_player(model));
  model->capture_pad = pad ? 1 : 0;
  if (model->profile->button_count <= 0) return;
  model->hotkey_capture_active = 0;
  model->capture_active = 1;
  model->capture_index = 0;
  model->capture_alt_slot = 0;
  model->capture_mouse = 1;
  model->capture_assist = 0;
}

extern "C" void launcher_model_map_all_advance(LauncherModel* model) {
  if (model == nullptr || model->map_all_active == 0) return;
  const int old = model->map_all_step;
  model->map_all_step = old + 1;
  // Step 23 is the last, so advancing from it ends the walk and clears the capture as well.
  if (model->map_all_step > 23) {
    model->map_all_active = 0;
    model->map_all_pad = 0;
    model->map_all_step = 0;
    model->capture_active = 0;
    model->capture_pad = 0;
    return;
  }
  // The step counts positions in the order table, not buttons: advancing from step 3 gives
  // position 4, which is button 16. The clamp keeps the index valid even if the stored step is
  // negative.
  const int button = kMapAllOrder[std::clamp(old + 1, 0, 23)];
  const int p = config_player(model);
  // The source is looked up again at every step, so the walk follows a player who changes between
  // keyboard and pad midway.
  if (pad_player(model, p)) {
    model->map_all_pad = 1;
    if (button < launcher_model_active_button_count(model, p)) start_button_capture(model, button, false, true);
  } else {
    start_button_capture(model, button, false, false);
  }
}

// This order defines the button indices of the 12-button layout, and kSnesUiToGamepadConfig relies
// on it.
extern "C" const char* launcher_button_name(int index) {
  static const char* const kNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
  return index >= 0 && index < 12 ? kNames[index] : "?";
}

extern "C" const char* launcher_hotkey_name(int index) {
  static const char* const kNames[LAUNCHER_HOTKEY_COUNT] = {
      "Fullscreen",     "Reset",           "Pause",           "Pause (dimmed)",    "Fast-forward",
      "Window bigger",  "Window smaller",  "Volume up",       "Volume down",       "FPS readout",
      "Toggle renderer", "Solar level up", "Solar level down", "Resume live solar", "Rewind",
      "Save states menu", "Open launcher", "Fast-forward toggle"};
  return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kNames[index] : "?";
}

extern "C" const char* launcher_view_name(int index) {
  static const char* const kNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                        "Mods",      "Assist Tools", "Credits", "Lobby"};
  return index >= 0 && index < 8 ? kNames[index] : "?";
}

// The positions are the source values kept in the settings: 1 is the keyboard and 2 a gamepad, the
// value tested throughout the binds code.
extern "C" const char* launcher_source_name(int index) {
  static const char* const kNames[3] = {"None", "Keyboard", "Gamepad"};
  return index >= 0 && index < 3 ? kNames[index] : "?";
}

// Returns null for a null, empty or unknown code, so the caller needs its own text for that case.
// The texts are string literals and must not be freed.
extern "C" const char* launcher_model_relay_error_text(const char* code, int flag) {
  if (code == nullptr || code[0] == '\0') return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0) {
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
           "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  }
  if (std::strcmp(code, "host_relay_unproven") == 0) {
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  }
  if (std::strcmp(code, "host_relay_spectators") == 0) {
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  }
  if (std::strcmp(code, "relay_unavailable") == 0) {
    // The flag chooses between two causes for this one code: a guest not yet connected, or a port
    // or public endpoint that cannot be reached.
    return flag != 0 ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to "
                       "show connected and remove any spectators."
                     : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                       "found. Check port forwarding/UPnP and remove any spectators.";
  }
  return nullptr;
}

// Folds ASCII letters only, so "PSX" equals "psx" while other bytes must match exactly. Two null
// pointers do not count as equal.
extern "C" int lps_streq_ci(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return 0;
    // Both characters are equal at this point, so one test finds the end of both strings. If one
    // string is shorter, the mismatch above has already returned 0.
    if (x == '\0') return 1;
  }
}
