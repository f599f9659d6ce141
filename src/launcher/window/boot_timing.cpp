// Boot-timing lines: how long each launcher step took, when asked for.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/window/launcher_window.h"

namespace {

// The first mark settles this for the whole run, so later changes to either environment variable
// have no effect.
int g_state = -1;  // -1 undecided, 0 off, 1 on
uint64_t g_freq = 0;
uint64_t g_start = 0;
uint64_t g_prev = 0;

}  // namespace

extern "C" void launcher_boot_timing_mark(const char* label) {
  if (g_state < 0) {
    g_state = launcher_window::boot_timing_wanted(std::getenv("PSX_LAUNCHER_BOOT_TIMING"),
                                                  std::getenv("QRV_BOOT_TIMING"))
                  ? 1
                  : 0;
    g_freq = SDL_GetPerformanceFrequency();
    // A zero frequency would be the divisor below, so timing is switched off.
    if (g_freq == 0) g_state = 0;
    // Both start at the same count, so the first line reads close to zero twice.
    if (g_state == 1) g_start = g_prev = SDL_GetPerformanceCounter();
  }
  if (g_state != 1) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // At 10,000,000 counts a second, 25,000 counts give 2.5 ms.
  const double step = static_cast<double>(now - g_prev) * 1000.0 / static_cast<double>(g_freq);
  const double total = static_cast<double>(now - g_start) * 1000.0 / static_cast<double>(g_freq);
  g_prev = now;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", step, total,
               label != nullptr && label[0] != '\0' ? label : "?");
  std::fflush(stderr);
}
