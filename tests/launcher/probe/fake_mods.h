// A mod provider of the tests' own, for the probe and the in-process tests:
// the launcher only ever meets providers through this table.
#pragma once

#include <string>

#include "launcher/launcher_c_api.h"

namespace fake_mods {

enum class Mode {
  kReady,  // background preparation answers "ready"
  kAsync,  // PLAY commits on the worker thread (no state token)
  kFail,   // apply fails with the provider's text
  kThrow,  // apply throws an integer on the worker thread
};

struct Options {
  Mode mode = Mode::kReady;
  // The worker's apply waits until this file exists (at most 10 s).
  std::string hold_until;
  // The worker's apply asks the launcher to close first.
  bool close_in_apply = false;
};

bool parse_mode(const char* text, Mode* mode);
// The provider for `options`; lives until the process ends.
const OstrikLauncherCModProvider* provider(const Options& options);

}  // namespace fake_mods
