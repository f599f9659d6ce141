// Run-time translation's answers to the runtime: the dispatcher asks whether
// compiled code can run at an address, the miss bridge asks for a compile,
// and the miss reports ask what was compiled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/overlay_compile.h"

extern "C" {
int overlay_try_dispatch(uint32_t pc, uint32_t thumb);
int overlay_ram_dispatch_enabled(void);
int overlay_static_ram_dispatch_allowed(uint32_t pc);
// 1 when compiled code for (pc, thumb) is installed and may run now;
// otherwise asks for it once (later asks answer 0 from a small cache until
// the next install) and answers 1 only when a synchronous compile installed it.
int overlay_flow_target(uint32_t pc, uint32_t thumb);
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

// The compile step of requests and the worker: overlay_compile_one unless
// replaced (tests hand in one that starts no process); null restores it.
using OverlayCompileStep = bool (*)(const OverlayWorkItem& item, const std::string& cache_dir,
                                    const GbaOverlayCallbacks* callbacks, bool allow_compile, HealBackend backend,
                                    OverlayCompiled* out, std::string* error);
void overlay_set_compile_step(OverlayCompileStep step);

// One copy of ROM code into RAM the game makes.
struct StaticRamCopy {
  uint32_t ram = 0;
  uint32_t rom = 0;
  uint32_t len = 0;
  bool operator==(const StaticRamCopy&) const = default;
};
// "ram:rom:len" entries joined by ';' (numbers in C notation); empty as a
// whole when any entry is malformed, has length 0 or runs past 4 GiB.
// KORVANE_RAM_STATIC_CODE_COPY is parsed by it once per process.
std::vector<StaticRamCopy> parse_static_ram_code_copies(const char* text);

// A new run: nothing installed, queued or failed (loaded libraries stay).
void overlay_dispatch_reset();
// The compile worker; stopping lets it finish its queue first.
void overlay_worker_start();
void overlay_worker_stop();

// Makes the runtime ask run-time translation: the dispatcher's overlay hooks
// (g_runtime_overlay_hooks) and the miss bridge's (g_runtime_self_heal_hooks).
// The flow-point hook only while run-time translation is on.
void overlay_install_dispatch_hooks();
void overlay_clear_flow_hook();

}  // namespace korvane
