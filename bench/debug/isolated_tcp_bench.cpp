// "run_frames" of the scene cartridge over --tcp with isolated rendering at
// 1080 lines on the asynchronous road (the program built with the scene
// routine translated), beside the same run going on its own. A headless run
// has no way to choose the zoom and resolution (the menu and the debug port
// set them), so the run's own frame rate while it runs freely ("continue",
// frames counted over the same wall time, in alternating rounds) is the
// headless figure: the same slices on the same worker, without the
// requests. VELT_BENCH_FRAMES sets the length (default 300).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cartridge_run.h"
#include "app/tcp_child.h"

#ifdef KORVANE_SCENE_PROGRAM_PATH
namespace {

using app_test::value_of;

struct AsyncAges {
  uint64_t shown = 0, first_median = 0, first_max = 0, median = 0, max = 0;
  // From the "async_scene_age_detail:" line.
  uint64_t frames = 0, at_most_2 = 0, settled = 0, settled_at_most_2 = 0, settled_median = 0, settled_max = 0;
  uint64_t submits_over_100us = 0, polls_over_100us = 0;
  double submit_max_us = 0, poll_max_us = 0;
};

int frames_asked() {
  const char* n = std::getenv("VELT_BENCH_FRAMES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 300;
}

// VELT_BENCH_PROGRAM names another build of the program (a before/after
// pair run in the same minute).
std::string scene_program() {
  const char* p = std::getenv("VELT_BENCH_PROGRAM");
  return p != nullptr && p[0] != '\0' ? p : KORVANE_SCENE_PROGRAM_PATH;
}

// Nanoseconds each thread of the child has run, by thread id.
std::map<std::string, double> thread_ns(pid_t pid) {
  std::map<std::string, double> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) out[task.path().filename().string()] = ns;
  }
  return out;
}

// The emulation thread's share of a stretch: of the threads there before
// it (the render workers start at the first picture), the busiest.
double emulation_ns(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  double most = 0;
  for (const auto& [tid, ns] : before) {
    const auto it = after.find(tid);
    if (it != after.end()) most = std::max(most, it->second - ns);
  }
  return most;
}

// The scene program as a child over --tcp; with a resolution (>= 0) it is
// chosen, at zoom 3, before any frame runs.
bool start_scene(app_test::TcpChild& child, const app_test::TempDir& dir, const std::vector<std::string>& env,
                 int resolution) {
  std::vector<std::string> argv = app_test::cartridge_command("scene", dir.path(), {});
  argv[0] = scene_program();
  if (!child.start(argv, "--tcp", env, dir.path())) return false;
  if (resolution >= 0) {
    child.ask("{\"cmd\":\"velt_hd_resolution\",\"value\":" + std::to_string(resolution) + "}");
    child.ask("{\"cmd\":\"velt_camera_zoom\",\"value\":3}");
  }
  return true;
}

// The processors' time so far, summed over those this benchmark may run
// on: all of it, and what the host took from them (steal), in ticks. A
// run's figures are only comparable at a like steal: the machine is a
// virtual one, and when its host is busy every thread here slows.
struct ProcessorTicks {
  double total = 0, steal = 0;
};

ProcessorTicks processor_ticks() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  const bool known = sched_getaffinity(0, sizeof mine, &mine) == 0;
  ProcessorTicks out;
  std::ifstream in("/proc/stat");
  std::string name;
  while (in >> name) {
    std::string rest;
    std::getline(in, rest);
    if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) continue;
    const int cpu = std::atoi(name.c_str() + 3);
    if (known && !CPU_ISSET(cpu, &mine)) continue;
    std::istringstream fields(rest);
    double v = 0;
    for (int k = 0; fields >> v; ++k) {
      // user nice system idle iowait irq softirq steal (guest time is inside user)
      if (k < 8) out.total += v;
      if (k == 7) out.steal += v;
    }
  }
  return out;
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
    std::vector<std::string> env = {"KORVANE_RESUMABLE_CART_IRQ=1"};
    if (resolution > 0) env.insert(env.end(), {"VELT_ISOLATED_SCENE_RENDER=1", "VELT_ASYNC_SCENES=1"});
    if (!start_scene(child, dir, env, resolution > 0 ? resolution : -1)) {
      return state.SkipWithError(child.error().c_str());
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

uint64_t age_field(const std::string& line, const char* key) {
  const size_t at = line.find(std::string(" ") + key + "=");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + std::strlen(key) + 2));
}

