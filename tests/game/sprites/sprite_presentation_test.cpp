#include "game/sprites/sprite_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace velt {
namespace {

struct Memory {
  std::vector<uint8_t> vram = std::vector<uint8_t>(98304, 0);
  std::vector<uint8_t> oam = std::vector<uint8_t>(1024, 0);
  Memory() {
    for (int i = 0; i < 128; ++i) set(i, 0x0200, 0, 0);  // every slot hidden
  }
  void set(int slot, uint32_t a0, uint32_t a1, uint32_t a2) {
    for (int k = 0; k < 2; ++k) {
      oam[8 * size_t(slot) + size_t(k)] = uint8_t(a0 >> (8 * k));
      oam[8 * size_t(slot) + 2 + size_t(k)] = uint8_t(a1 >> (8 * k));
      oam[8 * size_t(slot) + 4 + size_t(k)] = uint8_t(a2 >> (8 * k));
    }
  }
  void matrix(int group, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
    const int16_t m[4] = {pa, pb, pc, pd};
    for (int k = 0; k < 4; ++k) {
      oam[32 * size_t(group) + 6 + 8 * size_t(k)] = uint8_t(uint16_t(m[k]));
      oam[32 * size_t(group) + 7 + 8 * size_t(k)] = uint8_t(uint16_t(m[k]) >> 8);
    }
  }
  // A 256-colour 8x8 tile whose texel (tx, ty) is 1 + ty * 8 + tx.
  void numbered_tile(uint32_t tile) {
    for (uint32_t k = 0; k < 64; ++k) vram[0x10000 + 32 * tile + k] = uint8_t(1 + k);
  }
};

struct Hit {
  uint32_t x, slot, colour;
  bool semi;
  bool operator==(const Hit&) const = default;
};

struct Recorder : gba::GbaPpu::PresentationObjectSink {
  std::vector<Hit> hits;
  void sample(uint32_t x, uint32_t slot, uint32_t colour, bool semi) override { hits.push_back({x, slot, colour, semi}); }
};

std::vector<Hit> row_of(const SpritePresentation& p, uint32_t y, uint32_t w, uint32_t h) {
  Recorder r;
  p.row(y, w, h, r);
  return r.hits;
}

constexpr uint32_t kShow = 0x1041;  // mode 1, sprites on, one-dimensional mapping
constexpr uint32_t kPrio3 = 3u << 10;

TEST(SpritePresentation, EdgeCases) {
  Memory m;
  m.numbered_tile(0);
  m.set(0, 0x2000 | 10, 20, kPrio3);  // 256-colour 8x8 at (20, 10), priority 3
  m.set(1, 0x2000 | 10, 40, 2u << 10);  // priority 2: stays with the picture unit
  SpritePresentation p(m.vram, m.oam, kShow);
  EXPECT_TRUE(p.replaces(0));
  EXPECT_FALSE(p.replaces(1));
  EXPECT_FALSE(p.replaces(128));
  for (const Hit& hit : row_of(p, 12, 240, 160)) EXPECT_EQ(hit.slot, 0u);
  EXPECT_EQ(row_of(p, 12, 240, 160).size(), 8u);
  // Y = 200 is native y = -56: a 64x64 sprite there covers native rows 0..7.
  Memory tall;
  std::fill(tall.vram.begin() + 0x10000, tall.vram.end(), uint8_t{1});
  tall.set(0, 0x2000 | 200, (3u << 14) | 0, kPrio3);
  SpritePresentation pt(tall.vram, tall.oam, kShow);
  EXPECT_FALSE(row_of(pt, 7, 240, 160).empty());
  EXPECT_TRUE(row_of(pt, 8, 240, 160).empty());
  // Affine, double size, identity: the 8x8 texels centred in a 16x16 box.
  Memory dbl;
  dbl.numbered_tile(0);
  dbl.matrix(0, 256, 0, 0, 256);
  dbl.set(0, 0x2000 | 0x300 | 10, 20, kPrio3);
  SpritePresentation pd(dbl.vram, dbl.oam, kShow);
  EXPECT_TRUE(row_of(pd, 13, 240, 160).empty());
  const auto centre_row = row_of(pd, 14, 240, 160);  // box rows 10..25, texels on 14..21
  ASSERT_EQ(centre_row.size(), 8u);
  EXPECT_EQ(centre_row.front().x, 24u);
  EXPECT_EQ(centre_row.front().colour, 1u);
  EXPECT_TRUE(row_of(pd, 22, 240, 160).empty());
  // At 480x320 an 8x8 sprite at (0, 0) covers columns and rows 1 to 16,
  // texel k at 2k+1 and 2k+2.
  Memory corner;
  corner.numbered_tile(0);
  corner.set(0, 0x2000, 0, kPrio3);
  SpritePresentation pc(corner.vram, corner.oam, kShow);
  EXPECT_TRUE(row_of(pc, 0, 480, 320).empty());
  EXPECT_TRUE(row_of(pc, 17, 480, 320).empty());
  for (uint32_t y = 1; y <= 16; ++y) {
    const auto hits = row_of(pc, y, 480, 320);
    ASSERT_EQ(hits.size(), 16u) << y;
    for (uint32_t k = 0; k < 16; ++k) {
      EXPECT_EQ(hits[k].x, k + 1);
      EXPECT_EQ(hits[k].colour, 1 + ((y - 1) / 2) * 8 + k / 2);
    }
  }
  // Overrides that cannot be drawn.
  ActorTransforms t;
  t[0] = ActorTransform{std::nan(""), 10, 256, 0, 0, 256};
  SpritePresentation bad_centre(corner.vram, corner.oam, kShow, &t);
  try {
    row_of(bad_centre, 5, 240, 160);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid sprite center");
  }
  t[0] = ActorTransform{4, 4, 2e6, 0, 0, 256};
  SpritePresentation bad_matrix(corner.vram, corner.oam, kShow, &t);
  try {
    row_of(bad_matrix, 5, 240, 160);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid sprite matrix");
  }
  try {
    row_of(pc, 160, 240, 160);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported sprite output dimensions");
  }
  EXPECT_THROW(row_of(pc, 0, 239, 160), std::invalid_argument);
  // Forced blank: nothing is sampled.
  SpritePresentation blank(corner.vram, corner.oam, kShow | 0x80);
  EXPECT_TRUE(row_of(blank, 4, 240, 160).empty());
  EXPECT_THROW(SpritePresentation(std::span(corner.vram).first(98303), corner.oam, kShow), std::invalid_argument);
}

// Output rows of one texel row of a sprite drawn as it is are given again
// from the last one a thread sampled, until the textures are made again.
TEST(SpritePresentation, RowsOfOneTexelRowFollowTheTextures) {
  Memory m;
  m.numbered_tile(0);
  m.set(0, 0x2000, 0, kPrio3);  // 8x8, 256 colours, at (0, 0)
  SpritePresentation p(m.vram, m.oam, kShow);
  auto colours = [&](uint32_t y) {
    std::vector<uint32_t> out;
    for (const Hit& h : row_of(p, y, 2400, 1600)) out.push_back(h.colour);
    return out;
  };
  // At ten output rows a native line, rows 25 and 29 sample texel row 2,
  // row 35 texel row 3.
  const std::vector<uint32_t> row2 = colours(25);
  ASSERT_EQ(row2.size(), 80u);
  for (size_t k = 0; k < row2.size(); ++k) EXPECT_EQ(row2[k], 17 + k / 10) << k;  // columns 5 to 84
  EXPECT_EQ(colours(29), row2);
  EXPECT_EQ(colours(35).front(), 25u);
  EXPECT_EQ(colours(25), row2);
  for (uint32_t k = 0; k < 64; ++k) m.vram[0x10000 + k] = uint8_t(101 + k);
  p.raster.prepare_textures(p.replaced.data());
  const std::vector<uint32_t> changed = colours(25);
  ASSERT_EQ(changed.size(), row2.size());
  for (size_t k = 0; k < changed.size(); ++k) EXPECT_EQ(changed[k], row2[k] + 100) << k;
}

// A sprite's texture, texel by texel from where it lies in video RAM: 16 or
// 256 colours, one- and two-dimensional mapping, every size, tiles up to
// and past the end of the sprites' video RAM.
TEST(SpritePresentation, TexturesFollowVideoRam) {
  std::mt19937 rng(36);
  std::vector<uint8_t> vram(98304), oam(1024);
  for (uint8_t& b : vram) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
  for (int round = 0; round < 400; ++round) {
    const uint32_t shape = rng() % 3, size = rng() % 4, c256 = rng() % 2;
    const uint32_t a0 = shape << 14 | c256 << 13, a1 = size << 14;
    const uint32_t a2 = (round % 5 == 0 ? 1000 + rng() % 24 : rng() % 1024) | (rng() % 16) << 12;
    const uint32_t dispcnt = kShow | (round % 2 ? 0x40 : 0);
    SpriteRaster raster;
    raster.vram = vram;
    raster.oam = oam;
    raster.dispcnt = dispcnt;
    const int w = sprite_detail::kSizes[shape][size][0], h = sprite_detail::kSizes[shape][size][1];
    std::vector<uint8_t> got(size_t(w) * size_t(h), 0xEE);
    raster.decode_texture(got.data(), a0, a1, a2);
    const uint64_t unit = c256 ? 2 : 1, stride = (dispcnt & 0x40) ? uint64_t(w / 8) * unit : 32;
    for (int ty = 0; ty < h; ++ty) {
      for (int tx = 0; tx < w; ++tx) {
        const uint64_t tile = (a2 & 0x3FF) + uint64_t(tx / 8) * unit + uint64_t(ty / 8) * stride;
        const uint64_t address = 0x10000 + tile * 32 + uint64_t(ty % 8) * (c256 ? 8 : 4) + uint64_t(tx % 8) / (c256 ? 1 : 2);
        uint32_t want = 0;
        if (address <= 0x17FFF) {
          const uint32_t byte = vram[address], value = c256 ? byte : ((tx & 1) ? byte >> 4 : byte & 0xF);
          want = value == 0 ? 0 : (c256 ? value : value | ((a2 >> 12) * 16));
        }
        ASSERT_EQ(got[size_t(ty) * size_t(w) + size_t(tx)], want) << round << " texel " << tx << ", " << ty;
      }
    }
  }
}

// The columns of a sprite's run: the first at or right of the box's left
// edge and the first at or right of its right edge, as one scan finds them,
// for boxes inside, across and outside the picture, narrowed or not, at
// many widths and both column kinds; and so does the clamp of the box's
// columns that the rotated rows take.
TEST(SpritePresentation, RunColumnsAreThoseOfAScan) {
  std::mt19937 rng(37);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  SpriteRaster raster;
  size_t runs = 0;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t width = round % 7 == 0 ? 240 : 240 + uint32_t(rng() % 3857);
    raster.prepare_columns(width);
    SpriteSlotShape s;
    s.continuous = round % 3 != 0;
    const double size = round % 5 == 0 ? 128 : uni(1, 70);
    s.left = round % 4 == 0 ? double(int(uni(-80, 300))) : round % 4 == 1 ? int(uni(-80, 300)) + 0.5 : uni(-80, 300);
    s.right = s.left + size;
    const double lower = round % 2 ? s.left : s.left + uni(-3, size), upper = round % 2 ? s.right : s.right - uni(-3, size);
    uint32_t x_begin = 0, x_stop = 0;
    const bool any = raster.slot_columns(s, lower, upper, width, x_begin, x_stop);
    if (lower >= upper) {
      EXPECT_FALSE(any);
      continue;
    }
    const uint32_t lo = uint32_t(std::clamp(std::floor((lower - 1) * width / 240), 0.0, double(width)));
    const uint32_t hi = uint32_t(std::clamp(std::ceil((upper + 1) * width / 240), 0.0, double(width)));
    auto native_x = [&](uint32_t x) {
      return s.continuous ? raster.columns[x] - 0.5 : std::floor(raster.columns[x]);
    };
    uint32_t want_begin = lo;
    while (want_begin < hi && !(s.left <= native_x(want_begin))) ++want_begin;
    uint32_t want_stop = want_begin;
    while (want_stop < hi && native_x(want_stop) < s.right) ++want_stop;
    ASSERT_EQ(x_begin, want_begin) << round;
    ASSERT_EQ(x_stop, want_stop) << round;
    EXPECT_EQ(any, want_begin < want_stop) << round;
    // The same run from the box's columns of the whole width, clamped.
    raster.box_columns(s, width);
    uint32_t box_begin = 0, box_stop = 0;
    const bool box_any = raster.box_columns_between(s, lower, upper, width, box_begin, box_stop);
    ASSERT_EQ(box_any, any) << round;
    ASSERT_EQ(box_begin, want_begin) << round;
    ASSERT_EQ(box_stop, want_stop) << round;
    runs += any;
  }
  EXPECT_GT(runs, 1000u);
}

