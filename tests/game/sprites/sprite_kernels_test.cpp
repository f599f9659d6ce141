// The sprites' row passes, baseline, AVX2 and AVX-512 (where the CPU has
// them), against one column at a time, the rotated rows also from each
// column's products made beforehand and the unrotated ones from each
// column's texel made beforehand: lengths around the vector widths,
// texels near the texture's edges, sampled positions on whole and half
// texels, both column kinds, flipped rows, matrices from zero to 1e6; and
// no read past a row's last column.
#include "game/sprites/sprite_kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace velt {
namespace {

TEST(SpriteKernels, RowsEqualOneColumnAtATime) {
  std::vector<const SpriteKernels*> builds = {&baseline_sprite_kernels()};
  if (const SpriteKernels* fast = avx2_sprite_kernels()) builds.push_back(fast);
  if (const SpriteKernels* fast = avx512_sprite_kernels()) builds.push_back(fast);
  if (const SpriteKernels* fast = avx512_vbmi_sprite_kernels()) builds.push_back(fast);
  std::mt19937 rng(35);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<uint8_t> texture(64 * 64 + kSpriteTexturePadding);
  for (uint8_t& t : texture) t = uint8_t(1 + rng() % 255);
  size_t inside = 0, total = 0;
  for (int round = 0; round < 3000; ++round) {
    const int32_t sizes[] = {8, 16, 32, 64};
    const int32_t w = sizes[rng() % 4], h = sizes[rng() % 4];
    const uint32_t width = 240 + uint32_t(rng() % 3857), count = uint32_t(rng() % 40) + (round % 9 == 0 ? 400 : 0);
    std::vector<double> columns(count);
    const uint32_t first = uint32_t(rng() % (width - std::min(width, count) + 1));
    for (uint32_t n = 0; n < count; ++n) columns[n] = (first + n + 0.5) * 240.0 / width;
    // Centres on whole and half pixels put samples exactly on texel edges.
    const double mid = columns.empty() ? 0 : columns[count / 2], x = uni(mid - 20, mid + 20);
    const double cx = round % 4 == 0 ? double(int(x)) : round % 4 == 1 ? int(x) + 0.5 : x;
    const double scale = round % 10 == 0 ? 1e6 : 300;
    auto matrix = [&] { return round % 3 == 0 ? double(int(uni(-scale, scale))) : uni(-scale, scale); };
    const double pb = matrix(), pd = matrix(), dy = round % 6 == 0 ? double(int(uni(-16, 16))) : uni(-16, 16);
    const double pa = matrix(), pc = matrix();
    // A zero column of the matrix keeps one texel coordinate along the row.
    const AffineSpriteRow row{cx, round % 11 == 5 ? 0 : pa, round % 13 == 6 ? 0 : pc, pb * dy, pd * dy, w, h,
                              texture.data()};
    const bool continuous = round % 2 == 0;
    const PlainSpriteRow plain{cx - w / 2.0 + (round % 7 == 0 ? uni(-8, 8) : 0), w, round % 3 == 1,
                               texture.data() + 64 * (rng() % 64)};
    std::vector<uint8_t> want(count), want_plain(count);
    std::vector<double> pa_dx(count), pc_dx(count);
    for (uint32_t n = 0; n < count; ++n) {
      const double sx = sprite_native_x(columns[n], continuous);
      want[n] = affine_sprite_colour(row, sx);
      want_plain[n] = plain_sprite_colour(plain, sx);
      pa_dx[n] = row.pa * (sx - row.cx);
      pc_dx[n] = row.pc * (sx - row.cx);
    }
    for (uint8_t c : want) inside += c != 0;
    total += count;
    for (const SpriteKernels* k : builds) {
      std::vector<uint8_t> got(count + 8, 0xEE), got_plain(count + 8, 0xEE), got_products(count + 8, 0xEE);
      k->affine_row(got.data(), columns.data(), count, continuous, row);
      k->plain_row(got_plain.data(), columns.data(), count, continuous, plain);
      k->affine_products_row(got_products.data(), pa_dx.data(), pc_dx.data(), count, row);
      ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + count), want) << k->name << " round " << round;
      ASSERT_EQ(got_products, got) << k->name << " from products, round " << round;
      ASSERT_EQ(std::vector<uint8_t>(got_plain.begin(), got_plain.begin() + count), want_plain)
          << k->name << " round " << round;
      if (k->plain_columns_row != nullptr) {
        std::vector<uint8_t> at(count), got_columns(count + 8, 0xEE);
        plain_sprite_columns(at.data(), columns.data(), count, continuous, plain);
        k->plain_columns_row(got_columns.data(), at.data(), count, plain.texels);
        ASSERT_EQ(got_columns, got_plain) << k->name << " from the columns' texels, round " << round;
      }
      for (size_t n = count; n < got.size(); ++n) {
        ASSERT_EQ(got[n], 0xEE) << k->name << " wrote past the row";
        ASSERT_EQ(got_plain[n], 0xEE) << k->name << " wrote past the row";
      }
    }
  }
  EXPECT_GT(inside * 4, total);  // most rounds sample the texture, not only around it
}

// A row's columns (or products) read where its last one ends the memory
// that can be read: every build takes the row's last columns without a
// byte past them (a read there faults), for every length up to a few steps.
TEST(SpriteKernels, RowsReadNothingPastTheirLastColumn) {
  std::vector<const SpriteKernels*> builds = {&baseline_sprite_kernels()};
  if (const SpriteKernels* fast = avx2_sprite_kernels()) builds.push_back(fast);
  if (const SpriteKernels* fast = avx512_sprite_kernels()) builds.push_back(fast);
  if (const SpriteKernels* fast = avx512_vbmi_sprite_kernels()) builds.push_back(fast);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  void* const map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* const fence = static_cast<uint8_t*>(map) + page;
  ASSERT_EQ(mprotect(fence, page, PROT_NONE), 0);
  std::vector<uint8_t> texture(64 * 64 + kSpriteTexturePadding, 7);
  const AffineSpriteRow row{30, 200, -90, 100, -50, 32, 32, texture.data()};
  const PlainSpriteRow plain{20, 32, false, texture.data()};
  for (uint32_t count = 0; count <= 40; ++count) {
    double* const columns = reinterpret_cast<double*>(fence) - count;
    for (const SpriteKernels* k : builds) {
      for (uint32_t n = 0; n < count; ++n) columns[n] = (100 + n + 0.5) * 240.0 / 1620;
      std::vector<uint8_t> got(count + 8);
      k->affine_row(got.data(), columns, count, true, row);
      k->plain_row(got.data(), columns, count, true, plain);
      // The same memory as both products: each ends at the fence.
      k->affine_products_row(got.data(), columns, columns, count, row);
      if (k->plain_columns_row != nullptr) {  // its texels in the same memory, the columns done
        uint8_t* const at = fence - count;
        for (uint32_t n = 0; n < count; ++n) at[n] = n % 5 == 0 ? kOffSprite : uint8_t(n % 32);
        k->plain_columns_row(got.data(), at, count, plain.texels);
      }
    }
  }
  munmap(map, 2 * page);
}

}  // namespace
}  // namespace velt
