// A small fixed pool of threads that splits a picture's rows into bands.
//
//   RowWorkers workers(4);
//   workers.for_each_band(height, [&](uint32_t begin, uint32_t end) {
//     for (uint32_t y = begin; y < end; ++y) draw_row(y);
//   });
//
// The threads are started once, by the constructor; a call allocates
// nothing and returns when every band is done. Bands are contiguous,
// ascending, cover [0, rows) exactly once, and are taken by whichever thread
// is free (the calling thread works too), so `fn` must give the same result
// whichever thread runs a band and in whatever order the bands run.
//
// - Calls from several threads at once share the threads band by band: a
//   free thread takes the next band of the oldest call that has one left,
//   and each caller works on its own call's bands.
// - A call made from inside a band of the same pool runs all its bands on
//   the calling thread instead of waiting for itself.
// - When bands throw, the remaining bands still run and the exception of the
//   lowest band that threw is rethrown to the caller.
// - At most `cores` threads work at once (the callers working on their own
//   bands counted, blocked ones not): a thread past that number would only
//   take a processor from another band, and the band it holds when the
//   scheduler preempts it keeps its whole call waiting. A pool thread only
//   starts work while fewer are working; a caller always works on its own
//   bands.
// - run_beside(side, main) runs `side` on a free pool thread while the
//   caller runs `main` (the caller runs it afterwards if none was free); the
//   calls `side` makes share the pool as the caller's do.
// - A caller that waits for its bands or side task on other threads leaves
//   its core to a pool thread meanwhile, and the thread that ends the last
//   of them counts it as working again before waking it, in its own stead:
//   a caller woken while every core is taken waits for a processor (up to a
//   scheduler tick, 4 ms, when the kernel puts it on a busy one), so the
//   pool starts nothing more on the core the caller is to have.
// - A caller waiting for its side task runs the bands of the task's own
//   calls that no thread has taken yet: they hold up the task's end
//   whichever thread runs them, and a caller kept busy needs no wake-up
//   (a woken thread can wait milliseconds for a processor, even with
//   others idle, when the kernel queues it behind another process).
// - Before it sleeps, a caller waiting for the last bands of its call or
//   for its side task spins for up to 1.5 ms, still counted: an end that
//   comes meanwhile needs no wake-up, so the caller does not wait for the
//   scheduler to give it a processor again (in a virtual machine that can
//   take milliseconds, even with other processors idle).
// - A Working scope counts a thread as working for the pool outside its
//   calls too (a render's own steps between them), so that the pool leaves
//   it its core there.
// - An Order scope ranks the calls and side tasks its thread makes (and
//   those its side tasks make): a free pool thread takes work of the lowest
//   rank first, then the oldest. The asynchronous renders rank by their
//   sequence, so that the older of two renders at once is not held up by
//   the newer: shared evenly, both ended late and close together, and the
//   older's picture was often never shown. Unranked work comes first (the
//   emulation thread's, say); of like rank, the oldest first and a side
//   task before bands, as without ranks.
// - An Order scope may also name a stop line: once it rises above the rank,
//   the bands of the rank's calls that no thread has started are skipped,
//   and each such call (and any the rank makes after) throws Stopped when
//   its started bands are done. The asynchronous renders stop so when a
//   newer picture has made theirs one that can never be shown. A band that
//   runs is never cut short, so whatever a call's bands fill in a lasting
//   cache must be marked invalid before the call, not after it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <vector>

namespace velt {

class RowWorkers {
 public:
  // At most this many bands per call.
  static constexpr uint32_t kMaxBands = 64;
  // At most this many calls share the threads; further callers wait for one
  // of them to end.
  static constexpr uint32_t kMaxCalls = 8;

