// Compiled code and the host stack: a Thumb loop whose body calls a
// function is cut by the finder at the return address, so its two halves
// jump into each other through dispatch and every iteration keeps host
// frames. Built with tcc (no tail calls, no unwind tables) and run a million
// times in return-yield mode, the chain is suspended whenever it holds more
// than the budget, frames presented at VBlank yield inside compiled code,
// and the run ends with the registers and clocks the interpreter leaves.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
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
#include "selfheal/overlay_dispatch.h"
#include "selfheal/overlay_loader.h"
#include "selfheal/overlay_source.h"
#include "rom_machine.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLoop = 0x08000100u;
constexpr uint32_t kCallee = 0x08000400u;
constexpr uint32_t kDone = 0x08000500u;
constexpr uint32_t kIterations = 1000000;
constexpr size_t kThreadStack = size_t{16} << 20;
constexpr uint8_t kPaint = 0xA5;

uint16_t cond_branch(unsigned cond, uint32_t from, uint32_t to) {
  return uint16_t(0xD000u | (cond << 8) | (((to - from - 4u) >> 1) & 0xFFu));
}
uint16_t branch(uint32_t from, uint32_t to) { return uint16_t(0xE000u | (((to - from - 4u) >> 1) & 0x7FFu)); }

// L: bl F / subs r0,#1 / cmp r1,#1 / beq big / M: cmp r0,#0 / bne L / b done
// big: 200 x adds r2,#1 / b M (never taken: its temporaries make a frame of
// several kilobytes) ; F: adds r3,#1 / bx lr ; done: str r0,[sp] / bx lr
std::vector<uint8_t> make_rom() {
  std::vector<uint8_t> rom(0x1000, 0);
  auto put = [&](uint32_t at, uint16_t h) { std::memcpy(rom.data() + (at - 0x08000000u), &h, 2); };
  const uint32_t off = kCallee - (kLoop + 4);
  put(kLoop, uint16_t(0xF000u | ((off >> 12) & 0x7FFu)));
  put(kLoop + 2, uint16_t(0xF800u | ((off >> 1) & 0x7FFu)));
  put(kLoop + 4, 0x3801);
  put(kLoop + 6, 0x2901);
  const uint32_t big = kLoop + 18, m = kLoop + 10;
  put(kLoop + 8, cond_branch(0, kLoop + 8, big));
  put(m, 0x2800);
  put(m + 2, cond_branch(1, m + 2, kLoop));
  put(m + 4, branch(m + 4, kDone));
  for (uint32_t i = 0; i < 200; ++i) put(big + 2 * i, 0x3201);
  put(big + 400, branch(big + 400, m));
  put(kCallee, 0x3301);
  put(kCallee + 2, 0x4770);
  put(kDone, 0x9000);
  put(kDone + 2, 0x4770);
  return rom;
}

// The store at done, with the clock as it stood then: both runs are
// compared there, before whatever each does after it.
class DoneStore final : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t address, uint8_t, uint32_t, uint32_t) override {
    if (address == 0x03007F00u && !seen) {
      seen = true;
      cycles = g_runtime_cycles;
      std::memcpy(R, g_cpu.R, sizeof R);
      cpsr = g_cpu.cpsr;
    }
    return false;
  }
  void on_io_read(uint32_t) override {}
  bool seen = false;
  uint64_t cycles = 0;
  uint32_t R[16];
  uint32_t cpsr = 0;
};

struct Outcome {
  uint32_t R[16];
  uint32_t cpsr;
  uint64_t cycles;
  uint64_t slices = 0;
  uint64_t presents = 0;
  size_t peak_stack = 0;
};

// The run driver's slices until r15 reaches done.
DoneStore* g_done = nullptr;

void run_slices(Outcome& o) {
  runtime_set_frame_present_hook([&o] {
    ++o.presents;
    return false;
  });
  while (!g_done->seen && o.slices < 10000000) {
    runtime_set_return_yield(true);
    runtime_dispatch(g_cpu.R[15]);
    ++o.slices;
  }
  runtime_set_return_yield(false);
  runtime_set_frame_present_hook({});
}

Outcome run_on_a_painted_stack(bool compiled) {
  Outcome o{};
  std::vector<uint8_t> rom = make_rom();
  const test::RomMachine machine(rom);
  DoneStore done;
  g_done = &done;
  machine.bus->observer = &done;
  self_heal_reset();
  char tmpl[] = "/tmp/overlay-stack-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  if (compiled) {
    overlay_set_source_emitter(emit_overlay_c);
    setenv("KORVANE_HEAL_BACKEND", "tcc", 1);
    setenv("KORVANE_SYNC_OVERLAY_HEAL", "1", 1);
    testing::internal::CaptureStdout();
    overlay_loader_init(base, "stack", nullptr);
    testing::internal::GetCapturedStdout();
  } else {
    g_runtime_overlay_hooks = {};
    g_runtime_self_heal_hooks = {};
  }
  g_cpu = ArmCpuState{};
  const uint64_t cycles_before = g_runtime_cycles;
  g_cpu.cpsr = 0x3F;
  g_cpu.R[0] = kIterations;
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = kDone | 1u;
  g_cpu.R[15] = kLoop;

  // A stack of our own, painted, so the deepest byte touched can be found.
  std::vector<uint8_t> stack(kThreadStack, kPaint);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  pthread_t thread;
  pthread_create(
      &thread, &attr, [](void* p) -> void* {
        run_slices(*static_cast<Outcome*>(p));
        return nullptr;
      },
      &o);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == kPaint) ++untouched;
  o.peak_stack = stack.size() - untouched;

  std::memcpy(o.R, done.R, sizeof o.R);
  o.cpsr = done.cpsr;
  o.cycles = done.cycles - cycles_before;
  machine.bus->observer = nullptr;
  if (compiled) {
    overlay_loader_shutdown();
    unsetenv("KORVANE_HEAL_BACKEND");
    unsetenv("KORVANE_SYNC_OVERLAY_HEAL");
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  return o;
}

TEST(OverlayNativeStack, AMillionCrossOverlayIterationsStayUnderTheBudget) {
  const Outcome interpreted = run_on_a_painted_stack(false);
  const uint64_t interpreted_insns = g_interp_insns;
  ASSERT_EQ(interpreted.R[15] & ~1u, kDone);  // r15 as the store at done saw it
  ASSERT_EQ(interpreted.R[3], kIterations);

  g_interp_insns = 0;
  const Outcome compiled = run_on_a_painted_stack(true);
  uint64_t healed = 0, native = 0;
  overlay_counters(&healed, &native, nullptr, nullptr);
  EXPECT_GE(healed, 3u);  // the loop's two halves and the callee
  EXPECT_GE(native, 3u * kIterations);
  EXPECT_LT(g_interp_insns, interpreted_insns / 1000);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(compiled.R[r], interpreted.R[r]) << "r" << r;
  EXPECT_EQ(compiled.cpsr, interpreted.cpsr);
  EXPECT_EQ(compiled.cycles, interpreted.cycles);
  EXPECT_GT(compiled.presents, 0u);
  // Suspended whenever the chain held more than 1 MiB; the peak stays near it.
  EXPECT_GT(compiled.slices, 100u);
  RecordProperty("slices", std::to_string(compiled.slices));
  RecordProperty("peak_stack", std::to_string(compiled.peak_stack));
  RecordProperty("interpreted_peak_stack", std::to_string(interpreted.peak_stack));
  EXPECT_LT(compiled.peak_stack, (size_t{1} << 20) + (size_t{256} << 10)) << compiled.peak_stack;
}

}  // namespace
}  // namespace korvane
