#include "game/ground/ground_map.h"
#include "game/ground/ground_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "game/render/row_workers.h"
#include "gba/ppu_present.h"
#include "ground_world.h"

namespace velt {
namespace {

using test::GroundWorld;
using test::put16;
using test::put32;

TEST(GroundMap, WorldDescriptorChecks) {
  GroundWorld w(4, 4, 2);
  EXPECT_TRUE(GroundMap::from_ram(w.rom, w.ram).has_value());
  w.describe(64 * 3, 256, 2);  // not a power of two times 64
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 0, 2);
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256 + 64 * 256, 2);  // H above 16384
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256, 3);  // S disagrees with W
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256, 2, 0x08000000 + uint32_t(w.rom.size()));  // table past the ROM's end
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256, 2, 0x08000000 + uint32_t(w.rom.size()) - 31);  // no room for 16 block numbers
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256, 2, 0x07FFFFFF);
  EXPECT_FALSE(GroundMap::from_ram(w.rom, w.ram));
  w.describe(256, 256, 2);
  EXPECT_FALSE(GroundMap::from_ram(w.rom, std::span(w.ram).first(0x1CE77)));
  // The largest world: 256 blocks wide (S = 8), 16384 units high.
  GroundWorld big(1, 1, 0);
  big.rom.resize(GroundWorld::kTiles + 25 * 64 + 256 * 256 * 2);
  big.describe(64 * 256, 16384, 8, 0x08000000 + GroundWorld::kTiles + 25 * 64);
  const auto m = GroundMap::from_ram(big.rom, big.ram);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->blocks_wide, 256u);
  EXPECT_EQ(m->blocks_high, 256u);
}

TEST(GroundMap, TexelsOutsideTheWorldOrTheRomAreNone) {
  GroundWorld w(4, 2, 2);
  const GroundMap m = w.map();
  EXPECT_EQ(m.texel(0, 0), w.expected(0, 0));
  EXPECT_EQ(m.texel(159, 79), w.expected(159, 79));
  EXPECT_FALSE(m.texel(-1, 0));
  EXPECT_FALSE(m.texel(0, -1));
  EXPECT_FALSE(m.texel(160, 0));  // 40 * blocks_wide
  EXPECT_FALSE(m.texel(0, 80));
  // A block whose definitions lie past the ROM's end.
  put16(w.rom, GroundWorld::kMap, 0xFFFF);
  EXPECT_FALSE(w.map().texel(0, 0));
}

TEST(GroundCamera, FromTheIoRegisters) {
  std::vector<uint8_t> io(1024, 0);
  put16(io, 0x00, 0x0401);  // mode 1, background 2 on
  put16(io, 0x0C, 0xB68F);  // priority bits are ignored
  put32(io, 0x28, 0x0FFFFFFF);  // -1 in 28 bits
  put32(io, 0x2C, 0x07FFFFFF);
  put16(io, 0x20, 0xFF00);
  put16(io, 0x22, 3);
  put16(io, 0x24, 4);
  put16(io, 0x26, 0x0100);
  const auto c = ground_camera_from_io(io);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (GroundCamera{-1, 0x07FFFFFF, -256, 3, 4, 256}));
  auto refused = [&](size_t at, uint32_t v) {
    auto copy = io;
    put16(copy, at, v);
    return !ground_camera_from_io(copy);
  };
  EXPECT_TRUE(refused(0x00, 0x0400));  // mode 0
  EXPECT_TRUE(refused(0x00, 0x0001));  // background 2 off
  EXPECT_TRUE(refused(0x0C, 0xB68C ^ 0x4000));
}

TEST(GroundSurface, IdentityCameraAtNativeAndDoubleSize) {
  GroundWorld w(4, 4, 2);
  const GroundMap m = w.map();
  const GroundCamera id{};
  const GroundSurface native = render_ground_surface(m, id, 240, 160);
  for (int64_t i = 0; i < 160; ++i) {
    for (int64_t j = 0; j < 240; ++j) ASSERT_EQ(native.pixels[size_t(i * 240 + j)], w.expected(j, i)) << j << "," << i;
  }
  const GroundSurface twice = render_ground_surface(m, id, 480, 320);
  for (int64_t i = 0; i < 320; ++i) {
    EXPECT_EQ(twice.pixels[size_t(i * 480)], 0) << i;  // column 0 samples texel -1
  }
  for (int64_t k = 0; k < 100; ++k) {
    for (int64_t r = 0; r < 100; ++r) {
      const uint8_t want = w.expected(k, r);
      ASSERT_EQ(twice.pixels[size_t((2 * r + 1) * 480 + 2 * k + 1)], want);
      ASSERT_EQ(twice.pixels[size_t((2 * r + 2) * 480 + 2 * k + 2)], want);
    }
  }
  for (auto [sw, sh] : {std::pair{0u, 160u}, {4097u, 160u}, {240u, 0u}}) {
    EXPECT_THROW(render_ground_surface(m, id, sw, sh), std::invalid_argument);
    GroundSurfaceCache cache;
    try {
      cache.render(m, id, sw, sh);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unsupported ground surface size");
    }
  }
}

