// The overlay loader: run-time translation for one run, started during run
// set-up and stopped at shutdown.
#pragma once

#include <string>

namespace gba {
class GbaBios;
}

namespace korvane {

// Called once per run after the active bus is published; `bios` may be null.
void overlay_loader_init(const std::string& cache_base, const std::string& game_folder, const gba::GbaBios* bios);
// Stops the compile worker and installs what it finished; harmless when the
// loader never started.
void overlay_loader_shutdown();
// Run-time translation is on now.
bool overlay_enabled();
// Run-time translation was on at some time in this process.
bool overlay_was_enabled();

}  // namespace korvane
