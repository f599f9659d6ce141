// Our cartridges boot through the stand-in BIOS on this tree's empty
// generated tables, so every instruction of the BIOS and the cartridge runs
// through the dispatch-miss bridge, with interrupts delivered at instruction
// boundaries as the program runs them (KORVANE_RESUMABLE_CART_IRQ=1, set for
// this binary by CTest). A small slice loop stands in for the run driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_console.h"
#include "runtime/miss_bridge.h"

namespace {

using korvane::test::Console;
using korvane::test::kDetail;
using korvane::test::kFail;
using korvane::test::kPass;
using korvane::test::read_text;

struct BootCase {
  const char* cartridge;
  gba::BiosHleMode mode;
};

std::string case_name(const testing::TestParamInfo<BootCase>& info) {
  return std::string(info.param.cartridge) + (info.param.mode == gba::BiosHleMode::Hle ? "_hle" : "_lle");
}

class Boot : public testing::TestWithParam<BootCase> {};

// Every cartridge of ours boots from the BIOS reset, runs through the
// bridge alone and reaches its pass marker.
TEST_P(Boot, ReachesThePassMarker) {
  Console c(GetParam().cartridge, GetParam().mode);
  ASSERT_TRUE(c.bios_ok);
  ASSERT_FALSE(c.rom.empty());
  ASSERT_TRUE(c.run_to_verdict(600)) << "no verdict, progress " << c.iwram32(0x03007E08u);
  EXPECT_EQ(c.verdict(), kPass) << "failed check " << c.iwram32(kDetail);
  EXPECT_GT(g_interp_insns, 0u);
  EXPECT_TRUE(korvane::self_heal_any_misses());
  EXPECT_TRUE(korvane::self_heal_record(0x00000000u).count > 0) << "the run did not start at the BIOS reset";
}

INSTANTIATE_TEST_SUITE_P(Cartridges, Boot,
                         testing::Values(BootCase{"bios_irq", gba::BiosHleMode::Lle},
                                         BootCase{"bios_irq", gba::BiosHleMode::Hle},
                                         BootCase{"spread", gba::BiosHleMode::Lle},
                                         BootCase{"spread", gba::BiosHleMode::Hle}),
                         case_name);

// VBlank and timer interrupts reach the cartridge's handler through the
// BIOS's IRQ vector, and its waits halt the CPU in the BIOS until they come.
TEST(BootInterrupts, TakenThroughTheBiosVectorWhileWaitingInTheBios) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  ASSERT_TRUE(c.run_to_verdict(600));
  ASSERT_EQ(c.verdict(), kPass) << "failed check " << c.iwram32(kDetail);
  EXPECT_GE(g_runtime_irq_entries, 10u);
  EXPECT_GE(c.halted_slices, 9u);
  EXPECT_GT(korvane::self_heal_record(0x18u).count, 0u);   // the IRQ vector
  EXPECT_GT(korvane::self_heal_record(0x08u).count, 0u);   // the SWI vector
  // Each wait came back to the BIOS after its halt.
  size_t bios_resumes = 0;
  for (const korvane::SelfHealMiss& m : korvane::self_heal_miss_list())
    bios_resumes += m.pc < 0x4000u && m.pc != 0x00u && m.pc != 0x08u && m.pc != 0x18u ? 1 : 0;
  EXPECT_GT(bios_resumes, 0u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

// The high-level emulation and the BIOS code agree: the same final picture.
TEST(BootHle, SameFinalFrameWithAndWithoutHighLevelEmulation) {
  std::vector<uint8_t> frames[2];
  uint64_t swis_left_to_the_bios[2] = {0, 0};
  const gba::BiosHleMode modes[2] = {gba::BiosHleMode::Lle, gba::BiosHleMode::Hle};
  for (int i = 0; i < 2; ++i) {
    Console c("bios_irq", modes[i]);
    ASSERT_TRUE(c.run_to_verdict(600));
    ASSERT_EQ(c.verdict(), kPass) << "failed check " << c.iwram32(kDetail);
    c.run_frames(2);
    frames[i] = c.frame();
    swis_left_to_the_bios[i] = korvane::self_heal_record(0x08u).count;
  }
  ASSERT_FALSE(frames[0].empty());
  EXPECT_TRUE(frames[0] == frames[1]);
  size_t lit = 0;
  for (uint8_t b : frames[0]) lit += b != 0 ? 1 : 0;
  EXPECT_GT(lit, 1000u);
  // Div, Sqrt, CpuSet and CpuFastSet stayed out of the BIOS with HLE on.
  EXPECT_EQ(swis_left_to_the_bios[1] + 4, swis_left_to_the_bios[0]);
}

// The demo waits for every frame in VBlankIntrWait.
TEST(BootDemo, WaitsEveryFrameInTheBios) {
  Console c("demo", gba::BiosHleMode::Hle);
  if (c.rom.empty()) GTEST_SKIP() << "no demo cartridge in this build";
  c.bus.save.configure_sram(32768);
  c.run_frames(60);
  EXPECT_GE(g_runtime_irq_entries, 55u);
  EXPECT_GE(c.halted_slices, 55u);
  EXPECT_EQ(c.bus.read16(0x04000000u), 0x1740u);
}

// With the frame presented in place, as a windowed run does, a guest that
// never halts nor takes an interrupt stays inside one bridged run: the
// instruction limit restarts at every VBlank yield, so it never aborts.
TEST(BootLongRun, SpinningCartridgeRuns5000FramesInPlace) {
  Console c("spin", gba::BiosHleMode::Hle);
  uint64_t presents = 0;
  runtime_set_frame_present_hook([&] { return ++presents >= 5000; });
  while (!g_frame_present_quit && c.slices < 100) c.slice();
  EXPECT_EQ(presents, 5000u);
  EXPECT_GT(g_interp_insns, 200000000u);
  EXPECT_LE(c.slices, 3u);
  runtime_set_frame_present_hook({});
}

// No VBlank yield is taken while a handler runs in IRQ mode, so a handler
// that spins there still ends the process.
TEST(BootLongRun, BridgeThatNeverReachesAVBlankYieldAborts) {
  Console c("spin", gba::BiosHleMode::Hle);
  c.run_frames(1);
  const uint32_t spin = g_cpu.R[15];
  EXPECT_DEATH(
      {
        korvane::runtime_set_return_yield(true);  // nothing left suspended
        g_cpu.cpsr = 0x92;
        g_irq_nest_depth = 1;
        runtime_bridge_interpret(spin, 0, 0, 0);
      },
      "SELF-HEAL bridge for 0x0300.... exceeded 200000000 instructions without returning to stop_pc=");
}

// What the run driver writes at exit after this cartridge's run.
TEST(BootReports, ExitReportsOfABiosIrqRunMatchTheGoldenFiles) {
  Console c("bios_irq", gba::BiosHleMode::Lle);
  ASSERT_TRUE(c.run_to_verdict(600));
  ASSERT_EQ(c.verdict(), kPass);
  const std::string proposal = testing::TempDir() + "bios_irq_proposal.toml";
  const std::string coverage = testing::TempDir() + "bios_irq_coverage.json";
  testing::internal::CaptureStdout();
  korvane::self_heal_write_report(proposal.c_str());
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(korvane::self_heal_write_coverage_json(coverage.c_str()));
  EXPECT_EQ(lines.rfind("self_heal_coverage=NOT_STATIC dispatch_misses=", 0), 0u) << lines;
  const std::string golden = std::string(KORVANE_TEST_SOURCE_DIR) + "/runtime/golden/";
  EXPECT_EQ(read_text(proposal), read_text(golden + "bios_irq_proposal.toml")) << "written to " << proposal;
  EXPECT_EQ(read_text(coverage), read_text(golden + "bios_irq_coverage.json")) << "written to " << coverage;
}

}  // namespace
