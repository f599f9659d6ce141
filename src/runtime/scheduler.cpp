// The guest cycle clock and the device scheduler.
#include "runtime/scheduler.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/idle.h"
#include "runtime/pc_sampler.h"
#include "runtime/runtime_arm.h"
#include "runtime/yield.h"

namespace {

// Keeps the guest clock and decides when the devices catch up with it. runtime_tick adds a charge
// to g_runtime_cycles and g_pending_cycles and takes it from g_event_budget; while the budget
// stays above 0 the devices just lag behind. At 0 or below, the pending cycles go to
// runtime_tick_devices, which walks from event to event, draws lines, starts timed DMA and
// requests interrupts, and the budget is worked out anew. DMA steals and the wake line are tested
// after that step, since it can raise them. Pending cycles and budget must change together.
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// While the CPU runs, the picture unit's events that do nothing are not
// planned (the unit is stepped over them later). A halted CPU is advanced
// event to event by the run driver from where the devices stand, so then
// every event is planned: each halted step brings the devices to the clock
// and a wake-up is seen at the event that causes it.
uint32_t cycles_to_next_event(const gba::GbaBus& bus, const gba::GbaPpu& ppu) {
  // The smallest of the four distances wins. With the picture unit 300 cycles from its event, a
  // timer at 120, sound at 512 and serial at 900, the result is 120.
  uint32_t c = bus.io.halted ? ppu.cycles_until_next_event() : ppu.cycles_until_next_planned_event(bus.io.dispstat());
  c = min_u32(c, bus.io.cycles_until_next_timer_event());
  c = min_u32(c, bus.audio.cycles_until_next_event());
  c = min_u32(c, bus.io.cycles_until_next_sio_event());
  return c;
}

// ---- Cycle probe ----

struct ProbeWindow {
  int64_t low = -1;
  int64_t high = -1;
};

// An unset or non-numeric variable counts as 0, and a high end of 0 turns the probe off. With
// KORVANE_CYC_LO=1000 and KORVANE_CYC_HI=2000, charges that start at clock 1000 to 2000 are
// printed, both ends included.
ProbeWindow read_probe_window() {
  ProbeWindow w;
  const char* lo = korvane::env::value("KORVANE_CYC_LO");
  const char* hi = korvane::env::value("KORVANE_CYC_HI");
  w.low = lo ? std::atoll(lo) : 0;
  w.high = hi ? std::atoll(hi) : 0;
  return w;
}

const ProbeWindow& probe_window() {
  static const ProbeWindow w = read_probe_window();
  return w;
}

void probe(const char* label, uint32_t cycles, uint64_t before, uint64_t after) {
  const ProbeWindow& w = probe_window();
  const auto clk = static_cast<int64_t>(before);
  // Only the clock before the charge is compared: a charge from 1990 to 2010 is printed with a
  // high end of 2000, one from 990 to 1010 is not with a low end of 1000.
  if (w.high == 0 || clk < w.low || clk > w.high) return;
  std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", label, g_tick_ctx, cycles,
               static_cast<unsigned long long>(before), static_cast<unsigned long long>(after), g_cpu.R[15],
               g_cpu.cpsr);
}

// ---- Host service ----

bool s_service_time_known = false;
std::chrono::steady_clock::time_point s_last_service;

// Every 16384th charge, at most every 8 ms: long guest runs without a frame
// keep the window answering.
[[gnu::noinline]] void host_service_check() {
  const auto now = std::chrono::steady_clock::now();
  // The first check has no earlier time to measure from, so it only notes the time and leaves the
  // hook alone.
  if (!s_service_time_known) {
    s_service_time_known = true;
    s_last_service = now;
    return;
  }
  if (now - s_last_service < std::chrono::nanoseconds(8000000)) return;
  g_host_service_hook();
  // Uses the time taken before the hook ran, so time spent inside the hook counts towards the next
  // 8 ms.
  s_last_service = now;
}

// ---- The device step ----

