// The HD frame of a busy synthetic world: ground, about 1,000 object
// commands, 64 priority-3 actors (half rotated) and background 1, rendered
// from its frozen snapshot on one thread and on two at once, composed on the
// synchronous road, and frozen.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include "busy_world.h"
#include "game/render/async_scene.h"
#include "game/render/compose_hd_scene.h"
#include "game/render/row_workers.h"
#include "game/render/scene_render_queue.h"

namespace {

using namespace velt;

using bench::BusyWorld;
using bench::frozen;
using bench::HeldLayers;

void BM_WorldRender(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  for (auto _ : state) benchmark::DoNotOptimize(snapshot->render().data());
  state.counters["commands"] = double(snapshot->objects->commands.size());
}

// The same into one buffer kept from picture to picture, as the renderer's
// queue renders: the new picture's pages are neither mapped nor cleared.
void BM_WorldRenderKept(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  std::vector<uint8_t> picture;
  for (auto _ : state) {
    snapshot->render_into(picture);
    benchmark::DoNotOptimize(picture.data());
  }
}

// The three stages of a world render apart: the object replay (on a surface
// without marks, as the world render draws it), the ground and the picture
// unit's composition with the sprites sampled.
void BM_WorldStages(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  const int stage = int(state.range(1));
  const HeldLayers held(*snapshot, w, h);
  const auto& layers = held.layers;
  for (auto _ : state) {
    if (stage == 0) {
      benchmark::DoNotOptimize(snapshot->objects->render(w, h, snapshot->committed_tiles, snapshot->commit_history, false));
    } else if (stage == 1) {
      benchmark::DoNotOptimize(snapshot->ground(snapshot->camera).pixels.data());
    } else {
      benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &layers).data());
    }
  }
  state.SetLabel(stage == 0 ? "objects" : stage == 1 ? "ground" : "presentation");
}

// The whole render and its stages in turn, in one process and the same
// minutes: groups of four of each kind alternate (the first of a group
// untimed), and the counters are the medians of the single renders, in ms.
// "staged" runs the object replay, the ground and the presentation one
// after the other; "objects_after" and "presentation_after" are its parts;
// "objects_alone" and "presentation_alone" repeat one stage with the rest
// held. What a stage loses to the one before it (its data pushed out of the
// caches) shows as after against alone, which the stage benchmarks above
// never see.
void BM_WorldStagesInTurn(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  const HeldLayers held(*snapshot, w, h);
  const auto& held_layers = held.layers;
  enum { kWhole, kStaged, kObjectsAfter, kPresentationAfter, kObjectsAlone, kPresentationAlone, kKinds };
  std::vector<double> t[kKinds];
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (auto _ : state) {
    for (int group = 0; group < 4 * int(state.range(1)); ++group) {
      for (int k = 0; k < 4; ++k) {
        const auto a = Clock::now();
        if (group % 4 == 0) {
          benchmark::DoNotOptimize(snapshot->render().data());
          if (k) t[kWhole].push_back(ms(a, Clock::now()));
        } else if (group % 4 == 1) {
          auto surface = snapshot->objects->render(w, h, snapshot->committed_tiles, snapshot->commit_history, false);
          const auto b = Clock::now();
          const GroundSurface floor = snapshot->ground(snapshot->camera);
          const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
          const auto c = Clock::now();
          benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &layers).data());
          const auto d = Clock::now();
          surface.reset();
          if (k) {
            t[kStaged].push_back(ms(a, Clock::now()));
            t[kObjectsAfter].push_back(ms(a, b));
            t[kPresentationAfter].push_back(ms(c, d));
          }
        } else if (group % 4 == 2) {
          benchmark::DoNotOptimize(snapshot->objects->render(w, h, snapshot->committed_tiles, snapshot->commit_history, false));
          if (k) t[kObjectsAlone].push_back(ms(a, Clock::now()));
        } else {
          benchmark::DoNotOptimize(snapshot->presentation.render(nullptr, &held_layers).data());
          if (k) t[kPresentationAlone].push_back(ms(a, Clock::now()));
        }
      }
    }
  }
  const char* const names[kKinds] = {"whole", "staged", "objects_after", "presentation_after", "objects_alone",
                                     "presentation_alone"};
  for (int kind = 0; kind < kKinds; ++kind) {
    std::vector<double>& v = t[kind];
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    state.counters[names[kind]] = v[v.size() / 2];
  }
}

