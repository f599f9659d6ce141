// Interpreter throughput in guest instructions per second over the flat
// test bus: an ARM loop and a Thumb loop (loads, stores, ALU, shifts and a
// taken branch), each with fetch+decode+step and with step alone on
// instructions decoded beforehand, through the public step over the abstract
// bus; then fetch + decode cache + execute over the bus's final type, as a
// hot loop that knows its bus runs. Cycles are computed, as the bridge does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "armv4t/decode_cache.h"
#include "armv4t/decoder.h"
#include "armv4t/execute.h"
#include "armv4t/interpreter.h"
#include "armv4t/test_bus.h"

namespace {

constexpr uint32_t kRom = 0x08000000;
constexpr uint32_t kThumbStart = kRom + 0x100;
constexpr uint32_t kIwram = 0x03000000;

// 64 iterations over a 256-byte IWRAM buffer, then around again.
constexpr uint32_t kArmLoop[] = {
    0xE4902004,  // ldr  r2, [r0], #4
    0xE0833002,  // add  r3, r3, r2
    0xE0244183,  // eor  r4, r4, r3, lsl #3
    0xE5004004,  // str  r4, [r0, #-4]
    0xE2511001,  // subs r1, r1, #1
    0x1AFFFFF9,  // bne  start
    0xE3A01040,  // mov  r1, #64
    0xE2400C01,  // sub  r0, r0, #256
    0xEAFFFFF6,  // b    start
};
constexpr uint16_t kThumbLoop[] = {
    0xC804,  // ldmia r0!, {r2}
    0x189B,  // adds  r3, r3, r2
    0x00DC,  // lsls  r4, r3, #3
    0x405C,  // eors  r4, r3
    0x3901,  // subs  r1, #1
    0xD1F9,  // bne   start
    0x2140,  // movs  r1, #64
    0x38FF,  // subs  r0, #255
    0x3801,  // subs  r0, #1
    0xE7F5,  // b     start
};

armv4t_test::TestBus make_bus() {
  std::vector<uint8_t> rom(0x200, 0);
  std::memcpy(rom.data(), kArmLoop, sizeof kArmLoop);
  std::memcpy(rom.data() + (kThumbStart - kRom), kThumbLoop, sizeof kThumbLoop);
  armv4t_test::TestBus bus;
  bus.set_rom(std::move(rom));
  for (unsigned r = 8; r < 14; ++r) bus.n16[r] = 3, bus.s16[r] = 1, bus.n32[r] = 4, bus.s32[r] = 2;
  return bus;
}

armv4t::CPUState start_state(bool thumb) {
  armv4t::CPUState s{};
  s.cpsr.mode = armv4t::kModeSystem;
  s.cpsr.t = thumb;
  s.thumb = thumb;
  s.R[0] = kIwram;
  s.R[1] = 64;
  s.R[15] = thumb ? kThumbStart : kRom;
  return s;
}

void BM_DecodeAndStep(benchmark::State& state, bool thumb) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(thumb);
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const uint32_t pc = s.R[15];
      const armv4t::Instr in = s.thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                                       : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
      uint32_t cycles = 1;
      armv4t::Interpreter::step(s, bus, in, &cycles);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_StepPredecoded(benchmark::State& state, bool thumb, bool timed) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(thumb);
  std::vector<armv4t::Instr> decoded;
  const uint32_t base = thumb ? kThumbStart : kRom;
  const unsigned size = thumb ? 2 : 4;
  const size_t count = thumb ? std::size(kThumbLoop) : std::size(kArmLoop);
  for (size_t k = 0; k < count; ++k) {
    const uint32_t pc = base + static_cast<uint32_t>(k * size);
    decoded.push_back(thumb ? armv4t::ThumbDecoder::decode(kThumbLoop[k], pc)
                            : armv4t::ArmDecoder::decode(kArmLoop[k], pc));
  }
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const armv4t::Instr& in = decoded[(s.R[15] - base) / size];
      uint32_t cycles = 1;
      armv4t::Interpreter::step(s, bus, in, timed ? &cycles : nullptr);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

// Fetch through the bus, decode cache, execute: `BusT` is the final TestBus
// (direct calls) or the abstract Bus (virtual calls).
template <class BusT>
void run_cached(benchmark::State& state, bool thumb) {
  armv4t_test::TestBus test_bus = make_bus();
  BusT& bus = test_bus;
  armv4t::CPUState s = start_state(thumb);
  auto cache = std::make_unique<armv4t::DecodeCache>();
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      uint32_t cycles = 1;
      armv4t::execute(s, bus, cache->fetch(bus, s.R[15], s.thumb), &cycles);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_CachedStep(benchmark::State& state, bool thumb) { run_cached<armv4t_test::TestBus>(state, thumb); }
void BM_CachedStepVirtualBus(benchmark::State& state, bool thumb) { run_cached<armv4t::Bus>(state, thumb); }

// execute over the final bus on instructions prepared beforehand.
void BM_ExecutePrepared(benchmark::State& state, bool thumb) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(thumb);
  std::vector<armv4t::PreparedInstr> prepared;
  const uint32_t base = thumb ? kThumbStart : kRom;
  const unsigned size = thumb ? 2 : 4;
  const size_t count = thumb ? std::size(kThumbLoop) : std::size(kArmLoop);
  for (size_t k = 0; k < count; ++k) {
    const uint32_t pc = base + static_cast<uint32_t>(k * size);
    prepared.emplace_back(thumb ? armv4t::ThumbDecoder::decode(kThumbLoop[k], pc)
                                : armv4t::ArmDecoder::decode(kArmLoop[k], pc));
  }
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      uint32_t cycles = 1;
      armv4t::execute(s, bus, prepared[(s.R[15] - base) / size], &cycles);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK_CAPTURE(BM_DecodeAndStep, arm, false);
BENCHMARK_CAPTURE(BM_DecodeAndStep, thumb, true);
BENCHMARK_CAPTURE(BM_StepPredecoded, arm, false, true);
BENCHMARK_CAPTURE(BM_StepPredecoded, thumb, true, true);
// Without cycle accounting: the interpreter's own cost, no timing calls.
BENCHMARK_CAPTURE(BM_StepPredecoded, arm_untimed, false, false);
BENCHMARK_CAPTURE(BM_StepPredecoded, thumb_untimed, true, false);
BENCHMARK_CAPTURE(BM_CachedStep, arm, false);
BENCHMARK_CAPTURE(BM_CachedStep, thumb, true);
BENCHMARK_CAPTURE(BM_CachedStepVirtualBus, arm, false);
BENCHMARK_CAPTURE(BM_CachedStepVirtualBus, thumb, true);
BENCHMARK_CAPTURE(BM_ExecutePrepared, arm, false);
BENCHMARK_CAPTURE(BM_ExecutePrepared, thumb, true);

}  // namespace
