// The memory bridge: every bridged guest access goes to the active bus,
// with the devices caught up first for I/O accesses, the CPU context handed
// to the bus for BIOS protection and open-bus values, the read override,
// the idle detector's disturbance count and the scheduler re-planned after
// I/O writes.
#include "runtime/bus_bridge.h"

#include <cstdio>

#include "armv4t/instr.h"
#include "gba/bus.h"
#include "gba/waits.h"
#include "runtime/env_switch.h"
#include "runtime/pc_sampler.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

RuntimeWaitTable power_on_waits() {
  RuntimeWaitTable t{};
  gba::waits_reset(t);
  return t;
}

inline bool is_io(uint32_t addr) { return (addr >> 24) == 0x04u; }

// RAM, BIOS and plain ROM reads cannot change what a polling loop sees;
// the cartridge GPIO registers in the ROM window can.
inline bool read_disturbs_idle(uint32_t addr) {
  const uint32_t r = addr >> 24;
  if (r == 0x02u || r == 0x03u || addr < 0x4000u) return false;
  if (r >= 0x08u && r <= 0x0Du) return (addr & 0x01FFFFFCu) - 0xC0u <= 8u;
  return true;
}

inline bool devices_follow_charges() { return !g_session_execution && g_runtime_shadow_tick == 0; }

// Before an I/O access the devices must stand at the current cycle.
inline void io_catch_up() {
  if (g_pending_cycles == 0 || !devices_follow_charges()) return;
  gba::GbaBus* bus = korvane::g_active_bus;
  gba::GbaPpu* ppu = korvane::g_active_ppu;
  if (bus == nullptr || ppu == nullptr) return;
  korvane::runtime_flush_pending_cycles(*bus, *ppu);
}

inline void write_cpu_context(gba::GbaBus& bus) {
  const uint32_t pc = g_cpu.R[15];
  bus.in_bios = pc < 0x4000u;
  bus.cpu_pc = pc;
  bus.cpu_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
}

const bool s_camera_read_trace = [] {
  const char* v = korvane::env::value("KORVANE_CAMERA_READ_TRACE");
  return v != nullptr && v[0] == '1';
}();

// Keys (pc | 4-byte flag) the camera-read trace has reported; at most 256.
struct CameraReadKeys {
  uint32_t keys[256];
  uint32_t count = 0;
};
CameraReadKeys s_camera_keys;

void camera_read_trace(uint32_t addr, uint32_t width, uint32_t value) {
  if ((addr & ~3u) != 0x0300001Cu) return;
  const uint32_t key = (g_cpu.R[15] & ~1u) | (width == 4 ? 1u : 0u);
  for (uint32_t i = 0; i < s_camera_keys.count; ++i)
    if (s_camera_keys.keys[i] == key) return;
  if (s_camera_keys.count >= 256) return;
  s_camera_keys.keys[s_camera_keys.count++] = key;
  std::fprintf(stderr, "camera_read_trace: pc=0x%08X addr=0x%08X width=%u value=0x%08X\n", g_cpu.R[15], addr, width,
               value);
}

[[gnu::noinline]] uint32_t override_read(uint32_t addr, uint32_t width, uint32_t value) {
  if (s_camera_read_trace) camera_read_trace(addr, width, value);
  if (g_runtime_bus_read_override == nullptr || !korvane::read_override_wants(addr)) return value;
  uint32_t out = value;
  if (g_runtime_bus_read_override(g_cpu.R[15], addr, width, value, &out) == 0) return value;
  if (width == 1) return out & 0xFFu;
  if (width == 2) return out & 0xFFFFu;
  return out;
}

[[gnu::noinline]] void io_read_prologue(uint32_t addr, uint32_t width) {
  // A catch-up short of the next device event and line change changes
  // nothing a polling loop could see beyond what the read itself counts;
  // counting it too would keep every VCOUNT poll from ever looking idle.
  const bool before_next_event = korvane::runtime_budget_to_next_line_change() > 0;
  const uint64_t epoch = g_idle_disturb_epoch;
  io_catch_up();
  if (before_next_event) g_idle_disturb_epoch = epoch;
  g_last_mmio_read_addr = addr;
  g_last_mmio_read_width = width;
  g_last_mmio_read_pc = g_cpu.R[15];
}

template <uint32_t W>
inline uint32_t bus_read(gba::GbaBus& bus, uint32_t addr) {
  if constexpr (W == 1) return bus.read8(addr);
  if constexpr (W == 2) return bus.read16(addr);
  return bus.read32(addr);
}

template <uint32_t W>
inline void bus_write(gba::GbaBus& bus, uint32_t addr, uint32_t value) {
  if constexpr (W == 1) bus.write8(addr, static_cast<uint8_t>(value));
  if constexpr (W == 2) bus.write16(addr, static_cast<uint16_t>(value));
  if constexpr (W == 4) bus.write32(addr, value);
}

