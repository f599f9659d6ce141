// The program's own BIOS image, run on the interpreter over the console bus:
// its reset leaves the boot skip's state, and the functions it implements
// agree with the high-level emulation, as the runtime calls it, for the same
// inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gba/bios_hle.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"
#include "standin_machine.h"

namespace {

using namespace standin_test;

// The high-level emulation as the runtime calls it, on a console of its own:
// registers in g_cpu, memory through the bridge to `bus`.
class HleConsole {
 public:
  // The hook finds its memory and display through process-wide pointers, which are aimed here at
  // this object's members. Two of these consoles must not be alive together: the later one takes
  // over the pointers, and the first destructor clears them for both.
  HleConsole() {
    korvane::set_active_bus(&bus);
    korvane::set_active_ppu(&ppu);
    gba::bios_hle_set_mode(gba::BiosHleMode::Hle);
  }
  ~HleConsole() {
    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    korvane::set_active_bus(nullptr);
    korvane::set_active_ppu(nullptr);
  }
  // r0-r3 after the call, from ARM or Thumb code in System mode.
  std::vector<uint32_t> call(const Request& q) {
    // Each call starts from zeroed registers, so nothing carries over from the previous request
    // except memory. 0x1F is System mode; kFromThumb lies above the low byte, which alone is
    // passed on as the function number.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F | ((q.number & kFromThumb) ? CPSR_T_BIT : 0);
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = q.r[i];
    // The hook returns true when it handled the function. A false return is reported here, and the
    // registers are still returned for comparison.
    EXPECT_TRUE(g_bios_hle_hook(q.number & 0xFF)) << q.number;
    return {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3]};
  }

  gba::GbaBus bus;
  gba::GbaPpu ppu;
};

// Checks what a BIOS call must leave alone: r8-r12 still hold the canary values, and the stack
// pointer is back at the System mode stack that the boot state sets up. k is the request's index,
// to find the failing call.
void expect_preserved(const Result& r, const char* what, size_t k) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.canaries[i], kCanaries[i]) << what << " #" << k << " r" << 8 + i;
  EXPECT_EQ(r.sp, 0x03007F00u) << what << " #" << k;
}

TEST(StandinBios, IsBuiltAtItsSize) {
  const std::vector<uint8_t> image = read_file(std::string(KORVANE_CARTRIDGE_DIR) + "/standin_bios.bin");
  EXPECT_EQ(image.size(), size_t(gba::GbaBios::kSize));
}

// The Machine starts at address 0 in Supervisor mode and runs the image until the cartridge entry
// is about to execute. The state there must equal what bios_hle_boot_skip makes out of the same
// power-on state.
TEST(StandinBios, ResetLeavesTheBootSkipState) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  // A nonzero marker, so that the zero read afterwards proves the reset cleared the interrupt
  // handler slot.
  m.bus.write32(kHandlerSlot, 0x12345678);
  ASSERT_TRUE(m.run(0x08000000)) << m.fault;
  EXPECT_EQ(m.bus.read32(kHandlerSlot), 0u);

  ArmCpuState reset{};
  // The expected side begins from an untouched Machine, so fields that the boot skip does not
  // write hold the same values on both sides.
  korvane::store_interp_into_arm_cpu(Machine().s, reset);
  g_cpu = reset;
  gba::bios_hle_boot_skip(0x08000000);
  const ArmCpuState got = m.cpu();
  // The comparison of the whole structure also covers fields not listed below; the separate checks
  // then tell which register differs.
  EXPECT_EQ(std::memcmp(&got, &g_cpu, sizeof got), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got.R[i], g_cpu.R[i]) << "r" << i;
  EXPECT_EQ(got.cpsr, g_cpu.cpsr);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got.r13_bank[i], g_cpu.r13_bank[i]) << "bank " << i;
    EXPECT_EQ(got.r14_bank[i], g_cpu.r14_bank[i]) << "bank " << i;
    EXPECT_EQ(got.spsr[i], g_cpu.spsr[i]) << "bank " << i;
  }
}

