/*
 * Turns keyboard, mouse and controller input into new bindings while the model has a capture open.
 * capture_event sorts the SDL events by kind, and the handlers check which capture is active,
 * store the input through the binds or model calls and then end the capture or move Map All on.
 * capture_frame adds a check of the pad's current state for the PSX D-pad. Both share s_wait_rest,
 * which holds back further player pad input after a Map All step until the pad is at rest, so
 * capture_reset has to clear it before a new run.
 */
#include "launcher/window/bind_capture.h"

#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/controls/launcher_controls.h"
#include "launcher/input/launcher_input.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"

namespace {

bool s_wait_rest = false;

bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

int player(const LauncherModel* m) { return m->config_player + 1; }
int slot(const LauncherModel* m) { return m->capture_alt_slot != 0 ? 1 : 0; }
bool multi_slot(const LauncherModel* m) { return m->profile != nullptr && m->profile->key_slots > 1; }

// Ends one finished step. During Map All it hands over to the next step instead of closing the
// capture, so code that needs the old Map All state must read it before this call.
void finish(LauncherModel* m) {
  if (m->map_all_active != 0) {
    launcher_model_map_all_advance(m);
  } else {
    launcher_model_cancel_capture(m);
  }
}

// Escape drops all three kinds of capture at once and leaves the bindings as they were.
void end_all(LauncherModel* m) {
  launcher_model_cancel_capture(m);
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 0;
}

// Stores the empty value for whatever is being captured: code 0 for keys and assist pads, kind 0
// for a player's pad button. It then finishes like a normal bind, so Backspace during Map All
// clears one button and goes on.
void clear_binding(LauncherModel* m) {
  const int index = m->capture_index;
  if (m->capture_pad != 0) {
    if (m->capture_assist != 0) {
      launcher_model_set_captured_pad(m, 0);
    } else {
      launcher_binds_set_pad_button(m, player(m), index, 0, 0, 0);
    }
  } else if (m->capture_assist != 0) {
    launcher_model_set_captured_key(m, 0);
  } else if (multi_slot(m)) {
    if (profile_is(m, "psx")) {
      launcher_binds_set_button_slot(m, player(m), index, slot(m), 0);
    } else {
      launcher_binds_set_field(m, player(m), index, slot(m), 0, -1);
    }
  } else {
    launcher_binds_set_button(m, player(m), index, 0);
  }
  finish(m);
}

void key_down(LauncherModel* m, const SDL_KeyboardEvent& key) {
  const SDL_Scancode sc = key.keysym.scancode;
  // Handled before everything else, so a fresh press of Backspace clears a binding and cannot be
  // bound itself.
  if (sc == SDL_SCANCODE_BACKSPACE && key.repeat == 0) {
    if (m->camera_capture_active != 0) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      m->camera_capture_active = 0;
    } else if (m->hotkey_capture_active != 0) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
      m->hotkey_capture_active = 0;
    } else if (m->capture_active != 0) {
      clear_binding(m);
    }
    return;
  }
  if (sc == SDL_SCANCODE_ESCAPE) {
    end_all(m);
    return;
  }
  if (m->camera_capture_active != 0) {
    launcher_binds_set_camera(m, m->camera_capture_index, sc);
    m->camera_capture_active = 0;
    return;
  }
  if (m->hotkey_capture_active != 0 && m->capture_active == 0) {
    // Scancodes 224 to 231 are the modifier keys. They leave the capture open so that the next key
    // brings them along in its mod field: Ctrl, then F5, is stored as F5 with Ctrl.
    if (sc >= 224 && sc <= 231) return;
    launcher_binds_set_hotkey(m, m->hotkey_capture_index, key.keysym.sym, key.keysym.mod);
    m->hotkey_capture_active = 0;
    return;
  }
  if (m->capture_active == 0 || m->capture_pad != 0) return;
  // A held key keeps sending repeats. As Map All moves on after each key, these would fill the
  // following buttons with the same key.
  if (m->map_all_active != 0 && key.repeat != 0) return;
  if (m->capture_assist != 0 && m->binds_in_settings != 0) {
    launcher_model_set_captured_key(m, sc);
  } else if (multi_slot(m)) {
    if (profile_is(m, "n64")) {
      launcher_binds_set_field(m, player(m), m->capture_index, slot(m), 1, sc);
    } else {
      launcher_binds_set_button_slot(m, player(m), m->capture_index, slot(m), sc);
    }
  } else {
    launcher_binds_set_button(m, player(m), m->capture_index, sc);
  }
  finish(m);
}

void mouse_down(LauncherModel* m, const SDL_MouseButtonEvent& button) {
  if (m->capture_active == 0 || m->capture_pad != 0 || !multi_slot(m) || m->capture_mouse == 0) return;
  if (button.button < 1 || button.button > 5) return;
  // Mouse buttons are stored as 513 to 517, above SDL's scancode range, which ends below 512, so
  // they share the key slots without a clash.
  launcher_binds_set_button_slot(m, player(m), m->capture_index, slot(m), 512 + button.button);
  finish(m);
}

// The pad that counts for the player's capture; -1 none, -2 any pad.
int64_t player_pad(const LauncherModel* m) {
  const int p = m->config_player;
  if (p < 0 || p >= OSTRIK_LAUNCHER_MAX_PLAYERS) return -1;
  // The pad index is the instance id plus one; 0 says no pad is set.
  if (m->settings.pad_index[p] > 0) return m->pad_instance_id[p];
  // Without a pad index the saved GUID is looked up among the connected pads, and the first match
  // counts.
  if (m->settings.source[p] == 2 && m->settings.guid[p][0] != '\0') {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      char guid[40];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
      if (std::strcmp(guid, m->settings.guid[p]) == 0) return SDL_JoystickGetDeviceInstanceID(i);
    }
  }
  return profile_is(m, "psx") || profile_is(m, "n64") ? -1 : -2;
}

