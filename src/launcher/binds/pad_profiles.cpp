// PSX and N64 pad profiles: which pad each player uses, its name and
// deadzone, kept in the pad store beside the binds file.
#include <algorithm>
#include <cstring>
#include <string>

#include "launcher/binds/adapter_util.h"
#include "launcher/binds/bind_files.h"
#include "launcher/binds/console_binds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/controls/launcher_controls.h"

using namespace launcher_binds;

namespace {


// Maps the model's active profile to its pad spec. Any other profile gives null, which equals
// neither table's address, so the save, rename and delete helpers below do nothing for it.
const OkuPadSpec* spec_of(const LauncherModel* m) {
  if (profile_is(m, "psx")) return &kPsxPadSpec;
  if (profile_is(m, "n64")) return &kN64PadSpec;
  return nullptr;
}

bool on_pad(const LauncherModel* m, int i) { return m->settings.source[i] == 2; }
bool has_guid(const LauncherModel* m, int i) { return m->settings.guid[i][0] != '\0'; }
// Compares at most 40 characters, the size of the guid buffers here. An empty first guid matches
// nothing, so two players without a pad never count as sharing one.
bool same_guid(const char* a, const char* b) { return a[0] != '\0' && std::strncmp(a, b, 40) == 0; }

// A guid left in the settings of a player whose source is not a pad does not claim that pad,
// because on_pad is tested first.
bool claimed_by_other(const LauncherModel* m, int me, const char* guid) {
  for (int i = 0; i < OSTRIK_LAUNCHER_MAX_PLAYERS; ++i) {
    if (i != me && on_pad(m, i) && same_guid(m->settings.guid[i], guid)) return true;
  }
  return false;
}

std::string stored_name(const OkuPadSpec* spec, const char* guid) {
  char name[64];
  oku_pad_binds_name(spec, pad_store_path(), guid, name, sizeof name);
  return name;
}

// "Gamepad" is treated as a placeholder, so callers may replace it with a better name just as they
// would an empty one.
bool usable_name(const std::string& name) { return !name.empty() && name != "Gamepad"; }

// Writes the player's current name and deadzone to the store. The spec must match the active
// profile, so a PSX call has no effect while N64 is active, and the reverse.
void save_gamepad(LauncherModel* m, int player, const OkuPadSpec* spec, bool relabel_all) {
  const int i = player_index(player);
  if (spec_of(m) != spec || i < 0 || !on_pad(m, i) || !has_guid(m, i)) return;
  const std::string name = pad_display_name(m, i);
  const char* guid = m->settings.guid[i];
  // The custom flag is read back from the store and passed on unchanged, so saving does not change
  // whether the name counts as chosen by the user.
  oku_pad_binds_save_profile(spec, pad_store_path(), guid, name.c_str(),
                             oku_pad_binds_name_is_custom(spec, pad_store_path(), guid),
                             std::clamp(m->settings.deadzone[i], 0, 100));
  copy_cell(m->pad_name[i], 64, name);
  // The N64 entry point asks for a refresh of the whole model, while PSX reloads just the display
  // of the player that was saved.
  if (relabel_all) {
    launcher_binds_refresh(m);
  } else {
    reload_player_display(m, player);
  }
}

// Unlike saving, this does not need the player's source to be a pad: a guid is enough. A null or
// empty name is refused, so a name cannot be blanked this way.
void rename_gamepad(LauncherModel* m, int player, const char* name, const OkuPadSpec* spec) {
  const int i = player_index(player);
  if (spec_of(m) != spec || i < 0 || !has_guid(m, i) || name == nullptr || name[0] == '\0') return;
  oku_pad_binds_rename(spec, pad_store_path(), m->settings.guid[i], name);
  copy_cell(m->pad_name[i], 64, name);
}

void delete_gamepad(LauncherModel* m, int player, const OkuPadSpec* spec) {
  const int i = player_index(player);
  if (spec_of(m) != spec || i < 0 || !has_guid(m, i)) return;
  // The loop below changes the source of the very players whose guids it compares. A private copy
  // keeps the guid fixed even when the model's own cell is rewritten.
  char guid[40];
  copy_cell(guid, sizeof guid, m->settings.guid[i]);
  oku_pad_binds_delete(spec, pad_store_path(), guid);
  for (int p = 0; p < OSTRIK_LAUNCHER_MAX_PLAYERS; ++p) {
    // Every player using the deleted pad moves to source 1, the keyboard, so no pad player keeps a
    // guid whose profile was just removed.
    if (on_pad(m, p) && same_guid(m->settings.guid[p], guid)) launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
  }
  launcher_binds_refresh(m);
}

}  // namespace

