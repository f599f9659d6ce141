// One captured key on this game's path (the two-player store written whole)
// and one hotkey (config.ini through the INI writer): each a file
// replacement with its flush.
#include <benchmark/benchmark.h>
#include <SDL.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"

namespace fs = std::filesystem;

namespace {

struct GbaBinds {
  GbaBinds() {
    dir = fs::path("/tmp") / ("launcher-bench-binds-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "config.ini") << "[KeyMap]\nTurbo = Tab\n\n[Launcher]\nscale = 3\n";
    model = std::make_unique<LauncherModel>();
    model->profile = &kSystemProfileGba;
    launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
  }
  ~GbaBinds() { fs::remove_all(dir); }
  fs::path dir;
  std::unique_ptr<LauncherModel> model;
};

void BM_SetButtonGba(benchmark::State& state) {
  GbaBinds b;
  int n = 0;
  for (auto _ : state) {
    launcher_binds_set_button(b.model.get(), 1, 6, (++n & 1) != 0 ? SDL_SCANCODE_Q : SDL_SCANCODE_C);
  }
}
BENCHMARK(BM_SetButtonGba)->Unit(benchmark::kMicrosecond);

void BM_SetHotkey(benchmark::State& state) {
  GbaBinds b;
  int n = 0;
  for (auto _ : state) {
    launcher_binds_set_hotkey(b.model.get(), 0, (++n & 1) != 0 ? SDLK_RETURN : SDLK_F11, KMOD_LALT);
  }
}
BENCHMARK(BM_SetHotkey)->Unit(benchmark::kMicrosecond);

}  // namespace