// A build's runs of a rotated shape, made for many rows at once, are the
// runs slot_row narrows each of those rows to: matrices with zero, tiny
// (bounds past the double range), huge and negative entries, boxes inside,
// across and off the picture, both column kinds, every row of pictures of
// several sizes, from the first row and from later ones (short last steps).
TEST(SpritePresentation, RotatedRunsOfTheBuildEqualThoseOfTheRows) {
  const SpriteKernels* build = avx2_sprite_kernels();
  if (build == nullptr || build->affine_runs == nullptr) GTEST_SKIP() << "no build makes the runs";
  struct Matrix {
    double pa, pb, pc, pd;
  };
  const Matrix matrices[] = {{256, 0, 0, 256},       {0, 256, -256, 0},     {181, -181, 181, 181},
                             {-300, 17, 5, -2},      {1e-300, 3, 2, 1e-300}, {1e6, -1e6, 1e6, 1e6},
                             {0, 0, 0, 0},           {-0.0, 256, 256, -0.0}, {1, 0, 0, 1},
                             {37.5, -401.25, 0.001, 90}};
  const uint32_t sizes[][2] = {{240, 160}, {1001, 701}, {1620, 1080}, {3240, 2160}, {4096, 4096}};
  std::mt19937 rng(3536);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<uint8_t> texture(64 * 64 + kSpriteTexturePadding, 0);
  SpriteRaster raster;
  size_t shown = 0, rows = 0;
  for (int round = 0; round < 120; ++round) {
    const uint32_t width = sizes[size_t(round) % std::size(sizes)][0], height = sizes[size_t(round) % std::size(sizes)][1];
    raster.prepare_columns(width);
    const Matrix m = round < int(std::size(matrices)) * 2
                         ? matrices[size_t(round) % std::size(matrices)]
                         : Matrix{uni(-600, 600), uni(-600, 600), uni(-600, 600), uni(-600, 600)};
    SpriteSlotShape s;
    s.affine = true;
    s.continuous = round % 3 != 2;
    s.w = 8 << (rng() % 4);
    s.h = 8 << (rng() % 4);
    const bool doubled = rng() % 2;
    s.bw = doubled ? 2 * s.w : s.w;
    s.bh = doubled ? 2 * s.h : s.h;
    s.cx = round % 4 == 0 ? double(int(uni(-100, 340))) : uni(-100, 340);
    s.cy = round % 4 == 1 ? int(uni(-100, 260)) + 0.5 : uni(-100, 260);
    s.pa = m.pa;
    s.pb = m.pb;
    s.pc = m.pc;
    s.pd = m.pd;
    s.top = s.cy - s.bh / 2;
    s.bottom = s.top + s.bh;
    s.left = s.cx - s.bw / 2;
    s.right = s.cx + s.bw / 2;
    s.texture = texture.data();
    raster.box_columns(s, width);
    const uint32_t first = round % 5 == 0 ? 0 : uint32_t(rng() % (height / 2));
    const uint32_t count = height - first - uint32_t(rng() % 4);
    const AffineRunShape shape{s.cx, s.cy, s.pa, s.pb, s.pc, s.pd, double(s.w), double(s.h),
                               s.left, s.right, s.top, s.bottom, s.box_begin, s.box_stop, s.continuous};
    std::vector<uint32_t> runs(count + 4, 0xDEADBEEF);
    build->affine_runs(runs.data(), first, count, width, height, shape);
    EXPECT_EQ(runs[count], 0xDEADBEEF) << round;  // nothing past the last row
    uint8_t colours[4096];
    for (uint32_t n = 0; n < count; ++n) {
      const uint32_t y = first + n;
      uint32_t want = 0;
      raster.slot_row(s, (y + 0.5) * 160.0 / height, width, true,
                      [&](uint32_t, uint32_t x, uint32_t k, const uint8_t*, bool) { want = sprite_run_word(x, x + k); },
                      colours);
      ASSERT_EQ(runs[n], want) << round << " " << y;
      shown += want != 0;
      ++rows;
    }
  }
  EXPECT_GT(shown, 3000u);
  EXPECT_GT(rows - shown, 3000u);
}