extern "C" {

// Fills in missing names and leaves usable ones alone. The store is asked first, and the display
// name is the fallback when it has no name.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model) {
  if (!profile_is(model, "psx")) return;
  for (int i = 0; i < OSTRIK_LAUNCHER_MAX_PLAYERS; ++i) {
    if (!on_pad(model, i) || !has_guid(model, i) || usable_name(model->pad_name[i])) continue;
    const std::string stored = stored_name(&kPsxPadSpec, model->settings.guid[i]);
    copy_cell(model->pad_name[i], 64, !stored.empty() ? stored : pad_display_name(model, i));
  }
}

// Brings the visible pad players in line with the connected pads. A player without a guid is first
// given a pad, then the name and instance id are updated by whether that pad is connected.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int count) {
  if (!profile_is(model, "psx")) return;
  // With the count at zero, no loop below reads through the null list.
  if (pads == nullptr) count = 0;
  const int visible = std::clamp(launcher_model_visible_player_count(model), 0, OSTRIK_LAUNCHER_MAX_PLAYERS);
  for (int i = 0; i < visible; ++i) {
    if (!on_pad(model, i)) continue;
    if (!has_guid(model, i)) {
      if (count > 0) {
        const LauncherPadInfo* pick = &pads[0];
        // Takes the first pad with a guid that no other pad player holds. If there is none, the
        // first pad in the list stays picked.
        for (int n = 0; n < count; ++n) {
          if (pads[n].guid[0] != '\0' && !claimed_by_other(model, i, pads[n].guid)) {
            pick = &pads[n];
            break;
          }
        }
        // The assignment is made before the next player is looked at, so with pads A and B and two
        // unassigned players, the first takes A, the second finds A claimed and takes B.
        launcher_model_set_source(model, i, 2, static_cast<int>(pick->instance_id), pick->name, pick->guid);
      } else {
        // With no pad connected, the player gets the first unclaimed pad known to the store, with
        // instance id 0 since there is no live device behind it.
        const int known = oku_psx_pad_binds_known_count(pad_store_path());
        for (int n = 0; n < known; ++n) {
          char guid[40], name[64];
          if (!oku_psx_pad_binds_known_at(pad_store_path(), n, guid, sizeof guid, name, sizeof name)) break;
          if (claimed_by_other(model, i, guid)) continue;
          launcher_model_set_source(model, i, 2, 0, name, guid);
          break;
        }
      }
      // Neither search is sure to find a guid, so the player is tested again before the guid is
      // used.
      if (!has_guid(model, i)) continue;
    }
    const char* guid = model->settings.guid[i];
    const LauncherPadInfo* connected = nullptr;
    for (int n = 0; n < count; ++n) {
      if (same_guid(pads[n].guid, guid)) {
        connected = &pads[n];
        break;
      }
    }
    const std::string stored = stored_name(&kPsxPadSpec, guid);
    // For a disconnected pad the stored name comes first, then a usable name already in the model,
    // then the display name.
    if (connected == nullptr) {
      if (usable_name(stored)) {
        copy_cell(model->pad_name[i], 64, stored);
      } else if (!usable_name(model->pad_name[i])) {
        copy_cell(model->pad_name[i], 64, pad_display_name(model, i));
      }
      model->pad_instance_id[i] = 0;
      continue;
    }
    model->pad_instance_id[i] = static_cast<int32_t>(connected->instance_id);
    // A custom name wins over what the device reports. Otherwise the device's name replaces the
    // model's, and the store is written just when the two differ, not on every sync.
    if (oku_psx_pad_binds_name_is_custom(pad_store_path(), guid)) {
      if (!stored.empty()) copy_cell(model->pad_name[i], 64, stored);
    } else if (usable_name(connected->name) && std::strncmp(model->pad_name[i], connected->name, 64) != 0) {
      copy_cell(model->pad_name[i], 64, connected->name);
      oku_psx_pad_binds_remember(pad_store_path(), guid, connected->name, -1);
    }
  }
}

