// The sprites and actors the game set up while its scene ran: what the scene
// hook captured per OAM slot and per projected actor, read back into actor
// poses and written frame by frame to "sprite-scenes.bin".
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace gba {
class GbaBus;
}

namespace velt {

// One sprite actor of a frame.
struct ActorPose {
  std::array<uint32_t, 3> key{};  // actor record address, its first word, its word at +0xC
  uint32_t slot = 0;
  uint16_t attr0 = 0;
  uint16_t attr1 = 0;
  uint16_t attr2 = 0;
  double center_x = 0;  // native pixels
  double center_y = 0;
  double pa = 256;  // 256 is 1.0
  double pb = 0;
  double pc = 0;
  double pd = 256;
  bool valid = false;
};

}  // namespace velt

struct SpriteSceneCapture {
  using Record = std::array<uint32_t, 32>;

  std::unordered_map<uint32_t, Record> actors;  // by sprite record address
  std::array<Record, 128> slots{};              // by OAM entry
  uint32_t projected = 0;
  uint32_t commits = 0;
  uint32_t invalid = 0;

  // VELT_SPRITE_CAPTURE_DIR set and non-empty, or temporal scenes on.
  static bool enabled();

  // Brings the slot records up to date with the bus's OAM: (world << 32) | mapped.
  uint64_t finalize(gba::GbaBus& bus);
  // One pose per slot that still shows the actor it was captured with.
  std::vector<velt::ActorPose> poses(gba::GbaBus& bus);
  // Appends this frame to "sprite-scenes.bin" in VELT_SPRITE_CAPTURE_DIR.
  void write(gba::GbaBus& bus, uint64_t frame_id, uint32_t width, uint32_t height);
};

// VELT_SPRITE_CAPTURE_LIMIT / VELT_MOTION_TRACE_LIMIT: 120 unset, else 1..512.
uint32_t capture_record_limit(const char* value);
