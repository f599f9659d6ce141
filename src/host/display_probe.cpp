/*
 * Starts SDL's video subsystem if it is not already up, reads the name of the driver it chose, and
 * judges that name against the SDL_VIDEODRIVER value.
 */
#include "host/display_probe.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane {

namespace {

// SDL's drivers without a screen.
constexpr const char* kHeadlessDrivers[] = {"dummy", "offscreen", "evdev"};

// SDL_VIDEODRIVER may name several drivers, comma-separated.
bool names_driver(const char* requested, const char* driver) {
  if (requested == nullptr) return false;
  std::string list = requested;
  size_t start = 0;
  // With no comma left, min turns npos into the list's size, so the next start lies one past it
  // and ends the loop. For "x11,dummy" the pieces are 0 to 3 and 4 to 9.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    if (SDL_strcasecmp(list.substr(start, end - start).c_str(), driver) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool video_driver_shows_window(const char* driver, const char* requested) {
  if (driver == nullptr || driver[0] == '\0') return false;
  for (const char* headless : kHeadlessDrivers) {
    if (SDL_strcasecmp(driver, headless) == 0) return names_driver(requested, driver);
  }
  return true;
}

bool host_can_show_window() {
  const bool was_running = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!was_running && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const bool shows = video_driver_shows_window(SDL_GetCurrentVideoDriver(), std::getenv("SDL_VIDEODRIVER"));
  // Undoes only the start made here, after the driver name has been read; video that was already
  // running stays up.
  if (!was_running) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return shows;
}

}  // namespace korvane