// The index here counts from zero and is clamped, while reload_player_display takes a player
// number from one, hence the i + 1 at the end.
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index_in) {
  if (!profile_is(model, "psx")) return;
  const int i = std::clamp(player_index_in, 0, OSTRIK_LAUNCHER_MAX_PLAYERS - 1);
  if (!on_pad(model, i) || !has_guid(model, i)) return;
  const char* guid = model->settings.guid[i];
  const std::string stored = stored_name(&kPsxPadSpec, guid);
  if (usable_name(stored)) copy_cell(model->pad_name[i], 64, stored);
  model->settings.deadzone[i] = oku_psx_pad_binds_deadzone(pad_store_path(), guid);
  reload_player_display(model, i + 1);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name) {
  rename_gamepad(model, player, name, &kPsxPadSpec);
}

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player) {
  save_gamepad(model, player, &kPsxPadSpec, false);
}

// The binds are saved as a whole; the player number is checked and then decides whose display is
// reloaded.
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player) {
  if (!profile_is(model, "psx") || player_index(player) < 0) return;
  oku_psx_binds_save(binds_path());
  reload_player_display(model, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player) { delete_gamepad(model, player, &kPsxPadSpec); }

// Last pass before a PSX launch. It covers all player slots, not just the visible ones, gives a
// pad to those without a guid, and saves a profile for each pad player that has one.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int count) {
  if (!profile_is(model, "psx")) return;
  if (pads == nullptr) count = 0;
  for (int i = 0; i < OSTRIK_LAUNCHER_MAX_PLAYERS; ++i) {
    if (!on_pad(model, i)) continue;
    if (!has_guid(model, i) && count > 0) {
      const LauncherPadInfo* pick = &pads[0];
      for (int n = 0; n < count; ++n) {
        bool used = false;
        for (int e = 0; e < i; ++e) used = used || (on_pad(model, e) && same_guid(model->settings.guid[e], pads[n].guid));
        if (!used) {
          pick = &pads[n];
          break;
        }
      }
      launcher_model_set_source(model, i, 2, static_cast<int>(pick->instance_id), pick->name, pick->guid);
    }
    if (!has_guid(model, i)) continue;
    const char* guid = model->settings.guid[i];
    // A custom name is saved as stored. Otherwise the name of the connected pad with this guid
    // wins, and the display name serves when no such pad is listed.
    const bool custom = oku_psx_pad_binds_name_is_custom(pad_store_path(), guid) != 0;
    std::string name;
    if (custom) {
      name = stored_name(&kPsxPadSpec, guid);
      if (name.empty()) name = pad_display_name(model, i);
    } else {
      name = pad_display_name(model, i);
      for (int n = 0; n < count; ++n) {
        if (!same_guid(pads[n].guid, guid) || pads[n].name[0] == '\0') continue;
        name = pads[n].name;
        copy_cell(model->pad_name[i], 64, name);
        model->pad_instance_id[i] = static_cast<int32_t>(pads[n].instance_id);
        break;
      }
    }
    // The deadzone is limited on its way to the store, so 130 is saved as 100 while the model
    // keeps its own value.
    oku_psx_pad_binds_save_profile(pad_store_path(), guid, name.c_str(), custom ? 1 : 0,
                                   std::clamp(model->settings.deadzone[i], 0, 100));
  }
}

int launcher_binds_psx_known_count(void) { return oku_psx_pad_binds_known_count(pad_store_path()); }

int launcher_binds_psx_known_at(int n, char* guid, int guid_size, char* name, int name_size) {
  return oku_psx_pad_binds_known_at(pad_store_path(), n, guid, guid_size, name, name_size);
}

// A null or empty guid answers 0 without asking the store.
int launcher_binds_psx_name_is_custom(const char* guid) {
  if (guid == nullptr || guid[0] == '\0') return 0;
  return oku_psx_pad_binds_name_is_custom(pad_store_path(), guid);
}

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player) {
  save_gamepad(model, player, &kN64PadSpec, true);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name) {
  rename_gamepad(model, player, name, &kN64PadSpec);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player) { delete_gamepad(model, player, &kN64PadSpec); }

}  // extern "C"
