// The line passes' fast paths against the rules they stand for: the AVX2
// build against the baseline one on whole pictures, text runs against the
// texel-by-texel rule, the index's plain sprites against the full line
// check, the stepped affine line against the per-pixel one. Random scenes
// (fixed seeds) reach the corners the hand-made scenes do not.
#include "gba/ppu_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_render.h"
#include "gba/ppu_test_scene.h"

namespace {

using namespace gba::ppu;
using ppu_test::Obj;
using ppu_test::Scene;

// Every register, video RAM, OAM and palette random, a little tamed so
// that layers have holes and sprites are often hidden or plain.
Scene random_scene(uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Scene s;
  for (auto& b : s.pal) b = static_cast<uint8_t>(rng());
  const uint32_t holes = below(4);
  for (auto& b : s.vram) b = below(8) < holes * 2 ? 0 : static_cast<uint8_t>(rng());
  for (int k = 0; k < 200; ++k) std::memset(&s.vram[below(0x18000 / 32) * 32], 0, 32);  // clear tiles
  for (unsigned slot = 0; slot < 128; ++slot) {
    uint16_t a0 = static_cast<uint16_t>(rng());
    if (below(3) == 0) a0 = static_cast<uint16_t>((a0 | 0x200) & ~0x100);  // hidden
    if (below(2)) a0 &= static_cast<uint16_t>(~0x1C00);                    // normal, no mosaic
    if (below(3)) a0 &= static_cast<uint16_t>(~0x100);                     // not affine
    Scene::put16(s.oam, slot * 8, a0);
    Scene::put16(s.oam, slot * 8 + 2, static_cast<uint16_t>(rng()));
    Scene::put16(s.oam, slot * 8 + 4, static_cast<uint16_t>(rng()));
    Scene::put16(s.oam, slot * 8 + 6, static_cast<uint16_t>(rng()));
  }
  static const unsigned kModes[] = {0, 0, 0, 1, 1, 2, 3, 4, 5};
  s.dispcnt = static_cast<uint16_t>((rng() & 0xFF78) | kModes[below(9)]);
  if (below(2)) s.dispcnt &= 0x1FFF;  // windows off half the time
  for (unsigned bg = 0; bg < 4; ++bg) {
    s.reg16(ppu_test::kBg0Cnt + 2 * bg, static_cast<uint16_t>(rng() & (below(2) ? 0xFFBF : 0xFFFF)));
    s.scroll(bg, static_cast<uint16_t>(rng() & 0x1FF), static_cast<uint16_t>(rng() & 0x1FF));
  }
  for (unsigned bg = 2; bg < 4; ++bg) {
    auto param = [&] { return static_cast<int16_t>(static_cast<int>(below(1024)) - 512); };
    s.affine(bg, param(), param(), param(), param(), static_cast<int32_t>(below(0x40000)) - 0x20000,
             static_cast<int32_t>(below(0x40000)) - 0x20000);
  }
  for (uint32_t at = 0x40; at < 0x4C; ++at) s.io[at] = static_cast<uint8_t>(rng());
  s.reg16(ppu_test::kMosaic, below(3) == 0 ? static_cast<uint16_t>(rng()) : 0);
  s.reg16(ppu_test::kBldCnt, static_cast<uint16_t>(rng()));
  s.reg16(ppu_test::kBldAlpha, static_cast<uint16_t>(rng() & 0x1F1F));
  s.reg16(ppu_test::kBldY, static_cast<uint16_t>(rng() & 0x1F));
  return s;
}

// Every picture the renderers make of a scene, one after the other: the
// native frame, widescreen frames and presentation pictures.
std::vector<uint8_t> all_pictures(const Scene& s) {
  std::vector<uint8_t> all;
  auto add = [&](const std::vector<uint8_t>& v) { all.insert(all.end(), v.begin(), v.end()); };
  static gba::GbaPpu ppu;
  const uint32_t margins[][4] = {{0, 0, 0, 0}, {40, 40, 0, 0}, {13, 80, 16, 9}, {328, 328, 0, 0}};
  for (const auto& m : margins) {
    ppu.set_view_margins(m[0], m[1], m[2], m[3]);
    std::vector<uint8_t> frame(ppu.frame_bytes());
    ppu.render(frame.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    add(frame);
  }
  const uint16_t mode1 = static_cast<uint16_t>((s.dispcnt & ~7u) | 1);
  const uint32_t sizes[][2] = {{240, 160}, {333, 201}};
  for (const auto& size : sizes) {
    gba::GbaPpu::PresentationBackgrounds b;
    b.width = size[0];
    b.height = size[1];
    std::vector<uint8_t> picture(static_cast<size_t>(b.width) * b.height * 3);
    ppu.render_presentation_backgrounds(picture.data(), mode1, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(),
                                        b);
    add(picture);
  }
  return all;
}

TEST(PpuKernels, BothBuildsDrawTheSamePictures) {
  const LineKernels* avx2 = avx2_line_kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "this CPU has no AVX2 build to compare";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const Scene s = random_scene(seed);
    use_line_kernels(&baseline_line_kernels());
    const std::vector<uint8_t> baseline = all_pictures(s);
    use_line_kernels(avx2);
    const std::vector<uint8_t> wide_vectors = all_pictures(s);
    use_line_kernels(nullptr);
    ASSERT_EQ(baseline, wide_vectors) << "scene " << seed;
  }
}

// Records as a line holds them before the backgrounds in drawn (bit bg
// set) are drawn, in random order, so that runs find some columns nearer
// already and some not: the top nearer than the second, neither of a drawn
// background's own depth.
void random_records(std::mt19937& rng, unsigned drawn, uint32_t* top, uint32_t* second, int count) {
  std::vector<int32_t> keys = {pixel::sprite_key(0, 5), pixel::sprite_key(1, 9), pixel::sprite_key(3, 0),
                               pixel::kBackdropKey, pixel::kEmptyKey};
  for (unsigned other = 0; other < 4; ++other)
    if (!((drawn >> other) & 1)) keys.push_back(pixel::background_key(other, other));
  std::sort(keys.begin(), keys.end());
  for (int x = 0; x < count; ++x) {
    const size_t near = rng() % (keys.size() - 1);  // the top is never the empty record
    const size_t far = near + 1 + rng() % (keys.size() - 1 - near);
    top[x] = pixel::depth(keys[near]) | (rng() & 0x1FF);
    second[x] = pixel::depth(keys[far]) | (rng() & 0x1FF);
  }
}

// One pass or two: a line's first pass draws every run, a later one first
// asks which runs could still show and draws only those.
TEST(PpuKernels, TextRunsFollowTheTexelRule) {
  const struct {
    int x_begin, count;
  } spans[] = {{0, 240}, {0, 1}, {3, 5}, {-48, 336}, {-7, 250}, {-328, 896}, {100, 13}, {5, 70}, {-3, 64}};
  std::mt19937 rng(7);
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    Scene s = random_scene(seed);
    const unsigned bg = seed % 4, nearer_bg = (seed + 1 + seed / 4 % 3) % 4;
    for (const auto& span : spans) {
      for (const bool windowed : {false, true}) {
        for (const bool keep_second : {false, true}) {
          for (const bool behind : {false, true}) {
            const int line = static_cast<int>(rng() % 160);
            auto text_pass = [&](unsigned b) {
              const uint16_t cnt = load16(s.io.data() + 8 + 2 * b);
              return BackgroundPass{b, pixel::background_key(cnt & 3u, b), BackgroundPass::kText};
            };
            // Behind: bg is drawn after another background.
            BackgroundPass passes[2] = {text_pass(nearer_bg), text_pass(bg)};
            const BackgroundPass* first = behind ? passes : passes + 1;
            const int n = behind ? 2 : 1;
            LineTargets targets;
            targets.effects = decode_effects(s.io.data());
            targets.keep_second = keep_second;
            // The columns just outside the span stand for a wider line's
            // neighbours: far records any candidate would replace, which
            // must stay as they are.
            SlackLine<uint8_t, 896> mask;
            uint8_t* m8 = mask.get(span.count);
            for (int x = -kLineSlack; x < span.count + kLineSlack; ++x)
              m8[x] = x < 0 || x >= span.count ? 0x3F : static_cast<uint8_t>(rng() & 0x3F);
            if (windowed) targets.mask = m8;
            SlackLine<uint32_t, 896> top_line, second_line;
            uint32_t* top = top_line.get(span.count) - kLineSlack;
            uint32_t* second = second_line.get(span.count) - kLineSlack;
            const int all = span.count + 2 * kLineSlack;
            random_records(rng, 1u << bg | (behind ? 1u << nearer_bg : 0u), top, second, all);
            for (int x = 0; x < all; ++x)
              if (x < kLineSlack || x >= kLineSlack + span.count) {
                top[x] = pixel::depth(pixel::kBackdropKey);
                second[x] = pixel::kEmptySecond;
              }
            std::vector<uint32_t> want_top(top, top + all), want_second(second, second + all);

            // The rule, texel by texel, pass after pass.
            for (int p = 0; p < n; ++p) {
              const unsigned b = first[p].bg;
              const uint16_t cnt = load16(s.io.data() + 8 + 2 * b);
              const uint32_t wmask = (cnt & 0x4000) ? 511 : 255, hmask = (cnt & 0x8000) ? 511 : 255;
              const Mosaic mosaic = (cnt & 0x40) ? decode_mosaic(s.io.data()) : Mosaic{};
              const uint32_t y = (load16(s.io.data() + 18 + 4 * b) + mosaic_snap(line, mosaic.bg_h)) & hmask;
              const uint32_t base = pixel::depth(first[p].key);
              const Effects& e = targets.effects;
              for (int i = 0; i < span.count; ++i) {
                const uint32_t xx =
                    (load16(s.io.data() + 16 + 4 * b) + mosaic_snap(span.x_begin + i, mosaic.bg_w)) & wmask;
                uint32_t c = text_texel(s.vram.data(), text_map_entry(text_map_row(s.vram.data(), cnt, y), xx), xx,
                                        y & 7, ((cnt >> 2) & 3u) * 0x4000u, (cnt & 0x80) != 0, base);
                c |= ((e.second_mask >> b) & 1) ? pixel::kSecondTarget : 0;
                const uint8_t m = windowed ? mask.get()[i] : 0x3F;
                if ((e.first_mask >> b) & 1 && (m & 0x20)) c |= pixel::kFirstTarget;
                if (!((m >> b) & 1)) c = pixel::kNone;
                uint32_t& t = want_top[kLineSlack + i];
                if (keep_second)
                  pixel::insert(t, want_second[kLineSlack + i], c);
                else
                  t = std::min(t, c);
              }
            }

            uint32_t layer[896];
            draw_line_backgrounds(top + kLineSlack, second + kLineSlack, targets, first, n, line, s.dispcnt,
                                  s.io.data(), s.vram.data(), span.x_begin, span.count, layer, false);
            const std::string what = "scene " + std::to_string(seed) + " span " + std::to_string(span.x_begin) + "+" +
                                     std::to_string(span.count) + (windowed ? " windowed" : "") +
                                     (keep_second ? " with second records" : "") +
                                     (behind ? " behind background " + std::to_string(nearer_bg) : "");
            ASSERT_EQ(std::vector<uint32_t>(top, top + all), want_top) << what;
            if (keep_second) ASSERT_EQ(std::vector<uint32_t>(second, second + all), want_second) << what;
          }
        }
      }
    }
  }
}

