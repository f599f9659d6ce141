#include "game/render/row_workers.h"

#include <algorithm>

namespace velt {

namespace {

// The pool whose band the current thread is running, if any.
thread_local const RowWorkers* running_band_of = nullptr;

}  // namespace

RowWorkers::RowWorkers(unsigned threads) {
  try {
    for (unsigned k = 1; k < threads; ++k) workers_.emplace_back([this] { work(); });
  } catch (...) {
    stop();
    throw;
  }
}

RowWorkers::~RowWorkers() { stop(); }

void RowWorkers::stop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

uint32_t RowWorkers::bands(uint32_t rows) const {
  // A few bands per thread even out pictures whose rows cost unevenly.
  if (workers_.empty()) return std::min<uint32_t>(rows, 1);
  return std::min({rows, kMaxBands, threads() * 3});
}

uint32_t RowWorkers::band_begin(uint32_t rows, uint32_t band) const {
  const uint32_t n = bands(rows);
  return n == 0 ? 0 : uint32_t(uint64_t{rows} * band / n);
}

void RowWorkers::run(uint32_t rows, BandFn fn, void* context) {
  const uint32_t n = bands(rows);
  if (n == 0) return;
  if (workers_.empty() || running_band_of == this) {
    std::exception_ptr first;
    for (uint32_t k = 0; k < n; ++k) {
      try {
        fn(context, band_begin(rows, k), band_begin(rows, k + 1));
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
    return;
  }
  std::lock_guard call(call_mutex_);
  {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    context_ = context;
    rows_ = rows;
    band_count_ = n;
    next_band_ = 0;
    bands_done_ = 0;
  }
  start_.notify_all();
  running_band_of = this;
  take_bands();
  running_band_of = nullptr;
  std::exception_ptr first;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return bands_done_ == band_count_; });
    for (uint32_t k = 0; k < n; ++k) {
      if (errors_[k] && !first) first = errors_[k];
      errors_[k] = nullptr;
    }
    band_count_ = 0;
    next_band_ = 0;
  }
  if (first) std::rethrow_exception(first);
}

void RowWorkers::take_bands() {
  std::unique_lock lock(mutex_);
  while (next_band_ < band_count_) {
    const uint32_t band = next_band_++;
    const BandFn fn = fn_;
    void* const context = context_;
    const uint32_t begin = band_begin(rows_, band), end = band_begin(rows_, band + 1);
    lock.unlock();
    std::exception_ptr error;
    try {
      fn(context, begin, end);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    errors_[band] = error;
    if (++bands_done_ == band_count_) done_.notify_all();
  }
}

void RowWorkers::work() {
  running_band_of = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return quit_ || next_band_ < band_count_; });
    if (quit_) return;
    lock.unlock();
    take_bands();
    lock.lock();
  }
}

RowWorkers& shared_row_workers() {
  // Never destroyed: a render still running on another thread while the
  // process exits keeps a pool to call.
  static RowWorkers* const workers = new RowWorkers(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  return *workers;
}

}  // namespace velt
