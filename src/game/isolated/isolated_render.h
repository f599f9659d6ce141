// The isolated render: the live machine saved and loaded into a private copy
// of the bus and picture unit, the game's own code run there with the chosen
// zoom and HD capture on, the copy's picture and scene kept as the next
// frame's images, and the live machine checked unchanged afterwards. Also
// the hooks that hand those images to the run driver and the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
}
namespace velt {
struct WorldSceneSnapshot;
}

struct IsolatedSceneResult {
  bool ok = false;
  int32_t zoom = 0;
  int32_t resolution = 0;
  bool state_unchanged = false;
  uint64_t draw_cycles = 0;
  uint32_t native_height = 0;
  uint32_t render_height = 0;
  std::vector<uint8_t> native_rgb;  // 240x160 RGB888
  std::vector<uint8_t> hd_rgb;      // synchronous road, else empty
  std::shared_ptr<const velt::WorldSceneSnapshot> world;  // asynchronous road, else null
  uint32_t hd_width = 0;
  uint32_t hd_height = 0;
};

// Renders the frame the live game is about to draw (r15 at the scene
// routine's entry, between two slices) on the private copy. Never throws.
IsolatedSceneResult render_isolated_scene(int zoom);

// g_runtime_after_dispatch_hook: renders when the live game reached the
// scene entry during the slice; true when it rendered.
bool isolated_after_dispatch();
// g_runtime_presentation_pixels: the active native image for the game's
// world view at 240x160, else null.
const uint8_t* isolated_pixels(uint32_t width, uint32_t height);
// The window's presentation surface: the HD image offered with the native one.
const uint8_t* isolated_hd_pixels(uint32_t* width, uint32_t* height);
// The window's presentation revision: isolated_hd_version.
uint64_t isolated_hd_revision();

// The SHA-1 (lower-case hex) the render's snapshots of `bus` carry: its
// ROM image's, worked out at the first render over that image unless the
// run handed it over with isolated_use_rom_digest (the image and its
// digest as the run checked them at start).
const char* isolated_rom_digest(const gba::GbaBus& bus);
void isolated_use_rom_digest(const uint8_t* rom, uint64_t size, const std::string& sha1_hex);

// HD output height for a resolution index (clamped to 0..4); the width is
// height * 3 / 2.
uint32_t isolated_output_height(int32_t resolution);

namespace velt {

// Counts of the private copy, for tests and the bench: copies built, and
// whether one exists now.
uint64_t isolated_copies_built();
bool isolated_copy_exists();
// Whether the last render's copy drew its scanlines as it ran; and, for
// the tests and the bench, the copy made to draw them at every render.
bool isolated_copy_drew_lines();
extern bool g_isolated_copy_draws_lines;

}  // namespace velt
