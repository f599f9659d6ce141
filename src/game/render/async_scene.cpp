#include "game/render/async_scene.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "game/hooks/frame_start.h"
#include "game/render/renderer_state.h"
#include "game/render/row_workers.h"
#include "game/snapshot/scene_snapshot.h"
#include "runtime/env_switch.h"

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Ages in frames, the last bucket holding that many and more.
struct AgeHistogram {
  std::array<uint64_t, 64> counts{};
  uint64_t total = 0;
  void add(uint64_t age) {
    ++counts[age < counts.size() ? age : counts.size() - 1];
    ++total;
  }
  uint32_t median() const {
    uint64_t seen = 0;
    for (uint32_t a = 0; a < counts.size(); ++a) {
      seen += counts[a];
      if (2 * seen >= total && total != 0) return a;
    }
    return 0;
  }
  uint32_t max() const {
    for (uint32_t a = counts.size(); a-- > 0;) {
      if (counts[a] != 0) return a;
    }
    return 0;
  }
  uint64_t at_most(uint32_t age) const {
    uint64_t n = 0;
    for (uint32_t a = 0; a <= age && a < counts.size(); ++a) n += counts[a];
    return n;
  }
};

// How long the emulation thread spent in one kind of call.
struct CallTimes {
  uint64_t calls = 0, over_100us = 0;
  double max_us = 0;
  double add(std::chrono::steady_clock::time_point start) {
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    if (us > 100.0) ++over_100us;
    if (us > max_us) max_us = us;
    return us;
  }
};

// The first second of pictures on show (at 60 frames a second) carries the
// cold start: new picture planes, caches and the first jobs' backlog.
constexpr uint64_t kSettlingFrames = 60;

struct AgeRecord {
  // The capture frames of the jobs still alive: sequences a few apart at
  // most (3 waiting, 2 rendering, 4 finished).
  struct Capture {
    uint64_t epoch = 0, sequence = 0, frame = 0, job = 0;
  };
  std::array<Capture, 16> captures{};
  uint64_t frame = 0;        // frame starts seen
  uint64_t shown_frame = 0;  // capture frame of the picture on show
  bool showing = false;
  AgeHistogram first, on_show, settled;
  CallTimes submit, poll;
};

AgeRecord& ages() {
  static AgeRecord record;
  return record;
}

// Where each job's time went (VELT_ASYNC_TIMELINE exactly "1", beside the
// age report): frame starts, the copy run and submission on the emulation
// thread, the worker's start and end, and the frame that first showed it.
// Printed at the run's end, one "async_scene_timeline:" line a job.
bool timeline_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_ASYNC_TIMELINE") && async_scene_age_enabled();
  return on;
}

struct Timeline {
  static constexpr size_t kJobs = 4096, kFrames = 8192;
  using Clock = std::chrono::steady_clock;
  Clock::time_point origin = Clock::now();
  std::array<double, kFrames> frame_us{};  // by frame start
  struct Job {
    uint64_t capture = 0, shown = 0, sequence = 0;  // frames: submitted in, first shown in
    // The emulation thread's copy run and submission; the time inside the
    // queue's submit, and the page faults and context switches of the
    // whole submission (whether it waited, or faulted on fresh memory).
    double copy_us = 0, called_us = 0, submit_us = 0, queue_us = 0;
    int64_t faults = 0, switches = 0;
    // Written by the worker that renders the job (joined before read).
    std::atomic<double> start_us{0}, end_us{0};
    std::atomic<uint32_t> worker{0};
    std::atomic<int32_t> tid{0};  // the worker's kernel thread id, to match a scheduler trace
    // The worker thread's own processor time in the render, and how often
    // it was put off its core for another thread.
    std::atomic<double> cpu_us{0}, queued_us{0};
    std::atomic<uint64_t> preempted{0};
    // The worker's time blocked on the row pool's other threads (their
    // bands, the side task), and of its calls' bands how many it ran.
    std::atomic<double> band_wait_us{0}, side_wait_us{0}, lock_wait_us{0};
    std::atomic<uint64_t> bands{0}, own_bands{0}, own_sides{0};
    // Bands of its side task's calls the worker ran while it waited for it.
    std::atomic<uint64_t> helped_bands{0};
    // Stopped as unneeded (a newer picture comes first), at end_us.
    std::atomic<bool> stopped{false};
  };
  std::array<Job, kJobs> jobs{};
  // Submissions and polls over 50 us: frame, time, whether a poll adopted
  // a picture, and where the emulation thread's time went meanwhile.
  struct SlowCall {
    const char* kind = "";
    uint64_t frame = 0;
    double at_us = 0, us = 0;  // from the run clock's start
    bool adopted = false;
    double cpu_us = 0, queued_us = 0;
    int64_t involuntary = 0, voluntary = 0, faults = 0;
  };
  std::array<SlowCall, 256> slow_calls{};
  size_t slow_call_count = 0;
  uint64_t count = 0;  // jobs submitted
  double copy_started = 0;
  double now() const { return std::chrono::duration<double, std::micro>(Clock::now() - origin).count(); }
};

