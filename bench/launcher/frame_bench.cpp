// The launcher window's frames: one launcher run per page on the X server in
// DISPLAY with Mesa's software OpenGL, timed by the frame loop's observer.
// Run it as: tests/host/with_xvfb.sh --size 2400x1800x24 launcher_bench
//   --benchmark_filter=Frame   (LP_NUM_THREADS picks llvmpipe's threads; 4
//   when unset).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/script/launcher_debug.h"
#include "launcher/window/launcher_window.h"

namespace fs = std::filesystem;

namespace {

struct Samples {
  std::vector<double> imgui, gl, frame;
};
Samples g_samples;

void observe(double imgui_ms, double gl_ms, double frame_ms) {
  g_samples.imgui.push_back(imgui_ms);
  g_samples.gl.push_back(gl_ms);
  g_samples.frame.push_back(frame_ms);
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// One launcher run drawing `page` for 600 frames at 1100 x 880.
void run_page(benchmark::State& state, const char* script) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no DISPLAY: run under tests/host/with_xvfb.sh");
    return;
  }
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("LP_NUM_THREADS", "4", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path dir = fs::temp_directory_path() / ("launcher-frame-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string config = (dir / "config.ini").string();
  const std::string binds = (dir / "keybinds.ini").string();
  // The switch is read once: read it now, then hand each run its script.
  launcher_debug_init();
  for (auto _ : state) {
    OstrikLauncherCHostInfo info{};
    info.title = "Bench Game";
    info.machine_name = "GAME BOY ADVANCE";
    info.system_id = "gba";
    info.max_players = 1;
    info.config_path = config.c_str();
    info.binds_path = binds.c_str();
    info.avail_screen_kind = 1;
    info.avail_bios = 1;
    info.media_noun = "ROM";
    OstrikLauncherCSettings settings{};
    settings.window_scale = 3;
    settings.volume = 100;
    char chosen[1024] = {};
    g_samples = Samples{};
    launcher_debug_init_text(script);
    launcher_frame_observer = observe;
    ostrik_launcher_run_window("Bench", &settings, &info, nullptr, nullptr, chosen, sizeof chosen);
    launcher_frame_observer = nullptr;
  }
  fs::remove_all(dir);
  // The first frames build the atlas and warm the driver up.
  for (std::vector<double>* v : {&g_samples.imgui, &g_samples.gl, &g_samples.frame}) {
    if (v->size() > 20) v->erase(v->begin(), v->begin() + 20);
  }
  state.counters["frames"] = static_cast<double>(g_samples.frame.size());
  state.counters["imgui_mean_ms"] = mean(g_samples.imgui);
  state.counters["imgui_p99_ms"] = p99(g_samples.imgui);
  state.counters["gl_mean_ms"] = mean(g_samples.gl);
  state.counters["gl_p99_ms"] = p99(g_samples.gl);
  state.counters["frame_mean_ms"] = mean(g_samples.frame);
  state.counters["frame_p99_ms"] = p99(g_samples.frame);
  std::fprintf(stderr, "[bench] LP_NUM_THREADS=%s\n", std::getenv("LP_NUM_THREADS"));
}

void BM_FrameDashboard(benchmark::State& state) { run_page(state, "wait:620;quit"); }
void BM_FrameSettings(benchmark::State& state) { run_page(state, "view:settings;wait:620;quit"); }

BENCHMARK(BM_FrameDashboard)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FrameSettings)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
