/*
 * Tests the scaled object surface and its drawing primitives against the native tiled bitmap.
 * Drawing has two paths: draw runs the native routine into the scene's bitmap and can mirror those
 * writes to the surface, while draw_fine draws the primitive at the surface's own resolution.
 * Tests that compare the fine path switch mirroring off first, or native blocks would cover its
 * output. Expected pictures come from the native bitmap, from formulas divided out per pixel, or
 * from stored checksums, and random commands use fixed seeds so that a failure can be repeated.
 */
#include "game/surfaces/object_surface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "game/render/row_workers.h"
#include "game/surfaces/surface_rasteriser.h"
#include "object_packets.h"
#include "object_rom.h"
#include "random_commands.h"

namespace velt {
namespace {

using test::object_rom;

std::vector<uint8_t> filled(uint8_t v) { return std::vector<uint8_t>(kObjectBitmapSize, v); }

// The bitmap is stored in tile order and the surface in plain rows, so the two can be compared
// only after this reordering.
std::vector<uint8_t> unswizzled(const std::vector<uint8_t>& bitmap) {
  std::vector<uint8_t> out(240 * 160);
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 0; x < 240; ++x) out[y * 240 + x] = bitmap[object_pixel_offset(x, y)];
  }
  return out;
}

// Xor comes before the multiplication, so the order of the bytes counts as well as their values.
// The stored checksums at the end depend on this exact start value and multiplier.
uint64_t fnv(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST(RectSurface, SizesAreThreeByTwoUpTo4096) {
  for (auto [w, h] : {std::pair{240u, 160u}, {1080u, 720u}, {1620u, 1080u}, {3240u, 2160u}, {3u, 2u}, {6u, 4u}}) {
    RectSurface s(w, h);
    EXPECT_EQ(s.pixels.size(), size_t{w} * h);
    EXPECT_EQ(s.written.size(), size_t{w} * h);
  }
  // Wrong shape, empty, the right 3:2 shape but wider than 4096, and one column off the native
  // size.
  for (auto [w, h] : {std::pair{1280u, 720u}, {0u, 0u}, {4098u, 2732u}, {241u, 160u}}) {
    try {
      RectSurface s(w, h);
      ADD_FAILURE() << w << "x" << h;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unsupported rectangle surface");
    }
  }
}

TEST(ObjectSurface, InitialBitmapIsScaledUpWithNothingMarked) {
  ObjectSurface zero(object_rom(), filled(0), 1080, 720);
  EXPECT_EQ(fnv(zero.surface.pixels), fnv(std::vector<uint8_t>(1080 * 720, 0)));
  ObjectSurface sevens(object_rom(), filled(7), 1080, 720);
  EXPECT_EQ(fnv(sevens.surface.pixels), fnv(std::vector<uint8_t>(1080 * 720, 7)));
  EXPECT_EQ(fnv(sevens.surface.written), fnv(std::vector<uint8_t>(1080 * 720, 0)));
  // Mirroring is on by default, so tests of the fine path have to turn it off themselves.
  EXPECT_TRUE(sevens.mirror_native_writes);
  std::vector<uint8_t> b(kObjectBitmapSize);
  for (uint32_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13);
  for (auto [w, h] : {std::pair{240u, 160u}, {1080u, 720u}, {3u, 2u}}) {
    ObjectSurface s(object_rom(), b, w, h);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // The native pixel whose block holds (x, y).
        uint32_t nx = 0, ny = 0;
        while (hd_columns_of(nx, w).end <= x) ++nx;
        while (hd_rows_of(ny, h).end <= y) ++ny;
        ASSERT_EQ(s.surface.pixels[y * w + x], b[object_pixel_offset(nx, ny)]) << x << "," << y;
      }
    }
    EXPECT_EQ(std::count(s.surface.written.begin(), s.surface.written.end(), 1), 0);
  }
}