// Builds one long request list, runs it through the image in a single pass, then replays each
// request on the high-level emulation and compares r0-r3. The list has 169 + 300 + 12 + 150 = 631
// entries. At 40 bytes a result from 0x02038000, EWRAM has room for 819, so a much longer list
// needs other addresses or several calls.
TEST(StandinBios, ArithmeticAgreesWithTheHighLevelEmulation) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  ASSERT_TRUE(m.load_rom("bios_calls"));
  std::vector<Request> requests;
  // Each value serves as both operands, so the pairs include division by zero and INT32_MIN by -1,
  // whose quotient does not fit in 32 bits.
  const int32_t edges[] = {0, 1, -1, 2, -2, 7, -7, 100, -100, INT32_MAX, INT32_MIN, 0x40000000, 3};
  for (int32_t n : edges)
    for (int32_t d : edges) requests.push_back({0x06, {uint32_t(n), uint32_t(d), 0x2222, 0x3333}});
  std::mt19937 rng(11);
  for (int i = 0; i < 150; ++i) {
    // The random shift spreads the second operand over all magnitudes; two full-width values would
    // mostly give quotients near zero. The seed is fixed, so a failing index means the same
    // request on the next run.
    const auto n = uint32_t(rng()), d = uint32_t(rng() >> (rng() % 32));
    requests.push_back({0x06 | (i % 2 ? kFromThumb : 0), {n, d, 0x2222, 0x3333}});
    // Function 0x07 gets the same two operands in the opposite order.
    requests.push_back({0x07, {d, n, 0x2222, 0x3333}});
  }
  // Perfect squares and their neighbours: 15, 16 and 17 lie around 4 * 4, and 0xFFFE0001 is 65535
  // * 65535, the largest square that fits in 32 bits, with the value just below it.
  for (uint32_t v : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 0xFFFFFFFFu, 0xFFFE0001u, 0xFFFE0000u, 0x80000000u})
    requests.push_back({0x08, {v, 0x1111, 0x2222, 0x3333}});
  for (int i = 0; i < 150; ++i) requests.push_back({0x08 | (i % 2 ? kFromThumb : 0), {uint32_t(rng()), 0x1111, 0x2222, 0x3333}});

  std::vector<Result> results;
  ASSERT_TRUE(m.call(requests, results)) << m.fault;
  HleConsole hle;
  for (size_t k = 0; k < requests.size(); ++k) {
    const std::vector<uint32_t> want = hle.call(requests[k]);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(results[k].r[i], want[i]) << "swi " << (requests[k].number & 0xFF) << " #" << k << " r" << i
                                          << " in " << requests[k].r[0] << ", " << requests[k].r[1];
    expect_preserved(results[k], "arithmetic", k);
  }
}

