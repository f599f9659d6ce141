// The synchronous HD road: one captured scene composed at once from the
// private machine it ran on, with the optional native and owned-scene checks.
#pragma once

#include <cstdint>
#include <vector>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba
struct HdScene;

// RGB888 of the scene's width x height, or empty when the frame is refused;
// throws std::runtime_error when a check finds the roads disagree.
std::vector<uint8_t> compose_hd_scene(HdScene& scene, gba::GbaBus& bus, gba::GbaPpu& ppu);
