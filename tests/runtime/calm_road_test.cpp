// The calm loop's block road against its reference, the road that
// fetches and decodes one instruction at a time: random ARM and Thumb
// sequences placed in ROM, EWRAM and IWRAM (straight runs, conditional
// instructions, branches, loads and stores to RAM and I/O, stores into the
// sequence's own code, software interrupts, PSR writes and mode changes)
// run on both from the same state, with event budgets that run out inside
// blocks, address stops, instruction limits and wait states changed between
// calls and by the code itself (the prefetch buffer on and off). At every exit the exit kind,
// registers, banks, CPSR, the instruction counts, the clocks and the event
// budget are equal, and at the end work RAM is; the accesses that reach the
// bus outside work RAM (I/O and video memory writes, I/O reads) come in the
// same order, with the same values and at the same clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gba/waits.h"
#include "runtime/bus_bridge.h"
#include "runtime/miss_bridge_calm.h"
#include "runtime/scheduler.h"
#include "runtime_test_support.h"

namespace {

using korvane::bridge::Calm;
using korvane::bridge::CalmExit;
using korvane::bridge::CalmRoad;

constexpr uint32_t kIwramData = 0x03004000u;
constexpr uint32_t kEwramData = 0x02010000u;
constexpr uint32_t kIo = 0x04000010u;  // BG0HOFS, a register nothing reacts to
constexpr uint32_t kWaitcnt = 0x04000204u;  // rewrites the wait table, the prefetch buffer bit included

uint32_t pick(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

// r0-r3 hold data; r4 and r5 point at data in IWRAM and EWRAM, r6 at the
// code, r7 at an I/O register (for some seeds the wait control).
// A counted loop in front, for some seeds: r3 counts down from 1 to 255
// over a body of data processing, RAM loads and stores (into the code too,
// in RAM) and now and then an I/O store, closed by subs and bne; a block
// that runs itself again.
std::vector<uint16_t> thumb_counted_loop(std::mt19937& rng, bool in_ram) {
  std::vector<uint16_t> code;
  code.push_back(static_cast<uint16_t>(0x2300 | (1 + pick(rng, 255))));  // movs r3, #n
  const uint32_t body = 1 + pick(rng, 10);
  for (uint32_t i = 0; i < body; ++i) {
    const uint32_t rd = pick(rng, 3);
    const uint32_t k = pick(rng, 20);
    if (k < 6)
      code.push_back(static_cast<uint16_t>(0x4000 | pick(rng, 16) << 6 | pick(rng, 3) << 3 | rd));
    else if (k < 10)
      code.push_back(static_cast<uint16_t>(pick(rng, 3) << 11 | pick(rng, 32) << 6 | pick(rng, 3) << 3 | rd));
    else if (k < 16)
      code.push_back(static_cast<uint16_t>((pick(rng, 2) ? 0x6000 : 0x7000) | pick(rng, 2) << 11 | pick(rng, 32) << 6 |
                                           (4 + pick(rng, 2)) << 3 | rd));
    else if (k < 18 && in_ram) {
      // A harmless shift over an instruction of the program, the loop's own
      // often.
      code.push_back(static_cast<uint16_t>(0x2000 | pick(rng, 4) << 6 | pick(rng, 3) << 3));  // movs r0, #shift
      code.push_back(static_cast<uint16_t>(0x8000 | pick(rng, 16) << 6 | 6 << 3 | 0));    // strh r0, [r6, #k]
      ++i;
    }
    else if (k < 19)
      code.push_back(static_cast<uint16_t>(0x8000 | 7 << 3 | rd));  // strh to I/O
    else
      code.push_back(static_cast<uint16_t>(0x1C00 | pick(rng, 8) << 6 | pick(rng, 3) << 3 | rd));
  }
  code.push_back(0x3B01);  // subs r3, #1
  const int32_t back = -static_cast<int32_t>(code.size()) - 1;  // to the body at 1
  code.push_back(static_cast<uint16_t>(0xD100 | (static_cast<uint32_t>(back) & 0xFF)));  // bne the body
  return code;
}

// A RAM load or store over base r4 or r5 in one of the addressing forms
// besides pre-indexed adding its offset: taking it away, or post-indexed
// (the base walks by a few words either way).
uint32_t arm_other_ram_transfer(std::mt19937& rng, uint32_t cond, uint32_t rd) {
  const uint32_t byte_load = pick(rng, 2) << 22 | pick(rng, 2) << 20;
  const uint32_t base = (4 + pick(rng, 2)) << 16;
  if (pick(rng, 2) == 0) return cond | 0x04000000u | pick(rng, 2) << 23 | byte_load | base | rd | pick(rng, 16) * 4;
  return cond | 0x05000000u | byte_load | base | rd | pick(rng, 256) * 4;
}

std::vector<uint32_t> arm_counted_loop(std::mt19937& rng, bool in_ram, bool more_forms) {
  std::vector<uint32_t> code;
  code.push_back(0xE3A03000u | (1 + pick(rng, 255)));  // mov r3, #n
  const uint32_t body = 1 + pick(rng, 10);
  for (uint32_t i = 0; i < body; ++i) {
    const uint32_t rd = pick(rng, 3) << 12;
    const uint32_t rn = pick(rng, 3) << 16;
    const uint32_t k = pick(rng, 20);
    const uint32_t cond = pick(rng, 4) == 0 ? pick(rng, 14) << 28 : 0xE0000000u;
    if (k < 8)
      code.push_back(cond | pick(rng, 2) << 25 | (pick(rng, 4) + 12) % 16 << 21 | pick(rng, 2) << 20 | rn | rd |
                     pick(rng, 3) << 8 | pick(rng, 3));  // orr, mov, bic, mvn over r0-r2 only
    else if (k < 14 && more_forms && pick(rng, 2) == 0)
      code.push_back(arm_other_ram_transfer(rng, cond, rd));
    else if (k < 14)
      code.push_back(cond | 0x05800000u | pick(rng, 2) << 22 | pick(rng, 2) << 20 | (4 + pick(rng, 2)) << 16 | rd |
                     pick(rng, 256) * 4);
    else if (k < 16 && in_ram) {
      code.push_back(0xE3A00000u | pick(rng, 256));      // mov r0, #imm: stored, an ANDEQ
      code.push_back(0xE5860000u | pick(rng, 16) * 4);  // str r0 over an instruction of the program
      ++i;
    }
    else if (k < 17)
      code.push_back(0xE5870000u | rd);  // str to I/O
    else
      code.push_back(cond | 0x00000090u | pick(rng, 3) << 16 | pick(rng, 4) << 8 | pick(rng, 3));  // mul
  }
  code.push_back(0xE2533001u);  // subs r3, r3, #1
  const int32_t back = -static_cast<int32_t>(code.size()) - 1;  // to the body at 1
  code.push_back(0x1A000000u | (static_cast<uint32_t>(back) & 0xFFFFFFu));  // bne the body
  return code;
}

std::vector<uint16_t> thumb_program(std::mt19937& rng, uint32_t count, bool in_ram) {
  std::vector<uint16_t> code;
  if (pick(rng, 2) == 0) code = thumb_counted_loop(rng, in_ram);
  while (code.size() + 1 < count) {
    const uint32_t rd = pick(rng, 4);
    const uint32_t k = pick(rng, 40);
    if (k < 8) {
      code.push_back(static_cast<uint16_t>(0x2000 | pick(rng, 4) << 11 | rd << 8 | pick(rng, 256)));
    } else if (k < 14) {
      code.push_back(static_cast<uint16_t>(0x4000 | pick(rng, 16) << 6 | pick(rng, 4) << 3 | rd));
    } else if (k < 18) {
      code.push_back(static_cast<uint16_t>(pick(rng, 3) << 11 | pick(rng, 32) << 6 | pick(rng, 4) << 3 | rd));
    } else if (k < 21) {
      code.push_back(static_cast<uint16_t>(0x1800 | pick(rng, 4) << 9 | pick(rng, 8) << 6 | pick(rng, 4) << 3 | rd));
    } else if (k < 27) {  // word or byte load and store in RAM
      const uint32_t base = 4 + pick(rng, 2);
      code.push_back(static_cast<uint16_t>((pick(rng, 2) ? 0x6000 : 0x7000) | pick(rng, 2) << 11 | pick(rng, 32) << 6 |
                                           base << 3 | rd));
    } else if (k < 31) {  // a conditional branch a few instructions away
      const int32_t off = static_cast<int32_t>(pick(rng, 12)) - 7;
      code.push_back(static_cast<uint16_t>(0xD000 | pick(rng, 14) << 8 | (static_cast<uint32_t>(off) & 0xFF)));
    } else if (k < 35 && in_ram) {
      // A harmless shift written over an instruction of this sequence: often
      // the next one or the one after it.
      const uint32_t here = static_cast<uint32_t>(code.size());
      const uint32_t target = pick(rng, 2) ? here + 2 + pick(rng, 2) : pick(rng, 31);
      code.push_back(static_cast<uint16_t>(0x2000 | 0 << 8 | pick(rng, 4) << 6 | pick(rng, 4) << 3));
      if (target < 31) code.push_back(static_cast<uint16_t>(0x8000 | target << 6 | 6 << 3 | 0));
    } else if (k < 37) {
      code.push_back(static_cast<uint16_t>(0x8000 | 7 << 3 | rd));  // strh to I/O
    } else if (k < 38) {
      code.push_back(static_cast<uint16_t>(0xDF00 | pick(rng, 256)));  // swi
    } else {
      code.push_back(static_cast<uint16_t>(0x1C00 | pick(rng, 8) << 6 | pick(rng, 4) << 3 | rd));
    }
  }
  // Back to the start.
  const int32_t back = -static_cast<int32_t>(code.size()) - 2;
  code.push_back(static_cast<uint16_t>(0xE000 | (static_cast<uint32_t>(back) & 0x7FF)));
  return code;
}

std::vector<uint32_t> arm_program(std::mt19937& rng, uint32_t count, bool in_ram, bool more_forms) {
  std::vector<uint32_t> code;
  if (pick(rng, 2) == 0) code = arm_counted_loop(rng, in_ram, more_forms);
  auto cond = [&] { return pick(rng, 4) == 0 ? pick(rng, 14) << 28 : 0xE0000000u; };
  while (code.size() + 1 < count) {
    const uint32_t rd = pick(rng, 4) << 12;
    const uint32_t rn = pick(rng, 8) << 16;
    const uint32_t k = pick(rng, 40);
    if (k < 10) {
      const uint32_t op = pick(rng, 16);
      const uint32_t s = (op >= 8 && op <= 11) ? 1u : pick(rng, 2);
      code.push_back(cond() | 0x02000000u | op << 21 | s << 20 | rn | rd | pick(rng, 16) << 8 | pick(rng, 256));
    } else if (k < 17) {
      const uint32_t op = pick(rng, 16);
      const uint32_t s = (op >= 8 && op <= 11) ? 1u : pick(rng, 2);
      code.push_back(cond() | op << 21 | s << 20 | rn | rd | pick(rng, 32) << 7 | pick(rng, 3) << 5 | pick(rng, 8));
    } else if (k < 23 && more_forms && pick(rng, 2) == 0) {
      code.push_back(arm_other_ram_transfer(rng, cond(), rd));
    } else if (k < 23) {
      const uint32_t base = (4 + pick(rng, 2)) << 16;
      code.push_back(cond() | 0x05800000u | pick(rng, 2) << 22 | pick(rng, 2) << 20 | base | rd | pick(rng, 256) * 4);
    } else if (k < 27) {
      const int32_t off = static_cast<int32_t>(pick(rng, 10)) - 6;
      code.push_back((pick(rng, 14) << 28) | 0x0A000000u | (static_cast<uint32_t>(off) & 0xFFFFFFu));
    } else if (k < 31 && in_ram) {
      const uint32_t here = static_cast<uint32_t>(code.size());
      const uint32_t target = pick(rng, 2) ? here + 2 + pick(rng, 2) : pick(rng, 64);
      code.push_back(0xE3A00000u | pick(rng, 256));  // mov r0, #imm: stored, an ANDEQ
      code.push_back(0xE5860000u | target * 4);      // str r0, [r6, #target]
    } else if (k < 33) {
      code.push_back(0xE5870000u | rd);  // str to I/O
    } else if (k < 35) {
      code.push_back(0xE328F000u | pick(rng, 16) << 8 | pick(rng, 256));  // msr cpsr_f, #imm
    } else if (k < 36) {
      code.push_back(0xE321F000u | (pick(rng, 2) ? 0x1Fu : 0x13u));  // msr cpsr_c: System or Supervisor
    } else if (k < 37) {
      code.push_back(0xEF000000u | pick(rng, 256));  // swi
    } else {
      code.push_back(cond() | 0x00000090u | pick(rng, 4) << 16 | pick(rng, 4) << 8 | pick(rng, 4));  // mul
    }
  }
  const int32_t back = -static_cast<int32_t>(code.size()) - 2;
  code.push_back(0xEA000000u | (static_cast<uint32_t>(back) & 0xFFFFFFu));
  return code;
}

struct Exit {
  CalmExit exit;
  armv4t::CPUState st;
  uint64_t n, steps, cycles, pending;
  int64_t budget;
  uint64_t service;  // the host-service count
  armv4t::StepResult result;
  uint32_t ran_cycles;
  bool same_registers(const Exit& o) const {
    return std::memcmp(st.R, o.st.R, sizeof st.R) == 0 && armv4t::pack_cpsr(st.cpsr) == armv4t::pack_cpsr(o.st.cpsr) &&
           std::memcmp(st.r13_bank, o.st.r13_bank, sizeof st.r13_bank) == 0 &&
           std::memcmp(st.r14_bank, o.st.r14_bank, sizeof st.r14_bank) == 0 &&
           std::memcmp(st.spsr, o.st.spsr, sizeof st.spsr) == 0 &&
           std::memcmp(st.usr_r8_r12, o.st.usr_r8_r12, sizeof st.usr_r8_r12) == 0 &&
           std::memcmp(st.fiq_r8_r12, o.st.fiq_r8_r12, sizeof st.fiq_r8_r12) == 0 && st.thumb == o.st.thumb;
  }
  bool operator==(const Exit& o) const {
    return exit == o.exit && same_registers(o) && n == o.n && steps == o.steps &&
           cycles == o.cycles && pending == o.pending && budget == o.budget && service == o.service &&
           (exit != CalmExit::Ran || (result == o.result && ran_cycles == o.ran_cycles));
  }
};

struct Case {
  uint32_t base;
  bool thumb;
  bool service;
  Calm::StaticStops statics;
};

// What reaches the bus past work RAM, stamped with the clock as it stood.
struct Access {
  uint32_t address, value;
  uint8_t width;  // 0: an I/O read
  uint64_t cycles;
  bool operator==(const Access& o) const {
    return address == o.address && value == o.value && width == o.width && cycles == o.cycles;
  }
};

class AccessLog final : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t address, uint8_t width, uint32_t, uint32_t value) override {
    accesses.push_back(Access{address, value, width, g_runtime_cycles});
    return false;
  }
  void on_io_read(uint32_t address) override { accesses.push_back(Access{address, 0, 0, g_runtime_cycles}); }
  std::vector<Access> accesses;
};

