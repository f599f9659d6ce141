// The fast rasterisers against the pixel-by-pixel ones: for random command
// lists (clipped, out-of-range, texels in every region, failing commands)
// the native bitmap, written plane, counts, vertex memory and failure texts,
// and the HD planes at several sizes, must be the same byte for byte.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "game/render/row_workers.h"
#include "game/surfaces/object_surface.h"
#include "game/surfaces/plane_pool.h"
#include "game/surfaces/surface_kernels.h"
#include "game/surfaces/surface_rasteriser.h"
#include "object_rom.h"
#include "random_commands.h"
#include "reference_rasteriser.h"

namespace velt {
namespace {

using test::object_rom;

int32_t clamp240(int32_t v) { return v < 0 ? 0 : (v > 240 ? 240 : v); }

// NativeObjectScene::draw with the reference primitives.
uint32_t reference_draw(NativeObjectScene& s, const ObjectSceneCommand& c) {
  const auto& pk = c.packet;
  if (pk.size() < 4 || pk[3] != pk.size()) throw std::runtime_error("Invalid scene packet length");
  const uint8_t kind = pk[0];
  const bool long_kind = kind == kTexturedTrianglePacket || kind == kRectanglePacket || kind == kTexturedQuadPacket;
  if (!((long_kind && pk.size() == kLongPacketLength) || (kind == kFlatTrianglePacket && pk.size() == kFlatTriangleLength))) {
    throw std::runtime_error("Unsupported scene packet");
  }
  s.source = c.source;
  s.source_base = c.source_base;
  auto store = [&](uint32_t k, int32_t v) { s.write_vertex(kPrivateVertexBase + 4 * k, uint32_t(v)); };
  switch (kind) {
    case kFlatTrianglePacket:
      for (uint32_t k = 0; k < 6; ++k) store(k, clamp240(packet_word(pk, 8 + 4 * k)));
      return reference::draw_flat_triangle(s, kPrivateVertexBase, uint32_t(packet_word(pk, 4)));
    case kTexturedTrianglePacket:
      if (c.texture == 0) return 0;
      for (uint32_t k = 0; k < 12; ++k) {
        const int32_t w = packet_word(pk, 8 + 4 * k);
        store(k, k % 4 < 2 ? clamp240(w) : w);
      }
      return reference::draw_textured_triangle(s, kPrivateVertexBase, c.texture);
    case kTexturedQuadPacket:
      if (c.texture == 0) return 0;
      for (uint32_t k = 0; k < 16; ++k) store(k, packet_word(pk, 8 + 4 * k));
      return reference::draw_textured_quad(s, kPrivateVertexBase, c.texture, (pk[1] & 1) == 0);
    default: {
      const ObjectRectSelection r = prepare_object_rect(c, kObjectWidth);
      const uint32_t texels = s.read32(uint32_t(r.level) * 8 + c.rect_texture_table + r.variant * 4);
      s.row_shift = 7 - r.level;
      return reference::draw_object_rect(s, texels, r.coordinates, r.positions);
    }
  }
}

// ObjectSurface::draw_fine with the reference primitives.
void reference_draw_fine(RectSurface& surface, NativeObjectScene& s, const ObjectSceneCommand& c) {
  const auto& pk = c.packet;
  s.source = c.source;
  s.source_base = c.source_base;
  switch (pk[0]) {
    case kFlatTrianglePacket: {
      std::array<int32_t, 6> v{};
      for (uint32_t k = 0; k < 6; ++k) v[k] = clamp240(packet_word(pk, 8 + 4 * k));
      reference::draw_flat_triangle_surface(surface, s, v, uint32_t(packet_word(pk, 4)));
      return;
    }
    case kTexturedTrianglePacket: {
      std::array<int32_t, 12> v{};
      for (uint32_t k = 0; k < 12; ++k) {
        const int32_t w = packet_word(pk, 8 + 4 * k);
        v[k] = k % 4 < 2 ? clamp240(w) : w;
      }
      reference::draw_textured_triangle_surface(surface, s, c.texture, v);
      return;
    }
    case kRectanglePacket: {
      const ObjectRectSelection r = prepare_object_rect(c, surface.width);
      const uint32_t texels = s.read32(uint32_t(r.level) * 8 + c.rect_texture_table + r.variant * 4);
      reference::draw_rect_surface(surface, s, texels, 7 - r.level,
                                   {r.positions[0], r.positions[1], r.positions[2], r.positions[3],
                                    r.coordinates[0], r.coordinates[1], r.coordinates[2], r.coordinates[3]});
      return;
    }
    case kTexturedQuadPacket: {
      std::array<int32_t, 16> v{};
      for (uint32_t k = 0; k < 16; ++k) v[k] = packet_word(pk, 8 + 4 * k);
      reference::draw_textured_quad_surface(surface, s, c.texture, v, (pk[1] & 1) == 0);
      return;
    }
    default:
      return;
  }
}

template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(RasteriserEquivalence, NativeDrawsEqualThePixelByPixelRoutines) {
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0x5A);
  for (uint32_t seed = 101; seed <= 108; ++seed) {
    const bool wild = seed % 2 == 1;
    NativeObjectScene fast(object_rom(), initial), slow(object_rom(), initial);
    std::vector<std::pair<uint32_t, uint8_t>> fast_log, slow_log;
    if (seed % 4 == 0) {  // with an observer every write must still be seen, in order
      fast.write_observer = [&](uint32_t a, uint8_t v) { fast_log.emplace_back(a, v); };
      slow.write_observer = [&](uint32_t a, uint8_t v) { slow_log.emplace_back(a, v); };
    }
    for (const auto& c : test::random_commands(seed, 300, {.wild = wild, .max_extent = wild ? 240 : 60})) {
      uint32_t nf = 0, ns = 0;
      const std::string ef = failure_of([&] { nf = fast.draw(c.view()); });
      const std::string es = failure_of([&] { ns = reference_draw(slow, c.view()); });
      ASSERT_EQ(ef, es) << seed;
      ASSERT_EQ(nf, ns) << seed;
      ASSERT_EQ(fast.object_bitmap, slow.object_bitmap) << seed;
      ASSERT_EQ(fast.written, slow.written) << seed;
      ASSERT_EQ(fast.vertices, slow.vertices) << seed;
      ASSERT_EQ(fast.row_shift, slow.row_shift) << seed;
    }
    EXPECT_EQ(fast_log, slow_log) << seed;
  }
}

// Every kernel build this CPU runs, the baseline one included.
std::vector<const SurfaceKernels*> kernel_builds() {
  std::vector<const SurfaceKernels*> out{&baseline_surface_kernels()};
  if (const SurfaceKernels* k = avx2_surface_kernels()) out.push_back(k);
  if (const SurfaceKernels* k = avx512_surface_kernels()) out.push_back(k);
  return out;
}

TEST(RasteriserEquivalence, SurfaceDrawsEqualThePixelByPixelRoutines) {
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  for (const SurfaceKernels* kernels : kernel_builds()) {
  use_surface_kernels(kernels);
  SCOPED_TRACE(kernels->name);
  for (auto [w, h] : {std::pair{240u, 160u}, {360u, 240u}, {1080u, 720u}, {1620u, 1080u}, {3240u, 2160u}}) {
    for (bool wild : {false, true}) {
      ObjectSurface fast(object_rom(), initial, w, h);
      fast.mirror_native_writes = false;
      // Without marks (kept at native size): the same pixels and errors.
      ObjectSurface bare(object_rom(), initial, w, h, shared_row_workers(), ObjectSurface::WithoutMarks{});
      bare.mirror_native_writes = false;
      ASSERT_EQ(bare.surface.written.empty(), w != 240) << w;
      RectSurface slow(w, h);
      NativeObjectScene slow_scene(object_rom(), initial);
      const size_t count = w > 2000 ? 80 : 250;
      for (const auto& c : test::random_commands(w + wild, count, {.wild = wild, .max_extent = wild ? 240 : 60})) {
        const auto v = c.view();
        if (v.packet.empty()) continue;
        const std::string ef = failure_of([&] { fast.draw_fine(v); });
        const std::string es = failure_of([&] { reference_draw_fine(slow, slow_scene, v); });
        ASSERT_EQ(ef, es) << w;
        ASSERT_EQ(failure_of([&] { bare.draw_fine(v); }), ef) << w;
        ASSERT_EQ(fast.surface.pixels, slow.pixels) << w << " kind " << int(v.packet[0]);
        ASSERT_EQ(bare.surface.pixels, slow.pixels) << w << " kind " << int(v.packet[0]);
        ASSERT_EQ(fast.surface.written, slow.written) << w << " kind " << int(v.packet[0]);
      }
    }
  }
  }
  use_surface_kernels(nullptr);
}

struct TriangleCorner {
  int32_t x, y, u, v;
};

// Draws every triangle at 360x240, 1620x1080 and 3240x2160 with its texels
// at each base, on the reference road and on every kernel build, which must
// give the same pixels, written marks and error; returns the reference's
// error texts (empty for a triangle drawn).
std::vector<std::string> expect_triangles_like_the_reference(const std::vector<std::array<TriangleCorner, 3>>& cases,
                                                             const NativeObjectScene& scene,
                                                             std::span<const uint32_t> bases) {
  std::vector<std::string> errors;
  for (auto [w, h] : {std::pair{360u, 240u}, {1620u, 1080u}, {3240u, 2160u}}) {
    RectSurface want(w, h), got(w, h);
    for (uint32_t base : bases) {
      for (size_t k = 0; k < cases.size(); ++k) {
        std::array<int32_t, 12> words{};
        for (int j = 0; j < 3; ++j) {
          const TriangleCorner& c = cases[k][j];
          words[4 * j] = c.x, words[4 * j + 1] = c.y, words[4 * j + 2] = c.u, words[4 * j + 3] = c.v;
        }
        std::fill(want.pixels.begin(), want.pixels.end(), 0);
        std::fill(want.written.begin(), want.written.end(), 0);
        const std::string error =
            failure_of([&] { reference::draw_textured_triangle_surface(want, scene, base, words); });
        errors.push_back(error);
        for (const SurfaceKernels* kernels : kernel_builds()) {
          use_surface_kernels(kernels);
          std::fill(got.pixels.begin(), got.pixels.end(), 0);
          std::fill(got.written.begin(), got.written.end(), 0);
          EXPECT_EQ(failure_of([&] { draw_textured_triangle_surface(got, scene, base, words); }), error)
              << w << " case " << k << " " << kernels->name;
          EXPECT_EQ(got.pixels, want.pixels) << w << " case " << k << " " << kernels->name;
          EXPECT_EQ(got.written, want.written) << w << " case " << k << " " << kernels->name;
          use_surface_kernels(nullptr);
          if (testing::Test::HasFailure()) return errors;
        }
      }
    }
  }
  return errors;
}

// Textured triangles chosen for the row set-up: steep, flat and reversed
// edges, coordinates falling along a row, rows at the clip bounds, terms
// large enough that a part (or a row) takes the wide path, degenerate
// shapes; texels in ROM, straddling its end (the part's box leaves the
// region while some rows' boxes do not) and in the vertex memory.
TEST(RasteriserEquivalence, TexturedTriangleRowSetUpCases) {
  using V = TriangleCorner;
  std::vector<std::array<V, 3>> cases = {
      {{{20, 0, 0, 0}, {22, 150, 0x100000, 0x3F0000}, {200, 80, 0x3F0000, 0x200000}}},          // steep left edge
      {{{0, 60, 0, 0}, {240, 61, 0x3F0000, 0x10000}, {120, 62, 0x200000, 0x3F0000}}},           // nearly flat
      {{{200, 10, 0x3F0000, 0x3F0000}, {10, 100, 0, 0x200000}, {230, 150, 0x100000, 0}}},       // falling u and v
      {{{0, 0, 0, 0}, {240, 0, 0x3F0000, 0}, {0, 240, 0, 0x3F0000}}},                           // clipped at the bottom
      {{{0, 150, 0, 0}, {240, 159, 0x3F8000, 0x8000}, {100, 160, 0x8000, 0x3F8000}}},           // the last rows
      {{{0, 0, 0x7FFFFFFF, -0x7FFFFFFF - 1}, {240, 100, -0x7FFFFFFF - 1, 0x7FFFFFFF}, {30, 160, 0x40000000, 0x12345678}}},
      {{{0, 0, 0x7FF00000, 0x7FF00000}, {240, 159, 0x7FF10000, 0x7FF00000}, {0, 159, 0x7FF00000, 0x7FF10000}}},
      {{{0, 0, -0x40000000, 0x20000000}, {3, 159, 0x40000000, -0x20000000}, {1, 80, 0, 0}}},    // narrow, wide texture
      {{{0, 50, 0, 0}, {100, 50, 0x100000, 0}, {200, 50, 0, 0x100000}}},                        // one row
      {{{0, 0, 0, 0}, {120, 80, 0x200000, 0x200000}, {240, 160, 0x3F0000, 0x3F0000}}},          // collinear
      {{{10, 10, 0, 0}, {10, 10, 0x10000, 0}, {40, 90, 0, 0x10000}}},                           // two corners equal
      {{{10, 10, 0x10000, 0x20000}, {11, 11, 0x30000, 0x10000}, {12, 10, 0x20000, 0x30000}}},   // a few pixels
  };
  // Wide rows over texture ranges growing past where a row's quotients by
  // its span leave the double division (at 360 between 2^11 and 2^12).
  for (int32_t m : {1 << 9, 1 << 11, 1 << 12, 1 << 13}) {
    cases.push_back({{{4, 0, -m, m}, {236, 40, m, -m}, {8, 159, m - 1, 1 - m}}});
  }
  const uint32_t bases[] = {test::kTexelArea, 0x08000000u + test::kObjectRomSize - 0x1000u, kPrivateVertexBase};
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  NativeObjectScene scene(object_rom(), initial);
  expect_triangles_like_the_reference(cases, scene, bases);
}

// Textured triangles for the builds that set up several rows at once (four
// on AVX2, eight on AVX-512): parts of every row count around the blocks,
// rows whose lengths differ so much that each goes on its own, rows of at
// most one stepped pixel, texels that end the block where short rows end,
// and an edge that crosses below 0 in the middle of a part (a reciprocal
// table of ours made too large for it): the rows before it are drawn, the
// error is raised at its row, as the row by row road does.
TEST(RasteriserEquivalence, TexturedTriangleRowsInLanesCases) {
  const std::vector<const SurfaceKernels*> builds = kernel_builds();
  if (std::none_of(builds.begin(), builds.end(), [](const SurfaceKernels* k) { return k->triangle_rows != nullptr; })) {
    GTEST_SKIP() << "no build with triangle rows in lanes on this CPU";
  }
  using V = TriangleCorner;
  // Texture coordinates of up to 63 texels, as the game's are: the moves
  // along a row stay small enough for the lanes.
  std::vector<std::array<V, 3>> cases;
  for (int32_t rows = 1; rows <= 14; ++rows) {  // parts of 6 to 95 HD rows at 1620x1080
    cases.push_back({{{10, 20, 0, 0}, {10 + 5 * rows, 20 + rows, 63, 8}, {4, 20 + 2 * rows, 16, 63}}});
  }
  cases.push_back({{{0, 50, 0, 0}, {240, 52, 63, 1}, {120, 90, 32, 63}}});   // lengths far apart
  cases.push_back({{{100, 0, 0, 0}, {101, 159, 63, 63}, {100, 158, 1, 63}}});  // slivers
  cases.push_back({{{230, 3, 63, 0}, {239, 150, 0, 63}, {236, 158, 32, 32}}}); // at the right edge
  cases.push_back({{{5, 10, 0, 0}, {0, 13, 63, 16}, {60, 60, 16, 63}}});      // crosses 0
  // Every row ends on texel (63, 63), the last of the block, its u growing
  // along the row: lanes that step on past a short row's end leave the
  // block there.
  cases.push_back({{{100, 10, 63, 63}, {200, 100, 63, 63}, {20, 100, 0, 63}}});
  // The ROM copy ends where a page that cannot be read begins: a pass that
  // reads past its texel block (in a lane without a row, say) faults here
  // on the cases whose texels end the ROM.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, test::kObjectRomSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  uint8_t* rom = static_cast<uint8_t*>(mapped);
  ASSERT_EQ(mprotect(rom + test::kObjectRomSize, page, PROT_NONE), 0);
  std::memcpy(rom, object_rom().data(), test::kObjectRomSize);
  // A reciprocal of 3 above 65536 / 3 makes the edge from x = 5 to x = 0
  // over three rows reach 0 two thirds of the way down.
  rom[test::kReciprocalOffset + 6] = 0x00;
  rom[test::kReciprocalOffset + 7] = 0x90;
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  NativeObjectScene scene(std::span<const uint8_t>(rom, test::kObjectRomSize), initial);
  const uint32_t bases[] = {test::kTexelArea, 0x08000000u + test::kObjectRomSize - 0x1000u};
  const std::vector<std::string> errors = expect_triangles_like_the_reference(cases, scene, bases);
  const bool crossed = std::find(errors.begin(), errors.end(), "Negative triangle surface edge") != errors.end();
  EXPECT_TRUE(crossed);  // the crossing case must reach its error
  munmap(mapped, test::kObjectRomSize + page);
}

// Random textured triangles drawn by each build's rows in lanes against the
// same build drawing them row by row: the same pixels, marks and error
// after every triangle. Corners anywhere on the native grid, a share of
// them on its edges (x at 0, 1, 239 and 240, y at 0 and from 158 past the
// clip); degenerate ones (a corner repeated, collinear, one row, slivers a
// pixel wide); texture coordinates of the game's size, with their moves
// across a row from none to past where the lanes' quotients stop being
// exact; texels ending where the ROM does (an unreadable page follows) and
// in the vertex memory; a reciprocal of 3 made too large, so that some
// edges cross 0 within a part. Sizes from just above the native one to the
// widest row the lanes stage, with and without marks; planes that start
// from a pattern, so that a stray write shows.
TEST(RasteriserEquivalence, TexturedTriangleRowsInLanesEqualRowByRow) {
  std::vector<const SurfaceKernels*> builds;
  for (const SurfaceKernels* k : kernel_builds()) {
    if (k->triangle_rows) builds.push_back(k);
  }
  if (builds.empty()) GTEST_SKIP() << "no build with triangle rows in lanes on this CPU";
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, test::kObjectRomSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  uint8_t* rom = static_cast<uint8_t*>(mapped);
  ASSERT_EQ(mprotect(rom + test::kObjectRomSize, page, PROT_NONE), 0);
  std::memcpy(rom, object_rom().data(), test::kObjectRomSize);
  rom[test::kReciprocalOffset + 6] = 0x00;
  rom[test::kReciprocalOffset + 7] = 0x90;
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  const NativeObjectScene scene(std::span<const uint8_t>(rom, test::kObjectRomSize), initial);
  const uint32_t bases[] = {test::kTexelArea, 0x08000000u + test::kObjectRomSize - 0x1000u, kPrivateVertexBase};

  std::mt19937 random(3434);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  auto coordinate = [&](bool edges, int32_t lo, int32_t hi, std::initializer_list<int32_t> at_edges) {
    if (edges && pick(0, 1) == 0) return *(at_edges.begin() + pick(0, int32_t(at_edges.size()) - 1));
    return pick(lo, hi);
  };
  // Texture coordinates within a few texels, over the game's 64, and up to
  // 6,000 (past 2^27 in edge units across a row, where the lanes hand back).
  auto texture = [&](int scale) { return pick(0, scale == 0 ? 3 : (scale == 1 ? 63 : 6000)); };
  auto triangle = [&](int shape) {
    std::array<TriangleCorner, 3> t{};
    const bool edges = shape == 1;
    const int scale = pick(0, 9) == 0 ? 2 : pick(0, 3) == 0 ? 0 : 1;
    for (TriangleCorner& c : t) {
      c.x = coordinate(edges, 0, 240, {0, 1, 239, 240});
      c.y = coordinate(edges, 0, 175, {0, 158, 159, 160, 200});
      c.u = texture(scale);
      c.v = texture(scale);
    }
    switch (shape) {
      case 2:  // a corner repeated
        t[2].x = t[0].x, t[2].y = t[0].y;
        break;
      case 3:  // collinear
        t[2].x = (t[0].x + t[1].x) / 2, t[2].y = (t[0].y + t[1].y) / 2;
        break;
      case 4:  // one or two rows tall
        t[1].y = t[0].y, t[2].y = std::min(t[0].y + pick(0, 1), 240);
        break;
      case 5:  // a sliver
        t[1].x = std::min(t[0].x + pick(0, 1), 240), t[2].x = std::min(t[0].x + pick(0, 2), 240);
        break;
      case 6:  // an edge over three rows to x = 0, which the reciprocal of 3 takes below 0
        t[0].x = pick(1, 8), t[1].x = 0, t[1].y = t[0].y + 3;
        break;
      default:
        break;
    }
    return t;
  };

  int drawn = 0, crossed = 0, tried = 0;
  for (auto size : {std::pair{243u, 162u}, {360u, 240u}, {1080u, 720u}, {1620u, 1080u}, {3240u, 2160u},
                    {4095u, 2730u}}) {
    const uint32_t w = size.first, h = size.second;
    const int count = w > 2000 ? 40 : 150;
    for (bool marked : {true, false}) {
      for (const SurfaceKernels* lanes : builds) {
        SurfaceKernels rows = *lanes;
        rows.triangle_rows = nullptr;
        auto make = [&] {
          RectSurface s =
              marked ? RectSurface(w, h) : RectSurface(w, h, RectSurface::Uncleared{}, RectSurface::Unmarked{});
          for (size_t k = 0; k < s.pixels.size(); ++k) s.pixels[k] = uint8_t(k * 131 + k / w);
          return s;
        };
        RectSurface want = make(), got = make();
        for (int k = 0; k < count; ++k) {
          const std::array<TriangleCorner, 3> t = triangle(pick(0, 7));
          const int where = pick(0, 9);  // the vertex memory's 64 bytes hold few textures
          const uint32_t base = bases[where < 6 ? 0 : (where < 9 ? 1 : 2)];
          std::array<int32_t, 12> words{};
          for (int j = 0; j < 3; ++j) {
            words[4 * j] = t[j].x, words[4 * j + 1] = t[j].y, words[4 * j + 2] = t[j].u, words[4 * j + 3] = t[j].v;
          }
          use_surface_kernels(&rows);
          const std::string error = failure_of([&] { draw_textured_triangle_surface(want, scene, base, words); });
          ++tried;
          use_surface_kernels(lanes);
          const std::string trace = std::to_string(w) + (marked ? " marked" : " unmarked") + " triangle " +
                                    std::to_string(k) + " " + lanes->name;
          ASSERT_EQ(failure_of([&] { draw_textured_triangle_surface(got, scene, base, words); }), error) << trace;
          ASSERT_EQ(got.pixels, want.pixels) << trace;
          ASSERT_EQ(got.written, want.written) << trace;
          drawn += error.empty();
          crossed += error == "Negative triangle surface edge";
        }
      }
    }
  }
  use_surface_kernels(nullptr);
  munmap(mapped, test::kObjectRomSize + page);
  EXPECT_GT(crossed, 0);  // some edges must cross 0 and raise their error
  EXPECT_GT(drawn, tried * 3 / 4);
}

// Textured quads chosen for the line set-up, in both modes: edges that move
// far, not at all or backwards a line, lines running past the surface and
// the clip bounds, coordinates large enough for the wide products, single
// lines, zero widths, texture moving on one axis only; texels in ROM,
// straddling its end (the quad's box leaves the region while some lines'
// boxes do not) and in the vertex memory.
TEST(RasteriserEquivalence, TexturedQuadLineSetUpCases) {
  struct Corner {
    int32_t p, s, u, v;  // line, position along it (y and x in row mode)
  };
  const std::vector<std::array<Corner, 4>> cases = {
      {{{10, 10, 0, 0}, {10, 100, 0x3F0000, 0}, {90, 120, 0x3F0000, 0x3F0000}, {90, 5, 0, 0x3F0000}}},
      {{{0, 0, 0, 0}, {0, 20, 0x100000, 0x80000}, {12, 250, 0x200000, 0x3F0000}, {12, 230, 0, 0x100000}}},  // far
      {{{5, 200, 0x3F0000, 0x3F0000}, {5, 230, 0x200000, 0x3F0000}, {150, 40, 0, 0}, {150, 10, 0x3F0000, 0}}},
      {{{0, -50, 0, 0}, {0, 500, 0x3F0000, 0x10000}, {159, 700, 0x3F0000, 0x3F0000}, {159, -300, 0, 0x3F0000}}},
      {{{0, 0, 0x7FFF0000, -0x7FFFFFFF - 1}, {0, 1023, -0x7FFFFFFF - 1, 0x7FFF0000}, {159, 1100, 0x40000000, 0},
        {159, 77, 0, 0x40000000}}},  // wide products
      {{{0, 100, 0x7FF00000, 0x7FF00000}, {0, 110, 0x7FF10000, 0x7FF00000}, {100, 110, 0x7FF10000, 0x7FF10000},
        {100, 100, 0x7FF00000, 0x7FF10000}}},
      {{{70, 10, 0, 0}, {70, 200, 0x3F0000, 0x3F0000}, {70, 200, 0x3F0000, 0x3F0000}, {70, 10, 0, 0}}},  // one line
      {{{20, 60, 0x100000, 0}, {20, 60, 0x100000, 0}, {80, 60, 0x100000, 0x3F0000}, {80, 60, 0, 0}}},   // zero width
      {{{10, 10, 0x120000, 0}, {10, 90, 0x120000, 0x3F0000}, {60, 90, 0x120000, 0x3F0000}, {60, 10, 0x120000, 0}}},
      {{{10, 10, 0, 0x50000}, {10, 90, 0x3F0000, 0x50000}, {60, 90, 0x3F0000, 0x50000}, {60, 10, 0, 0x50000}}},
      {{{30, 30, 0x3F0000, 0}, {30, 60, 0, 0x3F0000}, {32, 61, 0x3F0000, 0x3F0000}, {32, 29, 0, 0}}},  // two lines
      {{{159, 0, 0, 0}, {159, 239, 0x3F0000, 0x3F0000}, {159, 239, 0x3F0000, 0x3F0000}, {159, 0, 0, 0}}},
      {{{40, 10, 0, 0}, {40, 20, 0x10000, 0}, {30, 20, 0x10000, 0x10000}, {30, 10, 0, 0x10000}}},  // unordered
  };
  const uint32_t bases[] = {test::kTexelArea, 0x08000000u + test::kObjectRomSize - 0x1000u, kPrivateVertexBase};
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  NativeObjectScene scene(object_rom(), initial);
  for (auto [w, h] : {std::pair{360u, 240u}, {1620u, 1080u}, {3240u, 2160u}}) {
    RectSurface want(w, h), got(w, h);
    for (bool column : {false, true}) {
      for (uint32_t base : bases) {
        for (size_t k = 0; k < cases.size(); ++k) {
          std::array<int32_t, 16> words{};
          for (int j = 0; j < 4; ++j) {
            const Corner& c = cases[k][j];
            // Column mode: lines are columns, so p is x (up to 239).
            const int32_t p = column ? c.p * 3 / 2 : c.p;
            words[4 * j] = column ? p : c.s, words[4 * j + 1] = column ? c.s : p;
            words[4 * j + 2] = c.u, words[4 * j + 3] = c.v;
          }
          std::fill(want.pixels.begin(), want.pixels.end(), 0);
          std::fill(want.written.begin(), want.written.end(), 0);
          const std::string error =
              failure_of([&] { reference::draw_textured_quad_surface(want, scene, base, words, column); });
          for (const SurfaceKernels* kernels : kernel_builds()) {
            use_surface_kernels(kernels);
            std::fill(got.pixels.begin(), got.pixels.end(), 0);
            std::fill(got.written.begin(), got.written.end(), 0);
            const std::string trace =
                std::to_string(w) + (column ? " column" : " row") + " case " + std::to_string(k) + " " + kernels->name;
            ASSERT_EQ(failure_of([&] { draw_textured_quad_surface(got, scene, base, words, column); }), error)
                << trace;
            ASSERT_EQ(got.pixels, want.pixels) << trace;
            ASSERT_EQ(got.written, want.written) << trace;
          }
          use_surface_kernels(nullptr);
        }
      }
    }
  }
}

// A random list as owned commands (those an owned command takes); with
// `clean`, only those a sequential draw at w x h gets through, so that the
// whole list draws.
std::vector<OwnedObjectCommand> owned_list(uint32_t seed, size_t count, test::RandomCommandOptions options,
                                           bool clean, uint32_t w, uint32_t h) {
  const std::vector<uint8_t> initial(kObjectBitmapSize, 3);
  ObjectSurface scratch(object_rom(), initial, w, h);
  std::vector<OwnedObjectCommand> out;
  for (const auto& c : test::random_commands(seed, count, options)) {
    try {
      OwnedObjectCommand owned(c.view(), ObjectMotionIdentity{});
      if (clean) scratch.draw_ordinary(owned.view());
      out.push_back(std::move(owned));
    } catch (const std::exception&) {
    }
  }
  return out;
}

// Rows split across threads against the one-thread draw of the same list:
// the same HD planes, native bitmap and vertex bytes, or the same first
// error, at the outputs, at small sizes and at native size. One thread
// draws the largest size band after band too. A surface made with the list
// to replay (its initial bitmap scaled up a band at a time on the banded
// roads), with marks and without, comes out the same, from a uniform
// initial bitmap and a patterned one.
TEST(RasteriserEquivalence, BandedFrameEqualsTheSequentialDraw) {
  const std::vector<uint8_t> uniform(kObjectBitmapSize, 3);
  const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> b(kObjectBitmapSize);
    for (uint32_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 29 + (i >> 9));
    return b;
  }();
  RowWorkers one_thread(1), two(2), four(4);
  int drawn = 0, failed = 0;
  for (auto [w, h] : {std::pair{240u, 160u}, {3u, 2u}, {6u, 4u}, {360u, 240u}, {1080u, 720u}, {1620u, 1080u},
                      {3240u, 2160u}}) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      const bool wild = seed % 2 == 0, clean = seed % 4 < 2;
      const std::vector<uint8_t>& initial = seed % 3 == 0 ? pattern : uniform;
      const size_t count = clean ? (w > 2000 ? 80 : 250) : 12;
      const auto list = owned_list(seed * 7919 + w, count, {.wild = wild, .max_extent = wild ? 240 : 80}, clean, w, h);
      ObjectSurface one(object_rom(), initial, w, h);
      const std::string e1 = failure_of([&] {
        for (const OwnedObjectCommand& c : list) one.draw_ordinary(c.view());
      });
      (e1.empty() ? drawn : failed)++;
      for (RowWorkers* workers : {&one_thread, &two, &four}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " seed " + std::to_string(seed) + " threads " +
                     std::to_string(workers->threads()));
        ObjectSurface banded(object_rom(), initial, w, h);
        const std::string eb = failure_of([&] { banded.draw_ordinary_all(list, *workers); });
        ASSERT_EQ(eb, e1);
        if (!e1.empty()) continue;
        ASSERT_EQ(banded.surface.pixels, one.surface.pixels);
        ASSERT_EQ(banded.surface.written, one.surface.written);
        ASSERT_EQ(banded.scene.object_bitmap, one.scene.object_bitmap);
        ASSERT_EQ(banded.scene.written, one.scene.written);
        ASSERT_EQ(banded.scene.vertices, one.scene.vertices);
        ASSERT_EQ(banded.scene.row_shift, one.scene.row_shift);
      }
      // The one-thread roads (one pass, or band after band at the largest
      // size) with marks and without, as the renderer draws them.
      const std::pair<RowWorkers*, bool> replays[] = {{&one_thread, true}, {&one_thread, false}, {&two, false}, {&four, true}};
      for (auto [workers, marks] : replays) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " seed " + std::to_string(seed) + " replayed on " +
                     std::to_string(workers->threads()) + (marks ? " with marks" : " without"));
        const ObjectSurface::Replay replay{list, workers};
        // Onto planes a scribbled surface left, as the pool hands them out,
        // so that no row's bytes are right unless the replay wrote them.
        drop_surface_planes();
        {
          RectSurface dirty(w, h);
          std::fill(dirty.pixels.begin(), dirty.pixels.end(), 0xEE);
          std::fill(dirty.written.begin(), dirty.written.end(), 1);
        }
        std::unique_ptr<ObjectSurface> s;
        const std::string er = failure_of([&, marked = marks, sw = w, sh = h] {
          s = marked ? std::make_unique<ObjectSurface>(object_rom(), initial, sw, sh, four, replay)
                     : std::make_unique<ObjectSurface>(object_rom(), initial, sw, sh, two, ObjectSurface::WithoutMarks{},
                                                       replay);
        });
        ASSERT_EQ(er, e1);
        if (!e1.empty()) continue;
        ASSERT_EQ(s->surface.pixels, one.surface.pixels);
        if (marks || w == kObjectWidth) ASSERT_EQ(s->surface.written, one.surface.written);
        ASSERT_EQ(s->scene.object_bitmap, one.scene.object_bitmap);
        ASSERT_EQ(s->scene.vertices, one.scene.vertices);
      }
    }
  }
  EXPECT_GT(drawn, 20);
  EXPECT_GT(failed, 10);
}

TEST(RasteriserEquivalence, FlatSpanFillEqualsTheStoreWidthPattern) {
  uint8_t got[96], want[96];
  for (uint32_t fill : {0x04030201u, 0x07070707u, 0x00FF00FFu}) {
    for (int32_t xl = 0; xl < 40; ++xl) {
      for (int32_t xr = xl; xr < 80; ++xr) {
        std::fill(std::begin(got), std::end(got), 0xEE);
        std::fill(std::begin(want), std::end(want), 0xEE);
        raster::flat_span_fill(got, xl, xr, fill);
        raster::flat_span_pattern(xl, xr, [&](int32_t x, int b) { want[x] = uint8_t(fill >> (8 * b)); });
        ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << xl << ".." << xr;
      }
    }
  }
}

}  // namespace
}  // namespace velt
