#include "game/scene/native_rasteriser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/scene/object_scene.h"
#include "object_packets.h"
#include "object_rom.h"
#include "random_commands.h"
#include "reference_rasteriser.h"

namespace velt {
namespace {

using test::object_rom;

struct Scene {
  std::vector<uint8_t> bitmap = std::vector<uint8_t>(kObjectBitmapSize, 0xEE);
  NativeObjectScene s{object_rom(), bitmap};
  ObjectSceneCommand cmd;
  std::vector<uint8_t> packet;
  uint32_t draw(std::vector<uint8_t> p) {
    packet = std::move(p);
    cmd.packet = packet;
    return s.draw(cmd);
  }
  bool at(uint32_t x, uint32_t y) const { return s.written[object_pixel_offset(x, y)] != 0; }
  uint8_t px(uint32_t x, uint32_t y) const { return s.object_bitmap[object_pixel_offset(x, y)]; }
  int row_count(uint32_t y) const {
    int n = 0;
    for (uint32_t x = 0; x < 240; ++x) n += at(x, y);
    return n;
  }
};

TEST(FlatTriangle, RightTriangleDrawsRowsZeroToNine) {
  Scene t;
  const uint32_t n = t.draw(test::flat_triangle_packet({0, 0, 10, 0, 0, 10}, 0x04030201));
  int total = 0;
  for (uint32_t y = 0; y < 10; ++y) {
    EXPECT_GT(t.row_count(y), 0) << y;
    EXPECT_TRUE(t.at(0, y));
    total += t.row_count(y);
  }
  EXPECT_EQ(t.row_count(10), 0);
  EXPECT_EQ(n, uint32_t(total));
  // The vertices were written back sorted by y into the private memory.
  EXPECT_EQ(t.s.read32(0x01000000 + 12), 0u);   // y of vertex 1 (10, 0)
  EXPECT_EQ(t.s.read32(0x01000000 + 16), 0u);   // x of vertex 2 (0, 10)
  EXPECT_EQ(t.s.read32(0x01000000 + 20), 10u);
}

TEST(FlatTriangle, ReachingTheBottomStopsAtRow158) {
  Scene t;
  t.draw(test::flat_triangle_packet({0, 0, 200, 0, 0, 300}, 0x01010101));  // y clamps to 240
  EXPECT_GT(t.row_count(158), 0);
  EXPECT_EQ(t.row_count(159), 0);
}

TEST(FlatTriangle, SpanStoresCopyTheGamesWidths) {
  Scene t;
  // Rows 0 and 1 of (3,0) (20,0) (3,2): the first spans x = 3..19.
  t.draw(test::flat_triangle_packet({3, 0, 20, 0, 3, 2}, 0xB3B2B1B0));
  const uint8_t want[] = {0xB0, 0xB0, 0xB1, 0xB0, 0xB1, 0xB0, 0xB1, 0xB2, 0xB3, 0xB0,
                          0xB1, 0xB2, 0xB3, 0xB0, 0xB1, 0xB0, 0xB1};
  for (uint32_t x = 3; x < 20; ++x) EXPECT_EQ(t.px(x, 0), want[x - 3]) << x;
  EXPECT_FALSE(t.at(2, 0));
  EXPECT_FALSE(t.at(20, 0));
  // Lone last pixel of the first stretch and a final single pixel.
  std::vector<std::pair<int, int>> out;
  raster::flat_span_pattern(5, 8, [&](int x, int b) { out.emplace_back(x, b); });
  EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{5, 0}, {6, 0}, {7, 1}}));
  out.clear();
  raster::flat_span_pattern(6, 7, [&](int x, int b) { out.emplace_back(x, b); });
  EXPECT_EQ(out, (std::vector<std::pair<int, int>>{{6, 0}}));
  out.clear();
  raster::flat_span_pattern(8, 19, [&](int x, int b) { out.emplace_back(x, b); });
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[10], std::make_pair(18, 0));
  EXPECT_EQ(out[9], std::make_pair(17, 1));
}

