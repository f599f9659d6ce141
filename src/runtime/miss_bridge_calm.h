// The calm road of the dispatch-miss bridge: while nothing outside the
// bridge's loop can be due, instructions are fetched, run and charged
// without storing the registers into g_cpu, asking the yield check or taking
// the sync tokens, and the loop goes back to its careful turns whenever that
// may no longer hold. Used by miss_bridge.cpp alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "armv4t/decode_cache.h"
#include "armv4t/decoder.h"
#include "armv4t/execute.h"
#include "gba/bus.h"
#include "gba/waits.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/hang_watchdog.h"
#include "runtime/miss_bridge.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "runtime/yield_fast.h"

namespace korvane::bridge {

// ---- The interpreter record and g_cpu ----

// The packed CPSR bits of each flag byte (N Z C V I F T from bit 0 up):
// N Z C V at 31-28, I F T at 7-5; one lookup instead of two.
constexpr std::array<uint32_t, 128> make_packed_flags() {
  std::array<uint32_t, 128> t{};
  for (uint32_t b = 0; b < 128; ++b)
    t[b] = (b & 1u) << 31 | (b >> 1 & 1u) << 30 | (b >> 2 & 1u) << 29 | (b >> 3 & 1u) << 28 | (b >> 4 & 1u) << 7 |
           (b >> 5 & 1u) << 6 | (b >> 6 & 1u) << 5;
  return t;
}
constexpr std::array<uint32_t, 128> kPackedFlags = make_packed_flags();

// armv4t::pack_cpsr by table.
inline uint32_t packed_cpsr(const armv4t::CPSR& p) {
  uint8_t bytes[2];
  std::memcpy(bytes, &p, 2);
  return kPackedFlags[bytes[0] & 0x7Fu] | (bytes[1] & 0x1Fu);
}

inline void store_registers(const armv4t::CPUState& st) {
  std::memcpy(g_cpu.R, st.R, sizeof g_cpu.R);
  g_cpu.cpsr = packed_cpsr(st.cpsr);
}

// The cycles of a block being run whole (see run_calm) that the data bus
// has not had yet: an instruction of fixed cost is counted, not charged, as
// it runs, so the count of those before the running one is turned into
// cycles when something may read the clocks.
struct BlockCharges {
  const uint8_t* fixed_before = nullptr;  // per instruction: fixed-cost ones before it
  uint32_t start = 0;                     // the block's first address
  uint32_t shift = 0;                     // log2 of the instruction size
  uint32_t unit = 0;                      // the cost of one: 1 + its sequential fetch wait
  uint32_t settled = 0;                   // instructions before it given already
  uint64_t timed = 0;                     // cycles of the timed instructions that ran
  uint64_t timed_settled = 0;
  bool service = false;                   // charges count towards the host service

  // The cycles of the instructions before the k-th not given yet, which are
  // now given (and counted towards the host service: no instruction costs
  // nothing, whatever the prefetch buffer saves).
  uint64_t catch_up(uint32_t k) {
    const uint64_t c = uint64_t{static_cast<uint32_t>(fixed_before[k] - fixed_before[settled])} * unit +
                       (timed - timed_settled);
    if (service) korvane::g_host_service_divider += k - settled;
    settled = k;
    timed_settled = timed;
    return c;
  }
  // Every cycle of the instructions before the k-th.
  uint64_t total(uint32_t k) const { return uint64_t{fixed_before[k]} * unit + timed; }
};

// The interpreter's bus in a bridged run. Data accesses go through the
// memory bridge as ForceInterpBus's do; timing questions go to the console
// bus's wait table. Between instructions g_cpu is brought up to date only
// when something outside the loop is to run; inside an instruction only its
// data accesses look at it, so the first one stores the registers as they
// stand at the instruction's start (no handler changes a register before its
// first access). An access outside the memories that only hold data (I/O,
// cartridge devices, save memory, unmapped space) may have run the devices,
// DMA or a hook, and is noted.
class BridgeDataBus final : public armv4t::Bus {
 public:
  BridgeDataBus(gba::GbaBus* bus, const armv4t::CPUState* st) : bus_(bus), st_(st) {}
  ~BridgeDataBus() override {}
  BridgeDataBus(const BridgeDataBus&) = delete;
  BridgeDataBus& operator=(const BridgeDataBus&) = delete;

  // Work RAM inline; the rest through the memory bridge, out of line.
  [[gnu::always_inline]] uint8_t read8(uint32_t address) override {
    if (direct && work_ram(address)) [[likely]] return *ram_read(address);
    return bridged_read8(address);
  }
  [[gnu::always_inline]] uint16_t read16(uint32_t address) override {
    if (direct && work_ram(address)) [[likely]] return load<uint16_t>(ram_read(address & ~1u));
    return bridged_read16(address);
  }
  [[gnu::always_inline]] uint32_t read32(uint32_t address) override {
    if (direct && work_ram(address)) [[likely]] return load<uint32_t>(ram_read(address & ~3u));
    return bridged_read32(address);
  }
  [[gnu::always_inline]] void write8(uint32_t address, uint8_t value) override {
    if (direct && work_ram(address)) [[likely]] return ram_write(address, value);
    bridged_write8(address, value);
  }
  [[gnu::always_inline]] void write16(uint32_t address, uint16_t value) override {
    if (direct && work_ram(address)) [[likely]] return ram_write(address & ~1u, value);
    bridged_write16(address, value);
  }
  [[gnu::always_inline]] void write32(uint32_t address, uint32_t value) override {
    if (direct && work_ram(address)) [[likely]] return ram_write(address & ~3u, value);
    bridged_write32(address, value);
  }
  // Reads for an instruction whose data accesses change no register
  // before its last one: a later access through the memory bridge stores
  // the registers then, as they still stand at the instruction's start, so
  // a work-RAM read need not.
  [[gnu::always_inline]] uint8_t read8_unsynced(uint32_t address) {
    if (direct && work_ram(address)) [[likely]] return *ram_context(address);
    return bridged_read8(address);
  }
  [[gnu::always_inline]] uint16_t read16_unsynced(uint32_t address) {
    if (direct && work_ram(address)) [[likely]] return load<uint16_t>(ram_context(address & ~1u));
    return bridged_read16(address);
  }
  [[gnu::always_inline]] uint32_t read32_unsynced(uint32_t address) {
    if (direct && work_ram(address)) [[likely]] return load<uint32_t>(ram_context(address & ~3u));
    return bridged_read32(address);
  }
  [[gnu::noinline]] uint8_t bridged_read8(uint32_t address) {
    before(address, kQuietReads);
    return static_cast<uint8_t>(bus_read_u8(address));
  }
  [[gnu::noinline]] uint16_t bridged_read16(uint32_t address) {
    before(address, kQuietReads);
    return static_cast<uint16_t>(bus_read_u16(address));
  }
  [[gnu::noinline]] uint32_t bridged_read32(uint32_t address) {
    before(address, kQuietReads);
    return bus_read_u32(address);
  }
  [[gnu::noinline]] void bridged_write8(uint32_t address, uint8_t value) {
    before(address, kQuietWrites);
    bus_write_u8(address, value);
  }
  [[gnu::noinline]] void bridged_write16(uint32_t address, uint16_t value) {
    before(address, kQuietWrites);
    bus_write_u16(address, value);
  }
  [[gnu::noinline]] void bridged_write32(uint32_t address, uint32_t value) {
    before(address, kQuietWrites);
    bus_write_u32(address, value);
  }
  uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const override {
    return gba::waits_access_cycles(*bus_->waits, address, width, sequential);
  }
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override {
    return gba::waits_code(*bus_->waits, address, thumb, sequential);
  }
  int prefetch_stall(int cycles, uint32_t pc, bool thumb) override { return bus_->prefetch_stall(cycles, pc, thumb); }

