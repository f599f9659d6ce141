// Rows of one picture taken a few at a time from a shared counter by every
// band of the row pool, instead of one fixed share per band:
//
//   for_each_row_chunk(shared_row_workers(), height, 16, [&](uint32_t begin, uint32_t end) {
//     for (uint32_t y = begin; y < end; ++y) draw_row(y);
//   });
//
// When the pool's threads share their cores with other busy threads (the
// emulation thread, a second render), one band held up would otherwise
// keep the whole call waiting for its share; here it delays the call by one
// chunk at most. A thread helping the caller takes no further chunk once
// the pool is crowded (a render started on another thread since it
// joined), leaving the rest to the caller, instead of sharing a core with
// that render until the call's end. Chunks are [k x chunk, min(rows,
// (k + 1) x chunk)), each run once, in no fixed order and on any thread, so
// `fn` must not care which.
// When chunks throw, the others still run and the exception of the lowest
// chunk that threw is rethrown, as a one-thread run would meet it first.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "game/render/row_workers.h"

namespace velt {

template <class Fn>
void for_each_row_chunk(RowWorkers& pool, uint32_t rows, uint32_t chunk, Fn&& fn) {
  if (rows == 0) return;
  chunk = std::max<uint32_t>(chunk, 1);
  const uint32_t chunks = (rows - 1) / chunk + 1;
  std::atomic<uint32_t> next{0};
  std::mutex error_mutex;
  uint32_t error_chunk = UINT32_MAX;
  std::exception_ptr error;
  // The caller never leaves early: it takes every chunk the others leave.
  const std::thread::id caller = std::this_thread::get_id();
  pool.for_each_band(chunks, [&](uint32_t, uint32_t) {
    const bool helper = std::this_thread::get_id() != caller;
    for (uint32_t k; !(helper && pool.crowded()) && (k = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      try {
        fn(k * chunk, std::min(rows, (k + 1) * chunk));
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (k < error_chunk) {
          error_chunk = k;
          error = std::current_exception();
        }
      }
    }
  });
  if (error) std::rethrow_exception(error);
}

}  // namespace velt
