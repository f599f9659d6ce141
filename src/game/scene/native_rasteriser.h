// The game's own object drawing routines, integer for integer, as templates
// over the scene they read and write through (read8, read16, read32, write8,
// write_vertex). Slopes and positions wrap like the game's 32-bit registers:
// sums, products and left shifts go through unsigned arithmetic.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/scene/object_layout.h"

namespace velt {

namespace raster {

constexpr int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t shl(int32_t a, int n) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
constexpr uint32_t lsr(int32_t a, int n) { return static_cast<uint32_t>(a) >> n; }

template <class Scene>
int32_t reciprocal(const Scene& scene, int32_t n) {
  return static_cast<int32_t>(scene.read16(kReciprocalTable + 2 * static_cast<uint32_t>(n)));
}

inline uint32_t pixel_address(int32_t x, int32_t y) {
  // Out-of-range coordinates wrap far outside the bitmap; the write refuses them.
  if (x < 0 || y < 0 || x >= int32_t(kObjectWidth) || y >= int32_t(kObjectHeight)) {
    return 0;
  }
  return kObjectBitmapBase + object_pixel_offset(uint32_t(x), uint32_t(y));
}

struct TriVertex {
  int32_t x, y, u, v;
};

// Insertion sort by y that keeps equal y in input order.
inline void sort_by_y(std::array<TriVertex, 3>& p) {
  if (p[1].y < p[0].y) std::swap(p[0], p[1]);
  if (p[2].y < p[1].y) {
    const TriVertex t = p[2];
    p[2] = p[1];
    if (t.y < p[0].y) {
      p[1] = p[0];
      p[0] = t;
    } else {
      p[1] = t;
    }
  }
}

struct EdgeState {
  int32_t x, u, v;
  int32_t dx, du, dv;
  void step() {
    x = add(x, dx);
    u = add(u, du);
    v = add(v, dv);
  }
};

template <class Scene>
EdgeState make_edge(const Scene& scene, const TriVertex& a, const TriVertex& b) {
  const int32_t r = reciprocal(scene, sub(b.y, a.y));
  return {shl(a.x, 16), shl(a.u, 16), shl(a.v, 16),
          mul(sub(b.x, a.x), r), mul(sub(b.u, a.u), r), mul(sub(b.v, a.v), r)};
}

// Walks the two parts of a y-sorted triangle, calling span(y, left, right).
template <class Scene, class Span>
void walk_triangle(const Scene& scene, const std::array<TriVertex, 3>& p, Span&& span) {
  EdgeState lng = make_edge(scene, p[0], p[2]);
  for (int part = 0; part < 2; ++part) {
    const TriVertex& a = p[part];
    const TriVertex& b = p[part + 1];
    if (sub(b.y, a.y) <= 0) continue;
    EdgeState shrt = make_edge(scene, a, b);
    const bool upper = part == 0;
    const bool long_left = upper == (lng.dx < shrt.dx);
    const int32_t end = b.y < 159 ? b.y : 159;
    for (int32_t y = a.y; y < end; ++y) {
      span(y, long_left ? lng : shrt, long_left ? shrt : lng);
      lng.step();
      shrt.step();
    }
  }
}

template <class Scene, size_t N>
std::array<TriVertex, 3> read_triangle(const Scene& scene, uint32_t vertex_address,
                                       const char* unclipped) {
  std::array<TriVertex, 3> p{};
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = vertex_address + k * N * 4;
    p[k].x = static_cast<int32_t>(scene.read32(a));
    p[k].y = static_cast<int32_t>(scene.read32(a + 4));
    if (N == 4) {
      p[k].u = static_cast<int32_t>(scene.read32(a + 8));
      p[k].v = static_cast<int32_t>(scene.read32(a + 12));
    }
  }
  for (const TriVertex& v : p) {
    if (static_cast<uint32_t>(v.x) > 240 || static_cast<uint32_t>(v.y) > 240) {
      throw std::invalid_argument(unclipped);
    }
  }
  sort_by_y(p);
  return p;
}

template <class Scene, size_t N>
void write_back_triangle(Scene& scene, uint32_t vertex_address, const std::array<TriVertex, 3>& p) {
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t a = vertex_address + k * N * 4;
    scene.write_vertex(a, static_cast<uint32_t>(p[k].x));
    scene.write_vertex(a + 4, static_cast<uint32_t>(p[k].y));
    if (N == 4) {
      scene.write_vertex(a + 8, static_cast<uint32_t>(p[k].u));
      scene.write_vertex(a + 12, static_cast<uint32_t>(p[k].v));
    }
  }
}

