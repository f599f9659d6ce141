// Compile latency per function and the cache's warm start, over every
// function the finder reaches from the demo cartridge's entry, as a compile
// request would meet them: discovery and emission, the compiler process and
// the load, for each back end; the cache hit; the loader's start over the
// demo's full cache (both back-end folders) and with the lazy cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/bus.h"
#include "runtime/bus_bridge.h"
#include "selfheal/function_finder.h"
#include "selfheal/overlay_callbacks.h"
#include "selfheal/overlay_compile.h"
#include "selfheal/overlay_loader.h"
#include "selfheal/overlay_source.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kRom = 0x08000000u;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Demo {
  std::string rom;
  std::vector<korvane::Function> functions;
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(rom.data()); }
};

const Demo& demo() {
  static const Demo d = [] {
    Demo r;
    std::ifstream in(KORVANE_CARTRIDGE_DIR "/demo.gba", std::ios::binary);
    r.rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (r.rom.empty()) return r;
    korvane::FunctionFinder all(r.bytes(), r.rom.size(), kRom);
    all.add_seed({kRom, korvane::CpuMode::Arm, "", 0, false, false});
    all.run(256);
    r.functions = all.functions;
    return r;
  }();
  return d;
}

korvane::OverlayWorkItem item_for(const korvane::Function& f) {
  korvane::OverlayWorkItem item;
  item.pc = f.entry;
  item.thumb = f.mode == korvane::CpuMode::Thumb;
  item.image = demo().bytes();
  item.image_size = demo().rom.size();
  item.image_base = kRom;
  return item;
}

