// The observing debug server next to a window ("--tcp-observe"): a server
// thread that reads the running machine and queues save and load requests,
// the request slot the host service step serves between frames, and the
// stop at shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "debug/tcp_debug_server.h"

namespace korvane {

struct RunState;

// A request the server thread hands to the emulation thread: a state save
// or load, or a job of the machine gate. It lives on the requester's stack.
struct ObserverStateRequest {
  static constexpr int32_t kLoad = 0;
  static constexpr int32_t kSave = 1;
  static constexpr int32_t kJob = 2;

  int32_t kind = kLoad;
  std::string path;
  const std::function<void()>* job = nullptr;
  bool done = false;
  bool ok = false;
  std::string error;
};

// The one request slot between the two threads.
class ObserverSlot {
 public:
  // Server thread: waits until the request is carried out or shutdown
  // begins. False with the request's error text otherwise.
  bool submit(ObserverStateRequest& request);
  // Emulation thread: whether anything waits (one atomic load).
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  // Emulation thread: carries out the waiting request, if any, under the
  // slot's lock, marks it done and wakes its requester.
  void serve(const std::function<void(ObserverStateRequest&)>& carry_out);
  // Every waiter answers "shutting down", and so does every later request.
  void shut_down();

 private:
  static constexpr int kRequestsPerStep = 4;
  static constexpr std::chrono::microseconds kFollowUpWait{500};

  std::mutex mutex_;
  std::condition_variable cv_;
  bool shutting_down_ = false;
  ObserverStateRequest* request_ = nullptr;
  std::atomic<bool> pending_{false};
};

// The server, its thread and its slot. Destroying it stops the server.
struct Observer {
  Observer() = default;
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  void stop();

  ObserverSlot slot;
  std::unique_ptr<debug::TcpDebugServer> server;
  std::thread thread;
};

// Step 31d of a windowed run: starts the server when the observe port is set.
void start_observer(RunState& run);
// Starts the observing server on `port` (0: the system chooses).
void start_observer_on(RunState& run, int port);
// The port the observing server listens on; 0 when none.
int observer_port(const RunState& run);
// Queues a request from the server's side (what its callbacks do).
bool observer_submit(RunState& run, ObserverStateRequest& request);
// The host service step's observer duty: one atomic load when nothing waits.
void observer_request_step(RunState& run);
// Wakes every waiter, stops the server and joins its thread; nothing when
// no server runs.
void stop_observer(RunState& run);

// Stops the observer again when the run's locals go (a no-op by then after
// an orderly shutdown), so no server thread outlives the run.
struct ObserverGuard {
  RunState& run;
  ~ObserverGuard() { stop_observer(run); }
};

}  // namespace korvane
