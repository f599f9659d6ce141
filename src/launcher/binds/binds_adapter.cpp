// The binds adapter: the profile's store, its label caches and the hotkeys.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/adapter_util.h"
#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/launcher_hotkeys.h"
#include "launcher/binds/launcher_keybinds.h"
#include "launcher/binds/pad_binds.h"

extern "C" {
// launcher_binds_load replaces this path; the default stands until then and whenever the host
// passes no config path.
char g_launcher_config_path[1024] = "config.ini";
// An empty string means the host gave no binds file; binds_path() turns that into null.
char g_launcher_keybinds_path[1024] = "";
// Maps a row of the GBA bind list to the button number in the ostrikui_keybinds store. Row 4 is
// store button 0, and store buttons 2 and 3 have no row here.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// The same mapping for the profiles with 12 rows; row 0 is store button 8, and each store button
// from 0 to 11 appears once.
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
}

namespace launcher_binds {

namespace {
// Set by launcher_binds_load from the binds path, so it must be derived again whenever that path
// changes.
char g_pad_store_path[1024] = "input.ini";
}

// Accepts a null model, profile or id and answers false, so a true result also proves that the
// model and its profile can be read.
bool profile_is(const LauncherModel* model, const char* id) {
  return model != nullptr && model->profile != nullptr && model->profile->id != nullptr &&
         std::strcmp(model->profile->id, id) == 0;
}

// The result points into the shared buffer, so its text changes with the next launcher_binds_load.
const char* binds_path() { return g_launcher_keybinds_path[0] != '\0' ? g_launcher_keybinds_path : nullptr; }

const char* pad_store_path() { return g_pad_store_path; }

// The cell must have room for 32 bytes, the row size of the model's label caches; longer text is
// cut at 31.
void set_label(char* cell, std::string_view text) { copy_cell(cell, 32, text); }

// Callers test for -1 before they index the per-player arrays. Player 1 gives 0; 0 or a number
// above the maximum gives -1.
int player_index(int player) { return player >= 1 && player <= OSTRIK_LAUNCHER_MAX_PLAYERS ? player - 1 : -1; }

// Needs a non-null model and an index that player_index has accepted; neither is checked here.
std::string pad_display_name(const LauncherModel* model, int index) {
  const char* name = model->pad_name[index];
  if (name[0] != '\0' && std::strcmp(name, "Gamepad") != 0) return name;
  // strnlen stops at 40 characters, so the read stays bounded even when no terminator comes
  // sooner.
  const std::string guid(model->settings.guid[index], ::strnlen(model->settings.guid[index], 40));
  if (guid.empty()) return "Controller";
  if (guid.size() < 8) return "Controller " + guid;
  // The escaped bytes are the UTF-8 ellipsis. A GUID of 32 characters shows those from position 24
  // on.
  return "Controller \xE2\x80\xA6" + guid.substr(guid.size() - 8);
}

}  // namespace launcher_binds

using namespace launcher_binds;

namespace {

const char* kUnbound = "(unbound)";

bool player_on_pad(const LauncherModel* m, int i) { return m->settings.source[i] == 2; }
const char* guid_of(const LauncherModel* m, int i) { return m->settings.guid[i]; }

void label_key(char* cell, int32_t scancode) {
  char text[32];
  scancode_label(scancode, text);
  set_label(cell, text);
}

// Slot and device choose the binding in the N64 store, which knows no players. Type 0 and value -1
// are the starting values for an unbound entry.
void n64_label(char* cell, int device, int input, int slot) {
  int type = 0, value = -1;
  oku_n64_binds_get(binds_path(), device, input, slot, &type, &value);
  char text[32];
  oku_n64_binds_label(type, value, text, sizeof text);
  set_label(cell, text);
}

// Runs over every player number; reload_player_display itself returns early for players the
// profile does not show.
void reload_all(LauncherModel* m) {
  for (int p = 1; p <= OSTRIK_LAUNCHER_MAX_PLAYERS; ++p) reload_player_display(m, p);
}

}  // namespace