TEST(GroundSurface, SteppedSamplesEqualTheFormula) {
  GroundWorld w(4, 4, 2);
  std::mt19937 rng(9);
  for (int n = 0; n < 40; ++n) {
    const GroundCamera c{int32_t(rng() % 200000) - 100000, int32_t(rng() % 200000) - 100000,
                         int16_t(rng() % 2048 - 1024), int16_t(rng() % 600 - 300),
                         int16_t(rng() % 600 - 300), int16_t(rng() % 2048 - 1024)};
    const uint32_t width = 3 * (1 + rng() % 200), height = width * 2 / 3;
    const GroundSurface s = render_ground_surface_samples(c, width, height, [](int64_t tx, int64_t ty) {
      return uint8_t((tx * 31 + ty * 7) & 0xFF);
    });
    const int64_t W = width, H = height, D = 512 * W * H;
    for (int64_t i = 0; i < H; i += 7) {
      for (int64_t j = 0; j < W; j += 3) {
        const int64_t tx = ground_detail::floor_div(
            2 * W * H * c.x + c.pa * H * (480 * j + 240 - W) + c.pb * W * (320 * i + 160 - H), D);
        const int64_t ty = ground_detail::floor_div(
            2 * W * H * c.y + c.pc * H * (480 * j + 240 - W) + c.pd * W * (320 * i + 160 - H), D);
        ASSERT_EQ(s.pixels[size_t(i * W + j)], uint8_t((tx * 31 + ty * 7) & 0xFF)) << n;
      }
    }
  }
}

TEST(GroundSurfaceCache, CachedEqualsUncachedForRandomCameras) {
  GroundWorld w(8, 8, 3);
  const GroundMap m = w.map();
  GroundSurfaceCache cache;
  std::mt19937 rng(2027);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  GroundCamera c;
  for (int n = 0; n < 1000; ++n) {
    if (n % 8 != 0) {  // mostly small moves of the last camera, as frames go
      c.x += pick(-2048, 2048);
      c.y += pick(-2048, 2048);
      const uint32_t width = uint32_t(pick(1, 300)), height = uint32_t(pick(1, 200));
      ASSERT_EQ(cache.render(m, c, width, height).pixels, render_ground_surface(m, c, width, height).pixels) << n;
      continue;
    }
    c = GroundCamera{};
    const int kind = pick(0, 3);
    c.pa = int16_t(pick(-1024, 1024));
    c.pd = int16_t(pick(-1024, 1024));
    if (kind >= 2) {  // rotations and shears
      c.pb = int16_t(pick(-512, 512));
      c.pc = int16_t(pick(-512, 512));
    }
    if (kind == 3 && pick(0, 3) == 0) c.pa = int16_t(pick(-32768, 32767));
    c.x = pick(0, 5) == 0 ? pick(-(1 << 27), (1 << 27) - 1) : pick(-40000, 120000);
    c.y = pick(0, 5) == 0 ? pick(-(1 << 27), (1 << 27) - 1) : pick(-40000, 120000);
    const uint32_t width = uint32_t(pick(1, 300)), height = uint32_t(pick(1, 200));
    const GroundSurface want = render_ground_surface(m, c, width, height);
    const GroundSurface got = cache.render(m, c, width, height);
    ASSERT_EQ(got.pixels, want.pixels) << n;
  }
  EXPECT_GT(cache.rebuilds, 10u);
}

// The rotated rows built for AVX2 give the baseline's bytes: widths around
// its eight lanes and its short-row fallback, cameras near and far from the
// origin, steep matrices, a 4K picture; the uncached picture now and then.
TEST(GroundSurfaceCache, TheRowBuildsGiveTheSameSurface) {
  if (avx2_rotated_ground_row() == nullptr) GTEST_SKIP() << "no AVX2 here";
  GroundWorld w(16, 16, 4);
  const GroundMap m = w.map();
  std::mt19937 rng(36);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 300; ++n) {
    GroundCamera c{pick(-40000, 300000), pick(-40000, 300000), int16_t(pick(-1200, 1200)),
                   int16_t(pick(-1200, 1200)), int16_t(pick(-1200, 1200)), int16_t(pick(-1200, 1200))};
    if (c.pb == 0) c.pb = 1;  // rotated
    if (n % 25 == 0) {
      c.x = pick(-(1 << 27), (1 << 27) - 1);
      c.pa = int16_t(pick(-32768, 32767));
    }
    const uint32_t width = n == 0 ? 3240 : n % 3 == 0 ? uint32_t(pick(1, 40)) : uint32_t(pick(1, 700));
    const uint32_t height = n == 0 ? 2160 : uint32_t(pick(1, 300));
    GroundSurfaceCache baseline_cache, fast_cache;
    use_baseline_ground_rows(true);
    const GroundSurface want = baseline_cache.render(m, c, width, height);
    use_baseline_ground_rows(false);
    ASSERT_EQ(fast_cache.render(m, c, width, height).pixels, want.pixels) << n;
    if (n % 10 == 0) ASSERT_EQ(render_ground_surface(m, c, width, height).pixels, want.pixels) << n;
  }
}

// Places the cache of row r over just the texels its `count` pixels reach,
// with `slack` more columns a row; returns the cache's size.
size_t fit_cache(RotatedGroundRow& r, int64_t count, int64_t slack) {
  using ground_detail::floor_div;
  const int64_t x0 = floor_div(r.nx, r.d), x1 = floor_div(r.nx + (count - 1) * r.sx, r.d);
  const int64_t y0 = floor_div(r.ny, r.d), y1 = floor_div(r.ny + (count - 1) * r.sy, r.d);
  r.origin_x = std::min(x0, x1);
  r.origin_y = std::min(y0, y1);
  r.row_step = std::max(x0, x1) - r.origin_x + 1 + slack;
  return size_t(r.row_step * (std::max(y0, y1) - r.origin_y + 1));
}

