// What the object replay of a world render loses to what ran just before
// it, in one process and the same minutes: the replay repeated with nothing
// between, after a presentation, and after the thread has only waited as
// long as a presentation takes (spinning on the clock, touching no memory).
// If the replay loses as much after waiting as after a presentation, the
// loss is not the presentation's memory traffic but whatever else the
// machine does meanwhile (other processes, other guests of the host). The
// probe reads a 512 KB block, half a core's L2, twice: the second read's
// time right after the first and after the same wait.
//
// Groups of four of each kind alternate (the first of a group untimed);
// the counters are the medians of single runs, in ms (the probe in us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "busy_world.h"
#include "form_alternation.h"

namespace {

using namespace velt;
using Clock = std::chrono::steady_clock;
using bench::median;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void wait_for(double ms) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  while (Clock::now() < until) {
  }
}

uint64_t read_lines(const std::vector<uint64_t>& block) {
  uint64_t sum = 0;
  for (size_t k = 0; k < block.size(); k += 8) sum += block[k];
  return sum;
}

void BM_ObjectReplayAfter(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  bench::BusyWorld world(w, h);
  const auto snapshot = bench::frozen(world);
  const bench::HeldLayers held(*snapshot, w, h);
  const auto& layers = held.layers;
  auto replay = [&] {
    benchmark::DoNotOptimize(snapshot->objects->render(w, h, snapshot->committed_tiles, snapshot->commit_history, false));
  };
  const std::vector<uint64_t> block(size_t{512} << 7, 1);  // 512 KB
  enum { kAlone, kAfterPresentation, kAfterWait, kPresentation, kProbe, kProbeAfterWait, kKinds };
  std::vector<double> t[kKinds];
  double wait_ms = 4;  // until the first presentation is timed
  for (auto _ : state) {
    for (int group = 0; group < 4 * int(state.range(1)); ++group) {
      for (int k = 0; k < 4; ++k) {
        const int kind = group % 4;
        if (kind == 0) {
          const auto a = Clock::now();
          replay();
          if (k) t[kAlone].push_back(ms_between(a, Clock::now()));
        } else if (kind == 1) {
          const auto a = Clock::now();
          benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &layers).data());
          const auto b = Clock::now();
          replay();
          wait_ms = ms_between(a, b);
          if (k) {
            t[kPresentation].push_back(wait_ms);
            t[kAfterPresentation].push_back(ms_between(b, Clock::now()));
          }
        } else if (kind == 2) {
          wait_for(wait_ms);
          const auto a = Clock::now();
          replay();
          if (k) t[kAfterWait].push_back(ms_between(a, Clock::now()));
        } else {
          benchmark::DoNotOptimize(read_lines(block));
          auto a = Clock::now();
          benchmark::DoNotOptimize(read_lines(block));
          if (k) t[kProbe].push_back(1000 * ms_between(a, Clock::now()));
          wait_for(wait_ms);
          a = Clock::now();
          benchmark::DoNotOptimize(read_lines(block));
          if (k) t[kProbeAfterWait].push_back(1000 * ms_between(a, Clock::now()));
        }
      }
    }
  }
  const char* const names[kKinds] = {"objects_alone", "objects_after_presentation", "objects_after_wait",
                                     "presentation", "probe_us", "probe_after_wait_us"};
  for (int kind = 0; kind < kKinds; ++kind) state.counters[names[kind]] = median(t[kind]);
}

BENCHMARK(BM_ObjectReplayAfter)->Args({1620, 30})->Args({3240, 10})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