extern "C" {

// Returns one of the two static row tables, so the caller must not free it. `count` may be null;
// when given, it bounds the rows that may be read: 10 for GBA, 12 for any other profile.
const int* active_kb_index(const LauncherModel* model, int* count) {
  const bool gba = profile_is(model, "gba");
  if (count != nullptr) *count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

int is_n64_profile(const LauncherModel* model) { return profile_is(model, "n64"); }
int is_snes_profile(const LauncherModel* model) { return profile_is(model, "snes"); }
int is_gb_profile(const LauncherModel* model) { return profile_is(model, "gb") || profile_is(model, "gbc"); }

// `out` must hold 32 bytes. This is the text for the screen, with "(unbound)" where
// key_name_or_none, used for files, gives "None".
void scancode_label(int32_t scancode, char out[32]) {
  if (out == nullptr) return;
  // Must come before the SDL lookup: 513 to 517 are above SDL's scancode range and would otherwise
  // show as unbound. 514 gives "Mouse2".
  if (scancode >= 513 && scancode <= 517) {
    std::snprintf(out, 32, "Mouse%d", scancode - 512);
    return;
  }
  const char* name =
      scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)) : "";
  copy_cell(out, 32, name != nullptr && name[0] != '\0' ? name : kUnbound);
}

void genesis_pad_label(int kind, int index, int direction, char out[32]) {
  if (out == nullptr) return;
  if (kind == 2) {
    const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    // Only a negative direction gets "-"; zero counts as "+". Axis 0 with direction -1 reads
    // "leftx-".
    copy_cell(out, 32, std::string(axis != nullptr ? axis : "axis") + (direction < 0 ? "-" : "+"));
  } else if (kind == 1) {
    const char* button = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    copy_cell(out, 32, button != nullptr ? button : kUnbound);
  } else {
    copy_cell(out, 32, kUnbound);
  }
}

// Sets the paths, fills the profile's store, then copies its binds into the model's label caches.
// The order matters: the stores are opened through binds_path() and pad_store_path(), and the
// labels are read from the stores.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* binds_path_in) {
  copy_cell(g_launcher_config_path, sizeof g_launcher_config_path,
            config_path != nullptr && config_path[0] != '\0' ? config_path : "config.ini");
  copy_cell(g_launcher_keybinds_path, sizeof g_launcher_keybinds_path, binds_path_in != nullptr ? binds_path_in : "");
  // Comes after the binds path is copied, because binds_path() reads that buffer.
  oku_pad_binds_sibling_path(binds_path() != nullptr ? binds_path() : "", "input.ini", g_pad_store_path,
                             sizeof g_pad_store_path);
  // The paths are already stored at this point, so a call without a model still changes them for
  // later calls.
  if (model == nullptr) return;
  if (profile_is(model, "psx")) {
    oku_psx_binds_init(binds_path());
    oku_psx_pad_binds_init(pad_store_path());
    launcher_binds_hydrate_psx_pad_names(model);
  } else if (profile_is(model, "n64")) {
    oku_n64_binds_init(binds_path());
    oku_n64_pad_binds_init(pad_store_path());
  } else if (profile_is(model, "nes")) {
    // With the binds in the settings, the NES store is not opened and the two light-gun switches
    // come from there. A negative setting means off; 0 and above mean on.
    if (model->binds_in_settings != 0) {
      model->zapper_mouse = model->settings.zapper_mouse >= 0;
      model->zapper_crosshair = model->settings.zapper_crosshair >= 0;
    } else {
      oku_nes_binds_init(binds_path());
      // Both switches start as on, and the store's answer replaces them.
      int mouse = 1, crosshair = 1;
      oku_nes_zapper_get(binds_path(), &mouse, &crosshair);
      model->zapper_mouse = mouse != 0;
      model->zapper_crosshair = crosshair != 0;
    }
  } else if (profile_is(model, "genesis")) {
    oku_genesis_binds_init(binds_path());
  } else if (is_gb_profile(model)) {
    oku_gb_binds_init(binds_path());
  } else {
    // SNES, GBA and any profile not named above share this store.
    ostrikui_keybinds_init(binds_path());
  }
  reload_all(model);
  // Camera keys belong to no player, so reload_all does not fill their labels.
  if (profile_is(model, "nes") && model->binds_in_settings == 0) launcher_binds_refresh_camera(model);
  // The hotkeys live in the config file rather than the binds file and are loaded for every
  // profile.
  launcher_hotkey_labels_load(g_launcher_config_path, model->hotkey_label_cache);
}

// Renews the per-player labels only; camera and hotkey labels stay as they are.
void launcher_binds_refresh(LauncherModel* model) {
  if (model != nullptr) reload_all(model);
}