// Made in bands on a pool or on the caller, from a patterned or a uniform
// bitmap, onto planes a scribbled surface left: each HD pixel holds its
// native pixel and nothing is marked. Widths past 3840 have blocks wider
// than 16 columns.
TEST(ObjectSurface, InitialUpscaleIsTheSameOnAnyPool) {
  const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> b(kObjectBitmapSize);
    // The i >> 9 term shifts the pattern every 512 bytes, so a block copied from the wrong part of
    // the bitmap is less likely to look right.
    for (uint32_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 29 + (i >> 9));
    return b;
  }();
  const std::vector<uint8_t> nines = filled(9);
  RowWorkers one(1), four(4);
  for (auto [w, h] : {std::pair{3u, 2u}, {6u, 4u}, {240u, 160u}, {243u, 162u}, {1080u, 720u}, {1620u, 1080u},
                      {3240u, 2160u}, {3840u, 2560u}, {4095u, 2730u}}) {
    // The owner of each column and row is looked up once per size. n can carry on from the
    // previous x because the block ends do not go backwards.
    std::vector<uint32_t> nx(w), ny(h);
    for (uint32_t x = 0, n = 0; x < w; ++x) {
      while (hd_columns_of(n, w).end <= x) ++n;
      nx[x] = n;
    }
    for (uint32_t y = 0, n = 0; y < h; ++y) {
      while (hd_rows_of(n, h).end <= y) ++n;
      ny[y] = n;
    }
    for (const std::vector<uint8_t>* initial : {&pattern, &nines}) {
      for (RowWorkers* workers : {&one, &four}) {
        {
          // This surface is destroyed before the next one is made, so its memory may be handed out
          // again with these bytes in it. A constructor that relied on fresh zeroed planes would
          // then show 0xEE or stray marks.
          RectSurface dirty(w, h);
          std::fill(dirty.pixels.begin(), dirty.pixels.end(), 0xEE);
          std::fill(dirty.written.begin(), dirty.written.end(), 1);
        }
        ObjectSurface s(object_rom(), *initial, w, h, *workers);
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x) {
            ASSERT_EQ(s.surface.pixels[size_t{y} * w + x], (*initial)[object_pixel_offset(nx[x], ny[y])])
                << w << "x" << h << " at " << x << "," << y << " on " << workers->threads();
          }
        }
        // Counting the zeros, rather than looking for ones, also catches a mark with some other
        // nonzero value.
        EXPECT_EQ(std::count(s.surface.written.begin(), s.surface.written.end(), 0), ptrdiff_t{w} * h);
      }
    }
  }
}

// Native writes reach the surface exactly while mirroring is asked for,
// switched on and off from command to command: after a mirrored draw every
// pixel it wrote (the same value again included) shows in its HD block,
// and an unmirrored draw changes nothing of the surface.
TEST(ObjectSurface, NativeWritesAreMirroredOnlyWhileAsked) {
  for (auto [w, h] : {std::pair{240u, 160u}, {1080u, 720u}}) {
    ObjectSurface s(object_rom(), filled(0x21), w, h);
    int k = 0;
    for (const auto& c : test::random_commands(35, 120, {.wild = false, .max_extent = 60})) {
      // The cycle is six commands long: 0 and 1 mirror, 2 and 3 do not, 4 and 5 do. Both changes
      // of the switch are met, as well as two commands in a row in the same state.
      const bool mirror = (k++ / 2) % 3 != 1;  // on, on, off, off, on, on, ...
      // Cleared before each command so that the marks left afterwards belong to this draw alone.
      std::fill(s.scene.written.begin(), s.scene.written.end(), 0);
      const std::vector<uint8_t> pixels = s.surface.pixels;
      s.mirror_native_writes = mirror;
      try {
        // A draw that throws may already have written some pixels, and those have to be mirrored
        // too, so the comparison below runs either way.
        s.draw(c.view());
      } catch (const std::exception&) {
      }
      std::vector<uint8_t> want = pixels;
      // The marks decide what is expected, not a change of value, so a pixel written again in its
      // old colour is copied as well. With mirror off the loop does not run and the surface must
      // stay as it was.
      for (uint32_t i = 0; mirror && i < kObjectBitmapSize; ++i) {
        if (!s.scene.written[i]) continue;
        const ObjectPixel p = object_pixel_at(i);
        const HdRange rows = hd_rows_of(p.y, h), cols = hd_columns_of(p.x, w);
        for (uint32_t y = rows.begin; y < rows.end; ++y) {
          for (uint32_t x = cols.begin; x < cols.end; ++x) want[size_t{y} * w + x] = s.scene.object_bitmap[i];
        }
      }
      ASSERT_EQ(s.surface.pixels, want) << w << " command " << k << (mirror ? " mirrored" : " not mirrored");
    }
  }
}

