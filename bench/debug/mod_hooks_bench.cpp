// The mods' entry check as translated code and the bridge pay for it: with
// hooks registered but none enabled it is one load and a return; with one
// enabled, a miss walks the table.
#include <benchmark/benchmark.h>

#include "debug/mods.h"

namespace {

bool never(uint32_t, uint32_t, ArmCpuState*) { return false; }

const bool s_registered = gba_mod_register_function_entry_plugin("bench-a", 0x08000100u, 0, never) == 1 &&
                          gba_mod_register_function_entry_plugin("bench-b", 0x08000200u, 1, never) == 1;

void BM_ModEntryCheckNoneEnabled(benchmark::State& state) {
  if (!s_registered) state.SkipWithError("registration failed");
  gba_mod_disable_all_function_hooks();
  ArmCpuState cpu{};
  uint32_t pc = 0x08000100u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc);
    benchmark::DoNotOptimize(gba_mod_function_entry(pc, 0, &cpu));
  }
}
BENCHMARK(BM_ModEntryCheckNoneEnabled);

void BM_ModEntryCheckOtherAddress(benchmark::State& state) {
  if (!s_registered) state.SkipWithError("registration failed");
  gba_mod_set_function_hook_enabled("bench-b", 1);
  ArmCpuState cpu{};
  uint32_t pc = 0x08000300u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc);
    benchmark::DoNotOptimize(gba_mod_function_entry(pc, 0, &cpu));
  }
  gba_mod_disable_all_function_hooks();
}
BENCHMARK(BM_ModEntryCheckOtherAddress);

}  // namespace
