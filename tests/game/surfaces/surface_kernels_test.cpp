// The AVX2 and AVX-512 texel index passes against the baseline ones, over lengths around
// the vector width and carries near their limits, the table pass, and the
// fast floor divisions against the plain one.
#include "game/surfaces/surface_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "game/surfaces/surface_rasteriser.h"

namespace velt {
namespace {

void expect_indices_equal_the_baseline(const SurfaceKernels* fast) {
  const SurfaceKernels& base = baseline_surface_kernels();
  std::mt19937_64 rng(34);
  auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  std::vector<int32_t> want(80), got(80);
  std::vector<int64_t> position(80);
  for (int round = 0; round < 4000; ++round) {
    const int64_t n = round % 41;
    // Divisors from tiny to just under 2^61; remainders at 0 and d - 1 too.
    const int64_t d = round % 3 == 0 ? 1 + below(7) : (round % 3 == 1 ? 1 + below(int64_t{1} << 40)
                                                                        : (int64_t{1} << 61) - 1 - below(1000));
    auto rem = [&] { return round % 5 == 0 ? d - 1 : (round % 7 == 0 ? 0 : below(d)); };
    const int64_t index = below(1 << 20), step = below(9) - 4;
    const int64_t ru = rem(), dru = rem(), rv = rem(), drv = rem();
    base.stepped_indices(want.data(), n, index, step, ru, dru, rv, drv, d);
    fast->stepped_indices(got.data(), n, index, step, ru, dru, rv, drv, d);
    ASSERT_EQ(std::vector<int32_t>(want.begin(), want.begin() + n), std::vector<int32_t>(got.begin(), got.begin() + n))
        << round;

    // Positions from before s0 to past s0 + len, so that both clamps act;
    // len up to its limit.
    const int64_t s0 = int64_t(rng() >> 2) - (int64_t{1} << 61);
    const int64_t spread = int64_t{1} << (round % 31);
    int64_t p = s0 - below(int64_t{8} * spread);
    for (int64_t k = 0; k < n; ++k) position[size_t(k)] = p += below(spread);
    const int64_t len = round % 4 == 0 ? (int64_t{1} << 31) - 1 : below(std::min(int64_t{16} * spread, int64_t{1} << 31));
    const int64_t lim = int64_t{1} << 61;
    const int64_t u = below(2 * lim) - lim, v = below(2 * lim) - lim;
    const int64_t su = below(int64_t{1} << 32) - (int64_t{1} << 31), sv = below(int64_t{1} << 32) - (int64_t{1} << 31);
    const int32_t b = int32_t(rng());
    base.linear_indices(want.data(), position.data(), n, s0, len, u, su, v, sv, b);
    fast->linear_indices(got.data(), position.data(), n, s0, len, u, su, v, sv, b);
    ASSERT_EQ(std::vector<int32_t>(want.begin(), want.begin() + n), std::vector<int32_t>(got.begin(), got.begin() + n))
        << round;
  }
}

TEST(SurfaceKernels, Avx2IndicesEqualTheBaseline) {
  const SurfaceKernels* fast = avx2_surface_kernels();
  if (!fast) GTEST_SKIP() << "no AVX2 on this CPU";
  expect_indices_equal_the_baseline(fast);
}

TEST(SurfaceKernels, Avx512IndicesEqualTheBaseline) {
  const SurfaceKernels* fast = avx512_surface_kernels();
  if (!fast) GTEST_SKIP() << "no AVX-512 on this CPU";
  expect_indices_equal_the_baseline(fast);
}

// What the texel passes' outputs hold where they must write nothing.
constexpr uint8_t kUntouched = 0xA5;

// A mebibyte of random texels for the passes to read.
std::vector<uint8_t> random_texels(std::mt19937_64& rng) {
  std::vector<uint8_t> memory(size_t{1} << 20);
  for (uint8_t& b : memory) b = uint8_t(rng());
  return memory;
}

// Every build this CPU runs, the baseline one first.
std::vector<const SurfaceKernels*> kernel_builds() {
  std::vector<const SurfaceKernels*> builds{&baseline_surface_kernels()};
  if (const SurfaceKernels* fast = avx2_surface_kernels()) builds.push_back(fast);
  if (const SurfaceKernels* fast = avx512_surface_kernels()) builds.push_back(fast);
  return builds;
}

// The texel passes read block[index] at the indices the index passes give,
// in every build, and write nothing between strided outputs or past n.
TEST(SurfaceKernels, TexelPassesReadTheIndexedTexels) {
  const std::vector<const SurfaceKernels*> builds = kernel_builds();
  std::mt19937_64 rng(37);
  auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  // Indices stay within +-2^18 of the block's middle.
  const std::vector<uint8_t> memory = random_texels(rng);
  const uint8_t* block = memory.data() + (size_t{1} << 19);
  std::vector<int32_t> index(80);
  std::vector<int64_t> position(80);
  std::vector<uint8_t> got(16 * 80 + 8);
  for (int round = 0; round < 3000; ++round) {
    const int64_t n = round % 41;
    const int64_t d = round % 3 == 0 ? 1 + below(7) : (round % 3 == 1 ? 1 + below(int64_t{1} << 40)
                                                                        : (int64_t{1} << 61) - 1 - below(1000));
    auto rem = [&] { return round % 5 == 0 ? d - 1 : (round % 7 == 0 ? 0 : below(d)); };
    const int64_t start = below(1 << 16) - (1 << 15), step = below(9) - 4;
    const int64_t ru = rem(), dru = rem(), rv = rem(), drv = rem();
    baseline_surface_kernels().stepped_indices(index.data(), n, start, step, ru, dru, rv, drv, d);
    for (const SurfaceKernels* k : builds) {
      std::fill(got.begin(), got.end(), kUntouched);
      k->stepped_texels(got.data(), n, block, start, step, ru, dru, rv, drv, d);
      for (int64_t j = 0; j < n; ++j) ASSERT_EQ(got[size_t(j)], block[index[size_t(j)]]) << k->name << " " << round;
      ASSERT_EQ(got[size_t(n)], kUntouched) << k->name << " " << round;
    }

    const int64_t s0 = int64_t(rng() >> 2) - (int64_t{1} << 61);
    for (int64_t j = 0; j < n; ++j) position[size_t(j)] = s0 - (1 << 11) + below(1 << 13);
    std::sort(position.begin(), position.begin() + n);
    const int64_t len = below(1 << 12);
    const int64_t lim = int64_t{1} << 40;
    const int64_t u = below(2 * lim) - lim, v = below(2 * lim) - lim;
    const int64_t su = below(int64_t{1} << 32) - (int64_t{1} << 31), sv = below(int64_t{1} << 32) - (int64_t{1} << 31);
    const int32_t base = int32_t(below(1 << 10)) - (1 << 9);
    baseline_surface_kernels().linear_indices(index.data(), position.data(), n, s0, len, u, su, v, sv, base);
    for (const SurfaceKernels* k : builds) {
      for (size_t stride : {size_t{1}, size_t{3}, size_t{16}, size_t(kMergeLines)}) {  // rows, any, a column block
        std::fill(got.begin(), got.end(), kUntouched);
        k->linear_texels(got.data(), stride, position.data(), n, block, s0, len, u, su, v, sv, base);
        for (size_t at = 0; at < got.size(); ++at) {
          const bool out = at % stride == 0 && at / stride < size_t(n);
          ASSERT_EQ(got[at], out ? block[index[at / stride]] : kUntouched) << k->name << " " << round << " " << at;
        }
      }
    }
  }
}

// Over positions like an HD axis's (growing by a fixed fraction, within 32
// bits), the linear texel pass writes what the baseline's writes in every
// build, at every stride, for lines whose ends clamp the offsets or not and
// of every length around the steps of four and eight: the faster builds
// multiply inner positions without clamping them where a line's ends say
// they may.
TEST(SurfaceKernels, LinearTexelsOverAxisPositionsEqualTheBaseline) {
  const std::vector<const SurfaceKernels*> builds = kernel_builds();
  std::mt19937_64 rng(41);
  auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  const std::vector<uint8_t> memory = random_texels(rng);
  const uint8_t* block = memory.data() + (size_t{1} << 19);
  constexpr size_t kMost = 120;
  std::vector<int64_t> position(kMost + 8);
  std::vector<uint8_t> want(kMergeLines * kMost + 8), got(want.size());
  for (int round = 0; round < 8000; ++round) {
    const int64_t n = round % int64_t(kMost);
    // p0 + floor(j * step), steps of a few columns' to a few hundred's worth
    // of native 16.16 units; at times crossing the 32-bit limits.
    const int64_t step = 1 + below(int64_t{1} << (8 + round % 14));
    const int64_t far = int64_t{1} << 31;
    const int64_t p0 = round % 9 == 0   ? far - step * below(n + 1) - below(64)
                       : round % 9 == 1 ? -far - step * below(3) + below(64)
                                        : below(int64_t{1} << 25);
    const int64_t frac = below(65536);
    for (int64_t j = 0; j < n + 8; ++j) position[size_t(j)] = p0 + (j * step * 65536 + j * frac) / 65536;
    // s0 before the line's start, a little after it or anywhere along it;
    // len to past its end, a little before it, anywhere or 0.
    const int64_t width = position[size_t(std::max<int64_t>(n, 1) - 1)] - p0;
    const int64_t s0 = p0 + (round % 3 == 0   ? -below(2 * step + 1)
                             : round % 3 == 1 ? below(std::min<int64_t>(4 * step, width + 1) + 1)
                                              : below(width + 1));
    const int64_t to_end = std::max<int64_t>(0, p0 + width - s0);
    int64_t len = round % 4 == 0   ? to_end + below(2 * step + 1)
                  : round % 4 == 1 ? std::max<int64_t>(0, to_end - below(2 * step + 1))
                  : round % 4 == 2 ? below(to_end + 1)
                                   : 0;
    // From 6000 on, lines that end one unit before a pixel's position near
    // the last, where a pass deciding which steps to clamp looks.
    const bool short_of_pixel = round >= 6000 && n > 0;
    if (short_of_pixel) len = std::max<int64_t>(0, position[size_t(std::max<int64_t>(0, n - 1 - below(18)))] - 1 - s0);
    // Texel moves of up to about 2^10 along a line, either sign, the moves
    // a unit within 32 bits.
    const int64_t reach = std::max<int64_t>(len, 1);
    auto move = [&] {
      return std::clamp<int64_t>((below(int64_t{1} << 42) - (int64_t{1} << 41)) / reach, -(int64_t{1} << 31),
                                 (int64_t{1} << 31) - 1);
    };
    const int64_t su = move(), sv = move();
    const int64_t lim = int64_t{1} << 44;
    int64_t u = below(2 * lim) - lim;
    const int64_t v = below(2 * lim) - lim;
    // Those lines' u changes texel on the unit past the end: that pixel's
    // offset taken unclamped reads the next texel.
    if (short_of_pixel) u = ((below(1 << 12) - (1 << 11)) << 32) - su * len - (su > 0 ? 1 : 0);
    const int32_t base = int32_t(below(1 << 10)) - (1 << 9);
    for (size_t stride : {size_t{1}, size_t{3}, size_t(kMergeLines)}) {
      std::fill(want.begin(), want.end(), kUntouched);
      baseline_surface_kernels().linear_texels(want.data(), stride, position.data(), n, block, s0, len, u, su, v, sv,
                                               base);
      for (const SurfaceKernels* k : builds) {
        std::fill(got.begin(), got.end(), kUntouched);
        k->linear_texels(got.data(), stride, position.data(), n, block, s0, len, u, su, v, sv, base);
        ASSERT_EQ(got, want) << k->name << " " << round << " stride " << stride;
      }
    }
  }
}

// The two-line pass of a column block writes what two single-line passes
// write (the baseline's), each line into its own byte of the buffer rows
// and nothing else: lengths around the step of eight, offsets clamped at
// both ends, moves of either sign. From round 3000 on, the positions are an
// HD axis's (within 32 bits), where the steps within both lines take them
// unclamped: lines that start and end a few pixels either side of each
// other, or miss each other.
TEST(SurfaceKernels, TexelPairsEqualTwoSingleLines) {
  std::mt19937_64 rng(39);
  auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  std::vector<uint8_t> block(size_t{1} << 20);
  for (uint8_t& b : block) b = uint8_t(rng());
  constexpr size_t kRows = 48;
  constexpr int64_t kAxis = 1620;
  const int64_t* axis = surface_detail::hd_native_positions(kAxis, 240);
  const std::vector<int64_t> axis_position(axis, axis + kAxis);
  const int64_t step = axis_position[1] - axis_position[0];
  std::vector<int64_t> position(kRows);
  std::vector<uint8_t> want(kRows * kMergeLines), got(kRows * kMergeLines);
  bool tried = false;
  for (const SurfaceKernels* k : kernel_builds()) {
    if (!k->linear_texel_pairs) continue;
    tried = true;
    for (int round = 0; round < 6000; ++round) {
      const int64_t n = 1 + round % 40;
      const bool on_axis = round >= 3000;
      int64_t s0 = int64_t(rng() >> 3) - (int64_t{1} << 60);
      if (on_axis) {
        const int64_t first = below(kAxis - n + 1);
        std::copy(axis_position.begin() + first, axis_position.begin() + first + n, position.begin());
        s0 = position[0];
      } else {
        for (int64_t j = 0; j < n; ++j) position[size_t(j)] = s0 - (1 << 11) + below(1 << 13);
        std::sort(position.begin(), position.begin() + n);
      }
      // Indices from 0 to about 2^18: u and v start 2^11 texels in, and a
      // move along the line shifts them by at most 2^11.
      auto line = [&] {
        if (on_axis) {
          const int64_t start = s0 + below(20 * step) - 8 * step;
          const int64_t len = std::max<int64_t>(0, (n - 1) * step + below(20 * step) - 10 * step);
          const int64_t most = (int64_t{1} << 43) / std::max<int64_t>(len, 1 << 16);
          return LinearLine{start, len, ((int64_t{1} << 11) + below(256)) << 32, below(2 * most + 1) - most,
                            ((int64_t{1} << 11) + below(256)) << 32, below(2 * most + 1) - most};
        }
        return LinearLine{s0 + below(1 << 11) - (1 << 10), below(1 << 12),
                          ((int64_t{1} << 11) + below(256)) << 32, below(int64_t{1} << 32) - (int64_t{1} << 31),
                          ((int64_t{1} << 11) + below(256)) << 32, below(int64_t{1} << 32) - (int64_t{1} << 31)};
      };
      const LinearLine a = line(), b = line();
      const int32_t base = int32_t(below(1 << 10));
      const size_t column = size_t(below(kMergeLines - 1));
      std::fill(want.begin(), want.end(), kUntouched);
      std::fill(got.begin(), got.end(), kUntouched);
      for (size_t side = 0; side < 2; ++side) {
        const LinearLine& l = side == 0 ? a : b;
        baseline_surface_kernels().linear_texels(want.data() + column + side, kMergeLines, position.data(), n,
                                                 block.data(), l.s0, l.len, l.u, l.su, l.v, l.sv, base);
      }
      k->linear_texel_pairs(got.data() + column, position.data(), n, block.data(), a, b, base);
      ASSERT_EQ(got, want) << k->name << " " << round;
    }
  }
  if (!tried) GTEST_SKIP() << "no build with a two-line pass on this CPU";
}

// A run of row-mode quad lines in one call writes on each line's row what
// the single-line pass (the baseline's) writes there, and marks exactly its
// pixels, in planes with marks and without; nothing else changes. Runs of
// one line up to sixteen, lines from one pixel to most of a row (around the
// steps of eight and the ends where a pass stops multiplying unclamped
// positions), offsets clamped at either end, rows up to the planes' last.
TEST(SurfaceKernels, LinearRowsEqualSingleLinesAndTheirMarks) {
  std::mt19937_64 rng(44);
  auto below = [&](int64_t n) { return int64_t(rng() % uint64_t(n)); };
  const std::vector<uint8_t> memory = random_texels(rng);
  constexpr int64_t kWidth = 1620, kRows = 24;
  const int64_t* axis = surface_detail::hd_native_positions(kWidth, 240);
  const std::vector<int64_t> position(axis, axis + kWidth);
  const int64_t step = position[1] - position[0];
  std::vector<int64_t> rows(kRows);
  for (int64_t r = 0; r < kRows; ++r) rows[size_t(r)] = r;
  bool tried = false;
  for (const SurfaceKernels* k : kernel_builds()) {
    if (!k->linear_rows) continue;
    tried = true;
    for (int round = 0; round < 1500; ++round) {
      const bool marked = round % 3 != 0;
      const int64_t n = 1 + round % 16;
      std::shuffle(rows.begin(), rows.end(), rng);
      LinearRow line[16];
      for (int64_t r = 0; r < n; ++r) {
        const int64_t most = round % 4 == 0 ? 24 : kWidth;
        const int64_t js = below(kWidth), je = js + 1 + below(std::min(most, kWidth - js));
        // The line's native start and length a few pixels either side of
        // its first and last pixels', or none.
        const int64_t s0 = position[size_t(js)] + below(6 * step) - 3 * step;
        const int64_t len = round % 5 == 0 ? 0 : std::max<int64_t>(0, position[size_t(je - 1)] - s0 + below(6 * step) - 3 * step);
        // Indices from about 2^11 to 2^18 (the block is 2^20): u and v start
        // 2^11 texels in, and a line moves them by less than 2^11.
        const int64_t move = (int64_t{1} << 43) / std::max<int64_t>(len, 1 << 16);
        auto terms = [&] { return below(2 * move + 1) - move; };
        const int64_t su = terms(), sv = terms();
        line[r] = LinearRow{rows[size_t(r)] * kWidth, js, je,
                            LinearLine{s0, len, ((int64_t{1} << 11) + below(256)) << 32, su,
                                       ((int64_t{1} << 11) + below(256)) << 32, sv}};
      }
      const int32_t base = int32_t(below(1 << 10));
      std::vector<uint8_t> want(size_t(kWidth * kRows)), want_marks(want.size());
      for (uint8_t& b : want) b = uint8_t(rng());
      std::vector<uint8_t> got = want, got_marks = want_marks;
      for (int64_t r = 0; r < n; ++r) {
        const LinearRow& l = line[r];
        const LinearLine& t = l.terms;
        baseline_surface_kernels().linear_texels(want.data() + l.at + l.js, 1, position.data() + l.js, l.je - l.js,
                                                 memory.data(), t.s0, t.len, t.u, t.su, t.v, t.sv, base);
        if (marked) std::fill(want_marks.begin() + l.at + l.js, want_marks.begin() + l.at + l.je, 1);
      }
      const LinearRowPlanes planes{got.data(), marked ? got_marks.data() : nullptr, got.size(), size_t(kWidth),
                                   position.data(), memory.data(), base};
      k->linear_rows(planes, line, n);
      ASSERT_EQ(got, want) << k->name << " " << round;
      ASSERT_EQ(got_marks, want_marks) << k->name << " " << round;
    }
  }
  if (!tried) GTEST_SKIP() << "no build with runs of row lines on this CPU";
}

// The table pass reads table[index] in both builds, every part of the
// table (indices at the 16-byte edges too), and writes nothing past n.
TEST(SurfaceKernels, TablePassReadsTheIndexedTableBytes) {
  const std::vector<const SurfaceKernels*> builds = kernel_builds();
  std::mt19937_64 rng(38);
  uint8_t table[128];
  for (uint8_t& b : table) b = uint8_t(rng());
  std::vector<uint8_t> index(200), got(208);
  for (int round = 0; round < 600; ++round) {
    const int64_t n = round % 101;
    for (uint8_t& i : index) i = round % 4 == 0 ? uint8_t(15 + 16 * (rng() % 8) + rng() % 2) % 128 : uint8_t(rng() % 128);
    for (const SurfaceKernels* k : builds) {
      std::fill(got.begin(), got.end(), 0xA5);
      k->table_texels(got.data(), index.data(), n, table);
      for (int64_t j = 0; j < n; ++j) ASSERT_EQ(got[size_t(j)], table[index[size_t(j)]]) << k->name << " " << round;
      for (size_t j = size_t(n); j < got.size(); ++j) ASSERT_EQ(got[j], 0xA5) << k->name << " " << round;
    }
  }
}

// The column merge in every build against the plain rule: byte k of row j
// takes the buffer's and its mark 1 exactly where js[k] <= j < je[k];
// nothing else changes (the row's bytes past the sixteen, rows outside
// [lo, hi), uncrossed bytes of crossed rows). Rows all the block's lines
// cross, rows none does, empty lines and a block at the planes' last rows.
TEST(SurfaceKernels, LineMergeStoresExactlyTheCrossedBytes) {
  const std::vector<const SurfaceKernels*> builds = kernel_builds();
  std::mt19937_64 rng(39);
  constexpr size_t kWidth = kMergeLines + 24;
  constexpr int64_t kRows = 64;
  alignas(64) static uint8_t buffer[4096][kMergeLines];
  for (auto& row : buffer) {
    for (uint8_t& b : row) b = uint8_t(rng());
  }
  for (int round = 0; round < 400; ++round) {
    alignas(64) int16_t js[kMergeLines] = {}, je[kMergeLines] = {};
    const int shape = round % 4;  // 0 random, 1 all lines alike, 2 some empty, 3 to the last row
    const int16_t a0 = int16_t(rng() % kRows), b0 = int16_t(a0 + rng() % (kRows - a0 + 1));
    for (int k = 0; k < kMergeLines; ++k) {
      int16_t a = int16_t(rng() % kRows), b = int16_t(a + rng() % (kRows - a + 1));
      if (shape == 1) a = a0, b = b0;
      if (shape == 2 && rng() % 3 == 0) a = b = 0;
      if (shape == 3) b = kRows;
      js[k] = a;
      je[k] = b;
    }
    int64_t lo = kRows, hi = 0;
    for (int k = 0; k < kMergeLines; ++k) {
      if (je[k] > js[k]) lo = std::min<int64_t>(lo, js[k]), hi = std::max<int64_t>(hi, je[k]);
    }
    std::vector<uint8_t> pixels(kWidth * kRows), marks(kWidth * kRows);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = uint8_t(rng());
      marks[i] = uint8_t(rng() % 2);
    }
    const size_t at = rng() % (kWidth - kMergeLines + 1);  // the block's first column
    std::vector<uint8_t> want_pixels = pixels, want_marks = marks;
    for (int64_t j = lo; j < hi; ++j) {
      for (int k = 0; k < kMergeLines; ++k) {
        if (js[k] <= j && j < je[k]) {
          want_pixels[size_t(j) * kWidth + at + size_t(k)] = buffer[j][k];
          want_marks[size_t(j) * kWidth + at + size_t(k)] = 1;
        }
      }
    }
    for (const SurfaceKernels* k : builds) {
      std::vector<uint8_t> got_pixels = pixels, got_marks = marks;
      if (lo < hi) k->merge_lines(got_pixels.data() + at, got_marks.data() + at, kWidth, kRows, buffer, lo, hi, js, je);
      ASSERT_EQ(got_pixels, want_pixels) << k->name << " " << round;
      ASSERT_EQ(got_marks, want_marks) << k->name << " " << round;
    }
  }
}

TEST(SurfaceKernels, FastFloorSplitEqualsTheDivision) {
  std::mt19937_64 rng(35);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const int64_t edges[] = {0, 1, -1, 2, -2, kMax, kMin, kMax - 1, kMin + 1, int64_t{1} << 53, -(int64_t{1} << 53),
                           (int64_t{1} << 53) + 1, 999999999999999, -999999999999999};
  const int64_t divisors[] = {1, 2, 3, 7, 0xA00000, (int64_t{1} << 61) - 1, int64_t{1} << 61, kMax, 1000000007};
  auto check = [](int64_t a, int64_t d) {
    int64_t q0, r0, q1, r1;
    surface_math::floor_split(a, d, q0, r0);
    surface_math::FastDivisor(d).split(a, q1, r1);
    ASSERT_EQ(q0, q1) << a << " / " << d;
    ASSERT_EQ(r0, r1) << a << " / " << d;
  };
  for (int64_t a : edges) {
    for (int64_t d : divisors) check(a, d);
  }
  for (int round = 0; round < 200000; ++round) {
    const int64_t a = int64_t(rng()) >> (rng() % 64);
    const int64_t d = std::max<int64_t>(1, int64_t(rng() >> 1) >> (rng() % 63));
    check(a, d);
    const int64_t m = int64_t(uint64_t(d) * uint64_t(a % 1000));  // near exact multiples
    check(m, d);
    check(int64_t(uint64_t(m) - 1), d);
  }
}

// The triangle rows' quotients by the span through one double division:
// exact wherever |a| + d < 2^53, the edge of that range included, for
// numerators just below, on and above multiples of the divisor (where a
// rounded quotient could land on the wrong integer) of both signs.
TEST(SurfaceKernels, SmallFloorSplitEqualsTheDivisionBelow2To53) {
  constexpr int64_t k53 = int64_t{1} << 53;
  const int64_t divisors[] = {1, 2, 3, 7, 160, 0xA00000, 0xA00001, 1000000007, (int64_t{1} << 45) - 1,
                              int64_t{1} << 45, (int64_t{1} << 52) - 3, k53 - 2};
  auto check = [](int64_t a, int64_t d) {
    if (a <= -k53 + d || a >= k53 - d) return;  // outside the range it serves
    int64_t q0, r0, q1, r1;
    surface_math::floor_split(a, d, q0, r0);
    surface_math::small_floor_split(a, d, static_cast<double>(d), q1, r1);
    ASSERT_EQ(q0, q1) << a << " / " << d;
    ASSERT_EQ(r0, r1) << a << " / " << d;
  };
  for (int64_t d : divisors) {
    // Multiples k * d from the small ones up to the largest inside the range.
    const int64_t top = (k53 - d - 1) / d;
    for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}, top / 3, top / 2, top - 2, top - 1, top}) {
      for (int64_t off : {int64_t{-2}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}}) {
        check(k * d + off, d);
        check(-(k * d) + off, d);
      }
    }
    check(k53 - d - 1, d);
    check(-(k53 - d - 1), d);
  }
  std::mt19937_64 rng(37);
  for (int round = 0; round < 200000; ++round) {
    const int64_t d = std::max<int64_t>(1, int64_t(rng() >> 11) >> (rng() % 53));
    const int64_t a = int64_t(rng()) >> (11 + rng() % 53);  // |a| < 2^53
    check(a, d);
    const int64_t m = (a / d) * d;  // near exact multiples
    check(m - 1, d);
    check(m + 1, d);
  }
}

