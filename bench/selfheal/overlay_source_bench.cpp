// Discovery and emission ahead of the compiler: for every function the
// finder reaches from the demo cartridge's entry, the time to find it from
// its own address (as an overlay does) and to emit its body. Prints one
// line per function with the mean and worst of each, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "selfheal/function_finder.h"
#include "selfheal/overlay_build.h"
#include "selfheal/overlay_source.h"

namespace {

constexpr uint32_t kRom = 0x08000000u;

// Keeps no count of its own: whoever reads a mean divides sum by the number of samples added,
// which is rounds for one function and entries.size() for the totals. The unit is the caller's
// too, microseconds for finding and emitting but milliseconds for the tcc builds.
struct Timing {
  double sum = 0, worst = 0;
  void add(double us) {
    sum += us;
    worst = std::max(worst, us);
  }
};

void BM_OverlayDiscoveryAndEmission(benchmark::State& state) {
  std::ifstream in(KORVANE_CARTRIDGE_DIR "/demo.gba", std::ios::binary);
  // A file that cannot be opened leaves the string empty, so the check below covers a missing
  // cartridge as well.
  const std::string rom{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (rom.empty()) {
    state.SkipWithError("no demo.gba");
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(rom.data());
  korvane::FunctionFinder all(bytes, rom.size(), kRom);
  all.add_seed({kRom, korvane::CpuMode::Arm, "", 0, false, false});
  all.run(256);
  const std::vector<korvane::Function> entries = all.functions;
  // These vectors run parallel to entries: index i means the same function in each of them and in
  // tcc_ms.
  std::vector<Timing> discovery(entries.size()), emission(entries.size());
  std::vector<uint32_t> overlay_bytes(entries.size());  // the end as the overlay's own discovery finds it
  const std::unordered_map<uint64_t, std::string> no_names;
  uint64_t rounds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const korvane::Function& e = entries[i];
      const auto t0 = Clock::now();
      // A new finder for each sample, so nothing the full run or an earlier round found shortens
      // the search. Its construction, the seeding and the lookup of the result all count as
      // discovery.
      korvane::FunctionFinder f(bytes, rom.size(), kRom);
      f.add_seed({e.entry, e.mode, "", 0, false, false});
      f.run(256);
      const korvane::Function* fn = nullptr;
      // One seed can lead to further functions, so the wanted one is picked by address and mode
      // together.
      for (const korvane::Function& g : f.functions)
        if (g.entry == e.entry && g.mode == e.mode) fn = &g;
      const auto t1 = Clock::now();
      overlay_bytes[i] = fn->end - fn->entry;
      const std::unordered_set<uint64_t> hooks{korvane::function_key(e.entry, e.mode)};
      std::string text = korvane::emit_function_body_str(*fn, bytes, rom.size(), kRom, no_names, nullptr, &hooks);
      // Uses the text before t2 is taken, so the emission cannot be optimised away.
      benchmark::DoNotOptimize(text.data());
      const auto t2 = Clock::now();
      discovery[i].add(std::chrono::duration<double, std::micro>(t1 - t0).count());
      emission[i].add(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    ++rounds;
  }
  // One tcc build of each overlay, for comparison.
  std::vector<double> tcc_ms(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string text = korvane::emit_overlay_c(entries[i].entry, entries[i].mode == korvane::CpuMode::Thumb,
                                                     bytes, rom.size(), kRom, nullptr);
    std::string error;
    // The clock starts after the source text is made, so this figure holds the build alone,
    // without discovery or emission.
    const auto t0 = Clock::now();
    auto lib = korvane::test::build_overlay(text, korvane::test::OverlayCompiler::Tcc, nullptr, &error);
    tcc_ms[i] = lib ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
  }
  Timing d_all, e_all, t_all;
  std::printf("%-22s %6s %12s %12s %12s %12s %10s\n", "function", "bytes", "find mean", "find worst", "emit mean",
              "emit worst", "tcc");
  for (size_t i = 0; i < entries.size(); ++i) {
    const double dm = discovery[i].sum / double(rounds), em = emission[i].sum / double(rounds);
    std::printf("%-22s %6u %10.1fus %10.1fus %10.1fus %10.1fus %8.2fms\n", entries[i].name.c_str(),
                overlay_bytes[i], dm, discovery[i].worst, em, emission[i].worst, tcc_ms[i]);
    t_all.add(tcc_ms[i]);
    // Adding a function's mean makes sum / entries.size() a mean of means, each function weighing
    // the same. It also leaves worst at the largest mean, so the lines below raise it to the
    // slowest single sample: with a mean of 10 us and a worst of 25 us, add gives 10 and the max
    // gives 25.
    d_all.add(dm);
    e_all.add(em);
    d_all.worst = std::max(d_all.worst, discovery[i].worst);
    e_all.worst = std::max(e_all.worst, emission[i].worst);
  }
  state.counters["functions"] = double(entries.size());
  state.counters["find_mean_us"] = d_all.sum / double(entries.size());
  state.counters["find_worst_us"] = d_all.worst;
  state.counters["emit_mean_us"] = e_all.sum / double(entries.size());
  state.counters["emit_worst_us"] = e_all.worst;
  state.counters["tcc_mean_ms"] = t_all.sum / double(entries.size());
}
// The fixed count makes rounds 5 and spares the library its trial runs to choose one, which would
// each repeat the tcc builds and print the table again.
BENCHMARK(BM_OverlayDiscoveryAndEmission)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