std::string temp_folder() {
  char tmpl[] = "/tmp/overlay-compile-bench-XXXXXX";
  return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

struct Stat {
  double sum = 0, worst = 0;
  int n = 0;
  void add(double v) {
    sum += v;
    worst = std::max(worst, v);
    ++n;
  }
  double mean() const { return n != 0 ? sum / n : 0; }
};

// The demo's cache, filled once per back end, for the warm-start cases.
std::string g_full_cache;

void compile_latency(benchmark::State& state, korvane::HealBackend backend) {
  const Demo& d = demo();
  if (d.functions.empty()) {
    state.SkipWithError("no demo.gba");
    return;
  }
  GbaOverlayCallbacks table{};
  korvane::overlay_fill_callbacks(table);
  if (g_full_cache.empty()) g_full_cache = temp_folder();
  Stat emit, process, load, total;
  int failed = 0;
  for (auto _ : state) {
    const std::string cache = temp_folder();
    for (const korvane::Function& f : d.functions) {
      const korvane::OverlayWorkItem item = item_for(f);
      auto t0 = Clock::now();
      uint32_t end = 0;
      const std::string text = korvane::emit_overlay_c(item.pc, item.thumb, item.image, item.image_size, kRom, &end);
      const double emit_ms = ms_since(t0);
      korvane::OverlayCompiled out;
      std::string error;
      t0 = Clock::now();
      if (!korvane::overlay_compile_one(item, cache, &table, true, backend, &out, &error)) {
        ++failed;
        std::fprintf(stderr, "%08X: %s\n", item.pc, error.c_str());
        continue;
      }
      const double all_ms = ms_since(t0);
      // The load alone: a copy has its own inode, so dlopen maps it afresh.
      char stem[40];
      std::snprintf(stem, sizeof stem, "%08X_%08X_%c", unsigned(out.pc), unsigned(out.crc), item.thumb ? 't' : 'a');
      const std::string lib = cache + "/" + stem + ".so", copy = cache + "/copy_" + stem + ".so";
      fs::copy_file(lib, copy);
      void* module = nullptr;
      void (*fn)() = nullptr;
      t0 = Clock::now();
      korvane::load_and_resolve(copy, out.pc, &table, &module, &fn, &error);
      const double load_ms = ms_since(t0);
      emit.add(emit_ms);
      load.add(load_ms);
      process.add(std::max(0.0, all_ms - emit_ms - load_ms));
      total.add(all_ms);
      // Kept for the warm start (one folder per back end, as the loader names them).
      const fs::path keep = fs::path(g_full_cache) / "demo" / korvane::heal_backend_name(backend) / "linux-x64" /
                            ("abi" + std::to_string(KORVANE_OVERLAY_ABI_VERSION) + "-ram3");
      fs::create_directories(keep);
      fs::copy_file(lib, keep / (std::string(stem) + ".so"), fs::copy_options::overwrite_existing);
    }
    fs::remove_all(cache);
  }
  state.counters["functions"] = double(d.functions.size());
  state.counters["failed"] = failed;
  state.counters["emit_mean_ms"] = emit.mean();
  state.counters["emit_worst_ms"] = emit.worst;
  state.counters["process_mean_ms"] = process.mean();
  state.counters["process_worst_ms"] = process.worst;
  state.counters["load_mean_ms"] = load.mean();
  state.counters["load_worst_ms"] = load.worst;
  state.counters["total_mean_ms"] = total.mean();
  state.counters["total_worst_ms"] = total.worst;
}

void BM_CompileLatencyTcc(benchmark::State& s) { compile_latency(s, korvane::HealBackend::Tcc); }
void BM_CompileLatencyGcc(benchmark::State& s) { compile_latency(s, korvane::HealBackend::Gcc); }
BENCHMARK(BM_CompileLatencyTcc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompileLatencyGcc)->Unit(benchmark::kMillisecond)->Iterations(1);

// overlay_compile_one of a function whose library is cached and loaded: no
// process, the emission and checksum, a dlopen of a mapped library.
void BM_CacheHit(benchmark::State& state) {
  const Demo& d = demo();
  if (d.functions.empty()) {
    state.SkipWithError("no demo.gba");
    return;
  }
  GbaOverlayCallbacks table{};
  korvane::overlay_fill_callbacks(table);
  const std::string cache = temp_folder();
  const korvane::OverlayWorkItem item = item_for(d.functions.front());
  korvane::OverlayCompiled out;
  std::string error;
  if (!korvane::overlay_compile_one(item, cache, &table, true, korvane::HealBackend::Tcc, &out, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    const bool ok = korvane::overlay_compile_one(item, cache, &table, false, korvane::HealBackend::Tcc, &out, &error);
    benchmark::DoNotOptimize(ok);
  }
  fs::remove_all(cache);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

// overlay_loader_init over the demo's full cache: both back-end folders the
// latency cases filled, copied afresh before every start so that every
// library is mapped anew, as in a new process.
void warm_start(benchmark::State& state, bool lazy) {
  if (g_full_cache.empty() || !fs::exists(fs::path(g_full_cache) / "demo")) {
    state.SkipWithError("run the compile-latency cases first");
    return;
  }
  const Demo& d = demo();
  gba::GbaBus bus;
  bus.set_rom(reinterpret_cast<const uint8_t*>(d.rom.data()), d.rom.size());
  korvane::set_active_bus(&bus);
  if (lazy)
    setenv("KORVANE_HEAL_LAZY_CACHE", "1", 1);
  else
    unsetenv("KORVANE_HEAL_LAZY_CACHE");
  unsetenv("KORVANE_HEAL_CACHE");
  uint64_t libraries = 0;
  for (const auto& e : fs::recursive_directory_iterator(g_full_cache))
    if (e.path().extension() == ".so") ++libraries;
  // The start line, once per start, would drown the figures.
  std::fflush(stdout);
  const int saved_out = dup(1);
  const int null_out = open("/dev/null", O_WRONLY);
  dup2(null_out, 1);
  for (auto _ : state) {
    state.PauseTiming();
    korvane::overlay_loader_shutdown();
    const std::string base = temp_folder();
    fs::copy(g_full_cache + "/demo", base + "/demo", fs::copy_options::recursive);
    state.ResumeTiming();
    korvane::overlay_loader_init(base, "demo", nullptr);
    state.PauseTiming();
    korvane::overlay_loader_shutdown();
    fs::remove_all(base);
    state.ResumeTiming();
  }
  std::fflush(stdout);
  dup2(saved_out, 1);
  close(saved_out);
  close(null_out);
  unsetenv("KORVANE_HEAL_LAZY_CACHE");
  korvane::set_active_bus(nullptr);
  state.counters["libraries"] = double(libraries);
}

void BM_WarmStartFullCache(benchmark::State& s) { warm_start(s, false); }
void BM_WarmStartLazyCache(benchmark::State& s) { warm_start(s, true); }
BENCHMARK(BM_WarmStartFullCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WarmStartLazyCache)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