// Both consoles get the same source data and the same requests. Afterwards the returned registers
// and the destination memory must match, including the gaps between destinations, where a copy
// that runs too far would show.
TEST(StandinBios, CopiesAgreeWithTheHighLevelEmulation) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  ASSERT_TRUE(m.load_rom("bios_calls"));
  HleConsole hle;
  for (uint32_t i = 0; i < 0x400; i += 4) {
    const uint32_t v = 0x01000193u * (i + 7);
    m.bus.write32(0x02010000 + i, v);
    hle.bus.write32(0x02010000 + i, v);
    // The second source block holds the complement of the first, so reading from the wrong block
    // changes the result.
    m.bus.write32(0x03001000 + i, ~v);
    hle.bus.write32(0x03001000 + i, ~v);
  }
  // Flag bits combined with the count in r2: kFill repeats the first source unit, and kWords makes
  // function 0x0B move words where it otherwise moves halfwords.
  constexpr uint32_t kFill = 1u << 24, kWords = 1u << 26;
  const std::vector<Request> requests = {
      {0x0B, {0x02010000, 0x02020000, 13, 0}},
      {0x0B | kFromThumb, {0x02010001, 0x02020041, 5, 0}},  // odd addresses: the bus aligns
      {0x0B, {0x02010010, 0x02020080, 9 | kWords, 0}},
      {0x0B, {0x03001004, 0x020200C0, 6 | kFill, 0}},
      {0x0B, {0x03001008, 0x02020100, 7 | kFill | kWords, 0}},
      {0x0B, {0x02010000, 0x02020140, 0 | kWords, 0}},
      {0x0C, {0x02010000, 0x02020200, 1, 0}},
      {0x0C | kFromThumb, {0x02010020, 0x02020300, 3, 0}},
      {0x0C, {0x02010040, 0x02020400, 8, 0}},
      {0x0C, {0x02010060, 0x02020500, 9, 0}},
      {0x0C, {0x03001010, 0x02020600, 5 | kFill, 0}},
      {0x0C, {0x02010000, 0x02020700, 0, 0}},
      {0x0C, {0x02010002, 0x03002003, 17, 0}},
  };
  std::vector<Result> results;
  ASSERT_TRUE(m.call(requests, results)) << m.fault;
  for (size_t k = 0; k < requests.size(); ++k) {
    const std::vector<uint32_t> want = hle.call(requests[k]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results[k].r[i], want[i]) << "#" << k << " r" << i;
    expect_preserved(results[k], "copy", k);
  }
  for (uint32_t a = 0x02020000; a < 0x02020800; a += 4)
    ASSERT_EQ(m.bus.read32(a), hle.bus.read32(a)) << std::hex << a;
  // Window for the last request, whose destination 0x03002003 aligns down to 0x03002000. Its 17
  // words round up to 24, or 0x60 bytes, well inside the 0x100 compared.
  for (uint32_t a = 0x03002000; a < 0x03002100; a += 4)
    ASSERT_EQ(m.bus.read32(a), hle.bus.read32(a)) << std::hex << a;
  // The fast copy of 3 words moved a whole block of 8.
  EXPECT_EQ(m.bus.read32(0x0202031C), m.bus.read32(0x0201003C));
  // The block of 8 words ends at 0x0202031F, so this first word after it must be untouched.
  EXPECT_EQ(m.bus.read32(0x02020320), 0u);
}

TEST(StandinBios, WaitsTakeInterruptsThroughTheVector) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  ASSERT_TRUE(m.load_rom("bios_calls"));
  // A flag already reported: IntrWait without discarding returns at once
  // and consumes it; VBlankIntrWait always waits for a new one.
  m.bus.write16(kWaitFlags, 0x0001);
  const std::vector<Request> requests = {
      {0x04, {0, 1, 0, 0}},
      {0x05, {7, 7, 0x2222, 7}},
      {0x05 | kFromThumb, {0, 0, 0, 0}},
      {0x04, {1, 1, 0, 0}},
      {0x02, {0, 0, 0, 0}},
      {0x03 | kFromThumb, {0, 0, 0, 0}},
  };
  std::vector<Result> results;
  ASSERT_TRUE(m.call(requests, results)) << m.fault;
  // Six requests but five halts: the first finds its flag already set and never sleeps. In each
  // halt nothing is pending, so Machine::run raises one VBlank, which makes the interrupt count
  // five as well.
  EXPECT_EQ(m.halts, 5u);
  EXPECT_EQ(m.irqs, 5u);
  // The count kept in console memory must agree with the number of interrupt entries the Machine
  // made.
  EXPECT_EQ(m.bus.read32(kIrqCount), 5u);
  EXPECT_EQ(m.bus.read16(kWaitFlags), 1u);  // reported by the interrupt that ended the halt
  // The call went in with 7 in r0 and r1 and comes back with 1 in both, while r2 and r3 keep what
  // the caller put there.
  EXPECT_EQ(results[1].r[0], 1u);
  EXPECT_EQ(results[1].r[1], 1u);
  EXPECT_EQ(results[1].r[2], 0x2222u);
  EXPECT_EQ(results[1].r[3], 7u);
  for (size_t k = 0; k < results.size(); ++k) expect_preserved(results[k], "wait", k);
  EXPECT_TRUE(m.bus.io.ime());
  // Back in System mode with interrupts enabled, stacks as the BIOS left them.
  EXPECT_EQ(m.s.cpsr.mode, armv4t::kModeSystem);
  EXPECT_EQ(m.s.cpsr.i, 0);
  // Both banked stack pointers are back at their boot values, so the interrupts and calls popped
  // as much as they pushed.
  EXPECT_EQ(m.s.r13_bank[2], 0x03007FA0u);
  EXPECT_EQ(m.s.r13_bank[3], 0x03007FE0u);
}

