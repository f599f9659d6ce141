// The isolated render's way into the run: the after-dispatch hook that
// renders and leaves the images pending, and the presentation hooks that
// hand the committed ones to the run driver and the window.
#include <cstdio>
#include <exception>

#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/isolated/isolated_render.h"
#include "game/render/async_scene.h"
#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "gba/bus.h"
#include "runtime/env_switch.h"

namespace {

constexpr size_t kNativeRgbBytes = 240 * 160 * 3;

// The game's world view: mode 1 with its ground on background 2.
bool live_world_view(const gba::GbaBus& bus) {
  const uint32_t dispcnt = bus.io.regs[0] | uint32_t{bus.io.regs[1]} << 8;
  const uint32_t bg2cnt = bus.io.regs[0x0C] | uint32_t{bus.io.regs[0x0D]} << 8;
  return (dispcnt & 7) == 1 && (bg2cnt & ~3u) == 0xB68C;
}

}  // namespace

bool isolated_after_dispatch() {
  if (!isolated_pending || isolated_busy) return false;
  isolated_pending = false;
  // A scene routine that starts in the vertical blank runs across the frame
  // start, so the next render can come before the frame start that would
  // commit the last one: committed here, or every other picture is lost.
  commit_finished_images();
  note_async_scene_copy_start();
  IsolatedSceneResult result = render_isolated_scene(selected_camera_zoom.load(std::memory_order_relaxed));
  const bool settings_kept = result.zoom == selected_camera_zoom.load(std::memory_order_relaxed) &&
                             result.resolution == selected_resolution.load(std::memory_order_relaxed);
  if (result.ok && settings_kept) {
    ++isolated_draws;
    isolated_pending_sequence = 0;
    if (asynchronous_scene_enabled() && result.world) {
      try {
        isolated_pending_sequence = submit_async_scene(
            std::move(result.world), velt::fnv1a64(result.native_rgb.data(), result.native_rgb.size()),
            result.draw_cycles);
      } catch (const std::exception& e) {
        async_scene_error(e);
      }
    }
    isolated_pending_rgb = std::move(result.native_rgb);
    isolated_pending_hd = std::move(result.hd_rgb);
    isolated_pending_hd_width = result.hd_width;
    isolated_pending_hd_height = result.hd_height;
    isolated_pending_native_height = result.native_height;
    isolated_pending_render_height = result.render_height;
  } else if (result.ok) {
    // Rendered for settings that are gone: the next frame renders again.
    isolated_sync_settings();
    clear_hd_object_history();
  } else {
    ++isolated_failures;
    isolated_pending_rgb.clear();
    isolated_pending_hd.clear();
    isolated_active_hd.clear();
    clear_async_scene_history();
    clear_hd_object_history();
    advance_hd_version();
    isolated_active_rgb.clear();
  }
  return true;
}

const uint8_t* isolated_pixels(uint32_t width, uint32_t height) {
  static uint32_t traced = 0;
  isolated_sync_settings();
  if (width != 240 || height != 160) return nullptr;
  if (selected_camera_zoom.load(std::memory_order_relaxed) == 0 &&
      selected_resolution.load(std::memory_order_relaxed) == 0) {
    return nullptr;
  }
  if (isolated_active_rgb.size() != kNativeRgbBytes || camera_bus == nullptr || !live_world_view(*camera_bus)) {
    return nullptr;
  }
  if (korvane::env::value("VELT_ISOLATED_TRACE_DIR") != nullptr && traced < 4) {
    ++traced;
    std::fprintf(stderr, "isolated_pixels: supplying zoom=%d bytes=%zu heights=%u/%u\n",
                 int(selected_camera_zoom.load(std::memory_order_relaxed)), isolated_active_rgb.size(),
                 isolated_native_height, isolated_render_height);
  }
  return isolated_active_rgb.data();
}

const uint8_t* isolated_hd_pixels(uint32_t* width, uint32_t* height) {
  isolated_sync_settings();
  if (width == nullptr || height == nullptr || selected_resolution.load(std::memory_order_relaxed) == 0 ||
      isolated_pixels(240, 160) == nullptr) {
    return nullptr;
  }
  if (asynchronous_scene_enabled()) {
    poll_async_scene();
    if (!isolated_async_frame) return nullptr;
    *width = isolated_async_frame->width;
    *height = isolated_async_frame->height;
    return isolated_async_frame->rgb.data();
  }
  if (isolated_active_hd.empty()) return nullptr;
  *width = isolated_hd_width;
  *height = isolated_hd_height;
  return isolated_active_hd.data();
}

uint64_t isolated_hd_revision() { return isolated_hd_version; }
