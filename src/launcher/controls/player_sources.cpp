// Player sources, pad modes, deadzones, mouse and gyro, and the skip
// confirmation.
#include <algorithm>
#include <cstring>

#include "launcher/binds/bind_files.h"
#include "launcher/controls/launcher_controls.h"

namespace {

int clamp_player(int p) { return std::clamp(p, 0, OSTRIK_LAUNCHER_MAX_PLAYERS - 1); }

// A player's pad mode follows its source only when both availability flags are set and the profile
// has no usable pad-mode list. A null profile counts as having none. With a list, the modes are
// the profile's own values, so the fixed 1 and 2 written below are kept out.
bool pad_modes_apply(const LauncherModel* m) {
  return m->avail_pad_modes != 0 && m->pad_modes_per_player != 0 &&
         (m->profile == nullptr || m->profile->pad_mode_count <= 0 || m->profile->pad_mode_list == nullptr);
}

// The pad-mode slot a player's mode and button count use: player 0 has
// slot 0, every later player slot 1.
int mode_slot(int player) { return player <= 0 ? 0 : 1; }

// Reads the source already stored for the player, so it must run after that changes: keyboard
// gives mode 2, gamepad mode 1. Source 0 leaves the mode as it was.
void follow_source(LauncherModel* m, int p) {
  if (!pad_modes_apply(m)) return;
  if (m->settings.source[p] == 1) m->settings.pad_modes[p] = 2;
  if (m->settings.source[p] == 2) m->settings.pad_modes[p] = 1;
}

// Index 0 can stand for "no pad" because launcher_model_set_source stores the pad number plus one.
void clear_pad_identity(LauncherModel* m, int p) {
  m->pad_instance_id[p] = 0;
  m->settings.pad_index[p] = 0;
  m->pad_name[p][0] = '\0';
  m->settings.guid[p][0] = '\0';
}

}  // namespace

// Steps 0, 1, 2 and back to 0. The stored pad name, guid and index are not touched, so cycling
// round to the gamepad again shows the earlier label. The clamped player is returned even for a
// null model.
extern "C" int launcher_model_cycle_player_src(LauncherModel* model, int player) {
  const int p = clamp_player(player);
  if (model == nullptr) return p;
  model->settings.source[p] = (model->settings.source[p] + 1) % 3;
  follow_source(model, p);
  return p;
}

extern "C" void launcher_model_set_source(LauncherModel* model, int player, int type, int pad, const char* name,
                                          const char* guid) {
  if (model == nullptr) return;
  const int p = clamp_player(player);
  model->settings.source[p] = std::clamp(type, 0, 2);
  if (type == 2) {
    model->pad_instance_id[p] = pad;
    // Stored one higher so that pad 0 becomes 1 and stays distinct from the cleared value 0.
    model->settings.pad_index[p] = pad + 1;
    launcher_binds::copy_cell(model->pad_name[p], 64, name != nullptr ? name : "Gamepad");
    launcher_binds::copy_cell(model->settings.guid[p], 40, guid != nullptr ? guid : "");
  } else {
    clear_pad_identity(model, p);
  }
  if (pad_modes_apply(model)) {
    if (type == 2) model->settings.pad_modes[p] = 1;
    if (type == 1) model->settings.pad_modes[p] = 2;
  }
}

// The mouse belongs to player 0 alone. Switching it off also puts that player on the keyboard and
// drops the pad identity.
extern "C" void launcher_model_set_mouse_source(LauncherModel* model, int on) {
  if (model == nullptr || model->avail_mouse == 0) return;
  model->settings.source[0] = 1;
  clear_pad_identity(model, 0);
  if (pad_modes_apply(model)) model->settings.pad_modes[0] = 2;
  model->settings.mouse_enabled = on != 0;
}

extern "C" void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode) {
  if (model == nullptr || model->avail_pad_modes == 0 || model->pad_modes_per_player == 0) return;
  const int slot = mode_slot(clamp_player(player));
  const LauncherSystemProfile* prof = model->profile;
  if (prof != nullptr && prof->pad_mode_list != nullptr && prof->pad_mode_count > 0) {
    // With a profile list, only a value found in it is stored; an unknown mode is ignored, not
    // clamped.
    for (int i = 0; i < prof->pad_mode_count; ++i) {
      if (prof->pad_mode_list[i].value == mode) model->settings.pad_modes[slot] = mode;
    }
    return;
  }
  // Without a list the mode is forced into 1..2, so 0 becomes 1 and 7 becomes 2.
  const int m = std::clamp(mode, 1, 2);
  if (m != 2 && model->settings.source[slot] == 1) return;  // the keyboard is digital only
  model->settings.pad_modes[slot] = m;
}

