// The object drawing routines at the output resolution: the game's geometry
// and texturing rules sampled at HD pixel centres, with 64-bit (and wider)
// intermediates so that 4096-pixel surfaces cannot overflow. At width 240 the
// textured primitives run the native routine through NativeWriter so that
// native-size output equals the native bitmap.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/scene/native_rasteriser.h"
#include "game/scene/object_layout.h"
#include "game/surfaces/rect_surface.h"
#include "game/surfaces/rect_surface_rows.h"
#include "game/surfaces/surface_kernels.h"

namespace velt {

// The surface rows [begin, end) a draw may touch: a band of the picture
// drawn on its own gives the same pixels as the whole draw has there.
struct SurfaceRows {
  int64_t begin = 0;
  int64_t end = INT64_MAX;
};

namespace surface_math {

// Floor quotient for a positive divisor.
template <class T>
constexpr T floor_div(T a, T b) {
  const T q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// a = quotient * d + remainder with 0 <= remainder < d (d > 0).
inline void floor_split(int64_t a, int64_t d, int64_t& quotient, int64_t& remainder) {
  quotient = a / d;
  remainder = a % d;
  if (remainder < 0) {
    remainder += d;
    --quotient;
  }
}

// floor_split and floor_div by one positive divisor through a double
// quotient set right by one step: a 64-bit integer division costs many times
// more, and rows divide several numerators by the same divisor.
class FastDivisor {
 public:
  explicit FastDivisor(int64_t d) : d_(d), inverse_(d < (int64_t{1} << 61) ? 1.0 / static_cast<double>(d) : 0.0) {}
  int64_t divisor() const { return d_; }

  [[gnu::always_inline]] void split(int64_t a, int64_t& quotient, int64_t& remainder) const {
    const double e = static_cast<double>(a) * inverse_;
    // Below 2^61 and 2^50 the estimate is within a half of a / d (three
    // roundings of 2^-53 each), so its floor is within one of the quotient.
    if (inverse_ == 0.0 || !(e > -1e15 && e < 1e15)) {
      floor_split(a, d_, quotient, remainder);
      return;
    }
    correct(a, e, quotient, remainder);
  }
  // split where the caller knows |a| < 2^61 and 2^16 <= d < 2^61, so that
  // the estimate is always near.
  [[gnu::always_inline]] void split_near(int64_t a, int64_t& quotient, int64_t& remainder) const {
    correct(a, static_cast<double>(a) * inverse_, quotient, remainder);
  }
  [[gnu::always_inline]] int64_t div(int64_t a) const {
    int64_t q, r;
    split(a, q, r);
    return q;
  }

 private:
  [[gnu::always_inline]] void correct(int64_t a, double e, int64_t& quotient, int64_t& remainder) const {
    int64_t q = static_cast<int64_t>(e);
    q -= static_cast<double>(q) > e;
    // The remainder is then small and exact in wrapping arithmetic.
    int64_t r = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(q) * static_cast<uint64_t>(d_));
    const int64_t below = r >> 63;
    r += d_ & below;
    q += below;
    const int64_t above = -int64_t{r >= d_};
    r -= d_ & above;
    q -= above;
    quotient = q;
    remainder = r;
  }

  int64_t d_;
  double inverse_;  // 0 where the estimate is not used
};

// floor_split by one double division where |a| + d < 2^53 (d > 0): both
// convert exactly and the rounded quotient has the true floor, as it cannot
// round up to the next integer (at least 1/d away, more than half the
// spacing of doubles there). Truncation gives the floor or one more.
[[gnu::always_inline]] inline void small_floor_split(int64_t a, int64_t d, double d_as_double, int64_t& quotient,
                                                     int64_t& remainder) {
  int64_t q = static_cast<int64_t>(static_cast<double>(a) / d_as_double);
  int64_t r = a - q * d;
  const int64_t below = r >> 63;
  quotient = q + below;
  remainder = r + (d & below);
}

// Steps q = floor((base + k * num) / den) for k = 0, 1, ... without a
// division per step (den > 0).
struct FloorStepper {
  int64_t q = 0, r = 0, dq = 0, dr = 0, den = 1;
  FloorStepper() = default;
  FloorStepper(int64_t base, int64_t num, const FastDivisor& by) : den(by.divisor()) {
    by.split(base, q, r);
    by.split(num, dq, dr);
  }
  FloorStepper(__int128 base, __int128 num, int64_t d) : den(d) {
    if (base == int64_t(base) && num == int64_t(num)) {  // the common case, without 128-bit division
      floor_split(int64_t(base), d, q, r);
      floor_split(int64_t(num), d, dq, dr);
      return;
    }
    __int128 bq = base / d, br = base % d;
    if (br < 0) {
      br += d;
      --bq;
    }
    __int128 sq = num / d, sr = num % d;
    if (sr < 0) {
      sr += d;
      --sq;
    }
    q = static_cast<int64_t>(bq);
    r = static_cast<int64_t>(br);
    dq = static_cast<int64_t>(sq);
    dr = static_cast<int64_t>(sr);
  }
  // Past the span's end the quotient is no longer used; the sum wraps
  // instead of overflowing.
  // The carry is taken by a mask, not a branch: it comes and goes with the
  // data and a branch on it is mispredicted often.
  void step() {
    r += dr;
    const int64_t carry = int64_t{r >= den};
    r -= den & -carry;
    q = static_cast<int64_t>(static_cast<uint64_t>(q) + static_cast<uint64_t>(dq) + static_cast<uint64_t>(carry));
  }
};

// floor(n / d) of a numerator that moves by one of two fixed amounts a step:
// the quotients and remainders of both moves are added instead of dividing.
struct TwoMoveQuotient {
  int64_t q = 0, r = 0, d = 1;
  int64_t q_small = 0, r_small = 0, q_large = 0, r_large = 0;
  TwoMoveQuotient() = default;
  TwoMoveQuotient(int64_t n, int64_t small, int64_t large, const FastDivisor& by) : d(by.divisor()) {
    by.split(n, q, r);
    by.split(small, q_small, r_small);
    by.split(large, q_large, r_large);
  }
  void move(bool large) {
    r += large ? r_large : r_small;
    const int64_t carry = int64_t{r >= d};
    r -= d & -carry;
    q += (large ? q_large : q_small) + carry;
  }
};

// A textured quad's line terms: six FloorSteppers over one divisor (f[0]
// and f[1] the line's start and end) and the two pixel bounds that follow
// them, stepped together. The eight remainders sit in 32-bit lanes (every
// divisor is below 2^25, so no sum overflows), the quotients in 64-bit
// lanes; stepped one by one they took most of a line's set-up, half of it
// in moves to and from the stack. Quotients come out with an offset each.
class QuadLineSteps {
 public:
  int64_t start() const { return at_[0]; }
  int64_t end() const { return at_[1]; }
  int64_t js() const { return at_[2]; }
  int64_t je() const { return at_[3]; }
  int64_t term(int k) const { return at_[4 + k]; }  // f[2 + k]

  void seed(const FloorStepper (&f)[6], const TwoMoveQuotient& js, const TwoMoveQuotient& je,
            const int64_t (&offset)[6]) {
#if defined(__SSE2__)
    auto lanes = [](int64_t a, int64_t b, int64_t c, int64_t d) {
      return _mm_setr_epi32(int32_t(a), int32_t(b), int32_t(c), int32_t(d));
    };
    auto pair = [](int64_t lo, int64_t hi) { return _mm_set_epi64x(hi, lo); };
    r_[0] = lanes(f[0].r, f[1].r, js.r, je.r);
    r_[1] = lanes(f[2].r, f[3].r, f[4].r, f[5].r);
    inc_[0] = lanes(f[0].dr, f[1].dr, js.r_small, je.r_small);
    inc_[1] = lanes(f[2].dr, f[3].dr, f[4].dr, f[5].dr);
    large_ = lanes(0, 0, js.r_large - js.r_small, je.r_large - je.r_small);
    den_[0] = lanes(f[0].den, f[1].den, js.d, je.d);
    den_[1] = lanes(f[2].den, f[3].den, f[4].den, f[5].den);
    below_[0] = _mm_sub_epi32(den_[0], _mm_set1_epi32(1));
    below_[1] = _mm_sub_epi32(den_[1], _mm_set1_epi32(1));
    q_[0] = pair(f[0].q + offset[0], f[1].q + offset[1]);
    q_[1] = pair(js.q, je.q);
    q_[2] = pair(f[2].q + offset[2], f[3].q + offset[3]);
    q_[3] = pair(f[4].q + offset[4], f[5].q + offset[5]);
    dq_[0] = pair(f[0].dq, f[1].dq);
    dq_[1] = pair(js.q_small, je.q_small);
    dq_[2] = pair(f[2].dq, f[3].dq);
    dq_[3] = pair(f[4].dq, f[5].dq);
    q_large_ = pair(js.q_large - js.q_small, je.q_large - je.q_small);
    store();
#else
    for (int k = 0; k < 6; ++k) {
      f_[k] = f[k];
      offset_[k] = offset[k];
    }
    js_ = js;
    je_ = je;
    store();
#endif
  }