TEST(ObjectSurface, CommittedTiles) {
  ObjectSurface s(object_rom(), filled(3), 1080, 720);
  // Turned off here to show that applying committed tiles turns it on again.
  s.mirror_native_writes = false;
  const auto same = filled(3);
  EXPECT_EQ(s.apply_committed_tiles(same, {}), 0);
  EXPECT_TRUE(s.mirror_native_writes);
  EXPECT_EQ(std::count(s.surface.written.begin(), s.surface.written.end(), 1), 0);
  auto committed = filled(3);
  committed[object_pixel_offset(10, 20)] = 9;
  std::vector<uint8_t> history(kObjectBitmapSize, 0);
  history[object_pixel_offset(0, 0)] = 1;  // unchanged value but in the history
  // One pixel has a new value and the other is just marked in the history, and both count as
  // applied.
  EXPECT_EQ(s.apply_committed_tiles(committed, history), 2);
  EXPECT_EQ(s.scene.object_bitmap[object_pixel_offset(10, 20)], 9);
  const HdRange r = hd_rows_of(20, 720), c = hd_columns_of(10, 1080);
  EXPECT_EQ(s.surface.pixels[r.begin * 1080 + c.begin], 9);
  EXPECT_EQ(s.surface.written[0], 1);
  // At 1080x720 a native pixel is 4.5 surface pixels wide and high, so blocks differ in size and
  // the total has to be taken from their ranges. The ends alone serve for pixel (0, 0), whose
  // block begins at 0.
  EXPECT_EQ(std::count(s.surface.written.begin(), s.surface.written.end(), 1),
            long((c.end - c.begin) * (r.end - r.begin) +
                 (hd_columns_of(0, 1080).end * hd_rows_of(0, 720).end)));
  // The bitmap must be exactly 240 * 160 = 38400 bytes. The history may be empty, as in the first
  // call above, but a length of 1 is refused.
  for (auto [cs, hs, text] : {std::tuple{size_t{38399}, size_t{0}, "Wrong committed bitmap size"},
                              {size_t{38400}, size_t{1}, "Wrong commit history size"}}) {
    std::vector<uint8_t> cv(cs), hv(hs);
    try {
      s.apply_committed_tiles(cv, hv);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

// Committed bytes and history marks scattered over the bitmap (alone in
// their 64-byte run, at a run's first and last byte, runs of them, none)
// are applied exactly where they differ or are marked, and nowhere else.
TEST(ObjectSurface, CommittedTilesAnywhereInTheBitmap) {
  std::mt19937 rng(36);
  const std::vector<uint8_t> initial = filled(3);
  for (int round = 0; round < 24; ++round) {
    // Every third round passes an empty history and every fourth has no marks, so round 0 has
    // neither and round 12 repeats that.
    std::vector<uint8_t> committed = initial, history(round % 3 == 0 ? 0 : kObjectBitmapSize, 0);
    const int marks = round % 4 == 0 ? 0 : 1 + int(rng() % 40);
    for (int k = 0; k < marks; ++k) {
      const uint32_t run = rng() % (kObjectBitmapSize / 64);
      // In turn the first byte of a run, the last one and a random one, to catch a scan that goes
      // 64 bytes at a time and loses its ends.
      const uint32_t at = run * 64 + (k % 3 == 0 ? 0 : (k % 3 == 1 ? 63 : rng() % 64));
      if (!history.empty() && rng() % 2) {
        history[at] = 1;
      } else {
        // Values from 4 to 203 cannot equal the initial 3, so such a byte is a real difference.
        committed[at] = uint8_t(4 + rng() % 200);
      }
    }
    ObjectSurface s(object_rom(), initial, 240, 160);
    int want = 0;
    std::vector<uint8_t> pixels(240 * 160), written(240 * 160, 0);
    for (uint32_t i = 0; i < kObjectBitmapSize; ++i) {
      const ObjectPixel p = object_pixel_at(i);
      // The expected count comes from the finished arrays and not from marks, because the same
      // place may have been picked twice.
      const bool applied = committed[i] != initial[i] || (!history.empty() && history[i] != 0);
      want += applied;
      pixels[p.y * 240 + p.x] = committed[i];
      written[p.y * 240 + p.x] = applied;
    }
    EXPECT_EQ(s.apply_committed_tiles(committed, history), want) << round;
    EXPECT_EQ(s.scene.object_bitmap, committed) << round;
    EXPECT_EQ(s.surface.pixels, pixels) << round;
    EXPECT_EQ(s.surface.written, written) << round;
  }
}

TEST(ObjectSurface, DrawFineSkipsTheLengthByteAndUnknownKinds) {
  ObjectSurface s(object_rom(), filled(0), 1080, 720);
  s.mirror_native_writes = false;
  auto p = test::flat_triangle_packet({0, 0, 100, 0, 0, 100}, 0x05050505);
  // Byte 3 holds the packet's length. draw checks it and throws, while draw_fine draws from the
  // same packet.
  p[3] = 0;
  ObjectSceneCommand c;
  c.packet = p;
  try {
    s.draw(c);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid scene packet length");
  }
  s.draw_fine(c);
  EXPECT_EQ(s.surface.pixels[0], 5);
  // The legs are 100 native pixels, 450 surface pixels, so the area is about 450 * 450 / 2 =
  // 101250.
  EXPECT_GT(std::count(s.surface.written.begin(), s.surface.written.end(), 1), 100000);
  // Kinds without a fine drawing are passed over quietly instead of throwing.
  std::vector<uint8_t> unknown = {4, 0, 0, 4};
  c.packet = unknown;
  EXPECT_NO_THROW(s.draw_fine(c));
  unknown[0] = 255;
  EXPECT_NO_THROW(s.draw_fine(c));
  struct Case {
    std::vector<uint8_t> p;
    // Each non-empty packet is one byte short of what its kind needs: 32, 56, 72 and 72 bytes.
    // They are filled with the kind number, so the first byte selects the right check.
    const char* text;
  } cases[] = {{{}, "Empty surface packet"},
               {std::vector<uint8_t>(31, 3), "Truncated surface command"},
               {std::vector<uint8_t>(55, 19), "Truncated surface command"},
               {std::vector<uint8_t>(71, 20), "Truncated surface command"},
               {std::vector<uint8_t>(71, 28), "Truncated surface command"}};
  for (const Case& k : cases) {
    c.packet = k.p;
    try {
      s.draw_fine(c);
      ADD_FAILURE() << k.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), k.text);
    }
  }
}

TEST(SurfaceRasteriser, EdgeCases) {
  const auto bm = filled(0);
  NativeObjectScene scene(object_rom(), bm);
  RectSurface s(1080, 720);
  try {
    // Row shifts 5 to 7 are accepted, so 4 is the nearest one refused; the next call goes one past
    // the largest texture coordinate, 128.
    draw_rect_surface(s, scene, test::kRectTextures, 4, {0, 0, 10, 10, 0, 0, 10, 10});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported rectangle");
  }
  try {
    draw_rect_surface(s, scene, test::kRectTextures, 5, {0, 0, 10, 10, 0, 0, 129, 10});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unprepared rectangle");
  }
  // 239 wide: the triangles and the quad refuse, the rectangle draws.
  RectSurface narrow(240, 160);
  // Set after construction, because the constructor would refuse 239x160. The planes keep their
  // 240x160 size, so the rectangle drawn below has room.
  narrow.width = 239;
  // Other exception types are not caught here and fail the test, so the type is checked along with
  // the text.
  auto expect = [&](auto&& f, const char* text) {
    try {
      f();
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expect([&] { draw_flat_triangle_surface(narrow, scene, {0, 0, 10, 0, 0, 10}, 1); },
         "Triangle surface below original resolution");
  expect([&] { draw_textured_triangle_surface(narrow, scene, test::kTexelArea, {}); },
         "Textured surface below original resolution");
  expect([&] { draw_textured_quad_surface(narrow, scene, test::kTexelArea, {}, true); },
         "Textured surface below original resolution");
  EXPECT_NO_THROW(draw_rect_surface(narrow, scene, test::kRectTextures, 5, {0, 0, 10, 10, 0, 0, 10, 10}));
  EXPECT_EQ(narrow.written[0], 1);
  // 241 is one past the largest x allowed, and the next call puts the second vertex at y = -1.
  expect([&] { draw_flat_triangle_surface(s, scene, {0, 0, 241, 0, 0, 10}, 1); }, "Unclipped triangle surface input");
  expect([&] { draw_textured_triangle_surface(s, scene, test::kTexelArea, {0, 0, 0, 0, 0, -1}); },
         "Unclipped textured surface triangle");
  // The missing words are zero, so the corners' x values run 10, 11, 0, 0 and turn back, which a
  // quad drawn by columns may not do.
  expect([&] { draw_textured_quad_surface(s, scene, test::kTexelArea, {10, 5, 0, 0, 11, 9}, true); },
         "Unordered textured surface quad");
  expect([&] {
    // Here the x values 10, 10, 20, 20 are in order, but on both sides y runs from 9 to 5, so the
    // spans would end before they start.
    draw_textured_quad_surface(s, scene, test::kTexelArea, {10, 9, 0, 0, 10, 5, 0, 0, 20, 9, 0, 0, 20, 5, 0, 0}, true);
  }, "Invalid textured surface quad width");
  // A flat triangle to y = 160 stops above the HD rows of native row 159.
  RectSurface t(1080, 720);
  draw_flat_triangle_surface(t, scene, {0, 0, 200, 0, 0, 160}, 0x02020202);
  // Rows end at (720 * 159 + 159) / 160 = 716.
  EXPECT_EQ(std::count(t.written.begin() + 716 * 1080, t.written.end(), 1), 0);
  // Row 715 is the last one drawn. Checking it as well shows that the triangle reaches its limit
  // and does not stop early.
  EXPECT_EQ(t.written[715 * 1080], 1);
  EXPECT_EQ(t.written[0], 1);
}

// The textured surface triangle's pixel formula, divided out per pixel.
TEST(SurfaceRasteriser, SteppedTexturedSpansEqualTheFormula) {
  const auto bm = filled(0);
  NativeObjectScene scene(object_rom(), bm);
  // Four times the 64x64 texels that the coordinates below can name, so texel reads stay inside
  // the source.
  std::vector<uint8_t> tex(64 * 64 * 4);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint8_t(i * 31 + (i >> 6) * 7);
  scene.source = tex;
  scene.source_base = 0x03000000;
  std::mt19937 rng(5);
  for (int n = 0; n < 80; ++n) {
    // The upper bound is included. y goes up to 200 and so past the 160 native rows, which brings
    // in triangles cut off at the bottom or wholly below.
    auto r = [&](int hi) { return int32_t(rng() % uint32_t(hi + 1)); };
    const std::array<int32_t, 12> w = {r(240), r(200), r(63), r(63), r(240), r(200), r(63), r(63),
                                       r(240), r(200), r(63), r(63)};
    for (auto size : {std::pair{1080u, 720u}, {360u, 240u}, {3240u, 2160u}}) {
      const int64_t W = size.first, H = size.second;
      // The largest surface is compared for every tenth triangle to keep the test quick.
      if (W == 3240 && n % 10 != 0) continue;
      RectSurface got(size.first, size.second);
      try {
        draw_textured_triangle_surface(got, scene, 0x03000000, w);
      } catch (const std::runtime_error&) {
        // A triangle refused at this size has no picture to compare, so the next size is tried.
        continue;
      }
      // Reference: the same rows, every pixel's quotient taken directly.
      RectSurface want(size.first, size.second);
      std::array<raster::TriVertex, 3> p{};
      for (int k = 0; k < 3; ++k) p[k] = {w[4 * k], w[4 * k + 1], w[4 * k + 2], w[4 * k + 3]};
      raster::sort_by_y(p);
      // The same early exits as in the primitive; want then stays blank, and got has to be blank
      // too.
      if (!(p[0].y > 158 || p[0].y == p[2].y)) {
        surface_detail::walk_surface_triangle(scene, p, size.second, {}, [&](int64_t i, const auto& l, const auto& rr) {
          using surface_math::floor_div;
          const int64_t lx = l.x_at(i), rx = rr.x_at(i);
          if (!(lx < rx)) return;
          const int64_t xs = std::clamp<int64_t>(floor_div<int64_t>(lx, 0xA00000), 0, W);
          const int64_t xe = std::clamp<int64_t>(floor_div<int64_t>(rx + 0x500000, 0xA00000), 0, W);
          const int64_t ul = floor_div<int64_t>(l.u_at(i), H), ur = floor_div<int64_t>(rr.u_at(i), H);
          const int64_t vl = floor_div<int64_t>(l.v_at(i), H), vr = floor_div<int64_t>(rr.v_at(i), H);
          for (int64_t j = xs; j < xe; ++j) {
            const int64_t c = j * 0xA00000 + 0x500000;
            // t is held at 0 for centres left of the edge and at the span's width on the right.
            // This is the value the primitive reaches by stepping, computed here afresh for each
            // column.
            const int64_t t = c > lx ? std::min(rx - lx, c - lx) : 0;
            // The division rounds down for negative differences too: -3 over 2 gives -2, where
            // plain C++ division would give -1 and could choose another texel.
            const int64_t u = ul + int64_t(floor_div<__int128>(__int128(ur - ul) * t, rx - lx));
            const int64_t v = vl + int64_t(floor_div<__int128>(__int128(vr - vl) * t, rx - lx));
            want.pixels[size_t(i) * W + size_t(j)] =
                scene.read8(0x03000000 + uint32_t(u >> 16) + uint32_t(v >> 16) * 64);
            want.written[size_t(i) * W + size_t(j)] = 1;
          }
        });
      }
      ASSERT_EQ(got.pixels, want.pixels) << n << " at " << W;
      // The marks are compared separately, because a texel of value 0 leaves the pixel looking
      // untouched.
      ASSERT_EQ(got.written, want.written) << n << " at " << W;
    }
  }
}

// The full list of messages the random and malformed tests accept. A new or reworded message in
// the drawing code has to be added here, or those tests fail when it is thrown.
const std::set<std::string>& surface_texts() {
  static const std::set<std::string> t = {
      "Unclipped triangle", "Unclipped textured triangle", "Unclipped triangle surface input",
      "Unclipped textured surface triangle", "Unordered textured surface quad", "Invalid textured surface quad width",
      "Quad primary edges are not ordered within the viewport", "Quad span edges are not ordered",
      "Unprepared rectangle", "Unprepared rectangle position", "Unprepared texture coordinate",
      "Triangle span outside original bounds", "Textured triangle span out of bounds",
      "Negative triangle surface edge", "Triangle surface span out of bounds", "Native textured surface write outside bitmap",
      "Object scene read outside supplied source memory", "Scene helper wrote outside object bitmap",
      "Triangle surface below original resolution", "Textured surface below original resolution",
      "Invalid scene packet length", "Unsupported scene packet", "Truncated surface command", "Empty surface packet"};
  return t;
}

TEST(SurfaceProperties, NativeSizeSurfaceEqualsTheBitmap) {
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    ObjectSurface mirrored(object_rom(), filled(0), 240, 160);
    ObjectSurface fine(object_rom(), filled(0), 240, 160);
    fine.mirror_native_writes = false;
    for (const auto& c : test::random_commands(seed, 300)) {
      const auto v = c.view();
      try {
        mirrored.draw(v);
      } catch (const std::exception& e) {
        EXPECT_TRUE(surface_texts().count(e.what())) << e.what();
      }
      // Checked after a throw as well: what a failing command had written before it stopped must
      // show on both sides. The surface is kept from command to command, so an early difference is
      // caught at once.
      ASSERT_EQ(mirrored.surface.pixels, unswizzled(mirrored.scene.object_bitmap)) << seed;
      // Textured kinds drawn by draw_fine at 240 take the native routine.
      const uint8_t kind = c.packet[0];
      if (kind != 19 && kind != 28) continue;
      std::string native_error, fine_error;
      // A fresh surface for each command, so the native bitmap and the fine drawing both start
      // from zero and hold this primitive alone.
      ObjectSurface one(object_rom(), filled(0), 240, 160);
      one.mirror_native_writes = false;
      try {
        one.draw(v);
      } catch (const std::exception& e) {
        native_error = e.what();
      }
      try {
        one.draw_fine(v);
      } catch (const std::exception& e) {
        fine_error = e.what();
      }
      // The two are compared when both paths finish, since a path stopped midway leaves a partial
      // picture.
      if (native_error.empty() && fine_error.empty()) {
        EXPECT_EQ(one.surface.pixels, unswizzled(one.scene.object_bitmap));
        EXPECT_EQ(one.surface.written, unswizzled(one.scene.written));
      }
    }
  }
}

TEST(SurfaceProperties, EverySizeWritesOnlyWhereItMarks) {
  for (auto [w, h] : {std::pair{1080u, 720u}, {1620u, 1080u}, {3240u, 2160u}, {3u, 2u}, {6u, 4u}, {360u, 240u}}) {
    ObjectSurface s(object_rom(), filled(0), w, h);
    size_t drawn = 0;
    for (const auto& c : test::random_commands(w + h, w > 2000 ? 60 : 200)) {
      const auto v = c.view();
      s.mirror_native_writes = false;
      const std::vector<uint8_t> before = s.surface.pixels;
      // Marks from earlier commands are wiped, so a changed pixel has to be marked by this
      // command.
      std::fill(s.surface.written.begin(), s.surface.written.end(), 0);
      try {
        s.draw(v);
        // Not reached if the native draw throws, so drawn counts the commands that pass both
        // paths.
        s.draw_fine(v);
        ++drawn;
      } catch (const std::exception& e) {
        EXPECT_TRUE(surface_texts().count(e.what())) << e.what();
      }
      for (size_t i = 0; i < before.size(); ++i) {
        // The check goes one way: a marked pixel may keep its value when it is written again in
        // the same colour.
        if (before[i] != s.surface.pixels[i]) ASSERT_EQ(s.surface.written[i], 1) << i;
      }
    }
    // Without this the test would pass even if nearly every command were refused.
    EXPECT_GT(drawn, 10u);
  }
}

TEST(SurfaceProperties, MalformedPacketsRaiseOnlyTheirTexts) {
  ObjectSurface s(object_rom(), filled(0), 1080, 720);
  s.mirror_native_writes = false;
  for (uint8_t kind : {uint8_t{0}, uint8_t{3}, uint8_t{4}, uint8_t{19}, uint8_t{20}, uint8_t{28}, uint8_t{255}}) {
    // The lengths cover empty packets, ones cut inside the header, the exact sizes 32, 56 and 72,
    // and one byte more.
    for (size_t len : {size_t{0}, size_t{1}, size_t{3}, size_t{32}, size_t{56}, size_t{72}, size_t{73}}) {
      for (uint32_t word = 0; word < 16; ++word) {
        for (int32_t bad : {-1, 241, 0x7FFFFFFF}) {
          std::vector<uint8_t> p(len, 0);
          if (len > 0) p[0] = kind;
          if (len > 3) p[3] = uint8_t(len);
          // The bad word is put in where it fits: a 32-byte packet has words 0 to 5 after its 8
          // leading bytes, and the later rounds try it unchanged.
          if (8 + 4 * word + 4 <= len) test::put_word(p, 8 + 4 * word, bad);
          ObjectSceneCommand c;
          c.packet = p;
          c.texture = test::kTexelArea;
          c.rect_texture_table = test::kRectTextureTable;
          try {
            s.draw_fine(c);
          } catch (const std::exception& e) {
            EXPECT_TRUE(surface_texts().count(e.what())) << e.what();
          }
        }
      }
    }
  }
}

// A small frame of every kind: its native bitmap and its 1080x720 layer.
std::vector<test::OwnedTestCommand> small_frame() {
  // The checksums below belong to this seed, count and size limit; changing any of them, or the
  // generator, calls for new checksums.
  return test::random_commands(2024, 40, {.wild = false, .max_extent = 90});
}

TEST(SurfaceGolden, SmallFrameChecksums) {
  ObjectSurface hd(object_rom(), filled(0), 1080, 720);
  int failed = 0;
  for (const auto& c : small_frame()) {
    hd.mirror_native_writes = false;
    try {
      // The native draw runs first, and if it throws the fine one is skipped, so the order affects
      // what both checksums see.
      hd.draw(c.view());
      hd.draw_fine(c.view());
    } catch (const std::exception& e) {
      // One quad steps its texture out of the source memory, as the game's
      // routine would; the frame keeps what was drawn before it.
      ++failed;
      EXPECT_STREQ(e.what(), "Object scene read outside supplied source memory");
    }
  }
  // An exact count, so a command that starts or stops failing is noticed even before the checksums
  // are compared.
  EXPECT_EQ(failed, 1);
  // On a mismatch the new value is printed in hex, in the form used here.
  EXPECT_EQ(fnv(hd.scene.object_bitmap), 0xf02732b1a5587dcfull) << std::hex << fnv(hd.scene.object_bitmap);
  EXPECT_EQ(fnv(hd.surface.pixels), 0x3daa83c75fa1d3f9ull) << std::hex << fnv(hd.surface.pixels);
}

// Run by hand (--gtest_also_run_disabled_tests) to look at the frame.
TEST(SurfaceGolden, DISABLED_WriteSmallFramePictures) {
  ObjectSurface hd(object_rom(), filled(0), 1080, 720);
  for (const auto& c : small_frame()) {
    hd.mirror_native_writes = false;
    try {
      hd.draw(c.view());
      hd.draw_fine(c.view());
    } catch (const std::exception&) {
    }
  }
  auto write = [](const char* path, const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
    FILE* f = std::fopen(path, "wb");
    // Inside the lambda this returns from the lambda alone, so the second picture is still tried
    // when the first cannot be opened.
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    for (uint8_t p : px) {
      // The multipliers are odd, so within a byte different colour numbers give different values,
      // and 0 stays black.
      const uint8_t rgb[3] = {uint8_t(p * 37), uint8_t(p * 91), uint8_t(p * 151)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
  };
  write("/tmp/object_frame_native.ppm", unswizzled(hd.scene.object_bitmap), 240, 160);
  write("/tmp/object_frame_hd.ppm", hd.surface.pixels, 1080, 720);
}

}  // namespace
}  // namespace velt
