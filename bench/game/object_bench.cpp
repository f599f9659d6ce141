// Object replay: a busy synthetic frame of all four kinds replayed on the
// native scene and drawn into the HD layer at the renderer's three outputs,
// and each primitive on its own (items = written pixels).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "game/render/row_workers.h"
#include "game/surfaces/object_surface.h"
#include "game/surfaces/plane_pool.h"
#include "object_rom.h"
#include "random_commands.h"

namespace {

using namespace velt;

const std::vector<uint8_t>& zero_bitmap() {
  static const std::vector<uint8_t> b(kObjectBitmapSize, 0);
  return b;
}

// About 1,000 commands; extent 28 covers the bitmap about 1.5 times, 40 about 3.
std::vector<test::OwnedTestCommand> busy_frame(int extent, int kind = -1) {
  std::vector<test::OwnedTestCommand> out;
  for (const auto& c : test::random_commands(77, kind < 0 ? 1000 : 4000, {.wild = false, .max_extent = extent})) {
    if (kind < 0 || c.packet[0] == kind) out.push_back(c);
  }
  if (kind >= 0 && out.size() > 1000) out.resize(1000);
  return out;
}

void replay_native(benchmark::State& state, int extent, int kind) {
  const auto frame = busy_frame(extent, kind);
  uint64_t pixels = 0, failures = 0;
  for (auto _ : state) {
    NativeObjectScene scene(test::object_rom(), zero_bitmap());
    for (const auto& c : frame) {
      try {
        pixels += scene.draw(c.view());
      } catch (const std::exception&) {
        ++failures;
      }
    }
    benchmark::DoNotOptimize(scene.object_bitmap.data());
  }
  state.SetItemsProcessed(int64_t(pixels));
  state.counters["failed_commands"] = double(failures) / double(state.iterations());
  state.counters["coverage"] = double(pixels) / double(state.iterations()) / 38400.0;
  state.counters["ns_per_pixel"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// HD pixel writes of one pass, overdraw included: counted once, untimed.
uint64_t hd_writes(const std::vector<test::OwnedTestCommand>& frame, uint32_t w, uint32_t h) {
  ObjectSurface s(test::object_rom(), zero_bitmap(), w, h);
  s.mirror_native_writes = false;
  uint64_t n = 0;
  for (const auto& c : frame) {
    std::fill(s.surface.written.begin(), s.surface.written.end(), 0);
    try {
      s.draw_fine(c.view());
    } catch (const std::exception&) {
    }
    n += uint64_t(std::count(s.surface.written.begin(), s.surface.written.end(), 1));
  }
  return n;
}

void replay_hd(benchmark::State& state, int extent, int kind) {
  const auto frame = busy_frame(extent, kind);
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  auto surface = std::make_unique<ObjectSurface>(test::object_rom(), zero_bitmap(), w, h);
  surface->mirror_native_writes = false;
  for (auto _ : state) {
    for (const auto& c : frame) {
      try {
        surface->draw_fine(c.view());
      } catch (const std::exception&) {
      }
    }
    benchmark::DoNotOptimize(surface->surface.pixels.data());
  }
  static std::map<std::tuple<int, int, uint32_t>, uint64_t> counted;
  auto [at, fresh] = counted.try_emplace({extent, kind, w}, 0);
  if (fresh) at->second = hd_writes(frame, w, h);
  const double writes = double(at->second);
  state.counters["coverage"] = writes / (double(w) * h);
  state.counters["ns_per_px_write"] =
      benchmark::Counter(writes * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NativeReplayBusyFrame(benchmark::State& s) { replay_native(s, 28, -1); }
void BM_NativeReplayTripleFrame(benchmark::State& s) { replay_native(s, 40, -1); }
void BM_NativeFlatTriangle(benchmark::State& s) { replay_native(s, 28, 3); }
void BM_NativeTexturedTriangle(benchmark::State& s) { replay_native(s, 28, 19); }
void BM_NativeRectangle(benchmark::State& s) { replay_native(s, 28, 20); }
void BM_NativeTexturedQuad(benchmark::State& s) { replay_native(s, 28, 28); }
void BM_HdBusyFrame(benchmark::State& s) { replay_hd(s, 28, -1); }
void BM_HdFlatTriangle(benchmark::State& s) { replay_hd(s, 28, 3); }
void BM_HdTexturedTriangle(benchmark::State& s) { replay_hd(s, 28, 19); }
void BM_HdRectangle(benchmark::State& s) { replay_hd(s, 28, 20); }
void BM_HdTexturedQuad(benchmark::State& s) { replay_hd(s, 28, 28); }

// The busy frame's commands that draw without failing at w x h, as owned
// commands: a failure stops a whole frame.
std::vector<OwnedObjectCommand> clean_frame(int extent, uint32_t w, uint32_t h) {
  ObjectSurface scratch(test::object_rom(), zero_bitmap(), w, h);
  std::vector<OwnedObjectCommand> out;
  for (const auto& c : busy_frame(extent)) {
    try {
      scratch.draw_ordinary(c.view());
      out.emplace_back(c.view(), ObjectMotionIdentity{});
    } catch (const std::exception&) {
    }
  }
  return out;
}

// The frame as a snapshot renders it (native draw, then the HD rows), on
// range(1) threads; a new surface per frame, as a render makes one, on
// planes kept from the frame before (range(2) = 1) or on fresh ones.
void BM_HdFrameOnThreads(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  const auto frame = clean_frame(28, w, h);
  RowWorkers workers(unsigned(state.range(1)));
  const bool reuse = state.range(2) != 0;
  drop_surface_planes();
  const long faults = minor_faults();
  for (auto _ : state) {
    {
      ObjectSurface surface(test::object_rom(), zero_bitmap(), w, h);
      try {
        surface.draw_ordinary_all(frame, workers);
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        break;
      }
      benchmark::DoNotOptimize(surface.surface.pixels.data());
    }
    if (!reuse) drop_surface_planes();
  }
  state.counters["commands"] = double(frame.size());
  state.counters["page_faults"] = double(minor_faults() - faults) / double(state.iterations());
}
BENCHMARK(BM_HdFrameOnThreads)
    ->ArgsProduct({{1620, 3240}, {1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_NativeReplayBusyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeReplayTripleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeFlatTriangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeTexturedTriangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeRectangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NativeTexturedQuad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HdBusyFrame)->Arg(1080)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdFlatTriangle)->Arg(1620)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdTexturedTriangle)->Arg(1620)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdRectangle)->Arg(1620)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdTexturedQuad)->Arg(1620)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// A bitmap of many values, as a busy game frame leaves it (no all-equal fill).
const std::vector<uint8_t>& patterned_bitmap() {
  static const std::vector<uint8_t> b = [] {
    std::vector<uint8_t> v(velt::kObjectBitmapSize);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 29 + (i >> 9));
    return v;
  }();
  return b;
}

// A render's new surface alone: on kept planes (range(1) = 1) or fresh ones,
// on range(2) threads, from the all-zero bitmap (range(3) = 0) or a patterned one.
void BM_NewSurface(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  const bool reuse = state.range(1) != 0;
  velt::RowWorkers workers(unsigned(state.range(2)));
  const auto& initial = state.range(3) != 0 ? patterned_bitmap() : zero_bitmap();
  velt::drop_surface_planes();
  for (auto _ : state) {
    {
      velt::ObjectSurface surface(velt::test::object_rom(), initial, w, h, workers);
      benchmark::DoNotOptimize(surface.surface.pixels.data());
    }
    if (!reuse) velt::drop_surface_planes();
  }
}
BENCHMARK(BM_NewSurface)
    ->ArgsProduct({{1620, 3240}, {0, 1}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
