// The Assist Tools view's pure parts, checked without a display.
#pragma once

#include <cstddef>

struct LauncherModel;

// A pad code of the bind capture as text: a button's label, an axis with
// its sign, a chord's buttons joined with " + ", else "(unbound)".
void assist_pad_code_label(int code, char* out, size_t size);
// The controller column shows: always, except on the PSX profile, where
// player 1 must be on a connected pad.
bool assist_controller_column(const LauncherModel* model);