extern "C" int launcher_model_active_button_count(const LauncherModel* model, int player) {
  if (model == nullptr || model->profile == nullptr) return 12;
  const LauncherSystemProfile* prof = model->profile;
  // The profile's own count stands when the current mode matches no list entry. If entries share a
  // value, the last one wins, as the loop does not stop early.
  int count = prof->button_count;
  if (prof->pad_mode_list != nullptr && prof->pad_mode_count > 0) {
    const int mode = model->settings.pad_modes[mode_slot(clamp_player(player))];
    for (int i = 0; i < prof->pad_mode_count; ++i) {
      if (prof->pad_mode_list[i].value == mode) count = prof->pad_mode_list[i].button_count;
    }
  }
  // Holds the result within the launcher's button limit even if a profile table states more.
  return std::clamp(count, 0, OSTRIK_LAUNCHER_MAX_BUTTONS);
}

extern "C" void launcher_model_set_deadzone(LauncherModel* model, int player, int value) {
  if (model != nullptr) model->settings.deadzone[clamp_player(player)] = std::clamp(value, 0, 100);
}

extern "C" int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta) {
  if (model == nullptr) return 0;
  int& dz = model->settings.deadzone[clamp_player(player)];
  // The sum is clamped, not the step: 95 with a delta of 10 stores and returns 100.
  dz = std::clamp(dz + delta, 0, 100);
  return dz;
}

// A gamepad shows its real name, then its guid, then plain "Gamepad". The first two point into the
// model, so the text changes when the player's source is set again.
extern "C" const char* launcher_model_player_src_label(const LauncherModel* model, int player) {
  if (model == nullptr) return "None";
  const int p = clamp_player(player);
  switch (model->settings.source[p]) {
    case 1:
      return p == 0 && model->avail_mouse != 0 && model->settings.mouse_enabled != 0 ? "Keyboard + Mouse" : "Keyboard";
    case 2:
      if (model->pad_name[p][0] != '\0' && std::strcmp(model->pad_name[p], "Gamepad") != 0) return model->pad_name[p];
      if (model->settings.guid[p][0] != '\0') return model->settings.guid[p];
      return "Gamepad";
    default:
      return "None";
  }
}

extern "C" void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value) {
  if (model != nullptr) model->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

extern "C" void launcher_model_toggle_mouse_invert_x(LauncherModel* model) {
  if (model != nullptr) model->settings.mouse_invert_x = model->settings.mouse_invert_x == 0;
}

extern "C" void launcher_model_toggle_mouse_invert_y(LauncherModel* model) {
  if (model != nullptr) model->settings.mouse_invert_y = model->settings.mouse_invert_y == 0;
}

extern "C" void launcher_model_set_mouse_bind(LauncherModel* model, int button, int input) {
  if (model == nullptr || button < 0 || button > 2) return;
  // Every negative input is stored as the single value -1.
  model->settings.mouse_bind[button] = input < 0 ? -1 : input;
}

extern "C" void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value) {
  // Unlike the mouse sensitivity, this is dropped when the gyro is unavailable.
  if (model != nullptr && model->avail_gyro != 0) model->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

// Switching the skip off takes effect at once. Switching it on only raises the confirmation flag;
// the setting itself changes in launcher_model_skip_confirm, and launcher_model_skip_cancel lowers
// the flag without touching it.
extern "C" void launcher_model_request_skip_toggle(LauncherModel* model) {
  if (model == nullptr) return;
  if (model->settings.skip_launcher != 0) {
    model->settings.skip_launcher = 0;
  } else {
    model->confirm_skip_launcher = 1;
  }
}

extern "C" void launcher_model_skip_confirm(LauncherModel* model) {
  if (model == nullptr) return;
  model->settings.skip_launcher = 1;
  model->confirm_skip_launcher = 0;
}

extern "C" void launcher_model_skip_cancel(LauncherModel* model) {
  if (model != nullptr) model->confirm_skip_launcher = 0;
}
