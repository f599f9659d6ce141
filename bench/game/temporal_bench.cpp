// Pictures between two frames of a moving busy world (the camera panned,
// 600 objects of all kinds moved, 32 actors moved and turned) against the
// plain render of one frame; the temporal probe's five pictures; the debug
// replies that carry a picture or hash one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/render/renderer_state.h"
#include "game/temporal/temporal_probe.h"
#include "temporal_world.h"

namespace {

using namespace velt;

// Read once, by the first freeze already.
const int kTemporal = ::setenv("VELT_TEMPORAL_SCENES", "1", 1);

const test::MovingWorld& world(uint32_t width) {
  static std::map<uint32_t, test::MovingWorld> made;
  auto it = made.find(width);
  if (it == made.end()) {
    test::HdSceneFixture f(11);
    it = made.emplace(width, test::moving_world(f, width, width * 2 / 3, 600, 32)).first;
  }
  return it->second;
}

void BM_PlainWorldRender(benchmark::State& state) {
  const auto& w = world(uint32_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(w.first->render());
}
BENCHMARK(BM_PlainWorldRender)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderBetweenHalf(benchmark::State& state) {
  const auto& w = world(uint32_t(state.range(0)));
  state.counters["matched_shapes"] = double(w.first->objects->matched_shapes(*w.second->objects));
  for (auto _ : state) benchmark::DoNotOptimize(w.first->render_between(*w.second, 0.5));
}
BENCHMARK(BM_RenderBetweenHalf)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjectLayerIntermediate(benchmark::State& state) {
  const auto& w = world(uint32_t(state.range(0)));
  const auto& a = *w.first;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.objects->render_intermediate(*w.second->objects, a.presentation.width,
                                                            a.presentation.height, 0.5, a.committed_tiles,
                                                            a.commit_history));
  }
}
BENCHMARK(BM_ObjectLayerIntermediate)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjectLayerPlain(benchmark::State& state) {
  const auto& w = world(uint32_t(state.range(0)));
  const auto& a = *w.first;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        a.objects->render(a.presentation.width, a.presentation.height, a.committed_tiles, a.commit_history));
  }
}
BENCHMARK(BM_ObjectLayerPlain)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->UseRealTime();

// The probe at 1620x1080: continuity, matches and five pictures hashed.
void BM_TemporalProbe(benchmark::State& state) {
  ::unsetenv("VELT_TEMPORAL_PROBE_DIR");
  const auto& w = world(1620);
  isolated_previous_scene = w.first;
  isolated_current_scene = w.second;
  for (auto _ : state) {
    const std::string answer = temporal_scene_probe();
    if (answer.find("\"ready\":true") == std::string::npos) state.SkipWithError(answer.c_str());
  }
  isolated_previous_scene.reset();
  isolated_current_scene.reset();
}
BENCHMARK(BM_TemporalProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void sink(void* user, const char* text, size_t length) { *static_cast<size_t*>(user) += length + (text[0] != 0); }

// The screenshot reply: 230,400 hexadecimal characters built in one pass.
void BM_ScreenshotReply(benchmark::State& state) {
  test::HdSceneFixture f(2);
  camera_bus = f.bus.get();
  selected_camera_zoom = 3;
  isolated_active_rgb.assign(240 * 160 * 3, 0x5A);
  size_t n = 0;
  for (auto _ : state) {
    if (handle_debug_command("{\"cmd\":\"screenshot\"}", sink, &n) != 1) state.SkipWithError("not answered");
  }
  benchmark::DoNotOptimize(n);
  camera_bus = nullptr;
  isolated_active_rgb.clear();
  selected_camera_zoom = 0;
}
BENCHMARK(BM_ScreenshotReply)->Unit(benchmark::kMicrosecond);

// "velt_hd_status" hashing the HD image handed out.
void BM_HdStatusReply(benchmark::State& state) {
  test::HdSceneFixture f(2);
  camera_bus = f.bus.get();
  selected_camera_zoom = 3;
  selected_resolution = 4;
  isolated_active_rgb.assign(240 * 160 * 3, 0x5A);
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  // This benchmark runs with temporal (so asynchronous) scenes: the HD
  // picture handed out is the shown asynchronous frame.
  isolated_async_frame = std::make_shared<const AsyncSceneFrame>(
      AsyncSceneFrame{w, h, std::vector<uint8_t>(size_t{w} * h * 3, 0x33)});
  size_t n = 0;
  for (auto _ : state) {
    if (handle_debug_command("{\"cmd\":\"velt_hd_status\"}", sink, &n) != 1) state.SkipWithError("not answered");
  }
  benchmark::DoNotOptimize(n);
  camera_bus = nullptr;
  isolated_active_rgb.clear();
  isolated_async_frame.reset();
  selected_camera_zoom = 0;
  selected_resolution = 0;
}
BENCHMARK(BM_HdStatusReply)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);

}  // namespace