// Copies one player's binds from the profile's store into the model's label cells. It changes no
// bind, so setters can call it after any write. Each branch has its own row count and player
// limit, and players beyond that limit keep their cells untouched.
void reload_player_display(LauncherModel* model, int player) {
  const int i = player_index(player);
  if (model == nullptr || model->profile == nullptr || i < 0) return;
  // Pointers to 32-byte rows, so keys[b] is the whole cell that set_label expects.
  char (*keys)[32] = model->key_label_cache[i];
  char (*alts)[32] = model->alt_key_label_cache[i];
  char (*pads)[32] = model->pad_label_cache[i];
  if (profile_is(model, "psx")) {
    for (int b = 0; b < 24; ++b) {
      label_key(keys[b], oku_psx_binds_get_slot(binds_path(), i, b, 0));
      label_key(alts[b], oku_psx_binds_get_slot(binds_path(), i, b, 1));
      // The store may fill up to 48 bytes, but set_label keeps only 31 of them.
      char text[48];
      oku_psx_pad_binds_label(pad_store_path(), guid_of(model, i), b, text, sizeof text);
      set_label(pads[b], text);
    }
  } else if (profile_is(model, "nes")) {
    // These binds are not in the store, so the cells are left to whoever owns the settings.
    if (model->binds_in_settings != 0) return;
    // The store holds four players; for a fifth or later one the key is taken as 0, which shows
    // "(unbound)".
    for (int b = 0; b < 8; ++b) label_key(keys[b], i < 4 ? oku_nes_binds_get(binds_path(), i, b) : 0);
  } else if (profile_is(model, "genesis")) {
    if (i > 1) return;
    for (int b = 0; b < 12; ++b) {
      label_key(keys[b], oku_genesis_binds_get_key(binds_path(), i, b));
      int kind = 0, index = 0, direction = 0;
      oku_genesis_binds_get_pad(binds_path(), i, b, &kind, &index, &direction);
      genesis_pad_label(kind, index, direction, pads[b]);
    }
  } else if (is_gb_profile(model)) {
    if (i != 0) return;
    for (int b = 0; b < 8; ++b) {
      label_key(keys[b], oku_gb_binds_get_slot(binds_path(), b, 0));
      label_key(alts[b], oku_gb_binds_get_slot(binds_path(), b, 1));
    }
  } else if (is_n64_profile(model)) {
    for (int b = 0; b < 18; ++b) {
      // Device 0, the keyboard, is read without a player number, so every player shows the same
      // N64 keys. The pad label below depends on the player's GUID.
      n64_label(keys[b], 0, b, 0);
      char text[48];
      oku_n64_pad_binds_source(pad_store_path(), guid_of(model, i), b, text, sizeof text);
      set_label(pads[b], text);
    }
  } else {
    if (i > 1) return;
    int count = 0;
    const int* rows = active_kb_index(model, &count);
    // This store numbers players from 1, while the other stores here take the index from 0. For
    // GBA, row 4 reads store button 0.
    for (int b = 0; b < count; ++b) label_key(keys[b], ostrikui_keybinds_get_button(i + 1, rows[b]));
    if (is_snes_profile(model)) {
      char tokens[12][48];
      snes_gamepad_read_controls(i, tokens);
      for (int b = 0; b < 12; ++b) snes_gamepad_label(tokens[b], pads[b]);
    }
  }
}

// Sets the first key of a button. N64, PSX and Game Boy pass the work on to the slot and field
// setters; the others write their store and renew just this one label.
void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t scancode) {
  const int i = player_index(player);
  if (model == nullptr || model->profile == nullptr || i < 0) return;
  if (is_n64_profile(model)) {
    // Type 1 is a key binding, which set_field files under the keyboard device even when the
    // player uses a pad.
    launcher_binds_set_field(model, player, button, 0, 1, scancode);
  } else if (profile_is(model, "psx")) {
    launcher_binds_set_button_slot(model, player, button, 0, scancode);
  } else if (profile_is(model, "nes")) {
    if (button < 0 || button >= 8) return;
    oku_nes_binds_set(binds_path(), i, button, scancode);
    // The label is read back from the store rather than made from `scancode`, so it shows what the
    // store really holds.
    label_key(model->key_label_cache[i][button], i < 4 ? oku_nes_binds_get(binds_path(), i, button) : 0);
  } else if (i > 1) {
    return;
  } else if (profile_is(model, "genesis")) {
    if (button < 0 || button >= 12) return;
    oku_genesis_binds_set_key(binds_path(), i, button, scancode);
    label_key(model->key_label_cache[i][button], oku_genesis_binds_get_key(binds_path(), i, button));
  } else if (is_gb_profile(model)) {
    launcher_binds_set_button_slot(model, player, button, 0, scancode);
  } else {
    int count = 0;
    const int* rows = active_kb_index(model, &count);
    if (button < 0 || button >= count) return;
    ostrikui_keybinds_set_button(player, rows[button], scancode);
    // This store needs an explicit save after a change, unlike the console stores, which write
    // their file on every set.
    ostrikui_keybinds_save();
    label_key(model->key_label_cache[i][button], ostrikui_keybinds_get_button(player, rows[button]));
  }
}

