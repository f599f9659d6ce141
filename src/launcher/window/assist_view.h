// The Assist Tools view's pure parts, checked without a display.
#pragma once

#include <cstddef>

struct LauncherModel;

// The controller column shows: always, except on the PSX profile, where
// player 1 must be on a connected pad.
bool assist_controller_column(const LauncherModel* model);
