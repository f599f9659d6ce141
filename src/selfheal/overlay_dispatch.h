// Run-time translation's answers to the runtime: the dispatcher asks whether
// compiled code can run at an address, the miss bridge asks for a compile,
// and the miss reports ask what was compiled.
#pragma once

#include <cstdint>

#include "selfheal/overlay_compile.h"

extern "C" {
int overlay_try_dispatch(uint32_t pc, uint32_t thumb);
int overlay_ram_dispatch_enabled(void);
int overlay_static_ram_dispatch_allowed(uint32_t pc);
}

namespace korvane {

// True when compiled code for (pc, thumb) can run now.
bool overlay_request_compile(uint32_t pc, bool thumb);
// Whether compiled code is installed for (pc, thumb); its native-call count
// goes to *native_calls when true and the pointer is not null.
bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls);
// Each non-null pointer receives its counter.
void overlay_counters(uint64_t* healed_native, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed);
uint64_t overlay_game_thread_compile_ns();
// Installs what the compile worker finished.
void overlay_drain_ready();
// Installs a loaded function under its key ((pc & ~1) * 2 + thumb).
void overlay_install_healed(uint64_t key, const OverlayCompiled& compiled);

// Makes the runtime ask run-time translation: the dispatcher's overlay hooks
// (g_runtime_overlay_hooks) and the miss bridge's (g_runtime_self_heal_hooks).
void overlay_install_dispatch_hooks();

}  // namespace korvane
