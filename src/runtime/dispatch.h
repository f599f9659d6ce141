// Dispatch of guest addresses to translated functions, the suspension state
// through which the runtime stops a chain of translated frames, and the
// hooks dispatch consults. The entry points translated code calls are in
// runtime_arm.h.
#pragma once

#include <cstdint>

#include "runtime/runtime_arm.h"

extern "C" {

// Suspension state. In return-yield mode a yield sets g_dispatch_suspended
// and records the guest address in g_suspended_pc; while suspended, every
// dispatch only puts R[15] back there and runs nothing.
extern bool g_return_yield;
extern bool g_dispatch_suspended;
extern uint32_t g_suspended_pc;

// Non-zero: interpret this address instead of running translated code.
extern int (*g_runtime_force_interp_hook)(uint32_t pc, uint32_t thumb);
// Asked first for every target in 0x02000000-0x03FFFFFF; non-zero: it ran it.
extern int (*g_runtime_ram_dispatch_hook)(uint32_t pc, uint32_t thumb);
// Row of a translation of code the game copied into RAM in another form than
// the ROM holds, chosen by what RAM holds now; null when none applies.
extern const DispatchEntry* (*g_runtime_static_ram_variant_lookup)(uint32_t pc, uint32_t thumb);

// Whether a translated function (static table or RAM variant) exists for the
// address in the given state. Runs nothing and calls no hook.
bool runtime_has_static_entry(uint32_t pc, uint32_t thumb);

// What dispatch asks of run-time translation. Run-time translation sits above
// the runtime, so it installs its answers here; a null entry answers 0
// (nothing compiled ran, RAM code follows the static tables).
typedef struct RuntimeOverlayHooks {
  int (*try_dispatch)(uint32_t pc, uint32_t thumb);
  int (*ram_dispatch_enabled)(void);
  int (*static_ram_dispatch_allowed)(uint32_t pc);
  // Asked by a top-level bridge at a call, return, computed jump or loop
  // back edge: 1 when compiled code for the new pc may run now, so the
  // bridge stops there. Set only while run-time translation is on.
  int (*flow_target)(uint32_t pc, uint32_t thumb);
} RuntimeOverlayHooks;
extern RuntimeOverlayHooks g_runtime_overlay_hooks;

}  // extern "C"

namespace korvane {

// Thrown by value to unwind every translated frame when the runtime yields
// outside return-yield mode.
class RuntimeDispatchYield {};

// Return-yield mode: a yield marks dispatch suspended and every translated
// frame returns, instead of throwing. Clears the suspended flag.
void runtime_set_return_yield(bool on);
bool runtime_return_yield();

// A yield from translated code: in return-yield mode records R[15] as the
// suspension point and returns true; otherwise throws RuntimeDispatchYield.
bool runtime_suspend_dispatch();

// Whether dispatch is suspended; when it is, R[15] goes back to the point
// where the yield happened.
bool runtime_dispatch_suspended();

// The first row of a table sorted by pc for (pc, thumb), or null; the entry
// row of a pc comes before its resume rows, so a function entry wins.
inline const DispatchEntry* find_dispatch_row(const DispatchEntry* table, uint32_t len, uint32_t pc,
                                              uint32_t thumb) {
  uint32_t lo = 0, hi = len;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].pc < pc)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (uint32_t i = lo; i < len && table[i].pc == pc; ++i)
    if ((table[i].thumb != 0) == (thumb != 0)) return &table[i];
  return nullptr;
}

}  // namespace korvane
