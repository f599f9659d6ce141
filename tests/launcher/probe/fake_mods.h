// A mod provider of the tests' own, for the probe and the in-process tests:
// the launcher only ever meets providers through this table.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"

namespace fake_mods {

enum class Mode {
  kReady,  // background preparation answers "ready"
  kAsync,  // PLAY commits on the worker thread (no state token)
  kFail,   // apply fails with the provider's text
  kThrow,  // apply throws an integer on the worker thread
  // A catalogue of packages and features (fake_mod_catalog.cpp), ready for
  // PLAY; the failing one refuses installs, files and the fourth feature's
  // switch-off; the throwing one throws from its listings.
  kPackages,
  kPackagesFail,
  kPackagesThrow,
};

struct Options {
  Mode mode = Mode::kReady;
  // The worker's apply waits until this file exists (at most 10 s).
  std::string hold_until;
  // The worker's apply asks the launcher to close first.
  bool close_in_apply = false;
  // Packages the catalogue reports as failed to load.
  int load_errors = 1;
};

bool parse_mode(const char* text, Mode* mode);
// The provider for `options`; lives until the process ends.
const OstrikLauncherCModProvider* provider(const Options& options);
// The catalogue's slots into `table` (a fresh catalogue), and its call log.
void fill_catalog(OstrikLauncherCModProvider* table, Mode mode, int load_errors);
const std::vector<std::string>& calls();

}  // namespace fake_mods