template <uint32_t W>
inline uint32_t bridged_read(uint32_t addr) {
  if (is_io(addr)) io_read_prologue(addr, W);
  if (read_disturbs_idle(addr)) ++g_idle_disturb_epoch;
  uint32_t value = 0;
  if (gba::GbaBus* bus = korvane::g_active_bus) {
    write_cpu_context(*bus);
    value = bus_read<W>(*bus, addr);
  }
  if (__builtin_expect(
          s_camera_read_trace || (g_runtime_bus_read_override != nullptr && korvane::read_override_wants(addr)), 0))
    value = override_read(addr, W, value);
  if (__builtin_expect(g_runtime_trace_enabled != 0, 0)) korvane::trace_unmapped_read(addr, value, W);
  return value;
}

template <uint32_t W>
inline void bridged_write(uint32_t addr, uint32_t value) {
  const bool io = is_io(addr);
  if (io) io_catch_up();
  if (gba::GbaBus* bus = korvane::g_active_bus) bus_write<W>(*bus, addr, value);
  ++g_idle_disturb_epoch;
  if (io) runtime_resync_horizon();
}

}  // namespace

// The table translated code reads inline: power-on values from the start,
// bound to the active bus while one is set.
RuntimeWaitTable g_runtime_waits = power_on_waits();

namespace korvane {

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;

void set_active_bus(gba::GbaBus* bus) {
  g_active_bus = bus;
  if (bus != nullptr) {
    bus->bind_wait_table(&g_runtime_waits);
  } else if (gba::GbaBus* owner = gba::GbaBus::wait_table_owner()) {
    owner->bind_wait_table(nullptr);
    gba::waits_reset(g_runtime_waits);
  }
  start_sampler();
}

void set_active_ppu(gba::GbaPpu* ppu) { g_active_ppu = ppu; }

gba::GbaBus* active_bus() { return g_active_bus; }

gba::GbaPpu* active_ppu() { return g_active_ppu; }

gba::GbaBus* sync_bios_access() {
  gba::GbaBus* bus = g_active_bus;
  if (bus != nullptr) write_cpu_context(*bus);
  return bus;
}

bool should_trace_unmapped_read(uint32_t addr) { return addr >= 0x0E000000u; }

void trace_unmapped_read(uint32_t addr, uint32_t value, uint32_t width) {
  if (!should_trace_unmapped_read(addr) || !g_runtime_trace_enabled) return;
  const uint32_t mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  runtime_trace_event(RUNTIME_TRACE_MEM_READ, g_cpu.R[15], addr, value & mask, width);
}

}  // namespace korvane

extern "C" {

uint32_t g_last_mmio_read_pc = 0;
uint32_t g_last_mmio_read_addr = 0;
uint32_t g_last_mmio_read_width = 0;
uint64_t g_idle_disturb_epoch = 0;
int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t addr, uint32_t width, uint32_t value,
                                   uint32_t* out) = nullptr;
RuntimeReadFilter g_runtime_bus_read_filter = {};

uint32_t bus_read_u8(uint32_t addr) { return bridged_read<1>(addr); }
uint32_t bus_read_u16(uint32_t addr) { return bridged_read<2>(addr); }
uint32_t bus_read_u32(uint32_t addr) { return bridged_read<4>(addr); }
void bus_write_u8(uint32_t addr, uint32_t value) { bridged_write<1>(addr, value); }
void bus_write_u16(uint32_t addr, uint32_t value) { bridged_write<2>(addr, value); }
void bus_write_u32(uint32_t addr, uint32_t value) { bridged_write<4>(addr, value); }

void runtime_mmio_catch_up(void) { io_catch_up(); }

void runtime_resync_horizon(void) {
  gba::GbaBus* bus = korvane::g_active_bus;
  gba::GbaPpu* ppu = korvane::g_active_ppu;
  if (!devices_follow_charges() || bus == nullptr || ppu == nullptr) return;
  korvane::runtime_cycle_probe("resync", 0);
  korvane::runtime_drain_dma_steal(*bus, *ppu);
  korvane::runtime_compute_event_budget(*bus, *ppu);
}

uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  const gba::GbaBus* bus = korvane::g_active_bus;
  return bus != nullptr ? bus->access_cycles(addr, static_cast<uint8_t>(width), sequential != 0) : 1u;
}

int32_t runtime_prefetch_stall_delta(uint32_t cycles, uint32_t pc, uint32_t thumb) {
  const int c = static_cast<int>(cycles);
  // A shadow run must leave the live prefetch state as it found it.
  if (g_runtime_shadow_tick != 0) {
    RuntimeWaitTable copy = g_runtime_waits;
    return gba::waits_prefetch_stall(copy, c, pc, thumb != 0) - c;
  }
  return gba::waits_prefetch_stall(g_runtime_waits, c, pc, thumb != 0) - c;
}

uint32_t runtime_mul_cycles(uint32_t rs_value, uint32_t is_signed, uint32_t extra) {
  return armv4t::mul_wait_cycles(rs_value, is_signed != 0, extra);
}

}  // extern "C"