class CalmRoads : public korvane::test::RuntimeTest, public testing::WithParamInterface<Case> {};

template <CalmRoad kRoad>
std::vector<Exit> run_road(korvane::test::Machine& m, const Case& c, uint32_t seed, const armv4t::CPUState& start) {
  std::mt19937 rng(seed);
  auto cache = std::make_unique<armv4t::DecodeCache>();
  korvane::bridge::Blocks runs;
  armv4t::CPUState st = start;
  korvane::bridge::BridgeDataBus data_bus(&m.bus, &st);
  korvane::bridge::CodeWindow window;
  Calm calm;
  calm.on = true;
  calm.service = c.service;
  calm.static_stops = c.statics;
  calm.bridged = c.base;
  std::vector<Exit> exits;
  uint64_t n = 0, steps = 0;
  for (int call = 0; call < 40; ++call) {
    // An event due soon or far off, an address stop now and then, a limit.
    g_event_budget = pick(rng, 3) == 0 ? 1 + pick(rng, 40) : 1 + pick(rng, 4000);
    calm.stop_at_address = pick(rng, 3) == 0;
    calm.stop = c.base + (pick(rng, 48) & ~1u) * (c.thumb ? 2 : 4) / 2;
    const uint64_t limit = steps + 1 + pick(rng, 300);
    // Now and then other wait states, the prefetch buffer on or off, other
    // EWRAM waits: what a wait-control or memory-control write or a state
    // load leaves.
    if (pick(rng, 4) == 0) gba::waits_apply_waitcnt(*m.bus.waits, static_cast<uint16_t>(pick(rng, 0x8000)));
    if (pick(rng, 6) == 0) gba::waits_apply_memctl(*m.bus.waits, pick(rng, 15) << 24 | 0x20u);
    korvane::bridge::RanStep ran{};
    using S = Calm::StaticStops;
    CalmExit exit;
    if (c.service)
      exit = c.statics == S::None
                 ? korvane::bridge::run_calm<true, S::None, kRoad>(*cache, runs, st, m.bus, data_bus, window, calm, n,
                                                                   steps, limit, ran)
                 : korvane::bridge::run_calm<true, S::Ram, kRoad>(*cache, runs, st, m.bus, data_bus, window, calm, n,
                                                                  steps, limit, ran);
    else
      exit = c.statics == S::None
                 ? korvane::bridge::run_calm<false, S::None, kRoad>(*cache, runs, st, m.bus, data_bus, window, calm, n,
                                                                    steps, limit, ran)
                 : korvane::bridge::run_calm<false, S::Ram, kRoad>(*cache, runs, st, m.bus, data_bus, window, calm, n,
                                                                   steps, limit, ran);
    exits.push_back(Exit{exit, st, n, steps, g_runtime_cycles, g_pending_cycles, g_event_budget,
                         korvane::g_host_service_divider, ran.result, ran.cycles});
    if (exit == CalmExit::Ran) {
      // The loop's careful turn, reduced: a plain step is charged, anything
      // else ends the comparison; an eventful access starts a new stretch.
      if (ran.result > armv4t::StepResult::Branch) break;
      g_runtime_cycles += ran.cycles;
      g_pending_cycles += ran.cycles;
      if (c.service && ran.cycles != 0) ++korvane::g_host_service_divider;
      ++n;
      ++steps;
      data_bus.eventful = false;
      window = korvane::bridge::CodeWindow();
    }
    if (steps > 2000) break;
  }
  return exits;
}