  void step() {
#if defined(__SSE2__)
    __m128i t = _mm_add_epi32(r_[0], inc_[0]);
    // The start's and end's carries (lanes 0 and 1) choose the bounds'
    // larger moves (lanes 2 and 3).
    const __m128i more = _mm_shuffle_epi32(_mm_cmpgt_epi32(t, below_[0]), _MM_SHUFFLE(1, 0, 1, 0));
    t = _mm_add_epi32(t, _mm_and_si128(more, large_));
    const __m128i c0 = _mm_cmpgt_epi32(t, below_[0]);
    r_[0] = _mm_sub_epi32(t, _mm_and_si128(c0, den_[0]));
    const __m128i t1 = _mm_add_epi32(r_[1], inc_[1]);
    const __m128i c1 = _mm_cmpgt_epi32(t1, below_[1]);
    r_[1] = _mm_sub_epi32(t1, _mm_and_si128(c1, den_[1]));
    // Carries are -1 lanes, widened to 64 bits and subtracted.
    const __m128i bound_moves = _mm_add_epi64(dq_[1], _mm_and_si128(_mm_unpackhi_epi32(more, more), q_large_));
    q_[0] = _mm_sub_epi64(_mm_add_epi64(q_[0], dq_[0]), _mm_unpacklo_epi32(c0, c0));
    q_[1] = _mm_sub_epi64(_mm_add_epi64(q_[1], bound_moves), _mm_unpackhi_epi32(c0, c0));
    q_[2] = _mm_sub_epi64(_mm_add_epi64(q_[2], dq_[2]), _mm_unpacklo_epi32(c1, c1));
    q_[3] = _mm_sub_epi64(_mm_add_epi64(q_[3], dq_[3]), _mm_unpackhi_epi32(c1, c1));
    store();
#else
    const int64_t start_was = f_[0].q, end_was = f_[1].q;
    for (FloorStepper& f : f_) f.step();
    js_.move(f_[0].q - start_was != f_[0].dq);
    je_.move(f_[1].q - end_was != f_[1].dq);
    store();
#endif
  }

 private:
#if defined(__SSE2__)
  void store() {
    for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(at_ + 2 * k), q_[k]);
  }
  __m128i r_[2], inc_[2], large_, den_[2], below_[2], q_[4], dq_[4], q_large_;
#else
  void store() {
    at_[0] = f_[0].q + offset_[0];
    at_[1] = f_[1].q + offset_[1];
    at_[2] = js_.q;
    at_[3] = je_.q;
    for (int k = 2; k < 6; ++k) at_[2 + k] = f_[k].q + offset_[k];
  }
  FloorStepper f_[6];
  TwoMoveQuotient js_, je_;
  int64_t offset_[6];
#endif
  alignas(16) int64_t at_[8];
};

}  // namespace surface_math

namespace textured_surface_detail {

// Runs a native routine against a surface of 240x160: vertex reads and the
// sorted write-back go to a private copy, texels come from the scene, and
// each native pixel lands on its surface pixel.
template <class Scene>
class NativeWriter {
 public:
  template <size_t N>
  NativeWriter(RectSurface& surface, const Scene& scene, const std::array<int32_t, N>& words)
      : surface_(surface), scene_(scene) {
    static_assert(N * 4 <= kPrivateVertexSize);
    for (size_t k = 0; k < N; ++k) {
      for (int b = 0; b < 4; ++b) vertices_[4 * k + b] = static_cast<uint8_t>(static_cast<uint32_t>(words[k]) >> (8 * b));
    }
  }

  uint8_t read8(uint32_t a) const {
    if (a - kPrivateVertexBase < kPrivateVertexSize) return vertices_[a - kPrivateVertexBase];
    return scene_.read8(a);
  }
  uint32_t read16(uint32_t a) const { return uint32_t{read8(a)} | uint32_t{read8(a + 1)} << 8; }
  uint32_t read32(uint32_t a) const {
    if (a - kPrivateVertexBase <= kPrivateVertexSize - 4) return read16(a) | read16(a + 2) << 16;
    return scene_.read32(a);
  }
  void write_vertex(uint32_t a, uint32_t v) {
    if (a - kPrivateVertexBase > kPrivateVertexSize - 4) throw std::runtime_error("Unexpected native vertex write");
    for (uint32_t b = 0; b < 4; ++b) vertices_[a - kPrivateVertexBase + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  void write8(uint32_t a, uint8_t v) {
    if (a < kObjectBitmapBase || a - kObjectBitmapBase >= kObjectBitmapSize) {
      throw std::runtime_error("Native textured surface write outside bitmap");
    }
    const ObjectPixel p = object_pixel_at(a - kObjectBitmapBase);
    const size_t at = size_t{p.y} * 240 + p.x;
    surface_.pixels[at] = v;
    surface_.written[at] = 1;
  }
  // Texels straight from the scene unless the range touches the copy.
  const uint8_t* contiguous(int64_t a, int64_t n) const {
    if (a < int64_t{kPrivateVertexBase} + kPrivateVertexSize && a + n > kPrivateVertexBase) return nullptr;
    return raster::texel_block(scene_, a, a + n - 1);
  }
  // Surface rows are plain rows of 240.
  bool write_line(int32_t x, int32_t y, const uint8_t* line, int32_t n) {
    const size_t at = size_t(y) * 240 + size_t(x);
    std::memcpy(surface_.pixels.data() + at, line + x, size_t(n));
    raster::fill_run(surface_.written.data() + at, 1, size_t(n));
    return true;
  }
  // A run inside one tile row is a run of one surface row.
  void write_run(uint32_t a, const uint8_t* bytes, uint32_t n) {
    const uint32_t o = a - kObjectBitmapBase;
    if (o < kObjectBitmapSize && n <= 8 - (o & 7)) {
      const ObjectPixel p = object_pixel_at(o);
      const size_t at = size_t{p.y} * 240 + p.x;
      std::memcpy(surface_.pixels.data() + at, bytes, n);
      std::memset(surface_.written.data() + at, 1, n);
      return;
    }
    for (uint32_t k = 0; k < n; ++k) write8(a + k, bytes[k]);
  }

 private:
  RectSurface& surface_;
  const Scene& scene_;
  std::array<uint8_t, kPrivateVertexSize> vertices_{};
};

}  // namespace textured_surface_detail

namespace surface_detail {

using raster::TriVertex;

inline std::array<TriVertex, 3> sorted_surface_triangle(const std::array<TriVertex, 3>& in, const char* unclipped) {
  for (const TriVertex& v : in) {
    if (static_cast<uint32_t>(v.x) > 240 || static_cast<uint32_t>(v.y) > 240) throw std::invalid_argument(unclipped);
  }
  std::array<TriVertex, 3> p = in;
  raster::sort_by_y(p);
  return p;
}

// Edge position (x, u, v) in native units times 65536 * H at HD row i.
struct SurfaceEdge {
  int64_t x0, u0, v0;  // at the edge's first native row, scaled
  int64_t dx, du, dv;  // 16.16 slopes per native row
  int64_t row0;        // H * y_a
  int64_t x_at(int64_t i) const { return x0 + dx * (160 * i - row0); }
  int64_t u_at(int64_t i) const { return u0 + du * (160 * i - row0); }
  int64_t v_at(int64_t i) const { return v0 + dv * (160 * i - row0); }
};

template <class Scene>
SurfaceEdge surface_edge(const Scene& scene, const TriVertex& a, const TriVertex& b, int64_t h) {
  const int32_t r = raster::reciprocal(scene, raster::sub(b.y, a.y));
  return {int64_t{a.x} * h * 65536, int64_t{a.u} * h * 65536, int64_t{a.v} * h * 65536,
          raster::mul(raster::sub(b.x, a.x), r), raster::mul(raster::sub(b.u, a.u), r),
          raster::mul(raster::sub(b.v, a.v), r), h * a.y};
}

// Calls part(left, right, first, end) for each of the triangle's two parts
// that has HD rows [first, end) within `rows`.
template <class Scene, class Part>
void walk_surface_triangle_parts(const Scene& scene, const std::array<TriVertex, 3>& p, uint32_t height,
                                 SurfaceRows rows, Part&& part) {
  const int64_t h = height;
  const SurfaceEdge lng = surface_edge(scene, p[0], p[2], h);
  for (int k = 0; k < 2; ++k) {
    const TriVertex& a = p[k];
    const TriVertex& b = p[k + 1];
    if (!(a.y < b.y && a.y < 159)) continue;
    const SurfaceEdge shrt = surface_edge(scene, a, b, h);
    const bool long_left = (k == 0) == (lng.dx < shrt.dx);
    const int64_t first = std::max((h * a.y + 159) / 160, rows.begin);
    const int64_t end = std::min((h * std::min(b.y, 159) + 159) / 160, rows.end);
    if (first < end) part(long_left ? lng : shrt, long_left ? shrt : lng, first, end);
  }
}

// Calls row(i, left, right) for each HD row of the triangle's two parts
// within `rows`.
template <class Scene, class Row>
void walk_surface_triangle(const Scene& scene, const std::array<TriVertex, 3>& p, uint32_t height, SurfaceRows rows,
                           Row&& row) {
  walk_surface_triangle_parts(scene, p, height, rows,
                              [&](const SurfaceEdge& l, const SurfaceEdge& r, int64_t first, int64_t end) {
                                for (int64_t i = first; i < end; ++i) row(i, l, r);
                              });
}

// Native position (16.16) of each HD pixel centre along an axis of X pixels
// over Ns native ones, floor(((2j + 1) * Ns * 65536 - X * 65536) / 2X):
// the same for every quad of a surface, kept per thread for the last sizes.
inline const int64_t* hd_native_positions(int64_t X, int64_t Ns) {
  struct Table {
    int64_t X = 0, Ns = 0;
    std::vector<int64_t> at;
  };
  thread_local Table tables[2];
  Table& t = tables[Ns == 240 ? 0 : 1];
  if (t.X != X || t.Ns != Ns) {
    t.at.resize(size_t(X));
    surface_math::FloorStepper pos(Ns * 65536 - X * 65536, 2 * Ns * 65536, 2 * X);
    for (int64_t j = 0; j < X; ++j, pos.step()) t.at[size_t(j)] = pos.q;
    t.X = X;
    t.Ns = Ns;
  }
  return t.at.data();
}

// The first pixel j whose hd_native_positions entry is at least p, or
// below 0 when all are: the entries grow by a fixed fraction, so j is a
// ceiling quotient rather than a search.
class FirstPositionAtLeast {
 public:
  FirstPositionAtLeast(int64_t X, int64_t Ns) : a_((Ns - X) * 65536), c_(2 * X), by_b_(2 * Ns * 65536) {}
  // |p| < 2^40.
  int64_t operator()(int64_t p) const { return -by_b_.div(a_ - p * c_); }
  // The same of a p that moves by dp or dp + 1 a step: the answer is -q.
  surface_math::TwoMoveQuotient follow(int64_t p, int64_t dp) const {
    return surface_math::TwoMoveQuotient(a_ - p * c_, -dp * c_, -(dp + 1) * c_, by_b_);
  }