// One row of each build against the baseline's, for denominators of every
// size the lanes meet: small, past 2^31, just below 2^32 (the last that
// 32-bit lanes hold) and past it, with steps forwards and backwards in x
// and y, and counts around the eight lanes.
TEST(GroundRows, EveryDenominatorGivesTheBaselineRow) {
  const RotatedGroundRowFn fast = avx2_rotated_ground_row();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(35);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const int64_t denominators[] = {1, 7, 512 * 240 * 160, (int64_t{1} << 31) - 1, int64_t{1} << 31,
                                  512 * int64_t{3240} * 2160, 0xFFFFFFFF, int64_t{1} << 32, 512 * int64_t{4096} * 4096};
  for (const int64_t d : denominators) {
    for (int n = 0; n < 40; ++n) {
      const int64_t count = n % 4 == 0 ? pick(16, 40) : pick(16, 700);
      RotatedGroundRow r{};
      r.d = d;
      // Up to 3 texels a pixel across and half a texel down, either way.
      r.sx = pick(-3 * d, 3 * d);
      r.sy = n % 5 == 0 ? 0 : pick(-d / 2, d / 2);
      r.nx = pick(-100 * d, 100 * d);
      r.ny = pick(-100 * d, 100 * d);
      std::vector<uint8_t> texels(fit_cache(r, count, pick(0, 3)));
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t((i * 2654435761u) >> 13);
      std::vector<uint8_t> want(size_t(count) + 8, 0xEE), got = want;
      rotated_ground_row_baseline(want.data(), count, texels.data(), r);
      fast(got.data(), count, texels.data(), r);
      ASSERT_EQ(got, want) << "d " << d << " case " << n;
    }
  }
}

// Hidden blocks and the steps made once for a picture, on each build:
// pixels of a hidden block keep what the row held, every other pixel takes
// the plain row's texel. Blocks hidden in runs and alone, at the row's start
// and end and past its last whole block; rows of 32-bit lanes, of 64-bit
// lanes (a denominator past 2^32) and short ones.
TEST(GroundRows, HiddenBlocksAreLeftAndTheRestIsThePlainRow) {
  std::vector<std::pair<const char*, RotatedGroundRowFn>> builds = {{"baseline", &rotated_ground_row_baseline}};
  if (avx2_rotated_ground_row() != nullptr) builds.push_back({"avx2", avx2_rotated_ground_row()});
  std::mt19937_64 rng(350);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (const int64_t d : {int64_t{7}, 512 * int64_t{1620} * 1080, int64_t{1} << 33}) {
    for (int n = 0; n < 60; ++n) {
      const int64_t count = n % 6 == 0 ? pick(1, 15) : pick(16, 1100);
      RotatedGroundRow r{};
      r.d = d;
      r.sx = pick(-2 * d, 2 * d);
      r.sy = pick(-d / 2, d / 2);
      r.nx = pick(-50 * d, 50 * d);
      r.ny = pick(-50 * d, 50 * d);
      std::vector<uint8_t> texels(fit_cache(r, count, 0));
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(1 + (i * 2654435761u >> 13) % 255);
      uint64_t hidden[4] = {};
      const int64_t blocks = (count + 15) / 16;
      for (int64_t b = 0; b < blocks;) {
        const int64_t run = pick(1, 5);
        if (pick(0, 1))
          for (int64_t k = b; k < std::min(blocks, b + run); ++k) hidden[k / 64] |= uint64_t{1} << (k % 64);
        b += run;
      }
      if (n % 5 == 0) hidden[0] |= 1;  // the row's first block
      std::vector<uint8_t> plain(static_cast<size_t>(count));
      rotated_ground_row_baseline(plain.data(), count, texels.data(), r);
      const RotatedGroundSteps steps = rotated_ground_steps(r.sx, r.sy, d);
      r.hidden = hidden;
      for (const auto& [name, draw] : builds) {
        for (const bool with_steps : {false, true}) {
          r.steps = with_steps ? &steps : nullptr;
          std::vector<uint8_t> got(size_t(count) + 8, 0);
          draw(got.data(), count, texels.data(), r);
          for (int64_t j = 0; j < count; ++j) {
            const bool left = (hidden[j >> 10] >> ((j >> 4) & 63)) & 1;
            ASSERT_EQ(got[size_t(j)], left ? 0 : plain[size_t(j)])
                << name << (with_steps ? " with steps" : "") << " d " << d << " case " << n << " pixel " << j;
          }
          ASSERT_EQ(std::count(got.begin() + count, got.end(), 0), 8) << name << " wrote past the row";
        }
      }
    }
  }
}