// A thread started once that runs a job each time it is woken, as the
// renderer's queue keeps its workers: its thread-locals (the picture unit,
// the ground cache and buffers) are made once, not again every pass.
class SecondThread {
 public:
  template <class Job>
  explicit SecondThread(Job job) : thread_([this, job] {
      for (;;) {
        start_.acquire();
        if (quit_) return;
        job();
        done_.release();
      }
    }) {}
  ~SecondThread() {
    quit_ = true;
    start_.release();
    thread_.join();
  }
  void start() { start_.release(); }
  void wait() { done_.acquire(); }

 private:
  std::binary_semaphore start_{0}, done_{0};
  bool quit_ = false;
  std::thread thread_;
};

// Two snapshots rendered at once, one on this thread and one on a second
// kept thread: the time of the pair.
void BM_WorldRenderTwoThreads(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld first(w, h), second(w, h);
  const auto a = frozen(first), b = frozen(second);
  SecondThread other([&] { benchmark::DoNotOptimize(b->render().data()); });
  for (auto _ : state) {
    other.start();
    benchmark::DoNotOptimize(a->render().data());
    other.wait();
  }
}

// One render alone on one thread against two at once, in one process and
// the same minutes, so that the host's phases touch all alike: groups of
// four of each kind alternate (the first of a group untimed). "one" is a
// render inside a band of the row pool (all its stages on this thread, as
// on one core); "pair" two renders at once, on this thread and a kept
// second one, sharing the pool; "pair_unsplit" two at once as two bands,
// each whole on its own thread; "queue" the renderer's own road: a stream
// of jobs through a render queue of two workers, each job rendered as the
// renderer's are (render_queued_scene), a new one submitted whenever one
// ends, so that two render at once throughout.
// Counters: medians in ms (of the pair's wall time for the pairs) and each
// pair over "one"; "pair_each" and "queue_each" are the medians of the
// single renders' own times in those pairs (start to end on their
// threads), and over "one" what the aim speaks of. The woken second thread
// is sometimes put on the processor of the thread that woke it, so that
// both renders start on one core until the scheduler moves one:
// "pair_same_cpu" counts those pairs, and "pair_same_cpu_ms" and
// "pair_apart_ms" are the medians of each sort.
void BM_WorldRenderOneOrTwo(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld first(w, h), second(w, h);
  const std::shared_ptr<const WorldSceneSnapshot> both[2] = {frozen(first), frozen(second)};
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::atomic<int> second_cpu{-1};
  double second_ms = 0;
  SecondThread other([&] {
    second_cpu.store(sched_getcpu(), std::memory_order_relaxed);
    const auto from = Clock::now();
    benchmark::DoNotOptimize(both[1]->render().data());
    second_ms = ms(from, Clock::now());
  });
  // The stream: each job's own time, by its place in the stream.
  constexpr int kStream = 8;  // the first two and the last not timed: they start or end alone
  std::counting_semaphore<> job_done{0};
  std::array<double, kStream> job_ms{};
  uint64_t sequence = 0;
  enum { kOne, kPair, kPairUnsplit, kQueue, kKinds };
  std::vector<double> t[kKinds];
  std::vector<double> pair_same_cpu, pair_apart, pair_each;
  for (auto _ : state) {
    for (int group = 0; group < kKinds * int(state.range(1)); ++group) {
      const int kind = group % kKinds;
      if (kind == kQueue) {
        // A queue for this stream only: idle workers look for work every
        // 0.2 ms for a while, which would disturb the other kinds' runs
        // (their processors never idle, a woken thread put beside its waker).
        SceneRenderQueue<AsyncSceneFrame> queue(2, 3, 4);
        int submitted = 0;
        const auto submit = [&] {
          const int job = submitted++;
          queue.submit(++sequence, [&, job] {
            const auto from = Clock::now();
            AsyncSceneFrame frame = render_queued_scene(*both[job % 2]);
            job_ms[size_t(job)] = ms(from, Clock::now());
            job_done.release();
            return frame;
          });
        };
        submit();
        submit();
        for (int ended = 0; ended < kStream; ++ended) {
          job_done.acquire();
          if (submitted < kStream) submit();
        }
        for (int job = 2; job + 1 < kStream; ++job) t[kQueue].push_back(job_ms[size_t(job)]);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const auto from = Clock::now();
        bool same_cpu = false;
        if (kind == kOne) {
          shared_row_workers().for_each_band(1, [&](uint32_t, uint32_t) { benchmark::DoNotOptimize(both[0]->render().data()); });
        } else if (kind == kPair) {
          const int cpu = sched_getcpu();
          other.start();
          benchmark::DoNotOptimize(both[0]->render().data());
          const double first_ms = ms(from, Clock::now());
          other.wait();
          same_cpu = second_cpu.load(std::memory_order_relaxed) == cpu;
          if (k) {
            pair_each.push_back(first_ms);
            pair_each.push_back(second_ms);
          }
        } else {
          shared_row_workers().for_each_band(2, [&](uint32_t begin, uint32_t end) {
            for (uint32_t n = begin; n < end; ++n) benchmark::DoNotOptimize(both[n]->render().data());
          });
        }
        if (k) {
          const double pass_ms = ms(from, Clock::now());
          t[kind].push_back(pass_ms);
          if (kind == kPair) (same_cpu ? pair_same_cpu : pair_apart).push_back(pass_ms);
        }
      }
    }
  }
  const auto median_of = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  double median[kKinds];
  for (int k = 0; k < kKinds; ++k) median[k] = median_of(t[k]);
  state.counters["one"] = median[kOne];
  state.counters["pair"] = median[kPair];
  state.counters["pair_unsplit"] = median[kPairUnsplit];
  state.counters["pair_over_one"] = median[kPair] / median[kOne];
  state.counters["unsplit_over_one"] = median[kPairUnsplit] / median[kOne];
  const double pair_each_ms = median_of(pair_each);
  state.counters["pair_each"] = pair_each_ms;
  state.counters["pair_each_over_one"] = pair_each_ms / median[kOne];
  state.counters["queue_each"] = median[kQueue];
  state.counters["queue_each_over_one"] = median[kQueue] / median[kOne];
  state.counters["pair_same_cpu"] = double(pair_same_cpu.size());
  state.counters["pair_same_cpu_ms"] = median_of(pair_same_cpu);
  state.counters["pair_apart_ms"] = median_of(pair_apart);
}

