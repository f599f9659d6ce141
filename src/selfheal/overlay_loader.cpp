// The overlay loader. No compiler back end exists yet, so run-time
// translation never switches on: starting the loader only connects the
// runtime to the answers of overlay_dispatch.cpp, and there is no worker to
// stop.
#include "selfheal/overlay_loader.h"

#include "selfheal/overlay_dispatch.h"

namespace korvane {

void overlay_loader_init(const std::string&, const std::string&, const gba::GbaBios*) {
  overlay_install_dispatch_hooks();
}

void overlay_loader_shutdown() { overlay_drain_ready(); }

bool overlay_enabled() { return false; }

bool overlay_was_enabled() { return false; }

}  // namespace korvane
