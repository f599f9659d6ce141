// The renderer's native-instruction hook: in isolated mode it notices the
// game's scene routine; on the private copy it keeps the scene-draw bit,
// captures the frame's sprites and object commands into the HdScene; with a
// zoom set it runs the game's ground-window update and rectangle raster as
// host code.
#pragma once

#include <array>
#include <cstdint>

namespace gba {
class GbaBus;
}

// The hook (g_runtime_native_instruction_override): nonzero when it carried
// out the routine at pc itself and set r15 to the resume pc.
int native_ground_cache(uint32_t pc);
// Tells the runtime the pcs at which the hook acts, so that it asks at no
// other (installed with the hook).
void install_native_ground_cache_filter();

namespace velt {

// Guest memory for the native routines: the bus's own accessors (no guest
// cycles, no runtime hook); byte writes to video RAM merge into halfwords.
struct NativeGroundMemory {
  gba::GbaBus& bus;
  uint8_t read8(uint32_t a) const;
  uint32_t read16(uint32_t a) const;
  uint32_t read32(uint32_t a) const;
  void write8(uint32_t a, uint8_t v);
  void write16(uint32_t a, uint16_t v);
};

// Keeps the 64x64-tile ground window in video RAM in step with the camera,
// from the 13-word argument block at args; the new free-slot count.
uint32_t update_ground_cache(NativeGroundMemory& memory, uint32_t args, uint32_t free_count);

// The game's rectangle raster over guest memory (the object rasteriser's
// native rectangle); pixels written.
uint32_t draw_object_rect(NativeGroundMemory& memory, uint32_t texels, const std::array<int32_t, 4>& coordinates,
                          const std::array<int32_t, 4>& positions);

}  // namespace velt