// A row's runs as a sink takes them, in order.
struct Run {
  uint32_t slot, x;
  std::vector<uint8_t> colours;
  bool semi;
  bool operator==(const Run&) const = default;
};
struct Runs : gba::GbaPpu::PresentationObjectSink {
  std::vector<Run> runs;
  void sample(uint32_t, uint32_t, uint32_t, bool) override { ADD_FAILURE(); }
  void samples(uint32_t x, uint32_t count, uint32_t slot, const uint8_t* indices, bool semi) override {
    runs.push_back({slot, x, std::vector<uint8_t>(indices, indices + count), semi});
  }
};

// Row y's runs with every slot taken afresh, nothing prepared.
Runs fresh_row_runs(SpritePresentation& p, uint32_t y, uint32_t w, uint32_t h) {
  Runs a;
  p.raster.row_runs(
      y, w, h, p.transforms,
      [&](uint32_t slot, uint32_t x, uint32_t count, const uint8_t* c, bool semi) { a.samples(x, count, slot, c, semi); },
      p.replaced.data());
  return a;
}

// Rows after prepare (each slot's shape made once for the picture) give
// what every slot taken afresh on each row gives: random OAM with rotated,
// doubled, flipped and moved sprites, entries changed after the textures
// were made, at several sizes; and a size other than the prepared one.
TEST(SpritePresentation, PreparedRowsEqualRowsTakenAfresh) {
  std::mt19937 rng(35);
  const uint32_t sizes[][2] = {{240, 160}, {480, 320}, {1620, 1080}, {1000, 700}, {3240, 2160}};
  for (int round = 0; round < 12; ++round) {
    Memory m;
    for (size_t i = 0x10000; i < m.vram.size(); ++i) m.vram[i] = uint8_t(rng() % 3 ? rng() : 0);
    for (int g = 0; g < 32; ++g)
      m.matrix(g, int16_t(rng() % 1024 - 512), int16_t(rng() % 1024 - 512), int16_t(rng() % 1024 - 512),
               int16_t(rng() % 1024 - 512));
    for (int i = 0; i < 128; ++i)
      m.set(i, uint32_t(rng()) & 0xFFFF & ~0x1000u, uint32_t(rng()) & 0xFFFF, (uint32_t(rng()) & 0xF3FF) | kPrio3);
    ActorTransforms t;
    for (int i = 0; i < 128; ++i)
      if (rng() % 3 == 0)
        t[size_t(i)] = ActorTransform{double(rng() % 3000) / 10 - 30, double(rng() % 2200) / 10 - 30,
                                      double(rng() % 1000) - 500, double(rng() % 600) - 300,
                                      double(rng() % 600) - 300, double(rng() % 1000) - 500};
    const uint32_t dispcnt = kShow | (round % 2 ? 0 : 0x40);
    SpritePresentation fresh(m.vram, m.oam, dispcnt, round % 3 ? &t : nullptr);
    SpritePresentation prepared(m.vram, m.oam, dispcnt, round % 3 ? &t : nullptr);
    if (round % 4 == 1) {  // entries changed after the textures were made
      for (int i = 0; i < 128; i += 3) m.oam[8 * size_t(i) + 5] ^= 0x01;
    }
    const uint32_t* size = sizes[size_t(round) % std::size(sizes)];
    const uint32_t w = size[0], h = size[1];
    prepared.prepare(w, h);
    size_t shown = 0;
    for (uint32_t y = 0; y < h; y += 1 + rng() % 7) {
      const Runs a = fresh_row_runs(fresh, y, w, h);
      Runs b;
      prepared.row(y, w, h, b);
      ASSERT_EQ(a.runs, b.runs) << round << " " << y;
      shown += a.runs.size();
    }
    EXPECT_GT(shown, 0u) << round;
    // Another size than the prepared one takes the slots afresh.
    Runs c, d;
    const uint32_t w2 = std::min(2 * w, 4000u), h2 = std::min(2 * h, 4000u);
    fresh.row(100, w2, h2, c);
    prepared.row(100, w2, h2, d);
    EXPECT_EQ(c.runs, d.runs) << round;
  }
  // An override that cannot be drawn still fails every row.
  Memory corner;
  corner.numbered_tile(0);
  corner.set(0, 0x2000, 0, kPrio3);
  ActorTransforms bad;
  bad[0] = ActorTransform{std::nan(""), 10, 256, 0, 0, 256};
  SpritePresentation p(corner.vram, corner.oam, kShow, &bad);
  p.prepare(480, 320);
  EXPECT_THROW(row_of(p, 5, 480, 320), std::invalid_argument);
}

