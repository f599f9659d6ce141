// The runtime under a translated BIOS: a hand translation of part of the
// stand-in BIOS (bios_fixture/) with its dispatch table, the cartridge and
// the untranslated rest of the BIOS on the dispatch-miss bridge, interrupts
// delivered as the program delivers them (KORVANE_RESUMABLE_CART_IRQ=1).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "bios_fixture/translated_bios.h"
#include "boot_console.h"
#include "runtime/miss_bridge.h"

namespace {

using korvane::test::Console;
using korvane::test::kDetail;
using korvane::test::kPass;

bool bios_miss_at(uint32_t pc) { return korvane::self_heal_record(pc).count > 0; }

std::vector<uint32_t> g_entries;
void record_entry(uint32_t pc) { g_entries.push_back(pc); }

class TranslatedBios : public testing::Test {
 protected:
  void SetUp() override { g_entries.clear(); }
  void TearDown() override { g_runtime_fn_entry_hook = nullptr; }
};

// The translation stands for the image it was made from.
TEST_F(TranslatedBios, MatchesTheStandInImage) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  ASSERT_TRUE(c.bios_ok);
  for (uint32_t i = 0; i < kTranslatedBiosWordCount; ++i)
    EXPECT_EQ(c.bios.read32(kTranslatedBiosWords[i][0]), kTranslatedBiosWords[i][1])
        << std::hex << "the BIOS changed at 0x" << kTranslatedBiosWords[i][0] << ": translate it again";
}

// Reset, SWI and IRQ run native BIOS code, HALT yields inside IntrWait and
// the routine resumes after the HALTCNT store through its resume row; only
// the BIOS functions without a translation and the cartridge miss.
TEST_F(TranslatedBios, CartridgeRunsToItsPassMarkerOnTheTranslatedBios) {
  for (gba::BiosHleMode mode : {gba::BiosHleMode::Lle, gba::BiosHleMode::Hle}) {
    Console c("bios_irq", mode);
    ASSERT_TRUE(c.run_to_verdict(600));
    EXPECT_EQ(c.verdict(), kPass) << "failed check " << c.iwram32(kDetail);
    EXPECT_GE(g_runtime_irq_entries, 10u);
    EXPECT_GE(c.halted_slices, 9u);
    for (uint32_t pc : {0x00u, 0x08u, 0x18u, 0x28u, 0x38u, 0x3Cu, 0x40u, 0x78u, 0x144u, 0x418u, 0x420u, 0x460u})
      EXPECT_FALSE(bios_miss_at(pc)) << std::hex << pc;
    EXPECT_TRUE(bios_miss_at(0x08000000u));  // the cartridge has no translation
    // Div, Sqrt, CpuSet and CpuFastSet: untranslated, bridged without HLE.
    EXPECT_EQ(bios_miss_at(0x478u), mode == gba::BiosHleMode::Lle);
    EXPECT_EQ(g_irq_nest_depth, 0u);
  }
}

// A Thumb SWI with comment byte 5: the vector reads the number behind the
// caller's SWI and the handler from the BIOS's table (through the bus, r15
// inside the BIOS), and IntrWait halts there.
TEST_F(TranslatedBios, ThumbSwiFiveRunsTheHandlerFromTheBiosTable) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  c.run_frames(1);
  korvane::runtime_set_return_yield(true);
  constexpr uint32_t kCaller = 0x02001000u;
  const uint16_t swi5 = 0xDF05;
  std::memcpy(c.bus.ewram + (kCaller & 0x3FFFFu), &swi5, 2);
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;  // this frame is presented
  bus_write_u16(0x04000208u, 0);       // IME off, nothing pending: the wait
  bus_write_u16(0x04000202u, 0xFFFF);  // below takes no interrupt before it halts
  g_cpu.cpsr = 0x3F;                   // System, Thumb, interrupts on
  g_cpu.R[15] = kCaller + 2u;
  g_runtime_fn_entry_hook = record_entry;
  runtime_swi(5);
  EXPECT_EQ(g_entries, (std::vector<uint32_t>{0x08u, 0x40u, 0x418u, 0x420u}));
  EXPECT_TRUE(c.bus.io.halted);
  EXPECT_EQ(g_cpu.R[15], 0x460u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Fu);  // the wait runs in System mode
  EXPECT_EQ(g_cpu.R[14], 0x78u);         // returning through swi_complete
}

// Game code reading the BIOS sees the protection latch; the translated BIOS
// reading its own table sees the table.
TEST_F(TranslatedBios, BiosReadProtectionFollowsTheExecutingPc) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  c.run_frames(1);
  c.bus.bios_latch = 0x12345678u;
  g_cpu.R[15] = 0x08000200u;
  EXPECT_EQ(bus_read_u32(0xA8u), 0x12345678u);
  g_cpu.R[15] = 0x54u;
  EXPECT_EQ(bus_read_u32(0xA8u), 0x418u);
}

bool g_ran_compiled = false;
std::pair<uint32_t, uint32_t> g_compiled_at;
int compiled_code_runs(uint32_t pc, uint32_t thumb) {
  g_ran_compiled = true;
  g_compiled_at = {pc, thumb};
  return 1;
}

// SUBS pc, lr, #4 without an SPSR: the flags of the subtraction, the target
// with its low bits cleared, a dispatch; the SPSRs stay as they were.
TEST_F(TranslatedBios, ExceptionReturnInSystemModeDispatchesWithoutTheSpsr) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  g_ran_compiled = false;
  g_runtime_overlay_hooks.try_dispatch = compiled_code_runs;
  g_cpu.cpsr = 0x1F;
  for (uint32_t& s : g_cpu.spsr) s = 0xA5A5A5A5u;
  g_cpu.R[14] = 0x08000407u;
  korvane::runtime_set_return_yield(true);
  runtime_dispatch(0x3Cu);  // the resume row of after_interrupt
  EXPECT_TRUE(g_ran_compiled);
  EXPECT_EQ(g_compiled_at, std::make_pair(0x08000400u, 0u));
  EXPECT_EQ(g_cpu.cpsr, 0x2000001Fu);  // no borrow: C set
  for (uint32_t s : g_cpu.spsr) EXPECT_EQ(s, 0xA5A5A5A5u);
  EXPECT_FALSE(bios_miss_at(0x3Cu));
}

// The undefined-instruction vector has no translation: a dispatch miss,
// bridged to its MOVS pc, lr.
TEST_F(TranslatedBios, UndefinedInstructionVectorIsADispatchMiss) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  g_cpu.cpsr = 0x9B;  // Undefined mode
  g_cpu.spsr[5] = 0x1F;
  g_cpu.R[14] = 0x08000300u;
  g_ran_compiled = false;
  g_runtime_overlay_hooks.try_dispatch = nullptr;
  korvane::runtime_set_return_yield(true);
  const uint64_t before = g_interp_insns;
  runtime_dispatch(0x04u);
  EXPECT_EQ(korvane::self_heal_record(0x04u).count, 1u);
  EXPECT_EQ(g_interp_insns - before, 2u);  // b undefined_instruction; movs pc, lr
  EXPECT_EQ(g_cpu.R[15], 0x08000300u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
}

}  // namespace
