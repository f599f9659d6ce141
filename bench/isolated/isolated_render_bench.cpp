// The isolated render on the small live machine of the tests: the host
// phases of one render (VELT_SCENE_HOST_PROFILE), and whole frames per
// second with the render off, native only, synchronous HD and (run with
// VELT_ASYNC_SCENES=1) asynchronous HD.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/isolated/isolated_render.h"
#include "game/isolated/scene_host_profile.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
#include "runtime/miss_bridge.h"
#include "scene_machine.h"

namespace {

const int kSwitches = [] {
  setenv("VELT_ISOLATED_SCENE_RENDER", "1", 0);
  setenv("KORVANE_RESUMABLE_CART_IRQ", "1", 0);
  return 0;
}();

void settings(int zoom, int resolution) {
  selected_camera_zoom = zoom;
  selected_resolution = resolution;
  isolated_sync_settings();
}

// One render from the scene entry, the copy reused; counters are the
// phases in milliseconds. The first render of a machine (its copy built,
// the ROM's digest worked out) is made before the timed ones and shown on
// its own, first_ms, as is its copy overhead.
void BM_IsolatedRenderPhases(benchmark::State& state) {
  setenv("VELT_SCENE_HOST_PROFILE", "1", 1);
  settings(3, int(state.range(0)));
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  if (!render_isolated_scene(3).ok) state.SkipWithError("render failed");
  const SceneHostPhases first = last_scene_host_phases();
  state.counters["first_ms"] = first.save + first.construct + first.configure + first.load + first.execute +
                               first.compose + first.restore + first.cleanup;
  state.counters["first_copy_overhead_ms"] =
      first.save + first.construct + first.configure + first.load + first.restore + first.cleanup;
  SceneHostPhases sum;
  int64_t renders = 0;
  for (auto _ : state) {
    const IsolatedSceneResult r = render_isolated_scene(3);
    if (!r.ok) state.SkipWithError("render failed");
    const SceneHostPhases p = last_scene_host_phases();
    sum.save += p.save, sum.construct += p.construct, sum.configure += p.configure, sum.load += p.load;
    sum.execute += p.execute, sum.compose += p.compose, sum.restore += p.restore, sum.cleanup += p.cleanup;
    ++renders;
  }
  unsetenv("VELT_SCENE_HOST_PROFILE");
  const double n = renders > 0 ? double(renders) : 1.0;
  state.counters["save_ms"] = sum.save / n;
  state.counters["construct_ms"] = sum.construct / n;
  state.counters["configure_ms"] = sum.configure / n;
  state.counters["load_ms"] = sum.load / n;
  state.counters["execute_ms"] = sum.execute / n;
  state.counters["compose_ms"] = sum.compose / n;
  state.counters["restore_ms"] = sum.restore / n;
  state.counters["cleanup_ms"] = sum.cleanup / n;
  state.counters["copy_overhead_ms"] =
      (sum.save + sum.construct + sum.configure + sum.load + sum.restore + sum.cleanup) / n;
  settings(0, 0);
}
BENCHMARK(BM_IsolatedRenderPhases)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

double median_of(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Renders with the bridge's calm loop kept on beside the copy's break
// address and the hooks' filtered instruction override, and without
// (korvane::g_runtime_calm_at_pc_stops), alternating in one process: groups
// of four of each form, the first of a group untimed. Counters are the
// medians of the execute phase and of the whole render, in ms, and new over
// old. Arguments: resolution, compare (0: both forms the new one, A/A),
// groups of each form.
void BM_IsolatedRenderCalmAtPcStops(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  setenv("VELT_SCENE_HOST_PROFILE", "1", 1);
  settings(3, int(state.range(0)));
  const bool compare = state.range(1) != 0;
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  std::vector<double> execute[2], whole[2];
  for (auto _ : state) {
    for (int group = 0; group < 2 * int(state.range(2)); ++group) {
      const int form = group % 2;
      korvane::g_runtime_calm_at_pc_stops = form == 1 || !compare;
      for (int k = 0; k < 4; ++k) {
        const auto a = Clock::now();
        const IsolatedSceneResult r = render_isolated_scene(3);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        if (!r.ok) state.SkipWithError("render failed");
        if (k == 0) continue;
        execute[form].push_back(last_scene_host_phases().execute);
        whole[form].push_back(ms);
      }
    }
  }
  korvane::g_runtime_calm_at_pc_stops = true;
  unsetenv("VELT_SCENE_HOST_PROFILE");
  const double old_execute = median_of(execute[0]), new_execute = median_of(execute[1]);
  const double old_ms = median_of(whole[0]), new_ms = median_of(whole[1]);
  state.counters["old_execute_ms"] = old_execute;
  state.counters["new_execute_ms"] = new_execute;
  state.counters["execute_new_over_old"] = new_execute / old_execute;
  state.counters["old_ms"] = old_ms;
  state.counters["new_ms"] = new_ms;
  state.counters["new_over_old"] = new_ms / old_ms;
  settings(0, 0);
}
BENCHMARK(BM_IsolatedRenderCalmAtPcStops)
    ->Args({0, 1, 10})
    ->Args({0, 0, 10})
    ->Args({2, 1, 10})
    ->Args({2, 0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Frames of the live game with renders after their slices: zoom 3 at the
// resolution given, -1 = no render (zoom and resolution 0).
void BM_IsolatedFrames(benchmark::State& state) {
  const int resolution = int(state.range(0));
  if (resolution < 0) {
    settings(0, 0);
  } else {
    settings(3, resolution);
  }
  velt::test::SceneMachine m;
  m.frames(2);
  int64_t frames = 0;
  for (auto _ : state) {
    m.frames(1);
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  stop_async_scenes();
  settings(0, 0);
}
BENCHMARK(BM_IsolatedFrames)->Arg(-1)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulation thread's share of the asynchronous road (run with
// VELT_ASYNC_SCENES=1): one submission of a frozen scene and one poll.
void BM_AsyncSubmitAndPoll(benchmark::State& state) {
  if (!asynchronous_scene_enabled()) {
    state.SkipWithError("run with VELT_ASYNC_SCENES=1");
    return;
  }
  settings(3, int(state.range(0)));
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
  const IsolatedSceneResult r = render_isolated_scene(3);
  if (!r.world) {
    state.SkipWithError("no frozen scene");
    return;
  }
  double submit_us = 0, poll_us = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    isolated_allowed_sequence = submit_async_scene(r.world, 0, 0);
    const auto t1 = std::chrono::steady_clock::now();
    poll_async_scene();
    const auto t2 = std::chrono::steady_clock::now();
    submit_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    poll_us += std::chrono::duration<double, std::micro>(t2 - t1).count();
    ++n;
  }
  state.counters["submit_us"] = n > 0 ? submit_us / double(n) : 0;
  state.counters["poll_us"] = n > 0 ? poll_us / double(n) : 0;
  stop_async_scenes();
  settings(0, 0);
}
BENCHMARK(BM_AsyncSubmitAndPoll)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
