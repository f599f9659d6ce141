// The overlay loader: run-time translation for one run, started during run
// set-up and stopped at shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/overlay_compile.h"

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

// What the start fixed, for compile requests (written before any worker
// runs, only read afterwards).
HealBackend overlay_backend();
const std::string& overlay_active_cache_dir();
// False when no compiler was found or the cache folder cannot be created,
// written or trusted: every compile request then fails at once.
bool overlay_compiling_possible();
// Libraries may be opened from the active cache folder.
bool overlay_cache_trusted();
const GbaOverlayCallbacks* overlay_callbacks();
// The BIOS image, empty without a loaded BIOS.
const std::vector<uint8_t>& overlay_bios_bytes();

}  // namespace korvane
