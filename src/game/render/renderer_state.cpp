/*
 * Defines the switches and shared globals through which the renderer's hooks, captures and
 * compositions pass their results to one another. Each switch keeps its answer in a function-local
 * static, so the environment must be set before the first call and later changes have no effect.
 * Two switches are built from others: the asynchronous road gives way to the owned check, and the
 * native cache depends on three variables. The debug commands read the counters and heights here
 * directly.
 */
#include "game/render/renderer_state.h"

#include <cstring>

#include "game/snapshot/scene_snapshot.h"
#include "game/surfaces/object_surface.h"
#include "runtime/env_switch.h"

namespace env = korvane::env;

bool isolated_enabled() {
  static const bool on = env::exactly_one("VELT_ISOLATED_SCENE_RENDER");
  return on;
}

bool extended_ground_enabled() {
  static const bool on = env::exactly_one("VELT_EXTENDED_GROUND");
  return on;
}

bool native_cache_enabled() {
  static const bool on = [] {
    // The variable must be set and differ from "0": unset or "0" turns the cache off, "1" allows
    // it.
    const char* irq = env::value("KORVANE_RESUMABLE_CART_IRQ");
    return env::exactly_one("VELT_NATIVE_GROUND_CACHE") && !env::exactly_one("KORVANE_FORCE_INTERP") &&
           irq != nullptr && std::strcmp(irq, "0") != 0;
  }();
  return on;
}

bool scene_draw_clock_enabled() {
  static const bool on = env::exactly_one("VELT_SCENE_DRAW_CLOCK");
  return on;
}

bool temporal_scene_enabled() {
  static const bool on = env::exactly_one("VELT_TEMPORAL_SCENES");
  return on;
}

bool owned_scene_verify() {
  static const bool on = env::exactly_one("VELT_OWNED_SCENE_VERIFY");
  return on;
}

bool asynchronous_scene_enabled() {
  // Temporal scenes alone are enough to turn this on, but the owned check overrules both.
  static const bool on = (env::exactly_one("VELT_ASYNC_SCENES") || temporal_scene_enabled()) && !owned_scene_verify();
  return on;
}

bool motion_trace_enabled() {
  static const bool on = env::non_empty("VELT_MOTION_TRACE_DIR");
  return on;
}

gba::GbaBus* camera_bus = nullptr;

bool isolated_busy = false;
bool isolated_pending = false;
bool isolated_skip_capture = false;
bool isolated_scene_finished = false;
uint32_t camera_update_reads = 0;
int32_t isolated_render_zoom = 0;
HdScene* hd_scene = nullptr;
SceneCommandCapture* scene_command_capture = nullptr;

std::vector<uint8_t> isolated_pending_rgb, isolated_active_rgb;
std::vector<uint8_t> isolated_pending_hd, isolated_active_hd;
uint32_t isolated_pending_hd_width = 0, isolated_pending_hd_height = 0, isolated_hd_width = 0, isolated_hd_height = 0;
uint32_t isolated_pending_native_height = 0, isolated_pending_render_height = 0;
// Zero means no height yet; the camera status then reports the last_render values.
uint32_t isolated_native_height = 0, isolated_render_height = 0;
uint32_t last_render_native_height = 0, last_render_height = 0;

uint64_t isolated_draws = 0, isolated_failures = 0;
uint64_t hd_failures = 0;
uint64_t hd_draws = 0;
uint64_t isolated_hd_version = 1;
// Settings accepted by the debug commands start at 0, so -1 equals none of them.
int32_t isolated_seen_zoom = -1, isolated_seen_resolution = -1;
uint64_t isolated_seen_epoch = ~uint64_t{0};

std::unique_ptr<velt::SceneRenderQueue<velt::AsyncSceneFrame>> isolated_scene_queue;
std::shared_ptr<const velt::AsyncSceneFrame> isolated_async_frame;
std::shared_ptr<const velt::WorldSceneSnapshot> isolated_staged_scene, isolated_current_scene, isolated_previous_scene;
uint64_t isolated_pending_sequence = 0, isolated_submitted_sequence = 0, isolated_displayed_sequence = 0,
         isolated_allowed_sequence = 0, isolated_committed_scene_sequence = 0, isolated_staged_scene_sequence = 0;
uint64_t isolated_previous_scene_cycles = 0, isolated_current_scene_cycles = 0;
uint64_t isolated_async_epoch = 1;

// Deleting through this pointer needs the complete ObjectSurface type, hence the include above.
std::unique_ptr<velt::ObjectSurface> hd_retained_objects;
std::vector<uint8_t> hd_retained_bitmap;
std::vector<uint8_t> hd_retained_writes;
std::vector<uint8_t> hd_retained_committed;
std::shared_ptr<const velt::ObjectSceneSnapshot> hd_retained_snapshot;

// All five go together, so no part of an old frame is paired with a newer one. Resetting the
// snapshot gives up only this reference; other holders keep it alive.
void clear_hd_object_history() {
  hd_retained_objects.reset();
  hd_retained_snapshot.reset();
  hd_retained_writes.clear();
  hd_retained_committed.clear();
  hd_retained_bitmap.clear();
}
