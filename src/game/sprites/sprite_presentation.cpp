#include "game/sprites/sprite_presentation.h"

namespace velt {

SpritePresentation::SpritePresentation(std::span<const uint8_t> vram, std::span<const uint8_t> oam, uint32_t dispcnt,
                                       const ActorTransforms* overrides)
    : raster{vram, oam, dispcnt, {}, 0}, transforms(overrides) {
  if (vram.size() < 98304 || oam.size() < 1024) throw std::invalid_argument("Truncated sprite memory");
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t a0 = sprite_detail::half(oam, 8 * i), a2 = sprite_detail::half(oam, 8 * i + 4);
    const bool hidden = !(a0 & 0x100) && (a0 & 0x200);
    replaced[i] = ((a2 >> 10) & 3) == 3 && (a0 >> 14) != 3 && !(a0 & 0x800) && !hidden;
  }
}

void SpritePresentation::row(uint32_t y, uint32_t width, uint32_t height,
                             gba::GbaPpu::PresentationObjectSink& sink) const {
  raster.row(
      y, width, height, transforms,
      [&](uint32_t x, const SpriteSample& s) {
        if (replaced[s.slot] == 1) sink.sample(x, s.slot, s.colour, s.semi_transparent);
      },
      replaced.data());
}

}  // namespace velt