  // g_cpu's registers and CPSR made those of the record, unless they are.
  void sync() {
    if (synced) return;
    store_registers(*st_);
    synced = true;
  }

  // g_cpu's registers and CPSR are the record's.
  bool synced = true;
  // An access since the flag was cleared may have run something.
  bool eventful = false;
  // Work RAM is read and written here, as the memory bridge would: set while
  // the loop is calm (no read override, no bus observer, this bus active).
  bool direct = false;
  // Cycles the calm loop charged that the clocks have not had yet: it adds
  // them up while nothing can look at the clocks (see run_calm).
  uint64_t deferred = 0;
  // The block being run whole, whose charges come before any access
  // through the memory bridge.
  BlockCharges* block = nullptr;

  // The deferred cycles given to the clocks, as runtime_tick would have.
  void settle_charges() {
    if (deferred == 0) return;
    g_runtime_cycles += deferred;
    g_pending_cycles += deferred;
    g_event_budget -= static_cast<int64_t>(deferred);
    deferred = 0;
  }

 private:
  // Work RAM, but for the word the camera-read trace watches.
  static bool work_ram(uint32_t address) {
    const uint32_t region = address >> 24;
    return region == 0x02u || (region == 0x03u && (address & ~3u) != 0x0300001Cu);
  }
  static uint8_t* ram_at(gba::GbaBus& bus, uint32_t a) {
    return (a >> 24) == 0x02u ? bus.ewram + (a & 0x3FFFFu) : bus.iwram + (a & 0x7FFFu);
  }
  template <class T>
  static T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The bridge's read: the bus gets the CPU context of g_cpu (the record's
  // at the instruction's start), then the bytes.
  const uint8_t* ram_read(uint32_t a) {
    sync();
    return ram_context(a);
  }
  // The CPU context of the record's instruction, then the bytes.
  const uint8_t* ram_context(uint32_t a) {
    bus_->in_bios = st_->R[15] < 0x4000u;
    bus_->cpu_pc = st_->R[15];
    bus_->cpu_thumb = st_->cpsr.t != 0;
    return ram_at(*bus_, a);
  }
  // The bridge's write: the bytes, and a disturbance a polling loop can see.
  // Nothing looks at g_cpu, and until its last access a transfer changes no
  // register, so a later access of the instruction still stores the
  // registers as they stood at its start.
  template <class T>
  void ram_write(uint32_t a, T value) {
    std::memcpy(ram_at(*bus_, a), &value, sizeof value);
    ++g_idle_disturb_epoch;
  }

  // Regions (address bits 24-31) whose accesses only move data: the BIOS,
  // work RAM, palette, VRAM, OAM, and for reads the cartridge ROM.
  static constexpr uint32_t kQuietWrites = 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7;
  static constexpr uint32_t kQuietReads = kQuietWrites | 1u << 0 | 0x3Fu << 8;

  void before(uint32_t address, uint32_t quiet) {
    // The memory bridge and what it runs read the clocks. Inside a block
    // r15 is still the running instruction's address.
    if (block != nullptr) [[unlikely]]
      deferred += block->catch_up((st_->R[15] - block->start) >> block->shift);
    settle_charges();
    sync();
    const uint32_t region = address >> 24;
    eventful |= region > 15 || ((quiet >> region) & 1u) == 0;
  }

  gba::GbaBus* bus_;
  const armv4t::CPUState* st_;
};

// ---- The static-entry stop test ----

inline bool is_ram(uint32_t pc) { return (pc - 0x02000000u < 0x40000u) | (pc - 0x03000000u < 0x8000u); }

// runtime_has_static_entry(pc, thumb) for a pc with bit 0 clear. Outside
// RAM only a table can answer, and an empty one (as in this tree) answers
// without a lookup; in RAM the variant lookup and run-time translation are
// asked as usual.
inline bool has_static_entry(uint32_t pc, bool thumb) {
  if (!is_ram(pc) && (pc <= 0x3FFFu ? kBiosDispatchTableLen : kDispatchTableLen) == 0) return false;
  if (kDispatchTableLen == 0 && kBiosDispatchTableLen == 0 && g_runtime_static_ram_variant_lookup == nullptr)
    return false;
  return runtime_has_static_entry(pc, thumb ? 1u : 0u);
}

// What the loop needs of an instruction whose step did not simply move on
// or branch, copied out of its record.
struct Unusual {
  armv4t::StepResult result;
  uint32_t cycles;
  uint32_t pc;
  uint32_t swi_comment;
  bool thumb;
};

inline Unusual unusual_step(armv4t::StepResult result, uint32_t cycles, const armv4t::Instr& in) {
  return Unusual{result, cycles, in.pc, in.imm, in.thumb};
}

// ---- The calm loop ----

// Calm::override_bits with no override installed.
inline constexpr uint64_t kNoOverrideBits[4] = {};

// Whether pc's bit is set in a RuntimeInstructionFilter's bits.
[[gnu::always_inline]] inline bool pc_bit(const uint64_t* bits, uint32_t pc) {
  const uint32_t bit = (pc >> 1) & 255u;
  return ((bits[bit >> 6] >> (bit & 63u)) & 1u) != 0;
}

// What lets the loop run an instruction without looking outside it: no
// hook takes instructions or watches fetches and reads, the yield check
// would answer false at once outside the BIOS, and a charge below the next
// device event is the whole of runtime_tick. Only the runtime, a device or
// a hook can change any of it, so it is worked out again after each of
// those and after every eventful access. With it go the rules of the stop
// test as they stand.
struct Calm {
  // Which pcs the static-entry stop test asks about.
  enum class StaticStops : uint8_t { None, Ram, All };

  bool on = false;
  bool bios_watched = false;  // the yield check runs at every BIOS instruction
  bool service = false;       // charges count towards the host service
  bool stop_at_address = false;
  StaticStops static_stops = StaticStops::None;  // a static entry other than the bridged pc stops
  bool flow = false;  // a flow point asks run-time translation whether to stop
  uint32_t stop = 0;
  uint32_t bridged = 0;
  // The pcs where the yield check may stop or act, which the loop hands to a
  // careful turn before running them: the break address (1: none; a pc never
  // has bit 0 set) and the bits of the instruction override's filter.
  uint32_t break_at = 1;
  const uint64_t* override_bits = kNoOverrideBits;

