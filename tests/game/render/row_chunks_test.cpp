#include "game/render/row_chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velt {
namespace {

TEST(RowChunks, EveryRowOnceInChunksOfTheGivenSize) {
  struct Case {
    uint32_t rows, chunk;
  };
  constexpr Case kCases[] = {{0, 16}, {1, 16}, {5, 7}, {33, 32}, {160, 1}, {2160, 32}, {100, 0}};
  for (unsigned threads : {1u, 3u, 8u}) {
    RowWorkers pool(threads);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(c.rows) + " rows of " +
                   std::to_string(c.chunk));
      const uint32_t chunk = c.chunk == 0 ? 1 : c.chunk;  // 0 is taken as 1
      std::vector<std::atomic<int>> seen(c.rows);
      std::atomic<bool> aligned{true};
      for_each_row_chunk(pool, c.rows, c.chunk, [&](uint32_t begin, uint32_t end) {
        if (begin % chunk != 0 || end != std::min(c.rows, begin + chunk)) aligned = false;
        for (uint32_t y = begin; y < end; ++y) seen[y].fetch_add(1);
      });
      EXPECT_TRUE(aligned.load());
      for (uint32_t y = 0; y < c.rows; ++y) ASSERT_EQ(seen[y].load(), 1) << "row " << y;
    }
  }
}

// The point of chunks: while one thread is held up in its chunk, the other
// threads take every other chunk (a fixed share per band would leave the
// held-up band's other rows waiting for it).
TEST(RowChunks, AHeldUpChunkLeavesTheRestToTheOthers) {
  RowWorkers pool(4);
  constexpr uint32_t kChunks = 40;
  std::atomic<uint32_t> done{0};
  std::atomic<bool> others_finished{false};
  for_each_row_chunk(pool, kChunks * 4, 4, [&](uint32_t begin, uint32_t) {
    if (begin == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (done.load() < kChunks - 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      others_finished = done.load() == kChunks - 1;
    } else {
      done.fetch_add(1);
    }
  });
  EXPECT_TRUE(others_finished.load());
}

// Waits for `flag`, at most 10 s (a test that fails, not one that hangs).
bool wait_for(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return flag.load();
}

// A thread helping the caller takes no further chunk once the pool is
// crowded (here a render started on a third thread, counted as working in
// a pool of two cores): the caller takes the rest, every chunk still once.
TEST(RowChunks, AHelperLeavesTheRestToTheCallerOnceThePoolIsCrowded) {
  RowWorkers pool(2);
  constexpr uint32_t kChunks = 60;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_in{false}, crowded{false}, finished{false};
  std::atomic<int> helper_chunks{0}, helper_chunks_once_crowded{0};
  std::vector<std::atomic<int>> seen(kChunks);
  std::thread other_render([&] {
    if (!wait_for(helper_in)) return;
    const RowWorkers::Working working(pool);
    crowded = true;
    wait_for(finished);
  });
  for_each_row_chunk(pool, kChunks, 1, [&](uint32_t begin, uint32_t) {
    seen[begin].fetch_add(1);
    if (std::this_thread::get_id() != caller) {
      if (crowded.load()) helper_chunks_once_crowded.fetch_add(1);
      if (helper_chunks.fetch_add(1) == 0) {
        helper_in = true;
        wait_for(crowded);
      }
    } else {
      wait_for(crowded);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  finished = true;
  other_render.join();
  EXPECT_TRUE(crowded.load());
  EXPECT_EQ(helper_chunks.load(), 1);
  EXPECT_EQ(helper_chunks_once_crowded.load(), 0);
  for (uint32_t k = 0; k < kChunks; ++k) ASSERT_EQ(seen[k].load(), 1) << "chunk " << k;
}

TEST(RowChunks, LowestThrowingChunkIsRethrownAfterAllChunks) {
  for (unsigned threads : {1u, 4u}) {
    RowWorkers pool(threads);
    std::atomic<uint32_t> ran{0};
    try {
      for_each_row_chunk(pool, 100, 10, [&](uint32_t begin, uint32_t) {
        ran.fetch_add(1);
        if (begin == 70) throw std::runtime_error("chunk 7");
        if (begin == 30) throw std::runtime_error("chunk 3");
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "chunk 3");
    }
    EXPECT_EQ(ran.load(), 10u);
  }
}

}  // namespace
}  // namespace velt