// A render called from inside a band of the row pool keeps all its stages
// on that thread: one render so, and two at once as two bands, each on its
// own thread with nothing shared but the snapshots. The pair's time against
// the one shows what two renders cost each other without the pool's turns
// (memory bandwidth, caches): with process CPU time, the pair's CPU over
// twice the one's is what they slow each other down while both run.
void BM_WorldRenderUnsplit(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto snapshot = frozen(world);
  for (auto _ : state)
    shared_row_workers().for_each_band(1, [&](uint32_t, uint32_t) { benchmark::DoNotOptimize(snapshot->render().data()); });
}

void BM_WorldRenderTwoUnsplit(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld first(w, h), second(w, h);
  const std::shared_ptr<const WorldSceneSnapshot> both[2] = {frozen(first), frozen(second)};
  for (auto _ : state) {
    shared_row_workers().for_each_band(2, [&](uint32_t begin, uint32_t end) {
      for (uint32_t k = begin; k < end; ++k) benchmark::DoNotOptimize(both[k]->render().data());
    });
  }
  state.counters["threads"] = double(shared_row_workers().threads());
}

void BM_ComposeHdScene(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = w * 2 / 3;
  BusyWorld world(w, h);
  const auto commands = world.scene.commands;
  for (auto _ : state) {
    state.PauseTiming();
    clear_hd_object_history();
    HdScene scene = world.f.capture(w, h, 1000, 77, 28);
    state.ResumeTiming();
    benchmark::DoNotOptimize(compose_hd_scene(scene, *world.f.bus, world.f.ppu).data());
  }
  clear_hd_object_history();
}

void BM_FreezeHdScene(benchmark::State& state) {
  BusyWorld world(1620, 1080);
  const auto commands = world.scene.commands;
  for (auto _ : state) {
    state.PauseTiming();
    clear_hd_object_history();
    world.scene.commands = commands;
    state.ResumeTiming();
    benchmark::DoNotOptimize(freeze_hd_scene(world.scene, *world.f.bus).get());
  }
  clear_hd_object_history();
}

// CPU time of the whole process: the work of a render's bands on every
// thread of the row pool, what one core would spend on it.
BENCHMARK(BM_WorldRender)->Arg(1080)->Arg(1620)->Arg(2160)->Arg(3240)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WorldRenderKept)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_WorldStages)->ArgsProduct({{1080, 1620, 3240}, {0, 1, 2}})->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WorldStagesInTurn)->Args({1620, 40})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderTwoThreads)->Arg(1080)->Arg(1620)->Arg(2160)->Arg(3240)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorldRenderOneOrTwo)->Args({1620, 20})->Args({3240, 10})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldRenderUnsplit)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_WorldRenderTwoUnsplit)->Arg(1620)->Arg(3240)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ComposeHdScene)->Arg(1080)->Arg(1620)->Arg(2160)->Arg(3240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreezeHdScene)->Unit(benchmark::kMicrosecond);

}  // namespace