// The factor the cache divides out of its rotated rows, against the rows'
// numerators as render_ground_surface defines them: every size's and
// camera's common factor of the denominator, the steps and the numerators
// of rows 0 and 1 (each row's is the first's plus i times the difference).
// At 1620x1080 and 3240x2160 it leaves a denominator of at most 13,824
// whatever the camera (so the rows take 16-bit remainders), 6,912 on the
// busy world.
TEST(GroundRows, RowsDivisorIsTheNumeratorsCommonFactor) {
  std::mt19937_64 rng(3537);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  const std::pair<int64_t, int64_t> sizes[] = {{240, 160}, {1620, 1080}, {3240, 2160}, {1001, 667}, {4096, 4096}};
  for (const auto& size : sizes) {
    const int64_t W = size.first, H = size.second;
    for (int n = 0; n < 200; ++n) {
      GroundCamera c;
      c.x = int32_t(pick(-(1 << 20), 1 << 20));
      c.y = int32_t(pick(-(1 << 20), 1 << 20));
      // Odd, even and zero entries, so that each term's factors count.
      auto entry = [&] { return int16_t(n % 7 == 0 ? 0 : pick(-512, 512) << pick(0, 3)); };
      c.pa = entry();
      c.pb = entry();
      c.pc = entry();
      c.pd = entry();
      auto numerator = [&](int64_t x, int64_t p, int64_t q, int64_t i) {
        return 2 * W * H * x + p * H * (240 - W) + q * W * (320 * i + 160 - H);
      };
      int64_t want = 512 * W * H;
      for (const int64_t v : {c.pa * H * 480, c.pc * H * 480, numerator(c.x, c.pa, c.pb, 0),
                              numerator(c.x, c.pa, c.pb, 1), numerator(c.y, c.pc, c.pd, 0),
                              numerator(c.y, c.pc, c.pd, 1)})
        want = std::gcd(want, v);
      ASSERT_EQ(ground_detail::rotated_rows_divisor(c, W, H), want)
          << W << "x" << H << " case " << n << " camera " << c.x << " " << c.y << " " << c.pa << " " << c.pb << " " << c.pc << " " << c.pd;
      if (W == 1620 || W == 3240) ASSERT_LE(512 * W * H / want, 13824) << W << " case " << n;
      const int64_t i = pick(0, H - 1);
      ASSERT_EQ(numerator(c.x, c.pa, c.pb, i) % want, 0);
      ASSERT_EQ(numerator(c.y, c.pc, c.pd, i) % want, 0);
    }
  }
  const GroundCamera busy{180 * 256, 140 * 256, 181, -181, 181, 181};
  EXPECT_EQ(512 * 1620 * 1080 / ground_detail::rotated_rows_divisor(busy, 1620, 1080), 6912);
  EXPECT_EQ(512 * int64_t{3240} * 2160 / ground_detail::rotated_rows_divisor(busy, 3240, 2160), 6912);
}

// The AVX-512 rows, which take each group of pixels from four blocks of the
// texels, against the baseline's: steps for every group size and for none
// (the AVX2 rows then), forwards and backwards, quotients just inside and
// outside a group's reach, row ends inside a group, the cache fitted to the
// row's reach (its last texels at the blocks' zero edge), hidden blocks.
TEST(GroundRows, WindowsGiveTheBaselineRow) {
  const RotatedGroundRowFn fast = avx512_rotated_ground_row();
  if (fast == nullptr) GTEST_SKIP() << "no AVX-512 with VBMI here";
  std::mt19937_64 rng(3535);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  struct Reach {
    int group;     // what the window must come out as
    int64_t over;  // the steps' greatest size: 8 d / over
  };
  const Reach reaches[] = {{64, 63}, {32, 31}, {16, 15}, {0, 3}};
  int windowed = 0;
  // Those below 2^15 take 16-bit remainders (13,824: the most that
  // 1620x1080 and 3240x2160 leave once the common factor is divided out).
  for (const int64_t d : {int64_t{7}, int64_t{1000}, int64_t{13824}, int64_t{0x7FFF}, int64_t{0x8000},
                          512 * int64_t{240} * 160, 512 * int64_t{1620} * 1080, 512 * int64_t{3240} * 2160,
                          int64_t{0xFFFFFFFF}, int64_t{1} << 32}) {
    for (const Reach& reach : reaches) {
      for (int n = 0; n < 40; ++n) {
        // Near the largest steps a group fits half the time, else anywhere
        // below them; for no group, steps too large for 16.
        const int64_t most = 8 * d / reach.over;
        auto step = [&] {
          const int64_t s = reach.group == 0 ? pick(8 * d / 15 + 1, 3 * d) : n % 2 ? pick(most - 2, most) : pick(0, most);
          return pick(0, 1) ? -s : s;
        };
        RotatedGroundRow r{};
        r.d = d;
        r.sx = step();
        r.sy = n % 7 == 0 ? 0 : step();
        const RotatedGroundWindow window = rotated_ground_window(r.sx, r.sy, d);
        const int64_t wider = std::max(r.sx < 0 ? -r.sx : r.sx, r.sy < 0 ? -r.sy : r.sy);
        const int want_group = d > 0xFFFFFFFF ? 0 : 63 * wider < 8 * d ? 64 : 31 * wider < 8 * d ? 32 : 15 * wider < 8 * d ? 16 : 0;
        ASSERT_EQ(window.group, want_group) << "d " << d << " case " << n;
        windowed += window.group != 0;
        const int64_t count = n % 5 == 0 ? pick(1, 80) : pick(16, 1100);
        r.nx = pick(-50 * d, 50 * d);
        r.ny = pick(-50 * d, 50 * d);
        std::vector<uint8_t> texels(fit_cache(r, count, n % 3 == 0 ? 0 : pick(0, 20)));
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(1 + (i * 2654435761u >> 13) % 255);
        const int64_t height = int64_t(texels.size()) / r.row_step;
        std::vector<uint8_t> blocks(ground_blocks_size(r.row_step, height));
        make_ground_blocks(blocks.data(), texels.data(), r.row_step, height);
        uint64_t hidden[4] = {};
        if (n % 4 == 1)
          for (int64_t b = 0; b < (count + 15) / 16; ++b)
            if (pick(0, 2) == 0) hidden[b / 64] |= uint64_t{1} << (b % 64);
        r.hidden = n % 4 == 1 ? hidden : nullptr;
        std::vector<uint8_t> want(size_t(count) + 64, 0xEE), got = want;
        rotated_ground_row_baseline(want.data(), count, texels.data(), r);
        r.window = &window;
        r.blocks = blocks.data();
        fast(got.data(), count, texels.data(), r);
        ASSERT_EQ(got, want) << "d " << d << " group " << window.group << " case " << n;
      }
    }
  }
  EXPECT_GT(windowed, 500);
}