// The prepared rows look only at the shapes each row was found to meet:
// every row of pictures of odd and even sizes, with sprites whose top or
// bottom lies on a row's own native y, a step either side of it, or past
// the screen's edges, gives the runs of the slots taken afresh.
TEST(SpritePresentation, RowsMeetTheShapesOnThemFromFirstRowToLast) {
  const uint32_t sizes[][2] = {{240, 160}, {241, 161}, {1000, 701}, {1620, 1080}, {3240, 2160}, {4096, 4096}};
  std::mt19937 rng(3535);
  for (const auto& size : sizes) {
    const uint32_t w = size[0], h = size[1];
    Memory m;
    for (size_t i = 0x10000; i < m.vram.size(); ++i) m.vram[i] = uint8_t(1 + rng() % 255);
    m.matrix(0, 200, 90, -90, 200);
    ActorTransforms t;
    for (int i = 0; i < 100; ++i) {
      // 32x32 of 256 colours: plain, rotated, rotated in a doubled box.
      const uint32_t kind = uint32_t(i) % 3, a0 = 0x2000u | (kind == 0 ? 0 : kind == 1 ? 0x100u : 0x300u);
      m.set(i, a0, 2u << 14, kPrio3 | uint32_t(rng() % 64) * 2);
      const double box = kind == 2 ? 64 : 32;
      const uint32_t y0 = uint32_t(rng() % h);
      const double on_row = (y0 + 0.5) * 160.0 / h - 0.5;
      const double edge = i % 5 == 0   ? on_row
                          : i % 5 == 1 ? std::nextafter(on_row, -1e9)
                          : i % 5 == 2 ? std::nextafter(on_row, 1e9)
                          : i % 5 == 3 ? -box + double(rng() % 200) / 7  // over the top
                                       : 160 - double(rng() % 200) / 7;  // over the bottom
      // The edge is the top, or (every other one) the bottom.
      const double cy = (i / 5) % 2 ? edge + box / 2 : edge - box / 2;
      t[size_t(i)] = ActorTransform{double(rng() % 2400) / 10, cy, 200, 90, -90, 200};
    }
    SpritePresentation fresh(m.vram, m.oam, kShow, &t), prepared(m.vram, m.oam, kShow, &t);
    prepared.prepare(w, h);
    size_t shown = 0;
    for (uint32_t y = 0; y < h; ++y) {
      const Runs a = fresh_row_runs(fresh, y, w, h);
      Runs b;
      prepared.row(y, w, h, b);
      ASSERT_EQ(a.runs, b.runs) << w << "x" << h << " row " << y;
      shown += a.runs.size();
    }
    EXPECT_GT(shown, size_t{100} * 16) << w << "x" << h;
  }
}

