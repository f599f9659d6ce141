#include "game/render/row_workers.h"

#include <sched.h>

#include <algorithm>

namespace velt {

namespace {

// The pool whose band the current thread is running, if any.
thread_local const RowWorkers* running_band_of = nullptr;

// Processors this process may run on (its affinity), else the machine's.
unsigned usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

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

bool RowWorkers::running_band() const { return running_band_of == this; }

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
  Call call{fn, context, rows, n};
  std::unique_lock lock(mutex_);
  slot_free_.wait(lock, [&] { return call_count_ < kMaxCalls; });
  calls_[call_count_++] = &call;
  lock.unlock();
  start_.notify_all();
  lock.lock();
  // The caller works on its own bands only, so that its call ends as soon
  // as its last band does.
  const RowWorkers* const outer = running_band_of;
  running_band_of = this;
  while (call.next_band < call.band_count) run_band(lock, call);
  running_band_of = outer;
  call.done.wait(lock, [&] { return call.bands_done == call.band_count; });
  const auto at = std::find(calls_.begin(), calls_.begin() + call_count_, &call);
  std::copy(at + 1, calls_.begin() + call_count_, at);
  calls_[--call_count_] = nullptr;
  lock.unlock();
  slot_free_.notify_one();
  for (uint32_t k = 0; k < n; ++k)
    if (call.errors[k]) std::rethrow_exception(call.errors[k]);
}

void RowWorkers::run_band(std::unique_lock<std::mutex>& lock, Call& call) {
  const uint32_t band = call.next_band++;
  const uint32_t begin = band_begin(call.rows, band), end = band_begin(call.rows, band + 1);
  lock.unlock();
  std::exception_ptr error;
  try {
    call.fn(call.context, begin, end);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  call.errors[band] = error;
  // The caller waits for this, and `call` lies on its stack: nothing of it
  // is touched after the lock is given up.
  if (++call.bands_done == call.band_count) call.done.notify_one();
}

RowWorkers::Call* RowWorkers::waiting_call() const {
  for (uint32_t k = 0; k < call_count_; ++k)
    if (calls_[k]->next_band < calls_[k]->band_count) return calls_[k];
  return nullptr;
}

void RowWorkers::work() {
  running_band_of = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    Call* call = nullptr;
    start_.wait(lock, [&] { return quit_ || (call = waiting_call()) != nullptr; });
    if (quit_) return;
    run_band(lock, *call);
  }
}

RowWorkers& shared_row_workers() {
  // Never destroyed: a render still running on another thread while the
  // process exits keeps a pool to call.
  static RowWorkers* const workers = new RowWorkers(std::clamp(usable_processors(), 1u, 8u));
  return *workers;
}

}  // namespace velt
