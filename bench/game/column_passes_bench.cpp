// The presentation of the busy world with one of the line passes' faster
// forms on and off, alternating in one process and the same minutes:
// groups of four of each form (the first of a group untimed). Counters are
// the medians of single presentations, in ms, and new over old; with the
// second argument 0 both forms are the new one (A/A, the noise floor).
// - ColumnPasses: each native line's column passes made whole (views
//   first, then every column without a branch) or column after column.
// - SharedRecordRows: a line's records without sprites read from the row
//   of those with them where the two are equal, or spread apart.
// - WorldRenderLinePasses: the whole world render (objects, ground and
//   presentation) with both of the above on or off.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "busy_world.h"
#include "gba/ppu_present.h"

namespace {

using namespace velt;
using Clock = std::chrono::steady_clock;

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void presentations_with_and_without(benchmark::State& state, void (*use)(bool), bool whole_render = false) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  const bool compare = state.range(1) != 0;
  bench::BusyWorld world(w, h);
  const auto snapshot = bench::frozen(world);
  const bench::HeldLayers held(*snapshot, w, h);
  const auto& layers = held.layers;
  std::vector<double> t[2];
  for (auto _ : state) {
    for (int group = 0; group < 2 * int(state.range(2)); ++group) {
      const int form = group % 2;
      use(form == 1 || !compare);
      for (int k = 0; k < 4; ++k) {
        const auto a = Clock::now();
        if (whole_render)
          benchmark::DoNotOptimize(snapshot->render().data());
        else
          benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &layers).data());
        if (k) t[form].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
      }
    }
  }
  use(true);
  const double old_ms = median(t[0]), new_ms = median(t[1]);
  state.counters["old"] = old_ms;
  state.counters["new"] = new_ms;
  state.counters["new_over_old"] = new_ms / old_ms;
}

void BM_PresentationColumnPasses(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_whole_column_passes);
}

void BM_PresentationSharedRecordRows(benchmark::State& state) {
  presentations_with_and_without(state, gba::ppu::use_shared_record_rows);
}

void BM_WorldRenderLinePasses(benchmark::State& state) {
  presentations_with_and_without(
      state,
      [](bool on) {
        gba::ppu::use_whole_column_passes(on);
        gba::ppu::use_shared_record_rows(on);
      },
      true);
}

BENCHMARK(BM_PresentationColumnPasses)
    ->Args({1620, 1, 60})
    ->Args({1620, 0, 60})
    ->Args({3240, 1, 20})
    ->Args({3240, 0, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationSharedRecordRows)
    ->Args({1620, 1, 60})
    ->Args({1620, 0, 60})
    ->Args({3240, 1, 20})
    ->Args({3240, 0, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderLinePasses)
    ->Args({1620, 1, 40})
    ->Args({1620, 0, 40})
    ->Args({3240, 1, 12})
    ->Args({3240, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