// A sink's hidden blocks are left out of the runs: every column outside
// them gets the samples it gets without, the columns inside none, for
// plain, rotated, remembered and freshly decoded rows.
TEST(SpritePresentation, HiddenBlocksAreLeftOut) {
  struct Columns : gba::GbaPpu::PresentationObjectSink {
    std::vector<std::vector<Hit>> at;
    explicit Columns(uint32_t w) : at(w) {}
    void sample(uint32_t x, uint32_t slot, uint32_t colour, bool semi) override { at[x].push_back({x, slot, colour, semi}); }
  };
  std::mt19937 rng(37);
  const uint32_t sizes[][2] = {{1620, 1080}, {1000, 700}, {3240, 2160}, {488, 320}};
  size_t left_out = 0, kept = 0;
  for (int round = 0; round < 8; ++round) {
    Memory m;
    for (size_t i = 0x10000; i < m.vram.size(); ++i) m.vram[i] = uint8_t(rng() % 3 ? rng() : 0);
    for (int g = 0; g < 32; ++g) m.matrix(g, int16_t(rng() % 600 - 300), int16_t(rng() % 600 - 300),
                                          int16_t(rng() % 600 - 300), int16_t(rng() % 600 - 300));
    for (int i = 0; i < 128; ++i)
      m.set(i, uint32_t(rng()) & 0xFFFF & ~0x1000u, uint32_t(rng()) & 0xFFFF, (uint32_t(rng()) & 0xF3FF) | kPrio3);
    const uint32_t dispcnt = kShow | (round % 2 ? 0 : 0x40);
    SpritePresentation p(m.vram, m.oam, dispcnt);
    if (round % 4 == 1) {  // entries changed after the textures were made
      for (int i = 0; i < 128; i += 3) m.oam[8 * size_t(i) + 5] ^= 0x01;
    }
    const uint32_t w = sizes[size_t(round) % std::size(sizes)][0], h = sizes[size_t(round) % std::size(sizes)][1];
    p.prepare(w, h);
    for (uint32_t y = 0; y < h; y += 1 + rng() % 13) {
      uint64_t hidden[4] = {};
      const int percent = int(rng() % 100);
      for (uint32_t b = 0; b < w / 16; ++b)
        if (int(rng() % 100) < percent) hidden[b >> 6] |= uint64_t{1} << (b & 63);
      Columns all(w), some(w);
      some.hidden = hidden;
      p.row(y, w, h, all);
      p.row(y, w, h, some);
      for (uint32_t x = 0; x < w; ++x) {
        const bool in_hidden = (hidden[x >> 10] >> ((x >> 4) & 63)) & 1;
        if (in_hidden) {
          ASSERT_TRUE(some.at[x].empty()) << round << " " << y << " " << x;
          left_out += all.at[x].size();
        } else {
          ASSERT_EQ(some.at[x], all.at[x]) << round << " " << y << " " << x;
          kept += all.at[x].size();
        }
      }
    }
  }
  EXPECT_GT(left_out, 1000u);
  EXPECT_GT(kept, 1000u);
}