// Calls the numbers from 0x09 to 0x2A apart from the two copies, odd ones from Thumb and even ones
// from ARM. The expected registers are the request's own inputs, so the high-level emulation plays
// no part.
TEST(StandinBios, UnimplementedFunctionsReturnHarmlessly) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  ASSERT_TRUE(m.load_rom("bios_calls"));
  std::vector<Request> requests;
  for (uint32_t n = 0x09; n <= 0x2A; ++n)
    if (n != 0x0B && n != 0x0C) requests.push_back({n | (n % 2 ? kFromThumb : 0), {0x02000000, 0x02000100, 16, 4}});
  requests.push_back({0xFF, {1, 2, 3, 4}});  // beyond the table
  requests.push_back({0x2B | kFromThumb, {1, 2, 3, 4}});
  // The marker sits at the address passed in r1, so a function that wrote to its destination would
  // overwrite it.
  m.bus.write32(0x02000100, 0x5A5A5A5A);
  std::vector<Result> results;
  ASSERT_TRUE(m.call(requests, results)) << m.fault;
  for (size_t k = 0; k < requests.size(); ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results[k].r[i], requests[k].r[i]) << "swi " << requests[k].number;
    expect_preserved(results[k], "nothing", k);
  }
  EXPECT_EQ(m.bus.read32(0x02000100), 0x5A5A5A5Au);
  EXPECT_EQ(m.halts, 0u);
}

// Bit 0 of the argument selects EWRAM. The request and result lists must lie outside the memory
// being cleared, so the test makes two runs: 0xFE with the lists in EWRAM, then 0x01 with the
// lists in IWRAM.
TEST(StandinBios, RegisterRamResetClearsWhatItIsAsked) {
  Machine m;
  ASSERT_TRUE(m.bios_ok);
  ASSERT_TRUE(m.load_rom("bios_calls"));
  const uint32_t blocks[] = {0x02000000, 0x03000000, 0x05000000, 0x06000000, 0x07000000};
  auto fill = [&] {
    for (uint32_t base : blocks)
      for (uint32_t off : {0u, 0x100u, 0x3FCu}) m.bus.write32(base + off, 0xDEADBEEF);
    // Last words of the cleared ranges. EWRAM ends at 0x0203FFFF and video memory at 0x06017FFF;
    // in IWRAM the probe stops below 0x03007E00, because the area above holds the stacks and the
    // list slots.
    m.bus.write32(0x0203FFFC, 0xDEADBEEF);
    m.bus.write32(0x03007DFC, 0xDEADBEEF);
    m.bus.write32(0x06017FFC, 0xDEADBEEF);
    m.bus.write16(0x04000008, 0x1234);  // BG0CNT
    m.bus.write16(0x04000088, 0x0200);  // sound bias
  };
  // Everything but EWRAM, with the lists in EWRAM.
  fill();
  std::vector<Result> results;
  ASSERT_TRUE(m.call({{0x01, {0xFE, 0, 0, 0}}}, results)) << m.fault;
  EXPECT_EQ(m.bus.read32(0x02000100), 0xDEADBEEFu);
  for (uint32_t base : {0x03000000u, 0x05000000u, 0x06000000u, 0x07000000u})
    for (uint32_t off : {0u, 0x100u, 0x3FCu}) EXPECT_EQ(m.bus.read32(base + off), 0u) << std::hex << base + off;
  EXPECT_EQ(m.bus.read32(0x03007DFC), 0u);
  EXPECT_EQ(m.bus.read32(0x06017FFC), 0u);
  // Display control is left at 0x0080, the forced blank bit, and not at zero.
  EXPECT_EQ(m.bus.read16(0x04000000), 0x0080u);
  EXPECT_EQ(m.bus.read16(0x04000008), 0u);
  EXPECT_EQ(m.bus.read16(0x04000088), 0x0200u);
  EXPECT_EQ(results[0].r[0], 0xFEu);
  expect_preserved(results[0], "reset", 0);

  // EWRAM alone, with the lists in IWRAM.
  Machine e;
  ASSERT_TRUE(e.load_rom("bios_calls"));
  e.bus.write32(0x02000100, 0xDEADBEEF);
  e.bus.write32(0x0203FFFC, 0xDEADBEEF);
  e.bus.write32(0x03000100, 0xDEADBEEF);
  ASSERT_TRUE(e.call({{0x01, {0x01, 0, 0, 0}}}, results, 0x03004000, 0x03005000)) << e.fault;
  EXPECT_EQ(e.bus.read32(0x02000100), 0u);
  EXPECT_EQ(e.bus.read32(0x0203FFFC), 0u);
  // The opposite check to the first run: IWRAM was not selected, so its marker survives.
  EXPECT_EQ(e.bus.read32(0x03000100), 0xDEADBEEFu);
}

