#include "game/render/row_workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace velt {

namespace {

// The pool whose band the current thread is running, if any.
thread_local const RowWorkers* running_band_of = nullptr;
// The pool the current thread is counted as working for, if any.
thread_local const RowWorkers* working_for = nullptr;
thread_local RowWorkers::Waits waits;

double us_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count();
}

// Takes the pool's lock, timing only a lock another thread holds.
void take(std::unique_lock<std::mutex>& lock) {
  if (lock.try_lock()) return;
  const auto from = std::chrono::steady_clock::now();
  lock.lock();
  waits.lock_wait_us += us_since(from);
}

// Takes `entry` out of the first `count` slots of `list`, keeping the order.
template <class List, class Entry>
void remove_entry(List& list, uint32_t& count, Entry* entry) {
  const auto at = std::find(list.begin(), list.begin() + count, entry);
  std::copy(at + 1, list.begin() + count, at);
  list[--count] = nullptr;
}

// Processors this process may run on (its affinity), else the machine's.
unsigned usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

RowWorkers::Waits RowWorkers::thread_waits() { return waits; }

RowWorkers::RowWorkers(unsigned threads, unsigned cores) : cores_(std::max(1u, cores != 0 ? cores : threads)) {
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

void RowWorkers::reserve_cores(unsigned n) {
  {
    std::lock_guard lock(mutex_);
    reserved_ = n;
  }
  start_.notify_all();
}

unsigned RowWorkers::working_limit() const { return reserved_ < cores_ ? cores_ - reserved_ : 1; }

bool RowWorkers::count_working() {
  const bool counted = working_for == this;
  if (!counted) {
    ++working_;
    working_for = this;
  }
  return counted;
}

void RowWorkers::stop_counting() {
  --working_;
  working_for = nullptr;
  if (work_waiting()) start_.notify_one();
}

void RowWorkers::count_again(bool counted) {
  if (counted) {
    ++working_;
    working_for = this;
  }
}

bool RowWorkers::work_waiting() const {
  return working_ < working_limit() && (task_count_ > 0 || waiting_call() != nullptr);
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
    waits.bands += n;
    waits.own_bands += n;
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
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  slot_free_.wait(lock, [&] { return call_count_ < kMaxCalls; });
  calls_[call_count_++] = &call;
  const bool counted = count_working();
  lock.unlock();
  start_.notify_all();
  take(lock);
  // The caller works on its own bands only, so that its call ends as soon
  // as its last band does.
  const RowWorkers* const outer = running_band_of;
  running_band_of = this;
  uint32_t own = 0;
  for (; call.next_band < call.band_count; ++own) run_band(lock, call);
  running_band_of = outer;
  // Waiting, the caller leaves its core to a pool thread.
  stop_counting();
  waits.bands += n;
  waits.own_bands += own;
  if (call.bands_done != call.band_count) {
    const auto from = std::chrono::steady_clock::now();
    call.done.wait(lock, [&] { return call.bands_done == call.band_count; });
    waits.band_wait_us += us_since(from);
  }
  remove_entry(calls_, call_count_, &call);
  count_again(counted);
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
  take(lock);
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

void RowWorkers::beside(TaskFn side, void* side_context, TaskFn main, void* main_context) {
  Task task;
  task.fn = side;
  task.context = side_context;
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  const bool shared = !workers_.empty() && running_band_of != this && task_count_ < kMaxCalls;
  if (shared) {
    tasks_[task_count_++] = &task;
    if (work_waiting()) start_.notify_one();
  }
  const bool counted = count_working();
  lock.unlock();
  std::exception_ptr main_error;
  try {
    main(main_context);
  } catch (...) {
    main_error = std::current_exception();
  }
  take(lock);
  if (!task.taken) {  // no thread was free: the caller runs it
    if (shared) remove_entry(tasks_, task_count_, &task);
    task.taken = true;
    lock.unlock();
    try {
      side(side_context);
    } catch (...) {
      task.error = std::current_exception();
    }
    take(lock);
    task.done = true;
    ++waits.own_sides;
  }
  stop_counting();
  ++waits.sides;
  if (!task.done) {
    const auto from = std::chrono::steady_clock::now();
    task.finished.wait(lock, [&] { return task.done; });
    waits.side_wait_us += us_since(from);
  }
  count_again(counted);
  lock.unlock();
  if (task.error) std::rethrow_exception(task.error);
  if (main_error) std::rethrow_exception(main_error);
}

void RowWorkers::run_task(std::unique_lock<std::mutex>& lock, Task& task) {
  lock.unlock();
  // Outside any band: the task's own calls share the pool.
  const RowWorkers* const outer = running_band_of;
  running_band_of = nullptr;
  std::exception_ptr error;
  try {
    task.fn(task.context);
  } catch (...) {
    error = std::current_exception();
  }
  running_band_of = outer;
  take(lock);
  task.error = error;
  task.done = true;
  // As with a band: `task` lies on its caller's stack.
  task.finished.notify_one();
}

void RowWorkers::work() {
  running_band_of = this;
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  for (;;) {
    start_.wait(lock, [&] { return quit_ || work_waiting(); });
    if (quit_) return;
    ++working_;
    working_for = this;
    // A side task first: it is the longer chain, the bands can be shared.
    if (task_count_ > 0) {
      Task& task = *tasks_[0];
      remove_entry(tasks_, task_count_, &task);
      task.taken = true;
      run_task(lock, task);
    } else {
      run_band(lock, *waiting_call());
    }
    --working_;
    working_for = nullptr;
  }
}

RowWorkers& shared_row_workers() {
  // Never destroyed: a render still running on another thread while the
  // process exits keeps a pool to call.
  static RowWorkers* const workers = new RowWorkers(std::clamp(usable_processors(), 1u, 8u), usable_processors());
  return *workers;
}

}  // namespace velt