// The cache hands its blocks to the rows that use them, made again after
// each rebuild: a rotated camera moving a texel at a time and jumping past
// the cache's margin, at sizes for each group, against the baseline rows.
TEST(GroundSurfaceCache, WindowedRowsFollowTheRebuilds) {
  if (avx512_rotated_ground_row() == nullptr) GTEST_SKIP() << "no AVX-512 with VBMI here";
  GroundWorld w(16, 16, 4);
  const GroundMap m = w.map();
  struct Case {
    GroundCamera camera;
    uint32_t width, height;
    int group;
  };
  const Case cases[] = {
      {{180 * 256, 140 * 256, 181, -181, 181, 181}, 1620, 1080, 64},
      {{180 * 256, 140 * 256, 181, -181, 181, 181}, 1080, 720, 32},
      {{90 * 256, 300 * 256, -300, 77, -41, 260}, 701, 467, 16},
      {{90 * 256, 300 * 256, -300, 77, -41, 260}, 240, 160, 0},
  };
  for (const Case& c : cases) {
    GroundSurfaceCache fast_cache, baseline_cache;
    GroundCamera camera = c.camera;
    for (int n = 0; n < 6; ++n) {
      camera.x += n == 3 ? 256 * 150 : 256;
      camera.y -= n == 3 ? 256 * 90 : 256;
      const GroundSurface got = fast_cache.render(m, camera, c.width, c.height);
      ASSERT_EQ(fast_cache.window.group, c.group) << c.width;
      if (c.group != 0) ASSERT_EQ(fast_cache.blocks_made, fast_cache.rebuilds) << c.width;
      use_baseline_ground_rows(true);
      const GroundSurface want = baseline_cache.render(m, camera, c.width, c.height);
      use_baseline_ground_rows(false);
      ASSERT_EQ(got.pixels, want.pixels) << c.width << " move " << n;
    }
    EXPECT_EQ(fast_cache.rebuilds, 2u) << c.width;
  }
}

// The AVX2 rows that take sixteen pixels from a window of 4x4 texels,
// against the baseline's: steps just inside and outside a window's reach,
// forwards and backwards, along one axis only, denominators up to the last
// that 32-bit remainders hold and past it, row ends inside a group and
// hidden blocks. The texels reach 8 past the row's on every side, as the
// cache's margins do.
TEST(GroundRows, QuadsGiveTheBaselineRow) {
  const RotatedGroundRowFn fast = avx2_rotated_ground_row();
  if (fast == nullptr) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(3536);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  int fitted = 0, not_fitted = 0;
  // Those below 2^15 take 16-bit remainders (13,824: the most that
  // 1620x1080 and 3240x2160 leave once the common factor is divided out).
  for (const int64_t d : {int64_t{7}, int64_t{1000}, int64_t{13824}, int64_t{0x7FFF}, int64_t{0x8000},
                          512 * int64_t{240} * 160, 512 * int64_t{1620} * 1080, 512 * int64_t{3240} * 2160,
                          int64_t{0xFFFFFFFF}, int64_t{1} << 32}) {
    for (int n = 0; n < 120; ++n) {
      // Fifteen steps of at most 2 texels always fit; of 3 never; between,
      // as the carries fall.
      auto step = [&] {
        const int64_t s = n % 3 == 0 ? pick(0, 2 * d / 15) : pick(2 * d / 15, 3 * d / 15 + 1);
        return pick(0, 1) ? -s : s;
      };
      RotatedGroundRow r{};
      r.d = d;
      r.sx = step();
      r.sy = n % 7 == 0 ? 0 : step();
      if (n % 11 == 0) std::swap(r.sx, r.sy);
      const RotatedGroundQuads quads = rotated_ground_quads(r.sx, r.sy, d);
      if (d > 0xFFFFFFFF) {
        ASSERT_FALSE(quads.fits) << "d " << d;
      } else if (n % 3 == 0) {
        ASSERT_TRUE(quads.fits) << "d " << d << " case " << n;
      }
      ASSERT_EQ(quads.narrow, quads.fits && d < 0x8000) << "d " << d;
      (quads.fits ? fitted : not_fitted) += 1;
      // Hidden blocks one by one at random, in runs of up to 130 (across
      // the words of hidden bits, each run passed over in one step), or all
      // but a few; rows up to the widest there are.
      const int hiding = n % 4 == 1 ? 1 + (n / 4) % 3 : 0;
      const int64_t count = n % 5 == 0 ? pick(16, 40) : pick(16, hiding > 1 ? 4096 : 1100);
      r.nx = pick(-50 * d, 50 * d);
      r.ny = pick(-50 * d, 50 * d);
      const size_t reach = fit_cache(r, count, 16);
      const int64_t rows = int64_t(reach) / r.row_step + 16;
      r.origin_x -= 8;
      r.origin_y -= 8;
      std::vector<uint8_t> texels(size_t(r.row_step * rows));
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(1 + (i * 2654435761u >> 13) % 255);
      uint64_t hidden[4] = {};
      bool hide = hiding != 0 && pick(0, 1) == 0;
      for (int64_t b = 0, run = 0; b < (count + 15) / 16; ++b) {
        if (hiding == 1) {
          hide = pick(0, 2) == 0;
        } else if (hiding == 2 && --run < 0) {
          run = pick(0, 129);
          hide = !hide;
        } else if (hiding == 3) {
          hide = pick(0, 40) != 0;
        }
        if (hiding != 0 && hide) hidden[b / 64] |= uint64_t{1} << (b % 64);
      }
      r.hidden = hiding != 0 ? hidden : nullptr;
      const RotatedGroundSteps steps = rotated_ground_steps(r.sx, r.sy, d);
      r.steps = n % 2 ? &steps : nullptr;
      std::vector<uint8_t> want(size_t(count) + 16, 0xEE), got = want;
      rotated_ground_row_baseline(want.data(), count, texels.data(), r);
      r.quads = &quads;
      fast(got.data(), count, texels.data(), r);
      ASSERT_EQ(got, want) << "d " << d << (quads.fits ? " fitted" : "") << " case " << n;
    }
  }
  EXPECT_GT(fitted, 300);
  EXPECT_GT(not_fitted, 100);
}