// A run inside one word of hidden bits: its parts are its longest runs of
// columns outside the hidden blocks, left to right, as a scan column by
// column finds them. Runs that begin or end inside a block, at the word's
// first or last block (a part up to the last one ends where the carry
// leaves the word), nothing or everything hidden, in any word; then
// random blocks hidden at every density.
TEST(SpritePresentation, ShownPartsInAWordAreTheRunsOfShownColumns) {
  using Parts = std::vector<std::pair<uint32_t, uint32_t>>;
  auto scan = [](const uint64_t* hidden, uint32_t x_begin, uint32_t x_stop) {
    Parts parts;
    for (uint32_t x = x_begin; x < x_stop; ++x) {
      if ((hidden[x >> 10] >> ((x >> 4) & 63)) & 1) continue;
      if (!parts.empty() && parts.back().first + parts.back().second == x)
        ++parts.back().second;
      else
        parts.push_back({x, 1});
    }
    return parts;
  };
  auto walked = [](const uint64_t* hidden, uint32_t x_begin, uint32_t x_stop) {
    Parts parts;
    sprite_detail::shown_parts_in_word(hidden, x_begin, x_stop,
                                       [&](uint32_t x, uint32_t n) { parts.push_back({x, n}); });
    return parts;
  };
  const uint64_t all = ~uint64_t{0}, odd = 0xAAAAAAAAAAAAAAAAull, top = uint64_t{1} << 63;
  struct Case {
    uint64_t word;
    uint32_t x_begin, x_stop;  // inside word 0, moved to the others too
  };
  const Case cases[] = {
      {0, 0, 1024},        {0, 7, 8},           {0, 1023, 1024},    {all, 0, 1024},     {all, 100, 130},
      {odd, 3, 1021},      {~odd, 5, 1020},     {all >> 1, 0, 1024}, {all >> 1, 1000, 1024},  // up to the last block
      {all << 1, 0, 1024}, {~top, 1008, 1024},  {top, 990, 1024},    {~uint64_t{1}, 0, 40},   {1, 0, 1024},
      {0x00FF00FF00FF00FFull, 17, 1000},        {0xF0F0F0F0F0F0F0F0ull, 1, 1023},
  };
  for (const Case& c : cases) {
    for (uint32_t w = 0; w < 4; ++w) {
      uint64_t hidden[4] = {~c.word, c.word, ~c.word, c.word};
      hidden[w] = c.word;
      const uint32_t x_begin = 1024 * w + c.x_begin, x_stop = 1024 * w + c.x_stop;
      EXPECT_EQ(walked(hidden, x_begin, x_stop), scan(hidden, x_begin, x_stop))
          << std::hex << c.word << std::dec << " " << x_begin << " " << x_stop;
    }
  }
  std::mt19937 rng(3535);
  for (int round = 0; round < 20000; ++round) {
    uint64_t hidden[4] = {};
    const uint32_t percent = rng() % 101;
    for (uint32_t b = 0; b < 256; ++b)
      if (rng() % 100 < percent) hidden[b >> 6] |= uint64_t{1} << (b & 63);
    const uint32_t word = rng() % 4, a = rng() % 1024, b = rng() % 1024;
    const uint32_t x_begin = 1024 * word + std::min(a, b), x_stop = 1024 * word + std::max(a, b) + 1;
    ASSERT_EQ(walked(hidden, x_begin, x_stop), scan(hidden, x_begin, x_stop)) << round;
  }
}

