// The SNES pad layouts in "config.ini": `GamepadMap` per player and the
// saved "Controller.<guid>" profiles.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/adapter_util.h"
#include "launcher/binds/bind_files.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/controls/launcher_controls.h"
#include "launcher/launcher_c_api.h"

using namespace launcher_binds;

// Indexed by button in launcher_button_name order, giving the slot in the config line. For example
// button 4, "A", reads slot 6, whose default token is "B", and button 10, "Start", reads slot 5.
extern "C" const int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

// Listed in config-line order, not launcher order; kSnesUiToGamepadConfig translates between the
// two.
const char* const kDefaultLayout[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                        "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

// Also drops a trailing carriage return, so files with Windows line endings parse the same.
std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of the first `key` line in section `section` of "config.ini";
// false when there is none.
bool find_entry(std::string_view section, std::string_view key, bool skip_semicolons, std::string* value) {
  std::string text;
  // A missing and an unreadable file both count as no entry, which leaves callers with their
  // defaults.
  if (read_file(g_launcher_config_path, &text) != FileState::read) return false;
  bool inside = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = strip(rest.substr(0, nl));
    // A last line without a newline is still handled: the rest becomes empty and the loop ends
    // after it.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#' || (skip_semicolons && line.front() == ';')) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // A header without a closing bracket ends the current section. Section names match without
      // regard to case, and a section that appears twice is searched in both places.
      inside = close != std::string_view::npos && equal_ci(line.substr(1, close - 1), section);
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string_view::npos || !equal_ci(trim(line.substr(0, eq)), key)) continue;
    *value = std::string(line.substr(eq + 1));
    // The first match wins, so a later duplicate of the key is ignored. The value is returned
    // untrimmed, and trimming is left to the caller.
    return true;
  }
  return false;
}

