// Interpreter throughput in guest instructions per second over the flat
// test bus, cycles computed as the bridge does. Three loops: ARM and Thumb
// (loads, stores, ALU, shifts and a taken branch) and Thumb calls (a BL to
// a function with push and pop, immediate-offset loads and stores).
//
// DecodeAndStep and StepPredecoded go through the public step over the
// abstract bus: fetch+decode+step, and step alone on records decoded
// beforehand. CachedStep is what a hot loop that knows its bus's final type
// runs: fetch through the bus, decode cache, execute; CachedStepVirtualBus
// is the same over the abstract bus; ExecutePrepared is execute alone on
// prepared records.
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
// 64 calls walking a 768-byte IWRAM buffer, then around again.
constexpr uint16_t kThumbCalls[] = {
    0x6802,          // start: ldr r2, [r0]
    0x6843,          // ldr   r3, [r0, #4]
    0xF000, 0xF807,  // bl    func
    0x6082,          // str   r2, [r0, #8]
    0x300C,          // adds  r0, #12
    0x3901,          // subs  r1, #1
    0xD1F7,          // bne   start
    0x2140,          // movs  r1, #64
    0x4803,          // ldr   r0, =0x03000000
    0xE7F4,          // b     start
    0xB510,          // func: push {r4, lr}
    0x18D4,          // adds  r4, r2, r3
    0x0062,          // lsls  r2, r4, #1
    0xBD10,          // pop   {r4, pc}
    0x46C0,          // nop
    0x0000, 0x0300,  // .word 0x03000000
};

struct Workload {
  bool thumb;
  uint32_t start;
  const void* code;
  size_t bytes;
  size_t count;  // instructions, for the pre-decoded runs
};

const Workload kArm{false, kRom, kArmLoop, sizeof kArmLoop, std::size(kArmLoop)};
const Workload kThumb{true, kRom + 0x100, kThumbLoop, sizeof kThumbLoop, std::size(kThumbLoop)};
const Workload kCalls{true, kRom + 0x180, kThumbCalls, sizeof kThumbCalls, std::size(kThumbCalls) - 2};

armv4t_test::TestBus make_bus() {
  std::vector<uint8_t> rom(0x200, 0);
  for (const Workload* w : {&kArm, &kThumb, &kCalls}) std::memcpy(rom.data() + (w->start - kRom), w->code, w->bytes);
  armv4t_test::TestBus bus;
  bus.set_rom(std::move(rom));
  for (unsigned r = 8; r < 14; ++r) bus.n16[r] = 3, bus.s16[r] = 1, bus.n32[r] = 4, bus.s32[r] = 2;
  return bus;
}

armv4t::CPUState start_state(const Workload& w) {
  armv4t::CPUState s{};
  s.cpsr.mode = armv4t::kModeSystem;
  s.cpsr.t = w.thumb;
  s.thumb = w.thumb;
  s.R[0] = kIwram;
  s.R[1] = 64;
  s.R[13] = kIwram + 0x7F00;
  s.R[15] = w.start;
  return s;
}

// The records of a workload, each at its address.
std::vector<armv4t::Instr> decode_all(const Workload& w) {
  std::vector<armv4t::Instr> out;
  const unsigned size = w.thumb ? 2 : 4;
  for (size_t k = 0; k < w.count; ++k) {
    const uint32_t pc = w.start + static_cast<uint32_t>(k * size);
    out.push_back(w.thumb ? armv4t::ThumbDecoder::decode(static_cast<const uint16_t*>(w.code)[k], pc)
                          : armv4t::ArmDecoder::decode(static_cast<const uint32_t*>(w.code)[k], pc));
  }
  return out;
}

void BM_DecodeAndStep(benchmark::State& state, const Workload& w) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(w);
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

void BM_StepPredecoded(benchmark::State& state, const Workload& w, bool timed) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(w);
  const std::vector<armv4t::Instr> decoded = decode_all(w);
  const unsigned size = w.thumb ? 2 : 4;
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const armv4t::Instr& in = decoded[(s.R[15] - w.start) / size];
      uint32_t cycles = 1;
      armv4t::Interpreter::step(s, bus, in, timed ? &cycles : nullptr);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

template <class BusT>
void run_cached(benchmark::State& state, const Workload& w) {
  armv4t_test::TestBus test_bus = make_bus();
  BusT& bus = test_bus;
  armv4t::CPUState s = start_state(w);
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

void BM_CachedStep(benchmark::State& state, const Workload& w) { run_cached<armv4t_test::TestBus>(state, w); }
void BM_CachedStepVirtualBus(benchmark::State& state, const Workload& w) { run_cached<armv4t::Bus>(state, w); }

void BM_ExecutePrepared(benchmark::State& state, const Workload& w) {
  armv4t_test::TestBus bus = make_bus();
  armv4t::CPUState s = start_state(w);
  std::vector<armv4t::PreparedInstr> prepared;
  for (const armv4t::Instr& in : decode_all(w)) prepared.emplace_back(in);
  const unsigned size = w.thumb ? 2 : 4;
  uint64_t cycles_total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      uint32_t cycles = 1;
      armv4t::execute(s, bus, prepared[(s.R[15] - w.start) / size], &cycles);
      cycles_total += cycles;
    }
  }
  benchmark::DoNotOptimize(cycles_total);
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK_CAPTURE(BM_DecodeAndStep, arm, kArm);
BENCHMARK_CAPTURE(BM_DecodeAndStep, thumb, kThumb);
BENCHMARK_CAPTURE(BM_DecodeAndStep, thumb_calls, kCalls);
BENCHMARK_CAPTURE(BM_StepPredecoded, arm, kArm, true);
BENCHMARK_CAPTURE(BM_StepPredecoded, thumb, kThumb, true);
BENCHMARK_CAPTURE(BM_StepPredecoded, thumb_calls, kCalls, true);
// Without cycle accounting: the interpreter's own cost, no timing calls.
BENCHMARK_CAPTURE(BM_StepPredecoded, arm_untimed, kArm, false);
BENCHMARK_CAPTURE(BM_StepPredecoded, thumb_untimed, kThumb, false);
BENCHMARK_CAPTURE(BM_CachedStep, arm, kArm);
BENCHMARK_CAPTURE(BM_CachedStep, thumb, kThumb);
BENCHMARK_CAPTURE(BM_CachedStep, thumb_calls, kCalls);
BENCHMARK_CAPTURE(BM_CachedStepVirtualBus, arm, kArm);
BENCHMARK_CAPTURE(BM_CachedStepVirtualBus, thumb, kThumb);
BENCHMARK_CAPTURE(BM_CachedStepVirtualBus, thumb_calls, kCalls);
BENCHMARK_CAPTURE(BM_ExecutePrepared, arm, kArm);
BENCHMARK_CAPTURE(BM_ExecutePrepared, thumb, kThumb);
BENCHMARK_CAPTURE(BM_ExecutePrepared, thumb_calls, kCalls);

}  // namespace
