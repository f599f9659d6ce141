// The render queue of the asynchronous HD road: worker threads render
// submitted jobs (each holding an immutable scene snapshot) and keep the
// newest finished pictures; the emulation thread submits and polls.
#pragma once

#include <condition_variable>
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
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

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

template <class T>
class SceneRenderQueue {
 public:
  struct Job {
    uint64_t generation = 0;
    uint64_t sequence = 0;
    std::function<T()> render;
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
    try {
      for (unsigned k = 0; k < threads; ++k) workers.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~SceneRenderQueue() { stop(); }
  SceneRenderQueue(const SceneRenderQueue&) = delete;
  SceneRenderQueue& operator=(const SceneRenderQueue&) = delete;

  // Queues a job of the current generation; the oldest pending jobs make
  // room (dropped without a failure).
  void submit(uint64_t sequence, std::function<T()> render) {
    std::deque<Job> dropped;  // their snapshots are released after unlocking
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) throw std::runtime_error("Scene workers have stopped");
      while (!jobs.empty() && jobs.size() >= max_pending) {
        dropped.push_back(std::move(jobs.front()));
        jobs.pop_front();
      }
      jobs.push_back(Job{generation, sequence, std::move(render)});
    }
    wake.notify_one();
  }

  // Rethrows the oldest recorded failure (once); otherwise the finished
  // picture with the greatest sequence not above limit, which stays stored.
  std::optional<Result> latest_not_after(uint64_t limit) {
    std::exception_ptr error;
    std::optional<Result> found;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failures.empty()) {
        error = failures.front().error;
        failures.pop_front();
      } else {
        auto it = results.upper_bound(limit);
        if (it != results.begin()) {
          --it;
          found = Result{it->first, it->second};
        }
      }
    }
    if (error) std::rethrow_exception(error);
    return found;
  }

  // Empties jobs, results and failures and starts a new generation: what is
  // still being rendered is discarded when it finishes. The workers stay.
  void clear() {
    std::deque<Job> dropped;
    std::map<uint64_t, std::shared_ptr<const T>> old_results;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++generation;
      dropped.swap(jobs);
      old_results.swap(results);
      failures.clear();
    }
  }

  // Stops and joins the workers; pending jobs are destroyed unrun.
  void stop() {
    {
      std::deque<Job> dropped;  // released before waiting for busy workers
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      dropped.swap(jobs);
    }
    wake.notify_all();
    for (std::thread& w : workers) {
      if (w.joinable()) w.join();
    }
    workers.clear();
  }

 private:
  void work() {
    // Linux places a woken thread on its waker's core and lets it preempt
    // the waker: a worker woken by a submission would stop the emulation
    // thread for as long as the worker keeps that core. A batch thread
    // never preempts on waking (and the row threads it starts inherit it);
    // it gets its share of the processors as before. Best effort.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      std::shared_ptr<const T> frame;
      std::exception_ptr error;
      try {
        frame = std::make_shared<const T>(job.render());
      } catch (...) {
        error = std::current_exception();
      }
      job.render = nullptr;  // the snapshot goes before the lock is taken
      // Pictures pushed out go after the lock is released: freeing one can
      // take milliseconds, and the emulation thread polls under this lock.
      std::map<uint64_t, std::shared_ptr<const T>> pushed_out;
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping || job.generation != generation) continue;
      if (error) {
        failures.push_back(Failure{job.sequence, error});
        while (failures.size() > max_results) failures.pop_front();
      } else {
        auto replaced = results.find(job.sequence);
        if (replaced != results.end()) pushed_out.insert(results.extract(replaced));
        results.emplace(job.sequence, std::move(frame));
        while (results.size() > max_results) pushed_out.insert(results.extract(results.begin()));
      }
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::map<uint64_t, std::shared_ptr<const T>> results;
  std::deque<Failure> failures;
  std::vector<std::thread> workers;
  uint64_t max_pending;
  uint64_t max_results;
  uint64_t generation = 1;
  bool stopping = false;
};

}  // namespace velt
