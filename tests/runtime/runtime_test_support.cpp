#include "runtime_test_support.h"

#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

namespace korvane::test {
namespace {

// The services of run-time translation, steered by the tests.
int stub_try_dispatch(uint32_t pc, uint32_t thumb) {
  stubs().tried.emplace_back(pc, thumb);
  return stubs().try_dispatch_answer;
}

int stub_ram_dispatch_enabled(void) { return stubs().ram_dispatch_enabled; }

int stub_static_ram_dispatch_allowed(uint32_t pc) {
  stubs().static_ram_asked.push_back(pc);
  return stubs().static_ram_allowed.count(pc) ? 1 : 0;
}

}  // namespace

NeighbourStubs& stubs() {
  static NeighbourStubs s;
  return s;
}

void reset_runtime() {
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = 0x1F;  // System mode, ARM
  runtime_call_stack_clear();
  g_call_return_floor = 0;
  g_runtime_call_return_evictions = 0;
  runtime_set_return_yield(false);
  g_suspended_pc = 0;
  g_runtime_resume_pc = 0;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_static_ram_variant_lookup = nullptr;
  g_runtime_overlay_hooks = {stub_try_dispatch, stub_ram_dispatch_enabled, stub_static_ram_dispatch_allowed};
  g_runtime_native_instruction_override = nullptr;
  g_runtime_break_pc = 0;
  g_bios_hle_hook = nullptr;
  g_resumable_context = nullptr;
  g_legacy_irq_context_active = false;
  g_runtime_vblank_starts = 0;
  runtime_trace_reset();
  stubs() = NeighbourStubs{};
}

}  // namespace korvane::test

using korvane::test::stubs;

// The mod hook translated code calls, steered by the tests.
extern "C" {

bool gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState*) {
  stubs().mod_calls.emplace_back(pc, thumb);
  return stubs().mod_answer;
}

}  // extern "C"