// The flat span's store widths: an odd leading byte, pairs up to the next
// eight, whole words of eight, trailing pairs, a last byte. put(x, byte index);
// group(x) stores the eight bytes 0, 1, 2, 3, 0, 1, 2, 3 from x.
template <class Put, class Group>
void flat_span_pattern(int32_t xl, int32_t xr, Put&& put, Group&& group) {
  int32_t x = xl;
  if (x < xr && (x & 1)) put(x++, 0);
  while (x < xr && (x & 7)) {
    if (x + 1 < xr) {
      put(x, 0);
      put(x + 1, 1);
      x += 2;
    } else {
      put(x++, 0);
    }
  }
  while (xr - x >= 8) {
    group(x);
    x += 8;
  }
  while (xr - x >= 2) {
    put(x, 0);
    put(x + 1, 1);
    x += 2;
  }
  if (x < xr) put(x, 0);
}

template <class Put>
void flat_span_pattern(int32_t xl, int32_t xr, Put&& put) {
  flat_span_pattern(xl, xr, put, [&](int32_t x) {
    for (int k = 0; k < 8; ++k) put(x + k, k & 3);
  });
}

// Repeats an eight-byte pattern over dst[0, n): byte k takes pattern byte k % 8.
inline void fill_periodic(uint8_t* dst, size_t n, uint64_t pattern) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(pattern >> (8 * i));
    return;
  }
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a store where the span allows.
  const __m128i twice = _mm_set1_epi64x(static_cast<int64_t>(pattern));
  for (; i + 16 <= n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), twice);
#endif
  for (; i + 8 <= n; i += 8) std::memcpy(dst + i, &pattern, 8);
  if (const unsigned tail = unsigned(n & 7)) {  // the last eight bytes again, the pattern turned to match
    const uint64_t turned = pattern >> (8 * tail) | pattern << (64 - 8 * tail);
    std::memcpy(dst + n - 8, &turned, 8);
  }
}

// memset for the short runs of a span: a few overlapping stores instead of
// a library call.
inline void fill_run(uint8_t* dst, uint8_t value, size_t n) {
#if defined(__SSE2__)
  // Runs of 16 to 64 bytes (many HD rows) take two or four overlapping
  // 16-byte stores.
  if (n >= 16) {
    if (n > 64) {
      std::memset(dst, value, n);
      return;
    }
    const __m128i v16 = _mm_set1_epi8(static_cast<char>(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), v16);
    if (n > 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 32), v16);
    }
    return;
  }
#endif
  if (n > 32) {
    std::memset(dst, value, n);
    return;
  }
  const uint64_t v8 = uint64_t{value} * 0x0101010101010101ull;
  if (n >= 16) {
    std::memcpy(dst, &v8, 8);
    std::memcpy(dst + 8, &v8, 8);
    std::memcpy(dst + n - 16, &v8, 8);
    std::memcpy(dst + n - 8, &v8, 8);
  } else if (n >= 8) {
    std::memcpy(dst, &v8, 8);
    std::memcpy(dst + n - 8, &v8, 8);
  } else if (n >= 4) {
    const uint32_t v4 = uint32_t(v8);
    std::memcpy(dst, &v4, 4);
    std::memcpy(dst + n - 4, &v4, 4);
  } else if (n > 0) {
    // Three stores that cover one to three bytes: a loop here became a
    // library call.
    dst[0] = value;
    dst[n >> 1] = value;
    dst[n - 1] = value;
  }
}

