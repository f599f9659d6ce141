/*
 * Reads a window's pixels back from the X server as packed RGB. An SDL window is first resolved to
 * its X11 id, then read over a separate connection opened for that one call. The size and pixels
 * are written only on success; otherwise the result is false and the outputs keep their values.
 */
#include "x11_screenshot.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host_display {

namespace {

// Shifts the masked bits down by the mask's trailing zeros: mask 0xFF0000 turns pixel 0x123456
// into 0x12. A zero mask returns early because __builtin_ctzl(0) is undefined.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  return static_cast<uint8_t>((pixel & mask) >> __builtin_ctzl(mask));
}

// The window belongs to another process and may close between finding it and
// reading it; Xlib's default handler would end the test run for that.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool x11_window_pixels(SDL_Window* sdl_window, int* width, int* height, std::vector<uint8_t>* rgb) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  return x11_window_id_pixels(info.info.x11.window, width, height, rgb);
}

bool x11_window_id_pixels(unsigned long window_id, int* width, int* height, std::vector<uint8_t>* rgb) {
  const Window window = window_id;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const auto previous_handler = XSetErrorHandler(ignore_x_error);
  XWindowAttributes attrs;
  bool ok = XGetWindowAttributes(dpy, window, &attrs) != 0;
  XImage* image = ok ? XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width),
                                 static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap)
                     : nullptr;
  ok = image != nullptr;
  if (ok) {
    *width = attrs.width;
    *height = attrs.height;
    rgb->resize(static_cast<size_t>(attrs.width) * attrs.height * 3);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* d = &(*rgb)[(static_cast<size_t>(y) * attrs.width + x) * 3];
        d[0] = channel(p, image->red_mask);
        d[1] = channel(p, image->green_mask);
        d[2] = channel(p, image->blue_mask);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  // The handler is global to the process, so the earlier one is put back, and only after closing,
  // since XCloseDisplay can still deliver pending errors.
  XSetErrorHandler(previous_handler);
  return ok;
}

}  // namespace host_display