bool pad_counts(const LauncherModel* m, SDL_JoystickID which) {
  const int64_t pad = player_pad(m);
  return pad == -2 || pad == which;
}

void after_pad_bind(LauncherModel* m) {
  // Read before finish, which may end Map All. The pad must come to rest after each step, or the
  // button still held would be taken for the next one too.
  const bool map_all = m->map_all_active != 0;
  finish(m);
  if (map_all) s_wait_rest = true;
}

// Takes input from whichever controller sent the event, with no check against player 1's pad. A
// refused input leaves the capture open.
void assist_pad(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int v = e.caxis.value;
    if (v < 20000 && v > -20000) return;
    // Each axis has two codes, the odd one for the positive direction. The left trigger is axis 4,
    // so a pull gives 100 + 8 + 1 = 109.
    launcher_model_set_captured_pad(m, 100 + 2 * e.caxis.axis + (v > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    uint32_t held = launcher_input_gamepad_button_mask(static_cast<uint32_t>(e.cbutton.which));
    // Adds the button of this event in case the mask does not hold it yet. A shift by 32 or more
    // would be undefined, hence the limit.
    if (e.cbutton.button < 32) held |= 1u << e.cbutton.button;
    int code = 0;
    // True when more than one bit is set, which makes a chord. Buttons 0 and 4 give the mask 17
    // and the code 1017.
    if ((held & (held - 1)) != 0) {
      code = 1000 + static_cast<int>(held);
    } else {
      const char* label = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(e.cbutton.button));
      // Select alone is not bound, as it is held together with single-button shortcuts on PSX. The
      // capture stays open, so Select plus another button can still become a chord.
      if (label != nullptr && std::strcmp(label, "back") == 0) return;  // "select"
      code = launcher_model_assist_pad_button_capture_binding(m, m->capture_index, e.cbutton.button);
    }
    if (code == 0) return;
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
  }
}

// On PSX the first four bindings accept only their own D-pad direction, SDL buttons 11 to 14 in
// order, and the other bindings refuse the D-pad.
bool psx_dpad_accepts(const LauncherModel* m, int button) {
  if (!profile_is(m, "psx")) return true;
  const int index = m->capture_index;
  if (index >= 0 && index <= 3) return button == 11 + index;
  return button < 11 || button > 14;
}

void player_pad_event(LauncherModel* m, const SDL_Event& e) {
  const SDL_JoystickID which = e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which;
  if (!pad_counts(m, which)) return;
  if (s_wait_rest) {
    if (launcher_input_gamepad_at_rest(static_cast<uint32_t>(which)) != 0) s_wait_rest = false;
    return;
  }
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int v = e.caxis.value;
    if (v > -20000 && v < 20000) return;
    // On PSX the stick axes 0 to 3 are taken only for bindings 16 to 23. The triggers, axes 4 and
    // 5, pass.
    if (profile_is(m, "psx") && e.caxis.axis <= 3 && !(m->capture_index >= 16 && m->capture_index <= 23)) return;
    // Kind 2 is an axis with its direction as -1 or 1, kind 1 a button, and kind 0 clears the
    // binding.
    launcher_binds_set_pad_button(m, player(m), m->capture_index, 2, e.caxis.axis, v < 0 ? -1 : 1);
    after_pad_bind(m);
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (!psx_dpad_accepts(m, e.cbutton.button)) return;
    launcher_binds_set_pad_button(m, player(m), m->capture_index, 1, e.cbutton.button, 0);
    after_pad_bind(m);
  }
}

}  // namespace

bool capture_active(const LauncherModel* m) {
  return m->capture_active != 0 || m->hotkey_capture_active != 0 || m->camera_capture_active != 0;
}

void capture_reset() { s_wait_rest = false; }

void capture_event(LauncherModel* m, const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: key_down(m, e.key); break;
    case SDL_MOUSEBUTTONDOWN: mouse_down(m, e.button); break;
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (m->capture_active == 0 || m->capture_pad == 0) return;
      if (m->capture_assist != 0 && m->binds_in_settings != 0) {
        assist_pad(m, e);
      } else if (e.type == SDL_CONTROLLERBUTTONUP) {
        const SDL_JoystickID which = e.cbutton.which;
        // A release binds nothing here. It only ends the wait once the player's pad is fully at
        // rest.
        if (s_wait_rest && pad_counts(m, which) && launcher_input_gamepad_at_rest(static_cast<uint32_t>(which)) != 0) {
          s_wait_rest = false;
        }
      } else {
        player_pad_event(m, e);
      }
      break;
    default: break;
  }
}

// Reads the pad's state rather than an event, so a D-pad direction is bound as soon as the mask
// shows it, and the wait for rest can end without a new event.
void capture_frame(LauncherModel* m) {
  if (m->capture_active == 0 || m->capture_pad == 0 || m->capture_assist != 0 || !profile_is(m, "psx")) return;
  const int64_t pad = player_pad(m);
  if (pad < 0) return;
  const uint32_t id = static_cast<uint32_t>(pad);
  if (s_wait_rest) {
    if (launcher_input_gamepad_at_rest(id) != 0) s_wait_rest = false;
    return;
  }
  const int index = m->capture_index;
  if (index < 0 || index > 3) return;
  // Only the bit of the wanted direction counts: binding 2 looks at bit 13, the D-pad's left.
  if ((launcher_input_gamepad_button_mask(id) & (1u << (11 + index))) == 0) return;
  launcher_binds_set_pad_button(m, player(m), index, 1, 11 + index, 0);
  after_pad_bind(m);
}
