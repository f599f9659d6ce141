// Fixed-seed random command lists of all four kinds, for the property tests
// and the benchmarks: valid, clipped and out-of-range coordinates, texels in
// ROM, in a source memory and in the private vertex memory, large u and v.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "game/scene/object_scene.h"

namespace velt::test {

struct OwnedTestCommand {
  std::vector<uint8_t> packet;
  ObjectSceneCommand view() const;
  uint32_t rect_orientation = 0, rect_mirror_mode = 0, rect_texture_table = 0, texture = 0;
  bool with_source = false;
};

// The source memory the commands' textures may point into (internal RAM).
const std::vector<uint8_t>& random_source();
inline constexpr uint32_t kRandomSourceBase = 0x03000000;

struct RandomCommandOptions {
  bool wild = true;      // out-of-range coordinates and odd texel bases too
  int max_extent = 240;  // largest primitive size in native pixels
};

std::vector<OwnedTestCommand> random_commands(uint32_t seed, size_t count, RandomCommandOptions options = {});

}  // namespace velt::test
