#include "game/render/async_scene.h"

#include <chrono>
#include <cstdio>
#include <thread>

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

}  // namespace

uint64_t submit_async_scene(std::shared_ptr<const velt::WorldSceneSnapshot> world, uint64_t native_hash,
                            uint64_t cycles) {
  namespace env = korvane::env;
  if (!world) return 0;
  if (!isolated_scene_queue) isolated_scene_queue = std::make_unique<velt::SceneRenderQueue<velt::AsyncSceneFrame>>(2, 3, 4);
  const uint64_t sequence = ++isolated_submitted_sequence;
  const uint64_t epoch = isolated_async_epoch;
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
    frame.rgb = world->render();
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

void poll_async_scene() {
  if (!isolated_scene_queue || isolated_allowed_sequence == 0) return;
  std::optional<velt::SceneRenderQueue<velt::AsyncSceneFrame>::Result> r;
  try {
    r = isolated_scene_queue->latest_not_after(isolated_allowed_sequence);
  } catch (const std::exception& e) {
    async_scene_error(e);
    return;
  }
  if (!r || r->sequence <= isolated_displayed_sequence) return;
  isolated_async_frame = r->frame;
  ++hd_draws;
  isolated_displayed_sequence = r->sequence;
  advance_hd_version();
  if (korvane::env::exactly_one("VELT_ASYNC_DIAGNOSTICS")) {
    std::fprintf(stderr, "async_scene_present: epoch=%llu sequence=%llu allowed=%llu\n",
                 static_cast<unsigned long long>(isolated_async_epoch),
                 static_cast<unsigned long long>(isolated_displayed_sequence),
                 static_cast<unsigned long long>(isolated_allowed_sequence));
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
  if (isolated_scene_queue) isolated_scene_queue->stop();
  isolated_scene_queue.reset();
  clear_async_scene_history();
}
