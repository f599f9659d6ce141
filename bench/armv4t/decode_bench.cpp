// Decode throughput of the Thumb and ARM decoders.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "armv4t/decoder.h"

namespace {

void BM_ThumbDecodeAllHalfwords(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t sum = 0;
    // The counter is 32 bits wide because a 16-bit one would wrap at 0xFFFF and never end the
    // loop.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
      const armv4t::Instr in = armv4t::ThumbDecoder::decode(static_cast<uint16_t>(h), 0x08000000 + 2 * h);
      // Folding fields of each result into a sum that DoNotOptimize consumes keeps the compiler
      // from dropping the decodes; unsigned wrap-around does no harm here.
      sum += static_cast<uint32_t>(in.op) + in.rd;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_ThumbDecodeAllHalfwords);

void BM_ArmDecodeRandomWords(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<uint32_t> words(1 << 16);
  // Drawn before the timed loop, so the generator's cost stays out of the figure. All 32 bits are
  // random, so every condition field can occur, 0xF included.
  for (auto& w : words) w = rng();
  for (auto _ : state) {
    uint32_t sum = 0;
    uint32_t pc = 0x08000000;
    for (uint32_t w : words) {
      const armv4t::Instr in = armv4t::ArmDecoder::decode(w, pc);
      sum += static_cast<uint32_t>(in.op) + in.rd;
      pc += 4;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_ArmDecodeRandomWords);

// Mostly condition-AL data processing and loads, like real code.
void BM_ArmDecodeTypicalWords(benchmark::State& state) {
  const uint32_t kWords[] = {0xE0821003, 0xE3A00001, 0xE5910004, 0xE1A0F00E, 0xE92D4070,
                             0xE8BD8070, 0x1A000003, 0xE12FFF1E, 0xE1D100B2, 0xE0000291};
  for (auto _ : state) {
    uint32_t sum = 0;
    // A thousand passes over the ten words make 10,000 decodes per iteration. The item count below
    // spells out that 10, so it must change with the table.
    for (int rep = 0; rep < 1000; ++rep)
      for (uint32_t w : kWords) sum += static_cast<uint32_t>(armv4t::ArmDecoder::decode(w, 0x08000000).op);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 10);
}
BENCHMARK(BM_ArmDecodeTypicalWords);

void BM_FormatIr(benchmark::State& state) {
  // Decoded once outside the loop, so only the formatting is timed; the word is push {r4-r6, lr}.
  const armv4t::Instr in = armv4t::ArmDecoder::decode(0xE92D4070, 0x08000000);
  for (auto _ : state) benchmark::DoNotOptimize(armv4t::format_ir(in));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatIr);

}  // namespace