// FirstPositionAtLeast gives the pixel a search over the table of pixel
// positions finds: the same pixel at every output size,
// for positions before, on, between and past the table's entries.
TEST(SurfaceKernels, FirstPositionAtLeastEqualsTheTableSearch) {
  std::mt19937_64 rng(36);
  for (int64_t X : {2, 3, 4, 6, 160, 240, 720, 1080, 1620, 2160, 3240, 4096}) {
    for (int64_t Ns : {160, 240}) {
      const int64_t* position = surface_detail::hd_native_positions(X, Ns);
      const surface_detail::FirstPositionAtLeast first(X, Ns);
      auto check = [&](int64_t p) {
        const int64_t want = std::lower_bound(position, position + X, p) - position;
        ASSERT_EQ(std::clamp<int64_t>(first(p), 0, X), want) << X << "/" << Ns << " at " << p;
      };
      for (int64_t j = 0; j < X; ++j) {
        for (int64_t d : {-1, 0, 1}) check(position[j] + d);
      }
      constexpr int64_t k40 = int64_t{1} << 40;
      for (int64_t p : {k40 - 1, -k40 + 1, int64_t{0}, Ns * 65536, Ns * 65536 + 1}) check(p);
      for (int round = 0; round < 2000; ++round) check(int64_t(rng() % uint64_t(2 * Ns * 65536 + 200000)) - 100000);
    }
  }
}

