#include "selfheal/overlay_callbacks.h"

#include <cstddef>
#include <cstring>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "runtime/yield_fast.h"

// The compiled side reads the table by position: pointer n at byte 8n.
#define KORVANE_TABLE_SLOT(field, n) \
  static_assert(offsetof(GbaOverlayCallbacks, field) == 8 * (n), "GbaOverlayCallbacks: " #field " at 8*" #n)
static_assert(offsetof(GbaOverlayCallbacks, version) == 0, "GbaOverlayCallbacks: version first");
KORVANE_TABLE_SLOT(cpu, 1);
KORVANE_TABLE_SLOT(insn_trace, 2);
KORVANE_TABLE_SLOT(cycles, 3);
KORVANE_TABLE_SLOT(break_pc, 4);
KORVANE_TABLE_SLOT(bus_read_u32, 5);
KORVANE_TABLE_SLOT(bus_read_u16, 6);
KORVANE_TABLE_SLOT(bus_read_u8, 7);
KORVANE_TABLE_SLOT(bus_write_u32, 8);
KORVANE_TABLE_SLOT(bus_write_u16, 9);
KORVANE_TABLE_SLOT(bus_write_u8, 10);
KORVANE_TABLE_SLOT(arm_cond_passes, 11);
KORVANE_TABLE_SLOT(arm_shift_lsl, 12);
KORVANE_TABLE_SLOT(arm_shift_lsr, 13);
KORVANE_TABLE_SLOT(arm_shift_asr, 14);
KORVANE_TABLE_SLOT(arm_shift_ror, 15);
KORVANE_TABLE_SLOT(arm_set_nz, 16);
KORVANE_TABLE_SLOT(arm_set_nzc_logic, 17);
KORVANE_TABLE_SLOT(arm_set_nzcv_add, 18);
KORVANE_TABLE_SLOT(arm_set_nzcv_adc, 19);
KORVANE_TABLE_SLOT(arm_set_nzcv_sub, 20);
KORVANE_TABLE_SLOT(arm_set_nzcv_sbc, 21);
KORVANE_TABLE_SLOT(runtime_dispatch, 22);
KORVANE_TABLE_SLOT(runtime_dispatch_with_exchange, 23);
KORVANE_TABLE_SLOT(runtime_call_push_return, 24);
KORVANE_TABLE_SLOT(runtime_call_should_return, 25);
KORVANE_TABLE_SLOT(runtime_call_cancel_return, 26);
KORVANE_TABLE_SLOT(runtime_tick, 27);
KORVANE_TABLE_SLOT(should_yield, 28);
KORVANE_TABLE_SLOT(runtime_mem_cycles, 29);
KORVANE_TABLE_SLOT(runtime_mul_cycles, 30);
KORVANE_TABLE_SLOT(runtime_swi, 31);
KORVANE_TABLE_SLOT(runtime_irq, 32);
KORVANE_TABLE_SLOT(runtime_mrs_cpsr, 33);
KORVANE_TABLE_SLOT(runtime_mrs_spsr, 34);
KORVANE_TABLE_SLOT(runtime_msr_cpsr, 35);
KORVANE_TABLE_SLOT(runtime_msr_spsr, 36);
KORVANE_TABLE_SLOT(runtime_read_user_reg, 37);
KORVANE_TABLE_SLOT(runtime_write_user_reg, 38);
KORVANE_TABLE_SLOT(runtime_exception_return, 39);
KORVANE_TABLE_SLOT(runtime_restore_cpsr_from_spsr, 40);
KORVANE_TABLE_SLOT(runtime_insn_fp, 41);
KORVANE_TABLE_SLOT(runtime_trace_event, 42);
KORVANE_TABLE_SLOT(runtime_unimplemented_op, 43);
KORVANE_TABLE_SLOT(entry_hook, 44);
KORVANE_TABLE_SLOT(runtime_idle_backedge, 45);
KORVANE_TABLE_SLOT(gba_mod_function_entry, 46);
KORVANE_TABLE_SLOT(trace_enabled, 47);
KORVANE_TABLE_SLOT(waits, 48);
KORVANE_TABLE_SLOT(runtime_exception_return_refill, 49);
KORVANE_TABLE_SLOT(runtime_prefetch_stall_delta, 50);
KORVANE_TABLE_SLOT(batch_room, 51);
KORVANE_TABLE_SLOT(tick_batch, 52);
KORVANE_TABLE_SLOT(batch_memory, 53);
static_assert(sizeof(GbaOverlayCallbacks) == 432, "GbaOverlayCallbacks: 53 pointers after the version");
#undef KORVANE_TABLE_SLOT

extern "C" int ovl_should_yield(void) { return runtime_should_yield() ? 1 : 0; }

// A batched run skips the yield check of every instruction but its first
// and charges once, so it may only start where the check would answer no
// at each of them and no charge of the run would do more than count: no
// event inside the room, no host service, no stolen cycles or wake line,
// nothing that filters or watches the charges or the memory.
namespace {
bool s_batched_runs = true;
uint64_t s_batched_run_count = 0;
KorvaneBatchMemory s_batch_memory{};

// The camera-read trace reports reads of one IWRAM word, so work RAM is
// left to the bus calls while it is on.
const bool s_camera_read_trace = [] {
  const char* v = korvane::env::value("KORVANE_CAMERA_READ_TRACE");
  return v != nullptr && v[0] == '1';
}();

// The cycles of the dearest data access (wait + 1) anywhere in the wait
// table, worked out again only when the table changes.
uint32_t access_max() {
  static uint8_t seen[64] = {};
  static uint32_t most = 1;
  static_assert(offsetof(RuntimeWaitTable, s32) + 16 == 64, "the four wait rows lead the table");
  if (std::memcmp(seen, &g_runtime_waits, sizeof seen) != 0) {
    std::memcpy(seen, &g_runtime_waits, sizeof seen);
    uint32_t wait = 0;
    for (const uint8_t w : seen) wait = w > wait ? w : wait;
    most = wait + 1;
  }
  return most;
}
}  // namespace

extern "C" uint32_t ovl_batch_room(uint32_t* ticks) {
  gba::GbaBus* bus = korvane::g_active_bus;
  const uintptr_t unusual = static_cast<uintptr_t>(g_session_execution) |
                            static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
                            reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) |
                            static_cast<uintptr_t>(korvane::g_cycle_probe_on) |
                            static_cast<uintptr_t>(g_runtime_insn_trace != 0) |
                            static_cast<uintptr_t>(g_runtime_trace_enabled != 0) |
                            static_cast<uintptr_t>(bus == nullptr) | static_cast<uintptr_t>(korvane::g_active_ppu == nullptr);
  if (unusual != 0 || !korvane::runtime_yield_is_quiet(bus) || bus->observer != nullptr) return 0;
  if (bus->io.dma_steal != 0 || bus->io.wake_line) return 0;
  // The charge that would bring the divider to a multiple of 0x4000 runs
  // the service: every charge before it may be counted in bulk.
  uint32_t more = 0xFFFFFFFFu;
  if (static_cast<bool>(g_host_service_hook)) more = 0x3FFFu - (korvane::g_host_service_divider & 0x3FFFu);
  const int64_t budget = g_event_budget;
  if (budget <= 0 || more < *ticks || !s_batched_runs) return 0;
  *ticks = more;
  ++s_batched_run_count;
  // An override offered one word alone (the camera's) leaves the rest of
  // work RAM to the direct road, as in the interpreter's calm loop.
  const bool one_word = g_runtime_bus_read_override != nullptr && g_runtime_bus_read_filter.count == 1;
  const bool direct = (g_runtime_bus_read_override == nullptr || one_word) && !s_camera_read_trace;
  s_batch_memory.ewram = direct ? bus->ewram : nullptr;
  s_batch_memory.iwram = direct ? bus->iwram : nullptr;
  s_batch_memory.kept_word = one_word ? g_runtime_bus_read_filter.words[0] & ~3u : 1u;
  s_batch_memory.in_bios = &bus->in_bios;
  s_batch_memory.cpu_pc = &bus->cpu_pc;
  s_batch_memory.cpu_thumb = &bus->cpu_thumb;
  s_batch_memory.access_max = access_max();
  return budget >= 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(budget);
}