// The cache hands the rows its windows only while the camera's texels lie
// 8 inside its edges: a rotated camera moving a texel at a time towards
// the cache's edge and past it, against the baseline rows.
TEST(GroundSurfaceCache, QuadRowsKeepInsideTheCache) {
  if (avx2_rotated_ground_row() == nullptr) GTEST_SKIP() << "no AVX2 here";
  GroundWorld w(16, 16, 4);
  const GroundMap m = w.map();
  GroundSurfaceCache fast_cache, baseline_cache;
  GroundCamera camera{180 * 256, 140 * 256, 181, -181, 181, 181};
  int inside = 0, outside = 0;
  for (int n = 0; n < 140; ++n) {
    camera.x += 256;
    camera.y -= 128;
    const GroundSurface got = fast_cache.render(m, camera, 1080, 720);
    ASSERT_TRUE(fast_cache.quads.fits);
    const GroundSurfaceCache& f = fast_cache;
    const int64_t spare = std::min({f.reach_x0 - f.origin_x, int64_t{f.origin_x} + f.cache_width - 1 - f.reach_x1,
                                    f.reach_y0 - f.origin_y, int64_t{f.origin_y} + f.cache_height - 1 - f.reach_y1});
    ASSERT_GE(spare, 0) << n;
    ASSERT_EQ(fast_cache.quads_inside, spare >= 8) << n;
    (spare >= 8 ? inside : outside) += 1;
    use_baseline_ground_rows(true);
    const GroundSurface want = baseline_cache.render(m, camera, 1080, 720);
    use_baseline_ground_rows(false);
    ASSERT_EQ(got.pixels, want.pixels) << "move " << n;
  }
  EXPECT_GT(inside, 10);
  EXPECT_GT(outside, 0);
  EXPECT_GT(fast_cache.rebuilds, 1u);
}

// Rows split among helper threads read the cache only and give the same
// surface, rotated or scaled, whichever thread draws a band.
TEST(GroundSurfaceCache, RowsSplitAmongThreadsGiveTheSameSurface) {
  GroundWorld w(8, 8, 3);
  const GroundMap m = w.map();
  GroundSurfaceCache cache;
  std::mt19937 rng(44);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 60; ++n) {
    GroundCamera c{pick(-40000, 120000), pick(-40000, 120000), int16_t(pick(-600, 600)), 0, 0,
                   int16_t(pick(-600, 600))};
    if (n % 2 == 1) {
      c.pb = int16_t(pick(-400, 400));
      c.pc = int16_t(pick(-400, 400));
    }
    const uint32_t width = uint32_t(pick(1, 900)), height = uint32_t(pick(1, 600));
    const GroundSurface want = render_ground_surface(m, c, width, height);
    ASSERT_EQ(cache.render(m, c, width, height, true).pixels, want.pixels) << n;
  }
}

