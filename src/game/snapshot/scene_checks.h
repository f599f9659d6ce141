// The conditions under which a captured scene can be drawn in HD, shared by
// the freeze and the synchronous composition, and the refusal line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "game/ground/ground_map.h"

namespace gba {
class GbaBus;
}
struct HdScene;

namespace velt {

inline constexpr uint32_t kObjectBitmapPointer = 0x03000038;
inline constexpr uint32_t kObjectBitmapAddress = 0x02036A00;

// The guest's object bitmap and the committed object tiles (the first 600
// tiles of video RAM), 38,400 bytes each.
std::span<const uint8_t> object_bitmap_of(const gba::GbaBus& bus);
std::span<const uint8_t> committed_tiles_of(const gba::GbaBus& bus);

struct GroundCheck {
  std::optional<GroundMap> map;
  std::optional<GroundCamera> camera;
  const char* refusal = nullptr;  // "ground-map" or "ground-camera"
};
// The world map (over `rom`) and the camera; the map's failure is named
// first.
GroundCheck check_ground(std::span<const uint8_t> rom, const gba::GbaBus& bus);

// Background 0 shows the object layer unscrolled.
bool background_layout_ok(gba::GbaBus& bus);
// The word at 0x03000038 names the object bitmap.
bool object_bitmap_base_ok(gba::GbaBus& bus);
// Background 0's map shows object tiles 0..599 in order (columns 30 and 31
// are not looked at).
bool object_tile_map_ok(const gba::GbaBus& bus);

}  // namespace velt

// Prints "hd_skip: reason=..." under VELT_HD_DIAGNOSTICS=1; an empty image.
std::vector<uint8_t> reject_hd_scene(const HdScene& scene, const char* reason, gba::GbaBus& bus);