  // threads >= 1 counts the calling thread: RowWorkers(1) runs every band on
  // the caller. Starting a thread can fail (std::system_error); the threads
  // already started are stopped again.
  // `cores` = 0 means as many as threads.
  explicit RowWorkers(unsigned threads, unsigned cores = 0);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  unsigned threads() const { return unsigned(workers_.size()) + 1; }
  // True on a thread running a band of this pool, where a call runs its
  // bands on that thread alone.
  bool running_band() const;
  // How a call of `rows` splits: band k is [band_begin(rows, k), band_begin(rows, k + 1)).
  uint32_t bands(uint32_t rows) const;
  uint32_t band_begin(uint32_t rows, uint32_t band) const;
  // Leaves `n` of the pool's cores to other threads of the process (at least
  // one core stays the pool's); 0 gives them back.
  void reserve_cores(unsigned n);
  // How many threads may work at once now.
  unsigned working_limit() const;
  // How many are counted as working now (a diagnostic).
  unsigned working();
  // Whether more threads are counted as working than may work at once (a
  // render started meanwhile beside the bands of another), read without
  // the lock: a thread helping another's call should then give its core
  // back as soon as it can.
  bool crowded() const { return working_.load(std::memory_order_relaxed) > working_limit(); }

  // While it lives, the constructing thread counts as working for `pool`
  // (unless it already did): the pool starts one thread fewer meanwhile.
  class Working {
   public:
    explicit Working(RowWorkers& pool);
    ~Working();
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

   private:
    RowWorkers& pool_;
    bool counted_;
  };

  // While it lives, the calls and side tasks the constructing thread makes
  // have rank `rank` (lower first; 0, unranked, is the first of all), and
  // stop once `*stop_below` (if given) is above `rank`.
  class Order {
   public:
    explicit Order(uint64_t rank, const std::atomic<uint64_t>* stop_below = nullptr);
    ~Order();
    Order(const Order&) = delete;
    Order& operator=(const Order&) = delete;

   private:
    uint64_t outer_;
    const std::atomic<uint64_t>* outer_stop_;
  };
  static constexpr uint64_t kUnranked = 0;
  // Thrown by a call of a rank that was told to stop (see Order); not an
  // error, so not a std::exception.
  struct Stopped {};

  // What the calling thread has spent, over its life, waiting in calls of
  // any pool for bands and side tasks on other threads and for a pool's lock
  // another thread held; and of its calls' bands, how many it ran itself (a
  // diagnostic: where a slow call's time went).
  struct Waits {
    double band_wait_us = 0, side_wait_us = 0, lock_wait_us = 0;
    uint64_t bands = 0, own_bands = 0, sides = 0, own_sides = 0;
    // Bands of its side tasks' calls it ran while it waited for them.
    uint64_t helped_bands = 0;
  };
  static Waits thread_waits();

  // side() and main(), each exactly once; returns when both have. An
  // exception of side() is rethrown before one of main().
  template <class Side, class Main>
  void run_beside(Side&& side, Main&& main) {
    using S = std::remove_reference_t<Side>;
    using M = std::remove_reference_t<Main>;
    beside([](void* f) { (*static_cast<S*>(f))(); }, const_cast<void*>(static_cast<const void*>(&side)),
           [](void* f) { (*static_cast<M*>(f))(); }, const_cast<void*>(static_cast<const void*>(&main)));
  }

  // fn(uint32_t begin, uint32_t end) for every band of [0, rows).
  template <class Fn>
  void for_each_band(uint32_t rows, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    run(rows, [](void* f, uint32_t begin, uint32_t end) { (*static_cast<F*>(f))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&fn)));
  }