  // irq_mode, depth, stop and bridged: the bridged run's interrupt mode and
  // call-return depth at entry, and the stop and bridged pc of the run whose
  // rules apply now; flow_stops: the run stops where compiled code can take
  // over (a top-level run outside interrupts and vector runs).
  static Calm now(const gba::GbaBus& bus, bool yield_watch, bool unwatched, bool irq_mode, uint32_t depth,
                  uint32_t stop, uint32_t bridged, bool flow_stops = false) {
    Calm c;
    const uintptr_t busy =
        reinterpret_cast<uintptr_t>(korvane::runtime_mod_function_entry_hook()) | static_cast<uintptr_t>(g_runtime_insn_trace) |
        reinterpret_cast<uintptr_t>(g_rom_read16_override) | reinterpret_cast<uintptr_t>(g_rom_read32_override) |
        static_cast<uintptr_t>(!korvane::read_override_leaves_calm()) | reinterpret_cast<uintptr_t>(bus.observer) |
        static_cast<uintptr_t>(g_session_execution) | static_cast<uintptr_t>(g_runtime_shadow_tick != 0) |
        reinterpret_cast<uintptr_t>(g_runtime_tick_adjust) | static_cast<uintptr_t>(korvane::g_cycle_probe_on) |
        static_cast<uintptr_t>(korvane::g_active_bus != &bus) |
        static_cast<uintptr_t>(korvane::g_active_ppu == nullptr) | static_cast<uintptr_t>(bus.io.dma_steal) |
        static_cast<uintptr_t>(bus.io.wake_line) | static_cast<uintptr_t>(g_dispatch_suspended);
    if (busy != 0) return c;
    if (yield_watch) {
      if (!unwatched) return c;
      if (!korvane::g_runtime_calm_at_pc_stops) {
        if (!korvane::runtime_yield_is_quiet_apart_from_pc(bus)) return c;
      } else {
        // Away from the break address, and from the override's pcs where it
        // tells them, the check answers false and changes nothing: only those
        // pcs need careful turns.
        if (korvane::runtime_yield_unusual_but_pc_stops(bus) != 0) return c;
        if (g_runtime_native_instruction_override != nullptr) {
          const RuntimeInstructionFilter& f = g_runtime_native_instruction_filter;
          if (f.owner != g_runtime_native_instruction_override || f.all) return c;
          c.override_bits = f.bits;
        }
        if (g_runtime_break_pc != 0) c.break_at = g_runtime_break_pc;
      }
    }
    c.on = true;
    c.bios_watched = yield_watch;
    c.service = static_cast<bool>(g_host_service_hook);
    c.stop_at_address = !irq_mode;
    // With empty tables only RAM code can have a static entry, through the
    // variant lookup or run-time translation (has_static_entry).
    if (irq_mode || depth == 0) {
      if (kDispatchTableLen != 0 || kBiosDispatchTableLen != 0)
        c.static_stops = StaticStops::All;
      else if (g_runtime_static_ram_variant_lookup != nullptr)
        c.static_stops = StaticStops::Ram;
    }
    c.stop = stop;
    c.bridged = bridged;
    c.flow = flow_stops && g_runtime_overlay_hooks.flow_target != nullptr;
    return c;
  }
};

// runtime_tick(cycles) while calm, when it would only add the cycles up:
// false leaves the charge to runtime_tick.
[[gnu::always_inline]] inline bool calm_charge(const Calm& calm, uint32_t cycles) {
  if (cycles == 0) return true;  // runtime_tick drops it
  const int64_t budget = g_event_budget;
  if (budget <= static_cast<int64_t>(cycles)) return false;
  if (calm.service) {
    if (((korvane::g_host_service_divider + 1) & 0x3FFFu) == 0) return false;
    ++korvane::g_host_service_divider;
  }
  g_runtime_cycles += cycles;
  g_pending_cycles += cycles;
  g_event_budget = budget - cycles;
  return true;
}

// A block of host memory that holds guest code as the console bus's fetches
// read it (work RAM, plain cartridge ROM): guest [lo, lo + span) is
// base[0, span). What makes ROM plain (the mapper, the image) changes only
// through eventful accesses or outside the loop, so a window lasts while the
// loop stays calm.
struct CodeWindow {
  uint32_t lo = 0;
  uint32_t span = 0;
  const uint8_t* base = nullptr;

  bool covers(uint32_t a, uint32_t width) const { return uint64_t{a - lo} + width <= span; }

  // The window holding a (aligned to width) as GbaBus::fetch16/fetch32 read
  // it; false when that read takes the bus's own path.
  bool refill(const gba::GbaBus& bus, uint32_t a, uint32_t width) {
    const uint32_t region = a >> 24;
    if (region == 0x03) return set(a & ~0x7FFFu, 0x8000, bus.iwram);
    if (region == 0x02) return set(a & ~0x3FFFFu, 0x40000, bus.ewram);
    if (region - 0x08u > 4u) return false;
    const gba::GbaBus::PlainRomSpan rom = bus.plain_rom_span();
    const uint32_t off = a & 0x01FFFFFFu;
    if (off < rom.first || uint64_t{off} + width > rom.end) return false;
    return set((a & 0xFE000000u) + rom.first, rom.end - rom.first, bus.rom + rom.first);
  }

 private:
  bool set(uint32_t l, uint32_t s, const uint8_t* b) {
    lo = l;
    span = s;
    base = b;
    return true;
  }
};

// fetch(bus, pc, thumb) while calm, where no instruction fingerprint is
// taken, for a caller that keeps the bus's in_bios right. A fetch outside
// the windows is the bus's own read, which is given the clocks first.
[[gnu::always_inline]] inline const armv4t::PreparedInstr& calm_fetch(armv4t::DecodeCache& cache, gba::GbaBus& bus,
                                                                      BridgeDataBus& data_bus, CodeWindow& window,
                                                                      uint32_t pc, bool thumb) {
  if (thumb) {
    const uint32_t a = pc & ~1u;
    uint16_t half;
    if (window.covers(a, 2) || window.refill(bus, a, 2)) {
      std::memcpy(&half, window.base + (a - window.lo), 2);
    } else {
      data_bus.settle_charges();
      half = bus.read16(pc);
    }
    return cache.thumb(half, pc);
  }
  const uint32_t a = pc & ~3u;
  uint32_t word;
  if (window.covers(a, 4) || window.refill(bus, a, 4)) {
    std::memcpy(&word, window.base + (a - window.lo), 4);
  } else {
    data_bus.settle_charges();
    word = bus.read32(pc);
  }
  return cache.arm(word, pc);
}

// ---- Pre-decoded blocks ----

// A block of code in a code window, decoded once: up to kMaxLength
// instructions from `start` in one state and one memory region, ending
// after one that usually leaves the block (a branch, a software interrupt,
// a write of r15, a PSR transfer) or that can change the state, the mode,
// the banks or the flow in some other way. Every instruction but the last
// is an inner one: it always goes on to the next in the same state and mode
// (block_inner), so a block's inner instructions can run as a chain with no
// flow test between them. The bytes it was decoded from are kept: a block is
// used only while the window still holds them, so rewritten or copied code
// decodes afresh.
//
// Cycles: an inner instruction of fixed cost (data processing without a
// register-specified shift, MRS, the first half of a Thumb BL) costs one
// cycle and a sequential fetch whether its condition passes or not, so it is
// only counted; the others (timed) work out their own. What a block can cost
// at most is kept in parts read with the wait table of the moment at every
// entry, so a wait-control or memory-control write or a state load never
// leaves a block with old costs.
struct BlockInstr;
class BlockBus;
using BlockStep = void (*)(armv4t::CPUState&, BlockBus&, const BlockInstr*);

struct BlockInstr {
  armv4t::PreparedInstr p;
  BlockStep step = nullptr;  // runs it and passes on to the next; the last one's ends the chain
};

struct Block {
  static constexpr uint32_t kMaxLength = 16;
  uint32_t start = 1;  // bit 0 set: empty
  bool thumb = false;
  uint8_t length = 0;
  bool loops = false;           // the last instruction is a B back to the start
  uint8_t timed = 0;            // timed inner instructions
  uint16_t timed_internal = 0;  // their cycles at most, less data accesses and fetches
  uint16_t accesses = 0;        // data accesses of the inner instructions at most
  uint8_t fixed_before[kMaxLength];  // fixed-cost inner instructions before each
  // What the timed inner instructions before each do at most: cycles less
  // data accesses and fetches, and data accesses (for a run of the first few).
  uint16_t internal_before[kMaxLength];
  uint16_t accesses_before[kMaxLength];
  uint8_t bytes[kMaxLength * 4];
  // The filter bits (pc_bit) of the addresses after the first.
  uint64_t inner_bits[4];
  BlockInstr instrs[kMaxLength];

