// The seam's skip path and the INI writer. The writer flushes every file it
// puts in place; the tmpfs runs show the same work where a flush costs
// nothing, and the last benchmark times one flush on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_seam.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch(const char* base, const char* name) {
  const fs::path dir = fs::path(base) / (std::string("launcher-bench-") + name + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string ini_lines(int lines, const char* last_section) {
  std::string text = "[KeyMap]\nFullscreen = F11\nTurbo = Tab\n\n";
  for (int i = 0; i < lines - 8; ++i) text += "Entry" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
  text += std::string("\n") + last_section + "\nscale = 2\nskip_launcher = 1\n";
  return text;
}

void BM_SeamSkipPath(benchmark::State& state) {
  const fs::path dir = scratch("/tmp", "skip");
  std::ofstream(dir / "config.ini", std::ios::binary) << ini_lines(200, "[Launcher]");
  korvane::RunOptions options{};
  options.game_title = "Velt Dudediz";
  options.config_name = "game.toml";
  const std::string prog = (dir / "VeltAdvanceOstrik").string();
  for (auto _ : state) {
    std::vector<std::string> args{prog};
    benchmark::DoNotOptimize(game_launcher_preboot(args, options));
    benchmark::DoNotOptimize(args.data());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SeamSkipPath)->Unit(benchmark::kMicrosecond);

void kv_write(benchmark::State& state, const char* base) {
  const fs::path dir = scratch(base, "ini");
  const std::string path = (dir / "config.ini").string();
  std::ofstream(path, std::ios::binary) << ini_lines(2000, "[Launcher]");
  int n = 0;
  for (auto _ : state) {
    const std::string value = (++n & 1) != 0 ? "F11" : "F12";
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Fullscreen", value.c_str());
  }
  fs::remove_all(dir);
}
void BM_IniWrite2000Lines(benchmark::State& state) { kv_write(state, "/tmp"); }
void BM_IniWrite2000LinesTmpfs(benchmark::State& state) { kv_write(state, "/dev/shm"); }
BENCHMARK(BM_IniWrite2000Lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IniWrite2000LinesTmpfs)->Unit(benchmark::kMicrosecond);

// One flush of a changed file of the same size, as the writer does it.
void BM_FlushOneFile(benchmark::State& state) {
  const fs::path dir = scratch("/tmp", "flush");
  const std::string text = ini_lines(2000, "[Launcher]");
  const int fd = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (auto _ : state) {
    state.PauseTiming();
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
    state.ResumeTiming();
    ::fsync(fd);
  }
  ::close(fd);
  fs::remove_all(dir);
}
BENCHMARK(BM_FlushOneFile)->Unit(benchmark::kMicrosecond);

}  // namespace