// Overwrites just the slots the value reaches and leaves the others as they were. "A, B" sets
// slots 0 and 1, and "A,,B" makes slot 1 empty, which snes_gamepad_label shows as unbound.
void parse_layout(std::string_view value, char out[12][48]) {
  // Anything from the first '#' on is a trailing comment and is cut off before splitting.
  value = value.substr(0, value.find('#'));
  for (int slot = 0; slot < 12 && !value.empty(); ++slot) {
    const size_t comma = value.find(',');
    copy_cell(out[slot], 48, trim(value.substr(0, comma)).substr(0, 47));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

std::string joined(const char tokens[12][48]) {
  std::string value;
  for (int i = 0; i < 12; ++i) {
    value += tokens[i];
    if (i < 11) value += ", ";
  }
  // Leaves room for the terminator in the 768-byte buffers that read the value back.
  if (value.size() > 767) value.resize(767);
  return value;
}

// Reads and writes both build the section name here, so even a shortened name leads to the same
// section.
std::string profile_section(const char* guid) {
  std::string s = std::string("Controller.") + guid;
  if (s.size() > 95) s.resize(95);
  return s;
}

// Turns player 1 or 2 into index 0 or 1, and gives -1 for another profile, another player number
// or an empty guid. It does not test that the player's source is a pad.
int snes_player(const LauncherModel* m, int player) {
  if (!is_snes_profile(m) || (player != 1 && player != 2)) return -1;
  return m->settings.guid[player - 1][0] != '\0' ? player - 1 : -1;
}

void write_profile_entry(const char* guid, const char* key, const std::string& value) {
  launcher_ini_kv_write(g_launcher_config_path, profile_section(guid).c_str(), key, value.c_str());
}

}  // namespace

extern "C" {

void snes_gamepad_read_config_order(int player_index, char out[12][48]) {
  // The defaults go in first, so a missing file, a missing line or a short list still leaves a
  // token in every slot it does not set.
  for (int i = 0; i < 12; ++i) copy_cell(out[i], 48, kDefaultLayout[i]);
  std::string value;
  try {
    if (find_entry("GamepadMap", player_index == 0 ? "Controls" : "ControlsP2", false, &value)) parse_layout(value, out);
  } catch (...) {
  }
}

void snes_gamepad_write_config_order(int player_index, const char tokens[12][48]) {
  try {
    launcher_ini_kv_write(g_launcher_config_path, "GamepadMap", player_index == 0 ? "Controls" : "ControlsP2",
                          joined(tokens).c_str());
  } catch (...) {
  }
}

// Writes the default layout to the player's line; the saved controller profiles are not touched.
void snes_gamepad_reset_player(int player_index) {
  char tokens[12][48];
  for (int i = 0; i < 12; ++i) copy_cell(tokens[i], 48, kDefaultLayout[i]);
  snes_gamepad_write_config_order(player_index, tokens);
}

// Reorders the config line into launcher button order, so out[b] belongs to button b.
void snes_gamepad_read_controls(int player_index, char out[12][48]) {
  char order[12][48];
  snes_gamepad_read_config_order(player_index, order);
  for (int b = 0; b < 12; ++b) copy_cell(out[b], 48, order[kSnesUiToGamepadConfig[b]]);
}

// Tokens match without regard to case, and both "Lb" and "L1" give "L1". A token that is not in
// the table is shown as it stands, so it stays visible to the user.
void snes_gamepad_label(const char* token, char out[32]) {
  if (out == nullptr) return;
  const std::string_view t = token != nullptr ? token : "";
  static const struct {
    const char* token;
    const char* label;
  } kLabels[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"}, {"Back", "Back"},     {"Guide", "Guide"},
                 {"Start", "Start"},       {"L1", "L1"},            {"Lb", "L1"},
                 {"R1", "R1"},             {"Rb", "R1"},            {"L2", "L2"},
                 {"R2", "R2"},             {"L3", "L3"},            {"R3", "R3"}};
  if (t.empty()) {
    copy_cell(out, 32, "(unbound)");
    return;
  }
  for (const auto& l : kLabels) {
    if (equal_ci(t, l.token)) {
      copy_cell(out, 32, l.label);
      return;
    }
  }
  copy_cell(out, 32, t);
}

// Returns 1 just for a non-empty value; a blank entry counts as absent. The output is cleared
// first, so it holds an empty string on every failure when there is room for one.
int snes_profile_get(const char* guid, const char* key, char* out, int size) {
  if (out != nullptr && size > 0) out[0] = '\0';
  if (guid == nullptr || key == nullptr) return 0;
  std::string value;
  try {
    if (!find_entry(profile_section(guid), key, true, &value)) return 0;
  } catch (...) {
    return 0;
  }
  value = std::string(trim(value));
  if (out != nullptr && size > 0) copy_cell(out, static_cast<size_t>(size), value);
  return value.empty() ? 0 : 1;
}

int launcher_binds_snes_profile_exists(const LauncherModel* model, int player) {
  const int i = snes_player(model, player);
  if (i < 0) return 0;
  char value[768];
  // Either a layout or a name is enough for the profile to exist; a deadzone alone is not.
  return snes_profile_get(model->settings.guid[i], "Controls", value, sizeof value) ||
         snes_profile_get(model->settings.guid[i], "Name", value, sizeof value);
}

// Works in two passes: players without a guid are first given a connected pad, then every pad
// player with a guid gets a name. The second pass relies on guids set by the first.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int count) {
  if (!is_snes_profile(model)) return;
  if (pads != nullptr && count > 0) {
    for (int i = 0; i < 2; ++i) {
      if (model->settings.source[i] != 2 || model->settings.guid[i][0] != '\0') continue;
      const char* other = model->settings.guid[1 - i];
      for (int n = 0; n < count; ++n) {
        // Skips the pad the other player holds, so one device is not given to both. If no other
        // pad is left, the player stays without a guid.
        if (pads[n].guid[0] == '\0' || std::strncmp(pads[n].guid, other, 40) == 0) continue;
        launcher_model_set_source(model, i, 2, static_cast<int>(pads[n].instance_id), pads[n].name, pads[n].guid);
        // A newly assigned pad brings its saved layout and deadzone with it. The player number
        // counts from one here.
        launcher_binds_apply_snes_pad_profile(model, i + 1);
        break;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (model->settings.source[i] != 2 || model->settings.guid[i][0] == '\0') continue;
    char name[64];
    // A saved name wins over the one the connected device reports.
    if (snes_profile_get(model->settings.guid[i], "Name", name, sizeof name)) {
      copy_cell(model->pad_name[i], 64, name);
      continue;
    }
    for (int n = 0; pads != nullptr && n < count; ++n) {
      if (std::strncmp(pads[n].guid, model->settings.guid[i], 40) != 0) continue;
      copy_cell(model->pad_name[i], 64, pads[n].name);
      model->pad_instance_id[i] = static_cast<int32_t>(pads[n].instance_id);
      break;
    }
  }
}

// Copies the saved profile into the player's live settings. Without a saved layout the current
// GamepadMap line stays, but the deadzone is always replaced.
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player) {
  const int i = snes_player(model, player);
  if (i < 0) return;
  const char* guid = model->settings.guid[i];
  char value[768];
  if (snes_profile_get(guid, "Controls", value, sizeof value)) {
    launcher_ini_kv_write(g_launcher_config_path, "GamepadMap", i == 0 ? "Controls" : "ControlsP2", value);
  }
  // A missing deadzone becomes 10. Text that is not a number reads as 0, and a value such as 150
  // is limited to 100.
  model->settings.deadzone[i] =
      snes_profile_get(guid, "Deadzone", value, sizeof value) ? std::clamp(std::atoi(value), 0, 100) : 10;
  if (snes_profile_get(guid, "Name", value, sizeof value)) copy_cell(model->pad_name[i], 64, value);
  reload_player_display(model, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel* model, int player) {
  const int i = snes_player(model, player);
  if (i < 0) return;
  char layout[12][48];
  // The layout comes from the player's GamepadMap line, not from the model, so changes must
  // already be written there before a save can pick them up.
  snes_gamepad_read_config_order(i, layout);
  const char* guid = model->settings.guid[i];
  write_profile_entry(guid, "Controls", joined(layout));
  write_profile_entry(guid, "Deadzone", std::to_string(std::clamp(model->settings.deadzone[i], 0, 100)));
  // An empty name in the model does not overwrite the saved one.
  if (model->pad_name[i][0] != '\0') write_profile_entry(guid, "Name", model->pad_name[i]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name) {
  const int i = snes_player(model, player);
  if (i < 0 || name == nullptr || name[0] == '\0') return;
  write_profile_entry(model->settings.guid[i], "Name", name);
  write_profile_entry(model->settings.guid[i], "NameCustom", "1");
  copy_cell(model->pad_name[i], 64, name);
}

// The entries are blanked, not removed. That is enough, because snes_profile_get treats an empty
// value as absent and the profile then no longer exists for launcher_binds_snes_profile_exists.
// The player keeps the pad and the live layout.
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player) {
  const int i = snes_player(model, player);
  if (i < 0) return;
  const char* guid = model->settings.guid[i];
  write_profile_entry(guid, "Controls", "");
  write_profile_entry(guid, "Name", "");
  write_profile_entry(guid, "Deadzone", "");
  write_profile_entry(guid, "NameCustom", "0");
}

// Returns null unless the file was read, with the length already set to 0. The buffer is handed to
// the caller and is not released here.
char* read_whole(const char* path, long* length) {
  if (length != nullptr) *length = 0;
  char* bytes = nullptr;
  size_t size = 0;
  if (launcher_read_whole_file(path, &bytes, &size) != LAUNCHER_FILE_READ) return nullptr;
  if (length != nullptr) *length = static_cast<long>(size);
  return bytes;
}

}  // extern "C"
