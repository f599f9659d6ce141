// Owned copies of object commands kept in snapshots, and the identity that
// recognises the same drawn object in two frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "game/scene/object_scene.h"

namespace velt {

struct ObjectMotionIdentity {
  uint32_t object = 0;
  uint32_t sub_key = 0;
  uint32_t head = 0;
  uint32_t frame_word = 0;
  uint32_t texture_table = 0;
  std::array<uint32_t, 3> object_words{};
  bool tracked = false;
  // x_min - 1, y_min - 1, x_max + 1, y_max + 1 in native pixels.
  std::optional<std::array<double, 4>> bounds;

  // From the drawing routine's 48-word motion record.
  static ObjectMotionIdentity capture(std::span<const uint32_t, 48> record);
};

struct OwnedObjectCommand {
  OwnedObjectCommand(const ObjectSceneCommand& command, const ObjectMotionIdentity& identity);
  // The source's buffer is kept for the commands captured next (see
  // drop_object_sources): a new one of 256 KiB is often fresh pages to fault
  // in on the capturing thread, and a kept one is filled faster.
  ~OwnedObjectCommand();
  OwnedObjectCommand(const OwnedObjectCommand&) = default;
  OwnedObjectCommand& operator=(const OwnedObjectCommand&) = default;
  OwnedObjectCommand(OwnedObjectCommand&&) noexcept = default;
  OwnedObjectCommand& operator=(OwnedObjectCommand&&) noexcept = default;

  std::vector<uint8_t> packet;
  std::vector<uint8_t> source;
  uint32_t rect_orientation = 0;
  uint32_t rect_mirror_mode = 0;
  uint32_t rect_texture_table = 0;
  uint32_t texture = 0;
  uint32_t source_base = 0;
  ObjectMotionIdentity identity;

  ObjectSceneCommand view() const;
};

// Frees the source buffers kept for new commands; returns how many there were.
size_t drop_object_sources() noexcept;

}  // namespace velt