struct DeviceTickScope {
  // Takes the old flag before the constructor body sets it. Putting that value back, rather than
  // false, keeps the flag true when a nested step ends inside an outer one, and the destructor
  // does so even when an exception leaves the step.
  bool saved = g_in_device_tick;
  DeviceTickScope() { g_in_device_tick = true; }
  ~DeviceTickScope() { g_in_device_tick = saved; }
  DeviceTickScope(const DeviceTickScope&) = delete;
  DeviceTickScope& operator=(const DeviceTickScope&) = delete;
};

void render_line(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t line) {
  // Joins two register bytes, low byte first: 0x40 and 0x01 give 0x0140.
  const auto dispcnt = static_cast<uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
  if (!g_phase_prof) {
    ppu.render_scanline(line, dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette, bus.oam_generation,
                        bus.palette_generation);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  ppu.render_scanline(line, dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette, bus.oam_generation,
                        bus.palette_generation);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  g_prof_scanline_ns += static_cast<uint64_t>(ns.count());
  ++g_prof_scanline_count;
}

// Waking from HALT costs the CPU 7 cycles.
constexpr uint32_t kWakeCycles = 7;

[[gnu::noinline]] void wake_and_interrupt(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  gba::GbaIo& io = bus.io;
  const bool was_halted = io.halted;
  if (was_halted) {
    // HALT ends on IE AND IF alone, whatever IME and CPSR.I say.
    io.halted = false;
    // The devices must first reach the present clock; the 7 wake cycles are then stepped directly,
    // without passing through g_pending_cycles. The budget is recomputed last, from where the
    // devices then stand.
    korvane::runtime_flush_pending_cycles(bus, ppu);
    korvane::runtime_cycle_probe("irq_wake", kWakeCycles);
    g_runtime_cycles += kWakeCycles;
    korvane::runtime_tick_devices(bus, ppu, kWakeCycles);
    korvane::runtime_compute_event_budget(bus, ppu);
  }
  // Tested after the wake-up, so a halted CPU resumes even when no interrupt is taken. With
  // resumable cart interrupts on, only g_runtime_irq_from_halt is set here and runtime_irq is not
  // called.
  if (!io.irq_line || (g_cpu.cpsr & CPSR_I_BIT) != 0) return;
  g_runtime_irq_from_halt = was_halted ? 1u : 0u;
  if (!korvane::runtime_resumable_cart_irq()) runtime_irq(g_cpu.R[15]);
}

[[gnu::noinline]] void after_charge(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  // Drained first, because charging the stolen cycles steps the devices and that can raise the
  // wake line tested next.
  korvane::runtime_drain_dma_steal(bus, ppu);
  if (bus.io.wake_line) wake_and_interrupt(bus, ppu);
}

[[gnu::noinline]] void step_due_devices(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  korvane::runtime_flush_pending_cycles(bus, ppu);
  korvane::runtime_compute_event_budget(bus, ppu);
}

[[gnu::noinline]] void step_then_check(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  step_due_devices(bus, ppu);
  const gba::GbaIo& io = bus.io;
  // Read after the step, which may itself have run a timed DMA or requested an interrupt. The
  // single | merges both tests into one branch.
  if ((io.dma_steal != 0) | io.wake_line) after_charge(bus, ppu);
}

// The slow work sits behind tail calls, so the common path saves no
// registers.
inline void charge(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles) {
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget -= cycles;
  // A budget of exactly 0 means the event is due now, so it counts as reached. This path also
  // looks at steals and the wake line, which is why it returns here.
  if (__builtin_expect(g_event_budget <= 0, 0)) return step_then_check(bus, ppu);
  const gba::GbaIo& io = bus.io;
  if (__builtin_expect((io.dma_steal != 0) | io.wake_line, 0)) return after_charge(bus, ppu);
}

[[gnu::noinline]] void serviced_charge(gba::GbaBus& bus, gba::GbaPpu& ppu, uint32_t cycles) {
  host_service_check();
  charge(bus, ppu, cycles);
}

// The charge in full: session and shadow counting, the dropped charges, the
// tick-adjust filter, the host service and the probe.
[[gnu::noinline]] void tick_unusual(uint32_t cycles) {
  // In session execution a charge moves the clock alone; the devices are stepped separately
  // through runtime_session_tick_devices. This test comes before the shadow test, so with both on
  // the shadow counter stays still.
  if (g_session_execution) {
    g_runtime_cycles += cycles;
    return;
  }
  if (g_runtime_shadow_tick != 0) {
    g_runtime_shadow_cycles += cycles;
    return;
  }
  gba::GbaBus* bus = korvane::g_active_bus;
  gba::GbaPpu* ppu = korvane::g_active_ppu;
  // Tested before the filter, so the hook is never called with 0 cycles or without an active
  // machine.
  if (cycles == 0 || bus == nullptr || ppu == nullptr) return;
  if (g_runtime_tick_adjust != nullptr) {
    // From here on the filtered amount is the charge, in the probe line as well as in the clocks.
    // A result of 0 drops it before the host-service count.
    cycles = g_runtime_tick_adjust(cycles);
    if (cycles == 0) return;
  }
  if (static_cast<bool>(g_host_service_hook) && (++korvane::g_host_service_divider & 0x3FFFu) == 0)
    host_service_check();
  korvane::runtime_cycle_probe("tick", cycles);
  charge(*bus, *ppu, cycles);
}

}  // namespace