 private:
  using BandFn = void (*)(void*, uint32_t, uint32_t);
  // One call in progress, on its caller's stack; all under mutex_ but the
  // bands' own work, so no band of one call can run into another.
  struct Task;
  struct Call {
    BandFn fn;
    void* context;
    uint32_t rows;
    uint32_t band_count;
    // The side task whose thread made the call, if any: that task's caller
    // may run its bands while it waits for the task.
    Task* from_task;
    uint64_t rank;
    const std::atomic<uint64_t>* stop_below;
    uint32_t next_band = 0;
    // Bands skipped once the rank was told to stop.
    bool stopped = false;
    // Written under mutex_; also read without it by the caller spinning at
    // its call's end.
    std::atomic<uint32_t> bands_done{0};
    // The caller sleeps uncounted until the last band ends.
    bool waiting = false;
    std::condition_variable done{};
    std::array<std::exception_ptr, kMaxBands> errors{};
  };
  using TaskFn = void (*)(void*);
  // A side task, on its caller's stack; its state under mutex_.
  struct Task {
    TaskFn fn = nullptr;
    void* context = nullptr;
    uint64_t rank = kUnranked;
    const std::atomic<uint64_t>* stop_below = nullptr;
    bool taken = false;
    // Written under mutex_; also read without it by the caller spinning.
    std::atomic<bool> done{false};
    // Bands of the task's calls no thread has taken yet; written under
    // mutex_, read without it by the caller spinning.
    std::atomic<uint32_t> open_bands{0};
    // The caller sleeps uncounted until the task ends.
    bool waiting = false;
    std::exception_ptr error;
    std::condition_variable finished;
  };
  void run(uint32_t rows, BandFn fn, void* context);
  void beside(TaskFn side, void* side_context, TaskFn main, void* main_context);
  void work(uint32_t index);
  // Runs `task` with the lock released, as a thread outside any band.
  void run_task(std::unique_lock<std::mutex>& lock, Task& task);
  // Whether a pool thread should start something now.
  bool work_waiting() const;
  // Under mutex_: counts the calling thread as working unless it already is
  // (returned); stop_counting leaves its core to a pool thread.
  bool count_working();
  void stop_counting();
  // Under mutex_: the caller sleeps on `done` uncounted (`waiting` set)
  // until `ended()`; the thread that makes it so has counted it again.
  // Before that it spins a little, still counted, with the lock released,
  // and runs the bands `help()` finds meanwhile (each spin starting anew
  // after one); `can_help()` is read without the lock.
  template <class Ended, class CanHelp, class Help>
  void wait_uncounted(std::unique_lock<std::mutex>& lock, std::condition_variable& done, bool& waiting, Ended ended,
                      CanHelp can_help, Help help);
  // Under mutex_: runs the next band of a call `task` made, if one is left.
  bool help_task(std::unique_lock<std::mutex>& lock, Task& task);
  // Under mutex_: wakes as many pool threads as could start work now, at
  // most `most`.
  void wake_pool(unsigned most);
  // Under mutex_: wakes up to `n` idle pool threads, the latest idle first.
  void wake_idle(uint32_t n);
  // Runs the next band of `call` with the lock released; once its rank is
  // told to stop, skips all it has left instead.
  void run_band(std::unique_lock<std::mutex>& lock, Call& call);
  // Under mutex_: counts `n` more of `call`'s bands done.
  void end_bands(Call& call, uint32_t n);
  // The call with a band left of the lowest rank, the oldest of those; if any.
  Call* waiting_call() const;
  // Under mutex_, with task_count_ > 0: the side task of the lowest rank,
  // the oldest of those.
  Task* first_task() const;
  void stop();

  std::vector<std::thread> workers_;

  // An idle pool thread sleeps on its own semaphore, not on a condition
  // variable all share: glibc's pthread_cond_signal can block until threads
  // woken before have run, and a woken thread may wait milliseconds for a
  // processor.
  struct Park {
    std::binary_semaphore wake{0};
  };
  std::unique_ptr<Park[]> parks_;
  std::mutex mutex_;
  // The idle pool threads (indices into parks_), under mutex_.
  std::vector<uint32_t> idle_;
  std::condition_variable slot_free_;
  bool quit_ = false;
  // The calls in progress, oldest first.
  std::array<Call*, kMaxCalls> calls_{};
  uint32_t call_count_ = 0;
  // Side tasks no thread has taken yet, oldest first.
  std::array<Task*, kMaxCalls> tasks_{};
  uint32_t task_count_ = 0;
  // Threads working now, and how many may. Written under mutex_, read also
  // without it (crowded).
  std::atomic<unsigned> working_{0};
  unsigned cores_ = 1;
  // Written under mutex_, read also without it (working_limit).
  std::atomic<unsigned> reserved_{0};
};

// The process-wide pool of the HD renderer: one thread per processor this
// process may run on, at most eight, as many working at once as there are
// such processors; started on first use and kept until the process ends.
RowWorkers& shared_row_workers();

}  // namespace velt
