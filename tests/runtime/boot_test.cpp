// Our cartridges boot through the stand-in BIOS on this tree's empty
// generated tables, so every instruction of the BIOS and the cartridge runs
// through the dispatch-miss bridge, with interrupts delivered at instruction
// boundaries as the program runs them (KORVANE_RESUMABLE_CART_IRQ=1, set for
// this binary by CTest). A small slice loop stands in for the run driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/bios_hle.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/rom_header.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/yield.h"
#include "selfheal/overlay_loader.h"

namespace {

constexpr uint32_t kMailbox = 0x03007E00u;
constexpr uint32_t kDetail = 0x03007E04u;
constexpr uint32_t kPass = 0x53534150u;
constexpr uint32_t kFail = 0x4C494146u;
constexpr uint32_t kFrameCycles = 280896;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The console as the run driver builds it, reset into the BIOS.
class Console {
 public:
  Console(const std::string& cartridge, gba::BiosHleMode mode) : rom(read_file(cart_path(cartridge + ".gba"))) {
    std::string error;
    bios_ok = bios.load_from_file(cart_path("standin_bios.bin"), "", &error);
    bus.bios = &bios;
    bus.set_rom(rom.data(), rom.size());
    bus.io.ppu = &ppu;
    bus.io.bus = &bus;
    korvane::set_active_bus(&bus);
    korvane::set_active_ppu(&ppu);
    runtime_init(&bus);
    korvane::overlay_loader_init("ostrik_cache", "test", &bios);
    korvane::self_heal_reset();
    const gba::RomHeader header = gba::parse_rom(rom.data(), rom.size());
    korvane::self_heal_set_program_identity(header.title.c_str(), header.game_code.c_str(), "");
    gba::bios_hle_set_mode(mode);
    runtime_set_frame_present_hook({});
    g_runtime_vblank_starts = 0;
    g_runtime_yielded_vblank_start = 0;
    g_runtime_irq_entries = 0;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3;  // reset: Supervisor, ARM, interrupts masked
    g_cpu.R[15] = 0;
  }
  ~Console() {
    korvane::overlay_loader_shutdown();
    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    runtime_set_frame_present_hook({});
    runtime_shutdown();
    korvane::set_active_ppu(nullptr);
    korvane::self_heal_reset();
    korvane::self_heal_set_program_identity(nullptr, nullptr, nullptr);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  static std::string cart_path(const std::string& name) { return std::string(KORVANE_CARTRIDGE_DIR) + "/" + name; }

  // One slice: a halted CPU only advances the devices (at most a frame),
  // otherwise r15 is dispatched in return-yield mode.
  void slice() {
    ++slices;
    if (bus.io.halted) {
      ++halted_slices;
      uint32_t budget = kFrameCycles;
      while (budget > 0 && bus.io.halted) {
        uint32_t step = ppu.cycles_until_next_event();
        step = std::min(step, bus.io.cycles_until_next_timer_event());
        step = std::min(step, bus.audio.cycles_until_next_sample());
        step = step == 0 || step == 0xFFFFFFFFu ? 1u : std::min(step, budget);
        runtime_tick(step);
        budget -= step;
      }
      return;
    }
    korvane::runtime_mark_call_stack_hostless();
    korvane::runtime_set_return_yield(true);
    runtime_dispatch(g_cpu.R[15]);
    korvane::runtime_finish_legacy_irq_continuation();
  }

  uint32_t iwram32(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, bus.iwram + (address & 0x7FFCu), 4);
    return v;
  }
  uint32_t verdict() const { return iwram32(kMailbox); }

  // Slices until the cartridge's verdict or `frames` frames.
  bool run_to_verdict(uint64_t frames) {
    while (g_runtime_vblank_starts < frames && slices < frames * 64) {
      slice();
      if (verdict() == kPass || verdict() == kFail) return true;
    }
    return false;
  }
  void run_frames(uint64_t frames) {
    const uint64_t end = g_runtime_vblank_starts + frames;
    while (g_runtime_vblank_starts < end) slice();
  }
  std::vector<uint8_t> frame() const {
    const uint8_t* p = ppu.presented_framebuffer();
    return {p, p + ppu.frame_bytes()};
  }

  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  bool bios_ok = false;
  uint64_t slices = 0;
  uint64_t halted_slices = 0;
};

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
