// Run-time translation's answers to the dispatcher.
#pragma once

#include <cstdint>

extern "C" {
int overlay_try_dispatch(uint32_t pc, uint32_t thumb);
int overlay_ram_dispatch_enabled(void);
int overlay_static_ram_dispatch_allowed(uint32_t pc);
}

namespace korvane {
// Makes the dispatcher ask run-time translation (g_runtime_overlay_hooks).
void overlay_install_dispatch_hooks();
}  // namespace korvane