// Serves only the two profiles with a first and a second key; for any other profile the call does
// nothing.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t scancode) {
  const int i = player_index(player);
  if (model == nullptr || i < 0) return;
  if (is_gb_profile(model)) {
    if (i != 0 || button < 0 || button >= 8) return;
    oku_gb_binds_set_slot(binds_path(), button, slot, scancode);
    // The whole player is reloaded because the Game Boy store removes a key from its old place
    // when it is bound to a new one, so another row may have changed too.
    reload_player_display(model, 1);
  } else if (profile_is(model, "psx")) {
    if (button < 0 || button >= 24) return;
    oku_psx_binds_set_slot(binds_path(), i, button, slot, scancode);
    // Both keys of all 24 rows are read again, not just the one that was set; the pad labels
    // cannot change here and are skipped.
    for (int b = 0; b < 24; ++b) {
      label_key(model->key_label_cache[i][b], oku_psx_binds_get_slot(binds_path(), i, b, 0));
      label_key(model->alt_key_label_cache[i][b], oku_psx_binds_get_slot(binds_path(), i, b, 1));
    }
  }
}

// Sets one typed N64 binding. The null test for the model is inside is_n64_profile.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int type, int value) {
  const int i = player_index(player);
  if (!is_n64_profile(model) || i < 0 || input < 0 || input >= 18) return;
  // A key always goes to device 0. Other types go to device 1 if the player uses a pad, else to
  // device 0: type 2 with source 2 gives 1, type 1 with source 2 gives 0.
  const int device = type != 1 && player_on_pad(model, i) ? 1 : 0;
  oku_n64_binds_set(binds_path(), device, input, slot, type, value);
  // The N64 binds are shared by all players, so every player's labels may be out of date.
  reload_all(model);
}

// Binds a pad button or axis. PSX and N64 file it under the pad's GUID, SNES and Genesis under the
// player. Profiles without a branch here ignore the call.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int kind, int index, int direction) {
  const int i = player_index(player);
  if (model == nullptr || model->profile == nullptr || i < 0) return;
  const bool psx = profile_is(model, "psx"), n64 = is_n64_profile(model);
  if (psx || n64) {
    // Without a GUID there is no entry to write under, so nothing is changed.
    if (button < 0 || button >= (psx ? 24 : 18) || guid_of(model, i)[0] == '\0') return;
    const char* guid = guid_of(model, i);
    char text[48];
    if (psx) {
      oku_psx_pad_binds_set(pad_store_path(), guid, button, kind, index, direction);
      oku_psx_pad_binds_remember(pad_store_path(), guid, model->pad_name[i], -1);
      oku_psx_pad_binds_label(pad_store_path(), guid, button, text, sizeof text);
    } else {
      oku_n64_pad_binds_set(pad_store_path(), guid, button, kind, index, direction);
      oku_n64_pad_binds_remember(pad_store_path(), guid, model->pad_name[i], -1);
      oku_n64_pad_binds_source(pad_store_path(), guid, button, text, sizeof text);
      // Turns the kind into the type numbers of "input.cfg". Kind 2 with index 1 and direction -1
      // becomes type 4 with value 1; an unknown kind becomes type 0 with value -1. This second
      // write goes to device 1, which all pads share, while the write above is per GUID.
      const int type = kind == 1 ? 2 : kind == 2 ? (direction >= 0 ? 3 : 4) : 0;
      oku_n64_binds_set(binds_path(), 1, button, 0, type, type != 0 ? index : -1);
    }
    set_label(model->pad_label_cache[i][button], text);
  } else if (is_snes_profile(model)) {
    if (i > 1 || button < 0 || button >= 12) return;
    // The order is that of SDL's controller buttons, so `index` can be used directly: 0 is "A", 9
    // is "Lb", 14 is "DpadRight".
    static const char* const kButtons[15] = {"A",  "B",  "X",  "Y",  "Back",   "Guide",    "Start",   "L3",
                                             "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
    // Stays empty for any kind but 1 and 2, and the empty token then clears the button's place in
    // the layout.
    std::string token;
    if (kind == 1) {
      if (index < 0 || index > 14) return;
      token = kButtons[index];
    } else if (kind == 2) {
      // Axes 4 and 5 are SDL's left and right triggers. Stick axes, or a negative direction, end
      // the call before anything is written.
      if (index == 4 && direction >= 0) {
        token = "L2";
      } else if (index == 5 && direction >= 0) {
        token = "R2";
      } else {
        return;
      }
    }
    char layout[12][48];
    // The layout is read, changed in one place and written back whole, so the other 11 buttons
    // keep their tokens. kSnesUiToGamepadConfig leads from the row on screen to the place in the
    // config.
    snes_gamepad_read_config_order(i, layout);
    copy_cell(layout[kSnesUiToGamepadConfig[button]], 48, token);
    snes_gamepad_write_config_order(i, layout);
    snes_gamepad_label(layout[kSnesUiToGamepadConfig[button]], model->pad_label_cache[i][button]);
  } else if (profile_is(model, "genesis")) {
    if (i > 1 || button < 0 || button >= 12) return;
    oku_genesis_binds_set_pad(binds_path(), i, button, kind, index, direction);
    int k = 0, x = 0, d = 0;
    oku_genesis_binds_get_pad(binds_path(), i, button, &k, &x, &d);
    genesis_pad_label(k, x, d, model->pad_label_cache[i][button]);
  }
}

