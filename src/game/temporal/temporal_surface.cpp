/*
 * Draws one object command part of the way between two frames at the surface's own size.
 * draw_intermediate first draws the first frame's command with `draw`, then asks
 * draw_temporal_surface for the blend, which goes by the packet's first byte to triangle,
 * rectangle or quad. These set up both commands in native 240 by 160 coordinates, blend the
 * results and scale them to the surface, writing a pixel and its mark in `written`. They return
 * false before touching a pixel, so that draw_intermediate can then draw the first frame's version
 * instead.
 */
#include "game/temporal/temporal_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "game/scene/native_rasteriser.h"
#include "game/surfaces/object_surface.h"

namespace velt {

namespace temporal_surface_detail {

namespace {

constexpr double kTwo32 = 4294967296.0;

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// A slope over a length n is blended as its total change over the blended
// length, so that the primitive's far end moves with its vertices.
double blend_slope(double slope_a, double n_a, double slope_b, double n_b, double t) {
  // Slope 2 over length 10 and slope 4 over length 20 change by 20 and 80 in total. Halfway that
  // is 50 over a length of 15, a slope of 3.33, while the plain mean of 3 would stop the far end
  // at 45.
  const double n = lerp(n_a, n_b, t);
  // An edge or quad without length in both frames has no slope, and 0 avoids the division.
  if (!(n > 0)) return 0;
  return lerp(slope_a * n_a, slope_b * n_b, t) / n;
}

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Brings a pixel bound into 0..hi. The comparison is made as doubles, before the cast, because
// converting a value too large for int64_t is undefined.
int64_t clamp_index(double v, int64_t hi) {
  if (!(v > 0)) return 0;  // NaN too
  return v >= double(hi) ? hi : int64_t(v);
}

// floor without the library call (the baseline instruction set has no
// rounding instruction, and this runs for every HD pixel); the same value.
inline double floor_d(double x) {
  if (!(x > -4.0e15 && x < 4.0e15)) return std::floor(x);
  const double t = static_cast<double>(static_cast<int64_t>(x));
  // The cast cuts towards zero, which is one too high for a negative fraction: -2.5 becomes -2 and
  // is corrected to -3.
  return t > x ? t - 1 : t;
}

// floor(c) mod 2^32, the modulus non-negative.
inline uint32_t wrap32(double c) {
  // In this range the value fits int64_t and the low 32 bits are the result: -0.5 casts to 0, is
  // lowered to -1 and gives 0xFFFFFFFF.
  if (c > -9.0e18 && c < 9.0e18) {
    int64_t i = static_cast<int64_t>(c);
    if (static_cast<double>(i) > c) --i;
    return static_cast<uint32_t>(i);
  }
  // fmod keeps the sign of its argument, hence the added modulus. Infinity and NaN have no result
  // here, so the callers test for them first.
  double m = std::fmod(std::floor(c), kTwo32);
  if (m < 0) m += kTwo32;
  return static_cast<uint32_t>(m);
}

// The signed integer texel of a 16.16 coordinate.
int32_t texel_of(double c) {
  if (!std::isfinite(c)) throw std::runtime_error("Non-finite temporal texture coordinate");
  // The 1e-7 stops a value that rounding left just under a whole number from falling to the one
  // below. The upper 16 bits are then read as signed, so 0xFFFF8000 is texel -1.
  return static_cast<int16_t>(wrap32(c + 1e-7) >> 16);
}

// Pixel centres (k + 0.5) * native / n of one axis, made once per size on
// each thread: the same doubles the formulas give, without a division per
// pixel.
const double* centres(uint32_t n, double native) {
  struct Table {
    uint32_t n = 0;
    double native = 0;
    std::vector<double> at;
  };
  // One slot for the width (native 240) and one for the height (native 160), so a caller can hold
  // both at once. The returned pointer lasts until this thread asks for the same axis at another
  // size.
  thread_local Table tables[2];
  Table& t = tables[native == 240 ? 0 : 1];
  if (t.n != n || t.native != native) {
    t.at.resize(n);
    for (uint32_t k = 0; k < n; ++k) t.at[k] = (double(k) + 0.5) * native / n;
    t.n = n;
    t.native = native;
  }
  return t.at.data();
}

int32_t clamp240(int32_t v) { return v < 0 ? 0 : (v > 240 ? 240 : v); }

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

Triangle::Triangle(const ObjectSceneCommand& command, const NativeObjectScene& scene) {
  const auto& pk = command.packet;
  const bool textured = !pk.empty() && pk[0] == kTexturedTrianglePacket;
  // Eight bytes come before the vertices. Three vertices of 16 bytes (x, y, u, v) make 56, and
  // three of 8 bytes (x, y) make 32.
  if (pk.size() < (textured ? 56u : 32u)) throw std::invalid_argument("Truncated temporal packet");
  const uint32_t stride = textured ? 16 : 8;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t at = 8 + stride * k;
    vertices[k].x = clamp240(packet_word(pk, at));
    vertices[k].y = clamp240(packet_word(pk, at + 4));
    if (textured) {
      // Whole texels become 16.16. The shift is done unsigned so that a negative coordinate keeps
      // its bits.
      vertices[k].u = static_cast<int32_t>(static_cast<uint32_t>(packet_word(pk, at + 8)) << 16);
      vertices[k].v = static_cast<int32_t>(static_cast<uint32_t>(packet_word(pk, at + 12)) << 16);
    }
  }
  auto y = [&](int k) { return vertices[k].y; };
  // Sorts the three vertices by y, top first. The comparisons are strict, so vertices at equal
  // height are not exchanged. With heights 30, 10, 20 and a starting order of 0, 1, 2 the swap
  // gives 1, 0, 2 and the insertion 1, 2, 0.
  if (y(order[1]) < y(order[0])) std::swap(order[0], order[1]);
  if (y(order[2]) < y(order[1])) {
    const int moved = order[2];
    order[2] = order[1];
    if (y(moved) < y(order[0])) {
      order[1] = order[0];
      order[0] = moved;
    } else {
      order[1] = moved;
    }
  }
  // A triangle without height covers no row and is left invalid.
  valid = sorted(0).y < sorted(2).y;
  // Edge 0 is the long one from top to bottom, edge 1 the short one above the middle vertex and
  // edge 2 the short one below it. triangle() uses the same numbering.
  static constexpr int kEnds[3][2] = {{0, 2}, {0, 1}, {1, 2}};
  for (int e = 0; e < 3; ++e) {
    const TemporalVertex& a = sorted(kEnds[e][0]);
    const TemporalVertex& b = sorted(kEnds[e][1]);
    const double r = raster::reciprocal(scene, static_cast<int32_t>(b.y - a.y));
    // The division leaves dx in native pixels per row, while du and dv stay in 16.16 texels per
    // row like the vertex coordinates.
    edges[e].dx = r * (b.x - a.x) / 65536.0;
    edges[e].du = r * double(texel_of(b.u) - texel_of(a.u));
    edges[e].dv = r * double(texel_of(b.v) - texel_of(a.v));
  }
}

Quad::Quad(const ObjectSceneCommand& command, const NativeObjectScene& scene, bool column) {
  const auto& pk = command.packet;
  // This check stands outside the try, so a truncated packet is an error for the caller and not
  // just an invalid quad.
  if (pk.size() < kLongPacketLength) throw std::invalid_argument("Truncated temporal packet");
  std::array<int32_t, 16> w{};
  for (uint32_t k = 0; k < 16; ++k) w[k] = packet_word(pk, 8 + 4 * k);
  raster::QuadSetup q{};
  try {
    q = raster::setup_quad(scene, w, column, "unordered quad", "quad width");
  } catch (const std::invalid_argument&) {
    return;  // not a quad the game would draw: left invalid
  }
  first = q.p0;
  last = q.p3;
  // The ends are kept half a pixel up, and line_at covers from half a pixel before the first to
  // half a pixel after the second. With s0 = 10 and s1 = 19 that is 10 up to 20, ten native
  // pixels.
  ends = {q.s0 + 0.5, q.s1 + 0.5};
  end_steps = {q.start_step / 65536.0, q.end_step / 65536.0};
  // The added 0x8000 is half a texel in 16.16, so sampling starts in the middle of a texel.
  texture_start = {double(raster::add(raster::shl(q.u0, 16), 0x8000)),
                   double(raster::add(raster::shl(q.v0, 16), 0x8000))};
  texture_start_steps = {double(q.u_step), double(q.v_step)};
  texture_steps = {double(q.du_a), double(q.dv_a)};
  texture_step_changes = {double(q.du_change), double(q.dv_change)};
  // At most one of the two flags is set: without U the u coordinate stands still and v is stepped,
  // and v stands still only when U is set and V is not.
  u_constant = !q.U;
  v_constant = q.U && !q.V;
  reduced = q.reduced;
  valid = true;
}

// Fills x0 up to but not including x1, cut to the surface. An empty span or a row below the
// surface writes nothing.
void solid_span(RectSurface& surface, uint32_t row, int64_t x0, int64_t x1, uint32_t fill) {
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, surface.width);
  if (x0 >= x1 || row >= surface.height) return;
  const size_t at = size_t{row} * surface.width;
  // The mark is set along with the colour, the same pair of writes that put_texel makes for a
  // single pixel.
  std::memset(surface.written.data() + at + x0, 1, size_t(x1 - x0));
  raster::flat_span_fill(surface.pixels.data() + at, int32_t(x0), int32_t(x1), fill);
}

namespace {

[[noreturn]] void non_finite() { throw std::runtime_error("Non-finite temporal texture coordinate"); }

[[gnu::always_inline]] inline void put_texel(RectSurface& surface, const NativeObjectScene& scene, uint32_t texel_base, int shift,
                      uint32_t x, uint32_t y, double u, double v) {
  // Tested before the conversion, because a NaN or an infinity cannot be cast to an integer.
  if (!std::isfinite(u) || !std::isfinite(v)) non_finite();
  const int32_t column = static_cast<int16_t>(wrap32(u + 1e-7) >> 16);
  const int32_t row = static_cast<int16_t>(wrap32(v + 1e-7) >> 16);
  // A texture row is 2^shift texels long. Row and column are signed and the sum wraps in 32 bits,
  // so with a shift of 6, column -1 of row 1 reads base + 63.
  const uint32_t at = texel_base + static_cast<uint32_t>(column) + (static_cast<uint32_t>(row) << shift);
  // x and y are not checked here. The callers in this file clip their ranges with clamp_index, and
  // a caller of pixel() has to keep inside the surface itself.
  const size_t i = size_t{y} * surface.width + x;
  surface.pixels[i] = scene.read8(at);
  surface.written[i] = 1;
}

}  // namespace

void pixel(RectSurface& surface, const NativeObjectScene& scene, uint32_t texel_base, int shift, uint32_t x,
           uint32_t y, double u, double v) {
  put_texel(surface, scene, texel_base, shift, x, y, u, v);
}

bool triangle(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
              const ObjectSceneCommand& to, double t) {
  const bool flat = from.packet[0] == kFlatTrianglePacket;
  uint32_t fill = 0;
  if (flat) {
    if (from.packet.size() < 8 || to.packet.size() < 8) throw std::invalid_argument("Truncated temporal packet");
    fill = static_cast<uint32_t>(packet_word(from.packet, 4));
    // There is no blend between two fill colours, so a triangle that changes colour is left to the
    // fallback.
    if (fill != static_cast<uint32_t>(packet_word(to.packet, 4))) return false;
  }
  const Triangle a(from, scene);
  const Triangle b(to, scene);
  // With equal orders, sorted(k) is the same packet vertex in both frames. Otherwise the blend
  // would pull one corner towards another.
  if (!a.valid || !b.valid || a.order != b.order) return false;
  auto flat_top = [](const Triangle& x) { return x.sorted(0).y == x.sorted(1).y; };
  auto flat_bottom = [](const Triangle& x) { return x.sorted(1).y == x.sorted(2).y; };
  // A flat top or bottom in just one frame gives an edge that has height on one side of the blend
  // and none on the other.
  if (flat_top(a) != flat_top(b) || flat_bottom(a) != flat_bottom(b)) return false;
  auto area = [](const Triangle& x) {
    const TemporalVertex &p0 = x.sorted(0), &p1 = x.sorted(1), &p2 = x.sorted(2);
    return (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
  };
  const double area_a = area(a), area_b = area(b);
  // Opposite signs mean that the triangle turned over between the frames, so a blend would pass
  // through a line.
  if (area_a == 0 || area_b == 0 || (area_a > 0) != (area_b > 0)) return false;
  // Without a texture there is nothing to paint, but the command counts as handled: true keeps
  // draw_intermediate from falling back.
  if (!flat && from.texture == 0) return true;

  std::array<TemporalVertex, 3> p{};
  for (int k = 0; k < 3; ++k) {
    const TemporalVertex &va = a.sorted(k), &vb = b.sorted(k);
    p[k] = {lerp(va.x, vb.x, t), lerp(va.y, vb.y, t), lerp(va.u, vb.u, t), lerp(va.v, vb.v, t)};
  }
  static constexpr int kEnds[3][2] = {{0, 2}, {0, 1}, {1, 2}};
  std::array<Triangle::Edge, 3> s{};
  for (int e = 0; e < 3; ++e) {
    const double na = a.sorted(kEnds[e][1]).y - a.sorted(kEnds[e][0]).y;
    const double nb = b.sorted(kEnds[e][1]).y - b.sorted(kEnds[e][0]).y;
    s[e].dx = blend_slope(a.edges[e].dx, na, b.edges[e].dx, nb, t);
    s[e].du = blend_slope(a.edges[e].du, na, b.edges[e].du, nb, t);
    s[e].dv = blend_slope(a.edges[e].dv, na, b.edges[e].dv, nb, t);
  }
  const double W = surface.width, H = surface.height;
  const double* column_centre = centres(surface.width, 240);
  struct At {
    double x, u, v;
  };
  // The point on edge e at native height y, reached from the vertex where that edge starts.
  auto along = [&](int start, int e, double y) {
    const double d = y - p[start].y;
    return At{p[start].x + s[e].dx * d, p[start].u + s[e].du * d, p[start].v + s[e].dv * d};
  };
  // The first pass runs from the top vertex to the middle one beside edge 1, the second from the
  // middle to the bottom beside edge 2. The long edge bounds both.
  for (int part = 0; part < 2; ++part) {
    const bool upper = part == 0;
    const int top_vertex = upper ? 0 : 1, short_edge = upper ? 1 : 2;
    const double top = p[top_vertex].y, bottom = p[top_vertex + 1].y;
    // Drawing ends at native row 159, here and in the bound j1 below. The second test skips a half
    // without height, as with a flat top or bottom.
    if (top >= 159 || !(top < bottom)) continue;
    // The first row whose upper border is not above `top`. At 320 rows a top of 10.25 scales to
    // 20.5, so j0 is 21, native 10.5. The 1e-9 absorbs rounding when the product should be whole.
    const int64_t j0 = clamp_index(std::ceil(top * H / 160 - 1e-9), surface.height);
    const int64_t j1 = clamp_index(std::ceil(std::min(bottom, 159.0) * H / 160 - 1e-9), surface.height);
    // In the upper half both edges leave one point, so the smaller slope is on the left. In the
    // lower half they run into one point, and the edge on the left has the larger slope.
    const bool short_left = upper ? s[0].dx >= s[short_edge].dx : s[short_edge].dx > s[0].dx;
    for (int64_t j = j0; j < j1; ++j) {
      const double y = double(j) * 160 / H;
      const At lng = along(0, 0, y), shrt = along(top_vertex, short_edge, y);
      const At& left = short_left ? shrt : lng;
      const At& right = short_left ? lng : shrt;
      // The left end is rounded down and the right end to the nearest. At 480 pixels wide, 10.3 to
      // 20.3 scales to 20.6 and 40.6, so pixels 20 to 40 are filled.
      const int64_t c0 = clamp_index(floor_d(left.x * W / 240 + 1e-9), surface.width);
      const int64_t c1 = clamp_index(floor_d(right.x * W / 240 + 0.5 + 1e-9), surface.width);
      if (flat) {
        solid_span(surface, uint32_t(j), c0, c1, fill);
        continue;
      }
      // The interpolation divides by this width. Flat spans do not need it and have been drawn
      // above.
      if (!(left.x < right.x)) continue;
      const double ul = floor_d(left.u + 1e-7), ur = floor_d(right.u + 1e-7);
      const double vl = floor_d(left.v + 1e-7), vr = floor_d(right.v + 1e-7);
      if (!std::isfinite(ur - ul) || !std::isfinite(vr - vl)) {
        throw std::runtime_error("Non-finite temporal texture coordinate");
      }
      // The change across the span is taken as a signed 32-bit number, so a difference of
      // 4294901760 means -65536, one texel back.
      const double du = static_cast<int32_t>(wrap32(ur - ul + 1e-7));
      const double dv = static_cast<int32_t>(wrap32(vr - vl + 1e-7));
      const double span = right.x - left.x;
      for (int64_t i = c0; i < c1; ++i) {
        // Because of the rounding of c0 and c1 a pixel's centre can lie just outside the edges.
        // The clamp keeps it on the end texel.
        const double f = clampd((column_centre[i] - left.x) / span, 0, 1);
        put_texel(surface, scene, from.texture, 6, uint32_t(i), uint32_t(j), floor_d(f * du + 1e-7) + ul,
                  floor_d(f * dv + 1e-7) + vl);
      }
    }
  }
  return true;
}

bool rectangle(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
               const ObjectSceneCommand& to, double t) {
  if (from.packet.size() < kLongPacketLength || to.packet.size() < kLongPacketLength) {
    throw std::invalid_argument("Truncated temporal packet");
  }
  const ObjectRectSelection a = prepare_object_rect(from, surface.width);
  const ObjectRectSelection b = prepare_object_rect(to, surface.width);
  // Level and variant choose the texture and its row length, so both frames must agree before one
  // texture can serve the blend.
  if (a.level != b.level || a.variant != b.variant) return false;
  const int32_t dxa = a.positions[2] - a.positions[0], dxb = b.positions[2] - b.positions[0];
  // The sign of the width tells whether the rectangle is drawn mirrored. A change of sign would
  // shrink it to nothing halfway.
  if (dxa == 0 || dxb == 0 || (dxa > 0) != (dxb > 0)) return false;
  const int32_t ha = a.positions[3] - a.positions[1], hb = b.positions[3] - b.positions[1];
  if (ha <= 0 || hb <= 0) return false;
  const int32_t na = dxa < 0 ? -dxa : dxa, nb = dxb < 0 ? -dxb : dxb;
  const bool backwards = dxa < 0;
  const double n_t = lerp(na, nb, t), h_t = lerp(ha, hb, t);
  auto u_slope = [&](const ObjectRectSelection& r, int32_t n) {
    return double(raster::reciprocal(scene, n)) * (r.coordinates[2] - r.coordinates[0]);
  };
  auto v_slope = [&](const ObjectRectSelection& r, int32_t h) {
    return double(raster::reciprocal(scene, h)) * (r.coordinates[3] - r.coordinates[1]);
  };
  // The steps are blended with unsigned widths, so the direction is put back below.
  double u_step = blend_slope(u_slope(a, na), na, u_slope(b, nb), nb, t);
  if (backwards) u_step = -u_step;
  const double v_step = blend_slope(v_slope(a, ha), ha, v_slope(b, hb), hb, t);
  // An entry takes 4 bytes and a level 8, so level 2 with variant 1 lies 20 bytes into the table.
  // The first frame's table serves both, as draw_temporal_surface has checked that they are equal.
  const uint32_t texels =
      scene.read32(static_cast<uint32_t>(a.level) * 8 + from.rect_texture_table + a.variant * 4);
  // Rows are 128 texels long at level 0 and halve with each level.
  const int shift = 7 - a.level;

  // A mirrored rectangle has its left border in positions[2], so its u starts from coordinates[2]
  // and steps down. With x from 30 to 10 and u from 0 to 15, the left border at 10 starts at 15.
  const int li = backwards ? 2 : 0, ri = backwards ? 0 : 2;
  const double x_left = lerp(a.positions[li], b.positions[li], t);
  const double x_right = lerp(a.positions[ri], b.positions[ri], t);
  const double u_left = lerp(a.coordinates[li], b.coordinates[li], t);
  const double v_top = lerp(a.coordinates[1], b.coordinates[1], t);
  const double y0 = lerp(a.positions[1], b.positions[1], t), y1 = lerp(a.positions[3], b.positions[3], t);
  const double W = surface.width, H = surface.height;
  // Here a pixel belongs to the rectangle when its centre does, unlike the rows of a triangle,
  // which are tested at their upper border.
  const int64_t j0 = clamp_index(std::ceil(y0 * H / 160 - 0.5 - 1e-9), surface.height);
  const int64_t j1 = clamp_index(std::ceil(std::min(y1, 159.0) * H / 160 - 0.5 - 1e-9), surface.height);
  const int64_t i0 = clamp_index(std::ceil(x_left * W / 240 - 0.5 - 1e-9), surface.width);
  const int64_t i1 = clamp_index(std::ceil(x_right * W / 240 - 0.5 - 1e-9), surface.width);
  // A rectangle n pixels wide has texel offsets 0 to n - 1. This limit keeps the finer pixels in
  // the last native one from reading past the border.
  const double y_room = std::max(0.0, h_t - 1), x_room = std::max(0.0, n_t - 1);
  const double* column_centre = centres(surface.width, 240);
  const double* row_centre = centres(surface.height, 160);
  for (int64_t j = j0; j < j1; ++j) {
    const double yoff = clampd(row_centre[j] - 0.5 - y0, 0, y_room);
    const double v = 65536 * v_top + yoff * v_step;
    for (int64_t i = i0; i < i1; ++i) {
      // Taking off 0.5 turns a centre into a native pixel position. At 480 wide, pixel 21 has its
      // centre at 10.75, so with x_left = 10 the offset is 0.25.
      const double xoff = clampd(column_centre[i] - 0.5 - x_left, 0, x_room);
      put_texel(surface, scene, texels, shift, uint32_t(i), uint32_t(j), 65536 * u_left + xoff * u_step, v);
    }
  }
  return true;
}

bool quad(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
          const ObjectSceneCommand& to, double t) {
  // The low bit of the second packet byte tells whether the quad's lines are rows or columns.
  // draw_temporal_surface has compared the first four bytes, so it holds for both frames.
  const bool column = (from.packet[1] & 1) == 0;
  const Quad a(from, scene, column);
  const Quad b(to, scene, column);
  // `put` uses the first frame's constant flags for the blend, so the second's must be the same. A
  // quad of a single line is not blended with one of several.
  if (!a.valid || !b.valid || a.u_constant != b.u_constant || a.v_constant != b.v_constant ||
      (a.first == a.last) != (b.first == b.last)) {
    return false;
  }
  if (from.texture == 0) return true;
  const double first = lerp(a.first, b.first, t), last = lerp(a.last, b.last, t);
  const double length = last - first;
  const double na = a.last - a.first, nb = b.last - b.first;
  std::array<double, 2> ends{}, end_steps{}, start{}, start_steps{}, steps{}, step_changes{};
  for (int k = 0; k < 2; ++k) {
    ends[k] = lerp(a.ends[k], b.ends[k], t);
    end_steps[k] = blend_slope(a.end_steps[k], na, b.end_steps[k], nb, t);
    start[k] = lerp(a.texture_start[k], b.texture_start[k], t);
    start_steps[k] = blend_slope(a.texture_start_steps[k], na, b.texture_start_steps[k], nb, t);
    // These are steps per pixel on the first line, not slopes over the quad's length, so they are
    // blended directly.
    steps[k] = lerp(a.texture_steps[k], b.texture_steps[k], t);
    step_changes[k] = blend_slope(a.texture_step_changes[k], na, b.texture_step_changes[k], nb, t);
  }
  const uint32_t I = column ? surface.width : surface.height;
  const uint32_t X = column ? surface.height : surface.width;
  const double Np = column ? 240 : 160, Ns = column ? 160 : 240;
  const int64_t i0 = clamp_index(std::ceil(first * I / Np - 0.5 - 1e-9), I);
  const int64_t i1 = clamp_index(std::ceil((last + 1) * I / Np - 0.5 - 1e-9), I);
  const double* line_centre = centres(I, Np);
  // The native position of each HD pixel along a line, cut to 1/65536.
  thread_local std::vector<double> position;
  position.resize(X);
  const double* span_centre = centres(X, Ns);
  for (uint32_t j = 0; j < X; ++j) position[j] = floor_d((span_centre[j] - 0.5) * 65536 + 1e-7) / 65536;
  struct Line {
    double tu, tv, su, sv, s0, room;
    int64_t j0, j1;
  };
  auto line_at = [&](int64_t i) {
    // How far the line lies from the quad's first one, in native lines. The clamp stops the outer
    // half pixels of a scaled quad from running past its first and last line.
    const double p = clampd(line_centre[i] - 0.5 - first, 0, std::max(0.0, length));
    const double s = floor_d((ends[0] + p * end_steps[0]) * 65536 + 1e-7) / 65536;
    const double e = floor_d((ends[1] + p * end_steps[1]) * 65536 + 1e-7) / 65536;
    Line l{};
    l.tu = floor_d(start[0] + p * start_steps[0] + 1e-7);
    l.tv = floor_d(start[1] + p * start_steps[1] + 1e-7);
    if (a.reduced) {
      l.tu = floor_d(l.tu / 64);
      l.tv = floor_d(l.tv / 64);
    }
    l.su = floor_d(steps[0] + p * step_changes[0] + 1e-7);
    l.sv = floor_d(steps[1] + p * step_changes[1] + 1e-7);
    l.j0 = clamp_index(std::ceil((s - 0.5) * X / Ns - 0.5 - 1e-9), X);
    l.j1 = clamp_index(std::ceil((e + 0.5) * X / Ns - 0.5 - 1e-9), X);
    l.s0 = std::max(0.0, s - 0.5);
    // The largest offset along the line, so that the last pixels stay on the last texel: with s =
    // 10.5 and e = 19.5, s0 is 10 and room is 9.
    l.room = std::max(0.0, e - 0.5 - l.s0);
    return l;
  };
  auto put = [&](const Line& l, int64_t j, uint32_t x, uint32_t y) __attribute__((always_inline)) {
    const double q = clampd(position[j] - l.s0, 0, l.room);
    // A constant coordinate ignores its step altogether, even if that is not zero.
    const double u = a.u_constant ? l.tu : l.tu + q * l.su;
    const double v = a.v_constant ? l.tv : l.tv + q * l.sv;
    put_texel(surface, scene, from.texture, 6, x, y, u, v);
  };
  if (!column) {
    for (int64_t i = i0; i < i1; ++i) {
      const Line l = line_at(i);
      for (int64_t j = l.j0; j < l.j1; ++j) put(l, j, uint32_t(j), uint32_t(i));
    }
    return true;
  }
  // Lines are columns here: a band of them is written a row at a time, so
  // that the surface is walked along its rows. Each pixel is written once.
  constexpr int64_t kBand = 32;
  for (int64_t b0 = i0; b0 < i1; b0 += kBand) {
    const int64_t b1 = std::min(i1, b0 + kBand);
    Line band[kBand];
    // `top` and `bottom` start crossed and are widened to cover the lines of the band, from the
    // earliest start to the latest end.
    int64_t top = X, bottom = 0;
    for (int64_t i = b0; i < b1; ++i) {
      band[i - b0] = line_at(i);
      top = std::min(top, band[i - b0].j0);
      bottom = std::max(bottom, band[i - b0].j1);
    }
    for (int64_t j = top; j < bottom; ++j) {
      for (int64_t i = b0; i < b1; ++i) {
        const Line& l = band[i - b0];
        // The lines of a band start and end at different rows, so each is tested against its own
        // range.
        if (j >= l.j0 && j < l.j1) put(l, j, uint32_t(i), uint32_t(j));
      }
    }
  }
  return true;
}

}  // namespace temporal_surface_detail

bool draw_temporal_surface(RectSurface& surface, NativeObjectScene& scene, const ObjectSceneCommand& from,
                           const ObjectSceneCommand& to, double t) {
  if (!std::isfinite(t) || !(t > 0 && t < 1)) {
    throw std::invalid_argument("Temporal fraction must be strictly between endpoints");
  }
  const auto &pf = from.packet, &pt = to.packet;
  // The first four bytes hold the kind of packet and the flags that must not change. The size test
  // comes first so that four bytes exist in both packets.
  if (pf.size() <= 3 || pf.size() != pt.size() || std::memcmp(pf.data(), pt.data(), 4) != 0) return false;
  // rectangle() reads its texture table from the first command alone, so a change in these fields
  // rules out a blend.
  if (from.rect_orientation != to.rect_orientation || from.rect_mirror_mode != to.rect_mirror_mode ||
      from.rect_texture_table != to.rect_texture_table) {
    return false;
  }
  switch (pf[0]) {
    case kFlatTrianglePacket:
    case kTexturedTrianglePacket:
      return temporal_surface_detail::triangle(surface, scene, from, to, t);
    case kRectanglePacket:
      return temporal_surface_detail::rectangle(surface, scene, from, to, t);
    case kTexturedQuadPacket:
      return temporal_surface_detail::quad(surface, scene, from, to, t);
    default:
      return false;
  }
}

void ObjectSurface::draw_intermediate(const ObjectSceneCommand& from, const ObjectSceneCommand& to, double t) {
  const bool native_size = surface.width == kObjectWidth;
  // Equal packets mean that the object did not move, and the ordinary drawing is already the right
  // picture.
  if (temporal_surface_detail::same_bytes(from.packet, to.packet)) {
    draw_ordinary(from);
    return;
  }
  // With the mirroring off this draw changes the native picture and leaves the surface alone. The
  // native picture so follows the first frame's commands, which render_intermediate checks at its
  // end.
  mirror_native_writes = false;
  draw(from);
  if (draw_temporal_surface(surface, scene, from, to, t)) return;
  // The blend was turned down, so the first frame's version is drawn: with draw_fine on a larger
  // surface, or by repeating the native draw when the surface has the native width.
  if (!native_size) {
    draw_fine(from);
    return;
  }
  mirror_native_writes = true;
  draw(from);  // the same bytes again, now copied into the surface
}

}  // namespace velt
