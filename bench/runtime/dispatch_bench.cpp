// Dispatch costs: cache hits, cache misses that binary-search a table the
// size of the game's, addresses with no translation, a hop of a guest jump
// loop through the tail entry points, and a call/return pair.
#include <benchmark/benchmark.h>

#include "bench_program.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"

extern "C" {

// Nothing is compiled at run time here: untranslated addresses count as run.
int overlay_try_dispatch(uint32_t, uint32_t) { return 1; }
int overlay_ram_dispatch_enabled(void) { return 0; }
int overlay_static_ram_dispatch_allowed(uint32_t) { return 0; }
bool gba_mod_function_entry(uint32_t, uint32_t, ArmCpuState*) { return false; }

}  // extern "C"

namespace {

// The stand-ins above as the dispatcher's hooks for the cases that reach
// them; other benchmarks of this binary (the bridge's) clear them.
struct OverlayStandIns {
  RuntimeOverlayHooks saved = g_runtime_overlay_hooks;
  OverlayStandIns() {
    g_runtime_overlay_hooks = {overlay_try_dispatch, overlay_ram_dispatch_enabled, overlay_static_ram_dispatch_allowed, nullptr};
  }
  ~OverlayStandIns() { g_runtime_overlay_hooks = saved; }
  OverlayStandIns(const OverlayStandIns&) = delete;
  OverlayStandIns& operator=(const OverlayStandIns&) = delete;
};

constexpr uint32_t row_pc(uint32_t i) { return 0x08000000u + 4u * i; }

// What any dispatch costs at least: a call of an out-of-line function that
// ends in an indirect jump to the function found. Dispatch figures are best
// read against this one on the same machine.
void (*volatile g_found)(void) = bench_empty;
[[gnu::noinline]] void call_found(uint32_t) { g_found(); }
void BM_BaselineCallThroughPointer(benchmark::State& state) {
  for (auto _ : state) call_found(0x08000000u);
}
BENCHMARK(BM_BaselineCallThroughPointer);

void BM_DispatchCacheHit(benchmark::State& state) {
  const uint32_t pc = row_pc(12345);
  runtime_dispatch(pc);
  for (auto _ : state) runtime_dispatch(pc);
}
BENCHMARK(BM_DispatchCacheHit);

// 1024 addresses with 1024 distinct cache slots.
void BM_DispatchCacheHitSpread(benchmark::State& state) {
  uint32_t i = 0;
  for (auto _ : state) {
    runtime_dispatch(row_pc(i));
    i = (i + 1) & 1023;
  }
}
BENCHMARK(BM_DispatchCacheHitSpread);

// Two addresses that share a slot evict each other: every dispatch searches.
void BM_DispatchCacheMissSearch(benchmark::State& state) {
  const uint32_t a = row_pc(0x400);  // slot 0x801
  const uint32_t b = row_pc(0xC01);  // 0x08003004: slot 0x801 as well
  bool flip = false;
  for (auto _ : state) {
    runtime_dispatch(flip ? a : b);
    flip = !flip;
  }
}
BENCHMARK(BM_DispatchCacheMissSearch);

void BM_DispatchNoTranslation(benchmark::State& state) {
  const OverlayStandIns stand_ins;
  for (auto _ : state) runtime_dispatch(0x09000000u);
}
BENCHMARK(BM_DispatchNoTranslation);

void BM_HasStaticEntryHit(benchmark::State& state) {
  const uint32_t pc = row_pc(777);
  for (auto _ : state) benchmark::DoNotOptimize(runtime_has_static_entry(pc, 0));
}
BENCHMARK(BM_HasStaticEntryHit);

// One hop: a tail call or a tail dispatch, with the yield check and the
// cycle charge of the instruction making it.
void BM_TailJumpHop(benchmark::State& state) {
  const uint32_t loops = 1000;
  for (auto _ : state) {
    g_cpu.R[0] = loops;
    runtime_dispatch(0x08100000u);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loops * 2);
}
BENCHMARK(BM_TailJumpHop);

void BM_CallPushAndReturn(benchmark::State& state) {
  for (auto _ : state) {
    runtime_call_push_return(0x08000404u);
    benchmark::DoNotOptimize(runtime_call_should_return(0x08000404u));
  }
}
BENCHMARK(BM_CallPushAndReturn);

}  // namespace