// Runs of every length from 0 past the library-call bound, at every
// alignment within 16 bytes: exactly [at, at + n) holds the value.
TEST(FillRun, WritesExactlyTheRun) {
  std::vector<uint8_t> got(400);
  for (size_t at = 0; at < 16; ++at) {
    for (size_t n = 0; n <= 300; ++n) {
      std::fill(got.begin(), got.end(), uint8_t{0xEE});
      raster::fill_run(got.data() + at, uint8_t(n + 1), n);
      for (size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], k >= at && k < at + n ? uint8_t(n + 1) : uint8_t{0xEE}) << at << " " << n << " " << k;
      }
    }
  }
}

TEST(TexturedTriangle, CollapsedSpanWritesOneTexelAtXZero) {
  Scene t;
  t.cmd.texture = test::kTexelArea;
  const uint32_t n = t.draw(test::vertex_packet(19, 0, {50, 0, 5, 3, 50, 0, 5, 3, 50, 10, 5, 3}));
  EXPECT_EQ(n, 10u);
  for (uint32_t y = 0; y < 10; ++y) {
    EXPECT_TRUE(t.at(0, y));
    EXPECT_EQ(t.row_count(y), 1);
  }
  // Row 0: texel (5, 3) read with the row base and the logical u.
  EXPECT_EQ(t.px(0, 0), object_rom()[test::kTexelArea - kRomBase + 3 * 64 + 5]);
}