  uint32_t size() const { return length * (thumb ? 2u : 4u); }
  uint32_t inner() const { return length - 1u; }
  bool inner_bits_meet(const uint64_t* bits) const {
    return ((inner_bits[0] & bits[0]) | (inner_bits[1] & bits[1]) | (inner_bits[2] & bits[2]) |
            (inner_bits[3] & bits[3])) != 0;
  }
};

// Whether a block should end after `in` (correctness does not depend on it
// for its last instruction: the loop checks where that left r15).
inline bool ends_straight_run(const armv4t::Instr& in) {
  using armv4t::IrOp;
  switch (in.op) {
    case IrOp::B: case IrOp::BL: case IrOp::BX: case IrOp::BLX: case IrOp::BL_LO: case IrOp::SWI: case IrOp::MSR:
    case IrOp::UND:
      return true;
    case IrOp::LDM: return (in.reglist & 0x8000u) != 0;
    case IrOp::TST: case IrOp::TEQ: case IrOp::CMP: case IrOp::CMN: case IrOp::STR: case IrOp::STRB:
    case IrOp::STRH: case IrOp::STM: case IrOp::BL_HI:
      return false;
    default: return in.rd == 15;
  }
}

// Whether `in`, whatever the registers and flags, moves on to the next
// instruction in the same state and mode, changes no bank and finishes as
// an ordinary step (an inner instruction of a block).
inline bool block_inner(const armv4t::Instr& in) {
  using armv4t::IrOp;
  if (in.undefined) return false;
  const auto code = static_cast<unsigned>(in.op);
  if (code >= 1 && code <= 16) return in.rd != 15;  // a flag-restoring test too
  switch (in.op) {
    case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
      if (in.rd == 15) return false;
      [[fallthrough]];
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH:
      return in.mem_base != 15 || (in.mem_pre && !in.mem_writeback);
    case IrOp::LDM:
      if ((in.reglist & 0x8000u) != 0 || in.block_psr) return false;
      [[fallthrough]];
    case IrOp::STM:
      return in.reglist != 0 && !(in.block_base == 15 && in.block_writeback);
    case IrOp::SWP: case IrOp::SWPB: case IrOp::MRS: return in.rd != 15;
    case IrOp::MUL: case IrOp::MLA: case IrOp::UMULL: case IrOp::UMLAL: case IrOp::SMULL: case IrOp::SMLAL:
      return in.rd != 15 && in.rn != 15;
    case IrOp::BL_HI: return true;
    default: return false;
  }
}

// An inner instruction of fixed cost (see Block).
inline bool fixed_cost(const armv4t::Instr& in) {
  const auto code = static_cast<unsigned>(in.op);
  if (code >= 1 && code <= 16) return !(in.op2.is_reg && in.op2.shift_by_reg);
  return in.op == armv4t::IrOp::MRS || in.op == armv4t::IrOp::BL_HI;
}

// What a timed inner instruction does at most: cycles less data accesses
// and fetches, and data accesses.
inline uint32_t timed_internal_cycles(const armv4t::Instr& in) {
  using armv4t::IrOp;
  const auto code = static_cast<unsigned>(in.op);
  if (code >= 1 && code <= 16) return 2;  // a register-specified shift
  if (code >= static_cast<unsigned>(IrOp::MUL) && code <= static_cast<unsigned>(IrOp::SMLAL)) return 7;
  return armv4t::instr_cycle_base(in.op);
}
inline uint32_t data_accesses(const armv4t::Instr& in) {
  using armv4t::IrOp;
  switch (in.op) {
    case IrOp::LDM: case IrOp::STM: return armv4t::detail::list_size(in.reglist);
    case IrOp::SWP: case IrOp::SWPB: return 2;
    case IrOp::LDR: case IrOp::STR: case IrOp::LDRB: case IrOp::STRB: case IrOp::LDRH: case IrOp::STRH:
    case IrOp::LDRSB: case IrOp::LDRSH:
      return 1;
    default: return 0;
  }
}

// The bus of a block's inner instructions: the data bus, with the fetch
// waits of the block's region and state read once. It also carries the
// chain's results.
class BlockBus {
 public:
  BlockBus(BridgeDataBus& data, uint32_t sequential_wait, uint32_t nonsequential_wait)
      : data(data), ws(sequential_wait), wn(nonsequential_wait) {}
  BlockBus(const BlockBus&) = delete;
  BlockBus& operator=(const BlockBus&) = delete;

  // A block step whose instruction writes registers between its accesses
  // (LDM of several) stores them first (block_step), so no read here needs to.
  [[gnu::always_inline]] uint8_t read8(uint32_t a) { return data.read8_unsynced(a); }
  [[gnu::always_inline]] uint16_t read16(uint32_t a) { return data.read16_unsynced(a); }
  [[gnu::always_inline]] uint32_t read32(uint32_t a) { return data.read32_unsynced(a); }
  [[gnu::always_inline]] void write8(uint32_t a, uint8_t v) { data.write8(a, v); }
  [[gnu::always_inline]] void write16(uint32_t a, uint16_t v) { data.write16(a, v); }
  [[gnu::always_inline]] void write32(uint32_t a, uint32_t v) { data.write32(a, v); }
  [[gnu::always_inline]] uint32_t access_cycles(uint32_t a, uint8_t width, bool sequential) const {
    return data.access_cycles(a, width, sequential);
  }
  // The fetch wait after an access that reached past the memories that
  // only hold data is read from the table: that access may have rewritten it.
  uint32_t code_wait(uint32_t a, bool thumb, bool sequential) const {
    if (data.eventful) [[unlikely]]
      return data.code_wait(a, thumb, sequential);
    return sequential ? ws : wn;
  }
  // In ROM the prefetch buffer fills while an instruction keeps the bus
  // busy, as the console bus models it (nothing in work RAM).
  [[gnu::always_inline]] int prefetch_stall(int cycles, uint32_t pc, bool thumb) {
    if (ram || (!prefetch && !data.eventful)) return cycles;
    return data.prefetch_stall(cycles, pc, thumb);
  }