// The bytes flat_span_pattern puts at row[x] for x in [xl, xr), written as
// block fills: pairs everywhere, the odd leading byte, then the groups.
inline void flat_span_fill(uint8_t* row, int32_t xl, int32_t xr, uint32_t fill) {
  if (xr <= xl) return;
  if (fill == (fill & 0xFF) * 0x01010101u) {
    fill_run(row + xl, static_cast<uint8_t>(fill), size_t(xr - xl));
    return;
  }
  const uint64_t pairs = uint64_t{fill & 0xFFFF} * 0x0001000100010001ull;  // byte 0 at even x
  int32_t x = xl;
  if (x & 1) row[x++] = static_cast<uint8_t>(fill);
  const int32_t g0 = std::min(xr, (x + 7) & ~7);
  if (xr - g0 < 8) {
    fill_periodic(row + x, size_t(xr - x), pairs);
    return;
  }
  // Pairs before the first group and after the last, each byte written
  // once: eight-byte stores at both ends go first, the groups over them.
  std::memcpy(row + x, &pairs, 8);
  const uint64_t at_end = ((xr - 8) & 1) ? (pairs >> 8 | pairs << 56) : pairs;
  std::memcpy(row + xr - 8, &at_end, 8);
  fill_periodic(row + g0, size_t((xr - g0) & ~7), uint64_t{fill} | uint64_t{fill} << 32);
}

// Optional bulk access of a scene. contiguous(a, n) gives the bytes of guest
// [a, a + n) when the byte read would take all of them from one region;
// write_run(a, bytes, n) has the effect of n bitmap writes at a, a + 1, ...
template <class Scene>
const uint8_t* texel_block(const Scene& scene, int64_t lo, int64_t hi) {
  if constexpr (requires { scene.contiguous(int64_t{}, int64_t{}); }) {
    return scene.contiguous(lo, hi - lo + 1);
  } else {
    return nullptr;
  }
}

template <class Scene>
void write_bytes(Scene& scene, uint32_t a, const uint8_t* bytes, uint32_t n) {
  if constexpr (requires { scene.write_run(a, bytes, n); }) {
    scene.write_run(a, bytes, n);
  } else {
    for (uint32_t k = 0; k < n; ++k) scene.write8(a + k, bytes[k]);
  }
}

// Native row y from x, left to right, in runs of one tile row each
// (0 <= x, x + n <= 240, 0 <= y < 160). line holds the row's pixels at their
// own x; a scene that writes whole rows (write_line) may read line[] a tile
// row either side of [x, x + n), which clear_line_edges zeroes beforehand.
template <class Scene>
void write_native_row(Scene& scene, int32_t x, int32_t y, const uint8_t* line, int32_t n) {
  if constexpr (requires { scene.write_line(x, y, line, n); }) {
    if (scene.write_line(x, y, line, n)) return;
  }
  const uint8_t* bytes = line + x;
  const uint32_t row = kObjectBitmapBase + uint32_t(y / 8) * 1920 + uint32_t(y % 8) * 8;
  while (n > 0) {
    const int32_t run = std::min(n, 8 - (x & 7));
    write_bytes(scene, row + uint32_t(x / 8) * 64 + uint32_t(x & 7), bytes, uint32_t(run));
    x += run;
    bytes += run;
    n -= run;
  }
}

// Zeroes the tile rows of line[] that [x, x + n) starts and ends in
// (line holds 240 bytes).
inline void clear_line_edges(uint8_t* line, int32_t x, int32_t n) {
  std::memset(line + (x & ~7), 0, 8);
  std::memset(line + ((x + n - 1) & ~7), 0, 8);
}

// Reads the texels at[0, n) into out when they lie in one region of the
// scene; false (nothing read) otherwise, and the caller reads them one by one.
// lo and hi are the least and greatest of at[0, n).
template <class Scene>
bool gather_texels_within(const Scene& scene, const uint32_t* at, int32_t n, uint32_t lo, uint32_t hi,
                          uint8_t* out) {
  const uint8_t* block = texel_block(scene, lo, hi);
  if (!block) return false;
  for (int32_t k = 0; k < n; ++k) out[k] = block[at[k] - lo];
  return true;
}

// As gather_texels_within, finding lo and hi itself.
template <class Scene>
bool gather_texels(const Scene& scene, const uint32_t* at, int32_t n, uint8_t* out) {
  uint32_t lo = at[0], hi = at[0];
  for (int32_t k = 1; k < n; ++k) {
    lo = std::min(lo, at[k]);
    hi = std::max(hi, at[k]);
  }
  return gather_texels_within(scene, at, n, lo, hi, out);
}

}  // namespace raster

