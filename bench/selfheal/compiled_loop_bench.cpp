// What healing buys: the guest loop of the bridge benchmarks
// (BM_BridgeArmLoop, BM_BridgeThumbLoop in bench/runtime) emitted as one
// function, built with tcc and with the gcc back end's command, and run
// through a callback table over the program's real entry points (the
// yield check, runtime_tick with the devices, the memory bridge).
// Items are guest instructions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "selfheal/overlay_build.h"
#include "selfheal/overlay_callbacks.h"

namespace {

constexpr uint32_t kCode = 0x08100000u;
constexpr uint32_t kReturn = 0x08180000u;
constexpr uint32_t kIwram = 0x03000000u;
constexpr uint32_t kIterations = 4096;

// The bridge benchmarks' loops, word for word.
constexpr uint32_t kArmLoop[] = {
    0xE4902004, 0xE0833002, 0xE0244183, 0xE5004004, 0xE20000FF,
    0xE3800403, 0xE2511001, 0x1AFFFFF7, 0xE12FFF1E,
};
constexpr uint16_t kThumbLoop[] = {
    0x6802, 0x189B, 0x00DC, 0x405C, 0x6004, 0x3004, 0x4028, 0x4330, 0x3901, 0xD1F5, 0x4770,
};

// The function text: a label at the loop head, then each instruction.
std::string loop_source(bool thumb) {
  armv4t::CodegenCtx ctx;
  ctx.entry = kCode;
  ctx.thumb = thumb;
  const size_t n = thumb ? std::size(kThumbLoop) : std::size(kArmLoop);
  ctx.end = kCode + static_cast<uint32_t>(n * (thumb ? 2 : 4));
  std::string body = "L_08100000:\n";
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pc = kCode + static_cast<uint32_t>(i * (thumb ? 2 : 4));
    const armv4t::Instr in = thumb ? armv4t::ThumbDecoder::decode(kThumbLoop[i], pc)
                                   : armv4t::ArmDecoder::decode(kArmLoop[i], pc);
    body += armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
  }
  return "#include \"overlay_runtime_arm.h\"\n"
         "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n"
         "#else\n#define OVL_EXPORT __attribute__((visibility(\"default\")))\n#endif\n"
         "const GbaOverlayCallbacks* g_ovl = 0;\n"
         "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n"
         "OVL_EXPORT void func_08100000(void) {\n" +
         body + "}\n";
}

struct Console {
  Console() : bus(std::make_unique<gba::GbaBus>()), ppu(std::make_unique<gba::GbaPpu>()), rom(0x200000, 0) {
    bus->set_rom(rom.data(), rom.size());
    bus->io.ppu = ppu.get();
    bus->io.bus = bus.get();
    korvane::set_active_bus(bus.get());
    korvane::set_active_ppu(ppu.get());
    runtime_init(bus.get());
    runtime_set_frame_present_hook([] { return false; });
    korvane::runtime_set_return_yield(true);
    g_runtime_overlay_hooks = {};
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
    korvane::overlay_fill_callbacks(table);
  }
  ~Console() {
    korvane::runtime_set_return_yield(false);
    runtime_set_frame_present_hook({});
    runtime_shutdown();
  }
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
  std::vector<uint8_t> rom;
  GbaOverlayCallbacks table{};
};

void run_compiled(benchmark::State& state, korvane::test::OverlayCompiler compiler, bool thumb) {
  Console console;
  std::string error;
  auto lib = korvane::test::build_overlay(loop_source(thumb), compiler, &console.table, &error);
  if (!lib) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto fn = lib->function("func_08100000");
  const uint64_t per_run = uint64_t{kIterations} * (thumb ? 10u : 8u) + 1u;
  uint64_t instructions = 0;
  for (auto _ : state) {
    g_cpu.R[0] = kIwram;
    g_cpu.R[1] = kIterations;
    g_cpu.R[5] = 0xFFu;
    g_cpu.R[6] = kIwram;
    g_cpu.R[14] = kReturn;
    g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
    runtime_call_push_return(kReturn);
    fn();
    // A yield (a VBlank) returns early: the rest of the loop runs from r15
    // on the next call, as the dispatcher would resume it.
    if (g_cpu.R[15] != kReturn) {
      state.SkipWithError("the compiled loop did not return");
      break;
    }
    instructions += per_run;
  }
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
  state.counters["guest_cycles"] = static_cast<double>(g_runtime_cycles);
}

void BM_CompiledArmLoopTcc(benchmark::State& s) { run_compiled(s, korvane::test::OverlayCompiler::Tcc, false); }
void BM_CompiledArmLoopGcc(benchmark::State& s) { run_compiled(s, korvane::test::OverlayCompiler::Gxx, false); }
void BM_CompiledThumbLoopTcc(benchmark::State& s) { run_compiled(s, korvane::test::OverlayCompiler::Tcc, true); }
void BM_CompiledThumbLoopGcc(benchmark::State& s) { run_compiled(s, korvane::test::OverlayCompiler::Gxx, true); }
BENCHMARK(BM_CompiledArmLoopTcc);
BENCHMARK(BM_CompiledArmLoopGcc);
BENCHMARK(BM_CompiledThumbLoopTcc);
BENCHMARK(BM_CompiledThumbLoopGcc);

}  // namespace
