// The captured execution state: the resumable contexts, the interrupt state
// save states keep, the whole-context swap of the HD renderer, and the start
// and end of a run.
#include <stdexcept>

#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/yield.h"

namespace {

bool continuation_fits(const korvane::RuntimeIrqContinuation& c, uint32_t depth) {
  return c.saved_floor <= c.call_depth && c.call_depth <= depth;
}

void uninstall_legacy_context() {
  g_resumable_context = nullptr;
  g_legacy_irq_context_active = false;
}

}  // namespace

extern "C" {

korvane::RuntimeArmContext* g_resumable_context = nullptr;
korvane::RuntimeArmContext g_legacy_irq_context;
bool g_legacy_irq_context_active = false;

void runtime_init(void*) {
  korvane::runtime_call_stack_clear();
  // Nothing of an earlier run's interrupts survives into this one; hooks and
  // switches installed before the run are left as they are.
  g_call_return_floor = 0;
  g_irq_nest_depth = 0;
  g_irq_iret_depth = 0;
  g_legacy_irq_context.irq_continuations.clear();
  if (g_resumable_context != nullptr) g_resumable_context->irq_continuations.clear();
  uninstall_legacy_context();
  korvane::runtime_set_return_yield(false);
  g_suspended_pc = 0;
  g_frame_present_quit = false;
  g_runtime_yielded_vblank_start = 0;
}

void runtime_shutdown(void) {
  korvane::runtime_call_stack_clear();
  // No pointer to this run's devices outlives the run.
  korvane::set_active_bus(nullptr);
  korvane::set_active_ppu(nullptr);
}

}  // extern "C"

namespace korvane {

void runtime_set_resumable_context(RuntimeArmContext* ctx) {
  g_resumable_context = ctx;
  g_legacy_irq_context_active = ctx != nullptr && ctx == &g_legacy_irq_context;
  runtime_set_return_yield(false);
}

bool runtime_has_resumable_context() { return g_resumable_context != nullptr; }

bool runtime_legacy_irq_continuation_active() { return g_legacy_irq_context_active; }

bool runtime_finish_legacy_irq_continuation() {
  if (!g_legacy_irq_context_active || !g_legacy_irq_context.irq_continuations.empty()) return false;
  uninstall_legacy_context();
  runtime_set_return_yield(false);
  return true;
}

RuntimeIrqState runtime_capture_irq_state() {
  RuntimeIrqState state;
  if (g_resumable_context != nullptr) state.continuations = g_resumable_context->irq_continuations;
  // A synchronous interrupt keeps its state on the host stack.
  if (state.continuations.size() != g_irq_nest_depth) throw std::logic_error("snapshot inside synchronous IRQ");
  state.floor = g_call_return_floor;
  state.iret_depth = g_irq_iret_depth;
  return state;
}

void runtime_restore_irq_state(const RuntimeIrqState& state) {
  const uint32_t depth = g_call_return_depth;
  if (state.floor > depth) throw std::invalid_argument("invalid saved IRQ return floor");
  for (const RuntimeIrqContinuation& c : state.continuations)
    if (!continuation_fits(c, depth)) throw std::invalid_argument("invalid saved IRQ continuation");

  g_call_return_floor = state.floor;
  g_irq_iret_depth = state.iret_depth;
  g_irq_nest_depth = static_cast<uint32_t>(state.continuations.size());
  if (g_resumable_context == nullptr || g_legacy_irq_context_active) {
    g_legacy_irq_context.irq_continuations = state.continuations;
    if (state.continuations.empty()) {
      uninstall_legacy_context();
    } else {
      g_resumable_context = &g_legacy_irq_context;
      g_legacy_irq_context_active = true;
    }
  } else {
    g_resumable_context->irq_continuations = state.continuations;
  }
  runtime_set_return_yield(true);
}

void runtime_capture_arm_context(RuntimeArmContext& ctx) {
  ctx.cpu = g_cpu;
  ctx.call_return_stack.assign(g_call_return_stack, g_call_return_stack + g_call_return_depth);
  ctx.call_return_floor = g_call_return_floor;
  ctx.irq_nest_depth = g_irq_nest_depth;
  ctx.irq_iret_depth = g_irq_iret_depth;
  ctx.resume_pc = g_runtime_resume_pc;
  ctx.irq_from_halt = g_runtime_irq_from_halt;
  ctx.irq_entries = g_runtime_irq_entries;
  ctx.thumb_alu_imm_override = g_runtime_thumb_alu_imm_override;
  ctx.bus_read_override = g_runtime_bus_read_override;
  ctx.bus_read_filter = g_runtime_bus_read_filter;
  ctx.ram_dispatch_hook = g_runtime_ram_dispatch_hook;
  ctx.force_interp_hook = g_runtime_force_interp_hook;
  ctx.fn_entry_hook = g_runtime_fn_entry_hook;
  ctx.bios_hle_hook = g_bios_hle_hook;
}

void runtime_restore_arm_context(const RuntimeArmContext& ctx) {
  const size_t entries = ctx.call_return_stack.size();
  if (entries > kCallReturnStackSize || entries < ctx.call_return_floor ||
      ctx.irq_continuations.size() != ctx.irq_nest_depth)
    throw std::invalid_argument("invalid runtime execution context");
  for (const RuntimeIrqContinuation& c : ctx.irq_continuations)
    if (!continuation_fits(c, static_cast<uint32_t>(entries))) throw std::invalid_argument("invalid IRQ continuation");

  g_cpu = ctx.cpu;
  runtime_call_stack_restore(ctx.call_return_stack.data(), static_cast<uint32_t>(entries));
  g_call_return_floor = ctx.call_return_floor;
  g_irq_nest_depth = ctx.irq_nest_depth;
  g_irq_iret_depth = ctx.irq_iret_depth;
  g_runtime_resume_pc = ctx.resume_pc;
  g_runtime_irq_from_halt = ctx.irq_from_halt;
  g_runtime_irq_entries = ctx.irq_entries;
  g_runtime_thumb_alu_imm_override = ctx.thumb_alu_imm_override;
  g_runtime_bus_read_override = ctx.bus_read_override;
  g_runtime_bus_read_filter = ctx.bus_read_filter;
  g_runtime_ram_dispatch_hook = ctx.ram_dispatch_hook;
  g_runtime_force_interp_hook = ctx.force_interp_hook;
  g_runtime_fn_entry_hook = ctx.fn_entry_hook;
  g_bios_hle_hook = ctx.bios_hle_hook;
  g_runtime_force_interp_step_active = 0;
}

}  // namespace korvane