// Whole tile rows of a plain sprite at the span's edges against the same
// sprite drawn pixel by pixel as an affine one with the identity matrix.
TEST(PpuKernels, SpriteTileRowsAtTheSpanEdgesMatchThePixelRoad) {
  Scene s = random_scene(300);
  for (unsigned slot = 0; slot < 128; ++slot) Scene::put16(s.oam, slot * 8, 0x0200);
  s.sprite_matrix(0, 0x100, 0, 0, 0x100);
  const struct {
    int x_begin, count;
  } spans[] = {{0, 240}, {-48, 336}, {3, 5}, {100, 13}, {-328, 896}, {0, 7}};
  const int xs[] = {-64, -63, -57, -16, -9, -8, -7, -1, 0, 1, 3, 7, 99, 104, 110, 229, 232, 233, 238, 239, 240, 255};
  const unsigned shapes[][2] = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {1, 3}, {2, 2}};
  const int line = 40;
  for (const auto& span : spans)
    for (const int x : xs)
      for (const auto& shape : shapes)
        for (const bool c256 : {false, true})
          for (const uint16_t dispcnt : {uint16_t{0x1000}, uint16_t{0x1040}}) {
            const SpriteSize size = kSpriteWH[shape[0]][shape[1]];
            Obj o;
            o.x = x;
            o.y = line - static_cast<int>(size.h) / 3;
            o.shape = shape[0];
            o.size = shape[1];
            o.c256 = c256;
            o.tile = 36;
            o.bank = 5;
            o.priority = 2;
            auto draw = [&](bool affine) {
              o.affine = affine;
              s.sprite(9, o);
              // The room on either side stands for a wider line's
              // neighbours, which no texel may reach.
              SlackLine<uint32_t, 896> layer;
              uint32_t* sprites = layer.get(span.count);
              std::fill(sprites - kLineSlack, sprites + span.count + kLineSlack, pixel::kNone);
              draw_sprite_layer(sprites, line, dispcnt, s.vram.data(), s.oam.data(), Mosaic{}, span.x_begin,
                                span.count, nullptr);
              return std::vector<uint32_t>(sprites - kLineSlack, sprites + span.count + kLineSlack);
            };
            const std::vector<uint32_t> rows = draw(false), pixels = draw(true);
            ASSERT_EQ(rows, pixels) << "span " << span.x_begin << "+" << span.count << " x " << x << " shape "
                                    << shape[0] << "/" << shape[1] << (c256 ? " 256 colours" : "")
                                    << ((dispcnt & 0x40) ? " 1D" : " 2D");
          }
}