// A quad's line terms stepped together equal its six steppers and two pixel
// bounds stepped one by one: divisors up to the largest surface's, steps of
// either sign, remainders anywhere in their range (the bounds' larger move
// below or above the smaller one as it falls).
TEST(SurfaceKernels, QuadLineStepsEqualTheSteppersOneByOne) {
  std::mt19937_64 rng(41);
  auto in = [&](int64_t lo, int64_t hi) { return lo + int64_t(rng() % uint64_t(hi - lo + 1)); };
  for (int round = 0; round < 3000; ++round) {
    const int64_t np = round % 2 ? 240 : 160, ns = 400 - np;
    const int64_t two_i = 2 * (round % 7 == 0 ? 4096 : in(1, 4096));
    const int64_t x = round % 5 == 0 ? 4096 : in(2, 4096);
    const int64_t sd = ns * 65536;
    const surface_math::FastDivisor by_two_i(two_i), by_sd(sd);
    const int64_t a = in(0, 160 * two_i);
    surface_math::FloorStepper f[6];
    int64_t offset[6];
    for (int k = 0; k < 6; ++k) {
      const int64_t step = round % 3 == 0 ? in(-1 << 20, 1 << 20) : in(INT32_MIN, INT32_MAX);
      f[k] = surface_math::FloorStepper(a * step, 2 * np * step, by_two_i);
      offset[k] = in(INT32_MIN, INT32_MAX);
    }
    auto bound = [&](int64_t at, int64_t dq) {
      return surface_math::TwoMoveQuotient((sd / 2 - 1) + x * at, x * dq, x * (dq + 1), by_sd);
    };
    surface_math::TwoMoveQuotient js = bound(offset[0] + f[0].q - 0x8000, f[0].dq);
    surface_math::TwoMoveQuotient je = bound(offset[1] + f[1].q + 0x8000, f[1].dq);
    surface_math::QuadLineSteps steps;
    steps.seed(f, js, je, offset);
    for (int line = 0; line < 40; ++line) {
      ASSERT_EQ(steps.start(), f[0].q + offset[0]) << round << " " << line;
      ASSERT_EQ(steps.end(), f[1].q + offset[1]) << round << " " << line;
      ASSERT_EQ(steps.js(), js.q) << round << " " << line;
      ASSERT_EQ(steps.je(), je.q) << round << " " << line;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(steps.term(k), f[2 + k].q + offset[2 + k]) << round << " " << line;
      const int64_t start_was = f[0].q, end_was = f[1].q;
      for (surface_math::FloorStepper& s : f) s.step();
      js.move(f[0].q - start_was != f[0].dq);
      je.move(f[1].q - end_was != f[1].dq);
      steps.step();
    }
  }
}

}  // namespace
}  // namespace velt
