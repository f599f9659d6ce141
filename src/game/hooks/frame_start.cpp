/*
 * At the start of a frame, apply_camera_zoom chooses the runtime's hook pointers from the
 * switches, and in isolated mode it goes on to publish the previous frame's pictures. Pictures
 * exist as a pending and an active set, and a commit moves pending to active once
 * isolated_scene_finished is set. Settings are synced before the commit, so pictures made for an
 * old zoom, resolution or state epoch are dropped instead of shown. With the asynchronous scene
 * on, sequence numbers tie a pending picture to its scene, and an epoch separates the runs between
 * clears.
 */
#include "game/hooks/frame_start.h"

#include <cstdio>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/hooks/camera_hooks.h"
#include "game/hooks/native_ground_cache.h"
#include "game/isolated/isolated_render.h"
#include "game/render/async_scene.h"
#include "game/render/renderer_state.h"
#include "gba/ppu.h"
#include "host/presentation_hooks.h"
#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

void advance_hd_version() {
  if (++isolated_hd_version == 0) ++isolated_hd_version;
}

// Sequence numbers start again from 0 here, so the epoch steps at each clear to keep a number of
// the old run apart from the same number in the new one.
void clear_async_scene_history() {
  isolated_staged_scene.reset();
  isolated_current_scene.reset();
  isolated_previous_scene.reset();
  isolated_committed_scene_sequence = 0;
  isolated_staged_scene_sequence = 0;
  isolated_previous_scene_cycles = 0;
  isolated_current_scene_cycles = 0;
  if (isolated_scene_queue) {
    isolated_scene_queue->clear();
    // With a queue, the shown frame is handed over for a later release. The reset below empties
    // the pointer in either case.
    isolated_scene_queue->release_later(std::move(isolated_async_frame));
  }
  isolated_async_frame.reset();
  isolated_pending_sequence = 0;
  isolated_submitted_sequence = 0;
  isolated_displayed_sequence = 0;
  isolated_allowed_sequence = 0;
  ++isolated_async_epoch;
}

void isolated_sync_settings() {
  const int32_t zoom = selected_camera_zoom.load(std::memory_order_relaxed);
  const int32_t resolution = selected_resolution.load(std::memory_order_relaxed);
  // The early exit keeps this cheap, since live_scene_hook calls it at each pc it handles, not
  // just once a frame.
  if (zoom == isolated_seen_zoom && resolution == isolated_seen_resolution && g_runtime_state_epoch == isolated_seen_epoch) {
    return;
  }
  const bool view_changed = zoom != isolated_seen_zoom || g_runtime_state_epoch != isolated_seen_epoch;
  isolated_seen_zoom = zoom;
  isolated_seen_resolution = resolution;
  isolated_pending_hd.clear();
  isolated_active_hd.clear();
  clear_async_scene_history();
  clear_hd_object_history();
  advance_hd_version();
  isolated_seen_epoch = g_runtime_state_epoch;
  isolated_scene_finished = false;
  // The images are gone, so their flags go too: left set, this one would let the next capture pc
  // pass without asking for a render.
  isolated_skip_capture = false;
  isolated_pending = false;
  isolated_pending_rgb.clear();
  // A change of resolution alone keeps the native image on screen.
  if (view_changed) {
    isolated_active_rgb.clear();
    isolated_render_height = 0;
    isolated_native_height = 0;
  }
}

namespace {

void commit_pending_images() {
  isolated_active_rgb = std::move(isolated_pending_rgb);
  // A moved-from container need not be empty, and commit_finished_images takes an empty one to
  // mean that there is nothing to commit.
  isolated_pending_rgb.clear();
  isolated_active_hd = std::move(isolated_pending_hd);
  isolated_pending_hd.clear();
  if (asynchronous_scene_enabled()) {
    // Sequence 0 means no asynchronous scene belongs to these images, so the older history is
    // dropped.
    if (isolated_pending_sequence == 0) {
      clear_async_scene_history();
    } else {
      isolated_allowed_sequence = isolated_pending_sequence;
      if (temporal_scene_enabled()) {
        if (isolated_staged_scene && isolated_staged_scene_sequence == isolated_pending_sequence) {
          // The previous scene is kept only for direct neighbours with the clock moved on: after a
          // commit of 7, sequence 8 keeps it and 9 drops it.
          if (isolated_pending_sequence == isolated_committed_scene_sequence + 1 &&
              g_runtime_cycles > isolated_current_scene_cycles) {
            isolated_previous_scene = isolated_current_scene;
            isolated_previous_scene_cycles = isolated_current_scene_cycles;
          } else {
            isolated_previous_scene.reset();
          }
          isolated_current_scene = isolated_staged_scene;
          isolated_current_scene_cycles = g_runtime_cycles;
          isolated_committed_scene_sequence = isolated_pending_sequence;
        } else {
          isolated_previous_scene.reset();
          isolated_current_scene.reset();
        }
      }
      poll_async_scene();
      if (async_scene_diagnostics_enabled()) {
        std::fprintf(stderr, "async_scene_commit: epoch=%llu sequence=%llu ready=%d\n",
                     static_cast<unsigned long long>(isolated_async_epoch),
                     static_cast<unsigned long long>(isolated_allowed_sequence),
                     isolated_displayed_sequence == isolated_allowed_sequence ? 1 : 0);
      }
    }
  } else {
    advance_hd_version();
  }
  isolated_hd_width = isolated_pending_hd_width;
  isolated_hd_height = isolated_pending_hd_height;
  isolated_native_height = isolated_pending_native_height;
  isolated_render_height = isolated_pending_render_height;
  isolated_scene_finished = false;
}

}  // namespace

bool commit_finished_images() {
  if (!isolated_scene_finished || isolated_pending_rgb.empty()) return false;
  commit_pending_images();
  return true;
}

void apply_camera_zoom(gba::GbaBus* bus) {
  const bool isolated = isolated_enabled();
  const bool extended = extended_ground_enabled();
  const bool native = native_cache_enabled();
  g_affine_ground_provider = extended && !isolated ? sample_ground : nullptr;
  g_runtime_native_instruction_override = (native && extended) || isolated ? native_ground_cache : nullptr;
  if (g_runtime_native_instruction_override != nullptr) install_native_ground_cache_filter();
  g_runtime_after_dispatch_hook = isolated ? isolated_after_dispatch : nullptr;
  g_runtime_presentation_pixels = isolated ? isolated_pixels : nullptr;
  korvane::g_host_presentation_surface = isolated ? isolated_hd_pixels : nullptr;
  korvane::g_host_presentation_revision = isolated ? isolated_hd_revision : nullptr;
  g_runtime_tick_adjust = scene_draw_clock_enabled() && native && extended && !isolated ? scene_draw_tick : nullptr;
  camera_bus = bus;
  install_camera_read_override();
  if (!isolated) return;
  note_async_scene_frame_start();
  isolated_sync_settings();
  commit_finished_images();
  if (!asynchronous_scene_enabled()) return;
  poll_async_scene();
  note_async_scene_on_show();
}
