// The launcher's one SDL2 window with its OpenGL 3.3 core context, sized to
// the user's display, and the numbers tying window coordinates, drawable
// pixels and layout units together.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/images/launcher_images.h"
#include "launcher/window/launcher_window.h"

namespace {

// Nonzero lets this file shut SDL down. Only quit_sdl_if_owned reads it, so clearing it keeps SDL
// running through the failure exits of launcher_platform_open as well as through
// launcher_platform_close.
uint8_t s_quit_sdl = 1;

float forced_scale() { return launcher_window::parse_force_scale(std::getenv("QRV_FORCE_SCALE")); }

bool forced_bounds(launcher_window::Area* area) {
  int w = 0;
  int h = 0;
  if (!launcher_window::parse_usable_bounds(std::getenv("QRV_FORCE_USABLE_BOUNDS"), &w, &h)) return false;
  *area = {0, 0, w, h};
  return true;
}

// The environment override is tried before the display index is looked at, so it succeeds even
// with an index of -1. On false, `area` is left as it was.
bool usable_area(int display, launcher_window::Area* area) {
  if (forced_bounds(area)) return true;
  SDL_Rect r;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
  *area = {r.x, r.y, r.w, r.h};
  return true;
}

void quit_sdl_if_owned() {
  if (s_quit_sdl != 0) SDL_Quit();
}

}  // namespace

extern "C" void launcher_platform_set_quit_sdl(int flag) { s_quit_sdl = static_cast<uint8_t>(flag); }

// Window size comes in window coordinates and drawable size in pixels; metrics_from turns the pair
// into layout units. The stored numbers are a snapshot, so call this again after the window
// changes size or moves to another display.
extern "C" void launcher_platform_refresh_metrics(LauncherPlatform* platform) {
  if (platform == nullptr || platform->window == nullptr) return;
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(platform->window, &w, &h);
  SDL_GL_GetDrawableSize(platform->window, &platform->drawable_w, &platform->drawable_h);
  float dpi = 0.0f;
  const int display = SDL_GetWindowDisplayIndex(platform->window);
  // A failed query resets the value to zero, which metrics_from takes as "no DPI known".
  if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &dpi, nullptr) != 0) dpi = 0.0f;
  const launcher_window::Metrics m =
      launcher_window::metrics_from(w, h, platform->drawable_w, platform->drawable_h, dpi, forced_scale());
  platform->layout_w = m.layout_w;
  platform->layout_h = m.layout_h;
  platform->scale = m.scale;
  platform->window_ratio = m.window_ratio;
}