Timeline& timeline() {
  static Timeline t;
  return t;
}

struct ThreadUse {
  double cpu_us = 0;
  uint64_t preempted = 0;
  double queued_us = 0;  // runnable, waiting for a processor
};

ThreadUse thread_use() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  double run_ns = 0, wait_ns = 0;
  if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(f, "%lf %lf", &run_ns, &wait_ns) != 2) wait_ns = 0;
    std::fclose(f);
  }
  return {double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3, uint64_t(u.ru_nivcsw), wait_ns / 1e3};
}

// The calling thread's use of its processor, read around each submission
// and poll (outside the timed call) to tell a slow call's own work (its
// processor time, page faults included) from a preemption (time runnable
// without a processor, switches) and from time the host took (neither:
// the thread's processor time leaves out the host's steal).
struct CallUse {
  double cpu_us = 0, queued_us = 0;
  int64_t involuntary = 0, voluntary = 0, faults = 0;
};

CallUse call_use() {
  // Opened once per emulation thread: a later run may run on another one.
  thread_local int schedstat = -1;
  if (schedstat < 0) schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  double run_ns = 0, wait_ns = 0;
  char text[96];
  const ssize_t n = schedstat >= 0 ? ::pread(schedstat, text, sizeof text - 1, 0) : -1;
  if (n > 0) {
    text[n] = '\0';
    if (std::sscanf(text, "%lf %lf", &run_ns, &wait_ns) != 2) wait_ns = 0;
  }
  return {double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3, wait_ns / 1e3, int64_t(u.ru_nivcsw), int64_t(u.ru_nvcsw),
          int64_t(u.ru_minflt + u.ru_majflt)};
}

void note_slow_call(const char* kind, double us, bool adopted, const CallUse& before, const CallUse& after) {
  Timeline& t = timeline();
  if (us <= 50 || t.slow_call_count >= t.slow_calls.size()) return;
  t.slow_calls[t.slow_call_count++] = {kind,
                                       ages().frame,
                                       t.now() - us,
                                       us,
                                       adopted,
                                       after.cpu_us - before.cpu_us,
                                       after.queued_us - before.queued_us,
                                       after.involuntary - before.involuntary,
                                       after.voluntary - before.voluntary,
                                       after.faults - before.faults};
}

// A small number per worker thread, for the timeline.
uint32_t worker_number() {
  static std::atomic<uint32_t> next{0};
  thread_local const uint32_t n = ++next;
  return n;
}

void note_capture(uint64_t sequence, uint64_t job) {
  ages().captures[sequence % 16] = {isolated_async_epoch, sequence, ages().frame, job};
}

void note_shown(uint64_t sequence) {
  AgeRecord& a = ages();
  const AgeRecord::Capture& c = a.captures[sequence % 16];
  a.showing = c.sequence == sequence && c.epoch == isolated_async_epoch;
  if (!a.showing) return;
  a.shown_frame = c.frame;
  a.first.add(a.frame - c.frame);
  if (timeline_enabled() && c.job != 0 && c.job <= Timeline::kJobs) timeline().jobs[c.job - 1].shown = a.frame;
}

