// The render queue of the asynchronous HD road: worker threads render
// submitted jobs (each holding an immutable scene snapshot) and keep the
// newest finished pictures; the emulation thread submits and polls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "game/render/row_workers.h"
#include "game/surfaces/plane_pool.h"

namespace velt {

// A finished HD picture: RGB888, rows top to bottom. Its buffer goes back to
// the plane pool when the last holder drops it, for the next picture.
struct AsyncSceneFrame {
  AsyncSceneFrame() = default;
  AsyncSceneFrame(uint32_t w, uint32_t h, std::vector<uint8_t> pixels) : width(w), height(h), rgb(std::move(pixels)) {}
  AsyncSceneFrame(const AsyncSceneFrame&) = default;
  AsyncSceneFrame(AsyncSceneFrame&&) noexcept = default;
  AsyncSceneFrame& operator=(const AsyncSceneFrame&) = default;
  AsyncSceneFrame& operator=(AsyncSceneFrame&&) noexcept = default;
  ~AsyncSceneFrame() { give_surface_plane(std::move(rgb)); }

  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// A job's callable, kept inside the job where it fits and moves without
// throwing (a submission then allocates nothing for it), else on the heap.
template <class R>
class InlineTask {
 public:
  static constexpr size_t kInlineBytes = 96;

  InlineTask() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineTask>>>
  InlineTask(F&& f) {  // NOLINT: as std::function takes its callables
    emplace(std::forward<F>(f));
  }
  InlineTask(InlineTask&& o) noexcept { take(o); }
  InlineTask& operator=(InlineTask&& o) noexcept {
    if (this != &o) {
      reset();
      take(o);
    }
    return *this;
  }
  InlineTask& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  InlineTask(const InlineTask&) = delete;
  InlineTask& operator=(const InlineTask&) = delete;
  ~InlineTask() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  bool stored_inline() const { return ops_ != nullptr && ops_->inline_kept; }
  R operator()() { return ops_->call(buffer_); }
  void reset() noexcept {
    if (ops_ == nullptr) return;
    ops_->destroy(buffer_);
    ops_ = nullptr;
  }

 private:
  struct Ops {
    R (*call)(void*);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed
    void (*destroy)(void*) noexcept;
    bool inline_kept;
  };
  template <class F>
  static constexpr bool kFits = sizeof(F) <= kInlineBytes && alignof(F) <= alignof(std::max_align_t) &&
                                std::is_nothrow_move_constructible_v<F>;
  template <class F>
  static constexpr Ops kInlineOps{
      [](void* p) -> R { return (*static_cast<F*>(p))(); },
      [](void* from, void* to) noexcept {
        ::new (to) F(std::move(*static_cast<F*>(from)));
        static_cast<F*>(from)->~F();
      },
      [](void* p) noexcept { static_cast<F*>(p)->~F(); }, true};
  template <class F>
  static constexpr Ops kHeapOps{[](void* p) -> R { return (**static_cast<F**>(p))(); },
                                [](void* from, void* to) noexcept { *static_cast<F**>(to) = *static_cast<F**>(from); },
                                [](void* p) noexcept { delete *static_cast<F**>(p); }, false};

  template <class F>
  void emplace(F&& f) {
    using D = std::decay_t<F>;
    if constexpr (kFits<D>) {
      ::new (static_cast<void*>(buffer_)) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(buffer_) = new D(std::forward<F>(f));
      ops_ = &kHeapOps<D>;
    }
  }
  void take(InlineTask& o) noexcept {
    if (o.ops_ == nullptr) return;
    o.ops_->move(o.buffer_, buffer_);
    ops_ = std::exchange(o.ops_, nullptr);
  }

  alignas(std::max_align_t) unsigned char buffer_[kInlineBytes];
  const Ops* ops_ = nullptr;
};

template <class T>
class SceneRenderQueue {
 public:
  struct Job {
    uint64_t generation = 0;
    uint64_t sequence = 0;
    InlineTask<T> render;
  };
  struct Result {
    uint64_t sequence = 0;
    std::shared_ptr<const T> frame;
  };
  struct Failure {
    uint64_t sequence = 0;
    std::exception_ptr error;
  };

