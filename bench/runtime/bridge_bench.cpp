// Guest instructions per second through the dispatch-miss bridge, the road
// every instruction takes while the generated tables are empty: the yield
// check (resumable cartridge interrupts on, as the program runs), fetch,
// decode, the interpreter step with data accesses through the memory
// bridge, and runtime_tick with the picture unit and sound unit running.
// A frame-present hook that lets the guest continue in place keeps each
// bridged run going across VBlanks, as a windowed run does.
//
// The bridged code is called from a pushed return entry: this binary links
// the dispatch benchmark's large table, and a bridge below a caller asks no
// table, as a top-level one does with this tree's empty tables.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

// Read once by the runtime, before the first benchmark runs.
const bool s_resumable_irq = setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0) == 0;

constexpr uint32_t kCode = 0x08100000u;  // past the dispatch benchmark's rows
constexpr uint32_t kReturn = 0x08180000u;
constexpr uint32_t kIwram = 0x03000000u;
constexpr uint32_t kIterations = 4096;

// r1 iterations over a 256-byte IWRAM buffer at r0: load, add, shifted
// eor, store, count down, branch back; then bx lr.
constexpr uint32_t kArmLoop[] = {
    0xE4902004,  // ldr  r2, [r0], #4
    0xE0833002,  // add  r3, r3, r2
    0xE0244183,  // eor  r4, r4, r3, lsl #3
    0xE5004004,  // str  r4, [r0, #-4]
    0xE20000FF,  // and  r0, r0, #0xFF   (stay inside the buffer)
    0xE3800403,  // orr  r0, r0, #0x03000000
    0xE2511001,  // subs r1, r1, #1
    0x1AFFFFF7,  // bne  start
    0xE12FFF1E,  // bx   lr
};
constexpr uint16_t kThumbLoop[] = {
    0x6802,  // ldr  r2, [r0]
    0x189B,  // adds r3, r3, r2
    0x00DC,  // lsls r4, r3, #3
    0x405C,  // eors r4, r3
    0x6004,  // str  r4, [r0]
    0x3004,  // adds r0, #4
    0x4028,  // ands r0, r5   (r5 = buffer mask)
    0x4330,  // orrs r0, r6   (r6 = buffer base)
    0x3901,  // subs r1, #1
    0xD1F5,  // bne  start
    0x4770,  // bx   lr
    0x46C0,  // nop
};

struct Console {
  Console() : bus(std::make_unique<gba::GbaBus>()), ppu(std::make_unique<gba::GbaPpu>()), rom(0x200000, 0) {
    bus->set_rom(rom.data(), rom.size());
    bus->io.ppu = ppu.get();
    bus->io.bus = bus.get();
    korvane::set_active_bus(bus.get());
    korvane::set_active_ppu(ppu.get());
    runtime_init(bus.get());
    runtime_set_frame_present_hook([] { return false; });
    g_runtime_overlay_hooks = {};
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
  }
  ~Console() {
    runtime_set_frame_present_hook({});
    runtime_shutdown();
  }
  void load(const void* code, size_t bytes) { std::memcpy(rom.data() + (kCode & 0x01FFFFFFu), code, bytes); }

  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
  std::vector<uint8_t> rom;
};

void run_bridged(benchmark::State& state, Console& console, bool thumb) {
  benchmark::DoNotOptimize(s_resumable_irq);
  const uint64_t start = g_interp_insns;
  for (auto _ : state) {
    g_cpu.R[0] = kIwram;
    g_cpu.R[1] = kIterations;
    g_cpu.R[5] = 0xFFu;
    g_cpu.R[6] = kIwram;
    g_cpu.R[14] = kReturn;
    g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
    runtime_call_push_return(kReturn);
    runtime_bridge_interpret(kCode, thumb ? 1u : 0u, 0, 0);
    if (g_cpu.R[15] != kReturn) state.SkipWithError("the bridged run did not return");
  }
  state.SetItemsProcessed(static_cast<int64_t>(g_interp_insns - start));
  state.counters["guest_cycles"] = static_cast<double>(g_runtime_cycles);
  (void)console;
}

void BM_BridgeArmLoop(benchmark::State& state) {
  Console console;
  console.load(kArmLoop, sizeof kArmLoop);
  run_bridged(state, console, false);
}
BENCHMARK(BM_BridgeArmLoop);

void BM_BridgeThumbLoop(benchmark::State& state) {
  Console console;
  console.load(kThumbLoop, sizeof kThumbLoop);
  run_bridged(state, console, true);
}
BENCHMARK(BM_BridgeThumbLoop);

}  // namespace