extern "C" {

uint64_t g_runtime_cycles = 0;
uint64_t g_pending_cycles = 0;
int64_t g_event_budget = 0;
uint64_t g_runtime_vblank_starts = 0;
uint64_t g_runtime_state_epoch = 0;
int g_runtime_shadow_tick = 0;
uint64_t g_runtime_shadow_cycles = 0;
uint32_t (*g_runtime_tick_adjust)(uint32_t cycles) = nullptr;
uint32_t g_runtime_tick_adjust_state = 0;
bool g_in_device_tick = false;
bool g_session_execution = false;
bool g_session_slice = false;
bool g_session_instruction_started = false;
bool g_session_slice_stopped = false;
uint64_t g_session_slice_deadline = 0;
const char* g_tick_ctx = "gen";

void runtime_tick(uint32_t cycles) {
  gba::GbaBus* bus = korvane::g_active_bus;
  gba::GbaPpu* ppu = korvane::g_active_ppu;
  // Everything that keeps a charge off the common path, tested at once.
  const uintptr_t unusual = static_cast<uintptr_t>(g_session_execution) |
                            static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
                            reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) |
                            static_cast<uintptr_t>(korvane::g_cycle_probe_on) |
                            static_cast<uintptr_t>(cycles == 0) | static_cast<uintptr_t>(bus == nullptr) |
                            static_cast<uintptr_t>(ppu == nullptr);
  // One branch covers every special case. A set filter pointer is non-zero as an integer, so it
  // needs no comparison of its own.
  if (__builtin_expect(unusual != 0, 0)) return tick_unusual(cycles);
  if (static_cast<bool>(g_host_service_hook) &&
      __builtin_expect((++korvane::g_host_service_divider & 0x3FFFu) == 0, 0))
    return serviced_charge(*bus, *ppu, cycles);
  charge(*bus, *ppu, cycles);
}

}  // extern "C"