  // Starts the workers; when one cannot be started the others are stopped
  // again and the error goes to the caller.
  SceneRenderQueue(unsigned threads, uint64_t pending_limit, uint64_t result_limit)
      : max_pending(pending_limit), max_results(result_limit) {
    view.store(new Published, std::memory_order_release);
    try {
      for (unsigned k = 0; k < threads; ++k) workers.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~SceneRenderQueue() {
    stop();
    delete_chain(inbox.exchange(nullptr));
    delete_chain(retired.exchange(nullptr));
    for (const Published* v : released_published) delete v;
    delete view.load(std::memory_order_acquire);
  }
  SceneRenderQueue(const SceneRenderQueue&) = delete;
  SceneRenderQueue& operator=(const SceneRenderQueue&) = delete;

  // Queues a job of the current generation for the workers. The submitting
  // thread takes no lock and, while the workers are about, makes no system
  // call: one descheduled while holding the lock kept a submission 1.5 ms,
  // and waking one by the kernel took 30 us to 4 ms under load (the waker
  // lost its core in the call). The job goes into a lock-free inbox, which
  // a worker between jobs looks at every 0.2 ms; only a worker idle for
  // longer sleeps until it is woken. The worker that takes the inbox puts
  // its jobs behind the pending ones, where the oldest make room (dropped
  // without a failure, their snapshots released by that worker). Nor does
  // it allocate once the queue has run a while: the inbox's nodes come back
  // from the workers, and a callable of up to InlineTask's size is kept in
  // the node. Submissions come from one thread at a time.
  template <class F>
  void submit(uint64_t sequence, F&& render) {
    if (stopping.load(std::memory_order_acquire)) throw std::runtime_error("Scene workers have stopped");
    Posted* node = posted_spares.take();
    try {
      node->job.render = InlineTask<T>(std::forward<F>(render));
    } catch (...) {
      posted_spares.give(node);
      throw;
    }
    node->job.generation = generation.load(std::memory_order_relaxed);
    node->job.sequence = sequence;
    node->next = inbox.load(std::memory_order_relaxed);
    while (!inbox.compare_exchange_weak(node->next, node, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    wake_sleeper();
  }

  // Rethrows the oldest recorded failure (once); otherwise the finished
  // picture with the greatest sequence not above limit, which stays stored.
  // Read from the view the workers last published, without the lock and
  // without waiting for anything: a poll counts itself in while it reads,
  // and a worker frees a replaced view only once no poll is counted in.
  std::optional<Result> latest_not_after(uint64_t limit) {
    readers.fetch_add(1, std::memory_order_seq_cst);
    const Reading reading{readers};
    const Published* const now = view.load(std::memory_order_seq_cst);
    for (const Reported& f : now->failures) {
      uint64_t seen = reported.load(std::memory_order_relaxed);
      while (f.id > seen) {
        if (reported.compare_exchange_weak(seen, f.id, std::memory_order_acq_rel)) std::rethrow_exception(f.error);
      }
    }
    for (auto it = now->results.rbegin(); it != now->results.rend(); ++it) {
      if (it->sequence <= limit) return *it;
    }
    return std::nullopt;
  }

  // The polling thread's word, until the next clear: its polls ask for
  // limits of at least `limit`, and it takes a picture only when newer than
  // `shown`. A job older than `shown`, or than a picture finished at or
  // below `limit`, can then never be taken (that picture, or a newer one
  // kept in its place, comes first): it is dropped unrun, and its render
  // stops at its next row-pool call when it ranks itself by its sequence
  // with unneeded_below() as its stop line. Nothing stops while no word is
  // given. Lock-free, no system call.
  void promise(uint64_t limit, uint64_t shown) {
    show_limit.store(limit, std::memory_order_seq_cst);
    raise_unneeded(shown);
  }
  // Jobs of sequences below this are unneeded (see promise).
  const std::atomic<uint64_t>& unneeded_below() const { return unneeded; }
  // Jobs dropped unrun as unneeded, and renders stopped, since the start.
  uint64_t unneeded_dropped() const { return dropped_unneeded.load(std::memory_order_relaxed); }
  uint64_t renders_stopped() const { return stopped_renders.load(std::memory_order_relaxed); }

  // Lets go of a holder's picture on a worker: the last holder frees it,
  // which can take milliseconds (the pool full, or a lock a worker holds),
  // never on the thread that lets go. No lock, no allocation once the
  // queue has run a while (the nodes come back as with submissions) and,
  // while the workers are about, no system call. From the submitting thread.
  void release_later(std::shared_ptr<const T> frame) {
    if (!frame) return;
    Retired* node = retired_spares.take();
    node->frame = std::move(frame);
    node->next = retired.load(std::memory_order_relaxed);
    while (!retired.compare_exchange_weak(node->next, node, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    wake_sleeper();
  }

  // Empties jobs, results and failures and starts a new generation: what is
  // still being rendered is discarded when it finishes. The workers stay,
  // and one of them releases what was emptied.
  void clear() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      generation.fetch_add(1, std::memory_order_relaxed);
      // The new generation's sequences start again from 1.
      show_limit.store(0, std::memory_order_seq_cst);
      unneeded.store(0, std::memory_order_seq_cst);
      take_inbox_locked();
      for (Job& j : jobs) released_jobs.push_back(std::move(j));
      jobs.clear();
      queued.store(false, std::memory_order_seq_cst);
      for (auto& [sequence, frame] : results) released_frames.push_back(std::move(frame));
      results.clear();
      failures.clear();
      reported.store(failure_ids, std::memory_order_release);
      released_published.push_back(view.exchange(new Published, std::memory_order_seq_cst));
      releasing.store(true, std::memory_order_seq_cst);
    }
    wake_sleeper();
  }

  // Stops and joins the workers; pending jobs are destroyed unrun, before
  // a submission is refused (then again for any that came meanwhile).
  void stop() {
    release_pending();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping.store(true, std::memory_order_release);
    }
    release_pending();
    available.release(std::ptrdiff_t(workers.size()) + 1);
    for (std::thread& w : workers) {
      if (w.joinable()) w.join();
    }
    workers.clear();
  }

 private:
  friend struct SceneRenderQueueLockProbe;  // tests hold the lock as a descheduled worker would

  // A submission on its way from the inbox to the pending jobs.
  struct Posted {
    Job job;
    Posted* next = nullptr;
  };
  struct Retired {
    std::shared_ptr<const T> frame;
    Retired* next = nullptr;
  };
  struct Reported {
    uint64_t id = 0;
    std::exception_ptr error;
  };
  // What a poll reads: the kept pictures, smallest sequence first, and the
  // kept failures, oldest first. Made anew by a worker at every change.
  struct Published {
    std::vector<Result> results;
    std::vector<Reported> failures;
  };
  // A poll's count while it reads a view.
  struct Reading {
    std::atomic<int>& count;
    ~Reading() { count.fetch_sub(1, std::memory_order_release); }
  };
  // Views replaced, freed by the worker that holds them when no poll
  // reads: a poll counted in after the replacement reads the new view, so
  // one look that finds none counted in is enough. When a poll is reading
  // (its thread may have lost its processor mid-read) the views wait for a
  // later look, at the worker's next round: neither waits for the other.
  struct RetiredViews {
    SceneRenderQueue& queue;
    std::vector<const Published*> views;
    ~RetiredViews() {
      if (views.empty()) return;
      if (queue.readers.load(std::memory_order_seq_cst) != 0) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.released_published.insert(queue.released_published.end(), views.begin(), views.end());
        return;
      }
      for (const Published* v : views) delete v;
      queue.views_released.fetch_add(views.size(), std::memory_order_relaxed);
    }
  };

  // A worker between jobs looks for work this often, and sleeps once it
  // has found none for kIdleWatch.
  static constexpr std::chrono::microseconds kIdleLook{200};
  static constexpr std::chrono::milliseconds kIdleWatch{100};

  bool work_waiting() const {
    return inbox.load(std::memory_order_seq_cst) != nullptr || retired.load(std::memory_order_seq_cst) != nullptr ||
           queued.load(std::memory_order_seq_cst) ||
           releasing.load(std::memory_order_seq_cst) || stopping.load(std::memory_order_seq_cst);
  }

  void wake_sleeper() {
    if (sleepers.load(std::memory_order_seq_cst) > 0) available.release();
  }

  void wait_for_work() {
    const auto until = std::chrono::steady_clock::now() + kIdleWatch;
    while (!work_waiting()) {
      if (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kIdleLook);
        continue;
      }
      // Counted first, looked again after: a submission either sees the
      // sleeper or is seen by it.
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      if (!work_waiting()) available.acquire();
      sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
  }

  // Raised by the polling thread and by workers under the lock (after the
  // generation is checked, so never by an older generation's picture).
  void raise_unneeded(uint64_t below) {
    uint64_t now = unneeded.load(std::memory_order_relaxed);
    while (below > now && !unneeded.compare_exchange_weak(now, below, std::memory_order_seq_cst)) {
    }
  }

  template <class Node>
  static void delete_chain(Node* p) {
    while (p != nullptr) delete std::exchange(p, p->next);
  }

  // Nodes of a lock-free list, handed back empty by the workers that take
  // them and reused by the submitting thread, which allocates only while
  // there are none to reuse (the first few submissions).
  template <class Node>
  class Spares {
   public:
    Spares() = default;
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;
    ~Spares() {
      delete_chain(own_);
      delete_chain(given_.exchange(nullptr));
    }
    // The submitting thread's.
    Node* take() {
      if (own_ == nullptr) own_ = given_.exchange(nullptr, std::memory_order_acquire);
      if (own_ == nullptr) {
        made_.fetch_add(1, std::memory_order_relaxed);
        return new Node{};
      }
      return std::exchange(own_, own_->next);
    }
    // Any thread's, with the node emptied.
    void give(Node* n) noexcept {
      n->next = given_.load(std::memory_order_relaxed);
      while (!given_.compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
      }
    }
    uint64_t made() const { return made_.load(std::memory_order_relaxed); }

   private:
    Node* own_ = nullptr;
    std::atomic<Node*> given_{nullptr};
    std::atomic<uint64_t> made_{0};
  };

  // The inbox's jobs behind the pending ones, oldest first; while too many
  // wait, the oldest go to be released outside the lock.
  void take_inbox_locked() {
    Posted* newest_first = inbox.exchange(nullptr, std::memory_order_acquire);
    Posted* oldest_first = nullptr;
    while (newest_first != nullptr) {
      Posted* next = newest_first->next;
      newest_first->next = oldest_first;
      oldest_first = newest_first;
      newest_first = next;
    }
    while (oldest_first != nullptr) {
      Posted* next = oldest_first->next;
      while (!jobs.empty() && jobs.size() >= max_pending) {
        released_jobs.push_back(std::move(jobs.front()));
        jobs.pop_front();
      }
      jobs.push_back(std::move(oldest_first->job));
      oldest_first->job.render = nullptr;
      posted_spares.give(oldest_first);
      oldest_first = next;
    }
  }

  // Destroys the pending jobs here, with the lock free (a busy worker may
  // be waiting for it).
  void release_pending() {
    std::vector<Job> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    take_inbox_locked();
    dropped.swap(released_jobs);
    for (Job& j : jobs) dropped.push_back(std::move(j));
    jobs.clear();
    queued.store(false, std::memory_order_seq_cst);
  }

  // The replaced view, for the caller to retire.
  const Published* publish_locked() {
    auto next = std::make_unique<Published>();
    next->results.reserve(results.size());
    for (const auto& [sequence, frame] : results) next->results.push_back(Result{sequence, frame});
    next->failures.assign(failures.begin(), failures.end());
    return view.exchange(next.release(), std::memory_order_seq_cst);
  }

  void work() {
    // Linux places a woken thread on its waker's core and lets it preempt
    // the waker: a worker woken by a submission would stop the emulation
    // thread for as long as the worker keeps that core. A batch thread
    // never preempts on waking; it gets its share of the processors as
    // before. Best effort. (The row pool's threads are started on the
    // emulation thread and stay normal ones: a scheduler trace showed none
    // put on its core while other cores were free.)
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
      wait_for_work();
      for (Retired* r = retired.exchange(nullptr, std::memory_order_acq_rel); r != nullptr;) {
        Retired* next = r->next;
        r->frame.reset();
        retired_spares.give(r);
        r = next;
      }
      Job job;
      bool have = false;
      {
        std::vector<Job> dropped;
        std::vector<std::shared_ptr<const T>> frames;
        RetiredViews views{*this, {}};
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (stopping.load(std::memory_order_relaxed)) return;
          take_inbox_locked();
          dropped.swap(released_jobs);
          frames.swap(released_frames);
          views.views.swap(released_published);
          releasing.store(false, std::memory_order_seq_cst);
          while (!jobs.empty() && jobs.front().sequence < unneeded.load(std::memory_order_seq_cst)) {
            dropped.push_back(std::move(jobs.front()));
            jobs.pop_front();
            dropped_unneeded.fetch_add(1, std::memory_order_relaxed);
          }
          if (!jobs.empty()) {
            job = std::move(jobs.front());
            jobs.pop_front();
            have = true;
          }
          queued.store(!jobs.empty(), std::memory_order_seq_cst);
        }
      }
      if (!have) continue;
      std::shared_ptr<const T> frame;
      std::exception_ptr error;
      bool stopped = false;
      try {
        frame = std::make_shared<const T>(job.render());
      } catch (const RowWorkers::Stopped&) {
        stopped = true;  // unneeded: nothing to keep or report
      } catch (...) {
        error = std::current_exception();
      }
      job.render = nullptr;  // the snapshot goes before the lock is taken
      if (stopped) {
        stopped_renders.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // Pictures pushed out go after the lock is released: freeing one can
      // take milliseconds.
      std::map<uint64_t, std::shared_ptr<const T>> pushed_out;
      RetiredViews old{*this, {}};
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping.load(std::memory_order_relaxed) || job.generation != generation.load(std::memory_order_relaxed)) {
        continue;
      }
      if (error) {
        failures.push_back(Reported{++failure_ids, error});
        while (failures.size() > max_results) failures.pop_front();
      } else {
        auto replaced = results.find(job.sequence);
        if (replaced != results.end()) pushed_out.insert(results.extract(replaced));
        results.emplace(job.sequence, std::move(frame));
        while (results.size() > max_results) pushed_out.insert(results.extract(results.begin()));
        if (job.sequence <= show_limit.load(std::memory_order_seq_cst)) raise_unneeded(job.sequence);
      }
      old.views.push_back(publish_locked());
    }
  }

