// The isolated render on the small live machine of the tests: the host
// phases of one render (VELT_SCENE_HOST_PROFILE), and whole frames per
// second with the render off, native only, synchronous HD and (run with
// VELT_ASYNC_SCENES=1) asynchronous HD.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/isolated/isolated_render.h"
#include "game/isolated/scene_host_profile.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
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
// phases in milliseconds.
void BM_IsolatedRenderPhases(benchmark::State& state) {
  setenv("VELT_SCENE_HOST_PROFILE", "1", 1);
  settings(3, int(state.range(0)));
  velt::test::SceneMachine m;
  m.to_scene_entry();
  isolated_pending = false;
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
