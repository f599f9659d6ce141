#include "game/render/row_workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velt {

namespace {

// The pool whose band the current thread is running, if any.
thread_local const RowWorkers* running_band_of = nullptr;
// The pool the current thread is counted as working for, if any.
thread_local const RowWorkers* working_for = nullptr;
thread_local RowWorkers::Waits waits;
// The side task the current thread is running, and its pool: the calls it
// makes are that task's.
thread_local const RowWorkers* task_pool = nullptr;
thread_local void* running_task = nullptr;
// The rank of the work the current thread hands the pools, and its stop
// line.
thread_local uint64_t order_rank = RowWorkers::kUnranked;
thread_local const std::atomic<uint64_t>* order_stop = nullptr;

bool told_to_stop(uint64_t rank, const std::atomic<uint64_t>* stop_below) {
  return stop_below != nullptr && rank < stop_below->load(std::memory_order_relaxed);
}

// The stop line of a call the current thread makes now: none inside a band,
// which is never cut short.
const std::atomic<uint64_t>* call_stop() { return running_band_of == nullptr ? order_stop : nullptr; }

double us_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count();
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes the pool's lock, timing only a lock another thread holds. It is
// held for a few list updates at a time: tried again a little before the
// thread sleeps on it (and waits for a processor once woken).
void take(std::unique_lock<std::mutex>& lock) {
  if (lock.try_lock()) return;
  const auto from = std::chrono::steady_clock::now();
  for (int k = 0; k < 256; ++k) {
    pause();
    if (lock.try_lock()) {
      waits.lock_wait_us += us_since(from);
      return;
    }
  }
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

// How long a caller spins for its call's end, or its side task's, before
// it sleeps: a woken caller can wait milliseconds for a processor, in a
// virtual machine even with others idle (the kernel queues it behind
// another process, or the host wakes the halted virtual processor late),
// and ends a few hundred microseconds after the caller's own work are
// common. Spinning through them, the caller needs no wake-up; it is
// counted as working meanwhile, so it takes no core from a band.
constexpr auto kEndSpin = std::chrono::microseconds(1500);

// Spins until `ended()` (read without the lock) or kEndSpin has passed.
template <class Ended>
bool spin_until(Ended ended) {
  const auto until = std::chrono::steady_clock::now() + kEndSpin;
  for (;;) {
    for (int k = 0; k < 32; ++k) {
      if (ended()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ended();
  }
}

}  // namespace

RowWorkers::Waits RowWorkers::thread_waits() { return waits; }

RowWorkers::Order::Order(uint64_t rank, const std::atomic<uint64_t>* stop_below)
    : outer_(std::exchange(order_rank, rank)), outer_stop_(std::exchange(order_stop, stop_below)) {}

RowWorkers::Order::~Order() {
  order_rank = outer_;
  order_stop = outer_stop_;
}

RowWorkers::RowWorkers(unsigned threads, unsigned cores)
    : parks_(std::make_unique<Park[]>(std::max(1u, threads) - 1)), cores_(std::max(1u, cores != 0 ? cores : threads)) {
  idle_.reserve(std::max(1u, threads) - 1);
  try {
    for (unsigned k = 1; k < threads; ++k) workers_.emplace_back([this, k] { work(k - 1); });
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
    wake_idle(uint32_t(idle_.size()));
  }
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

void RowWorkers::reserve_cores(unsigned n) {
  {
    std::lock_guard lock(mutex_);
    reserved_ = n;
    wake_idle(uint32_t(idle_.size()));
  }
}

unsigned RowWorkers::working_limit() const {
  const unsigned reserved = reserved_.load(std::memory_order_relaxed);
  return reserved < cores_ ? cores_ - reserved : 1;
}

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
  if (work_waiting()) wake_idle(1);
}

void RowWorkers::wake_idle(uint32_t n) {
  for (; n > 0 && !idle_.empty(); --n) {
    parks_[idle_.back()].wake.release();
    idle_.pop_back();
  }
}

template <class Ended, class CanHelp, class Help>
void RowWorkers::wait_uncounted(std::unique_lock<std::mutex>& lock, std::condition_variable& done, bool& waiting,
                                Ended ended, CanHelp can_help, Help help) {
  // An end the spin sees is looked at again under the lock: the thread that
  // made it holds the lock until it is done with the caller's state. So is
  // a band to help with: another thread may have taken it meanwhile.
  for (;;) {
    lock.unlock();
    const bool stopped_soon = spin_until([&] { return ended() || can_help(); });
    take(lock);
    if (ended()) return;
    if (help()) continue;
    if (!stopped_soon) break;
  }
  waiting = true;
  stop_counting();
  done.wait(lock, ended);
  waiting = false;
  working_for = this;
}

void RowWorkers::wake_pool(unsigned most) {
  // Only as many as could start: a thread woken for nothing still takes a
  // processor for a moment, maybe from a band.
  wake_idle(working_ < working_limit() ? std::min(most, working_limit() - working_) : 0);
}

unsigned RowWorkers::working() {
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  return working_;
}

RowWorkers::Working::Working(RowWorkers& pool) : pool_(pool) {
  std::unique_lock lock(pool_.mutex_, std::defer_lock);
  take(lock);
  counted_ = pool_.count_working();
}

RowWorkers::Working::~Working() {
  if (counted_) return;
  std::unique_lock lock(pool_.mutex_, std::defer_lock);
  take(lock);
  pool_.stop_counting();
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
  const std::atomic<uint64_t>* const stop_below = call_stop();
  if (told_to_stop(order_rank, stop_below)) throw Stopped{};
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
  Call call{fn, context, rows, n, task_pool == this ? static_cast<Task*>(running_task) : nullptr, order_rank,
            stop_below};
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  slot_free_.wait(lock, [&] { return call_count_ < kMaxCalls; });
  calls_[call_count_++] = &call;
  if (call.from_task != nullptr) call.from_task->open_bands.fetch_add(n, std::memory_order_relaxed);
  const bool counted = count_working();
  wake_pool(n - 1);
  // The caller works on its own bands only, so that its call ends as soon
  // as its last band does.
  const RowWorkers* const outer = running_band_of;
  running_band_of = this;
  uint32_t own = 0;
  for (; call.next_band < call.band_count; ++own) run_band(lock, call);
  running_band_of = outer;
  waits.bands += n;
  waits.own_bands += own;
  if (call.bands_done != call.band_count) {
    const auto from = std::chrono::steady_clock::now();
    wait_uncounted(
        lock, call.done, call.waiting,
        [&] { return call.bands_done.load(std::memory_order_relaxed) == call.band_count; }, [] { return false; },
        [] { return false; });
    waits.band_wait_us += us_since(from);
  }
  remove_entry(calls_, call_count_, &call);
  if (!counted) stop_counting();
  lock.unlock();
  slot_free_.notify_one();
  for (uint32_t k = 0; k < n; ++k)
    if (call.errors[k]) std::rethrow_exception(call.errors[k]);
  if (call.stopped) throw Stopped{};
}

void RowWorkers::run_band(std::unique_lock<std::mutex>& lock, Call& call) {
  if (told_to_stop(call.rank, call.stop_below)) {
    // Every band no thread has started, at once.
    const uint32_t left = call.band_count - call.next_band;
    call.next_band = call.band_count;
    call.stopped = true;
    if (call.from_task != nullptr) call.from_task->open_bands.fetch_sub(left, std::memory_order_relaxed);
    end_bands(call, left);
    return;
  }
  const uint32_t band = call.next_band++;
  if (call.from_task != nullptr) call.from_task->open_bands.fetch_sub(1, std::memory_order_relaxed);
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
  end_bands(call, 1);
}

void RowWorkers::end_bands(Call& call, uint32_t n) {
  // The caller waits for this, and `call` lies on its stack: nothing of it
  // is touched after the lock is given up.
  if (call.bands_done.fetch_add(n, std::memory_order_relaxed) + n == call.band_count) {
    // This thread's core is the sleeping caller's from here on: whatever
    // this thread does next is counted anew.
    if (call.waiting) ++working_;
    call.done.notify_one();
  }
}

bool RowWorkers::help_task(std::unique_lock<std::mutex>& lock, Task& task) {
  for (uint32_t k = 0; k < call_count_; ++k) {
    Call& call = *calls_[k];
    if (call.from_task != &task || call.next_band == call.band_count) continue;
    // As a pool thread runs it: a call inside the band stays on this thread.
    const RowWorkers* const outer = running_band_of;
    running_band_of = this;
    run_band(lock, call);
    running_band_of = outer;
    ++waits.helped_bands;
    return true;
  }
  return false;
}

RowWorkers::Call* RowWorkers::waiting_call() const {
  Call* best = nullptr;
  for (uint32_t k = 0; k < call_count_; ++k) {
    Call* c = calls_[k];
    if (c->next_band < c->band_count && (best == nullptr || c->rank < best->rank)) best = c;
  }
  return best;
}

RowWorkers::Task* RowWorkers::first_task() const {
  Task* best = tasks_[0];
  for (uint32_t k = 1; k < task_count_; ++k)
    if (tasks_[k]->rank < best->rank) best = tasks_[k];
  return best;
}

void RowWorkers::beside(TaskFn side, void* side_context, TaskFn main, void* main_context) {
  const std::atomic<uint64_t>* const stop_below = call_stop();
  if (told_to_stop(order_rank, stop_below)) throw Stopped{};
  Task task;
  task.fn = side;
  task.context = side_context;
  task.rank = order_rank;
  task.stop_below = stop_below;
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  const bool shared = !workers_.empty() && running_band_of != this && task_count_ < kMaxCalls;
  if (shared) {
    tasks_[task_count_++] = &task;
    if (work_waiting()) wake_idle(1);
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
  ++waits.sides;
  if (!task.done) {
    const auto from = std::chrono::steady_clock::now();
    wait_uncounted(
        lock, task.finished, task.waiting, [&] { return task.done.load(std::memory_order_relaxed); },
        [&] { return task.open_bands.load(std::memory_order_relaxed) != 0; },
        [&] { return help_task(lock, task); });
    waits.side_wait_us += us_since(from);
  }
  if (!counted) stop_counting();
  lock.unlock();
  if (task.error) std::rethrow_exception(task.error);
  if (main_error) std::rethrow_exception(main_error);
}

void RowWorkers::run_task(std::unique_lock<std::mutex>& lock, Task& task) {
  lock.unlock();
  // Outside any band: the task's own calls share the pool.
  const RowWorkers* const outer = running_band_of;
  const RowWorkers* const outer_pool = task_pool;
  void* const outer_task = running_task;
  const uint64_t outer_rank = std::exchange(order_rank, task.rank);
  const std::atomic<uint64_t>* const outer_stop = std::exchange(order_stop, task.stop_below);
  running_band_of = nullptr;
  task_pool = this;
  running_task = &task;
  std::exception_ptr error;
  try {
    task.fn(task.context);
  } catch (...) {
    error = std::current_exception();
  }
  running_band_of = outer;
  task_pool = outer_pool;
  running_task = outer_task;
  order_rank = outer_rank;
  order_stop = outer_stop;
  take(lock);
  task.error = error;
  task.done = true;
  // As with a band: the caller counted in this thread's stead, and `task`
  // lies on its caller's stack.
  if (task.waiting) ++working_;
  task.finished.notify_one();
}

void RowWorkers::work(uint32_t index) {
  running_band_of = this;
  std::unique_lock lock(mutex_, std::defer_lock);
  take(lock);
  for (;;) {
    while (!quit_ && !work_waiting()) {
      // Whoever wakes this thread takes it off the list.
      idle_.push_back(index);
      lock.unlock();
      parks_[index].wake.acquire();
      take(lock);
    }
    if (quit_) return;
    ++working_;
    working_for = this;
    // Of like rank a side task first: it is the longer chain, the bands can
    // be shared.
    Call* const call = waiting_call();
    Task* const first = task_count_ > 0 ? first_task() : nullptr;
    if (first != nullptr && (call == nullptr || first->rank <= call->rank)) {
      Task& task = *first;
      remove_entry(tasks_, task_count_, &task);
      task.taken = true;
      run_task(lock, task);
    } else {
      run_band(lock, *call);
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
