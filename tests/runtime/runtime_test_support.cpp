/*
 * Brings the runtime's global state to a known start and gives it a small console to drive.
 * `reset_runtime` clears the globals and installs the stubs as overlay hooks, which log their
 * arguments in one shared `NeighbourStubs` object and answer from it. A `Machine` publishes its
 * bus and picture unit through the same globals, so it must be built after the reset. `run_until`
 * repeats `run_slice`, which advances a halted CPU's devices or dispatches r15.
 */
#include "runtime_test_support.h"

#include <algorithm>
#include <cstring>

#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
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
  // Logged even when the answer is no; after a reset the set is empty, so a PC is refused until a
  // test adds it.
  stubs().static_ram_asked.push_back(pc);
  return stubs().static_ram_allowed.count(pc) ? 1 : 0;
}

}  // namespace

NeighbourStubs& stubs() {
  static NeighbourStubs s;
  return s;
}

void reset_runtime() {
  // In a fixture's TearDown a `Machine` member is still alive; with its bus unpublished here, its
  // destructor skips `runtime_shutdown`.
  set_active_bus(nullptr);
  set_active_ppu(nullptr);
  runtime_init(nullptr);
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = 0x1F;  // System mode, ARM
  g_runtime_call_return_evictions = 0;
  g_runtime_resume_pc = 0;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_static_ram_variant_lookup = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_overlay_hooks = {stub_try_dispatch, stub_ram_dispatch_enabled, stub_static_ram_dispatch_allowed, nullptr};
  g_runtime_native_instruction_override = nullptr;
  g_runtime_native_instruction_filter = {};
  g_runtime_break_pc = 0;
  g_bios_hle_hook = nullptr;
  g_force_interp = 0;
  g_runtime_force_interp_step_active = 0;
  g_runtime_mod_function_entry = nullptr;
  korvane::g_runtime_self_heal_hooks = {};
  korvane::self_heal_reset();
  g_irq_nest_depth = 0;
  g_irq_iret_depth = 0;
  g_runtime_irq_entries = 0;
  g_runtime_irq_max_depth = 0;
  g_runtime_irq_from_halt = 0;

  g_pending_cycles = 0;
  // A budget of 0 makes the first `runtime_tick` step the devices at once and plan the next event.
  g_event_budget = 0;
  g_runtime_vblank_starts = 0;
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 0;
  g_runtime_tick_adjust = nullptr;
  g_runtime_tick_adjust_state = 0;
  g_in_device_tick = false;
  runtime_session_execution(false);
  g_tick_ctx = "gen";

  g_last_mmio_read_pc = 0;
  g_last_mmio_read_addr = 0;
  g_last_mmio_read_width = 0;
  g_runtime_bus_read_override = nullptr;
  runtime_idle_reset();
  g_idle_skipped_cycles = 0;
  g_idle_skipped_iters = 0;
  g_idle_confirmed_sites = 0;

  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  runtime_set_frame_start_hook({});
  runtime_set_vblank_input_hook({});
  g_runtime_after_dispatch_hook = nullptr;
  g_runtime_presentation_pixels = nullptr;

  runtime_trace_reset();
  stubs() = NeighbourStubs{};
}

Machine::Machine(size_t rom_size) : rom(rom_size, 0) {
  bios.loaded = true;
  // The bus keeps addresses inside this object, so a `Machine` must stay where it was built.
  bus.bios = &bios;
  bus.set_rom(rom.data(), rom.size());
  bus.io.ppu = &ppu;
  bus.io.bus = &bus;
  set_active_bus(&bus);
  set_active_ppu(&ppu);
  runtime_init(&bus);
  g_cpu.R[13] = kSystemStack;
  g_cpu.r13_bank[0] = kSystemStack;
  g_cpu.r13_bank[2] = kIrqStack;
  g_cpu.r13_bank[3] = kSupervisorStack;
}

Machine::~Machine() {
  // After a reset, or once another bus is active, the runtime is not this machine's to shut down.
  if (korvane::active_bus() == &bus) runtime_shutdown();
}

uint32_t Machine::iwram32(uint32_t address) const {
  uint32_t v;
  // The mask keeps the offset within 32 KB and rounds it down to a word: 0x03007FFE reads at
  // 0x7FFC.
  std::memcpy(&v, bus.iwram + (address & 0x7FFCu), 4);
  return v;
}

void Machine::set_iwram32(uint32_t address, uint32_t value) { std::memcpy(bus.iwram + (address & 0x7FFCu), &value, 4); }

void Machine::run_slice() {
  ++slices;
  if (bus.io.halted) {
    // One frame: 228 lines of 1232 cycles.
    uint32_t budget = 280896;
    while (budget > 0) {
      uint32_t step = ppu.cycles_until_next_event();
      step = std::min(step, bus.io.cycles_until_next_timer_event());
      step = std::min(step, bus.audio.cycles_until_next_event());
      // A step of 0, or 0xFFFFFFFF when none of the three has an event, becomes 1 so that the loop
      // moves on; other steps are capped at the budget, which so cannot wrap below 0.
      step = step == 0 || step == 0xFFFFFFFFu ? 1u : std::min(step, budget);
      runtime_tick(step);
      budget -= step;
      // Stopping at the waking event lets the next slice dispatch from that very cycle.
      if (!bus.io.halted) break;
    }
    return;
  }
  runtime_set_return_yield(true);
  runtime_dispatch(g_cpu.R[15]);
  runtime_finish_legacy_irq_continuation();
}

bool Machine::run_until(uint32_t pc, int max_slices) {
  for (int i = 0; i < max_slices; ++i) {
    // Checked before each slice, so a CPU already there runs none; one halted at `pc` goes on
    // until it wakes.
    if (g_cpu.R[15] == pc && !bus.io.halted) return true;
    run_slice();
  }
  return g_cpu.R[15] == pc;
}

std::unique_ptr<Machine> make_machine(size_t rom_size) { return std::make_unique<Machine>(rom_size); }

}  // namespace korvane::test

using korvane::test::stubs;

// The mod hook translated code calls, steered by the tests.
extern "C" {

bool gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState*) {
  stubs().mod_calls.emplace_back(pc, thumb);
  return stubs().mod_answer;
}

}  // extern "C"