  BridgeDataBus& data;
  const uint32_t ws, wn;
  BlockCharges charges;
  // Taking the block round again inside the chain (see block_loop): set by
  // the loop only where its stop tests at the start would all answer no.
  bool loop = false;
  uint32_t taken = 0;         // the closing branch's cycles when taken
  uint32_t inner = 0;         // the block's inner instructions
  uint64_t bound = 0;         // the most a pass can cost, as the loop works it out
  uint64_t left = 0;          // instructions until one passes the limit
  int64_t room = 0;           // the event budget less what is deferred (no host service)
  const BlockInstr* first = nullptr;
  bool ram = false;     // the block is in work RAM: a RAM write may rewrite it
  bool prefetch = false;  // the prefetch buffer was on at the start
  uint64_t epoch = 0;   // g_idle_disturb_epoch at the start
  // Where the chain stopped: at the last instruction, at one whose access
  // was eventful (it ran, uncharged, for exit_cycles), or after a RAM write
  // in a RAM block (rewritten).
  const BlockInstr* exit = nullptr;
  uint32_t exit_cycles = 0;
  bool rewritten = false;
};

#if __has_cpp_attribute(clang::musttail)
// Each step passes control straight to the next one's.
#define KORVANE_BLOCK_NEXT(s, bus, next) [[clang::musttail]] return (next)->step(s, bus, next)
constexpr bool kChainedBlocks = true;
#else
// Each step returns and run_block calls the next.
#define KORVANE_BLOCK_NEXT(s, bus, next) return
constexpr bool kChainedBlocks = false;
#endif

// What an inner handler does to memory, by handler number.
enum class StepAccess : uint8_t { None, Load, Store };

constexpr StepAccess step_access(unsigned handler) {
  namespace d = armv4t::detail;
  using armv4t::IrOp;
  const unsigned h = handler % d::kHandlersPerState;
  unsigned code = h;
  if (h >= d::kUndefinedHandler) return StepAccess::None;
  if (h >= d::kPlainBlockHandlers) return (h - d::kPlainBlockHandlers) % 2 == 0 ? StepAccess::Load : StepAccess::Store;
  if (h >= d::kTransferHandlers) code = (h - d::kTransferHandlers) % 8 + static_cast<unsigned>(IrOp::LDR);
  else if (h >= d::kDpHandlers) return StepAccess::None;
  switch (static_cast<IrOp>(code)) {
    case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH: case IrOp::LDM:
      return StepAccess::Load;
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH: case IrOp::STM: case IrOp::SWP: case IrOp::SWPB:
      return StepAccess::Store;
    default: return StepAccess::None;
  }
}

// Whether handler H's instruction may write a register between two of its
// data accesses: a load multiple of more than one register (a swap writes
// its register after both).
constexpr bool loads_multiple(unsigned handler) {
  namespace d = armv4t::detail;
  const unsigned h = handler % d::kHandlersPerState;
  return h == d::kPlainBlockHandlers || h == static_cast<unsigned>(armv4t::IrOp::LDM);
}

// One inner instruction of handler H, then the next. kTimed: it works out
// its cycles (else it is of fixed cost and only counted). The handler is
// inlined whole, so the cycle pointer's tests go.
template <unsigned H, bool kTimed>
[[gnu::flatten]] void block_step(armv4t::CPUState& s, BlockBus& bus, const BlockInstr* b) {
  constexpr bool kThumb = H >= armv4t::detail::kHandlersPerState;
  constexpr StepAccess kAccess = step_access(H);
  constexpr armv4t::detail::Handler<BlockBus> handler = armv4t::detail::kHandlers<BlockBus>[H];
  const armv4t::Instr& in = b->p.instr;
  const bool passes = in.cond == armv4t::Cond::AL || armv4t::detail::cond_passes(in.cond, s.cpsr);
  if constexpr (!kTimed) {
    if (passes)
      handler(s, bus, in, nullptr);
    else
      s.R[15] += kThumb ? 2u : 4u;
  } else {
    // The first data access stores the registers as they stand now.
    if constexpr (kAccess != StepAccess::None) bus.data.synced = false;
    uint32_t cycles;
    if (passes) {
      // The registers as they stand at the instruction's start, stored as
      // its first access would.
      if constexpr (loads_multiple(H)) {
        if ((in.reglist & (in.reglist - 1u)) != 0) bus.data.sync();
      }
      handler(s, bus, in, &cycles);
    } else {
      cycles = 1 + bus.ws;
      s.R[15] += kThumb ? 2u : 4u;
    }
    if constexpr (kAccess != StepAccess::None) {
      if (bus.data.eventful) [[unlikely]] {
        bus.exit = b;
        bus.exit_cycles = cycles;
        return;
      }
    }
    bus.charges.timed += cycles;
    if constexpr (kAccess == StepAccess::Store) {
      if (bus.ram && g_idle_disturb_epoch != bus.epoch) [[unlikely]] {
        bus.exit = b + 1;
        bus.rewritten = true;
        return;
      }
    }
  }
  KORVANE_BLOCK_NEXT(s, bus, b + 1);
}

// The step of a block's last instruction: the chain ends before it.
inline void block_end(armv4t::CPUState&, BlockBus& bus, const BlockInstr* b) { bus.exit = b; }

// Whether the pass that just reached the closing branch may be settled
// here and the block run again from its start: what the loop would do for
// the taken branch (its charge and count, the stop tests at the start, the
// bound and the host-service window of the next pass), done only when every
// test would let the next pass run whole. False leaves everything as it
// was, for the loop to finish the pass.
[[gnu::always_inline]] inline bool block_pass_again(armv4t::CPUState& s, BlockBus& bus) {
  BlockCharges& c = bus.charges;
  const uint32_t k = bus.inner;
  if (bus.left <= uint64_t{k} + 2u + k) return false;  // the next pass, last one included, before the limit
  const uint64_t due = uint64_t{static_cast<uint32_t>(c.fixed_before[k] - c.fixed_before[c.settled])} * c.unit +
                       (c.timed - c.timed_settled);
  if (c.service) {
    const uint32_t count = static_cast<uint32_t>(korvane::g_host_service_divider) + (k - c.settled) + 1u;
    if ((count & 0x3FFFu) == 0 || (count & 0x3FFFu) + k >= 0x4000u) return false;
    const int64_t after = g_event_budget - static_cast<int64_t>(bus.data.deferred + due + bus.taken);
    if (!(static_cast<int64_t>(bus.bound) < after)) return false;
    bus.data.deferred += c.catch_up(k) + bus.taken;
    ++korvane::g_host_service_divider;
    bus.data.settle_charges();
  } else {
    const int64_t after = bus.room - static_cast<int64_t>(c.total(k) + bus.taken);
    if (!(static_cast<int64_t>(bus.bound) < after)) return false;
    bus.data.deferred += c.catch_up(k) + bus.taken;
    bus.room = after;
  }
  bus.left -= k + 1u;
  c.settled = 0;
  c.timed = 0;
  c.timed_settled = 0;
  s.R[15] = c.start;
  bus.data.synced = false;
  return true;
}

// The step of a closing branch back to the block's start: taken, and with
// the next pass sure to run whole, the chain goes round again without
// leaving; otherwise it ends before the branch as block_end.
inline void block_loop(armv4t::CPUState& s, BlockBus& bus, const BlockInstr* b) {
  const armv4t::Instr& in = b->p.instr;
  if (bus.loop && (in.cond == armv4t::Cond::AL || armv4t::detail::cond_passes(in.cond, s.cpsr)) &&
      block_pass_again(s, bus))
    KORVANE_BLOCK_NEXT(s, bus, bus.first);
  bus.exit = b;
}

template <unsigned... I>
constexpr auto make_block_steps(std::integer_sequence<unsigned, I...>) {
  return std::array<std::array<BlockStep, sizeof...(I)>, 2>{
      std::array<BlockStep, sizeof...(I)>{block_step<I, step_access(I) != StepAccess::None>...},
      std::array<BlockStep, sizeof...(I)>{block_step<I, true>...}};
}

// [timed][handler]
inline constexpr auto kBlockSteps =
    make_block_steps(std::make_integer_sequence<unsigned, 2 * armv4t::detail::kHandlersPerState>{});

// Runs the block's inner instructions until one stops the chain.
inline void run_block(armv4t::CPUState& st, BlockBus& bus, const Block& block) {
  if constexpr (kChainedBlocks) {
    block.instrs[0].step(st, bus, block.instrs);
  } else {
    for (const BlockInstr* p = block.instrs; bus.exit == nullptr; ++p) p->step(st, bus, p);
  }
}

// Direct-mapped by start address; on the heap, made at first use.
class Blocks {
 public:
  static constexpr uint32_t kSlots = 1024;

