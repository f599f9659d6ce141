// A window's contents as the X server holds them, kept apart from the tests
// because Xlib's macros clash with GoogleTest's names.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace host_display {

// RGB888 rows of an SDL window's X window; false when it is no X11 window or
// the server cannot be read.
bool x11_window_pixels(SDL_Window* window, int* width, int* height, std::vector<uint8_t>* rgb);

// The same for an X window of any process, by its id.
bool x11_window_id_pixels(unsigned long window, int* width, int* height, std::vector<uint8_t>* rgb);

}  // namespace host_display