double age_value(const std::string& line, const char* key) {
  const size_t at = line.find(std::string(" ") + key + "=");
  return at == std::string::npos ? 0 : std::stod(line.substr(at + std::strlen(key) + 2));
}

std::string line_of(const std::string& err, const char* tag) {
  const size_t at = err.find(tag);
  return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
}

// Cores the whole child kept busy over a stretch: every thread's run time
// (those started meanwhile counted from nothing) over the wall time.
double busy_ns(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  double sum = 0;
  for (const auto& [tid, ns] : after) {
    const auto it = before.find(tid);
    sum += ns - (it != before.end() ? it->second : 0);
  }
  return sum;
}

std::vector<std::string> lines_of(const std::string& err, const char* tag) {
  std::vector<std::string> out;
  for (size_t p = err.find(tag); p != std::string::npos; p = err.find(tag, p + 1)) {
    out.push_back(err.substr(p, err.find('\n', p) - p));
  }
  return out;
}

// Where late pictures' time went, from the child's "async_scene_timeline:"
// lines (VELT_ASYNC_TIMELINE=1): the renders past their deadline; the
// median render of those that ran alone and of those that shared the
// processors with another render for over a tenth of their time; and the
// median time a job waited for a worker. Of the late renders, the medians
// of the worker's time runnable without a processor, blocked on the row
// pool's other threads (their bands; the object layer beside the ground),
// and waiting for the pool's lock.
// And of the submissions and polls over 0.1 ms ("async_scene_slow_call:"
// lines), by the largest share of their time: on a processor (their own
// work, or an interrupt), runnable without one (preempted), or neither (the
// host had taken the processor: the thread's processor time leaves the
// host's steal out, but for short stalls, which a call's processor time
// over its own span gives away).
struct TimelineSums {
  uint64_t slow_own = 0, slow_preempted = 0, slow_stolen = 0;
  uint64_t jobs = 0, late = 0;
  std::vector<double> alone_ms, shared_ms, wait_ms;
  std::vector<double> late_queued_ms, late_band_wait_ms, late_side_wait_ms, late_lock_wait_ms;
};