// Spans read through one block when their texels lie in one region; the
// block's bounds are taken as the addresses are made, the odd right end's
// texel (read with the logical u) among them. Triangles whose last texel
// lies furthest in, spans past the source's end and leftward u steps must
// draw, count and fail as the byte-by-byte routine does.
TEST(TexturedTriangle, BlockSpansEqualTheByteByByteRoutine) {
  std::vector<uint8_t> source(4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 53 + (i >> 6));
  struct Case {
    const char* name;
    uint32_t texels;
    std::array<int32_t, 12> v;  // x, y, u, v per corner
  };
  const uint32_t base = 0x02010000;
  const Case cases[] = {
      {"u rising to an odd right end", base, {10, 0, 0, 0, 91, 40, 60, 3, 10, 80, 0, 6}},
      {"u falling to an odd right end", base, {10, 0, 60, 0, 91, 40, 0, 3, 10, 80, 60, 6}},
      {"even right ends", base, {20, 5, 0, 0, 120, 5, 63, 0, 20, 60, 0, 40}},
      {"v rising along each span", base, {0, 0, 0, 0, 239, 30, 63, 50, 0, 60, 0, 0}},
      {"spans past the source's end", base + 3900, {5, 0, 0, 0, 201, 50, 63, 9, 5, 100, 0, 2}},
      {"an odd right end's texel alone past the source's end", base + 4096 - 62,
       {10, 0, 0, 0, 91, 40, 63, 0, 10, 80, 0, 0}},
      {"texels in ROM", test::kTexelArea, {30, 10, 5, 3, 151, 70, 50, 40, 40, 150, 10, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fast, slow;
    for (Scene* t : {&fast, &slow}) {
      t->s.source = source;
      t->s.source_base = base;
      for (uint32_t k = 0; k < 12; ++k) t->s.write_vertex(kPrivateVertexBase + 4 * k, uint32_t(c.v[k]));
    }
    uint32_t nf = 0, ns = 0;
    std::string ef, es;
    try {
      nf = draw_textured_triangle(fast.s, kPrivateVertexBase, c.texels);
    } catch (const std::exception& e) {
      ef = e.what();
    }
    try {
      ns = reference::draw_textured_triangle(slow.s, kPrivateVertexBase, c.texels);
    } catch (const std::exception& e) {
      es = e.what();
    }
    EXPECT_EQ(ef, es);
    EXPECT_EQ(nf, ns);
    // Each case draws rows (those past the source's end fail after some).
    EXPECT_GT(std::count(slow.s.written.begin(), slow.s.written.end(), uint8_t{1}), 0);
    EXPECT_EQ(fast.s.object_bitmap, slow.s.object_bitmap);
    EXPECT_EQ(fast.s.written, slow.s.written);
  }
}

TEST(TexturedTriangle, SpanOutsideTheBitmapIsRefused) {
  Scene t;
  // Write the vertices ourselves: draw clamps, the routine itself checks.
  for (uint32_t k = 0; k < 12; ++k) t.s.write_vertex(0x01000000 + 4 * k, 0);
  t.s.write_vertex(0x01000000 + 0x10, 241);
  try {
    draw_textured_triangle(t.s, 0x01000000, test::kTexelArea);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unclipped textured triangle");
  }
}

TEST(ObjectRect, LeftwardRectangleStartsAtX1AndStepsUDown) {
  Scene t;
  t.s.row_shift = 7;
  const uint32_t base = test::kRectTextures;
  EXPECT_EQ(draw_object_rect(t.s, base, {0, 0, 10, 0}, {20, 10, 10, 12}), 20u);
  const int32_t du = -int32_t(test::object_reciprocal(10)) * 10;
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t u = (10 << 16) + i * du;
    EXPECT_EQ(t.px(uint32_t(10 + i), 10), object_rom()[base - kRomBase + uint32_t(u >> 16)]) << i;
  }
  EXPECT_FALSE(t.at(20, 10));
  EXPECT_FALSE(t.at(10, 12));
}

// The rectangle's rows read through one block when all their texels lie in
// one region: rows inside the source, rows that run past its end or start
// below it, rows that wrap past the top of the address space into it, and
// rows partly off the bitmap must draw, count and fail as the byte-by-byte
// routine does.
TEST(ObjectRect, BlockRowsEqualTheByteByByteRoutine) {
  std::vector<uint8_t> source(4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + (i >> 7));
  struct Case {
    const char* name;
    uint32_t source_base, texels;
    int32_t row_shift;
    std::array<int32_t, 4> coordinates, positions;
  };
  const Case cases[] = {
      {"inside the source", 0x02010000, 0x02010100, 6, {3, 0, 90, 20}, {17, 5, 200, 60}},
      {"leftward, full width", 0x02010000, 0x02010000, 7, {128, 0, 0, 31}, {240, 0, 0, 159}},
      {"rows run past the source's end", 0x02010000, 0x02010C00, 7, {0, 0, 120, 40}, {0, 10, 100, 40}},
      {"rows start below the source", 0x02010000, 0x0200FFC0, 5, {0, 0, 100, 4}, {30, 30, 130, 34}},
      {"ROM texels", 0x02010000, test::kRectTextures, 6, {0, 0, 30, 40}, {10, 150, 30, 170}},
      {"wrapping into the source", 0x00000000, 0xFFFFFFF0, 5, {16, 0, 100, 10}, {0, 0, 60, 20}},
      {"partly wrapping", 0x00000000, 0xFFFFFFF0, 5, {0, 0, 100, 10}, {0, 0, 60, 20}},
      {"one pixel wide", 0x02010000, 0x02010010, 6, {5, 0, 6, 30}, {239, 0, 240, 159}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fast, slow;
    for (Scene* t : {&fast, &slow}) {
      t->s.source = source;
      t->s.source_base = c.source_base;
      t->s.row_shift = c.row_shift;
    }
    uint32_t nf = 0, ns = 0;
    std::string ef, es;
    try {
      nf = draw_object_rect(fast.s, c.texels, c.coordinates, c.positions);
    } catch (const std::exception& e) {
      ef = e.what();
    }
    try {
      ns = reference::draw_object_rect(slow.s, c.texels, c.coordinates, c.positions);
    } catch (const std::exception& e) {
      es = e.what();
    }
    EXPECT_EQ(ef, es);
    EXPECT_EQ(nf, ns);
    EXPECT_EQ(fast.s.object_bitmap, slow.s.object_bitmap);
    EXPECT_EQ(fast.s.written, slow.s.written);
  }
}

TEST(ObjectRect, BottomBeyond159DrawsLikeBottom159) {
  Scene a, b;
  a.s.row_shift = b.s.row_shift = 6;
  EXPECT_EQ(draw_object_rect(a.s, test::kRectTextures, {0, 0, 30, 40}, {10, 150, 30, 170}),
            draw_object_rect(b.s, test::kRectTextures, {0, 0, 30, 40}, {10, 150, 30, 159}));
  EXPECT_EQ(a.s.written, b.s.written);
  EXPECT_GT(a.row_count(158), 0);
  EXPECT_EQ(a.row_count(159), 0);
  // The vertical step comes from the unclipped height: the two differ in v.
  Scene c;
  c.s.row_shift = 6;
  draw_object_rect(c.s, test::kRectTextures, {0, 0, 30, 40}, {10, 150, 30, 159});
  EXPECT_EQ(b.s.object_bitmap, c.s.object_bitmap);
}

TEST(ObjectRect, Refusals) {
  Scene t;
  struct Case {
    std::array<int32_t, 4> coords, pos;
    int32_t row_shift;
    const char* text;
  } cases[] = {
      {{0, 0, 10, 10}, {0, 0, 241, 10}, 5, "Unprepared rectangle position"},
      {{0, 0, 10, 10}, {-1, 0, 20, 10}, 5, "Unprepared rectangle position"},
      {{0, 0, 129, 10}, {0, 0, 20, 10}, 5, "Unprepared texture coordinate"},
      {{0, 0, 10, 10}, {0, 0, 20, 10}, -1, "Unknown texture row instruction"},
  };
  for (const Case& c : cases) {
    t.s.row_shift = c.row_shift;
    try {
      draw_object_rect(t.s, test::kRectTextures, c.coords, c.pos);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  t.s.row_shift = 5;
  EXPECT_EQ(draw_object_rect(t.s, test::kRectTextures, {0, 0, 10, 10}, {5, 0, 5, 10}), 0u);   // dx 0
  EXPECT_EQ(draw_object_rect(t.s, test::kRectTextures, {0, 0, 10, 10}, {0, 10, 5, 10}), 0u);  // h 0
  EXPECT_EQ(draw_object_rect(t.s, test::kRectTextures, {0, 0, 10, 10}, {0, 159, 5, 200}), 0u);
}

TEST(TexturedQuad, AxisAlignedQuadInBothModesCoversItsBox) {
  for (uint8_t flags : {uint8_t{0}, uint8_t{1}}) {
    Scene t;
    t.cmd.texture = test::kTexelArea;
    // Column mode: edges at x = 10 and x = 20, y from 5 to 15 inclusive.
    const bool column = flags == 0;
    auto v = [&](int p, int s) { return column ? std::array<int, 2>{p, s} : std::array<int, 2>{s, p}; };
    const auto a = v(10, 5), b = v(10, 15), c = v(20, 15), d = v(20, 5);
    const uint32_t n = t.draw(test::vertex_packet(
        28, flags, {a[0], a[1], 0, 0, b[0], b[1], 0, 40, c[0], c[1], 40, 40, d[0], d[1], 40, 0}));
    EXPECT_EQ(n, 11u * 11u);
    uint32_t seen = 0;
    for (uint32_t y = 0; y < 160; ++y) {
      for (uint32_t x = 0; x < 240; ++x) {
        const uint32_t p = column ? x : y, q = column ? y : x;
        const bool inside = p >= 10 && p <= 20 && q >= 5 && q <= 15;
        EXPECT_EQ(t.at(x, y), inside) << x << "," << y << " flags " << int(flags);
        seen += t.at(x, y);
      }
    }
    EXPECT_EQ(seen, n);
  }
}

TEST(TexturedQuad, EdgeRefusals) {
  Scene t;
  t.cmd.texture = test::kTexelArea;
  const char* unordered = "Quad primary edges are not ordered within the viewport";
  struct Case {
    std::initializer_list<int32_t> w;
    uint8_t flags;
    const char* text;
  } cases[] = {
      {{10, 5, 0, 0, 11, 15, 0, 0, 20, 15, 0, 0, 20, 5, 0, 0}, 0, unordered},   // P1 != P0
      {{20, 5, 0, 0, 20, 15, 0, 0, 10, 15, 0, 0, 10, 5, 0, 0}, 0, unordered},   // P0 > P3
      {{10, 5, 0, 0, 10, 15, 0, 0, 240, 15, 0, 0, 240, 5, 0, 0}, 0, unordered},  // beyond 239
      {{5, 10, 0, 0, 15, 10, 0, 0, 15, 160, 0, 0, 5, 160, 0, 0}, 1, unordered},  // rows stop at 159
      {{10, 15, 0, 0, 10, 5, 0, 0, 20, 15, 0, 0, 20, 5, 0, 0}, 0, "Quad span edges are not ordered"},
      {{10, 0, 0, 0, 10, 1024, 0, 0, 20, 15, 0, 0, 20, 5, 0, 0}, 0, "Quad span edges are not ordered"},
  };
  for (const Case& c : cases) {
    try {
      t.draw(test::vertex_packet(28, c.flags, c.w));
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// Every failure a command list can raise is one of the rasterisers' own.
const std::set<std::string>& native_texts() {
  static const std::set<std::string> t = {
      "Unclipped triangle", "Unclipped textured triangle", "Quad primary edges are not ordered within the viewport",
      "Quad span edges are not ordered", "Unprepared rectangle position", "Unprepared texture coordinate",
      "Triangle span outside original bounds", "Textured triangle span out of bounds",
      "Object scene read outside supplied source memory", "Scene helper wrote outside object bitmap"};
  return t;
}

TEST(NativeProperties, RandomListsWriteOnlyInsideTheBitmapAndFailOnlyWithKnownTexts) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    const auto cmds = test::random_commands(seed, 400);
    Scene t;
    uint32_t writes = 0;
    t.s.write_observer = [&](uint32_t a, uint8_t) {
      ASSERT_GE(a, kObjectBitmapBase);
      ASSERT_LT(a - kObjectBitmapBase, kObjectBitmapSize);
      ++writes;
    };
    uint64_t counted = 0;
    int failures = 0;
    for (const auto& c : cmds) {
      const uint32_t before = writes;
      try {
        const uint32_t n = t.s.draw(c.view());
        EXPECT_EQ(n, writes - before);
        counted += n;
      } catch (const std::exception& e) {
        ++failures;
        EXPECT_TRUE(native_texts().count(e.what())) << e.what();
        // Clamped triangles and prepared rectangles never leave the bitmap; a
        // row-mode quad starting left of the screen addresses from its
        // unclipped start, as the game's routine does, and is stopped there.
        if (std::string(e.what()) == "Scene helper wrote outside object bitmap") {
          EXPECT_EQ(c.packet[0], 28);
          EXPECT_EQ(c.packet[1] & 1, 1);
        }
      }
    }
    EXPECT_LT(failures, 200) << seed;
    EXPECT_GT(counted, 10000u) << seed;
  }
}

TEST(NativeProperties, MalformedPacketsRaiseOnlyTheirTexts) {
  Scene t;
  t.cmd.texture = test::kTexelArea;
  t.cmd.rect_texture_table = test::kRectTextureTable;
  std::set<std::string> allowed = native_texts();
  allowed.insert({"Invalid scene packet length", "Unsupported scene packet"});
  for (uint8_t kind : {uint8_t{0}, uint8_t{3}, uint8_t{4}, uint8_t{19}, uint8_t{20}, uint8_t{28}, uint8_t{255}}) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{32}, size_t{72}, size_t{73}}) {
      for (uint32_t word = 0; word < 16; ++word) {
        for (int32_t bad : {-1, 241, 0x7FFFFFFF}) {
          std::vector<uint8_t> p(len, 0);
          if (len > 0) p[0] = kind;
          if (len > 3) p[3] = uint8_t(len);
          if (8 + 4 * word + 4 <= len) test::put_word(p, 8 + 4 * word, bad);
          try {
            t.draw(p);
          } catch (const std::exception& e) {
            EXPECT_TRUE(allowed.count(e.what())) << e.what();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velt