 private:
  int64_t a_, c_;
  surface_math::FastDivisor by_b_;
};

// A primitive's rows run down the surface a row apart: every line of the
// span three rows below is asked for while this row is drawn. At HD sizes
// the planes outgrow the caches, and a span's line not asked for is a store
// miss that stalls the row.
inline void prefetch_rows_below(const RectSurface& s, size_t at, size_t size, size_t n = 1) {
  const size_t ahead = at + 3 * size_t(s.width);
  if (ahead + n <= size) {
    const uint8_t* p = s.pixels.data() + ahead;
    if (!s.marked()) {
      for (size_t k = 0; k < n; k += 64) __builtin_prefetch(p + k, 1);
      __builtin_prefetch(p + n - 1, 1);
      return;
    }
    const uint8_t* w = s.written.data() + ahead;
    for (size_t k = 0; k < n; k += 64) {
      __builtin_prefetch(p + k, 1);
      __builtin_prefetch(w + k, 1);
    }
    __builtin_prefetch(p + n - 1, 1);
    __builtin_prefetch(w + n - 1, 1);
  }
}

// Row `at` of the marks plane, or none on a surface that keeps no marks.
inline uint8_t* marks_at(uint8_t* marks, size_t at) { return marks ? marks + at : nullptr; }
inline void mark_run(uint8_t* row, int64_t begin, int64_t end) {
  if (row) raster::fill_run(row + begin, 1, size_t(end - begin));
}

inline void check_size(const RectSurface& s, const char* text) {
  if (s.width < 240 || s.height < 160) throw std::invalid_argument(text);
}

}  // namespace surface_detail

template <class Scene>
void draw_flat_triangle_surface(RectSurface& surface, const Scene& scene, const std::array<int32_t, 6>& xy,
                                uint32_t fill, SurfaceRows rows = {}) {
  using namespace surface_detail;
  check_size(surface, "Triangle surface below original resolution");
  const std::array<TriVertex, 3> p = sorted_surface_triangle(
      {TriVertex{xy[0], xy[1], 0, 0}, TriVertex{xy[2], xy[3], 0, 0}, TriVertex{xy[4], xy[5], 0, 0}},
      "Unclipped triangle surface input");
  if (p[0].y > 158 || p[0].y == p[2].y) return;
  const FlatRows draw_rows = flat_rows();
  walk_surface_triangle_parts(
      scene, p, surface.height, rows, [&](const SurfaceEdge& l, const SurfaceEdge& r, int64_t first, int64_t end) {
        const FlatRowsPart part{surface.pixels.data(), surface.marks(), surface.pixels.size(),
                                int64_t{surface.width}, l.x_at(first), r.x_at(first), 160 * l.dx, 160 * r.dx, fill};
        const int64_t refused = draw_rows(part, first, end);
        if (refused == end) return;
        if (l.x_at(refused) < 0 || r.x_at(refused) < 0) throw std::runtime_error("Negative triangle surface edge");
        throw std::runtime_error("Triangle surface span out of bounds");
      });
}

template <class Scene>
void draw_textured_triangle_surface(RectSurface& surface, const Scene& scene, uint32_t texels,
                                    const std::array<int32_t, 12>& words, SurfaceRows rows = {}) {
  using namespace surface_detail;
  using surface_math::floor_div;
  check_size(surface, "Textured surface below original resolution");
  if (texels == 0) return;
  if (surface.width == 240) {
    textured_surface_detail::NativeWriter<Scene> writer(surface, scene, words);
    draw_textured_triangle(writer, kPrivateVertexBase, texels);
    return;
  }
  std::array<TriVertex, 3> in{};
  for (int k = 0; k < 3; ++k) in[k] = {words[4 * k], words[4 * k + 1], words[4 * k + 2], words[4 * k + 3]};
  const std::array<TriVertex, 3> p = sorted_surface_triangle(in, "Unclipped textured surface triangle");
  if (p[0].y > 158 || p[0].y == p[2].y) return;
  const int64_t w = surface.width;
  const surface_math::FastDivisor by_h(surface.height);
  // Below 2^15 rows no edge term can wrap (|u|, |v| < 2^31 times 65536 * H)
  // and a part's quotients by H take the shorter forms below.
  const bool small_height = surface.height < (uint32_t{1} << 15);
  const double h_d = static_cast<double>(surface.height);
  const auto stepped_texels = surface_kernels().stepped_texels;
  const auto triangle_rows = surface_kernels().triangle_rows;
  uint8_t* const pixels = surface.pixels.data();
  uint8_t* const marks = surface.marks();
  const size_t plane_size = surface.pixels.size();
  // A part's rows are drawn in one loop over values of its own: pixel
  // stores may alias anything the walk's closures hold, which would be
  // read back from memory at every row.
  walk_surface_triangle_parts(scene, p, surface.height, rows, [&](const SurfaceEdge& l, const SurfaceEdge& r,
                                                                  int64_t first, int64_t end) {
    // The texture coordinates at the two edges, floor(edge / H), step down
    // the part by a fixed amount a row: one split per part instead of four
    // a row; the edges' x move by 160 slopes a row.
    // Terms below 2^52 take one double division a quotient
    // (small_floor_split), about half the instructions of FastDivisor's
    // estimate and its two corrections.
    auto edge_stepper = [&](int64_t base, int64_t num) {
      constexpr uint64_t kHalf = uint64_t{1} << 52;
      if (!small_height || uint64_t(base) + kHalf >= 2 * kHalf || uint64_t(num) + kHalf >= 2 * kHalf)
        return surface_math::FloorStepper(base, num, by_h);
      surface_math::FloorStepper f;
      f.den = by_h.divisor();
      surface_math::small_floor_split(base, f.den, h_d, f.q, f.r);
      surface_math::small_floor_split(num, f.den, h_d, f.dq, f.dr);
      return f;
    };
    surface_math::FloorStepper edge_ul = edge_stepper(l.u_at(first), 160 * l.du);
    surface_math::FloorStepper edge_vl = edge_stepper(l.v_at(first), 160 * l.dv);
    surface_math::FloorStepper edge_ur = edge_stepper(r.u_at(first), 160 * r.du);
    surface_math::FloorStepper edge_vr = edge_stepper(r.v_at(first), 160 * r.dv);
    int64_t lx = l.x_at(first), rx = r.x_at(first);
    const int64_t lx_step = 160 * l.dx, rx_step = 160 * r.dx;
    // The edge coordinates move linearly down a part, so their values on
    // its first and last rows bound every row's texels: when that box lies
    // in one region, one look-up serves the whole part.
    const int64_t last = end - 1;
    int64_t u_last_l, u_last_r, v_last_l, v_last_r;
    if (small_height) {
      // The last row's quotient is the first row's stepped end - 1 - first
      // times: the remainders' sum stays below H * H, one double division.
      const int64_t k = last - first;
      auto stepped = [&](const surface_math::FloorStepper& f) {
        int64_t q, rem;
        surface_math::small_floor_split(f.r + k * f.dr, f.den, h_d, q, rem);
        return f.q + k * f.dq + q;
      };
      u_last_l = stepped(edge_ul), u_last_r = stepped(edge_ur);
      v_last_l = stepped(edge_vl), v_last_r = stepped(edge_vr);
    } else {
      u_last_l = by_h.div(l.u_at(last)), u_last_r = by_h.div(r.u_at(last));
      v_last_l = by_h.div(l.v_at(last)), v_last_r = by_h.div(r.v_at(last));
    }
    const int64_t u_lo = std::min({edge_ul.q, edge_ur.q, u_last_l, u_last_r});
    const int64_t u_hi = std::max({edge_ul.q, edge_ur.q, u_last_l, u_last_r});
    const int64_t v_lo = std::min({edge_vl.q, edge_vr.q, v_last_l, v_last_r});
    const int64_t v_hi = std::max({edge_vl.q, edge_vr.q, v_last_l, v_last_r});
    const int64_t part_lo = (u_lo >> 16) + (v_lo >> 16) * 64;
    const int64_t part_hi = (u_hi >> 16) + (v_hi >> 16) * 64;
    const uint8_t* const part_direct =
        part_hi - part_lo < (int64_t{1} << 24)
            ? raster::texel_block(scene, int64_t{texels} + part_lo, int64_t{texels} + part_hi)
            : nullptr;
    // Likewise the part's widest span and largest coordinates bound its
    // rows' stepper terms: when those fit, no row needs checking; when the
    // texture's moves along a row are small too, its quotients by the span
    // are exact through doubles (small_floor_split). |t0| <= D on every row
    // (see below).
    auto magnitude = [](int64_t a) { return a < 0 ? -__int128{a} : __int128{a}; };
    const __int128 widest =
        std::max(magnitude(r.x_at(first) - l.x_at(first)), magnitude(r.x_at(last) - l.x_at(last)));
    auto terms_fit = [&](int64_t lo, int64_t hi) {
      return std::max(magnitude(lo), magnitude(hi)) * widest + (__int128{hi} - lo) * 0xA00000 < (__int128{1} << 61);
    };
    const bool part_terms_fit = widest < (int64_t{1} << 45) && terms_fit(u_lo, u_hi) && terms_fit(v_lo, v_hi);
    // |ur - ul| * t0 + span with t0 <= D, and |ur - ul| * 160 + span, below 2^52.
    const __int128 moves = std::max(__int128{u_hi} - u_lo, __int128{v_hi} - v_lo);
    const bool part_small_moves = part_terms_fit && moves * 0xA00000 + widest < (__int128{1} << 52);
    int64_t i = first;
    if (triangle_rows && part_direct && part_small_moves) {
      const TriangleRowsPart lanes{pixels, marks, plane_size, w, part_direct, part_lo, part_hi - part_lo, edge_ul.den,
                                   lx_step, rx_step, {edge_ul.dq, edge_vl.dq, edge_ur.dq, edge_vr.dq},
                                   {edge_ul.dr, edge_vl.dr, edge_ur.dr, edge_vr.dr}};
      TriangleRowsAt at{i, lx, rx, {edge_ul.q, edge_vl.q, edge_ur.q, edge_vr.q},
                        {edge_ul.r, edge_vl.r, edge_ur.r, edge_vr.r}};
      triangle_rows(lanes, at, end);
      // The rows it left (from an edge out of its bounds) go row by row.
      i = at.i;
      lx = at.lx;
      rx = at.rx;
      surface_math::FloorStepper* edges[] = {&edge_ul, &edge_vl, &edge_ur, &edge_vr};
      for (int a = 0; a < 4; ++a) {
        edges[a]->q = at.q[a];
        edges[a]->r = at.r[a];
      }
    }
    for (; i < end;
         ++i, lx += lx_step, rx += rx_step, edge_ul.step(), edge_vl.step(), edge_ur.step(), edge_vr.step()) {
      if (lx < 0 || rx < 0) throw std::runtime_error("Negative triangle surface edge");
      if (!(lx < rx)) continue;
      // Both edges are at or right of 0 here, so the floors are plain quotients.
      constexpr int64_t D = 0xA00000;
      const int64_t xs = std::min<int64_t>(int64_t(uint64_t(lx) / D), w);
      const int64_t xe = std::min<int64_t>(int64_t((uint64_t(rx) + D / 2) / D), w);
      if (xe <= xs) continue;
      const int64_t ul = edge_ul.q, ur = edge_ur.q;
      const int64_t vl = edge_vl.q, vr = edge_vr.q;
      const int64_t span = rx - lx;
      uint8_t* px = pixels + size_t(i) * size_t(w);
      uint8_t* wr = marks_at(marks, size_t(i) * size_t(w));
      prefetch_rows_below(surface, size_t(i) * size_t(w) + size_t(xs), plane_size, size_t(xe - xs));
      auto texel = [&](int64_t u, int64_t v) {
        return scene.read8(texels + static_cast<uint32_t>(u >> 16) + static_cast<uint32_t>(v >> 16) * 64);
      };
      // t is 0 up to the first centre past the left edge, then grows by D a
      // column until it reaches the span: a run of the left texel, the stepped
      // quotients, a run of the right texel. The first centre past the edge is
      // floor((lx - D / 2) / D) + 1, so 0 < t0 <= D.
      const int64_t lead_end = std::clamp<int64_t>(int64_t((uint64_t(lx) + D / 2) / D), xs, xe);
      const int64_t t0 = lead_end * D + D / 2 - lx;
      const int64_t inner_end =
          lead_end < xe && t0 < span ? std::min(xe, lead_end + int64_t((uint64_t(span - t0) + D - 1) / D)) : lead_end;
      // The texel box holds every texel of the row; when it lies in one region
      // nothing can fail and the row is drawn in one pass.
      int64_t box_lo = part_lo;
      const uint8_t* direct = part_direct;
      if (!direct) {
        box_lo = (std::min(ul, ur) >> 16) + (std::min(vl, vr) >> 16) * 64;
        const int64_t box_hi = (std::max(ul, ur) >> 16) + (std::max(vl, vr) >> 16) * 64;
        direct = box_hi - box_lo < (int64_t{1} << 24)
                     ? raster::texel_block(scene, int64_t{texels} + box_lo, int64_t{texels} + box_hi)
                     : nullptr;
      }
      // The texel's own coordinate U = floor((ul + q) / 65536) is
      // floor((ul * span + (ur - ul) * t) / (65536 * span)): one stepper per
      // axis over that denominator, combined into one index. Its terms are
      // kept below 2^61 so that the steppers' sums cannot overflow; rows
      // beyond that (or whose terms overflow on the way) take the wide path,
      // which gives the same texels.
      int64_t nu = 0, su = 0, nv = 0, sv = 0;
      auto numerators = [&](int64_t e0, int64_t e1, int64_t& n, int64_t& s) {
        int64_t diff, a, b;
        constexpr int64_t kFits = int64_t{1} << 61;
        const int wrapped = int{__builtin_sub_overflow(e1, e0, &diff)} | int{__builtin_mul_overflow(e0, span, &a)} |
                            int{__builtin_mul_overflow(diff, t0, &b)} | int{__builtin_add_overflow(a, b, &n)} |
                            int{__builtin_mul_overflow(diff, D, &s)};
        return !wrapped && n < kFits && n > -kFits && s < kFits && s > -kFits;
      };
      // Where the part's terms fit they are made only on the path that uses them.
      const bool fits = part_terms_fit ||
                        (span < (int64_t{1} << 45) && numerators(ul, ur, nu, su) && numerators(vl, vr, nv, sv));
      auto plain_numerators = [&] {
        if (!part_terms_fit) return;
        nu = ul * span + (ur - ul) * t0;
        su = (ur - ul) * D;
        nv = vl * span + (vr - vl) * t0;
        sv = (vr - vl) * D;
      };
      if (direct && fits) {
        const int64_t d = span << 16;
        const int64_t n = inner_end - lead_end;
        // The runs of the edge texels are at most one pixel each (lead_end
        // is xs or xs + 1; the pixel past inner_end has its centre at or
        // past rx, and the next one is at xe or beyond), and the box holds
        // both texels. With stepped pixels between them both are stored
        // unconditionally: where a run is empty its pixel is a stepped one,
        // written again by the pass.
        const uint8_t left = direct[(ul >> 16) + (vl >> 16) * 64 - box_lo];
        const uint8_t right = direct[(ur >> 16) + (vr >> 16) * 64 - box_lo];
        if (n <= 0) {
          if (lead_end > xs) px[xs] = left;
          if (xe > inner_end) px[xe - 1] = right;
        } else {
          px[xs] = left;
          px[xe - 1] = right;
          int64_t u0, ru, du, dru, v0, rv, dv, drv;
          if (part_small_moves) {
            // nu = ul * span + g * t0 with g = ur - ul; g * t0 = q * span + r
            // makes it m * span + r with m = ul + q, whose low 16 bits times
            // span, plus r, stay below d: the quotient is m >> 16. su = g * D
            // is (g * 160) * 65536, so its quotient is that of g * 160 by span.
            const double span_d = static_cast<double>(span);
            auto axis = [&](int64_t e0, int64_t e1, int64_t& q0, int64_t& r0, int64_t& dq, int64_t& dr) {
              const int64_t g = e1 - e0;
              int64_t q, r;
              surface_math::small_floor_split(g * t0, span, span_d, q, r);
              const int64_t m = e0 + q;
              q0 = m >> 16;
              r0 = (m & 0xFFFF) * span + r;
              surface_math::small_floor_split(g * 160, span, span_d, dq, dr);
              dr <<= 16;
            };
            axis(ul, ur, u0, ru, du, dru);
            axis(vl, vr, v0, rv, dv, drv);
          } else {
            plain_numerators();
            const surface_math::FastDivisor by_d(d);
            by_d.split_near(nu, u0, ru);
            by_d.split_near(su, du, dru);
            by_d.split_near(nv, v0, rv);
            by_d.split_near(sv, dv, drv);
          }
          // Short rows too: the vector pass's set-up costs less than a choice
          // by the row's length, which changes from row to row.
          stepped_texels(px + lead_end, n, direct, u0 + v0 * 64 - box_lo, du + dv * 64, ru, dru, rv, drv, d);
        }
        mark_run(wr, xs, xe);
        continue;
      }
      if (lead_end > xs) {
        raster::fill_run(px + xs, texel(ul, vl), size_t(lead_end - xs));
        mark_run(wr, xs, lead_end);
      }
      int64_t j = lead_end;
      if (inner_end > j) {
        surface_math::FloorStepper us(__int128(ur - ul) * t0, __int128(ur - ul) * D, span);
        surface_math::FloorStepper vs(__int128(vr - vl) * t0, __int128(vr - vl) * D, span);
        for (; j < inner_end; ++j) {
          px[j] = direct ? direct[((ul + us.q) >> 16) + ((vl + vs.q) >> 16) * 64 - box_lo]
                         : texel(ul + us.q, vl + vs.q);
          if (wr) wr[j] = 1;
          us.step();
          vs.step();
        }
      }
      if (j < xe) {
        raster::fill_run(px + j, texel(ur, vr), size_t(xe - j));
        mark_run(wr, j, xe);
      }
    }
  });
}

namespace surface_detail {

// floor(m * clamp(off + k * step, 0, last) / d) for k in [0, n), handed out
// in up to three phases (offsets below 0, within [0, last], past last) as a
// stepper each, constant in the clamped phases: the clamps are counted out
// once, not tested at every k.
class ClampedQuotients {
 public:
  ClampedQuotients(int64_t m, int64_t off, int64_t step, int64_t last, const surface_math::FastDivisor& by, int64_t n)
      : m_(m), off_(off), step_(step), last_(last), n_(n), by_(by) {}
  // The next phase's k in [begin, end) with q at begin (q.step() moves it
  // on a k); false when none is left.
  bool next_phase(int64_t& begin, int64_t& end, surface_math::FloorStepper& q) {
    while (k_ < n_) {
      const int phase = phase_++;
      const int64_t off = off_ + k_ * step_;
      begin = k_;
      if (phase == 0) {
        if (off >= 0) continue;
        end = std::min(n_, (step_ - 1 - off) / step_);
        q = surface_math::FloorStepper();
      } else if (phase == 1) {
        if (off > last_) continue;
        end = std::min(n_, k_ + (last_ - off) / step_ + 1);
        q = surface_math::FloorStepper(m_ * off, m_ * step_, by_);
      } else {
        end = n_;
        q = surface_math::FloorStepper();
        q.q = by_.div(m_ * last_);
      }
      k_ = end;
      return true;
    }
    return false;
  }