// Puts the player's binds back to the defaults of the profile's store, then renews the labels.
// What is reset depends on the input in use, as the N64 and PSX branches show.
void launcher_binds_reset_player(LauncherModel* model, int player) {
  const int i = player_index(player);
  if (model == nullptr || model->profile == nullptr || i < 0) return;
  if (is_n64_profile(model)) {
    // A pad bind is kept both under the GUID and in device 1, so both are reset together.
    if (player_on_pad(model, i) && guid_of(model, i)[0] != '\0') {
      oku_n64_pad_binds_reset(pad_store_path(), guid_of(model, i));
      oku_n64_binds_reset_device(binds_path(), 1);
    } else {
      oku_n64_binds_reset_device(binds_path(), 0);
    }
    // The reset device serves all players, so one player's reload would not be enough.
    reload_all(model);
    return;
  }
  if (profile_is(model, "psx")) {
    // The GUID alone decides: with one, only that pad's binds are reset and the keys stay; without
    // one, the player's keys are reset.
    if (guid_of(model, i)[0] != '\0') {
      oku_psx_pad_binds_reset(pad_store_path(), guid_of(model, i));
    } else {
      oku_psx_binds_reset(binds_path(), i);
    }
  } else if (profile_is(model, "nes")) {
    oku_nes_binds_reset(binds_path(), i);
  } else if (i > 1) {
    return;
  } else if (profile_is(model, "genesis")) {
    oku_genesis_binds_reset(binds_path(), i);
  } else if (is_gb_profile(model)) {
    if (i != 0) return;
    oku_gb_binds_reset(binds_path());
  } else {
    // This call takes the player number from 1, the SNES pad reset below the index from 0.
    ostrikui_keybinds_reset_player(player);
    ostrikui_keybinds_save();
    if (is_snes_profile(model)) snes_gamepad_reset_player(i);
  }
  reload_player_display(model, player);
}

// Works for every profile, since the hotkeys are in the config file; the label cache is passed
// along with the change.
void launcher_binds_set_hotkey(LauncherModel* model, int index, int32_t keycode, uint32_t modifiers) {
  if (model == nullptr) return;
  launcher_hotkey_write(g_launcher_config_path, index, keycode, modifiers, model->hotkey_label_cache);
}

// Changes only the store; the model's own two light-gun fields are not touched here.
void launcher_binds_set_zapper(int mouse, int crosshair) { oku_nes_zapper_set(binds_path(), mouse, crosshair); }

void launcher_binds_set_camera(LauncherModel* model, int action, int32_t scancode) {
  // The limit of 12 guards the label array as well as the store.
  if (!profile_is(model, "nes") || model->binds_in_settings != 0 || action < 0 || action >= 12) return;
  oku_nes_camera_bind_set(binds_path(), action, scancode);
  label_key(model->camera_label_cache[action], oku_nes_camera_bind_get(binds_path(), action));
}

void launcher_binds_reset_camera(LauncherModel* model) {
  if (!profile_is(model, "nes") || model->binds_in_settings != 0) return;
  oku_nes_camera_bind_reset(binds_path());
  // Must follow the reset, since it reads the labels back from the store.
  launcher_binds_refresh_camera(model);
}

void launcher_binds_refresh_camera(LauncherModel* model) {
  if (!profile_is(model, "nes") || model->binds_in_settings != 0) return;
  for (int a = 0; a < 12; ++a) label_key(model->camera_label_cache[a], oku_nes_camera_bind_get(binds_path(), a));
}

}  // extern "C"
