// Object replay: a busy synthetic frame of all four kinds replayed on the
// native scene and drawn into the HD layer at the renderer's three outputs,
// and each primitive on its own (items = written pixels).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "game/render/row_workers.h"
#include "game/surfaces/object_surface.h"
#include "game/surfaces/plane_pool.h"
#include "game/surfaces/rect_surface_rows.h"
#include "game/surfaces/surface_kernels.h"
#include "form_alternation.h"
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
// The kernel build range(1) names (0 baseline, 1 AVX2, 2 AVX-512), or null
// with the benchmark skipped where this CPU does not run it.
const SurfaceKernels* kernel_build(benchmark::State& state) {
  const SurfaceKernels* builds[] = {&baseline_surface_kernels(), avx2_surface_kernels(), avx512_surface_kernels()};
  const SurfaceKernels* k = builds[state.range(1)];
  if (!k) state.SkipWithError("kernel build not run by this CPU");
  return k;
}

// The busy frame's HD layer on each kernel build the CPU runs (range(1):
// 0 baseline, 1 AVX2, 2 AVX-512), for pairs timed in the same minutes
// (--benchmark_enable_random_interleaving).
void BM_HdBusyFrameOnKernels(benchmark::State& state) {
  const SurfaceKernels* kernels = kernel_build(state);
  if (!kernels) return;
  use_surface_kernels(kernels);
  replay_hd(state, 28, -1);
  use_surface_kernels(nullptr);
}
BENCHMARK(BM_HdBusyFrameOnKernels)->ArgsProduct({{1620, 3240}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// The quads of the busy frame on the fastest kernels, their column merge
// the baseline's reads and masks (range(1) = 0) or the fastest build's own
// (1), for pairs in the same minutes.
void BM_HdTexturedQuadOnMerge(benchmark::State& state) {
  SurfaceKernels k = surface_kernels();
  if (state.range(1) == 0) k.merge_lines = baseline_surface_kernels().merge_lines;
  use_surface_kernels(&k);
  replay_hd(state, 28, 28);
  use_surface_kernels(nullptr);
}
BENCHMARK(BM_HdTexturedQuadOnMerge)->ArgsProduct({{1620, 3240}, {0, 1}})->Unit(benchmark::kMillisecond);

// The frame's commands of one kind (or all, -1) at w x h drawn on an old
// and a new form (use(false), use(true)), alternating pass by pass in one
// process, so that the machine's slow and fast phases fall on both:
// counters are the medians of each (ms) and of the pass pairs' ratio (new
// / old).
template <class Use>
void alternate_forms(benchmark::State& state, uint32_t w, int kind, Use&& use) {
  const auto frame = busy_frame(28, kind);
  auto surface = std::make_unique<ObjectSurface>(test::object_rom(), zero_bitmap(), w, w * 2 / 3);
  surface->mirror_native_writes = false;
  auto pass = [&](bool now) {
    use(now);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& c : frame) {
      try {
        surface->draw_fine(c.view());
      } catch (const std::exception&) {
      }
    }
    benchmark::DoNotOptimize(surface->surface.pixels.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<double> t_old, t_now, ratio;
  for (auto _ : state) {
    const bool now_first = (t_old.size() & 1) != 0;
    const double a = now_first ? 0 : pass(false), b = pass(true), c = now_first ? pass(false) : a;
    t_old.push_back(c);
    t_now.push_back(b);
    ratio.push_back(b / c);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["old_ms"] = median(t_old) * 1e3;
  state.counters["new_ms"] = median(t_now) * 1e3;
  state.counters["ratio"] = median(ratio);
}

// alternate_forms over kernels `old` and `now`.
void alternate_kernels(benchmark::State& state, uint32_t w, int kind, const SurfaceKernels& old,
                       const SurfaceKernels& now) {
  alternate_forms(state, w, kind, [&](bool on) { use_surface_kernels(on ? &now : &old); });
  use_surface_kernels(nullptr);
}

// The quads of the busy frame (range(2) = 28) or the whole frame (-1) at
// range(0) with the column lines drawn one a pass (old) and two a pass (new,
// the fastest build's own), alternating pass by pass in one process.
// range(1) = 1 draws one a pass in both (the ratio's noise).
void BM_HdTexturedQuadOnPairs(benchmark::State& state) {
  SurfaceKernels one = surface_kernels(), two = surface_kernels();
  one.linear_texel_pairs = nullptr;
  if (state.range(1) == 1) two.linear_texel_pairs = nullptr;
  alternate_kernels(state, uint32_t(state.range(0)), int(state.range(2)), one, two);
}
BENCHMARK(BM_HdTexturedQuadOnPairs)
    ->ArgsProduct({{1620, 3240}, {0, 1}, {28, -1}})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// The quads of the busy frame (range(2) = 28) or the whole frame (-1) at
// range(0) with the row-mode lines drawn a call a line (old) and a run a
// call (new, the fastest build's own), alternating pass by pass in one
// process. range(1) = 1 draws a call a line in both (the ratio's noise).
void BM_HdTexturedQuadOnRowRuns(benchmark::State& state) {
  SurfaceKernels one = surface_kernels(), run = surface_kernels();
  one.linear_rows = nullptr;
  if (state.range(1) == 1) run.linear_rows = nullptr;
  alternate_kernels(state, uint32_t(state.range(0)), int(state.range(2)), one, run);
}
BENCHMARK(BM_HdTexturedQuadOnRowRuns)
    ->ArgsProduct({{1620, 3240}, {0, 1}, {28, -1}})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// The textured triangles (range(2) = 19) or the whole frame (-1) at
// range(0) with the triangle rows drawn one at a time (old) and several in
// lanes (new, the fastest build's own); range(1) = 1 draws them one at a
// time in both (the ratio's noise).
void BM_HdTexturedTriangleOnLanes(benchmark::State& state) {
  SurfaceKernels old = surface_kernels(), now = surface_kernels();
  old.triangle_rows = nullptr;
  if (state.range(1) == 1) now.triangle_rows = nullptr;
  alternate_kernels(state, uint32_t(state.range(0)), int(state.range(2)), old, now);
}
BENCHMARK(BM_HdTexturedTriangleOnLanes)
    ->ArgsProduct({{1620, 3240}, {0, 1}, {19, -1}})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// The flat triangles (range(2) = 3), the rectangles (20) or the whole frame
// (-1) at range(0) with the row fills of the baseline (old) and the fastest
// build's own (new), alternating pass by pass in one process; range(1) = 1
// takes the fastest in both (the ratio's noise).
void BM_HdRowFillsOnRoads(benchmark::State& state) {
  const bool same = state.range(1) == 1;
  alternate_forms(state, uint32_t(state.range(0)), int(state.range(2)), [&](bool on) {
    use_flat_rows(on || same ? nullptr : &flat_rows_baseline);
    use_table_rows(on || same ? nullptr : &table_rows_baseline);
  });
  use_flat_rows(nullptr);
  use_table_rows(nullptr);
}
BENCHMARK(BM_HdRowFillsOnRoads)
    ->ArgsProduct({{1620, 3240}, {0, 1}, {3, 20, -1}})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond);

// The whole world render (objects, ground and presentation) with the
// triangle rows in lanes (the fastest build's own) on and off, alternating
// in one process (form_alternation.h).
void BM_WorldRenderTriangleLanes(benchmark::State& state) {
  static const SurfaceKernels rows = [] {
    SurfaceKernels k = surface_kernels();
    k.triangle_rows = nullptr;
    return k;
  }();
  bench::presentations_with_and_without(state, [](bool on) { use_surface_kernels(on ? nullptr : &rows); }, true);
}
BENCHMARK(BM_WorldRenderTriangleLanes)
    ->Args({1620, 1, 40})
    ->Args({1620, 0, 40})
    ->Args({3240, 1, 12})
    ->Args({3240, 0, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One texel pass over rows of range(0) pixels on kernel build range(1), a
// thousand rows of differing starts from a 16 KiB block (items = pixels).
void BM_TexelPass(benchmark::State& state, bool linear) {
  const SurfaceKernels* k = kernel_build(state);
  if (!k) return;
  const int64_t n = state.range(0);
  std::vector<uint8_t> block(16384 + 64), out(size_t(n) + 64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  std::vector<int64_t> position(size_t(n) + 8);
  for (int64_t j = 0; j < n; ++j) position[size_t(j)] = 1000 + j * 43690;
  for (auto _ : state) {
    for (int64_t row = 0; row < 1000; ++row) {
      if (linear) {
        k->linear_texels(out.data(), 1, position.data(), n, block.data(), 1000, int64_t{1} << 30, (row & 63) << 32, 24000 + row, (row & 31) << 32,
            row * 3, 0);
      } else {
        const int64_t d = (n * 0xA00000) << 16;
        k->stepped_texels(out.data(), n, block.data(), row & 255, 0, row * 977, d / 7 + row, row * 131, d / 5, d);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000 * n);
}
BENCHMARK_CAPTURE(BM_TexelPass, stepped, false)->ArgsProduct({{6, 20, 60}, {0, 1, 2}});
BENCHMARK_CAPTURE(BM_TexelPass, linear, true)->ArgsProduct({{6, 20, 60}, {0, 1, 2}});

// The table pass over rectangle rows of range(0) pixels on build range(1).
void BM_TablePass(benchmark::State& state) {
  const SurfaceKernels* k = kernel_build(state);
  if (!k) return;
  const int64_t n = state.range(0);
  uint8_t table[128];
  for (int i = 0; i < 128; ++i) table[i] = uint8_t(i * 5 + 1);
  std::vector<uint8_t> index(static_cast<size_t>(n)), out(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) index[size_t(j)] = uint8_t(j * 127 / n);
  for (auto _ : state) {
    for (int row = 0; row < 1000; ++row) {
      k->table_texels(out.data(), index.data(), n, table);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000 * n);
}
BENCHMARK(BM_TablePass)->ArgsProduct({{40, 200, 1000}, {0, 1, 2}});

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
BENCHMARK(BM_HdTexturedTriangle)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond);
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

namespace {
// A plane of range(0) bytes (a 4K picture's 3240x2160x3 and a surface
// plane's 3240x2160) that the allocator maps anew, as the first pictures
// after a resize get: large blocks are mapped and unmapped each time from
// here on in this process (the allocator otherwise keeps freed ones mapped).
void BM_NewPlaneOnNewPages(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const size_t bytes = size_t(state.range(0));
  velt::drop_surface_planes();
  const long faults = minor_faults();
  for (auto _ : state) {
    std::vector<uint8_t> plane =
        state.range(1) != 0 ? velt::take_surface_plane_uncleared(bytes) : velt::take_surface_plane(bytes);
    benchmark::DoNotOptimize(plane.data());
    velt::give_surface_plane(std::move(plane));
    velt::drop_surface_planes();
  }
  state.counters["page_faults"] = double(minor_faults() - faults) / double(state.iterations());
}
BENCHMARK(BM_NewPlaneOnNewPages)
    ->ArgsProduct({{3240 * 2160, 3240 * 2160 * 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
