// Whether a plain start can show the game window: SDL's video subsystem
// starts with a driver that puts a window on a screen. Debian's SDL falls
// back to its offscreen driver by itself when there is no display, so the
// drivers that show nothing count only when SDL_VIDEODRIVER names them.
#pragma once

namespace korvane {

// Starts and stops SDL's video subsystem once (when it was not running).
bool host_can_show_window();

// The rule alone: `driver` is the one SDL started, `requested` the value of
// SDL_VIDEODRIVER (null when unset).
bool video_driver_shows_window(const char* driver, const char* requested);

}  // namespace korvane
