/*
 * Checks split_rows from inside its callbacks, which may run on several threads at once, so what
 * they share is atomic or under a mutex. Expectations are derived from row_split_threads(), as the
 * thread count varies by machine.
 */
#include "game/render/row_split.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velt {
namespace {

TEST(RowSplit, BandsCoverEveryRowOnce) {
  for (uint32_t rows : {0u, 1u, 3u, 160u, 1081u}) {
    std::vector<std::atomic<int>> seen(rows);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::pair<uint32_t, uint32_t>> bands;
    split_rows(rows, [&](uint32_t begin, uint32_t end) {
      for (uint32_t y = begin; y < end; ++y) ++seen[y];
      // The set and vector need the lock; the row counters above are atomic.
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      bands.emplace_back(begin, end);
    });
    for (uint32_t y = 0; y < rows; ++y) ASSERT_EQ(seen[y], 1) << rows << " row " << y;
    EXPECT_LE(bands.size(), size_t{row_split_threads()});
    // With fewer rows than threads some threads get no band, so no count is required then.
    if (rows >= row_split_threads()) EXPECT_EQ(threads.size(), size_t{row_split_threads()}) << rows;
    for (auto [begin, end] : bands) EXPECT_LT(begin, end);
  }
}

TEST(RowSplit, TheLowestBandsErrorIsRethrownAfterEveryBandRan) {
  std::atomic<uint32_t> drawn{0};
  try {
    split_rows(400, [&](uint32_t begin, uint32_t end) {
      drawn += end - begin;
      if (begin > 0) throw std::runtime_error("band at " + std::to_string(begin));
      if (row_split_threads() == 1) throw std::runtime_error("band at 0");
    });
    FAIL();
  } catch (const std::runtime_error& e) {
    // Band 0 throws only when it is alone; otherwise the second band is the lowest to throw, with
    // 4 threads the one at 100.
    const std::string first = row_split_threads() == 1 ? "band at 0" : "band at " + std::to_string(400 / row_split_threads());
    EXPECT_EQ(e.what(), first);
  }
  EXPECT_EQ(drawn, 400u);
}

// Each inner split must arrive as a single band, 0 to 50.
TEST(RowSplit, ASplitInsideABandStaysOnItsThread) {
  std::atomic<int> wrong{0};
  split_rows(8, [&](uint32_t, uint32_t) {
    const auto outer = std::this_thread::get_id();
    split_rows(50, [&](uint32_t begin, uint32_t end) {
      if (std::this_thread::get_id() != outer || begin != 0 || end != 50) ++wrong;
    });
  });
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace velt