// Times in microseconds from the start of the job's capture frame (-1 for
// what never happened); the deadline is the frame start by which its
// picture had to be done to be shown at most two frames old.
void print_timeline() {
  Timeline& t = timeline();
  // The run's clock against the system's monotonic one (a scheduler trace's).
  const double origin_us = std::chrono::duration<double, std::micro>(t.origin.time_since_epoch()).count();
  std::fprintf(stderr, "async_scene_origin: monotonic_us=%.0f\n", origin_us);
  for (uint64_t k = 0; k < t.count; ++k) {
    const Timeline::Job& j = t.jobs[k];
    const double base = j.capture < Timeline::kFrames ? t.frame_us[j.capture] : 0;
    auto at = [&](double us) { return us == 0 ? -1.0 : us - base; };
    const uint64_t deadline = j.capture + 2;
    std::fprintf(stderr,
                 "async_scene_timeline: job=%llu n=%llu capture=%llu copy_us=%.0f called_us=%.1f submit_us=%.1f "
                 "queue_us=%.1f faults=%lld switches=%lld start_us=%.0f end_us=%.0f worker=%u cpu_us=%.0f "
                 "preempted=%llu queued_us=%.0f band_wait_us=%.0f side_wait_us=%.0f lock_wait_us=%.0f bands=%llu "
                 "own_bands=%llu own_sides=%llu helped_bands=%llu shown=%llu deadline_us=%.0f tid=%d stopped=%d\n",
                 static_cast<unsigned long long>(k + 1), static_cast<unsigned long long>(j.sequence),
                 static_cast<unsigned long long>(j.capture), at(j.copy_us), at(j.called_us), at(j.submit_us),
                 j.queue_us, static_cast<long long>(j.faults), static_cast<long long>(j.switches),
                 at(j.start_us.load(std::memory_order_relaxed)), at(j.end_us.load(std::memory_order_relaxed)),
                 j.worker.load(std::memory_order_relaxed), j.cpu_us.load(std::memory_order_relaxed),
                 static_cast<unsigned long long>(j.preempted.load(std::memory_order_relaxed)),
                 j.queued_us.load(std::memory_order_relaxed), j.band_wait_us.load(std::memory_order_relaxed),
                 j.side_wait_us.load(std::memory_order_relaxed), j.lock_wait_us.load(std::memory_order_relaxed),
                 static_cast<unsigned long long>(j.bands.load(std::memory_order_relaxed)),
                 static_cast<unsigned long long>(j.own_bands.load(std::memory_order_relaxed)),
                 static_cast<unsigned long long>(j.own_sides.load(std::memory_order_relaxed)),
                 static_cast<unsigned long long>(j.helped_bands.load(std::memory_order_relaxed)),
                 static_cast<unsigned long long>(j.shown), deadline < Timeline::kFrames ? at(t.frame_us[deadline]) : -1.0,
                 int(j.tid.load(std::memory_order_relaxed)), j.stopped.load(std::memory_order_relaxed) ? 1 : 0);
  }
  for (uint64_t f = 1; f < Timeline::kFrames && f <= ages().frame; ++f) {
    std::fprintf(stderr, "async_scene_frame: f=%llu us=%.0f\n", static_cast<unsigned long long>(f), t.frame_us[f]);
  }
  for (size_t k = 0; k < t.slow_call_count; ++k) {
    const Timeline::SlowCall& c = t.slow_calls[k];
    std::fprintf(stderr,
                 "async_scene_slow_call: kind=%s f=%llu at_us=%.0f us=%.1f adopted=%d cpu_us=%.1f queued_us=%.1f "
                 "involuntary=%lld voluntary=%lld faults=%lld\n",
                 c.kind, static_cast<unsigned long long>(c.frame), c.at_us, c.us, c.adopted ? 1 : 0, c.cpu_us, c.queued_us,
                 static_cast<long long>(c.involuntary), static_cast<long long>(c.voluntary),
                 static_cast<long long>(c.faults));
  }
  t.count = 0;
  t.slow_call_count = 0;
}

}  // namespace

bool async_scene_age_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_ASYNC_AGE_REPORT");
  return on;
}

bool stop_unneeded_renders() {
  // Each of these asks for every job's own picture or line.
  static const bool on = !korvane::env::exactly_one("VELT_SCENE_IMAGE_HASH") &&
                         !korvane::env::is_set("VELT_HD_VALIDATE_NATIVE") &&
                         !korvane::env::exactly_one("VELT_ASYNC_VERIFY_ALL");
  return on;
}

bool async_scene_diagnostics_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_ASYNC_DIAGNOSTICS");
  return on;
}

