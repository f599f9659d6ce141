// Compiled loops whose straight runs are charged at once: the guest must see
// the same timeline as when every instruction is charged by itself. A loop
// of ROM literal loads, work RAM and VRAM transfers, block transfers,
// multiplies and flag-setting arithmetic, with an I/O write and read every
// other pass (those leave the batched copy for the per-instruction one) and
// a pair of stores that sometimes straddles two regions (and once with a
// read override offered one word), or an inner loop whose end goes on
// through the outer loop's work, runs through the
// run driver's slices until the 24th frame is presented, once with every
// instruction charged by itself and once batched. Every VBlank (the clock
// and pass when the device saw it) and every present (registers, status,
// clock, host-service count, the bus's context of the last read, the idle
// detector's count of disturbances) must agree, so each event falling inside a run
// is met at the same instruction and cycle. The per-instruction form
// is itself checked against the interpreter by the end-to-end runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/yield.h"
#include "selfheal/overlay_callbacks.h"
#include "selfheal/overlay_compile.h"
#include "selfheal/overlay_dispatch.h"
#include "selfheal/overlay_loader.h"
#include "selfheal/overlay_source.h"
#include "rom_machine.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kArmLoop = 0x08000100u;
constexpr uint32_t kThumbLoop = 0x08000400u;
constexpr uint32_t kWrapLoop = 0x08000700u;
constexpr uint32_t kNestLoop = 0x08000A00u;
constexpr uint64_t kFrames = 24;

