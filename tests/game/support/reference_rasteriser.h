// The object primitives written pixel by pixel, straight from their rules,
// over the shared edge walking, setup and floor helpers: the optimised
// primitives must give the same bytes, counts and failures.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "game/scene/native_rasteriser.h"
#include "game/scene/object_layout.h"
#include "game/surfaces/rect_surface.h"
#include "game/surfaces/surface_rasteriser.h"

namespace velt::reference {

// walk_triangle hands over the two edges of a row in 16.16 fixed point, and the span between them
// is written a byte at a time. The result is the number of pixels written. A throw during the walk
// leaves the rows before it drawn.
template <class Scene>
uint32_t draw_flat_triangle(Scene& scene, uint32_t vertex_address, uint32_t fill) {
  using namespace raster;
  const std::array<TriVertex, 3> p = read_triangle<Scene, 2>(scene, vertex_address, "Unclipped triangle");
  write_back_triangle<Scene, 2>(scene, vertex_address, p);
  // This return stands after the write-back, so a zero-height triangle still has its vertices
  // stored. Comparing the first and last y is enough because p is in y order.
  if (p[0].y == p[2].y) return 0;
  uint32_t count = 0;
  walk_triangle(scene, p, [&](int32_t y, const EdgeState& l, const EdgeState& r) {
    // The left edge rounds down, the right edge rounds half up, and xr is exclusive. Edges at
    // 10.75 and 12.5 give 10 and 13, so columns 10 to 12; a right edge at 12.25 gives xr 12.
    const int32_t xl = l.x >> 16;
    const int32_t xr = add(r.x, 0x8000) >> 16;
    if (xr <= xl) return;
    if (y > 158 || xr > 240) throw std::runtime_error("Triangle span outside original bounds");
    flat_span_pattern(xl, xr, [&](int32_t x, int byte) {
      // byte picks one of the four bytes of fill: with 0x04030201, byte 2 gives 3.
      scene.write8(pixel_address(x, y), static_cast<uint8_t>(fill >> (8 * byte)));
      ++count;
    });
  });
  return count;
}

template <class Scene>
uint32_t draw_textured_triangle(Scene& scene, uint32_t vertex_address, uint32_t texels) {
  using namespace raster;
  const std::array<TriVertex, 3> p =
      read_triangle<Scene, 4>(scene, vertex_address, "Unclipped textured triangle");
  write_back_triangle<Scene, 4>(scene, vertex_address, p);
  if (p[0].y == p[2].y) return 0;
  uint32_t count = 0;
  walk_triangle(scene, p, [&](int32_t y, const EdgeState& l, const EdgeState& r) {
    const int32_t xl = l.x >> 16;
    const int32_t xr = add(r.x, 0x8000) >> 16;
    // Texture rows are 64 texels long, so v of 3.5 gives an offset of 192. This comes before the
    // empty-span test because that branch reads from row too.
    const uint32_t row = texels + static_cast<uint32_t>(mul(l.v >> 16, 64));
    if (xr <= xl) {
      // The game's routine writes one texel at the row's start here.
      scene.write8(pixel_address(0, y), scene.read8(row + lsr(l.u, 16)));
      ++count;
      return;
    }
    if (xr > 240) throw std::runtime_error("Textured triangle span out of bounds");
    const int32_t n = xr - xl;
    const int32_t rw = reciprocal(scene, n);
    // The shift is arithmetic only for an even xl with more than one pixel. It matters for
    // negative u: -1.0 read arithmetically is one texel before row, while the logical shift gives
    // 65535 texels after it.
    const bool logical = (xl & 1) || (n == 1 && (xr & 1));
    const uint32_t first = logical ? lsr(l.u, 16) : static_cast<uint32_t>(l.u >> 16);
    scene.write8(pixel_address(xl, y), scene.read8(row + first));
    ++count;
    if (n == 1) return;
    // The shifts of 6 and 10 together remove the reciprocal's 16 fraction bits. A difference of
    // 8.0 (524288) with rw 8192 gives 8192 * 8192 >> 10 = 65536, one texel a column.
    const int32_t du = mul(sub(r.u, l.u) >> 6, rw) >> 10;
    const int32_t dv = mul(sub(r.v, l.v) >> 6, rw) >> 10;
    int32_t u = l.u;
    // Just the fraction of v is kept, since row already holds the whole part. At w = 2.5
    // (0x28000), w >> 10 is 160 and masking leaves 128, two rows down.
    int32_t w = l.v & 0xFFFF;
    for (int32_t k = 1; k < n; ++k) {
      u = add(u, du);
      w = add(w, dv);
      uint32_t at;
      // With an odd xr the last pixel ignores w and reads from the span's starting row, even if v
      // has moved on to another row by then.
      if (k == n - 1 && (xr & 1)) {
        at = row + lsr(u, 16);
      } else {
        at = row + static_cast<uint32_t>((w >> 10) & ~63) + static_cast<uint32_t>(u >> 16);
      }
      scene.write8(pixel_address(xl + k, y), scene.read8(at));
      ++count;
    }
  });
  return count;
}

// coordinates [ua, va, ub, vb], positions [x0, y0, x1, y1].
template <class Scene>
uint32_t draw_object_rect(Scene& scene, uint32_t texels, const std::array<int32_t, 4>& coordinates,
                          const std::array<int32_t, 4>& positions) {
  using namespace raster;
  // The unsigned cast turns negative values into huge ones, so one comparison checks both ends of
  // the range.
  for (int32_t p : positions) {
    if (static_cast<uint32_t>(p) > 240) throw std::runtime_error("Unprepared rectangle position");
  }
  for (int32_t c : coordinates) {
    if (static_cast<uint32_t>(c) > 128) throw std::runtime_error("Unprepared texture coordinate");
  }
  const auto [x0, y0, x1, y1] = positions;
  const auto [ua, va, ub, vb] = coordinates;
  int32_t h = y1 - y0;
  const int32_t dx = x1 - x0;
  if (dx == 0 || h <= 0) return 0;
  const int32_t rh = reciprocal(scene, h);  // the game reads it before clipping
  // Rows stop at 158. With y0 = 100 and y1 = 170, h goes from 70 to 59, rows 100 to 158; a y0 of
  // 159 or more leaves nothing. dv still uses the full height's reciprocal, so clipping does not
  // stretch the texture.
  if (y1 >= 160) {
    h -= y1 - 159;
    if (h <= 0) return 0;
  }
  const int32_t n = dx < 0 ? -dx : dx;
  const int32_t rw = reciprocal(scene, n);
  int32_t du = rw * (ub - ua);
  // A rectangle with x1 < x0 is mirrored: it is still written from its left column, starting at ub
  // and stepping back towards ua.
  if (dx < 0) du = -du;
  const int32_t dv = rh * (vb - va);
  const uint32_t instruction = scene.read32(kRowInstructionAddress);
  // The texture's row length is read from the shift field of an instruction in scene memory. Bits
  // 7 to 11 may vary and the others must match; a field of 6 means rows of 64 texels.
  if ((instruction & ~(0x1Fu << 7)) != kRowInstruction) {
    throw std::runtime_error("Unknown texture row instruction");
  }
  const int shift = static_cast<int>((instruction >> 7) & 0x1F);
  const int32_t left = dx < 0 ? x1 : x0;
  const int32_t u0 = shl(dx < 0 ? ub : ua, 16);
  int32_t v = shl(va, 16);
  for (int32_t y = y0; y < y0 + h; ++y) {
    const uint32_t row = texels + (static_cast<uint32_t>(v >> 16) << shift);
    int32_t u = u0;
    for (int32_t i = 0; i < n; ++i) {
      scene.write8(pixel_address(left + i, y), scene.read8(row + static_cast<uint32_t>(u >> 16)));
      u = add(u, du);
    }
    v = add(v, dv);
  }
  return static_cast<uint32_t>(n * h);
}

// p runs along the primary axis, over rows or, with column set, over columns; pos runs along the
// span on the other axis. Both ends of a span are inclusive. Pixels go to table-based addresses in
// tiled memory, so the address has to be stepped in tile order.
template <class Scene>
uint32_t draw_textured_quad(Scene& scene, uint32_t vertex_address, uint32_t texels, bool column) {
  using namespace raster;
  std::array<int32_t, 16> w{};
  for (uint32_t k = 0; k < 16; ++k) w[k] = static_cast<int32_t>(scene.read32(vertex_address + 4 * k));
  const QuadSetup q = setup_quad(scene, w, column, "Quad primary edges are not ordered within the viewport",
                                 "Quad span edges are not ordered");
  int32_t start = shl(q.s0, 16) | 0x8000;
  int32_t end = shl(q.s1, 16) | 0x8000;
  int32_t u = shl(q.u0, 16) | 0x8000;
  int32_t v = shl(q.v0, 16) | 0x8000;
  int32_t du = q.du_a;
  int32_t dv = q.dv_a;
  const int32_t last_limit = column ? 159 : 239;
  const uint32_t step_table = kQuadStepTable + (column ? 1024u : 0u);
  uint32_t count = 0;
  for (int32_t p = q.p0; p <= q.p3; ++p) {
    const int32_t first = std::max(start >> 16, 0);
    const int32_t last = std::min(end >> 16, last_limit);
    if (first <= last) {
      const int32_t i = column ? first : p;
      const int32_t j = column ? p : (q.reduced ? start >> 16 : first);
      uint32_t address = scene.read32(kQuadRowTable + 4 * static_cast<uint32_t>(i)) +
                         scene.read32(kQuadColumnTable + 4 * static_cast<uint32_t>(j));
      // A reduced quad's u and v carry six more fraction bits, dropped here to reach the 16.16
      // form the texel address needs. The steps du and dv are not shifted.
      int32_t uu = q.reduced ? u >> 6 : u;
      int32_t vv = q.reduced ? v >> 6 : v;
      // With U alone just u moves along the span, with both flags u and v move, and without U just
      // v moves.
      const int32_t su = q.U ? du : 0;
      const int32_t sv = (q.U && !q.V) ? 0 : dv;
      for (int32_t pos = first; pos <= last; ++pos) {
        const uint32_t at = texels + static_cast<uint32_t>(uu >> 16) + static_cast<uint32_t>((vv >> 10) & ~63);
        scene.write8(address, scene.read8(at));
        ++count;
        uu = add(uu, su);
        vv = add(vv, sv);
        // Tiles are 8x8 bytes, 30 to a row of 1920 bytes. Going right from column 7 to 8 is offset
        // 7 to 64, so 57; going down from row 7 to 8 is offset 56 to 1920, so 1864.
        if (q.general) {
          address += scene.read32(step_table + 4 * static_cast<uint32_t>(pos));
        } else if ((pos & 7) == 7) {
          address += column ? 1864 : 57;
        } else {
          address += column ? 8 : 1;
        }
      }
    }
    // These steps are taken for lines with an empty span too, which keeps the edges and texture of
    // later lines in place.
    start = add(start, q.start_step);
    end = add(end, q.end_step);
    u = add(u, q.u_step);
    v = add(v, q.v_step);
    du = add(du, q.du_change);
    dv = add(dv, q.dv_change);
  }
  return count;
}


namespace textured_surface_detail {
// The native writer's bulk calls are never made by the routines here.
using velt::textured_surface_detail::NativeWriter;
}  // namespace textured_surface_detail

template <class Scene>
void draw_flat_triangle_surface(RectSurface& surface, const Scene& scene, const std::array<int32_t, 6>& xy,
                                uint32_t fill) {
  using namespace surface_detail;
  check_size(surface, "Triangle surface below original resolution");
  const std::array<TriVertex, 3> p = sorted_surface_triangle(
      {TriVertex{xy[0], xy[1], 0, 0}, TriVertex{xy[2], xy[3], 0, 0}, TriVertex{xy[4], xy[5], 0, 0}},
      "Unclipped triangle surface input");
  // Input past the last drawable row is dropped quietly here, where the native routine would throw
  // from its span check.
  if (p[0].y > 158 || p[0].y == p[2].y) return;
  const bool uniform = fill == (fill & 0xFF) * 0x01010101u;
  const uint32_t w = surface.width;
  walk_surface_triangle(scene, p, surface.height, {}, [&](int64_t i, const SurfaceEdge& l, const SurfaceEdge& r) {
    // Edge values count 0xA00000 (160 * 65536) to a surface column. The rounding is the native
    // one: left 2.75 gives column 2, right 5.5 gives an exclusive end of 6. The divisions are
    // unsigned, so negative edges must be refused first.
    const int64_t left = l.x_at(i), right = r.x_at(i);
    if (left < 0 || right < 0) throw std::runtime_error("Negative triangle surface edge");
    const uint64_t xs = uint64_t(left) / 0xA00000;
    const uint64_t xe = (uint64_t(right) + 0x500000) / 0xA00000;
    if (xe <= xs) return;
    // A span too wide is an error here, while the textured triangle below clamps it to the
    // surface.
    if (xe > w) throw std::runtime_error("Triangle surface span out of bounds");
    const size_t row = size_t(i) * w;
    std::memset(surface.written.data() + row + xs, 1, xe - xs);
    if (uniform) {
      std::memset(surface.pixels.data() + row + xs, fill & 0xFF, xe - xs);
    } else {
      uint8_t* px = surface.pixels.data() + row;
      const uint64_t group = uint64_t{fill} | uint64_t{fill} << 32;  // little-endian bytes 0..3, 0..3
      raster::flat_span_pattern(
          int32_t(xs), int32_t(xe), [&](int32_t x, int b) { px[x] = static_cast<uint8_t>(fill >> (8 * b)); },
          [&](int32_t x) { std::memcpy(px + x, &group, 8); });
    }
  });
}

template <class Scene>
void draw_textured_triangle_surface(RectSurface& surface, const Scene& scene, uint32_t texels,
                                    const std::array<int32_t, 12>& words) {
  using namespace surface_detail;
  using surface_math::floor_div;
  check_size(surface, "Textured surface below original resolution");
  if (texels == 0) return;
  // At native width the work goes through the native routine, with the writer standing in for
  // scene memory, so the surface gets that routine's exact shifts and rounding.
  if (surface.width == 240) {
    textured_surface_detail::NativeWriter<Scene> writer(surface, scene, words);
    reference::draw_textured_triangle(writer, kPrivateVertexBase, texels);
    return;
  }
  std::array<TriVertex, 3> in{};
  for (int k = 0; k < 3; ++k) in[k] = {words[4 * k], words[4 * k + 1], words[4 * k + 2], words[4 * k + 3]};
  const std::array<TriVertex, 3> p = sorted_surface_triangle(in, "Unclipped textured surface triangle");
  if (p[0].y > 158 || p[0].y == p[2].y) return;
  const int64_t h = surface.height;
  const int64_t w = surface.width;
  walk_surface_triangle(scene, p, surface.height, {}, [&](int64_t i, const SurfaceEdge& l, const SurfaceEdge& r) {
    const int64_t lx = l.x_at(i), rx = r.x_at(i);
    if (lx < 0 || rx < 0) throw std::runtime_error("Negative triangle surface edge");
    if (!(lx < rx)) return;
    const int64_t xs = surface_math::clamp64(floor_div<int64_t>(lx, 0xA00000), 0, w);
    const int64_t xe = surface_math::clamp64(floor_div<int64_t>(rx + 0x500000, 0xA00000), 0, w);
    if (xe <= xs) return;
    // The edge's u and v carry a factor of h; dividing it out, rounding down, leaves 16.16.
    const int64_t ul = floor_div<int64_t>(l.u_at(i), h), ur = floor_div<int64_t>(r.u_at(i), h);
    const int64_t vl = floor_div<int64_t>(l.v_at(i), h), vr = floor_div<int64_t>(r.v_at(i), h);
    const int64_t span = rx - lx;
    uint8_t* px = surface.pixels.data() + size_t(i) * size_t(w);
    uint8_t* wr = surface.written.data() + size_t(i) * size_t(w);
    // t is 0 up to the first centre past the left edge, then grows by 0xA00000
    // a column until it reaches the span; the quotients are stepped.
    int64_t j = xs;
    // With a left edge at 2.75 columns, column 2 has its centre at 2.5 and takes the edge's own
    // texel; column 3 starts the stepping with t at 0.75 of a column.
    for (; j < xe && int64_t(j) * 0xA00000 + 0x500000 <= lx; ++j) {
      px[j] = scene.read8(texels + static_cast<uint32_t>(ul >> 16) + static_cast<uint32_t>(vl >> 16) * 64);
      wr[j] = 1;
    }
    if (j >= xe) return;
    const int64_t t0 = j * 0xA00000 + 0x500000 - lx;
    surface_math::FloorStepper us(__int128(ur - ul) * t0, __int128(ur - ul) * 0xA00000, span);
    surface_math::FloorStepper vs(__int128(vr - vl) * t0, __int128(vr - vl) * 0xA00000, span);
    int64_t t = t0;
    // When the row's texel box lies in one region, texels are read directly.
    const uint8_t* direct = nullptr;
    int64_t box_lo = 0;
    if constexpr (requires { scene.contiguous(int64_t{}, int64_t{}); }) {
      // The interpolated u and v stay between their edge values, so the smallest and largest
      // corner offsets bound every index used on direct.
      box_lo = (std::min(ul, ur) >> 16) + (std::min(vl, vr) >> 16) * 64;
      const int64_t box_hi = (std::max(ul, ur) >> 16) + (std::max(vl, vr) >> 16) * 64;
      if (box_hi - box_lo < (int64_t{1} << 24)) direct = scene.contiguous(int64_t{texels} + box_lo, box_hi - box_lo + 1);
    }
    if (direct) {
      for (; j < xe; ++j) {
        // xe was rounded so that the last centre lies at or before the right edge. t can therefore
        // reach span but not pass it, and there the texel is the right edge's.
        const int64_t u = t < span ? ul + us.q : ur;
        const int64_t v = t < span ? vl + vs.q : vr;
        px[j] = direct[(u >> 16) + (v >> 16) * 64 - box_lo];
        wr[j] = 1;
        us.step();
        vs.step();
        t += 0xA00000;
      }
      return;
    }
    for (; j < xe; ++j) {
      int64_t u, v;
      if (t < span) {
        u = ul + us.q;
        v = vl + vs.q;
      } else {
        u = ur;
        v = vr;
      }
      px[j] = scene.read8(texels + static_cast<uint32_t>(u >> 16) + static_cast<uint32_t>(v >> 16) * 64);
      wr[j] = 1;
      us.step();
      vs.step();
      t += 0xA00000;
    }
  });
}

// r = [x0, y0, x1, y1, ua, va, ub, vb].
template <class Scene>
void draw_rect_surface(RectSurface& surface, const Scene& scene, uint32_t texels, int32_t row_shift,
                       const std::array<int32_t, 8>& r) {
  using surface_math::clamp64;
  using surface_math::floor_div;
  for (int k = 0; k < 4; ++k) {
    if (static_cast<uint32_t>(r[k]) > 240 || static_cast<uint32_t>(r[4 + k]) > 128) {
      throw std::invalid_argument("Unprepared rectangle");
    }
  }
  if (row_shift < 5 || row_shift > 7) throw std::invalid_argument("Unsupported rectangle");
  const auto [x0, y0, x1, y1, ua, va, ub, vb] = r;
  // Row 159 and those below are left out, as in the native rectangle. Mirroring is allowed in x
  // but not in y.
  if (x0 == x1 || y0 >= std::min(y1, 159) || y1 <= y0) return;
  const int64_t n = x1 > x0 ? x1 - x0 : x0 - x1;
  const int64_t rw = raster::reciprocal(scene, int32_t(n));
  const int64_t rh = raster::reciprocal(scene, y1 - y0);
  int64_t du = (ub - ua) * rw;
  if (x1 < x0) du = -du;
  const int64_t x_left = x1 < x0 ? x1 : x0, x_right = x1 < x0 ? x0 : x1;
  const int64_t u_left = x1 < x0 ? ub : ua;
  const int64_t W = surface.width, H = surface.height;
  // A pixel is drawn when its centre lies at or past the near edge and before the far one. At H =
  // 720, y0 = 10 and y1 = 20 give rows 45 to 89.
  const int64_t row_begin = std::max<int64_t>(0, floor_div<int64_t>(2 * H * y0 + 159, 320));
  const int64_t row_end = std::min<int64_t>(H, floor_div<int64_t>(2 * H * std::min(y1, 159) + 158, 320));
  const int64_t col_begin = std::max<int64_t>(0, floor_div<int64_t>(2 * W * x_left + 238, 480));
  const int64_t col_end = std::min<int64_t>(W, floor_div<int64_t>(2 * W * x_right + 238, 480));
  if (row_begin >= row_end || col_begin >= col_end) return;
  // Texel columns are the same on every row: worked out once.
  uint16_t columns[4096];
  for (int64_t i = col_begin; i < col_end; ++i) {
    // off is the distance from the centre of the first native column, in units of 1 / (2 * W)
    // native pixels. Clamping it to n - 1 columns keeps border pixels on the first and last native
    // texels.
    const int64_t off = clamp64(480 * i + 240 - W - 2 * W * x_left, 0, (n - 1) * 2 * W);
    columns[i] = static_cast<uint16_t>(u_left + (floor_div<int64_t>(du * off, 2 * W) >> 16));
  }
  const int64_t dv = (vb - va) * rh;
  for (int64_t j = row_begin; j < row_end; ++j) {
    // The limit uses the unclipped height, so a rectangle cut at the bottom keeps its texture
    // scale.
    const int64_t off = clamp64(320 * j + 160 - (2 * y0 + 1) * H, 0, int64_t(y1 - y0 - 1) * 2 * H);
    const uint16_t row = static_cast<uint16_t>(va + (floor_div<int64_t>(dv * off, 2 * H) >> 16));
    const uint32_t base = texels + (uint32_t{row} << row_shift);
    uint8_t* px = surface.pixels.data() + size_t(j) * size_t(W);
    for (int64_t i = col_begin; i < col_end; ++i) px[i] = scene.read8(base + columns[i]);
    std::memset(surface.written.data() + size_t(j) * size_t(W) + col_begin, 1, size_t(col_end - col_begin));
  }
}

template <class Scene>
void draw_textured_quad_surface(RectSurface& surface, const Scene& scene, uint32_t texels,
                                const std::array<int32_t, 16>& words, bool column) {
  using surface_math::clamp64;
  using surface_math::floor_div;
  surface_detail::check_size(surface, "Textured surface below original resolution");
  if (texels == 0) return;
  if (surface.width == 240) {
    textured_surface_detail::NativeWriter<Scene> writer(surface, scene, words);
    reference::draw_textured_quad(writer, kPrivateVertexBase, texels, column);
    return;
  }
  const raster::QuadSetup q =
      raster::setup_quad(scene, words, column, "Unordered textured surface quad", "Invalid textured surface quad width");
  const int64_t I = column ? surface.width : surface.height;
  const int64_t X = column ? surface.height : surface.width;
  const int64_t Np = column ? 240 : 160, Ns = column ? 160 : 240;
  const int64_t G = Np * 65536;
  // p3 is inclusive, hence the + 1. With I = 720, native rows 10 to 19 become rows 45 to 89.
  const int64_t first = std::max<int64_t>(0, floor_div<int64_t>(I * q.p0 * 65536 + G / 2 - 1, G));
  const int64_t last = std::min<int64_t>(I, floor_div<int64_t>(I * (int64_t(q.p3) + 1) * 65536 + G / 2 - 1, G));
  const int64_t start0 = int32_t(raster::shl(q.s0, 16) | 0x8000), end0 = int32_t(raster::shl(q.s1, 16) | 0x8000);
  const int64_t u00 = int32_t(raster::shl(q.u0, 16) | 0x8000), v00 = int32_t(raster::shl(q.v0, 16) | 0x8000);
  const int64_t two_i = 2 * I;
  const int64_t sd = Ns * 65536;
  const size_t W = surface.width;
  for (int64_t i = first; i < last; ++i) {
    // a measures from the centre of line p0 in units of 1 / (2 * I) native lines. Edges and
    // texture are interpolated between native lines, and held at the values of p0 and p3 beyond
    // their centres.
    const int64_t a = clamp64((2 * i + 1) * Np - (2 * int64_t(q.p0) + 1) * I, 0, int64_t(q.p3 - q.p0) * two_i);
    const int64_t start = start0 + floor_div<int64_t>(a * q.start_step, two_i);
    const int64_t end = end0 + floor_div<int64_t>(a * q.end_step, two_i);
    int64_t u = u00 + floor_div<int64_t>(a * q.u_step, two_i);
    int64_t v = v00 + floor_div<int64_t>(a * q.v_step, two_i);
    const int64_t du = q.du_a + floor_div<int64_t>(a * q.du_change, two_i);
    const int64_t dv = q.dv_a + floor_div<int64_t>(a * q.dv_change, two_i);
    // start and end sit at native pixel centres, so half a pixel is taken off or added to reach
    // the outer borders. With X = 1080, native pixels 10 to 19 cover 45 to 89.
    const int64_t js = clamp64(floor_div<int64_t>((sd / 2 - 1) + X * (start - 0x8000), sd), 0, X);
    const int64_t je = std::min<int64_t>(X, floor_div<int64_t>((sd / 2 - 1) + X * (end + 0x8000), sd));
    if (je < 0 || je <= js) continue;
    if (q.reduced) {
      u >>= 6;
      v >>= 6;
    }
    // A span that begins before the surface starts its texture at the surface's edge, because the
    // native loop clips first and does not advance u or v for the pixels cut off.
    const int64_t s0 = start < 32769 ? 0 : start - 0x8000;
    const int64_t len = end - s0 < 32769 ? 0 : end - s0 - 0x8000;
    const bool step_u = q.U, step_v = !(q.U && !q.V);
    // The pixel's native position steps by 2 * Ns * 65536 / 2X; floor by 65536 is a shift.
    surface_math::FloorStepper pos((2 * js + 1) * Ns * 65536 - X * 65536, 2 * Ns * 65536, 2 * X);
    for (int64_t j = js; j < je; ++j, pos.step()) {
      const int64_t o = clamp64(pos.q - s0, 0, len);
      const int64_t uu = step_u ? u + ((du * o) >> 16) : u;
      const int64_t vv = step_v ? v + ((dv * o) >> 16) : v;
      const uint8_t t = scene.read8(texels + static_cast<uint32_t>(uu >> 16) + static_cast<uint32_t>(vv >> 16) * 64);
      // In column mode i is the surface column and j the row, so the two swap places in the index.
      const size_t at = column ? size_t(j) * W + size_t(i) : size_t(i) * W + size_t(j);
      surface.pixels[at] = t;
      surface.written[at] = 1;
    }
  }
}

}  // namespace velt::reference
