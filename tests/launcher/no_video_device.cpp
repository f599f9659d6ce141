// The launcher tests run in-process launcher runs through the seam; with a
// video device SDL could reach, those would open the real window and wait.
// Unless the caller chose a driver, the test process has none (the window
// tests drop the switch for the children they start under Xvfb).
#include <cstdlib>

namespace {

const bool kNoVideoDevice = [] {
  ::setenv("SDL_VIDEODRIVER", "none", 0);
  return true;
}();

}  // namespace