template <class Scene>
uint32_t draw_flat_triangle(Scene& scene, uint32_t vertex_address, uint32_t fill) {
  using namespace raster;
  const std::array<TriVertex, 3> p = read_triangle<Scene, 2>(scene, vertex_address, "Unclipped triangle");
  write_back_triangle<Scene, 2>(scene, vertex_address, p);
  if (p[0].y == p[2].y) return 0;
  uint32_t count = 0;
  walk_triangle(scene, p, [&](int32_t y, const EdgeState& l, const EdgeState& r) {
    const int32_t xl = l.x >> 16;
    const int32_t xr = add(r.x, 0x8000) >> 16;
    if (xr <= xl) return;
    if (y > 158 || xr > 240) throw std::runtime_error("Triangle span outside original bounds");
    if (xl >= 0 && y >= 0) {
      uint8_t line[kObjectWidth];
      clear_line_edges(line, xl, xr - xl);
      flat_span_fill(line, xl, xr, fill);
      write_native_row(scene, xl, y, line, xr - xl);
      count += uint32_t(xr - xl);
      return;
    }
    flat_span_pattern(xl, xr, [&](int32_t x, int byte) {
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
    const bool logical = (xl & 1) || (n == 1 && (xr & 1));
    const uint32_t first = logical ? lsr(l.u, 16) : static_cast<uint32_t>(l.u >> 16);
    const int32_t du = mul(sub(r.u, l.u) >> 6, rw) >> 10;
    const int32_t dv = mul(sub(r.v, l.v) >> 6, rw) >> 10;
    auto texel_at = [&](int32_t k, int32_t& u, int32_t& w) {
      if (k == 0) return row + first;
      u = add(u, du);
      w = add(w, dv);
      if (k == n - 1 && (xr & 1)) return row + lsr(u, 16);
      return row + static_cast<uint32_t>((w >> 10) & ~63) + static_cast<uint32_t>(u >> 16);
    };
    int32_t u = l.u;
    int32_t w = l.v & 0xFFFF;
    if (xl >= 0) {  // then n <= 240 and every pixel is inside the bitmap
      // The texels' least and greatest addresses are kept as they are made:
      // the gather then needs no second pass over at[].
      uint32_t at[kObjectWidth];
      at[0] = row + first;
      uint32_t lo = at[0], hi = at[0];
      const int32_t odd_end = (n > 1 && (xr & 1)) ? 1 : 0;
      for (int32_t k = 1; k < n - odd_end; ++k) {
        u = add(u, du);
        w = add(w, dv);
        at[k] = row + static_cast<uint32_t>((w >> 10) & ~63) + static_cast<uint32_t>(u >> 16);
        lo = std::min(lo, at[k]);
        hi = std::max(hi, at[k]);
      }
      if (odd_end) {
        u = add(u, du);
        at[n - 1] = row + lsr(u, 16);
        lo = std::min(lo, at[n - 1]);
        hi = std::max(hi, at[n - 1]);
      }
      uint8_t line[kObjectWidth];
      clear_line_edges(line, xl, n);
      if (gather_texels_within(scene, at, n, lo, hi, line + xl)) {
        write_native_row(scene, xl, y, line, n);
      } else {
        for (int32_t k = 0; k < n; ++k) scene.write8(pixel_address(xl + k, y), scene.read8(at[k]));
      }
      count += uint32_t(n);
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t at = texel_at(k, u, w);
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
  if (y1 >= 160) {
    h -= y1 - 159;
    if (h <= 0) return 0;
  }
  const int32_t n = dx < 0 ? -dx : dx;
  const int32_t rw = reciprocal(scene, n);
  int32_t du = rw * (ub - ua);
  if (dx < 0) du = -du;
  const int32_t dv = rh * (vb - va);
  const uint32_t instruction = scene.read32(kRowInstructionAddress);
  if ((instruction & ~(0x1Fu << 7)) != kRowInstruction) {
    throw std::runtime_error("Unknown texture row instruction");
  }
  const int shift = static_cast<int>((instruction >> 7) & 0x1F);
  const int32_t left = dx < 0 ? x1 : x0;
  const int32_t u0 = shl(dx < 0 ? ub : ua, 16);
  // u restarts at the left end on every row: the columns are worked out once.
  uint32_t columns[kObjectWidth + 1];
  int32_t u = u0;
  for (int32_t i = 0; i < n; ++i) {
    columns[i] = static_cast<uint32_t>(u >> 16);
    u = add(u, du);
  }
  // Every row reads the same columns from its own start: their least and
  // greatest, and each one's offset from the least, are worked out once too.
  uint32_t least = columns[0], greatest = columns[0];
  for (int32_t i = 1; i < n; ++i) {
    least = std::min(least, columns[i]);
    greatest = std::max(greatest, columns[i]);
  }
  uint32_t offsets[kObjectWidth + 1];
  for (int32_t i = 0; i < n; ++i) offsets[i] = columns[i] - least;
  const bool inside_row = left >= 0 && left + n <= int32_t(kObjectWidth);
  int32_t v = shl(va, 16);
  for (int32_t y = y0; y < y0 + h; ++y) {
    const uint32_t row = texels + (static_cast<uint32_t>(v >> 16) << shift);
    uint8_t line[kObjectWidth];
    const bool inside = inside_row && y >= 0 && y < int32_t(kObjectHeight);
    // Without a wrap past the top of the address space the row's least and
    // greatest texel addresses are its start plus the least and greatest column.
    if (inside && uint64_t{row} + greatest <= UINT32_MAX) {
      if (const uint8_t* block = texel_block(scene, row + least, row + greatest)) {
        clear_line_edges(line, left, n);
        for (int32_t i = 0; i < n; ++i) line[left + i] = block[offsets[i]];
        write_native_row(scene, left, y, line, n);
        v = add(v, dv);
        continue;
      }
    }
    uint32_t at[kObjectWidth + 1];
    for (int32_t i = 0; i < n; ++i) at[i] = row + columns[i];
    if (inside && (clear_line_edges(line, left, n), gather_texels(scene, at, n, line + left))) {
      write_native_row(scene, left, y, line, n);
    } else {
      for (int32_t i = 0; i < n; ++i) scene.write8(pixel_address(left + i, y), scene.read8(at[i]));
    }
    v = add(v, dv);
  }
  return static_cast<uint32_t>(n * h);
}

namespace raster {

struct QuadSetup {
  bool column;
  int32_t p0, p3;
  int32_t s0, s1, s2, s3;
  int32_t u0, v0;
  int32_t du_a, dv_a;
  int32_t start_step, end_step, u_step, v_step, du_change, dv_change;
  bool U, V, general, reduced;
};

// Edge checks, reciprocals and steps shared by the native and HD quads.
template <class Scene>
QuadSetup setup_quad(const Scene& scene, const std::array<int32_t, 16>& w, bool column,
                     const char* unordered, const char* bad_width) {
  QuadSetup q{};
  q.column = column;
  int32_t P[4], S[4], U[4], V[4];
  for (int k = 0; k < 4; ++k) {
    P[k] = column ? w[4 * k] : w[4 * k + 1];
    S[k] = column ? w[4 * k + 1] : w[4 * k];
    U[k] = w[4 * k + 2];
    V[k] = w[4 * k + 3];
  }
  const uint32_t limit = column ? 239 : 159;
  if (P[1] != P[0] || P[2] != P[3] || static_cast<uint32_t>(P[0]) > static_cast<uint32_t>(P[3]) ||
      static_cast<uint32_t>(P[3]) > limit) {
    throw std::invalid_argument(unordered);
  }
  if (static_cast<uint32_t>(sub(S[1], S[0])) > 1023 || static_cast<uint32_t>(sub(S[2], S[3])) > 1023) {
    throw std::invalid_argument(bad_width);
  }
  q.p0 = P[0];
  q.p3 = P[3];
  q.s0 = S[0];
  q.s1 = S[1];
  q.s2 = S[2];
  q.s3 = S[3];
  q.u0 = U[0];
  q.v0 = V[0];
  const int32_t rp = reciprocal(scene, P[3] - P[0]);
  const int32_t ra = reciprocal(scene, sub(S[1], S[0]));
  const int32_t rb = reciprocal(scene, sub(S[2], S[3]));
  q.du_a = mul(sub(U[1], U[0]), ra);
  q.dv_a = mul(sub(V[1], V[0]), ra);
  const int32_t du_b = mul(sub(U[2], U[3]), rb);
  const int32_t dv_b = mul(sub(V[2], V[3]), rb);
  q.start_step = mul(sub(S[3], S[0]), rp);
  q.end_step = mul(sub(S[2], S[1]), rp);
  q.u_step = mul(sub(U[3], U[0]), rp);
  q.v_step = mul(sub(V[3], V[0]), rp);
  const int32_t round = column ? 0x8000 : 0;
  q.du_change = add(mul(sub(du_b, q.du_a), rp), round) >> 16;
  q.dv_change = add(mul(sub(dv_b, q.dv_a), rp), round) >> 16;
  q.U = (q.du_change | q.du_a) != 0;
  q.V = (q.dv_change | q.dv_a) != 0;
  q.general = q.U && q.V;
  q.reduced = q.general && !column;
  return q;
}

// One quad line with its texels and step words read directly: the same
// writes in the same order; false (nothing done) when they do not all lie in
// one region, and the line is drawn byte by byte.
template <class Scene>
bool quad_line_direct(Scene& scene, const QuadSetup& q, uint32_t texels, uint32_t step_table, int32_t first,
                      int32_t last, uint32_t address, int32_t uu, int32_t vv, int32_t su, int32_t sv) {
  const int32_t n = last - first + 1;
  if (n > int32_t(kObjectWidth)) return false;
  const uint8_t* steps = nullptr;
  if (q.general) {
    const int64_t lo = int64_t{step_table} + 4 * int64_t{first}, hi = int64_t{step_table} + 4 * int64_t{last} + 3;
    // The pinned words would not come from memory.
    if (hi >= 0x03000038 && lo <= 0x03001C2B) return false;
    steps = texel_block(scene, lo, hi);
    if (!steps) return false;
  }
  uint32_t at[kObjectWidth], to[kObjectWidth];
  for (int32_t k = 0; k < n; ++k) {
    const int32_t pos = first + k;
    at[k] = texels + static_cast<uint32_t>(uu >> 16) + static_cast<uint32_t>((vv >> 10) & ~63);
    to[k] = address;
    uu = add(uu, su);
    vv = add(vv, sv);
    if (steps) {
      const uint8_t* s = steps + 4 * k;
      address += uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
    } else if ((pos & 7) == 7) {
      address += q.column ? 1864 : 57;
    } else {
      address += q.column ? 8 : 1;
    }
  }
  uint8_t texel[kObjectWidth];
  if (!gather_texels(scene, at, n, texel)) return false;
  if constexpr (requires { scene.write_scattered(to, texel, n); }) {
    scene.write_scattered(to, texel, n);
  } else {
    for (int32_t k = 0; k < n; ++k) scene.write8(to[k], texel[k]);
  }
  return true;
}

}  // namespace raster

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
      int32_t uu = q.reduced ? u >> 6 : u;
      int32_t vv = q.reduced ? v >> 6 : v;
      const int32_t su = q.U ? du : 0;
      const int32_t sv = (q.U && !q.V) ? 0 : dv;
      if (quad_line_direct(scene, q, texels, step_table, first, last, address, uu, vv, su, sv)) {
        count += uint32_t(last - first + 1);
      } else {
      for (int32_t pos = first; pos <= last; ++pos) {
        const uint32_t at = texels + static_cast<uint32_t>(uu >> 16) + static_cast<uint32_t>((vv >> 10) & ~63);
        scene.write8(address, scene.read8(at));
        ++count;
        uu = add(uu, su);
        vv = add(vv, sv);
        if (q.general) {
          address += scene.read32(step_table + 4 * static_cast<uint32_t>(pos));
        } else if ((pos & 7) == 7) {
          address += column ? 1864 : 57;
        } else {
          address += column ? 8 : 1;
        }
      }
      }
    }
    start = add(start, q.start_step);
    end = add(end, q.end_step);
    u = add(u, q.u_step);
    v = add(v, q.v_step);
    du = add(du, q.du_change);
    dv = add(dv, q.dv_change);
  }
  return count;
}

}  // namespace velt
