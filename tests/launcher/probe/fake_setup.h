// Setup jobs of the tests' own for the probe: a toolchain that is missing,
// present or out of date, a disc preparation that reports progress from its
// worker, a build, and failures with their texts.
#pragma once

#include <string>

#include "launcher/launcher_c_api.h"

namespace fake_setup {

struct Options {
  bool toolchain = false;          // the host has a toolchain step
  bool toolchain_present = false;  // ... and the toolchain is installed
  bool update = false;             // ... with a newer release out
  bool disc = false;               // a disc-preparation job
  bool fail = false;               // every job fails with its own text
  bool requires_build = false;     // setup ends only once a build is done
  bool relaunch = false;           // the disc job is followed by a build that relaunches
  bool use_selected = false;       // the disc step prepares the chosen file, with the host's texts
  // A job waits after its first progress report until this file exists
  // (at most 10 s).
  std::string hold_until;
};

// "toolchain", "toolchain-present", "update", "disc", "fail",
// "requires-build", "relaunch" and "use-selected", joined by ","; false on an
// unknown name.
bool parse(const std::string& list, Options* out);
// The jobs and their flags into the host record; the options live until the
// process ends.
void install(const Options& options, OstrikLauncherCHostInfo* info);

}  // namespace fake_setup
