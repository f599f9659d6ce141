// Processor modes, exceptions, interrupts and software interrupts: for now
// only the execution-context data dispatch reads and the globals the trace
// logs record.
#pragma once

#include <cstdint>

#include "runtime/runtime_arm.h"

namespace korvane {

// A captured execution context. While one is installed as the resumable
// context, dispatch consults its three callbacks (all null = no effect).
struct RuntimeArmContext {
  // Non-zero: the context took the dispatch of (pc, thumb); nothing runs.
  int (*dispatch_filter)(uint32_t pc, uint32_t thumb) = nullptr;
  // Zero: the RAM dispatch hook is not asked for (pc, thumb).
  int (*ram_dispatch_filter)(uint32_t pc, uint32_t thumb) = nullptr;
  // Told of every RAM dispatch the RAM dispatch hook is asked for.
  void (*ram_dispatch_notify)(uint32_t pc) = nullptr;
};

}  // namespace korvane

extern "C" {

// The installed resumable execution context, null = none.
extern korvane::RuntimeArmContext* g_resumable_context;
// The installed context is the process-wide one of resumable cartridge
// interrupts, not one an external multiplayer driver installed.
extern bool g_legacy_irq_context_active;
// Whether the CPU was halted when the interrupt being entered became due.
extern uint32_t g_runtime_irq_from_halt;
// High-level BIOS handler for a software interrupt number; true = handled.
extern bool (*g_bios_hle_hook)(uint32_t number);

}  // extern "C"
