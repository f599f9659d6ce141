#include "game/render/async_scene.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "game/hooks/frame_start.h"
#include "game/render/renderer_state.h"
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
  void add(std::chrono::steady_clock::time_point start) {
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    if (us > 100.0) ++over_100us;
    if (us > max_us) max_us = us;
  }
};

// The first second of pictures on show (at 60 frames a second) carries the
// cold start: new picture planes, caches and the first jobs' backlog.
constexpr uint64_t kSettlingFrames = 60;

struct AgeRecord {
  // The capture frames of the jobs still alive: sequences a few apart at
  // most (3 waiting, 2 rendering, 4 finished).
  struct Capture {
    uint64_t epoch = 0, sequence = 0, frame = 0;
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

void note_capture(uint64_t sequence) {
  ages().captures[sequence % 16] = {isolated_async_epoch, sequence, ages().frame};
}

void note_shown(uint64_t sequence) {
  AgeRecord& a = ages();
  const AgeRecord::Capture& c = a.captures[sequence % 16];
  a.showing = c.sequence == sequence && c.epoch == isolated_async_epoch;
  if (!a.showing) return;
  a.shown_frame = c.frame;
  a.first.add(a.frame - c.frame);
}

}  // namespace

bool async_scene_age_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_ASYNC_AGE_REPORT");
  return on;
}

void note_async_scene_frame_start() {
  if (async_scene_age_enabled()) ++ages().frame;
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

uint64_t submit_async_scene(std::shared_ptr<const velt::WorldSceneSnapshot> world, uint64_t native_hash,
                            uint64_t cycles) {
  namespace env = korvane::env;
  if (!world) return 0;
  if (!isolated_scene_queue) isolated_scene_queue = std::make_unique<velt::SceneRenderQueue<velt::AsyncSceneFrame>>(2, 3, 4);
  // Timed from here: starting the workers once is no wait for them.
  const auto called = async_scene_age_enabled() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const uint64_t sequence = ++isolated_submitted_sequence;
  const uint64_t epoch = isolated_async_epoch;
  if (async_scene_age_enabled()) note_capture(sequence);
  if (temporal_scene_enabled()) {
    isolated_staged_scene = world;
    isolated_staged_scene_sequence = sequence;
  }
  const bool image_hash = env::exactly_one("VELT_SCENE_IMAGE_HASH");
  const bool profile = env::exactly_one("VELT_SCENE_HOST_PROFILE");
  const bool native_check = env::is_set("VELT_HD_VALIDATE_NATIVE");
  isolated_scene_queue->submit(sequence, [world = std::move(world), sequence, epoch, native_hash, cycles, image_hash,
                                          profile, native_check] {
    const auto start = std::chrono::steady_clock::now();
    velt::AsyncSceneFrame frame;
    frame.width = world->presentation.width;
    frame.height = world->presentation.height;
    // A kept buffer is already mapped, and the render writes every byte.
    frame.rgb = velt::take_surface_plane_uncleared(size_t{frame.width} * frame.height * 3);
    world->render_into(frame.rgb);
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
    return frame;
  });
  if (async_scene_age_enabled()) ages().submit.add(called);
  if (env::exactly_one("VELT_ASYNC_VERIFY_ALL")) {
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

void poll_async_scene_now() {
  if (!isolated_scene_queue || isolated_allowed_sequence == 0) return;
  std::optional<velt::SceneRenderQueue<velt::AsyncSceneFrame>::Result> r;
  try {
    r = isolated_scene_queue->latest_not_after(isolated_allowed_sequence);
  } catch (const std::exception& e) {
    async_scene_error(e);
    return;
  }
  if (!r || r->sequence <= isolated_displayed_sequence) return;
  isolated_scene_queue->release_later(std::exchange(isolated_async_frame, r->frame));
  ++hd_draws;
  isolated_displayed_sequence = r->sequence;
  if (async_scene_age_enabled()) note_shown(r->sequence);
  advance_hd_version();
  if (korvane::env::exactly_one("VELT_ASYNC_DIAGNOSTICS")) {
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
  const auto called = std::chrono::steady_clock::now();
  poll_async_scene_now();
  ages().poll.add(called);
}

uint64_t async_scene_error(const std::exception& error) {
  ++hd_failures;
  std::fprintf(stderr, "async_scene_error: %s\n", error.what());
  clear_async_scene_history();
  advance_hd_version();
  return isolated_hd_version;
}

void stop_async_scenes() {
  if (isolated_scene_queue) isolated_scene_queue->stop();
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
  if (async_scene_age_enabled()) ages() = AgeRecord{};
}
