// A launcher run's own costs: the pad poll each frame, the colour key of a
// picture, and the run window's work around a window (through a fake table).
#include <SDL.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/images/launcher_images.h"
#include "launcher/input/launcher_input.h"
#include "launcher/input/virtual_pad.h"
#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_model.h"
#include "launcher/run/launcher_platform.h"
#include "launcher/launcher_test_files.h"

namespace {

// Atomic because SDL may allocate on threads of its own.
std::atomic<long> g_sdl_allocations{0};
// SDL's own functions are kept in globals because the replacements are plain function pointers and
// can't capture anything.
SDL_malloc_func g_malloc;
SDL_calloc_func g_calloc;
SDL_realloc_func g_realloc;
SDL_free_func g_free;

// Runs once per process, though the poll benchmark enters it for each argument. A second pass
// would read the counting functions back as the originals, and each would then call itself without
// end. Frees are passed on uncounted.
void count_sdl_allocations() {
  static bool done = false;
  if (done) return;
  done = true;
  SDL_GetMemoryFunctions(&g_malloc, &g_calloc, &g_realloc, &g_free);
  SDL_SetMemoryFunctions(
      [](size_t n) { return ++g_sdl_allocations, g_malloc(n); },
      [](size_t a, size_t b) { return ++g_sdl_allocations, g_calloc(a, b); },
      [](void* p, size_t n) { return ++g_sdl_allocations, g_realloc(p, n); }, [](void* p) { g_free(p); });
}

void BM_InputPoll(benchmark::State& state) {
  count_sdl_allocations();
  SDL_Init(SDL_INIT_GAMECONTROLLER);
  std::vector<SDL_Joystick*> pads;
  for (int i = 0; i < state.range(0); ++i) {
    pads.push_back(SDL_JoystickOpen(launcher_test::attach_virtual_pad("Bench Pad")));
  }
  // Eight records are enough for the largest case, Arg(8).
  LauncherPadInfo records[8];
  ::fflush(stderr);
  // Standard error is closed only around the first poll, which opens the pads and logs them. The
  // descriptor is duplicated first so that it can be put back, and the flush before it keeps
  // earlier output from being lost.
  const int saved = ::dup(2);
  ::close(2);  // the opened lines
  launcher_input_poll(records, 8, 0);
  ::dup2(saved, 2);
  ::close(saved);
  // Read after that first poll, so the counter covers the timed loop alone. It is a total over all
  // iterations, not a figure per poll.
  const long before = g_sdl_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(launcher_input_poll(records, 8, 0));
    benchmark::DoNotOptimize(launcher_input_gamepad_at_rest(records[0].instance_id));
  }
  state.counters["allocations"] = static_cast<double>(g_sdl_allocations.load() - before);
  // The launcher lets go of its pads before the handles opened here are closed and the devices
  // detached. Index 0 is detached each time because the remaining devices move down.
  launcher_input_shutdown();
  for (SDL_Joystick* j : pads) SDL_JoystickClose(j);
  while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
  SDL_Quit();
}
BENCHMARK(BM_InputPoll)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_ColorKey1024(benchmark::State& state) {
  std::vector<unsigned char> px(1024 * 1024 * 4);
  // Spreads varied bytes over the picture instead of one flat colour: i = 100 gives 13100 >> 3 =
  // 1637, stored as 101. The buffer is filled once, so later passes work on whatever the earlier
  // ones left in it.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 131 >> 3);
  for (auto _ : state) {
    launcher_image_colorkey(px.data(), 1024, 1024, 24);
    // Makes the compiler treat the pixels as read, so it can't drop the work.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ColorKey1024)->Unit(benchmark::kMillisecond);

// The run window's part without a window: size file, model with a 1 MiB
// ROM, binds, commit and the settings save.
void BM_RunWindowAroundTheWindow(benchmark::State& state) {
  const auto dir = launcher_test::fresh_folder("run-bench");
  // The commit writes rom.cfg in the working and the program folder.
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  launcher_set_program_folder(dir.c_str());
  // Kept as named strings because info stores only their c_str pointers, which must stay valid
  // through the loop.
  const std::string config = (dir / "config.ini").string();
  const std::string binds = (dir / "keybinds.ini").string();
  const std::string rom = (dir / "game.gba").string();
  launcher_test::put(rom, std::string(1 << 20, '\x5A'));
  launcher_test::put(dir / "launcher-window.ini", "logical_width=1000\nlogical_height=800\n");
  LauncherWindowOps ops{};
  ops.platform_open = [](LauncherPlatform*, const char*, int, int) { return 1; };
  // Stands where the real window would run and returns at once. A volume of 50 becomes 60 and any
  // other becomes 50, so the settings that leave always differ from those that came in.
  ops.backend_run = [](LauncherPlatform* p, LauncherModel* m, const LauncherTheme*) {
    p->layout_w = 1000, p->layout_h = 800;
    m->settings.volume = m->settings.volume == 50 ? 60 : 50;
    return 1;
  };
  launcher_set_window_ops(&ops);
  OstrikLauncherCHostInfo info{};
  info.machine_name = "GAME BOY ADVANCE";
  info.system_id = "gba";
  info.max_players = 1;
  info.config_path = config.c_str();
  info.binds_path = binds.c_str();
  static const char* const kSha1[] = {"0000000000000000000000000000000000000000"};
  // With an expected SHA-1 (as this game's seam gives one) the ROM is hashed.
  info.expected_sha1 = state.range(0) != 0 ? kSha1 : nullptr;
  info.expected_sha1_count = state.range(0) != 0 ? 1 : 0;
  OstrikLauncherCSettings settings{};
  char out[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrik_launcher_run_window("bench", &settings, &info, nullptr, rom.c_str(), out, sizeof out));
  }
  launcher_set_window_ops(nullptr);
  launcher_set_program_folder(nullptr);
  // The old working folder comes back before the bench folder is deleted. Otherwise the process
  // would sit in a removed folder and current_path would fail when the next argument starts.
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RunWindowAroundTheWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