// Rows drawn under a cover plane leave alone each block of 16 pixels (from
// a multiple of 16) whose cover bytes are all set and give the whole
// picture's bytes everywhere else: runs starting mid-row, the row's short
// last block, a cover with one zero byte in a block, all covered, none.
TEST(GroundSurfaceCache, CoveredBlocksAreLeftAsTheyWere) {
  GroundWorld w(8, 8, 3);
  const GroundMap m = w.map();
  struct Case {
    const char* name;
    GroundCamera camera;
    uint32_t width, height;
    int covered_percent;  // of the blocks, at random
  };
  const Case cases[] = {
      {"rotated", {180 * 256, 140 * 256, 181, -181, 181, 181}, 1620, 1080, 70},
      {"sheared", {90 * 256, 300 * 256, -300, 77, -41, 260}, 701, 467, 40},
      {"all covered", {120 * 256, 100 * 256, 200, 60, -60, 200}, 488, 320, 100},
      {"none covered", {120 * 256, 100 * 256, 200, 60, -60, 200}, 488, 320, 0},
  };
  std::mt19937 rng(36);
  for (const Case& c : cases) {
    GroundSurfaceCache whole_cache, cover_cache;
    const GroundSurface want = whole_cache.render(m, c.camera, c.width, c.height);
    std::vector<uint8_t> cover(want.pixels.size());
    std::vector<bool> left(want.pixels.size(), false);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; x += 16) {
        const bool hidden = int(rng() % 100) < c.covered_percent;
        const uint32_t end = std::min(c.width, x + 16);
        for (uint32_t k = x; k < end; ++k) cover[size_t{y} * c.width + k] = hidden ? uint8_t(1 + rng() % 255) : 0;
        // One pixel of a hidden block showing keeps the block drawn.
        if (hidden && rng() % 8 == 0) {
          cover[size_t{y} * c.width + x + rng() % (end - x)] = 0;
        } else if (hidden && end - x == 16) {
          for (uint32_t k = x; k < end; ++k) left[size_t{y} * c.width + k] = true;
        } else if (!hidden) {
          for (uint32_t k = x; k < end; ++k) cover[size_t{y} * c.width + k] = uint8_t(rng() % 2);
        }
      }
    }
    GroundSurface got{c.width, c.height, std::vector<uint8_t>(want.pixels.size(), 0xA5)};
    ASSERT_TRUE(cover_cache.start_rows(got, m, c.camera, c.width, c.height)) << c.name;
    for (uint32_t y = 0; y < c.height; y += 9) cover_cache.draw_rows(got, c.camera, y, std::min(c.height, y + 9), cover.data());
    size_t wrong = 0, kept = 0;
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      if (left[i]) {
        kept += got.pixels[i] == 0xA5;
      } else {
        wrong += got.pixels[i] != want.pixels[i];
      }
    }
    EXPECT_EQ(wrong, 0u) << c.name;
    EXPECT_EQ(kept, size_t(std::count(left.begin(), left.end(), true))) << c.name;
  }
}

// The cover's blocks kept while rows are drawn are the presentation's own
// rule over each drawn row (every block open), rotated or scaled, and the
// rows are those drawn without keeping them; rows not asked for are left.
TEST(GroundSurfaceCache, CoverBlocksKeptOnTheRowsAreThePresentationsOwn) {
  GroundWorld w(8, 8, 3);
  const GroundMap m = w.map();
  struct Case {
    const char* name;
    GroundCamera camera;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"rotated", {180 * 256, 140 * 256, 181, -181, 181, 181}, 1620, 1080},
      {"sheared", {90 * 256, 300 * 256, -300, 77, -41, 260}, 701, 467},
      {"scaled", {100 * 256, 90 * 256, 128, 0, 0, 128}, 1000, 666},
  };
  constexpr uint32_t kWords = gba::ppu::kMaxHiddenWords;
  std::mt19937 rng(37);
  for (const Case& c : cases) {
    std::vector<uint8_t> cover(size_t{c.width} * c.height);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; x += 16) {
        const bool whole = rng() % 3 != 0;
        for (uint32_t k = x; k < std::min(c.width, x + 16); ++k)
          cover[size_t{y} * c.width + k] = whole || rng() % 16 != 0 ? uint8_t(1 + rng() % 255) : 0;
      }
    GroundSurfaceCache plain_cache, kept_cache;
    GroundSurface plain{c.width, c.height, std::vector<uint8_t>(cover.size(), 0xA5)}, kept = plain;
    ASSERT_TRUE(plain_cache.start_rows(plain, m, c.camera, c.width, c.height)) << c.name;
    ASSERT_TRUE(kept_cache.start_rows(kept, m, c.camera, c.width, c.height)) << c.name;
    std::vector<uint64_t> blocks(size_t{c.height} * kWords, 0x5A5A5A5A5A5A5A5Au);
    // Rows 0-6 of every 20 drawn, the others never asked for.
    for (uint32_t y = 0; y < c.height; y += 20) {
      const uint32_t end = std::min(c.height, y + 7);
      plain_cache.draw_rows(plain, c.camera, y, end, cover.data());
      kept_cache.draw_rows(kept, c.camera, y, end, cover.data(), blocks.data());
    }
    EXPECT_TRUE(kept.pixels == plain.pixels) << c.name;
    const uint64_t every[kWords] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
    for (uint32_t y = 0; y < c.height; ++y) {
      uint64_t want[kWords];
      if (y % 20 < 7)
        gba::ppu::presentation_hidden_blocks(want, cover.data() + size_t{y} * c.width, every, c.width / 16);
      else
        std::fill(std::begin(want), std::end(want), 0x5A5A5A5A5A5A5A5Au);
      for (uint32_t word = 0; word < kWords; ++word)
        ASSERT_EQ(blocks[size_t{y} * kWords + word], want[word]) << c.name << " row " << y << " word " << word;
    }
  }
}