void note_async_scene_frame_start() {
  if (!async_scene_age_enabled()) return;
  const uint64_t f = ++ages().frame;
  if (timeline_enabled() && f < Timeline::kFrames) timeline().frame_us[f] = timeline().now();
}

void note_async_scene_copy_start() {
  if (timeline_enabled()) timeline().copy_started = timeline().now();
}

void note_async_scene_on_show() {
  if (!async_scene_age_enabled()) return;
  AgeRecord& a = ages();
  if (!isolated_async_frame || !a.showing) return;
  const uint64_t age = a.frame - a.shown_frame;
  if (a.on_show.total >= kSettlingFrames) a.settled.add(age);
  a.on_show.add(age);
}

AsyncSceneAges async_scene_ages() {
  const AgeRecord& a = ages();
  AsyncSceneAges out{a.on_show.total, a.first.total, a.first.median(), a.first.max(), a.on_show.median(), a.on_show.max()};
  out.at_most_two = a.on_show.at_most(2);
  out.settled = a.settled.total;
  out.settled_at_most_two = a.settled.at_most(2);
  out.settled_median = a.settled.median();
  out.settled_max = a.settled.max();
  for (uint32_t k = 0; k < out.counts.size(); ++k) out.counts[k] = a.on_show.counts[k];
  out.submits = a.submit.calls;
  out.submits_over_100us = a.submit.over_100us;
  out.submit_max_us = a.submit.max_us;
  out.polls = a.poll.calls;
  out.polls_over_100us = a.poll.over_100us;
  out.poll_max_us = a.poll.max_us;
  return out;
}

velt::AsyncSceneFrame render_queued_scene(const velt::WorldSceneSnapshot& world) {
  // The render's own steps between its row-pool calls take a core too:
  // counted, they leave the pool one thread fewer to start meanwhile
  // instead of waiting behind one for a processor.
  const velt::RowWorkers::Working working(velt::shared_row_workers());
  velt::AsyncSceneFrame frame;
  frame.width = world.presentation.width;
  frame.height = world.presentation.height;
  // A kept buffer is already mapped, and the render writes every byte.
  frame.rgb = velt::take_surface_plane_uncleared(size_t{frame.width} * frame.height * 3);
  world.render_into(frame.rgb);
  return frame;
}