  // The block from pc in the window (which covers pc), decoded now when no
  // block of these bytes is kept; null when it would hold one instruction.
  [[gnu::always_inline]] Block* find(const CodeWindow& window, uint32_t pc, bool thumb) {
    if (!blocks_) blocks_ = std::make_unique<Block[]>(kSlots);
    Block& r = blocks_[(pc >> 1) & (kSlots - 1)];
    const uint8_t* code = window.base + (pc - window.lo);
    if (r.start == pc && r.thumb == thumb && window.covers(pc, r.size()) && same_code(r.bytes, code, r.size()))
        [[likely]]
      return r.length >= 2 ? &r : nullptr;
    return decode(r, window, pc, thumb);
  }

 private:
  // Whether n bytes (a multiple of 2, at most 64) are equal; inline, as
  // blocks are short.
  static bool same_code(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint64_t diff = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      diff |= x ^ y;
    }
    for (; i < n; i += 2) {
      uint16_t x, y;
      std::memcpy(&x, a + i, 2);
      std::memcpy(&y, b + i, 2);
      diff |= x ^ y;
    }
    return diff == 0;
  }

  [[gnu::noinline]] Block* decode(Block& r, const CodeWindow& window, uint32_t pc, bool thumb) {
    const uint8_t* code = window.base + (pc - window.lo);
    const uint32_t width = thumb ? 2u : 4u;
    uint32_t n = 0;
    r.timed = 0;
    r.timed_internal = 0;
    r.accesses = 0;
    uint8_t fixed = 0;
    std::memset(r.inner_bits, 0, sizeof r.inner_bits);
    for (;;) {
      const uint32_t a = pc + n * width;
      if (n != 0) {
        const uint32_t bit = (a >> 1) & 255u;
        r.inner_bits[bit >> 6] |= uint64_t{1} << (bit & 63u);
      }
      uint32_t word = 0;
      std::memcpy(&word, code + n * width, width);
      BlockInstr& b = r.instrs[n];
      b.p = thumb ? armv4t::PreparedInstr(armv4t::ThumbDecoder::decode(static_cast<uint16_t>(word), a))
                  : armv4t::PreparedInstr(armv4t::ArmDecoder::decode(word, a));
      r.fixed_before[n] = fixed;
      r.internal_before[n] = r.timed_internal;
      r.accesses_before[n] = r.accesses;
      ++n;
      const armv4t::Instr& in = b.p.instr;
      const uint32_t next = a + width;
      if (ends_straight_run(in) || !block_inner(in) || n == Block::kMaxLength || !window.covers(next, width) ||
          (next >> 24) != (pc >> 24)) {
        r.loops = kChainedBlocks && n >= 2 && in.op == armv4t::IrOp::B && in.target == pc;
        b.step = r.loops ? block_loop : block_end;
        break;
      }
      const bool timed = !fixed_cost(in);
      b.step = kBlockSteps[timed ? 1 : 0][b.p.handler];
      if (timed) {
        ++r.timed;
        r.timed_internal = static_cast<uint16_t>(r.timed_internal + timed_internal_cycles(in));
        r.accesses = static_cast<uint16_t>(r.accesses + data_accesses(in));
      } else {
        ++fixed;
      }
    }
    r.start = pc;
    r.thumb = thumb;
    r.length = static_cast<uint8_t>(n);
    std::memcpy(r.bytes, code, n * width);
    return n >= 2 ? &r : nullptr;
  }

  std::unique_ptr<Block[]> blocks_;
};

// An instruction that ran and needs the loop's full treatment afterwards.
struct RanStep {
  armv4t::StepResult result;
  uint32_t cycles;
  uint32_t old_mode;
  bool banks;  // armv4t::changes_banks
  Unusual unusual;
};

// What the kFlow forms of the calm loop tell the bridge besides: whether
// the stretch ended at a flow point run-time translation took, and whether
// the instruction handed back as Ran is a flow point (armv4t::flow_point).
// The other forms never touch it.
struct FlowOut {
  bool stop = false;
  bool ran_flow = false;
};

enum class CalmExit : uint8_t {
  Careful,  // the next instruction needs a careful turn; nothing ran for it
  Ran,      // an instruction ran and needs the loop's full treatment
  Counted,  // an instruction ran, was charged and counted; the loop tests
            // the suspension, the stop and the limit
};

// How the calm loop finds its instructions: one at a time through the
// code window and the decode cache (the reference), or, where it can be
// shown that no stop falls inside, whole blocks decoded once.
enum class CalmRoad : uint8_t { PerInstruction, Blocks };

// The most cycles one data access can take with the wait table as it
// stands (the base cycle included).
inline uint32_t max_access_cycles(const RuntimeWaitTable& w) {
  uint8_t m = 0;
  const uint8_t* bytes = w.n16;  // n16, s16, n32, s32 in a row
  for (uint32_t i = 0; i < 64; ++i) m = bytes[i] > m ? bytes[i] : m;
  return m + 1u;
}

// Instructions while each needs nothing but itself, its charge and the
// stop test. A suspension cannot start in such an instruction. Without the
// host service the charges are added up in the data bus and given to the
// clocks at once before anything can read them (an access through the
// memory bridge, a fetch through the bus, the end of the stretch); `room`
// is the event budget less what is deferred.
//
// On the block road a block is taken only where the reference would stop
// at none of its inner addresses: the stop address is not one of them, the
// limit is further off, and no static-entry test would be asked (no tables,
// or RAM tests only and the block is not in RAM). Its inner instructions
// then run as a chain, with no charge, budget or stop test between them,
// when the event budget covers the most they can cost (prefetch-buffer
// corrections included) and the host service count does not come due
// inside; the chain stops at an
// eventful access (that instruction then needs the loop's full treatment)
// and, in RAM, after a RAM write (which may be the block's own code). The
// last instruction runs as the reference runs it. Otherwise each of the
// block's instructions is charged and classified as the reference does, and
// the loop leaves the block (going on one instruction at a time) as soon as
// one does not land on the next, or, in RAM, writes RAM.
//
// In the kFlow form a taken branch at a flow point to a pc other than the
// bridged one asks run-time translation (flow_target) after the stop test;
// a yes ends the stretch as Counted with flow->stop set.
template <bool kService, Calm::StaticStops kStatic, CalmRoad kRoad = CalmRoad::Blocks, bool kFlow = false,
          bool kPcStops = true>