// The frame renderer takes the index's plain sprites straight to their tile
// rows; the line renderer without an index checks every slot in full.
TEST(PpuKernels, PlainSpritesMatchTheFullLineCheck) {
  for (uint32_t seed = 100; seed < 140; ++seed) {
    const Scene s = random_scene(seed);
    std::vector<uint8_t> lines(gba::GbaPpu::kNativeFrameBytes), frame(gba::GbaPpu::kNativeFrameBytes);
    for (uint32_t y = 0; y < 160; ++y)
      render_scanline_internal(lines.data(), y, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    gba::GbaPpu().render(frame.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    ASSERT_EQ(lines, frame) << "scene " << seed;
  }
}

// A ground provider that never answers sends each pixel down the per-pixel
// path; without one the line steps its sampling point.
int32_t never(uint32_t, uint32_t, int32_t, int32_t, uint8_t*) { return 0; }

TEST(PpuKernels, SteppedAffineLineMatchesThePerPixelOne) {
  for (uint32_t seed = 200; seed < 230; ++seed) {
    Scene s = random_scene(seed);
    s.dispcnt = static_cast<uint16_t>((s.dispcnt & ~7u) | (seed % 2 ? 1 : 2));
    for (unsigned bg = 2; bg < 4; ++bg) {
      const int line = static_cast<int>(seed % 160);
      const int x_begin = seed % 3 == 0 ? -100 : 0;
      uint32_t stepped[440], per_pixel[440];
      g_affine_ground_provider = nullptr;
      draw_affine_background(stepped, bg, line, s.io.data(), s.vram.data(), x_begin, 440, nullptr, true);
      g_affine_ground_provider = never;
      draw_affine_background(per_pixel, bg, line, s.io.data(), s.vram.data(), x_begin, 440, nullptr, true);
      g_affine_ground_provider = nullptr;
      ASSERT_EQ(std::vector<uint32_t>(stepped, stepped + 440), std::vector<uint32_t>(per_pixel, per_pixel + 440))
          << "scene " << seed << " background " << bg;
    }
  }
}

// A provider that answers on two tiles in three (index 0 among its answers)
// and leaves the rest to the map, and its run form stepping each line's
// point as the picture unit does.
int32_t patches(uint32_t, uint32_t, int32_t x, int32_t y, uint8_t* out) {
  if (((x >> 3) + (y >> 3)) % 3 == 0) return 0;
  *out = static_cast<uint8_t>((x * 7 + y * 3) & 15);
  return 1;
}
void patches_run(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, int32_t pa, int32_t pc, const uint8_t* mask,
                 int count, uint8_t* out, uint8_t* hit) {
  for (int i = 0; i < count; ++i) {
    const uint32_t at = static_cast<uint32_t>(i);
    const int32_t px = static_cast<int32_t>(static_cast<uint32_t>(x) + at * static_cast<uint32_t>(pa)) >> 8;
    const int32_t py = static_cast<int32_t>(static_cast<uint32_t>(y) + at * static_cast<uint32_t>(pc)) >> 8;
    hit[i] = (mask == nullptr || ((mask[i] >> bg) & 1) != 0) && patches(bg, bgcnt, px, py, &out[i]) != 0;
  }
}

// The provider's run form is handed each line's start and step (or, under
// mosaic, each block's point) in chunks of columns: lines longer than a
// chunk, starting left of the picture, with and without the window's mask,
// mosaic blocks of 1 to 16 columns (some across a chunk's end) give the
// layer that a call a pixel gives.
TEST(PpuKernels, ProviderRunLinesMatchACallAPixel) {
  const GbaAffineGroundRun kept = g_affine_ground_run;
  std::mt19937 rng(7);
  uint8_t mask[440];
  for (auto& m : mask) m = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  for (uint32_t seed = 240; seed < 280; ++seed) {
    Scene s = random_scene(seed);
    s.dispcnt = static_cast<uint16_t>((s.dispcnt & ~7u) | (seed % 2 ? 1 : 2));
    static const uint16_t kMosaicWidths[] = {0, 2, 3, 6, 15};  // blocks of 1, 3, 4, 7 and 16 columns
    s.reg16(ppu_test::kMosaic, static_cast<uint16_t>(kMosaicWidths[seed % 5] | 0x20));
    for (unsigned bg = 2; bg < 4; ++bg) {
      const uint16_t cnt = static_cast<uint16_t>(s.io[8 + 2 * bg] | s.io[9 + 2 * bg] << 8);
      s.reg16(ppu_test::kBg0Cnt + 2 * bg, static_cast<uint16_t>(seed % 3 ? cnt | 0x40 : cnt & ~0x40));
      const int line = static_cast<int>(seed * 7 % 160);
      const int x_begin = seed % 4 == 0 ? -100 : seed % 4 == 1 ? 37 : 0;
      const uint8_t* m = seed % 2 ? mask : nullptr;
      uint32_t runs[440], per_pixel[440];
      g_affine_ground_provider = patches;
      g_affine_ground_run = GbaAffineGroundRun{patches, patches_run};
      draw_affine_background(runs, bg, line, s.io.data(), s.vram.data(), x_begin, 440, m, true);
      g_affine_ground_run = GbaAffineGroundRun{};
      draw_affine_background(per_pixel, bg, line, s.io.data(), s.vram.data(), x_begin, 440, m, true);
      g_affine_ground_provider = nullptr;
      ASSERT_EQ(std::vector<uint32_t>(runs, runs + 440), std::vector<uint32_t>(per_pixel, per_pixel + 440))
          << "scene " << seed << " background " << bg;
    }
  }
  g_affine_ground_run = kept;
}

}  // namespace
