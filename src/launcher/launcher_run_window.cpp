// Stand-in for the launcher window: "no window", so the seam lets the game
// start with its own command line.
#include "launcher/launcher_c_api.h"

extern "C" int ostrik_launcher_run_window(const char*, OstrikLauncherCSettings*, const OstrikLauncherCHostInfo*,
                                          const char*, const char*, char* out_rom_path, int out_size) {
  if (out_rom_path != nullptr && out_size > 0) out_rom_path[0] = '\0';
  return 2;
}