[[gnu::noinline]] CalmExit run_calm(armv4t::DecodeCache& cache, Blocks& blocks, armv4t::CPUState& st,
                                    gba::GbaBus& bus, BridgeDataBus& data_bus, CodeWindow& window, const Calm& calm,
                                    uint64_t& n_out, uint64_t& steps_out, uint64_t limit, RanStep& ran,
                                    FlowOut* flow = nullptr) {
  int64_t room = g_event_budget;
  // The BIOS is left to careful turns when they watch it; otherwise in_bios
  // follows every instruction, as fetch() keeps it.
  const uint32_t careful_below = calm.bios_watched ? 0x4000u : 0u;
  const bool track_bios = !calm.bios_watched;
  bus.in_bios = st.R[15] < 0x4000u;
  data_bus.direct = true;
  // Instructions until one passes the limit.
  const uint64_t start_steps = steps_out;
  uint64_t left = steps_out < limit ? limit - steps_out + 1 : 1;
  const uint64_t start_left = left;
  // The stop rules in registers; a pc never has bit 0 set.
  const uint32_t stop_pc = calm.stop_at_address ? calm.stop : 1u;
  const uint32_t break_at = calm.break_at;
  const uint64_t* const override_bits = calm.override_bits;
  const uint32_t bridged = calm.bridged;
  // The wait table cannot change while the loop is calm (only an eventful
  // access or something outside can write it); worked out at first use.
  uint32_t max_access = 0;
  // The block just run when the loop comes back to its start (a loop), with
  // the RAM write count at which its bytes were last found to hold.
  Block* again = nullptr;
  uint64_t again_epoch = 0;
  CalmExit exit;
  // One instruction ran: its classification and charge, as the reference's.
  // False: it needs the loop's full treatment (ran is set).
  auto charge_one = [&](const armv4t::PreparedInstr& p, armv4t::StepResult result, uint32_t cycles,
                        uint32_t old_mode) __attribute__((always_inline)) {
    data_bus.synced = false;
    bool charged = !__builtin_expect((result > armv4t::StepResult::Branch) | p.banks | data_bus.eventful, 0);
    if constexpr (kService)
      charged = charged && calm_charge(calm, cycles);
    else
      charged = charged && static_cast<int64_t>(cycles) < room;  // a charge of 0 is dropped
    if (!charged) {
      ran = RanStep{result, cycles, old_mode, p.banks, unusual_step(result, cycles, p.instr)};
      if constexpr (kFlow) flow->ran_flow = p.flow;
      return false;
    }
    if constexpr (!kService) {
      room -= cycles;
      data_bus.deferred += cycles;
    }
    return true;
  };
  // Whether a flow point just passed wants the run to stop at next.
  auto flow_stops_at = [&](const armv4t::PreparedInstr& p, armv4t::StepResult result, uint32_t next)
                           __attribute__((always_inline)) {
    if (!(result == armv4t::StepResult::Branch && p.flow && next != bridged)) return false;
    if (g_runtime_overlay_hooks.flow_target(next, st.thumb ? 1u : 0u) == 0) return false;
    flow->stop = true;
    return true;
  };
  for (;;) {
    const uint32_t pc = st.R[15];
    if ((pc < careful_below) | (kPcStops && ((pc == break_at) | pc_bit(override_bits, pc)))) {
      exit = CalmExit::Careful;
      break;
    }
    if (track_bios) bus.in_bios = pc < 0x4000u;
    if constexpr (kRoad == CalmRoad::Blocks && kStatic != Calm::StaticStops::All) {
      Block* r = nullptr;
      // Work RAM with its mirrors: code a store may rewrite.
      const bool in_ram = ((pc >> 24) - 2u) < 2u;
      uint64_t checked_epoch = again_epoch;
      if (again != nullptr && again->start == pc && again->thumb == st.thumb &&
          (!in_ram || g_idle_disturb_epoch == again_epoch)) {
        r = again;  // nothing can have rewritten it
      } else if ((kStatic == Calm::StaticStops::None || !in_ram) && window.covers(pc, 2)) {
        r = blocks.find(window, pc, st.thumb);
        checked_epoch = g_idle_disturb_epoch;
      }
      again = nullptr;
      const uint32_t width = st.thumb ? 2u : 4u;
      // Stops at the inner addresses pc + width .. pc + size - width.
      if (r != nullptr && left > r->length && stop_pc - (pc + width) >= r->size() - width &&
          (!kPcStops || (break_at - (pc + width) >= r->size() - width && !r->inner_bits_meet(override_bits)))) {
        const RuntimeWaitTable& waits = *bus.waits;
        const uint32_t region = pc >> 24;
        const uint32_t ws = r->thumb ? waits.s16[region] : waits.s32[region];
        const uint32_t wn = r->thumb ? waits.n16[region] : waits.n32[region];
        if (max_access == 0) max_access = max_access_cycles(waits);
        const uint32_t inner = r->inner();
        // With the prefetch buffer on, each correction of a ROM instruction
        // (one per timed instruction, two for a swap) can add at most a
        // halfword's sequential less non-sequential wait.
        const uint32_t refill = !in_ram && waits.prefetch != 0 && waits.s16[region] > waits.n16[region]
                                    ? waits.s16[region] - waits.n16[region]
                                    : 0u;
        const uint64_t bound = uint64_t{r->fixed_before[inner]} * (1 + ws) + r->timed_internal +
                               uint64_t{r->accesses} * max_access +
                               uint64_t{r->timed} * (ws > wn ? ws : wn) + (uint64_t{r->timed} + r->accesses) * refill;
        // A block closed by a branch to its start goes round inside the
        // chain where the stop tests at its start cannot stop it: not the
        // stop address, no static-entry test there, no flow test.
        const bool loop = r->loops && !kFlow && stop_pc != pc &&
                          !(kStatic == Calm::StaticStops::Ram && in_ram && pc != bridged);
        const uint32_t width_now = r->thumb ? 2u : 4u;
        const uint32_t taken = loop ? armv4t::instr_cycle_base(armv4t::IrOp::B) +
                                          data_bus.code_wait(pc + inner * width_now, r->thumb, true) +
                                          data_bus.code_wait(pc, r->thumb, false) + data_bus.code_wait(pc, r->thumb, true)
                                    : 0u;
        // A block that loops on itself comes back here with every test of
        // its start passed again and the wait table as it was.
      same_block:
        if (track_bios) bus.in_bios = pc < 0x4000u;
        uint32_t i = 0;  // instructions of the block run and charged
        bool leave = false;
        bool last = false;  // the last one is next, as the block holds it
        const int64_t avail = kService ? g_event_budget - static_cast<int64_t>(data_bus.deferred) : room;
        bool whole = static_cast<int64_t>(bound) < avail;
        if constexpr (kService) whole = whole && (korvane::g_host_service_divider & 0x3FFFu) + inner < 0x4000u;
        // Inner instructions to run as a chain: all of them, or near an
        // event the most of the first ones whose bound fits.
        uint32_t span = inner;
        if (!whole) {
          span = 0;
          for (uint32_t m = inner - 1; m >= 2; --m) {
            const uint32_t timed_m = m - r->fixed_before[m];
            const uint64_t part = uint64_t{r->fixed_before[m]} * (1 + ws) + r->internal_before[m] +
                                  uint64_t{r->accesses_before[m]} * max_access + uint64_t{timed_m} * (ws > wn ? ws : wn) +
                                  (uint64_t{timed_m} + r->accesses_before[m]) * refill;
            bool fits = static_cast<int64_t>(part) < avail;
            if constexpr (kService) fits = fits && (korvane::g_host_service_divider & 0x3FFFu) + m < 0x4000u;
            if (fits) {
              span = m;
              break;
            }
          }
        }
        if (span != 0) {
          BlockBus block_bus(data_bus, ws, wn);
          BlockCharges& charges = block_bus.charges;
          charges.fixed_before = r->fixed_before;
          charges.start = pc;
          charges.shift = r->thumb ? 1u : 2u;
          charges.unit = 1 + ws;
          charges.service = kService;
          block_bus.ram = in_ram;
          block_bus.prefetch = waits.prefetch != 0;
          block_bus.epoch = g_idle_disturb_epoch;
          block_bus.loop = loop && whole;
          block_bus.taken = taken;
          block_bus.inner = inner;
          block_bus.bound = bound;
          block_bus.left = left;
          block_bus.room = room;
          block_bus.first = r->instrs;
          data_bus.block = &charges;
          if (whole) {
            run_block(st, block_bus, *r);
          } else {
            // The chain ends before the span's end for this pass.
            const BlockStep step = r->instrs[span].step;
            r->instrs[span].step = block_end;
            run_block(st, block_bus, *r);
            r->instrs[span].step = step;
          }
          data_bus.block = nullptr;
          // Passes the chain settled itself (block_loop).
          left = block_bus.left;
          if constexpr (!kService) room = block_bus.room;
          data_bus.synced = false;
          const uint32_t k = static_cast<uint32_t>(block_bus.exit - r->instrs);
          data_bus.deferred += charges.catch_up(k);
          if constexpr (kService)
            data_bus.settle_charges();  // as calm_charge keeps the clocks
          else
            room -= static_cast<int64_t>(charges.total(k));
          left -= k;
          if (data_bus.eventful && !block_bus.rewritten) {
            // The k-th ran and reached past the memories that only hold data.
            const armv4t::Instr& in = r->instrs[k].p.instr;
            const uint32_t cycles = block_bus.exit_cycles;
            ran = RanStep{armv4t::StepResult::Next, cycles, st.cpsr.mode, false,
                          unusual_step(armv4t::StepResult::Next, cycles, in)};
            exit = CalmExit::Ran;
            break;
          }
          if (block_bus.rewritten) continue;  // at an inner address, before the limit
          i = k;
          last = k == inner;
        }
        const uint64_t disturb = g_idle_disturb_epoch;
        // The last instruction that ran, for the flow test.
        [[maybe_unused]] armv4t::StepResult last_result = armv4t::StepResult::Next;
        [[maybe_unused]] uint32_t ran_index = 0;
        for (;;) {
          const armv4t::PreparedInstr& p = r->instrs[i].p;
          const uint32_t old_mode = st.cpsr.mode;
          uint32_t cycles = 1;
          const armv4t::StepResult result = armv4t::execute(st, data_bus, p, &cycles);
          if (!charge_one(p, result, cycles, old_mode)) {
            leave = true;
            break;
          }
          if constexpr (kFlow) {
            last_result = result;
            ran_index = i;
          }
          --left;
          if (last || ++i == r->length) break;
          // Off the block (a taken branch, a new state) or, in RAM, a write
          // that may have changed it: the stop test and one at a time.
          if (__builtin_expect((st.R[15] != pc + i * width) | (st.thumb != r->thumb) |
                                   (in_ram & (g_idle_disturb_epoch != disturb)),
                               0))
            break;
        }
        if (leave) {
          exit = CalmExit::Ran;
          break;
        }
        const uint32_t next = st.R[15] & ~1u;
        bool stop = (next == stop_pc) | (left == 0);
        if constexpr (kStatic == Calm::StaticStops::Ram) {
          if (is_ram(next) && next != bridged) stop = stop || has_static_entry(next, st.thumb);
        }
        if constexpr (kFlow) {
          // Only the last instruction that ran can have branched.
          stop = stop || flow_stops_at(r->instrs[ran_index].p, last_result, next);
        }
        if (stop) {
          exit = CalmExit::Counted;
          break;
        }
        // Back at its own start, nothing in RAM written: the block again,
        // without its lookup, the tests of its start or its bound.
        if (next == pc && st.thumb == r->thumb && left > r->length &&
            (!in_ram || g_idle_disturb_epoch == checked_epoch))
          goto same_block;
        again = r;
        again_epoch = checked_epoch;
        continue;
      }
    }
    const uint32_t old_mode = st.cpsr.mode;
    const armv4t::PreparedInstr& p = calm_fetch(cache, bus, data_bus, window, pc, st.thumb);
    uint32_t cycles = 1;
    const armv4t::StepResult result = armv4t::execute(st, data_bus, p, &cycles);
    if (!charge_one(p, result, cycles, old_mode)) {
      exit = CalmExit::Ran;
      break;
    }
    const uint32_t next = st.R[15] & ~1u;
    bool stop = (next == stop_pc) | (--left == 0);
    if constexpr (kStatic == Calm::StaticStops::All) {
      if (next != bridged) stop = stop || has_static_entry(next, st.thumb);
    } else if constexpr (kStatic == Calm::StaticStops::Ram) {
      if (is_ram(next) && next != bridged) stop = stop || has_static_entry(next, st.thumb);
    }
    if constexpr (kFlow) stop = stop || flow_stops_at(p, result, next);
    if (stop) {
      exit = CalmExit::Counted;
      break;
    }
  }
  data_bus.direct = false;
  data_bus.settle_charges();
  // The instructions charged here, the last one included when it was.
  const uint64_t counted = start_left - left;
  n_out += counted;
  steps_out = start_steps + counted;
  return exit;
}