TEST_P(CalmRoads, BlocksLeaveWhatTheReferenceLeaves) {
  const Case c = GetParam();
  const bool in_ram = (c.base >> 24) != 0x08;
  size_t logged = 0;
  // Seeds past 24 add the other addressing forms of RAM transfers.
  for (uint32_t seed = 1; seed <= 32; ++seed) {
    std::mt19937 rng(seed * 7919u + c.base + (c.thumb ? 1u : 0u));
    std::vector<uint16_t> thumb_code;
    std::vector<uint32_t> arm_code;
    if (c.thumb)
      thumb_code = thumb_program(rng, 48, in_ram);
    else
      arm_code = arm_program(rng, 48, in_ram, seed > 24);
    armv4t::CPUState start{};
    start.cpsr.mode = 0x1F;
    start.cpsr.t = c.thumb ? 1 : 0;
    start.thumb = c.thumb;
    for (int r = 0; r < 4; ++r) start.R[r] = rng();
    start.R[4] = kIwramData;
    start.R[5] = kEwramData;
    start.R[6] = c.base;
    // Every third seed stores to the wait control instead: mid-block.
    start.R[7] = seed % 3 == 0 ? kWaitcnt : kIo;
    start.R[13] = 0x03007F00u;
    start.R[15] = c.base;

    // Each road on a machine of its own, from the same state.
    auto machine = [&] {
      korvane::test::reset_runtime();
      // The host service comes due somewhere in the run.
      korvane::g_host_service_divider = 0x4000u - 200u * seed;
      // Odd seeds start as a game sets the cartridge up: fast ROM waits,
      // the prefetch buffer on (loads from slow memory then cost nothing).
      auto m = korvane::test::make_machine(0x20000);
      if (seed % 2 != 0) gba::waits_apply_waitcnt(*m->bus.waits, 0x4317);
      uint8_t* code = in_ram ? ((c.base >> 24) == 2 ? m->bus.ewram : m->bus.iwram) + (c.base & 0xFFFFu)
                             : m->rom.data() + (c.base & 0x01FFFFFFu);
      if (c.thumb)
        std::memcpy(code, thumb_code.data(), thumb_code.size() * 2);
      else
        std::memcpy(code, arm_code.data(), arm_code.size() * 4);
      return m;
    };
    AccessLog reference_log, runs_log;
    auto a = machine();
    a->bus.observer = &reference_log;
    const std::vector<Exit> reference = run_road<CalmRoad::PerInstruction>(*a, c, seed, start);
    a->bus.observer = nullptr;
    auto b = machine();
    b->bus.observer = &runs_log;
    const std::vector<Exit> runs = run_road<CalmRoad::Blocks>(*b, c, seed, start);
    b->bus.observer = nullptr;
    for (size_t i = 0; i < std::min(reference.size(), runs.size()); ++i)
      ASSERT_TRUE(reference[i] == runs[i])
          << "seed " << seed << " exit " << i << " kind " << int(reference[i].exit) << "/" << int(runs[i].exit)
          << " n " << reference[i].n << "/" << runs[i].n << " steps " << reference[i].steps << "/" << runs[i].steps
          << " cycles " << reference[i].cycles << "/" << runs[i].cycles << " budget " << reference[i].budget << "/"
          << runs[i].budget << " regs " << reference[i].same_registers(runs[i])
          << std::hex << " pc 0x" << reference[i].st.R[15] << " / 0x" << runs[i].st.R[15];
    ASSERT_EQ(reference.size(), runs.size()) << "seed " << seed;
    for (size_t i = 0; i < std::min(reference_log.accesses.size(), runs_log.accesses.size()); ++i) {
      const Access& r = reference_log.accesses[i];
      const Access& o = runs_log.accesses[i];
      ASSERT_TRUE(r == o) << "seed " << seed << " access " << i << std::hex << " at 0x" << r.address << "/0x"
                          << o.address << std::dec << " cycles " << r.cycles << "/" << o.cycles;
    }
    EXPECT_EQ(reference_log.accesses.size(), runs_log.accesses.size()) << "seed " << seed;
    logged += reference_log.accesses.size();
    EXPECT_EQ(0, std::memcmp(a->bus.ewram, b->bus.ewram, gba::GbaBus::kEwramSize)) << "seed " << seed;
    EXPECT_EQ(0, std::memcmp(a->bus.iwram, b->bus.iwram, gba::GbaBus::kIwramSize)) << "seed " << seed;
  }
  EXPECT_GT(logged, 0u) << "no access reached the bus";
}

using S = Calm::StaticStops;
INSTANTIATE_TEST_SUITE_P(
    Places, CalmRoads,
    testing::Values(Case{0x08000100u, true, false, S::None}, Case{0x08000100u, false, false, S::None},
                    Case{0x02000100u, true, false, S::None}, Case{0x02000100u, false, false, S::None},
                    Case{0x03000100u, true, false, S::None}, Case{0x03000100u, false, false, S::None},
                    Case{0x08000100u, true, true, S::Ram}, Case{0x03000100u, false, true, S::Ram},
                    Case{0x02040100u, true, false, S::None}));

}  // namespace
