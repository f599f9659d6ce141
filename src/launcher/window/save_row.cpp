// The battery-save and password rows under the game card.
#include "launcher/window/panels.h"

void draw_save_row(LauncherModel*, const LauncherTheme&) {}