TEST(SpritePresentation, TakeoverAtNativeSizeEqualsThePictureUnit) {
  std::mt19937 rng(31);
  int differs = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> vram(98304), oam(1024), palette(1024), io(1024, 0);
    for (auto& b : vram) b = uint8_t(rng());
    for (auto& b : oam) b = uint8_t(rng());
    for (auto& b : palette) b = uint8_t(rng());
    for (size_t i = 0; i < 128; ++i) {
      oam[8 * i + 1] &= uint8_t(~0x10);  // mosaic off
      if (rng() % 2) oam[8 * i + 5] |= 0x0C;  // priority 3 for about half
    }
    const uint16_t dispcnt = uint16_t(0x1001 | (rng() % 2 ? 0x40 : 0));
    io[0] = uint8_t(dispcnt);
    io[1] = uint8_t(dispcnt >> 8);
    gba::GbaPpu ppu;
    std::vector<uint8_t> native(gba::GbaPpu::kNativeFrameBytes), taken(gba::GbaPpu::kNativeFrameBytes);
    ppu.render(native.data(), dispcnt, io.data(), vram.data(), oam.data(), palette.data());
    SpritePresentation sprites(vram, oam, dispcnt);
    gba::GbaPpu::PresentationBackgrounds record;
    record.width = 240;
    record.height = 160;
    record.objects = &sprites;
    record.suppress_providers = 1;
    ASSERT_TRUE(ppu.render_presentation_backgrounds(taken.data(), dispcnt, io.data(), vram.data(), oam.data(),
                                                    palette.data(), record));
    ASSERT_EQ(native, taken) << round;
    // The takeover is real: the same slots taken and left empty show.
    struct Nothing : gba::GbaPpu::PresentationObjects {
      const SpritePresentation* of;
      bool replaces(uint32_t slot) const override { return of->replaces(slot); }
      void row(uint32_t, uint32_t, uint32_t, gba::GbaPpu::PresentationObjectSink&) const override {}
    } nothing;
    nothing.of = &sprites;
    record.objects = &nothing;
    ASSERT_TRUE(ppu.render_presentation_backgrounds(taken.data(), dispcnt, io.data(), vram.data(), oam.data(),
                                                    palette.data(), record));
    differs += native != taken;
  }
  EXPECT_GT(differs, 15);
}

}  // namespace
}  // namespace velt
