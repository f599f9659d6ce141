// "run_frames" of the scene cartridge over --tcp with isolated rendering at
// 1080 lines on the asynchronous road (the program built with the scene
// routine translated), beside the same run going on its own. A headless run
// has no way to choose the zoom and resolution (the menu and the debug port
// set them), so the run's own frame rate while it runs freely ("continue",
// frames counted over the same wall time, in alternating rounds) is the
// headless figure: the same slices on the same worker, without the
// requests. VELT_BENCH_FRAMES sets the length (default 300).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/cartridge_run.h"
#include "app/tcp_child.h"

#ifdef KORVANE_SCENE_PROGRAM_PATH
namespace {

using app_test::value_of;

int frames_asked() {
  const char* n = std::getenv("VELT_BENCH_FRAMES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 300;
}

uint64_t frame_of(app_test::TcpChild& child) {
  const std::string s = child.ask("{\"cmd\":\"run_status\"}");
  const std::string f = value_of(s, "vblank_starts");
  return f.empty() ? 0 : std::stoull(f);
}

// arg 0: resolution (0 = isolated rendering off altogether).
void BM_IsolatedRunFramesTcpVsFree(benchmark::State& state) {
  const int resolution = int(state.range(0));
  const int frames = frames_asked();
  double tcp = 0, free_frames = 0, free_seconds = 0;
  for (auto _ : state) {
    app_test::TempDir dir, scratch;
    app_test::TcpChild child(scratch);
    std::vector<std::string> argv = app_test::cartridge_command("scene", dir.path(), {});
    argv[0] = KORVANE_SCENE_PROGRAM_PATH;
    std::vector<std::string> env = {"KORVANE_RESUMABLE_CART_IRQ=1"};
    if (resolution > 0) env.insert(env.end(), {"VELT_ISOLATED_SCENE_RENDER=1", "VELT_ASYNC_SCENES=1"});
    if (!child.start(argv, "--tcp", env, dir.path())) return state.SkipWithError(child.error().c_str());
    if (resolution > 0) {
      child.ask("{\"cmd\":\"velt_hd_resolution\",\"value\":" + std::to_string(resolution) + "}");
      child.ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}");
    }
    child.ask("{\"cmd\":\"run_frames\",\"n\":30}");
    // Rounds of each, alternating, so a change of load hits both alike.
    double t = 0, r = 0;
    for (int round = 0; round < 4; ++round) {
      const auto t0 = std::chrono::steady_clock::now();
      if (value_of(child.ask("{\"cmd\":\"run_frames\",\"n\":" + std::to_string(frames / 4) + "}"), "ok") != "true") {
        return state.SkipWithError("run_frames failed");
      }
      const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const uint64_t f0 = frame_of(child);
      const auto r0 = std::chrono::steady_clock::now();
      child.ask("{\"cmd\":\"continue\"}");
      std::this_thread::sleep_for(std::chrono::duration<double>(d));
      const uint64_t f1 = frame_of(child);
      r += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
      child.ask("{\"cmd\":\"pause\"}");
      free_frames += double(f1 - f0);
      t += d;
    }
    child.ask("{\"cmd\":\"quit\"}");
    child.finish();
    tcp += t;
    free_seconds += r;
    state.SetIterationTime(t + r);
  }
  const double n = double(state.iterations()) * (frames / 4 * 4);
  state.counters["tcp_fps"] = n / tcp;
  state.counters["free_fps"] = free_frames / free_seconds;
  state.counters["tcp_over_free"] = (n / tcp) / (free_frames / free_seconds);
}
BENCHMARK(BM_IsolatedRunFramesTcpVsFree)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
#endif
