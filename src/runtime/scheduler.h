// The guest cycle clock and the device scheduler. Charges accumulate in
// g_pending_cycles and count down g_event_budget; the devices are stepped,
// event by event, only when the earliest device event is due or an I/O
// access needs them caught up.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

extern "C" {

// The guest cycle clock.
extern uint64_t g_runtime_cycles;
// Cycles charged but not yet given to the devices.
extern uint64_t g_pending_cycles;
// Cycles left before the earliest device event; the devices are stepped
// when it reaches 0 or below.
extern int64_t g_event_budget;
// Number of VBlank starts seen.
extern uint64_t g_runtime_vblank_starts;
// Advanced whenever the machine state is replaced.
extern uint64_t g_runtime_state_epoch;

// While non-zero a charge only adds to g_runtime_shadow_cycles.
extern int g_runtime_shadow_tick;
extern uint64_t g_runtime_shadow_cycles;

// Filter of every charge: returns the cycles to charge, 0 = nothing. Null = off.
extern uint32_t (*g_runtime_tick_adjust)(uint32_t cycles);
// A word the tick-adjust hook may keep its state in; saved with the machine.
extern uint32_t g_runtime_tick_adjust_state;

// True while the device step runs, hooks included.
extern bool g_in_device_tick;

// Session execution for an external multiplayer driver (never on here).
extern bool g_session_execution;
extern bool g_session_slice;
extern bool g_session_instruction_started;
extern bool g_session_slice_stopped;
extern uint64_t g_session_slice_deadline;

// Who is charging cycles, for the cycle probe: "gen", "bridge" or "finterp".
extern const char* g_tick_ctx;

}  // extern "C"

namespace korvane {

// The scheduler's clocks, as the HD renderer swaps them around a private run.
struct RuntimeTimingContext {
  uint64_t cycles = 0;
  uint64_t vblank_starts = 0;
  uint64_t yielded_vblank_start = 0;
  uint64_t pending_cycles = 0;
  int64_t event_budget = 0;
};

void runtime_capture_timing_context(RuntimeTimingContext& ctx);
// Also resets the idle-loop detector and the I/O read record, and advances
// g_runtime_state_epoch.
void runtime_restore_timing_context(const RuntimeTimingContext& ctx);

void runtime_session_execution(bool on);
void runtime_session_begin_instruction();
void runtime_session_begin_slice(uint64_t deadline);
void runtime_session_ram_dispatch_boundary(uint32_t pc);
void runtime_session_tick_devices(uint32_t cycles);

// Steps the devices by `cycles`, never past a device event.
void runtime_tick_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t cycles);
// Gives the deferred cycles to the devices.
void runtime_flush_pending_cycles(gba::GbaBus& bus, gba::GbaPpu& ppu);
// g_event_budget from the devices' next events, less what is still pending.
void runtime_compute_event_budget(gba::GbaBus& bus, gba::GbaPpu& ppu);
// Charges the cycles DMA took from the CPU.
void runtime_drain_dma_steal(gba::GbaBus& bus, gba::GbaPpu& ppu);
// Cycles from the CPU's clock to the picture unit's next line start or
// HBlank, planned or not (the budget leaves out those that only change
// VCOUNT and the DISPSTAT flags); at most g_event_budget.
int64_t runtime_budget_to_next_line_change();
// For a reader outside the guest's run of what the devices produce (the
// sound ring): the active machine's devices brought to the CPU's clock, as
// an I/O access brings them, so they hold every event up to it, the sound
// unit's quiet ones included.
void runtime_devices_to_clock(const gba::GbaBus& bus);

// KORVANE_CYC_LO/KORVANE_CYC_HI give a probe window (read at start-up).
extern const bool g_cycle_probe_on;
// Charges counted towards the next host-service check.
extern uint32_t g_host_service_divider;
// The rest of a charge already added to the clocks that reached the next
// device event (g_event_budget at or below 0) or met a DMA steal or a wake
// line: the devices are stepped and interrupts taken as runtime_tick does.
void runtime_tick_settle(gba::GbaBus& bus, gba::GbaPpu& ppu);

// KORVANE_RESUMABLE_CART_IRQ as the scheduler reads it (once).
bool runtime_resumable_cart_irq();

// One "[cycprobe]" line when the clock lies in KORVANE_CYC_LO..KORVANE_CYC_HI.
void runtime_cycle_probe(const char* label, uint32_t cycles);

}  // namespace korvane
