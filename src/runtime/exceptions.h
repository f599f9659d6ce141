// Processor modes, exceptions, interrupts and software interrupts, and the
// captured execution state that lets save states and the HD renderer swap
// the guest CPU side out and back. The mode entry points translated code
// calls are in runtime_arm.h.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/bus_bridge.h"
#include "runtime/runtime_arm.h"

namespace korvane {

// One pending return of a resumable interrupt entry.
struct RuntimeIrqContinuation {
  uint32_t r0 = 0;
  uint32_t r1 = 0;
  uint32_t r2 = 0;
  uint32_t r3 = 0;
  uint32_t r12 = 0;
  uint32_t saved_floor = 0;       // call-return floor before the entry
  uint32_t call_depth = 0;        // call-return depth at the entry (the new floor)
  uint32_t saved_iret_depth = 0;  // g_irq_iret_depth before the entry
};

// The interrupt side as a save state keeps it. The nest depth is the number
// of continuations.
struct RuntimeIrqState {
  std::vector<RuntimeIrqContinuation> continuations;  // oldest first
  uint32_t floor = 0;
  uint32_t iret_depth = 0;
};

// A whole execution context. The continuation list and the three dispatch
// callbacks are used only while the context is installed as the resumable
// one; capture and restore leave them alone.
struct RuntimeArmContext {
  ArmCpuState cpu{};
  std::vector<uint32_t> call_return_stack;
  std::vector<RuntimeIrqContinuation> irq_continuations;
  uint32_t call_return_floor = 0;
  uint32_t irq_nest_depth = 0;
  uint32_t irq_iret_depth = 0;
  uint32_t resume_pc = 0;
  uint32_t irq_from_halt = 0;
  uint64_t irq_entries = 0;
  uint32_t (*thumb_alu_imm_override)(uint32_t pc, uint32_t imm) = nullptr;
  int (*bus_read_override)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value, uint32_t* out) = nullptr;
  RuntimeReadFilter bus_read_filter = {};
  int (*ram_dispatch_hook)(uint32_t pc, uint32_t thumb) = nullptr;
  // Zero: the RAM dispatch hook is not asked for (pc, thumb).
  int (*ram_dispatch_filter)(uint32_t pc, uint32_t thumb) = nullptr;
  // Told of every RAM dispatch the RAM dispatch hook is asked for.
  void (*ram_dispatch_notify)(uint32_t pc) = nullptr;
  int (*force_interp_hook)(uint32_t pc, uint32_t thumb) = nullptr;
  void (*fn_entry_hook)(uint32_t entry_pc) = nullptr;
  bool (*bios_hle_hook)(uint32_t number) = nullptr;
  // Non-zero: the context took the dispatch of (pc, thumb); nothing runs.
  int (*dispatch_filter)(uint32_t pc, uint32_t thumb) = nullptr;
};

// Null uninstalls; switches return-yield mode off and clears the suspension.
void runtime_set_resumable_context(RuntimeArmContext* ctx);
bool runtime_has_resumable_context();
bool runtime_legacy_irq_continuation_active();
// Ends the legacy continuation mode once its list is empty; true when it did.
bool runtime_finish_legacy_irq_continuation();

// Throws std::logic_error inside a synchronous interrupt.
RuntimeIrqState runtime_capture_irq_state();
// Throws std::invalid_argument and changes nothing when the state does not
// fit the call-return stack, which must be restored first.
void runtime_restore_irq_state(const RuntimeIrqState& state);

void runtime_capture_arm_context(RuntimeArmContext& ctx);
// Throws std::invalid_argument and changes nothing for an invalid context.
void runtime_restore_arm_context(const RuntimeArmContext& ctx);

// The BIOS's software-interrupt vector.
inline constexpr uint32_t kSwiVector = 0x08;

// A software interrupt up to its vector (R[15] holds the next instruction):
// the trace event, the SWI log, the high-level BIOS handler and, when that
// does not take it, Supervisor mode with R[15] at the vector, charged. True
// when Supervisor mode was entered and the vector is to run.
bool runtime_swi_enter(uint32_t imm);

// The bank slot of a mode (cpsr bits 0-4).
uint32_t runtime_mode_slot(uint32_t mode);
// Moves the live r13, r14 and r8-r12 of mode `from` into their banks and
// loads those of mode `to`; cpsr is left alone.
void runtime_switch_bank(uint32_t from, uint32_t to);

}  // namespace korvane

extern "C" {

// The installed resumable execution context, null = none.
extern korvane::RuntimeArmContext* g_resumable_context;
// The process-wide context of resumable cartridge interrupts; only its
// continuation list is used.
extern korvane::RuntimeArmContext g_legacy_irq_context;
// The installed context is g_legacy_irq_context.
extern bool g_legacy_irq_context_active;

// IRQ entries not yet returned from.
extern uint32_t g_irq_nest_depth;
// Set to the nest depth by every exception return that leaves IRQ mode; a
// synchronous entry waits until it equals its own depth.
extern uint32_t g_irq_iret_depth;
extern uint64_t g_runtime_irq_entries;
extern uint64_t g_runtime_irq_max_depth;
// Whether the CPU was halted when the interrupt being entered became due.
extern uint32_t g_runtime_irq_from_halt;
// Non-zero: synchronous interrupt handlers run on the interpreter.
extern int g_force_interp;
// High-level BIOS handler for a software interrupt number; true = handled.
extern bool (*g_bios_hle_hook)(uint32_t number);

void runtime_irq(uint32_t return_pc);
void runtime_note_interpreted_exception_return(uint32_t old_mode);

void runtime_init(void* bus);
void runtime_shutdown(void);

}  // extern "C"