 private:
  int64_t m_, off_, step_, last_, n_;
  const surface_math::FastDivisor& by_;
  int64_t k_ = 0;
  int phase_ = 0;
};

}  // namespace surface_detail

// r = [x0, y0, x1, y1, ua, va, ub, vb].
template <class Scene>
void draw_rect_surface(RectSurface& surface, const Scene& scene, uint32_t texels, int32_t row_shift,
                       const std::array<int32_t, 8>& r, SurfaceRows rows = {}) {
  using surface_math::clamp64;
  using surface_math::floor_div;
  for (int k = 0; k < 4; ++k) {
    if (static_cast<uint32_t>(r[k]) > 240 || static_cast<uint32_t>(r[4 + k]) > 128) {
      throw std::invalid_argument("Unprepared rectangle");
    }
  }
  if (row_shift < 5 || row_shift > 7) throw std::invalid_argument("Unsupported rectangle");
  const auto [x0, y0, x1, y1, ua, va, ub, vb] = r;
  if (x0 == x1 || y0 >= std::min(y1, 159) || y1 <= y0) return;
  const int64_t n = x1 > x0 ? x1 - x0 : x0 - x1;
  const int64_t rw = raster::reciprocal(scene, int32_t(n));
  const int64_t rh = raster::reciprocal(scene, y1 - y0);
  int64_t du = (ub - ua) * rw;
  if (x1 < x0) du = -du;
  const int64_t x_left = x1 < x0 ? x1 : x0, x_right = x1 < x0 ? x0 : x1;
  const int64_t u_left = x1 < x0 ? ub : ua;
  const int64_t W = surface.width, H = surface.height;
  const int64_t row_begin = std::max<int64_t>({0, floor_div<int64_t>(2 * H * y0 + 159, 320), rows.begin});
  const int64_t row_end =
      std::min<int64_t>({H, floor_div<int64_t>(2 * H * std::min(y1, 159) + 158, 320), rows.end});
  const int64_t col_begin = std::max<int64_t>(0, floor_div<int64_t>(2 * W * x_left + 238, 480));
  const int64_t col_end = std::min<int64_t>(W, floor_div<int64_t>(2 * W * x_right + 238, 480));
  if (row_begin >= row_end || col_begin >= col_end) return;
  const surface_math::FastDivisor by_2w(2 * W), by_2h(2 * H);
  // Texel columns are the same on every row: worked out once.
  uint16_t columns[4096];
  surface_detail::ClampedQuotients column_at(du, 480 * col_begin + 240 - W - 2 * W * x_left, 480, (n - 1) * 2 * W,
                                             by_2w, col_end - col_begin);
  {
    int64_t begin, end;
    surface_math::FloorStepper phase_q;
    while (column_at.next_phase(begin, end, phase_q)) {
      surface_math::FloorStepper q = phase_q;
      for (int64_t i = col_begin + begin; i < col_begin + end; ++i, q.step()) {
        columns[i] = static_cast<uint16_t>(u_left + (q.q >> 16));
      }
    }
  }
  uint16_t column_min = 0xFFFF, column_max = 0;
  for (int64_t i = col_begin; i < col_end; ++i) {
    column_min = std::min(column_min, columns[i]);
    column_max = std::max(column_max, columns[i]);
  }
  const int64_t dv = (vb - va) * rh;
  const size_t n_cols = size_t(col_end - col_begin);
  // Texture coordinates run from 0 to 128, so a row's texels nearly always
  // span at most 128 bytes: the columns as offsets into a copy of them,
  // looked up a vector at a time.
  const bool by_table = column_max - column_min < 128;
  uint8_t offsets[4096];
  if (by_table) {
    for (int64_t i = col_begin; i < col_end; ++i) offsets[i] = static_cast<uint8_t>(columns[i] - column_min);
  }
  const TableRows table_rows_of = table_rows();
  uint8_t* const marks = surface.marks();
  const TableRowsPart table_part{surface.pixels.data(), marks, surface.pixels.size(), W, col_begin,
                                 int64_t(n_cols),       offsets + col_begin,   int64_t{column_max - column_min} + 1};
  // The texel row of each HD row in turn, from row_begin.
  surface_detail::ClampedQuotients row_at(dv, 320 * row_begin + 160 - (2 * y0 + 1) * H, 320,
                                          int64_t(y1 - y0 - 1) * 2 * H, by_2h, row_end - row_begin);
  const int32_t v_top = va;
  // Rows that read the same texel row come in runs (an HD row is a few
  // native rows' fraction): each run's texels are taken once. A run may go
  // on from one phase into the next.
  int64_t phase_begin, phase_end, j = row_begin;
  uint16_t row = 0;
  surface_math::FloorStepper phase_q;
  for (bool first = true; row_at.next_phase(phase_begin, phase_end, phase_q); first = false) {
    surface_math::FloorStepper row_q = phase_q;  // a copy of its own stays in registers
    if (first) row = static_cast<uint16_t>(v_top + (row_q.q >> 16));
    const int64_t rows_end = row_begin + phase_end;
    for (int64_t run_end = row_begin + phase_begin;;) {
      uint16_t next = row;
      while (run_end < rows_end && (next = static_cast<uint16_t>(v_top + (row_q.q >> 16))) == row) {
        ++run_end;
        row_q.step();
      }
      if (run_end == rows_end && rows_end < row_end) break;
      const uint32_t base = texels + (uint32_t{row} << row_shift);
      const uint8_t* direct = raster::texel_block(scene, int64_t{base} + column_min, int64_t{base} + column_max);
      if (direct && by_table) {
        table_rows_of(table_part, direct, j, run_end);
      } else {
        for (int64_t k = j; k < run_end; ++k) {
          uint8_t* px = surface.pixels.data() + size_t(k) * size_t(W);
          uint8_t* wr = surface_detail::marks_at(marks, size_t(k) * size_t(W));
          surface_detail::prefetch_rows_below(surface, size_t(k) * size_t(W) + size_t(col_begin), surface.pixels.size(),
                                              n_cols);
          if (k > j) {  // the same texels as the row above
            std::memcpy(px + col_begin, px - W + col_begin, n_cols);
            surface_detail::mark_run(wr, col_begin, col_end);
          } else if (direct) {
            for (int64_t i = col_begin; i < col_end; ++i) px[i] = direct[columns[i] - column_min];
            surface_detail::mark_run(wr, col_begin, col_end);
          } else {
            for (int64_t i = col_begin; i < col_end; ++i) {
              px[i] = scene.read8(base + columns[i]);
              if (wr) wr[i] = 1;
            }
          }
        }
      }
      if (run_end == row_end) break;
      j = run_end;
      row = next;
    }
  }
}

template <class Scene>
void draw_textured_quad_surface(RectSurface& surface, const Scene& scene, uint32_t texels,
                                const std::array<int32_t, 16>& words, bool column, SurfaceRows rows = {}) {
  using surface_math::clamp64;
  surface_detail::check_size(surface, "Textured surface below original resolution");
  if (texels == 0) return;
  if (surface.width == 240) {
    textured_surface_detail::NativeWriter<Scene> writer(surface, scene, words);
    draw_textured_quad(writer, kPrivateVertexBase, texels, column);
    return;
  }
  const raster::QuadSetup q =
      raster::setup_quad(scene, words, column, "Unordered textured surface quad", "Invalid textured surface quad width");
  const int64_t I = column ? surface.width : surface.height;
  const int64_t X = column ? surface.height : surface.width;
  const int64_t Np = column ? 240 : 160, Ns = column ? 160 : 240;
  const int64_t G = Np * 65536;
  // The quad's set-up divides some twenty numbers by G, 2I and sd: as
  // integer divisions they cost a few hundred cycles a quad.
  const surface_math::FastDivisor by_g(G);
  // Row-mode lines are surface rows; column-mode lines are clipped to the rows.
  const int64_t first =
      std::max<int64_t>({0, by_g.div(I * q.p0 * 65536 + G / 2 - 1), column ? 0 : rows.begin});
  const int64_t last =
      std::min<int64_t>({I, by_g.div(I * (int64_t(q.p3) + 1) * 65536 + G / 2 - 1), column ? INT64_MAX : rows.end});
  const int64_t pixel_begin = column ? std::max<int64_t>(rows.begin, 0) : 0;
  const int64_t pixel_end = column ? std::min<int64_t>(rows.end, X) : X;
  if (first >= last || pixel_begin >= pixel_end) return;  // a band the quad misses
  const int64_t start0 = int32_t(raster::shl(q.s0, 16) | 0x8000), end0 = int32_t(raster::shl(q.s1, 16) | 0x8000);
  const int64_t u00 = int32_t(raster::shl(q.u0, 16) | 0x8000), v00 = int32_t(raster::shl(q.v0, 16) | 0x8000);
  const int64_t two_i = 2 * I;
  const int64_t sd = Ns * 65536;
  const surface_math::FastDivisor by_two_i(two_i), by_sd(sd);
  const size_t W = surface.width;
  uint8_t* const marks = surface.marks();
  const int64_t* position = surface_detail::hd_native_positions(X, Ns);
  const SurfaceKernels& kernels = surface_kernels();
  const bool step_u = q.U, step_v = !(q.U && !q.V);
  struct Line {
    int64_t js, je, u, v, du, dv, s0, len;
    bool narrow;  // du * o and dv * o fit in 64 bits
  };
  // The six quotients floor(a * step / 2I) of a line follow a, which grows
  // by 2 Np a line until it is clamped: one split each where a run starts,
  // a carry a line after that.
  // The pixel bounds floor((sd / 2 - 1 + X * (start -+ 0x8000)) / sd)
  // follow start and end, which move by their quotient step or one more a
  // line.
  surface_math::QuadLineSteps steps;
  const int64_t offsets[6] = {start0, end0, u00, v00, q.du_a, q.dv_a};
  int64_t steps_a = -1;
  auto a_of = [&](int64_t i) {
    return clamp64((2 * i + 1) * Np - (2 * int64_t(q.p0) + 1) * I, 0, int64_t(q.p3 - q.p0) * two_i);
  };
  // Both lambdas are called from the row and the column loop, and out of
  // line each call built the line in memory and read it back: forced
  // inline, the line stays in registers.
  const int64_t a_last = int64_t(q.p3 - q.p0) * two_i;
  auto line_at = [&](int64_t i) __attribute__((always_inline)) {
    Line l{};
    const int64_t a = a_of(i);
    int64_t start, end, js_at, je_at;
    if (a == 0 || a == a_last) {
      // A line clamped to the quad's first or last has whole terms (a * step
      // / 2I is 0 or (p3 - p0) * step): made here, it leaves the steppers
      // alone, which would otherwise be set up again for it and for the
      // first line after it.
      const int64_t n = a == 0 ? 0 : int64_t(q.p3 - q.p0);
      start = start0 + n * q.start_step;
      end = end0 + n * q.end_step;
      l.u = u00 + n * q.u_step;
      l.v = v00 + n * q.v_step;
      l.du = q.du_a + n * q.du_change;
      l.dv = q.dv_a + n * q.dv_change;
      js_at = by_sd.div((sd / 2 - 1) + X * (start - 0x8000));
      je_at = by_sd.div((sd / 2 - 1) + X * (end + 0x8000));
    } else {
      if (a != steps_a) {
        if (steps_a >= 0 && a == steps_a + 2 * Np) {
          steps.step();
        } else {
          auto stepper = [&](int32_t step) { return surface_math::FloorStepper(a * step, 2 * Np * step, by_two_i); };
          const surface_math::FloorStepper f[6] = {stepper(q.start_step), stepper(q.end_step),  stepper(q.u_step),
                                                   stepper(q.v_step),     stepper(q.du_change), stepper(q.dv_change)};
          auto bound = [&](int64_t at, int64_t dq) {
            return surface_math::TwoMoveQuotient((sd / 2 - 1) + X * at, X * dq, X * (dq + 1), by_sd);
          };
          steps.seed(f, bound(start0 + f[0].q - 0x8000, f[0].dq), bound(end0 + f[1].q + 0x8000, f[1].dq), offsets);
        }
        steps_a = a;
      }
      start = steps.start();
      end = steps.end();
      l.u = steps.term(0);
      l.v = steps.term(1);
      l.du = steps.term(2);
      l.dv = steps.term(3);
      js_at = steps.js();
      je_at = steps.je();
    }
    l.js = clamp64(js_at, pixel_begin, X);
    l.je = std::min<int64_t>(pixel_end, je_at);
    if (l.je < 0 || l.je <= l.js) l.je = l.js = 0;
    if (q.reduced) {
      l.u >>= 6;
      l.v >>= 6;
    }
    l.s0 = start < 32769 ? 0 : start - 0x8000;
    l.len = end - l.s0 < 32769 ? 0 : end - l.s0 - 0x8000;
    constexpr int64_t k31 = int64_t{1} << 31;
    l.narrow = l.len < k31 && l.du > -k31 && l.du < k31 && l.dv > -k31 && l.dv < k31;
    return l;
  };
  // u and v of pixel j: the texel offset o along the line, floor(d * o / 65536).
  auto uv_at = [&](const Line& l, int64_t j, int64_t& uu, int64_t& vv) {
    const int64_t o = clamp64(position[j] - l.s0, 0, l.len);
    if (l.narrow) {
      uu = step_u ? l.u + ((l.du * o) >> 16) : l.u;
      vv = step_v ? l.v + ((l.dv * o) >> 16) : l.v;
    } else {
      uu = step_u ? l.u + int64_t((__int128(l.du) * o) >> 16) : l.u;
      vv = step_v ? l.v + int64_t((__int128(l.dv) * o) >> 16) : l.v;
    }
  };
  auto texel_address = [&](int64_t uu, int64_t vv) {
    return texels + static_cast<uint32_t>(uu >> 16) + static_cast<uint32_t>(vv >> 16) * 64;
  };
  // The line's texels straight from one region into out[j * stride] for j
  // in [js, je); false when they are not all in one (then they are read one
  // by one).
  // A line's u and v lie between their values at its ends, and those lie
  // between the quad's first and last lines' (the line terms move one way
  // down the quad) widened by the largest move along a line: when that box
  // lies in one region, one look-up serves every line.
  const uint8_t* quad_block = nullptr;
  int64_t quad_lo = 0;
  if (first < last) {
    const int64_t a0 = a_of(first), a1 = a_of(last - 1);
    auto term = [&](int64_t a, int32_t step) { return by_two_i.div(a * step); };
    if (column) {
      // A band of rows that no line reaches is left at once: every line's
      // pixels lie between the bounds of the lowest start and the highest
      // end, and those are the first or the last line's (the terms move one
      // way down the quad).
      const int64_t start_lo = start0 + std::min(term(a0, q.start_step), term(a1, q.start_step));
      const int64_t end_hi = end0 + std::max(term(a0, q.end_step), term(a1, q.end_step));
      const int64_t js_lo = by_sd.div((sd / 2 - 1) + X * (start_lo - 0x8000));
      const int64_t je_hi = by_sd.div((sd / 2 - 1) + X * (end_hi + 0x8000));
      if (je_hi <= pixel_begin || js_lo >= pixel_end) return;
    }
    auto s0_of = [&](int64_t a) {
      const int64_t start = start0 + term(a, q.start_step);
      return start < 32769 ? 0 : start - 0x8000;
    };
    const int64_t end_hi = end0 + std::max(term(a0, q.end_step), term(a1, q.end_step));
    const int64_t s0_lo = std::min(s0_of(a0), s0_of(a1));
    const int64_t len_hi = end_hi - s0_lo < 32769 ? 0 : end_hi - s0_lo - 0x8000;
    auto axis = [&](int64_t base, int32_t step, int32_t d_base, int32_t change, bool moves, int64_t& lo,
                    int64_t& hi) {
      int64_t b0 = base + term(a0, step), b1 = base + term(a1, step);
      if (q.reduced) {
        b0 >>= 6;
        b1 >>= 6;
      }
      lo = std::min(b0, b1);
      hi = std::max(b0, b1);
      if (!moves) return;
      const int64_t d0 = d_base + term(a0, change), d1 = d_base + term(a1, change);
      lo += int64_t(std::min<__int128>(__int128(std::min(d0, d1)) * len_hi, 0) >> 16);
      hi += int64_t(std::max<__int128>(__int128(std::max(d0, d1)) * len_hi, 0) >> 16);
    };
    int64_t u_lo, u_hi, v_lo, v_hi;
    axis(u00, q.u_step, q.du_a, q.du_change, step_u, u_lo, u_hi);
    axis(v00, q.v_step, q.dv_a, q.dv_change, step_v, v_lo, v_hi);
    constexpr int64_t k45 = int64_t{1} << 45;
    if (u_lo > -k45 && u_hi < k45 && v_lo > -k45 && v_hi < k45) {
      quad_lo = int64_t{texels} + (u_lo >> 16) + (v_lo >> 16) * 64;
      const int64_t hi = int64_t{texels} + (u_hi >> 16) + (v_hi >> 16) * 64;
      if (hi - quad_lo < (int64_t{1} << 24)) quad_block = raster::texel_block(scene, quad_lo, hi);
    }
  }
  // Whether linear_texels takes the line's terms.
  auto in_kernel = [](const Line& l) {
    constexpr int64_t k45 = int64_t{1} << 45, k40 = int64_t{1} << 40;
    return l.narrow && l.u > -k45 && l.u < k45 && l.v > -k45 && l.v < k45 && l.s0 > -k40 && l.s0 < k40;
  };
  auto direct_line = [&](const Line& l, uint8_t* out, size_t stride) __attribute__((always_inline)) {
    const uint8_t* block = quad_block;
    int64_t lo = quad_lo;
    if (!block) {
      int64_t ua, va, ub, vb;
      uv_at(l, l.js, ua, va);
      uv_at(l, l.je - 1, ub, vb);
      lo = int64_t{texels} + (std::min(ua, ub) >> 16) + (std::min(va, vb) >> 16) * 64;
      const int64_t hi = int64_t{texels} + (std::max(ua, ub) >> 16) + (std::max(va, vb) >> 16) * 64;
      block = hi - lo < (int64_t{1} << 24) ? raster::texel_block(scene, lo, hi) : nullptr;
      if (!block) return false;
    }
    const int64_t base = int64_t{texels} - lo;
    if (in_kernel(l)) {
      // uv_at in the kernel, o clamped there too: the runs before s0 and
      // past s0 + len (one texel each) take no search and no loop of their
      // own. (u + floor(su * o / 2^16)) >> 16 is (u * 2^16 + su * o) >> 32.
      kernels.linear_texels(out + size_t(l.js) * stride, stride, position + l.js, l.je - l.js, block, l.s0, l.len,
                            l.u * 65536, step_u ? l.du : 0, l.v * 65536, step_v ? l.dv : 0,
                            static_cast<int32_t>(base));
      return true;
    }
    for (int64_t j = l.js; j < l.je; ++j) {
      int64_t uu, vv;
      uv_at(l, j, uu, vv);
      out[size_t(j) * stride] = block[base + (uu >> 16) + (vv >> 16) * 64];
    }
    return true;
  };
  auto terms = [&](const Line& l) {
    return LinearLine{l.s0, l.len, l.u * 65536, step_u ? l.du : 0, l.v * 65536, step_v ? l.dv : 0};
  };
  if (!column) {
    auto row_line = [&](const Line& l, int64_t i) {
      uint8_t* px = surface.pixels.data() + size_t(i) * W;
      uint8_t* wr = surface_detail::marks_at(marks, size_t(i) * W);
      surface_detail::prefetch_rows_below(surface, size_t(i) * W + size_t(l.js), surface.pixels.size(), size_t(l.je - l.js));
      if (direct_line(l, px, 1)) {
        surface_detail::mark_run(wr, l.js, l.je);
        return;
      }
      for (int64_t j = l.js; j < l.je; ++j) {
        int64_t uu, vv;
        uv_at(l, j, uu, vv);
        px[j] = scene.read8(texel_address(uu, vv));
        if (wr) wr[j] = 1;
      }
    };
    const auto rows_kernel = quad_block ? kernels.linear_rows : nullptr;
    if (!rows_kernel) {
      for (int64_t i = first; i < last; ++i) {
        const Line l = line_at(i);
        if (l.je > l.js) row_line(l, i);
      }
      return;
    }
    // Lines the kernel takes are drawn a run at a time: their terms first,
    // with no call between them to spill the line steppers, then one call
    // that draws, marks and prefetches the run. Each line has its own row,
    // so one drawn out of turn (any other) changes nothing.
    constexpr int kRun = 16;
    LinearRow run[kRun];
    int held = 0;
    const LinearRowPlanes planes{surface.pixels.data(), marks,      surface.pixels.size(),
                                 W,                     position,   quad_block,
                                 static_cast<int32_t>(int64_t{texels} - quad_lo)};
    for (int64_t i = first; i < last; ++i) {
      const Line l = line_at(i);
      if (l.je <= l.js) continue;
      if (!in_kernel(l)) {
        row_line(l, i);
        continue;
      }
      run[held++] = LinearRow{i * int64_t(W), l.js, l.je, terms(l)};
      if (held == kRun) {
        rows_kernel(planes, run, held);
        held = 0;
      }
    }
    if (held) rows_kernel(planes, run, held);
    return;
  }
  // Column mode: lines are surface columns. A block of them is drawn into a
  // buffer, one buffer row per surface row, and merged into the surface a
  // row at a time, which the cache prefers.
  constexpr int kBlock = kMergeLines;
  // A row ahead of the first, which the merge of the surface's last columns
  // reads (and masks out).
  alignas(64) uint8_t buffer_rows[4096 + 1][kBlock];
  uint8_t(*const buffer)[kBlock] = buffer_rows + 1;
  // The held lines' pixel ranges (empty ones as 0..0), as the merge takes
  // them, and the block's rows they cover.
  alignas(64) int16_t js[kBlock] = {}, je[kBlock] = {};
  int64_t lo = X, hi = 0;
  int64_t held_first = first;
  int held_count = 0;
  auto flush = [&] {
    for (int k = held_count; k < kBlock; ++k) js[k] = je[k] = 0;
    uint8_t* px = surface.pixels.data() + size_t(held_first);
    uint8_t* wr = surface_detail::marks_at(marks, size_t(held_first));
    if (held_first + kBlock <= int64_t(W)) {
      kernels.merge_lines(px, wr, W, surface.height, buffer, lo, hi, js, je);
    } else {
      // A block over the surface's last columns is merged as the block of
      // the row's last kBlock bytes, its lines moved along by the columns it
      // overhangs and those before them crossed by none, where they went a
      // pixel at a time (about 3 % of the quad function's own time at 1620).
      const int shift = int(held_first + kBlock - int64_t(W));
      alignas(32) int16_t shifted_js[kBlock] = {}, shifted_je[kBlock] = {};
      for (int k = 0; k + shift < kBlock; ++k) {
        shifted_js[k + shift] = js[k];
        shifted_je[k + shift] = je[k];
      }
      // The shifted block starts inside the row ahead: counted from the whole
      // buffer, since a step back from its first row leaves that row's array.
      kernels.merge_lines(px - shift, wr ? wr - shift : nullptr, W, surface.height,
                          reinterpret_cast<const uint8_t(*)[kBlock]>(
                              reinterpret_cast<const uint8_t*>(buffer_rows) + (kBlock - shift)),
                          lo, hi, shifted_js, shifted_je);
    }
    held_count = 0;
    lo = X;
    hi = 0;
  };
  // Neighbouring lines whose texels all lie in the quad's block are drawn
  // two in a pass where the build has one: a line that could be is held
  // back until the next is known.
  const auto pairs = quad_block ? kernels.linear_texel_pairs : nullptr;
  Line waiting{};
  bool is_waiting = false;
  auto draw_waiting = [&] {
    if (!is_waiting) return;
    is_waiting = false;
    direct_line(waiting, &buffer[0][held_count - 1], kBlock);  // true: the quad's block holds its texels
  };
  // The block's rows in the planes are fetched while its lines are drawn,
  // two rows a line over the first drawn line's range: by the merge they are
  // in the cache, where the merge's own look ahead of three rows left it
  // waiting on most of them. Blocks over the last columns are merged as the
  // row's last kBlock bytes, and those are fetched.
  int64_t fetch_at = 0, fetch_end = 0;
  bool fetch_armed = false;
  uint8_t* const plane = surface.pixels.data();
  for (int64_t i = first; i < last; ++i) {
    if (held_count == kBlock) flush();  // none is waiting: a line waits only with a column after it
    if (held_count == 0) {
      held_first = i;
      fetch_armed = true;
    }
    const Line l = line_at(i);
    if (fetch_armed && l.je > l.js) {
      fetch_armed = false;
      fetch_at = l.js;
      fetch_end = l.je;
    }
    const size_t fetch_column = std::min(size_t(held_first), W - kBlock);
    for (int r = 0; r < 2 && fetch_at < fetch_end; ++r, ++fetch_at) {
      const size_t at = size_t(fetch_at) * W + fetch_column;
      __builtin_prefetch(plane + at, 1);
      __builtin_prefetch(plane + at + (kBlock - 1), 1);
      if (marks) {
        __builtin_prefetch(marks + at, 1);
        __builtin_prefetch(marks + at + (kBlock - 1), 1);
      }
    }
    if (l.je <= l.js) {
      draw_waiting();
      js[held_count] = je[held_count] = 0;
      ++held_count;
      continue;
    }
    js[held_count] = static_cast<int16_t>(l.js);
    je[held_count] = static_cast<int16_t>(l.je);
    if (pairs && in_kernel(l)) {
      if (is_waiting) {
        // Both over the rows either covers (the merge takes each column's
        // own), unless they overlap too little for one pass to pay.
        const int64_t from = std::min(waiting.js, l.js), to = std::max(waiting.je, l.je);
        if (2 * (to - from) <= (waiting.je - waiting.js) + (l.je - l.js) + 16) {
          is_waiting = false;
          pairs(&buffer[from][held_count - 1], position + from, to - from, quad_block, terms(waiting), terms(l),
                static_cast<int32_t>(int64_t{texels} - quad_lo));
          lo = std::min(lo, l.js);
          hi = std::max(hi, l.je);
          ++held_count;
          continue;
        }
        draw_waiting();
      }
      if (held_count + 1 < kBlock) {
        waiting = l;
        is_waiting = true;
        lo = std::min(lo, l.js);
        hi = std::max(hi, l.je);
        ++held_count;
        continue;
      }
    }
    draw_waiting();
    if (direct_line(l, &buffer[0][held_count], kBlock)) {
      lo = std::min(lo, l.js);
      hi = std::max(hi, l.je);
      ++held_count;
      continue;
    }
    flush();
    for (int64_t j = l.js; j < l.je; ++j) {
      int64_t uu, vv;
      uv_at(l, j, uu, vv);
      surface.pixels[size_t(j) * W + size_t(i)] = scene.read8(texel_address(uu, vv));
      if (marks) marks[size_t(j) * W + size_t(i)] = 1;
    }
  }
  draw_waiting();
  flush();
}

}  // namespace velt
