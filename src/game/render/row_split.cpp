#include "game/render/row_split.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <thread>

namespace velt {

namespace {

constexpr unsigned kMaxThreads = 4;

// Set while the current thread draws a band: a split inside it stays on it.
thread_local bool in_band = false;

}  // namespace

unsigned row_split_threads() {
  static const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  return threads;
}

namespace row_split_detail {

void run(uint32_t rows, BandFn fn, void* context) {
  if (rows == 0) return;
  const unsigned bands = in_band ? 1u : std::min<unsigned>(row_split_threads(), rows);
  if (bands == 1) {
    fn(context, 0, rows);
    return;
  }
  std::array<std::exception_ptr, kMaxThreads> errors{};
  auto band = [&](unsigned k) {
    in_band = true;
    try {
      fn(context, uint32_t(uint64_t{rows} * k / bands), uint32_t(uint64_t{rows} * (k + 1) / bands));
    } catch (...) {
      errors[k] = std::current_exception();
    }
    in_band = false;
  };
  std::array<std::thread, kMaxThreads> helpers;
  unsigned started = 1;
  for (; started < bands; ++started) {
    try {
      helpers[started] = std::thread(band, started);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the caller draws the rest
    }
  }
  band(0);
  for (unsigned k = started; k < bands; ++k) band(k);
  for (unsigned k = 1; k < started; ++k) helpers[k].join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace row_split_detail

}  // namespace velt
