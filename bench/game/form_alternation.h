// The busy world's presentation (or whole render) with a faster form
// switched on and off, alternating in one process and the same minutes:
// groups of four of each form (the first of a group untimed). Counters are
// the medians of single passes, in ms, and new over old; with the second
// argument 0 both forms are the new one (A/A, the noise floor). Arguments:
// output width, compare, groups of each form.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "busy_world.h"

namespace velt::bench {

inline double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

template <typename Use>
void presentations_with_and_without(benchmark::State& state, Use use, bool whole_render = false) {
  using Clock = std::chrono::steady_clock;
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  const bool compare = state.range(1) != 0;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  const HeldLayers held(*snapshot, w, h);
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

}  // namespace velt::bench