  // Guards jobs, results, failures and what waits to be released; the
  // submitting and polling thread only reads the atomics.
  std::mutex mutex;
  std::counting_semaphore<> available{0};  // wakes sleeping workers
  std::atomic<int> sleepers{0};            // workers asleep on it
  std::atomic<bool> queued{false};         // jobs wait that no worker has taken
  std::atomic<bool> releasing{false};      // a clear left work to release
  std::atomic<Posted*> inbox{nullptr};
  std::atomic<Retired*> retired{nullptr};  // pictures let go, for a worker to release
  Spares<Posted> posted_spares;
  Spares<Retired> retired_spares;
  // What polls touch, on a line of its own: the workers' flags above
  // change all the time.
  alignas(64) std::atomic<const Published*> view{nullptr};  // owned; replaced ones are retired
  std::atomic<int> readers{0};                               // polls reading a view
  alignas(64) std::atomic<uint64_t> views_released{0};
  // The polling thread's promise, and the sequence below which jobs are
  // unneeded, read by renders between their bands.
  alignas(64) std::atomic<uint64_t> show_limit{0};
  std::atomic<uint64_t> unneeded{0};
  std::atomic<uint64_t> dropped_unneeded{0}, stopped_renders{0};
  std::deque<Job> jobs;
  std::map<uint64_t, std::shared_ptr<const T>> results;
  std::deque<Reported> failures;
  uint64_t failure_ids = 0;              // ids of recorded failures, from 1
  std::atomic<uint64_t> reported{0};     // the newest failure rethrown (or cleared)
  std::vector<Job> released_jobs;        // dropped or cleared, for a worker to release
  std::vector<std::shared_ptr<const T>> released_frames;
  std::vector<const Published*> released_published;  // replaced, not yet freed
  std::vector<std::thread> workers;
  uint64_t max_pending;
  uint64_t max_results;
  std::atomic<uint64_t> generation{1};
  std::atomic<bool> stopping{false};
};

}  // namespace velt
