// Emitter throughput: instructions emitted per second over a mix of ARM
// and Thumb encodings of every class, and the time to emit one function
// of 64 and of 256 instructions of that mix.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"

namespace {

// Seeded with a constant, so each run measures the same instructions. The parity of the output
// size picks the decoder, so an undefined encoding is dropped and its slot retried with the next
// random value: even slots stay ARM, odd ones Thumb.
std::vector<armv4t::Instr> mix(size_t n) {
  std::mt19937 rng(0xC0DE);
  std::vector<armv4t::Instr> out;
  while (out.size() < n) {
    const uint32_t pc = 0x08000000u + static_cast<uint32_t>(out.size()) * 4u;
    // The ARM word keeps 28 random bits under condition AL (0xE).
    const armv4t::Instr in = (out.size() & 1) ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(rng()), pc + 2)
                                              : armv4t::ArmDecoder::decode(0xE0000000u | (rng() & 0x0FFFFFFFu), pc);
    if (!in.undefined) out.push_back(in);
  }
  return out;
}

void BM_EmitInstructions(benchmark::State& state) {
  const std::vector<armv4t::Instr> instrs = mix(4096);
  armv4t::CodegenCtx ctx;
  ctx.entry = 0x08000000u;
  // 4096 slots of 4 bytes span 0x4000, so the range covers every pc that mix assigns.
  ctx.end = 0x08004000u;
  size_t bytes = 0;
  // Summing the sizes uses each result and feeds the bytes_per_instr average.
  for (auto _ : state)
    for (const armv4t::Instr& in : instrs) bytes += armv4t::ArmCodegen::emit_instr(in, ctx, nullptr).size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * instrs.size()));
  state.counters["bytes_per_instr"] = static_cast<double>(bytes) / static_cast<double>(state.iterations() * instrs.size());
}
BENCHMARK(BM_EmitInstructions);

void BM_EmitFunction(benchmark::State& state) {
  const std::vector<armv4t::Instr> instrs = mix(static_cast<size_t>(state.range(0)));
  armv4t::CodegenCtx ctx;
  ctx.entry = 0x08000000u;
  // 256 slots of 4 bytes make 0x400; the 64-instruction run keeps this same end.
  ctx.end = 0x08000400u;
  for (auto _ : state) benchmark::DoNotOptimize(armv4t::ArmCodegen::emit_block(instrs, ctx));
}
BENCHMARK(BM_EmitFunction)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
