// The HD renderer's process-wide state: its switches, read once, and the
// globals its hooks, captures and compositions share. Everything here is
// touched on the emulation thread only, apart from the render queue, which
// guards itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/render/scene_render_queue.h"

namespace gba {
class GbaBus;
}

struct HdScene;
struct SceneCommandCapture;

namespace velt {
class ObjectSurface;
struct ObjectSceneSnapshot;
struct WorldSceneSnapshot;
}  // namespace velt

// Switches (each read on first use and kept for the process).
bool isolated_enabled();            // VELT_ISOLATED_SCENE_RENDER exactly "1"
bool extended_ground_enabled();     // VELT_EXTENDED_GROUND exactly "1"
bool native_cache_enabled();        // VELT_NATIVE_GROUND_CACHE "1", not forced to interpret, resumable IRQs
bool scene_draw_clock_enabled();    // VELT_SCENE_DRAW_CLOCK exactly "1"
bool temporal_scene_enabled();      // VELT_TEMPORAL_SCENES exactly "1"
bool owned_scene_verify();          // VELT_OWNED_SCENE_VERIFY exactly "1"
bool asynchronous_scene_enabled();  // VELT_ASYNC_SCENES or temporal scenes, unless the owned check is on
bool motion_trace_enabled();        // VELT_MOTION_TRACE_DIR set and non-empty

// The bus the hooks read guest memory through: the live one, or the private
// copy while an isolated render runs.
extern gba::GbaBus* camera_bus;

extern bool isolated_busy;
extern bool isolated_pending;
extern bool isolated_skip_capture;
extern bool isolated_scene_finished;
extern uint32_t camera_update_reads;
extern int32_t isolated_render_zoom;
// The capture record of the running render, else null.
extern HdScene* hd_scene;
// The command trace of the running render when it is traced, else null.
extern SceneCommandCapture* scene_command_capture;

extern std::vector<uint8_t> isolated_pending_rgb, isolated_active_rgb;
extern std::vector<uint8_t> isolated_pending_hd, isolated_active_hd;
extern uint32_t isolated_pending_hd_width, isolated_pending_hd_height, isolated_hd_width, isolated_hd_height;
extern uint32_t isolated_pending_native_height, isolated_pending_render_height;
extern uint32_t isolated_native_height, isolated_render_height;
extern uint32_t last_render_native_height, last_render_height;

extern uint64_t isolated_draws, isolated_failures;
extern uint64_t hd_failures;  // failed HD stages
extern uint64_t hd_draws;     // composed HD frames
extern uint64_t isolated_hd_version;
extern int32_t isolated_seen_zoom, isolated_seen_resolution;
extern uint64_t isolated_seen_epoch;

extern std::unique_ptr<velt::SceneRenderQueue<velt::AsyncSceneFrame>> isolated_scene_queue;
extern std::shared_ptr<const velt::AsyncSceneFrame> isolated_async_frame;
extern std::shared_ptr<const velt::WorldSceneSnapshot> isolated_staged_scene, isolated_current_scene,
    isolated_previous_scene;
extern uint64_t isolated_pending_sequence, isolated_submitted_sequence, isolated_displayed_sequence,
    isolated_allowed_sequence, isolated_committed_scene_sequence, isolated_staged_scene_sequence;
extern uint64_t isolated_previous_scene_cycles, isolated_current_scene_cycles;
extern uint64_t isolated_async_epoch;

// The object layer of the last composed or frozen frame, kept so that a frame
// without new drawing reuses it.
extern std::unique_ptr<velt::ObjectSurface> hd_retained_objects;
extern std::vector<uint8_t> hd_retained_bitmap;     // completed object bitmap
extern std::vector<uint8_t> hd_retained_writes;     // commit history
extern std::vector<uint8_t> hd_retained_committed;  // committed display tiles
extern std::shared_ptr<const velt::ObjectSceneSnapshot> hd_retained_snapshot;

// Drops the retained object state (after a failed HD stage).
void clear_hd_object_history();
