// The row fills on every road the CPU runs. Flat rows against the
// store-width pattern worked out a pixel at a time: spans from every start
// modulo 8 and of lengths around the 4- to 64-byte stores, rows stepping out of the
// surface or below 0. Table rows against texels looked up a pixel at a time,
// from texel rows of every length up to 128 that end the memory they sit in.
// Whole triangles and rectangles against the reference surface routines.
// The rows are drawn with marks and without (a surface that keeps none).
#include "game/surfaces/rect_surface_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game/scene/object_scene.h"
#include "game/surfaces/surface_rasteriser.h"
#include "object_rom.h"
#include "reference_rasteriser.h"

namespace velt {
namespace {

struct Road {
  const char* name;
  FlatRows rows;
  TableRows table;
};

std::vector<Road> roads() {
  std::vector<Road> out{{"baseline", &flat_rows_baseline, &table_rows_baseline}};
  if (flat_rows_avx2() && table_rows_avx2()) out.push_back({"avx2", flat_rows_avx2(), table_rows_avx2()});
  if (flat_rows_avx512() && table_rows_avx512()) out.push_back({"avx512", flat_rows_avx512(), table_rows_avx512()});
  return out;
}

// The rows one at a time, each byte by the pattern.
int64_t pixel_rows(const FlatRowsPart& p, int64_t first, int64_t end) {
  for (int64_t i = first; i < end; ++i) {
    const int64_t left = p.left + (i - first) * p.left_step, right = p.right + (i - first) * p.right_step;
    if (left < 0 || right < 0) return i;
    const int64_t xs = left / 0xA00000, xe = (right + 0x500000) / 0xA00000;
    if (xe <= xs) continue;
    if (xe > p.width) return i;
    uint8_t* px = p.pixels + i * p.width;
    raster::flat_span_pattern(int32_t(xs), int32_t(xe), [&](int32_t x, int b) {
      px[x] = uint8_t(p.fill >> (8 * b));
      p.marks[i * p.width + x] = 1;
    });
  }
  return end;
}

TEST(FlatRows, SpansEqualThePixelPattern) {
  constexpr int64_t kWidth = 300, kRows = 8;
  constexpr int64_t kPixel = 0xA00000;
  const int64_t lengths[] = {1,  2,  3,  4,  5,  7,  8,  9,   15,  16,  17,  31,  32,
                             33, 63, 64, 65, 66, 71, 127, 128, 129, 191, 200, 299};
  // Each row's move: none, a pixel right on both edges, a widening span, a
  // narrowing one that empties, and fractions that step unevenly.
  const std::pair<int64_t, int64_t> steps[] = {
      {0, 0}, {kPixel, kPixel}, {-kPixel, 3 * kPixel}, {kPixel / 2, -5 * kPixel}, {-(kPixel / 3), 7 * kPixel + 123}};
  for (const Road& road : roads()) {
    for (uint32_t fill : {0x04030201u, 0x07070707u, 0xFF00FF00u}) {
      for (int64_t xs = 0; xs < 18; ++xs) {
        for (int64_t n : lengths) {
          for (const auto& [dl, dr] : steps) {
            std::vector<uint8_t> got_px(kWidth * kRows, 0xEE), got_mk(kWidth * kRows, 0);
            std::vector<uint8_t> want_px = got_px, want_mk = got_mk;
            // Fractions inside the pixels so that only the floors count.
            const int64_t left = xs * kPixel + (xs % 3) * 0x123456, right = (xs + n) * kPixel - 0x500000 + n % 5;
            FlatRowsPart part{got_px.data(), got_mk.data(), got_px.size(), kWidth, left, right, dl, dr, fill};
            const int64_t got = road.rows(part, 0, kRows);
            // The same pixels on a surface without marks.
            std::vector<uint8_t> unmarked_px(got_px.size(), 0xEE);
            part.pixels = unmarked_px.data();
            part.marks = nullptr;
            const int64_t got_unmarked = road.rows(part, 0, kRows);
            part.pixels = want_px.data();
            part.marks = want_mk.data();
            const int64_t want = pixel_rows(part, 0, kRows);
            const std::string at = std::string(road.name) + " xs " + std::to_string(xs) + " n " + std::to_string(n) +
                                   " steps " + std::to_string(dl) + "," + std::to_string(dr);
            ASSERT_EQ(got, want) << at;
            ASSERT_EQ(got_px, want_px) << at;
            ASSERT_EQ(got_mk, want_mk) << at;
            ASSERT_EQ(got_unmarked, want) << at;
            ASSERT_EQ(unmarked_px, want_px) << at;
          }
        }
      }
    }
  }
}

// A span that ends on the last byte of the planes, and rows from a first
// row past 0: no byte outside the span moves.
TEST(FlatRows, SpansAtThePlanesEndAndFromALaterRow) {
  constexpr int64_t kWidth = 250, kRows = 4;
  for (const Road& road : roads()) {
    for (int64_t n : {1, 5, 64, 65, 130, 250}) {
      std::vector<uint8_t> got_px(kWidth * kRows, 0xEE), got_mk(kWidth * kRows, 0);
      std::vector<uint8_t> want_px = got_px, want_mk = got_mk;
      const int64_t left = (kWidth - n) * 0xA00000, right = kWidth * 0xA00000 - 0x500000;
      FlatRowsPart part{got_px.data(), got_mk.data(), got_px.size(), kWidth, left, right, 0, 0, 0x30201000u};
      ASSERT_EQ(road.rows(part, 2, kRows), kRows) << road.name << " " << n;
      part.pixels = want_px.data();
      part.marks = want_mk.data();
      pixel_rows(part, 2, kRows);
      EXPECT_EQ(got_px, want_px) << road.name << " " << n;
      EXPECT_EQ(got_mk, want_mk) << road.name << " " << n;
    }
  }
}

TEST(FlatRows, TrianglesOnEveryRoadEqualTheReference) {
  const std::vector<uint8_t> bitmap(kObjectBitmapSize, 0);
  NativeObjectScene scene(test::object_rom(), bitmap);
  std::mt19937 rng(35);
  auto coordinate = [&](uint32_t limit) { return int32_t(rng() % (limit + 1)); };
  for (const Road& road : roads()) {
    use_flat_rows(road.rows);
    for (uint32_t h : {160u, 240u, 720u, 1080u}) {
      RectSurface got(h * 3 / 2, h), want(h * 3 / 2, h);
      for (int k = 0; k < 40; ++k) {
        const std::array<int32_t, 6> xy = {coordinate(240), coordinate(160), coordinate(240),
                                           coordinate(160), coordinate(240), coordinate(160)};
        const uint32_t fill = k % 4 == 0 ? 0x05050505u : uint32_t(rng());
        draw_flat_triangle_surface(got, scene, xy, fill);
        reference::draw_flat_triangle_surface(want, scene, xy, fill);
      }
      EXPECT_EQ(got.pixels, want.pixels) << road.name << " " << h;
      EXPECT_EQ(got.written, want.written) << road.name << " " << h;
    }
  }
  use_flat_rows(nullptr);
}

TEST(TableRows, RowsEqualTheTexelsLookedUpAPixelAtATime) {
  constexpr int64_t kWidth = 300, kRows = 9;
  std::mt19937 rng(36);
  for (const Road& road : roads()) {
    for (int64_t count : {1, 2, 17, 63, 64, 65, 100, 127, 128}) {
      // The texels end where their allocation does: nothing past them is read.
      std::vector<uint8_t> texels(static_cast<size_t>(count));
      for (uint8_t& t : texels) t = uint8_t(rng());
      for (int64_t n : {1, 3, 4, 7, 15, 16, 31, 32, 33, 63, 64, 65, 128, 129, 200, 290}) {
        for (const auto& [first, end] : {std::pair<int64_t, int64_t>{0, 1}, {2, 3}, {1, 6}, {0, kRows}, {4, 4}}) {
          const int64_t col_begin = (n + count) % (kWidth - n + 1);
          std::vector<uint8_t> offsets(static_cast<size_t>(n));
          for (uint8_t& o : offsets) o = uint8_t(rng() % uint32_t(count));
          std::vector<uint8_t> got_px(kWidth * kRows, 0xEE), got_mk(kWidth * kRows, 0);
          std::vector<uint8_t> want_px = got_px, want_mk = got_mk;
          for (int64_t i = first; i < end; ++i) {
            for (int64_t k = 0; k < n; ++k) {
              want_px[size_t(i * kWidth + col_begin + k)] = texels[offsets[size_t(k)]];
              want_mk[size_t(i * kWidth + col_begin + k)] = 1;
            }
          }
          TableRowsPart part{got_px.data(), got_mk.data(), got_px.size(), kWidth,
                             col_begin,     n,             offsets.data(), count};
          road.table(part, texels.data(), first, end);
          // The same pixels on a surface without marks.
          std::vector<uint8_t> unmarked_px(got_px.size(), 0xEE);
          part.pixels = unmarked_px.data();
          part.marks = nullptr;
          road.table(part, texels.data(), first, end);
          const std::string at = std::string(road.name) + " count " + std::to_string(count) + " n " +
                                 std::to_string(n) + " rows " + std::to_string(first) + ".." + std::to_string(end);
          ASSERT_EQ(got_px, want_px) << at;
          ASSERT_EQ(got_mk, want_mk) << at;
          ASSERT_EQ(unmarked_px, want_px) << at;
        }
      }
    }
  }
}

// The phases' steppers give floor(m * clamp(off + k * step, 0, last) / d)
// at every k, the phases in order and covering [0, n) once.
TEST(ClampedQuotients, PhasesStepTheClampedQuotients) {
  struct Case {
    const char* name;
    int64_t m, off, step, last, d, n;
  };
  const Case cases[] = {
      {"within", 5000, 0, 480, 480 * 40, 3240, 30},
      {"below then within then past", 70000, -1000, 480, 9000, 3240, 40},
      {"below then within", -8388480, -479, 480, 239 * 6480, 6480, 300},
      {"past from the start", 123, 5000, 320, 4000, 2160, 7},
      {"below to the end", 99, -100000, 320, 4000, 2160, 9},
      {"last 0", 65536 * 100, -240, 480, 0, 480, 5},
      {"within then past, negative m", -3000000, 240, 480, 20 * 3240, 3240, 200},
      {"one step short of past", 777777, -1, 1, 3, 7, 6},
  };
  for (const Case& c : cases) {
    const surface_math::FastDivisor by(c.d);
    surface_detail::ClampedQuotients at(c.m, c.off, c.step, c.last, by, c.n);
    std::vector<int64_t> got;
    int64_t begin, end;
    surface_math::FloorStepper q;
    while (at.next_phase(begin, end, q)) {
      ASSERT_EQ(begin, int64_t(got.size())) << c.name;
      ASSERT_LT(begin, end) << c.name;
      for (int64_t k = begin; k < end; ++k, q.step()) got.push_back(q.q);
    }
    ASSERT_EQ(int64_t(got.size()), c.n) << c.name;
    for (int64_t k = 0; k < c.n; ++k) {
      const int64_t off = surface_math::clamp64(c.off + k * c.step, 0, c.last);
      EXPECT_EQ(got[size_t(k)], surface_math::floor_div(c.m * off, c.d)) << c.name << " k " << k;
    }
  }
}

TEST(TableRows, RectanglesOnEveryRoadEqualTheReference) {
  const std::vector<uint8_t> bitmap(kObjectBitmapSize, 0);
  NativeObjectScene scene(test::object_rom(), bitmap);
  std::mt19937 rng(37);
  auto below = [&](uint32_t limit) { return int32_t(rng() % (limit + 1)); };
  for (const Road& road : roads()) {
    use_table_rows(road.table);
    for (uint32_t h : {160u, 240u, 720u, 1080u}) {
      RectSurface got(h * 3 / 2, h), want(h * 3 / 2, h);
      for (int k = 0; k < 60; ++k) {
        // Leftward and upward ones, texture ranges wide and narrow, past
        // the bottom native row.
        const std::array<int32_t, 8> r = {below(240), below(170) % 161, below(240), below(170) % 161,
                                          below(128), below(128),       below(128), below(128)};
        const int32_t shift = 5 + k % 3;
        draw_rect_surface(got, scene, test::kRectTextures, shift, r);
        reference::draw_rect_surface(want, scene, test::kRectTextures, shift, r);
      }
      EXPECT_GT(std::count(got.written.begin(), got.written.end(), 1), int64_t{h} * h / 2) << road.name << " " << h;
      EXPECT_EQ(got.pixels, want.pixels) << road.name << " " << h;
      EXPECT_EQ(got.written, want.written) << road.name << " " << h;
    }
  }
  use_table_rows(nullptr);
}

}  // namespace
}  // namespace velt
