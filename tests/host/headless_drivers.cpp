// Every window test runs on SDL's headless drivers unless its CTest entry
// names others: the defaults are set here, before SDL starts, so that the
// binary run by hand keeps away from the desktop as its CTest entries do.
#include <cstdlib>
#include <string>

namespace {

const bool kHeadlessDrivers = [] {
  for (const char* entry : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software",
                            "KORVANE_NO_DIALOG=1"}) {
    const char* eq = entry;
    while (*eq != '=') ++eq;
    const std::string name(entry, eq);
    setenv(name.c_str(), eq + 1, 0);
  }
  return true;
}();

}  // namespace
