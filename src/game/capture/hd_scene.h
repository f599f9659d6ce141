// What one isolated render of the game's scene captured for the HD frame:
// the owned object commands, the object bitmap before them, the sprites and
// actors, and (synchronous road) the object surface they were drawn on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/capture/sprite_scene_capture.h"
#include "game/scene/object_command.h"
#include "game/surfaces/object_surface.h"

struct HdScene {
  std::vector<velt::OwnedObjectCommand> commands;
  std::vector<uint8_t> base_bitmap;  // 38,400 bytes before the first command
  double copy_ms = 0;
  uint64_t texture_bytes = 0;
  uint32_t width = 240;
  uint32_t height = 160;
  uint32_t command_count = 0;
  bool capture_failed = false;
  uint64_t start_cycles = 0;
  std::vector<std::array<uint32_t, 48>> motion_rows;
  SpriteSceneCapture sprites;
  // Declared last, so released first.
  std::unique_ptr<velt::ObjectSurface> objects;
};