// Function 0x00 does not return to its caller, so the test writes the request list by hand and
// stops at the restart address; Machine::call would wait for the runner to park.
TEST(StandinBios, SoftResetRestartsTheCartridgeFromTheBootState) {
  for (bool to_ewram : {false, true}) {
    Machine m;
    ASSERT_TRUE(m.bios_ok);
    ASSERT_TRUE(m.load_rom("bios_calls"));
    // The byte at 0x03007FFA chooses where the restart goes: 0 for the cartridge, 1 for EWRAM.
    m.bus.write8(0x03007FFA, to_ewram ? 1 : 0);
    m.bus.write32(0x03007F80, 0xDEADBEEF);
    const uint32_t entry = to_ewram ? 0x02000000u : 0x08000000u;
    // The request list lives in EWRAM; stop when the restart reaches its entry.
    m.bus.write32(0x02030000, 0x00);
    // One request takes 20 bytes, the number and four registers, so the end mark belongs at offset
    // 0x14.
    m.bus.write32(0x02030014, kEnd);
    m.bus.write32(kRequestsSlot, 0x02030000);
    m.bus.write32(kResultsSlot, 0x02038000);
    // The first boot already passes through 0x08000000, so that arrival is skipped and the run
    // stops at the second. The EWRAM entry is reached only by the restart, so nothing is skipped.
    ASSERT_TRUE(m.run(entry, to_ewram ? 0 : 1)) << m.fault;
    EXPECT_EQ(m.swis, 1u);
    EXPECT_EQ(m.bus.read32(0x03007F80), 0u);
    // The list slots lie in the cleared top of IWRAM, so the pointer written above is gone by the
    // time of the restart.
    EXPECT_EQ(m.bus.read32(kRequestsSlot), 0u);
    const ArmCpuState got = m.cpu();
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(got.R[i], 0u) << "r" << i;
    EXPECT_EQ(got.R[13], 0x03007F00u);
    EXPECT_EQ(got.R[14], 0u);
    EXPECT_EQ(got.cpsr, 0x1Fu);
    EXPECT_EQ(got.r13_bank[2], 0x03007FA0u);
    EXPECT_EQ(got.r13_bank[3], 0x03007FE0u);
    EXPECT_EQ(got.r14_bank[2], 0u);
    EXPECT_EQ(got.r14_bank[3], 0u);
  }
}

}  // namespace