// What the run's own charges would have done one by one (each counts
// towards the host service; a charge of 0 does nothing), then the last,
// by itself where it reaches the next event.
extern "C" void ovl_tick_batch(uint32_t cycles, uint32_t ticks, uint32_t last) {
  if (last != 0 && g_event_budget - static_cast<int64_t>(cycles) > static_cast<int64_t>(last)) {
    cycles += last;
    ticks += 1;
    last = 0;
  }
  if (static_cast<bool>(g_host_service_hook)) korvane::g_host_service_divider += ticks;
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget -= cycles;
  if (last != 0) runtime_tick(last);
}

namespace korvane {

void overlay_set_batched_runs(bool on) { s_batched_runs = on; }
uint64_t overlay_batched_run_count() { return s_batched_run_count; }

// No casts: an entry whose type drifts from the runtime's declaration
// stops the build here.
void overlay_fill_callbacks(GbaOverlayCallbacks& t) {
  t.version = KORVANE_OVERLAY_ABI_VERSION;
  t.cpu = &g_cpu;
  t.insn_trace = &g_runtime_insn_trace;
  t.cycles = &g_runtime_cycles;
  t.break_pc = &g_runtime_break_pc;
  t.bus_read_u32 = bus_read_u32;
  t.bus_read_u16 = bus_read_u16;
  t.bus_read_u8 = bus_read_u8;
  t.bus_write_u32 = bus_write_u32;
  t.bus_write_u16 = bus_write_u16;
  t.bus_write_u8 = bus_write_u8;
  t.arm_cond_passes = arm_cond_passes;
  t.arm_shift_lsl = arm_shift_lsl;
  t.arm_shift_lsr = arm_shift_lsr;
  t.arm_shift_asr = arm_shift_asr;
  t.arm_shift_ror = arm_shift_ror;
  t.arm_set_nz = arm_set_nz;
  t.arm_set_nzc_logic = arm_set_nzc_logic;
  t.arm_set_nzcv_add = arm_set_nzcv_add;
  t.arm_set_nzcv_adc = arm_set_nzcv_adc;
  t.arm_set_nzcv_sub = arm_set_nzcv_sub;
  t.arm_set_nzcv_sbc = arm_set_nzcv_sbc;
  t.runtime_dispatch = runtime_dispatch;
  t.runtime_dispatch_with_exchange = runtime_dispatch_with_exchange;
  t.runtime_call_push_return = runtime_call_push_return;
  t.runtime_call_should_return = runtime_call_should_return;
  t.runtime_call_cancel_return = runtime_call_cancel_return;
  t.runtime_tick = runtime_tick;
  t.should_yield = ovl_should_yield;
  t.runtime_mem_cycles = runtime_mem_cycles;
  t.runtime_mul_cycles = runtime_mul_cycles;
  t.runtime_swi = runtime_swi;
  t.runtime_irq = runtime_irq;
  t.runtime_mrs_cpsr = runtime_mrs_cpsr;
  t.runtime_mrs_spsr = runtime_mrs_spsr;
  t.runtime_msr_cpsr = runtime_msr_cpsr;
  t.runtime_msr_spsr = runtime_msr_spsr;
  t.runtime_read_user_reg = runtime_read_user_reg;
  t.runtime_write_user_reg = runtime_write_user_reg;
  t.runtime_exception_return = runtime_exception_return;
  t.runtime_restore_cpsr_from_spsr = runtime_restore_cpsr_from_spsr;
  t.runtime_insn_fp = runtime_insn_fp;
  t.runtime_trace_event = runtime_trace_event;
  t.runtime_unimplemented_op = runtime_unimplemented_op;
  t.entry_hook = &g_runtime_fn_entry_hook;
  t.runtime_idle_backedge = runtime_idle_backedge;
  t.gba_mod_function_entry = gba_mod_function_entry;
  t.trace_enabled = &g_runtime_trace_enabled;
  t.waits = &g_runtime_waits;
  t.runtime_exception_return_refill = runtime_exception_return_refill;
  t.runtime_prefetch_stall_delta = runtime_prefetch_stall_delta;
  t.batch_room = ovl_batch_room;
  t.tick_batch = ovl_tick_batch;
  s_batch_memory.idle_epoch = &g_idle_disturb_epoch;
  t.batch_memory = &s_batch_memory;
}

}  // namespace korvane
