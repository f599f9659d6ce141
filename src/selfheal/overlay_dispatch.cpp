// What the runtime asks of run-time translation. Compile requests are not
// served yet and installed functions do not run yet: the table holds what
// the cache warm-up loaded, RAM code follows the static tables, the
// counters other than the installed count are 0.
#include "selfheal/overlay_dispatch.h"

#include <unordered_map>

#include "runtime/dispatch.h"
#include "runtime/miss_bridge.h"
#include "selfheal/overlay_loader.h"

extern "C" {

int overlay_try_dispatch(uint32_t, uint32_t) { return 0; }
int overlay_ram_dispatch_enabled(void) { return 0; }
int overlay_static_ram_dispatch_allowed(uint32_t) { return 0; }

}  // extern "C"

namespace korvane {

namespace {

// Emulation thread only.
std::unordered_map<uint64_t, OverlayCompiled> g_healed;

}  // namespace

void overlay_install_healed(uint64_t key, const OverlayCompiled& compiled) { g_healed[key] = compiled; }

bool overlay_request_compile(uint32_t, bool) { return false; }

bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls) {
  if (g_healed.find(uint64_t(pc & ~1u) * 2 + (thumb ? 1 : 0)) == g_healed.end()) return false;
  if (native_calls != nullptr) *native_calls = 0;
  return true;
}

void overlay_counters(uint64_t* healed_native, uint64_t* native_calls, uint64_t* inflight, uint64_t* failed) {
  for (uint64_t* p : {healed_native, native_calls, inflight, failed})
    if (p != nullptr) *p = 0;
  if (healed_native != nullptr) *healed_native = g_healed.size();
}

uint64_t overlay_game_thread_compile_ns() { return 0; }

void overlay_drain_ready() {}

void overlay_install_dispatch_hooks() {
  g_runtime_overlay_hooks = {overlay_try_dispatch, overlay_ram_dispatch_enabled, overlay_static_ram_dispatch_allowed};
  g_runtime_self_heal_hooks.request_compile = overlay_request_compile;
  g_runtime_self_heal_hooks.query = overlay_query;
  g_runtime_self_heal_hooks.counters = overlay_counters;
  g_runtime_self_heal_hooks.was_enabled = overlay_was_enabled;
}

}  // namespace korvane