extern "C" int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height) {
  if (platform == nullptr) return 0;
  // Clearing first means that every failed return leaves a null window and context, which the
  // other platform functions test for.
  std::memset(platform, 0, sizeof *platform);
  launcher_boot_timing_mark("oku:platform_open:begin");

  // SDL must be told that the program has its own entry point before SDL_Init runs.
  SDL_SetMainReady();
  // These hints have to precede SDL_Init, because the video driver reads them while starting. With
  // SDL's own scaling off, Windows window coordinates are pixels, and the scale then comes from
  // the DPI in metrics_from.
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
  // Default priority lets an environment variable or a hint already set at a higher priority win
  // over these three.
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0", SDL_HINT_DEFAULT);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  SDL_version linked;
  SDL_GetVersion(&linked);
  std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", linked.major, linked.minor, linked.patch,
               SDL_GetRevision());

  // GL attributes affect the window's pixel format as well as the context, so they are set before
  // the window is created.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  const bool sized = width > 0 && height > 0;
  int want_w = width;
  int want_h = height;
  if (sized) {
    // No window exists yet, so the first display stands in for the one it will open on. The fit
    // after creation uses the real display.
    launcher_window::Area area{};
    if (usable_area(0, &area)) launcher_window::presize(area.w, area.h, &want_w, &want_h);
  }
  int initial_w = sized ? want_w : 1100;
  int initial_h = sized ? want_h : 880;
  const float force = forced_scale();
  // A forced scale enlarges the window so that its layout size stays as asked: 1000x700 at 1.5
  // opens at 1500x1050.
  if (force > 1.0f) {
    initial_w = static_cast<int>(static_cast<float>(want_w) * force);
    initial_h = static_cast<int>(static_cast<float>(want_h) * force);
  }

  // Both variables must be present, whatever their values. A hidden window is also not raised
  // below.
  const bool hidden = std::getenv("QRV_SCRIPT") != nullptr && std::getenv("QRV_TEST_HIDDEN") != nullptr;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* window = SDL_CreateWindow(title != nullptr ? title : "Launcher", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, initial_w, initial_h, flags);
  if (window == nullptr) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    quit_sdl_if_owned();
    return 0;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(window);
    quit_sdl_if_owned();
    return 0;
  }
  platform->window = window;
  platform->gl_context = context;
  // The swap interval applies to the current context, so the context is made current first. An
  // interval of 1 ties each swap to the display's refresh.
  SDL_GL_MakeCurrent(window, context);
  SDL_GL_SetSwapInterval(1);
  if (!hidden) SDL_RaiseWindow(window);
  launcher_platform_refresh_metrics(platform);

  // Second sizing pass, now that the scale is known. With a 1000x700 request, a drawable equally
  // wide and 144 DPI, the scale is 1.5, the layout width 666 and the ratio about 1.5015, so the
  // target becomes 1501x1051.
  if (sized) {
    float r = platform->window_ratio;
    if (!(r > 0.0f)) r = 1.0f;
    const int target_w = static_cast<int>(static_cast<float>(want_w) * r);
    const int target_h = static_cast<int>(static_cast<float>(want_h) * r);
    launcher_window::Area area{};
    // Without a usable area there is nothing to fit into, so the window is only resized and
    // centred, and only if the ratio changes its size.
    if (!usable_area(SDL_GetWindowDisplayIndex(window), &area) || area.w <= 0 || area.h <= 0) {
      if (r != 1.0f) {
        SDL_SetWindowSize(window, target_w, target_h);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      }
    } else {
      // The order is top, left, bottom, right, as SDL fills them and fit_to_area reads them. A
      // failed query counts as no borders.
      int borders[4] = {0, 0, 0, 0};
      if (SDL_GetWindowBordersSize(window, &borders[0], &borders[1], &borders[2], &borders[3]) != 0) {
        borders[0] = borders[1] = borders[2] = borders[3] = 0;
      }
      const launcher_window::FitResult fit = launcher_window::fit_to_area(area, target_w, target_h, borders, r);
      // Size and position are applied before maximising, while the window is still in its normal
      // state.
      SDL_SetWindowSize(window, fit.w, fit.h);
      SDL_SetWindowPosition(window, fit.x, fit.y);
      if (fit.maximise) SDL_MaximizeWindow(window);
    }
    // The resize made the earlier metrics stale.
    launcher_platform_refresh_metrics(platform);
  }
  launcher_boot_timing_mark("oku:platform_open:window+gl_ready");
  return 1;
}

extern "C" void launcher_platform_set_icon(LauncherPlatform* platform, const char* path) {
  if (platform == nullptr || platform->window == nullptr || path == nullptr || path[0] == '\0') return;
  int w = 0;
  int h = 0;
  unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
  if (pixels == nullptr) return;
  // The masks put red in the lowest byte, matching RGBA bytes on a little-endian machine. The
  // surface borrows `pixels` instead of copying them, so the image is freed only after the
  // surface.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u);
  if (surface != nullptr) {
    SDL_SetWindowIcon(platform->window, surface);
    SDL_FreeSurface(surface);
  }
  launcher_image_free(pixels);
}

extern "C" void launcher_platform_present(LauncherPlatform* platform) {
  if (platform != nullptr && platform->window != nullptr) SDL_GL_SwapWindow(platform->window);
}

// Teardown runs in reverse order of creation: context, window, then SDL. The attributes are reset
// while the video subsystem is still up, so a later window starts from SDL's defaults.
extern "C" void launcher_platform_close(LauncherPlatform* platform) {
  if (platform == nullptr) return;
  if (platform->gl_context != nullptr) {
    SDL_GL_DeleteContext(platform->gl_context);
    platform->gl_context = nullptr;
  }
  if (platform->window != nullptr) {
    SDL_DestroyWindow(platform->window);
    platform->window = nullptr;
  }
  SDL_GL_ResetAttributes();
  quit_sdl_if_owned();
}
