// Pictures of one busy world through the presentation composition, under the
// colour effects, windows and sprite modes it handles, each held by its hash:
// the composition's shortcuts (per-pixel memo, spans of plain columns, rows
// split among threads) must give the very bytes of the plain per-pixel road
// these hashes were taken from.
#include <gtest/gtest.h>

#include <random>

#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "game/snapshot/scene_snapshot.h"
#include "game/sprites/sprite_kernels.h"
#include "gba/ppu_kernels.h"
#include "hd_scene_fixture.h"

namespace velt {
namespace {

using test::HdSceneFixture;

void put16(std::array<uint8_t, 1024>& at, size_t offset, uint32_t value) {
  at[offset] = uint8_t(value);
  at[offset + 1] = uint8_t(value >> 8);
}

// Slots 64 to 111 beside the 64 actors: every priority, semi-transparent
// and object-window sprites, some affine, some of them replaced too.
void mixed_sprites(std::array<uint8_t, 1024>& oam) {
  std::mt19937 rng(5);
  auto uni = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (size_t i = 64; i < 112; ++i) {
    const bool affine = uni(0, 2) == 0;
    uint32_t a0 = uni(0, 159) | uni(0, 2) << 14 | uni(0, 2) << 10 | (uni(0, 3) == 0 ? 0x2000 : 0);
    if (affine) a0 |= 0x100 | (uni(0, 1) ? 0x200 : 0);
    const uint32_t a1 = uni(0, 511) | uni(0, 3) << 14 | (affine ? uni(0, 31) << 9 : uni(0, 3) << 12);
    const uint32_t a2 = uni(0, 255) * 2 | uni(0, 3) << 10 | uni(0, 15) << 12;
    put16(oam, 8 * i, a0);
    put16(oam, 8 * i + 2, a1);
    put16(oam, 8 * i + 4, a2);
  }
}

struct Variant {
  const char* name;
  uint16_t dispcnt_or;
  uint16_t bldcnt, bldalpha, bldy;
  bool windows;
  bool mixed;       // mixed_sprites
  bool layer1;      // a replacement for background 1 too
  bool transforms;  // the actors at fractional centres
};

constexpr Variant kVariants[] = {
    {"plain", 0, 0, 0, 0, false, false, false, false},
    {"alpha", 0, 0x3751, 0x0A06, 0, false, true, false, false},
    {"brighter", 0, 0x0095, 0, 9, false, true, true, false},
    {"darker", 0, 0x00FF, 0x0808, 12, false, true, false, true},
    {"windows", 0xA000, 0x0451, 0x0C04, 0, true, true, true, false},
    {"alpha_layer1", 0, 0x3D43, 0x090B, 0, false, false, true, true},
};

constexpr std::pair<uint32_t, uint32_t> kSizes[] = {{240, 160}, {480, 320}, {1080, 720}, {1620, 1080}, {3240, 2160}};

// Taken from the plain per-pixel composition, one row per variant, one
// column per size.
constexpr uint64_t kHashes[std::size(kVariants)][std::size(kSizes)] = {
    {0xEB11695C32052C8Cull, 0x100F73F108A5B2B9ull, 0xA8633C181A38C6A7ull, 0x714C6B76E3B8EFD9ull, 0xA7D2EA740DFE992Cull},
    {0xF989FEF129598753ull, 0x8127620B2C28AC1Bull, 0x6AD61E754CA1178Bull, 0x6D0E79623C32D2F8ull, 0x9240F03674C170BDull},
    {0xE97B97D2A8EA27F1ull, 0x73512EC5E6589BDEull, 0xE981A7F21251D4B2ull, 0x02CD476A24A14A00ull, 0xCAF5DC137E09515Aull},
    {0xDA9B2FBF168B853Cull, 0x3560DDCCCF3F9E12ull, 0xE744E32FBB568E85ull, 0xAD24C15C08EBCC15ull, 0x872A0C3A85004278ull},
    {0xB3DD6A138996BB9Cull, 0xF8D55916905AACC1ull, 0x15C5B478835946EFull, 0xD93041DF078B0622ull, 0xCECD59D8DE116A59ull},
    {0xE228B33AF115870Dull, 0xC99851486763EE91ull, 0x4DAE711EF48747A1ull, 0x27450726946D99C8ull, 0x2DA58C5221E97381ull},
};

void expect_the_hashes() {
  for (size_t s = 0; s < std::size(kSizes); ++s) {
    const auto [w, h] = kSizes[s];
    clear_hd_object_history();
    HdSceneFixture f(11);
    f.actors(3, 64);
    f.show_background_1();
    f.set_camera(180 * 256, 140 * 256, 181, -181, 181, 181);
    HdScene scene = f.capture(w, h, 400, 77, 28);
    const auto world = freeze_hd_scene(scene, *f.bus);
    ASSERT_NE(world, nullptr);
    const auto surface = world->objects->render(w, h, world->committed_tiles, world->commit_history);
    const GroundSurface floor = world->ground(world->camera);
    std::vector<uint8_t> bg1(size_t{w} * h);
    std::mt19937 rng(w);
    for (size_t i = 0; i < bg1.size(); i += 7) std::fill_n(bg1.begin() + i, std::min<size_t>(7, bg1.size() - i), uint8_t(rng() % 4 == 0 ? 0 : rng()));
    ActorTransforms moved;
    for (size_t i = 0; i < 64; ++i) {
      const int x = int(world->presentation.oam[8 * i + 2] | (world->presentation.oam[8 * i + 3] & 1) << 8);
      const int y = world->presentation.oam[8 * i];
      moved[i] = ActorTransform{x + 16.37, y + 15.81, 230.5, -120.25, 119.75, 221.0};
    }
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      const Variant& c = kVariants[v];
      const PresentationSnapshot& base = world->presentation;
      std::array<uint8_t, 1024> io = base.io, oam = base.oam;
      put16(io, 0, base.dispcnt() | c.dispcnt_or);
      put16(io, 0x50, c.bldcnt);
      put16(io, 0x52, c.bldalpha);
      put16(io, 0x54, c.bldy);
      if (c.windows) {
        put16(io, 0x40, 0x3CB4);  // window 0: columns 60 to 179
        put16(io, 0x44, 0x2080);  // lines 32 to 127
        put16(io, 0x48, 0x0035);  // inside: BG0, BG2, sprites, effects
        put16(io, 0x4A, 0x1E2B);  // outside: BG0, BG1, BG3, effects; object window: BG1-3, sprites
      }
      if (c.mixed) mixed_sprites(oam);
      const std::array<std::span<const uint8_t>, 4> layers = {
          surface->surface.pixels, c.layer1 ? std::span<const uint8_t>(bg1) : std::span<const uint8_t>(),
          floor.pixels, {}};
      const PresentationSnapshot picture(w, h, base.vram, oam, base.palette, io, layers);
      const auto out = picture.render(c.transforms ? &moved : nullptr, nullptr);
      ASSERT_EQ(out.size(), size_t{w} * h * 3);
      const uint64_t hash = fnv1a64(out.data(), out.size());
      EXPECT_EQ(hash, kHashes[v][s]) << c.name << " " << w << "x" << h << std::hex << " 0x" << hash;
    }
  }
  clear_hd_object_history();
}

TEST(PresentationPictures, HashesStayTheSame) { expect_the_hashes(); }

// The baseline builds of the line, sprite and composition passes, which
// CPUs without AVX2 run, give the very same bytes.
TEST(PresentationPictures, BaselineBuildsGiveTheSameHashes) {
  gba::ppu::use_line_kernels(&gba::ppu::baseline_line_kernels());
  use_sprite_kernels(&baseline_sprite_kernels());
  expect_the_hashes();
  gba::ppu::use_line_kernels(nullptr);
  use_sprite_kernels(nullptr);
}

}  // namespace
}  // namespace velt