// run_calm in the form for calm's host service, static-entry, flow and pc
// stops (kPcStops: a break address or override bits to test; most runs have
// neither, and their form tests nothing for them).
template <bool kFlow, bool kPcStops>
inline CalmExit run_calm_forms(const Calm& calm, armv4t::DecodeCache& cache, Blocks& runs, armv4t::CPUState& st,
                               gba::GbaBus& bus, BridgeDataBus& data_bus, CodeWindow& window, uint64_t& n,
                               uint64_t& steps, uint64_t limit, RanStep& ran, FlowOut* flow) {
  using S = Calm::StaticStops;
  constexpr CalmRoad R = CalmRoad::Blocks;
  if (calm.service) {
    switch (calm.static_stops) {
      case S::None: return run_calm<true, S::None, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
      case S::Ram: return run_calm<true, S::Ram, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
      default: return run_calm<true, S::All, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
    }
  }
  switch (calm.static_stops) {
    case S::None: return run_calm<false, S::None, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
    case S::Ram: return run_calm<false, S::Ram, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
    default: return run_calm<false, S::All, R, kFlow, kPcStops>(cache, runs, st, bus, data_bus, window, calm, n, steps, limit, ran, flow);
  }
}

inline CalmExit run_calm_as(const Calm& calm, armv4t::DecodeCache& cache, Blocks& runs, armv4t::CPUState& st,
                            gba::GbaBus& bus, BridgeDataBus& data_bus, CodeWindow& window, uint64_t& n, uint64_t& steps,
                            uint64_t limit, RanStep& ran, FlowOut* flow = nullptr) {
  const bool pc_stops = calm.break_at != 1u || calm.override_bits != kNoOverrideBits;
  if (calm.flow) {
    if (pc_stops)
      return run_calm_forms<true, true>(calm, cache, runs, st, bus, data_bus, window, n, steps, limit, ran, flow);
    return run_calm_forms<true, false>(calm, cache, runs, st, bus, data_bus, window, n, steps, limit, ran, flow);
  }
  if (pc_stops)
    return run_calm_forms<false, true>(calm, cache, runs, st, bus, data_bus, window, n, steps, limit, ran, nullptr);
  return run_calm_forms<false, false>(calm, cache, runs, st, bus, data_bus, window, n, steps, limit, ran, nullptr);
}

}  // namespace korvane::bridge