uint64_t submit_async_scene(std::shared_ptr<const velt::WorldSceneSnapshot> world, uint64_t native_hash,
                            uint64_t cycles) {
  namespace env = korvane::env;
  if (!world) return 0;
  if (!isolated_scene_queue) {
    isolated_scene_queue = std::make_unique<velt::SceneRenderQueue<velt::AsyncSceneFrame>>(2, 3, 4);
    // The emulation thread runs on beside the renders: the row pool leaves
    // it a processor, so that neither it nor a band waits for one.
    velt::shared_row_workers().reserve_cores(1);
  }
  const CallUse use_before = timeline_enabled() ? call_use() : CallUse{};
  // Timed from here: starting the workers once is no wait for them.
  const auto called = async_scene_age_enabled() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const uint64_t sequence = ++isolated_submitted_sequence;
  const uint64_t epoch = isolated_async_epoch;
  Timeline::Job* traced = nullptr;
  uint64_t job = 0;
  if (timeline_enabled() && timeline().count < Timeline::kJobs) {
    Timeline& t = timeline();
    job = ++t.count;
    traced = &t.jobs[job - 1];
    traced->capture = ages().frame;
    traced->sequence = sequence;
    traced->copy_us = t.copy_started;
    traced->called_us = t.now();
  }
  if (async_scene_age_enabled()) note_capture(sequence, job);
  if (temporal_scene_enabled()) {
    isolated_staged_scene = world;
    isolated_staged_scene_sequence = sequence;
  }
  // Read once: the emulation thread asks at every submission.
  static const bool image_hash = env::exactly_one("VELT_SCENE_IMAGE_HASH");
  static const bool profile = env::exactly_one("VELT_SCENE_HOST_PROFILE");
  static const bool native_check = env::is_set("VELT_HD_VALIDATE_NATIVE");
  static const bool verify_all = env::exactly_one("VELT_ASYNC_VERIFY_ALL");
  // A render is stopped once a newer picture makes it one never shown (see
  // poll_async_scene_now), but not where every job's picture is checked.
  const std::atomic<uint64_t>* const stop_line =
      stop_unneeded_renders() ? &isolated_scene_queue->unneeded_below() : nullptr;
  const double queue_from = traced ? timeline().now() : 0;
  isolated_scene_queue->submit(sequence, [world = std::move(world), sequence, epoch, native_hash, cycles, traced,
                                          stop_line] {
    const auto start = std::chrono::steady_clock::now();
    ThreadUse used_before;
    velt::RowWorkers::Waits waits_before;
    if (traced) {
      traced->start_us.store(timeline().now(), std::memory_order_relaxed);
      traced->worker.store(worker_number(), std::memory_order_relaxed);
      traced->tid.store(int32_t(gettid()), std::memory_order_relaxed);
      used_before = thread_use();
      waits_before = velt::RowWorkers::thread_waits();
    }
    // The older of two renders at once goes first on the row pool.
    const velt::RowWorkers::Order order(sequence, stop_line);
    auto note_end = [&](bool stopped) {
      const ThreadUse used = thread_use();
      traced->cpu_us.store(used.cpu_us - used_before.cpu_us, std::memory_order_relaxed);
      traced->preempted.store(used.preempted - used_before.preempted, std::memory_order_relaxed);
      traced->queued_us.store(used.queued_us - used_before.queued_us, std::memory_order_relaxed);
      const velt::RowWorkers::Waits waits = velt::RowWorkers::thread_waits();
      traced->band_wait_us.store(waits.band_wait_us - waits_before.band_wait_us, std::memory_order_relaxed);
      traced->side_wait_us.store(waits.side_wait_us - waits_before.side_wait_us, std::memory_order_relaxed);
      traced->lock_wait_us.store(waits.lock_wait_us - waits_before.lock_wait_us, std::memory_order_relaxed);
      traced->bands.store(waits.bands - waits_before.bands, std::memory_order_relaxed);
      traced->own_bands.store(waits.own_bands - waits_before.own_bands, std::memory_order_relaxed);
      traced->own_sides.store(waits.own_sides - waits_before.own_sides, std::memory_order_relaxed);
      traced->helped_bands.store(waits.helped_bands - waits_before.helped_bands, std::memory_order_relaxed);
      traced->stopped.store(stopped, std::memory_order_relaxed);
      traced->end_us.store(timeline().now(), std::memory_order_relaxed);
    };
    std::optional<velt::AsyncSceneFrame> made;
    try {
      made.emplace(render_queued_scene(*world));
    } catch (const velt::RowWorkers::Stopped&) {
      if (traced) note_end(true);
      throw;
    }
    velt::AsyncSceneFrame& frame = *made;
    if (profile) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "async_scene_profile: n=%llu w=%u h=%u render_ms=%.3f\n",
                   static_cast<unsigned long long>(sequence), frame.width, frame.height, ms);
    }
    if (native_check) {
      std::fprintf(stderr, "async_scene_native_check: n=%llu exact_object_bytes=38400\n",
                   static_cast<unsigned long long>(sequence));
    }
    if (image_hash) {
      std::fprintf(stderr, "async_scene_image_hash: epoch=%llu n=%llu native=%016llX hd=%016llX cycles=%llu w=%u h=%u\n",
                   static_cast<unsigned long long>(epoch), static_cast<unsigned long long>(sequence),
                   static_cast<unsigned long long>(native_hash), static_cast<unsigned long long>(fnv1a(frame.rgb)),
                   static_cast<unsigned long long>(cycles), frame.width, frame.height);
    }
    if (traced) note_end(false);
    return std::move(frame);
  });
  if (traced) {
    traced->submit_us = timeline().now();
    traced->queue_us = traced->submit_us - queue_from;
  }
  if (async_scene_age_enabled()) {
    const double us = ages().submit.add(called);
    if (timeline_enabled()) {
      // Read after the timed call, which the reading would lengthen.
      const CallUse use_after = call_use();
      note_slow_call("submit", us, false, use_before, use_after);
      if (traced) {
        traced->faults = use_after.faults - use_before.faults;
        traced->switches =
            use_after.involuntary - use_before.involuntary + use_after.voluntary - use_before.voluntary;
      }
    }
  }
  if (verify_all) {
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
      const auto r = isolated_scene_queue->latest_not_after(sequence);
      if (r && r->sequence == sequence) break;
      if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(30)) {
        throw std::runtime_error("Scene reconstruction timed out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return sequence;
}

namespace {

// The poll's own rules, for the queue to stop renders by: within a history
// epoch the allowed sequence only rises (it is the newest committed
// submission) and a picture is taken only when newer than the one shown.
void promise_poll_rules() {
  if (stop_unneeded_renders()) isolated_scene_queue->promise(isolated_allowed_sequence, isolated_displayed_sequence);
}

void poll_async_scene_now() {
  if (!isolated_scene_queue || isolated_allowed_sequence == 0) return;
  std::optional<velt::SceneRenderQueue<velt::AsyncSceneFrame>::Result> r;
  try {
    r = isolated_scene_queue->latest_not_after(isolated_allowed_sequence);
  } catch (const std::exception& e) {
    async_scene_error(e);
    return;
  }
  if (!r || r->sequence <= isolated_displayed_sequence) {
    promise_poll_rules();
    return;
  }
  isolated_scene_queue->release_later(std::exchange(isolated_async_frame, r->frame));
  ++hd_draws;
  isolated_displayed_sequence = r->sequence;
  promise_poll_rules();
  if (async_scene_age_enabled()) note_shown(r->sequence);
  advance_hd_version();
  if (async_scene_diagnostics_enabled()) {
    std::fprintf(stderr, "async_scene_present: epoch=%llu sequence=%llu allowed=%llu\n",
                 static_cast<unsigned long long>(isolated_async_epoch),
                 static_cast<unsigned long long>(isolated_displayed_sequence),
                 static_cast<unsigned long long>(isolated_allowed_sequence));
  }
}

}  // namespace

void poll_async_scene() {
  if (!async_scene_age_enabled()) {
    poll_async_scene_now();
    return;
  }
  const CallUse use_before = timeline_enabled() ? call_use() : CallUse{};
  const auto called = std::chrono::steady_clock::now();
  const uint64_t shown_before = isolated_displayed_sequence;
  poll_async_scene_now();
  const double us = ages().poll.add(called);
  if (timeline_enabled()) {
    note_slow_call("poll", us, isolated_displayed_sequence != shown_before, use_before, call_use());
  }
}

uint64_t async_scene_error(const std::exception& error) {
  ++hd_failures;
  std::fprintf(stderr, "async_scene_error: %s\n", error.what());
  clear_async_scene_history();
  advance_hd_version();
  return isolated_hd_version;
}

void stop_async_scenes() {
  if (isolated_scene_queue) {
    isolated_scene_queue->stop();
    velt::shared_row_workers().reserve_cores(0);
  }
  isolated_scene_queue.reset();
  clear_async_scene_history();
  if (async_scene_age_enabled() && ages().first.total != 0) {
    const AsyncSceneAges a = async_scene_ages();
    std::fprintf(stderr, "async_scene_age: frames=%llu shown=%llu first_median=%u first_max=%u median=%u max=%u\n",
                 static_cast<unsigned long long>(a.frames), static_cast<unsigned long long>(a.shown), a.first_median,
                 a.first_max, a.median, a.max);
    std::string histogram;
    for (uint32_t k = 0; k < a.counts.size(); ++k) {
      if (a.counts[k] == 0) continue;
      histogram += (histogram.empty() ? "" : ",") + std::to_string(k) + ":" + std::to_string(a.counts[k]);
    }
    std::fprintf(stderr,
                 "async_scene_age_detail: at_most_2=%llu settled=%llu settled_at_most_2=%llu settled_median=%u "
                 "settled_max=%u submits=%llu submit_max_us=%.1f submits_over_100us=%llu polls=%llu "
                 "poll_max_us=%.1f polls_over_100us=%llu ages=%s\n",
                 static_cast<unsigned long long>(a.at_most_two), static_cast<unsigned long long>(a.settled),
                 static_cast<unsigned long long>(a.settled_at_most_two), a.settled_median, a.settled_max,
                 static_cast<unsigned long long>(a.submits), a.submit_max_us,
                 static_cast<unsigned long long>(a.submits_over_100us), static_cast<unsigned long long>(a.polls),
                 a.poll_max_us, static_cast<unsigned long long>(a.polls_over_100us), histogram.c_str());
  }
  if (timeline_enabled()) print_timeline();
  if (async_scene_age_enabled()) ages() = AgeRecord{};
}