namespace korvane {

// Read with the first charge, so a probe costs one flag test while off.
const bool g_cycle_probe_on = probe_window().high != 0;
uint32_t g_host_service_divider = 0;

void runtime_tick_settle(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  // Does what charge does after its additions. With budget left, after_charge can be called
  // without a test, as it does nothing when there is no steal and no wake line.
  if (g_event_budget <= 0) return step_then_check(bus, ppu);
  after_charge(bus, ppu);
}

bool runtime_resumable_cart_irq() {
  static const bool on = env::on_unless_zero("KORVANE_RESUMABLE_CART_IRQ");
  return on;
}

void runtime_cycle_probe(const char* label, uint32_t cycles) {
  if (!korvane::g_cycle_probe_on) return;
  probe(label, cycles, g_runtime_cycles, g_runtime_cycles + cycles);
}

void runtime_compute_event_budget(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  uint32_t c = cycles_to_next_event(bus, ppu);
  // A distance of 0 is treated as 1, as in runtime_tick_devices. With the next event 960 cycles
  // away and 12 pending, the budget becomes 948.
  if (c == 0) c = 1;
  // Cycles not yet given to the devices bring their next event closer.
  g_event_budget = static_cast<int64_t>(c) - static_cast<int64_t>(g_pending_cycles);
}

int64_t runtime_budget_to_next_line_change() {
  const gba::GbaPpu* ppu = g_active_ppu;
  if (ppu == nullptr) return g_event_budget;
  // The picture unit lags the CPU by the pending cycles, so they are subtracted. An event 40
  // cycles off with 15 pending gives 25; with a budget of 10 the answer is 10. The result can be 0
  // or negative when the event is due.
  const int64_t line = static_cast<int64_t>(ppu->cycles_until_next_event()) - static_cast<int64_t>(g_pending_cycles);
  return line < g_event_budget ? line : g_event_budget;
}

void runtime_flush_pending_cycles(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const uint64_t pending = g_pending_cycles;
  if (pending == 0) return;
  // Cleared first: cycles deferred during the step stay pending.
  g_pending_cycles = 0;
  runtime_tick_devices(bus, ppu, pending);
}

void runtime_devices_to_clock(const gba::GbaBus& bus) {
  gba::GbaBus* active = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  // Does nothing for a bus that is not the active one, or inside a device step, where a flush
  // would start a second step within the first.
  if (active != &bus || ppu == nullptr || g_pending_cycles == 0 || g_in_device_tick || g_session_execution ||
      g_runtime_shadow_tick != 0)
    return;
  // Short of the next device event and line change the catch-up shows a
  // polling loop nothing new, as at an I/O read.
  const bool before_next_event = runtime_budget_to_next_line_change() > 0;
  const uint64_t epoch = g_idle_disturb_epoch;
  runtime_flush_pending_cycles(*active, *ppu);
  // runtime_tick_devices advanced the epoch; it is put back only if no event or line change was
  // crossed. The budget needs no update then: an event 100 off with 30 pending leaves 70 before
  // and after.
  if (before_next_event) g_idle_disturb_epoch = epoch;
}

void runtime_drain_dma_steal(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const uint32_t stolen = bus.io.dma_steal;
  if (stolen == 0) return;
  // Cleared before any stepping, since the step below can run a timed DMA that steals again;
  // clearing afterwards would lose that amount.
  bus.io.dma_steal = 0;
  runtime_cycle_probe("dma_steal", stolen);
  g_runtime_cycles += stolen;
  if (g_in_device_tick) {
    // A timed DMA inside the device step: the devices get these cycles
    // with a later charge.
    g_pending_cycles += stolen;
    g_event_budget -= stolen;
    return;
  }
  // Older pending cycles reach the devices before the stolen ones, keeping the order in which the
  // clock counted them.
  runtime_flush_pending_cycles(bus, ppu);
  runtime_tick_devices(bus, ppu, stolen);
  runtime_compute_event_budget(bus, ppu);
}

void runtime_tick_devices(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t cycles) {
  DeviceTickScope scope;
  ++g_idle_disturb_epoch;
  gba::GbaIo& io = bus.io;
  while (cycles > 0) {
    // The remaining count has 64 bits but the devices take 32, so a larger count is cut and the
    // rest left to later rounds. With 1000 cycles and an event at 300, the first step is 300 and
    // 700 remain.
    uint32_t step = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
    step = min_u32(step, cycles_to_next_event(bus, ppu));
    // An event at distance 0 would otherwise leave the count unchanged and the loop would not end.
    if (step == 0) step = 1;

    bus.audio.tick(step);
    io.tick_timers(step);
    io.tick_sio(step);
    const uint32_t events = ppu.tick(step, static_cast<uint16_t>(io.dispstat() >> 8));
    // Read before the DMA and hooks below, so the interrupt enable bits tested at the end are
    // those that held when the event came.
    const uint16_t dispstat = io.dispstat();

    if (events & gba::GbaPpu::kEventHBlank) {
      const uint32_t line = ppu.line();
      // The line is drawn before its DMA runs, so what the DMA writes shows from the next line on.
      // Lines past the visible ones skip both, yet can still request the HBlank interrupt below.
      if (line < gba::GbaPpu::kVisibleLines) {
        render_line(bus, ppu, line);
        io.run_timed_dma(2);
        runtime_drain_dma_steal(bus, ppu);
      }
    }
    if (events & gba::GbaPpu::kEventVBlank) {
      ppu.mark_framebuffer_latched();
      ++g_runtime_vblank_starts;
      io.run_timed_dma(1);
      runtime_drain_dma_steal(bus, ppu);
      if (!g_session_execution && g_vblank_input_hook) g_vblank_input_hook();
    }
    if ((events & gba::GbaPpu::kEventFrameWrap) && !g_session_execution && g_frame_start_hook) g_frame_start_hook();

    uint16_t irq = 0;
    if ((events & gba::GbaPpu::kEventVBlank) && (dispstat & 0x08)) irq |= gba::GbaIo::kIrqVBlank;
    if ((events & gba::GbaPpu::kEventHBlank) && (dispstat & 0x10)) irq |= gba::GbaIo::kIrqHBlank;
    if ((events & gba::GbaPpu::kEventVCountMatch) && (dispstat & 0x20)) irq |= gba::GbaIo::kIrqVCount;
    // Events that fall on the same step go out as one request with their bits combined.
    if (irq != 0) io.request_irq(irq);

    cycles -= step;
  }
}

// ---- Timing context ----

void runtime_capture_timing_context(RuntimeTimingContext& ctx) {
  ctx.cycles = g_runtime_cycles;
  ctx.vblank_starts = g_runtime_vblank_starts;
  ctx.yielded_vblank_start = g_runtime_yielded_vblank_start;
  ctx.pending_cycles = g_pending_cycles;
  ctx.event_budget = g_event_budget;
}

void runtime_restore_timing_context(const RuntimeTimingContext& ctx) {
  g_runtime_cycles = ctx.cycles;
  g_runtime_vblank_starts = ctx.vblank_starts;
  g_runtime_yielded_vblank_start = ctx.yielded_vblank_start;
  g_pending_cycles = ctx.pending_cycles;
  // Pending cycles and budget are restored as a pair. The budget was derived from the device
  // positions, so it fits only devices that stand where they stood at the capture.
  g_event_budget = ctx.event_budget;
  runtime_idle_reset();
  g_last_mmio_read_pc = 0;
  g_last_mmio_read_addr = 0;
  g_last_mmio_read_width = 0;
  ++g_idle_disturb_epoch;
  ++g_runtime_state_epoch;
}

// ---- Session interface ----

void runtime_session_execution(bool on) {
  g_session_execution = on;
  g_session_instruction_started = false;
  g_session_slice = false;
}

void runtime_session_begin_instruction() {
  g_session_instruction_started = false;
  g_session_slice = false;
}

void runtime_session_begin_slice(uint64_t deadline) {
  g_session_instruction_started = false;
  g_session_slice_stopped = false;
  g_session_slice = true;
  g_session_slice_deadline = deadline;
}

// If an instruction has already started, execution stops by throwing, with R15 set so that it can
// resume at pc. Otherwise the slice is ended and the caller carries on.
void runtime_session_ram_dispatch_boundary(uint32_t pc) {
  if (!g_session_execution) return;
  if (g_session_instruction_started) {
    g_cpu.R[15] = pc;
    throw RuntimeDispatchYield{};
  }
  g_session_slice = false;
}

void runtime_session_tick_devices(uint32_t cycles) {
  if (g_active_bus != nullptr && g_active_ppu != nullptr) runtime_tick_devices(*g_active_bus, *g_active_ppu, cycles);
}

}  // namespace korvane