void add_timeline(TimelineSums& sums, const std::string& err) {
  for (const std::string& line : lines_of(err, "async_scene_slow_call:")) {
    const double us = age_value(line, "us");
    if (us <= 100) continue;
    // The readings around the call add a few microseconds of processor time.
    const double cpu = age_value(line, "cpu_us"), queued = age_value(line, "queued_us");
    const double neither = us - cpu - queued;
    // In this virtual machine the thread's clock also runs on through short
    // stalls (a loop making no calls sees hundreds a second of 0.05-0.13 ms,
    // counted as its own time): processor time well over the call's own
    // span came from a stall that went on past the call, not its work.
    if (cpu > us + 10) {
      ++sums.slow_stolen;
    } else if (cpu >= queued && cpu >= neither) {
      ++sums.slow_own;
    } else if (queued >= neither) {
      ++sums.slow_preempted;
    } else {
      ++sums.slow_stolen;
    }
  }
  std::map<uint64_t, double> frame_us;  // frame starts, on the run's clock
  for (const std::string& line : lines_of(err, "async_scene_frame:")) {
    frame_us[age_field(line, "f")] = age_value(line, "us");
  }
  struct Job {
    double start, end;  // on the run's clock
  };
  std::vector<Job> jobs;
  for (const std::string& line : lines_of(err, "async_scene_timeline:")) {
    const double base = frame_us[age_field(line, "capture")];
    const double submit = age_value(line, "submit_us"), start = age_value(line, "start_us");
    const double end = age_value(line, "end_us"), deadline = age_value(line, "deadline_us");
    if (start < 0 || end < 0) continue;  // dropped or cleared unrun
    ++sums.jobs;
    if (deadline >= 0 && end > deadline) {
      ++sums.late;
      sums.late_queued_ms.push_back(age_value(line, "queued_us") / 1000);
      sums.late_band_wait_ms.push_back(age_value(line, "band_wait_us") / 1000);
      sums.late_side_wait_ms.push_back(age_value(line, "side_wait_us") / 1000);
      sums.late_lock_wait_ms.push_back(age_value(line, "lock_wait_us") / 1000);
    }
    sums.wait_ms.push_back((start - submit) / 1000);
    jobs.push_back({base + start, base + end});
  }
  // Jobs come a frame apart: a render only meets its near neighbours.
  for (size_t i = 0; i < jobs.size(); ++i) {
    double shared = 0;
    for (size_t o = i >= 4 ? i - 4 : 0; o < jobs.size() && o <= i + 4; ++o) {
      if (o != i) shared += std::max(0.0, std::min(jobs[i].end, jobs[o].end) - std::max(jobs[i].start, jobs[o].start));
    }
    const double ms = (jobs[i].end - jobs[i].start) / 1000;
    (shared > 0.1 * (jobs[i].end - jobs[i].start) ? sums.shared_ms : sums.alone_ms).push_back(ms);
  }
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// VELT_ASYNC_TIMELINE=1 asks the child for its per-job timeline; with
// VELT_BENCH_ERR_DIR set, each run's standard error is kept there
// (NAME-K.err) to be read afterwards.
void keep_err(const std::string& name, int k, const std::string& err) {
  const char* dir = std::getenv("VELT_BENCH_ERR_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  std::ofstream(std::string(dir) + "/" + name + "-" + std::to_string(k) + ".err") << err;
}

// The scene run at zoom 3, VELT_BENCH_SECONDS long (default 5): frames
// per second, and on the asynchronous road how old the shown pictures are
// in guest frames, from the run's "async_scene_age:" lines
// (VELT_ASYNC_AGE_REPORT), and how long its submissions and polls took.
// Freely ("continue"), or paced at the game's 60 frames a second by asking
// for one frame at a time on a fixed clock (what the window's pacer does,
// from outside). Args: resolution (-1 = isolated rendering off),
// asynchronous (0 or 1).
void scene_run(benchmark::State& state, bool paced) {
  const int resolution = int(state.range(0));
  const bool async = state.range(1) != 0;
  const char* s = std::getenv("VELT_BENCH_SECONDS");
  const double seconds = s != nullptr && std::atof(s) > 0 ? std::atof(s) : 5.0;
  const char* timeline = std::getenv("VELT_ASYNC_TIMELINE");
  AsyncAges sum;
  TimelineSums timed;
  std::vector<double> render_ms;
  double frames = 0, wall = 0, emulation = 0, busy = 0;
  int run = 0;
  const ProcessorTicks ticks_before = processor_ticks();
  for (auto _ : state) {
    app_test::TempDir dir, scratch;
    app_test::TcpChild child(scratch);
    std::vector<std::string> env = {"KORVANE_RESUMABLE_CART_IRQ=1"};
    if (resolution >= 0) env.push_back("VELT_ISOLATED_SCENE_RENDER=1");
    if (async) env.insert(env.end(), {"VELT_ASYNC_SCENES=1", "VELT_ASYNC_AGE_REPORT=1", "VELT_SCENE_HOST_PROFILE=1"});
    if (async && timeline != nullptr) env.push_back(std::string("VELT_ASYNC_TIMELINE=") + timeline);
    if (!start_scene(child, dir, env, resolution)) return state.SkipWithError(child.error().c_str());
    const uint64_t f0 = frame_of(child);
    const auto e0 = thread_ns(child.pid());
    const auto t0 = std::chrono::steady_clock::now();
    if (paced) {
      const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / 60.0));
      auto tick = t0;
      while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        if (value_of(child.ask("{\"cmd\":\"run_frames\",\"n\":1}"), "ok") != "true") {
          return state.SkipWithError("run_frames failed");
        }
        tick += period;
        std::this_thread::sleep_until(tick);
      }
    } else {
      child.ask("{\"cmd\":\"continue\"}");
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      child.ask("{\"cmd\":\"pause\"}");
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto e1 = thread_ns(child.pid());
    emulation += emulation_ns(e0, e1);
    busy += busy_ns(e0, e1);
    frames += double(frame_of(child) - f0);
    child.ask("{\"cmd\":\"quit\"}");
    const app_test::ProcessResult r = child.finish();
    keep_err(paced ? "paced" : "free", ++run, r.err);
    state.SetIterationTime(seconds);
    if (!async) continue;
    const std::string line = line_of(r.err, "async_scene_age:");
    const std::string detail = line_of(r.err, "async_scene_age_detail:");
    if (line.empty() || detail.empty()) return state.SkipWithError("no async_scene_age lines");
    sum.shown += age_field(line, "shown");
    sum.first_median += age_field(line, "first_median");
    sum.first_max = std::max(sum.first_max, age_field(line, "first_max"));
    sum.median += age_field(line, "median");
    sum.max = std::max(sum.max, age_field(line, "max"));
    sum.frames += age_field(line, "frames");
    sum.at_most_2 += age_field(detail, "at_most_2");
    sum.settled += age_field(detail, "settled");
    sum.settled_at_most_2 += age_field(detail, "settled_at_most_2");
    sum.settled_median += age_field(detail, "settled_median");
    sum.settled_max = std::max(sum.settled_max, age_field(detail, "settled_max"));
    sum.submits_over_100us += age_field(detail, "submits_over_100us");
    sum.polls_over_100us += age_field(detail, "polls_over_100us");
    sum.submit_max_us = std::max(sum.submit_max_us, age_value(detail, "submit_max_us"));
    sum.poll_max_us = std::max(sum.poll_max_us, age_value(detail, "poll_max_us"));
    add_timeline(timed, r.err);
    // Each worker render's wall time, from its "async_scene_profile:" line.
    for (size_t p = r.err.find("async_scene_profile:"); p != std::string::npos;
         p = r.err.find("async_scene_profile:", p + 1)) {
      const size_t ms = r.err.find("render_ms=", p);
      if (ms != std::string::npos) render_ms.push_back(std::atof(r.err.c_str() + ms + 10));
    }
  }
  const double n = double(state.iterations());
  const ProcessorTicks ticks_after = processor_ticks();
  // The host's share of the processors here over all runs.
  state.counters["steal_share"] = ticks_after.total > ticks_before.total
                                      ? (ticks_after.steal - ticks_before.steal) / (ticks_after.total - ticks_before.total)
                                      : 0;
  state.counters["fps"] = frames / wall;
  // Load-independent beside fps: the emulation thread's CPU time a frame.
  state.counters["emu_ms_per_frame"] = frames > 0 ? emulation / 1e6 / frames : 0;
  // Whether the pool has cores to spare: against the cores the run may use.
  state.counters["cores_busy"] = wall > 0 ? busy / 1e9 / wall : 0;
  if (!async) return;
  state.counters["pictures_per_s"] = double(sum.shown) / wall;
  state.counters["first_median"] = double(sum.first_median) / n;
  state.counters["first_max"] = double(sum.first_max);
  state.counters["median_age"] = double(sum.median) / n;
  state.counters["max_age"] = double(sum.max);
  // Frames on show with a picture at most two frames old; the same, the
  // median and the oldest after each run's first 60 frames on show.
  state.counters["share_le2"] = sum.frames > 0 ? double(sum.at_most_2) / double(sum.frames) : 0;
  state.counters["settled_share_le2"] = sum.settled > 0 ? double(sum.settled_at_most_2) / double(sum.settled) : 0;
  state.counters["settled_median"] = double(sum.settled_median) / n;
  state.counters["settled_max"] = double(sum.settled_max);
  // The emulation thread's longest submission and poll, and how many took
  // over 0.1 ms (all runs).
  state.counters["submit_max_us"] = sum.submit_max_us;
  state.counters["poll_max_us"] = sum.poll_max_us;
  state.counters["slow_calls"] = double(sum.submits_over_100us + sum.polls_over_100us);
  if (!render_ms.empty()) {
    std::sort(render_ms.begin(), render_ms.end());
    state.counters["render_ms_median"] = render_ms[render_ms.size() / 2];
    state.counters["render_ms_max"] = render_ms.back();
  }
  if (timed.jobs != 0) {
    state.counters["slow_own"] = double(timed.slow_own);
    state.counters["slow_preempted"] = double(timed.slow_preempted);
    state.counters["slow_stolen"] = double(timed.slow_stolen);
    state.counters["late_share"] = double(timed.late) / double(timed.jobs);
    state.counters["alone_ms"] = median_of(timed.alone_ms);
    state.counters["shared_ms"] = median_of(timed.shared_ms);
    state.counters["shared_share"] = double(timed.shared_ms.size()) / double(timed.jobs);
    state.counters["wait_ms"] = median_of(timed.wait_ms);
    state.counters["late_queued_ms"] = median_of(timed.late_queued_ms);
    state.counters["late_band_wait_ms"] = median_of(timed.late_band_wait_ms);
    state.counters["late_side_wait_ms"] = median_of(timed.late_side_wait_ms);
    state.counters["late_lock_wait_ms"] = median_of(timed.late_lock_wait_ms);
  }
}

void BM_IsolatedFreeRun(benchmark::State& state) { scene_run(state, false); }
BENCHMARK(BM_IsolatedFreeRun)
    ->Args({-1, 0})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same at the game's own rate (information beside the unpaced aim).
void BM_IsolatedPacedRun(benchmark::State& state) { scene_run(state, true); }
BENCHMARK(BM_IsolatedPacedRun)->Args({4, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
#endif