// Rows asked for a few at a time and out of order, after start_rows, give
// the whole picture's bytes: rotated, scaled (rows repeated within a piece
// but never copied across one), and past the cache's reach, where
// start_rows has drawn it all. A buffer of another size is reused.
TEST(GroundSurfaceCache, RowsDrawnInPiecesGiveTheWholePicture) {
  GroundWorld w(8, 8, 3);
  const GroundMap m = w.map();
  struct Case {
    const char* name;
    GroundCamera camera;
    uint32_t width, height, piece;
    bool cached;
  };
  const Case cases[] = {
      {"rotated", {180 * 256, 140 * 256, 181, -181, 181, 181}, 1620, 1080, 7, true},
      {"sheared", {90 * 256, 300 * 256, -300, 77, -41, 260}, 701, 467, 13, true},
      {"scaled", {100 * 256, 90 * 256, 128, 0, 0, 128}, 1080, 720, 5, true},
      {"mirrored", {200 * 256, 60 * 256, -200, 0, 0, -90}, 480, 320, 1, true},
      {"one row", {100 * 256, 90 * 256, 256, 0, 0, 256}, 240, 1, 1, true},
      {"too far", {100 * 256, 90 * 256, 32767, 0, 0, 256}, 360, 240, 11, false},
  };
  std::mt19937 rng(35);
  for (const Case& c : cases) {
    GroundSurfaceCache whole_cache, piece_cache;
    const GroundSurface want = whole_cache.render(m, c.camera, c.width, c.height);
    ASSERT_EQ(want.pixels, render_ground_surface(m, c.camera, c.width, c.height).pixels) << c.name;
    GroundSurface got{3, 3, std::vector<uint8_t>(size_t{c.width} * c.height / 2 + 5, 0xA5)};
    ASSERT_EQ(piece_cache.start_rows(got, m, c.camera, c.width, c.height), c.cached) << c.name;
    EXPECT_EQ(got.width, c.width) << c.name;
    EXPECT_EQ(got.height, c.height) << c.name;
    ASSERT_EQ(got.pixels.size(), want.pixels.size()) << c.name;
    if (c.cached) {
      std::vector<uint32_t> starts;
      for (uint32_t y = 0; y < c.height; y += c.piece) starts.push_back(y);
      std::shuffle(starts.begin(), starts.end(), rng);
      for (const uint32_t y : starts) piece_cache.draw_rows(got, c.camera, y, std::min(c.height, y + c.piece));
    }
    EXPECT_EQ(got.pixels, want.pixels) << c.name;
  }
}

TEST(GroundSurfaceCache, SmallMovesReuseTheCacheAndJumpsRebuildOnce) {
  GroundWorld w(16, 16, 4);
  const GroundMap m = w.map();
  GroundSurfaceCache cache;
  GroundCamera c{256 * 200, 256 * 200, 256, 0, 0, 256};
  cache.render(m, c, 360, 240);
  EXPECT_EQ(cache.rebuilds, 1u);
  c.x += 256;  // one texel
  EXPECT_EQ(cache.render(m, c, 360, 240).pixels, render_ground_surface(m, c, 360, 240).pixels);
  EXPECT_EQ(cache.rebuilds, 1u);
  c.x += 256 * 100;  // past the margin
  EXPECT_EQ(cache.render(m, c, 360, 240).pixels, render_ground_surface(m, c, 360, 240).pixels);
  EXPECT_EQ(cache.rebuilds, 2u);
  // A camera whose screen spans more than 8192 texels: drawn from the map.
  c.pa = 32767;
  EXPECT_FALSE(cache.prepare(m, c));
  EXPECT_EQ(cache.render(m, c, 360, 240).pixels, render_ground_surface(m, c, 360, 240).pixels);
  EXPECT_EQ(cache.rebuilds, 2u);
  // Another map (same bytes, other view) is not a hit.
  const std::vector<uint8_t> copy = w.rom;
  const GroundMap other = *GroundMap::from_ram(copy, w.ram);
  c.pa = 256;
  cache.render(m, c, 240, 160);
  const uint64_t before = cache.rebuilds;
  cache.render(other, c, 240, 160);
  EXPECT_EQ(cache.rebuilds, before + 1);
}

// A render told to stop (a row-pool rank past its stop line) ends a rebuild
// before its rows are filled: the cache then holds no map, so the next
// render rebuilds instead of reading texels that were half made.
TEST(GroundSurfaceCache, ARebuildStoppedMidwayLeavesNoCacheToReuse) {
  GroundWorld w(16, 16, 4);
  const GroundMap m = w.map();
  GroundSurfaceCache cache;
  GroundCamera c{256 * 200, 256 * 200, 256, 0, 0, 256};
  cache.render(m, c, 360, 240, true);
  ASSERT_TRUE(cache.map.has_value());
  GroundCamera far = c;
  far.x += 256 * 100;  // past the margin: a rebuild
  {
    const std::atomic<uint64_t> line{2};
    const RowWorkers::Order order(1, &line);
    EXPECT_THROW(cache.render(m, far, 360, 240, true), RowWorkers::Stopped);
  }
  EXPECT_FALSE(cache.map.has_value());
  EXPECT_EQ(cache.render(m, c, 360, 240, true).pixels, render_ground_surface(m, c, 360, 240).pixels);
  EXPECT_EQ(cache.render(m, far, 360, 240, true).pixels, render_ground_surface(m, far, 360, 240).pixels);
}

}  // namespace
}  // namespace velt
