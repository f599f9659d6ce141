// A native object scene with the HD layer drawn beside it: native writes are
// mirrored into HD blocks at 240x160, other sizes are painted by draw_fine.
#pragma once

#include <cstdint>
#include <span>

#include "game/scene/object_scene.h"
#include "game/surfaces/rect_surface.h"

namespace velt {

class ObjectSurface {
 public:
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height);
  // The write observer points back at this surface.
  ObjectSurface(const ObjectSurface&) = delete;
  ObjectSurface& operator=(const ObjectSurface&) = delete;

  NativeObjectScene scene;
  bool mirror_native_writes = false;
  RectSurface surface;

  uint32_t draw(const ObjectSceneCommand& command) { return scene.draw(command); }
  void draw_fine(const ObjectSceneCommand& command);
  // Pixels changed.
  int apply_committed_tiles(std::span<const uint8_t> committed, std::span<const uint8_t> history);
};

}  // namespace velt