// r4 IWRAM, r5 EWRAM (walking), r6 VRAM (walking), r7 toggling between
// IWRAM and I/O; r0 counts down from far more passes than the frames hold.
// The fourth loop's outer work after its inner loop is longer than what an
// inner pass's bound leaves over, so that work must be bounded again.
// The third loop's block transfers take two words at the last word of
// IWRAM's mirror (the second is its first word, through the next mirror)
// and two in EWRAM whose second is the word the override is offered.
constexpr const char* kSource = R"(
.text
.org 0x100
.arm
arm_loop:
  ldr r1, =0x9E3779B9
  add r2, r2, r1
  eors r3, r3, r2, ror #7
  str r3, [r4, #4]!
  ldr r8, [r5], #4
  add r3, r3, r8
  stmdb r4, {r2, r3}
  ldmdb r4, {r9, r10}
  muls r11, r9, r10
  strh r11, [r6], #2
  ldr r1, =0x07000800
  eor r7, r7, r1
  strh r3, [r7, #0x20]
  ldrb r12, [r7, #6]
  addcs r2, r2, r12
  add r4, r4, #4
  bic r4, r4, #0x400
  bic r5, r5, #0x1000
  bic r6, r6, #0x2000
  subs r0, r0, #1
  bne arm_loop
arm_done:
  b arm_done
.ltorg

.org 0x400
.thumb
thumb_loop:
  ldr r1, thumb_k1
  add r2, r2, r1
  eor r3, r2
  str r3, [r4, #4]
  ldr r1, [r5]
  add r3, r3, r1
  stmia r4!, {r2, r3}
  sub r4, #8
  ldmia r4!, {r1, r2}
  sub r4, #8
  mul r1, r3
  strh r1, [r6]
  ldr r1, thumb_k2
  eor r7, r1
  strh r3, [r7, #0x20]
  ldrb r1, [r7, #6]
  add r2, r1
  sub r0, #1
  bne thumb_loop
thumb_done:
  b thumb_done
.align 2
thumb_k1: .word 0x9E3779B9
thumb_k2: .word 0x07000800

.org 0x700
.arm
wrap_loop:
  ldmia r11, {r1, r2}
  add r3, r3, r1
  eor r3, r3, r2, ror #3
  stmia r11, {r2, r3}
  ldmia r12, {r8, r9}
  add r3, r3, r8
  add r3, r3, r9
  str r3, [r12, #8]
  subs r0, r0, #1
  bne wrap_loop
wrap_done:
  b wrap_done

.org 0xA00
.arm
nest_loop:
  mov r1, #7
nest_inner:
  ldr r2, [r4, #8]
  add r3, r3, r2, ror #5
  str r3, [r4, #8]
  subs r1, r1, #1
  bne nest_inner
  add r2, r3, r0
  str r2, [r5, #16]
  ldr r8, [r5, #20]
  eor r3, r3, r8
  add r8, r8, r3, ror #3
  eor r3, r3, r8, lsl #2
  add r8, r8, r3, ror #7
  eor r3, r3, r8, lsr #5
  add r8, r8, r3, ror #11
  eor r3, r3, r8, lsl #6
  add r8, r8, r3, ror #13
  eor r3, r3, r8, lsr #9
  add r8, r8, r3, ror #17
  eors r3, r3, r8
  subs r0, r0, #1
  bne nest_loop
nest_done:
  b nest_done
)";

std::vector<uint8_t> assemble(const std::string& dir) {
  {
    std::ofstream(dir + "/loop.s") << kSource;
  }
  std::string error;
  if (run_process({"arm-none-eabi-as", "-o", dir + "/loop.o", dir + "/loop.s"}, dir, dir + "/as.log", &error) != 0 ||
      run_process({"arm-none-eabi-objcopy", "-O", "binary", dir + "/loop.o", dir + "/loop.bin"}, dir,
                  dir + "/objcopy.log", &error) != 0)
    return {};
  std::ifstream in(dir + "/loop.bin", std::ios::binary);
  std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rom.resize(0x1000, 0);
  return rom;
}

struct Seen {
  uint32_t R[16];
  uint32_t cpsr;
  uint64_t cycles;
  uint32_t service_count;
  uint32_t read_pc;  // the bus's context of the last read
  bool read_thumb;
  bool read_in_bios;
  uint64_t disturbed;  // the idle detector's count since the first present
  bool operator==(const Seen&) const = default;
};

struct Timeline {
  std::vector<Seen> presents;
  std::vector<std::pair<uint64_t, uint32_t>> vblanks;  // clock, r0
  uint64_t batched = 0;                                // passes charged at once
};

// A read override offered one EWRAM word the ARM loop reads every 1024th
// pass (as the camera hook is offered one word): its reads must still
// reach it, the rest of work RAM goes direct.
int flip_read(uint32_t, uint32_t, uint32_t, uint32_t value, uint32_t* out) {
  *out = value ^ 0x00FF00FFu;
  return 1;
}

// Every present up to the last, where the run stops.
Timeline run(const std::vector<uint8_t>& rom, uint32_t entry, bool thumb, const char* backend, bool batched,
             bool overridden, const std::string& cache) {
  const test::RomMachine machine(rom);
  self_heal_reset();
  overlay_set_source_emitter(emit_overlay_c);
  setenv("KORVANE_HEAL_BACKEND", backend, 1);
  setenv("KORVANE_SYNC_OVERLAY_HEAL", "1", 1);
  testing::internal::CaptureStdout();
  overlay_loader_init(cache, "batched", nullptr);
  testing::internal::GetCapturedStdout();
  overlay_set_batched_runs(batched);
  const uint64_t batched_before = overlay_batched_run_count();
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
  g_cpu.R[0] = 10000000u;
  g_cpu.R[4] = 0x03000100u;
  g_cpu.R[5] = 0x02000000u;
  g_cpu.R[6] = 0x06000000u;
  g_cpu.R[7] = 0x03000800u;
  g_cpu.R[11] = 0x03007FFCu;
  g_cpu.R[12] = 0x0200000Cu;
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[15] = entry;
  const uint64_t start = g_runtime_cycles;
  // The count from the first present on: the first run in a process
  // counts one more (set-up) before it.
  uint64_t disturbed_from = 0;
  g_host_service_divider = 0;
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;  // nothing left over from the last run
  if (overridden) {
    g_runtime_bus_read_override = flip_read;
    g_runtime_bus_read_filter = RuntimeReadFilter{{0x02000010u}, 1};
  }
  Timeline t;
  std::vector<Seen>& seen = t.presents;
  runtime_set_host_service_hook([] {});
  runtime_set_vblank_input_hook([&] { t.vblanks.push_back({g_runtime_cycles - start, g_cpu.R[0]}); });
  runtime_set_frame_present_hook([&] {
    Seen s{};
    std::memcpy(s.R, g_cpu.R, sizeof s.R);
    s.cpsr = g_cpu.cpsr;
    s.cycles = g_runtime_cycles - start;
    s.service_count = g_host_service_divider;
    s.read_pc = g_active_bus->cpu_pc;
    s.read_thumb = g_active_bus->cpu_thumb;
    s.read_in_bios = g_active_bus->in_bios;
    if (seen.empty()) disturbed_from = g_idle_disturb_epoch;
    s.disturbed = g_idle_disturb_epoch - disturbed_from;
    seen.push_back(s);
    return seen.size() >= kFrames;
  });
  for (uint64_t slices = 0; seen.size() < kFrames && slices < 1000000; ++slices) {
    runtime_set_return_yield(true);
    runtime_dispatch(g_cpu.R[15]);
  }
  runtime_set_return_yield(false);
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  runtime_set_vblank_input_hook({});
  g_runtime_bus_read_override = nullptr;
  g_runtime_bus_read_filter = RuntimeReadFilter{};
  t.batched = overlay_batched_run_count() - batched_before;
  overlay_set_batched_runs(true);
  overlay_loader_shutdown();
  unsetenv("KORVANE_HEAL_BACKEND");
  unsetenv("KORVANE_SYNC_OVERLAY_HEAL");
  return t;
}

class BatchedRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(BatchedRuns, MeetEveryEventAtTheSameInstructionAndCycle) {
  char tmpl[] = "/tmp/overlay-batched-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::vector<uint8_t> rom = assemble(dir);
  ASSERT_FALSE(rom.empty()) << "arm-none-eabi-as or objcopy failed in " << dir;
  const struct {
    const char* what;
    uint32_t entry;
    bool thumb;
    bool overridden;
    uint64_t runs;  // batched runs at least (a run without I/O goes on for many passes)
  } loops[] = {{"arm", kArmLoop, false, false, 10000}, {"thumb", kThumbLoop, true, false, 10000},
               {"arm, one word overridden", kArmLoop, false, true, 10000},
               {"block transfers at the mirror's end", kWrapLoop, false, false, 1000},
               {"block transfers, one word overridden", kWrapLoop, false, true, 1000},
               {"inner loop, outer work after it", kNestLoop, false, false, 1000}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.what);
    const Timeline one_by_one = run(rom, loop.entry, loop.thumb, GetParam(), false, loop.overridden, dir + "/cache");
    const Timeline batched = run(rom, loop.entry, loop.thumb, GetParam(), true, loop.overridden, dir + "/cache");
    EXPECT_EQ(one_by_one.batched, 0u);
    EXPECT_GT(batched.batched, loop.runs);
    ASSERT_EQ(one_by_one.presents.size(), kFrames);
    ASSERT_EQ(batched.presents.size(), kFrames);
    EXPECT_EQ(batched.vblanks, one_by_one.vblanks);
    for (size_t f = 0; f < kFrames; ++f) {
      SCOPED_TRACE(f);
      const Seen& a = batched.presents[f];
      const Seen& b = one_by_one.presents[f];
      for (int r = 0; r < 16; ++r) EXPECT_EQ(a.R[r], b.R[r]) << "r" << r;
      EXPECT_EQ(a.cpsr, b.cpsr);
      EXPECT_EQ(a.cycles, b.cycles);
      EXPECT_EQ(a.service_count, b.service_count);
      EXPECT_EQ(a.read_pc, b.read_pc);
      EXPECT_EQ(a.read_thumb, b.read_thumb);
      EXPECT_EQ(a.read_in_bios, b.read_in_bios);
      EXPECT_EQ(a.disturbed, b.disturbed);
      if (!(a == b)) break;
    }
    EXPECT_LT(batched.presents.back().R[0], 10000000u - 10000u);  // many passes
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Backends, BatchedRuns, ::testing::Values("tcc", "gcc"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace korvane
