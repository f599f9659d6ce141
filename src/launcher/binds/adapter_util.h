// What the adapter's files share: the profile test, the store paths and
// label cells.
#pragma once

#include <string>
#include <string_view>

#include "launcher/binds/launcher_binds.h"

namespace launcher_binds {

bool profile_is(const LauncherModel* model, const char* id);
// The host's binds file, or null for the stores' own default names.
const char* binds_path();
// "input.ini" beside the binds file.
const char* pad_store_path();
void set_label(char* cell, std::string_view text);
// Players are numbered from 1; index 0..7 or -1.
int player_index(int player);
// The display name of a player's pad: `pad_name` unless empty or "Gamepad",
// else "Controller" with the GUID (its last 8 characters when longer).
std::string pad_display_name(const LauncherModel* model, int index);

}  // namespace launcher_binds
