// The "--tcp" run: the debug server owns the main thread, the guest runs on
// a worker thread that moves only when a client asks (run, frame step,
// single slice), and everything that touches the machine while the worker
// could run is handed to it or waits until it is parked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvane {

struct RunState;

class TcpRunMode {
 public:
  enum State : int32_t { kIdle = 0, kRun = 1, kFrameStep = 2, kQuit = 3 };

  static constexpr uint64_t kMaxSlicesPerFrame = 2000000;
  static constexpr std::chrono::milliseconds kParkWait{2000};
  static constexpr std::chrono::milliseconds kIdleWait{4};
  static constexpr const char* kParkError = "core not parked (running/wedged) \xE2\x80\x94 pause first";

  struct Guest {
    std::function<void()> slice;              // runs one guest slice
    std::function<uint64_t()> vblank_starts;  // the VBlank count the worker watches
    std::function<void()> after_frame;        // once per new VBlank (may be empty)
  };

  explicit TcpRunMode(Guest guest);
  ~TcpRunMode();
  TcpRunMode(const TcpRunMode&) = delete;
  TcpRunMode& operator=(const TcpRunMode&) = delete;

  void start();
  // Ends the worker and joins it.
  void quit();

  // Server thread. A frame step waits without a limit; park waits 2 s.
  bool frame_step() { return frame_steps(1) == 1; }
  // Up to n frame steps in one hand-over, the worker going from one to the
  // next without waiting for this thread; stops at the first that reaches
  // no new VBlank. Returns the steps that reached one.
  uint64_t frame_steps(uint64_t n);
  bool park();
  void resume();
  // One guest slice on the worker, after parking it; false when it did not park.
  bool single_step();
  // Runs the job on the worker with the guest held still: at once when it
  // is idle, between two slices when it runs. False with the park text when
  // the job could not start within 2 s.
  bool with_machine(const std::function<void()>& job, std::string& error);

  State state() const;
  bool parked() const;

 private:
  enum JobState { kNoJob, kJobPosted, kJobRunning, kJobDone };

  void worker();
  // Slices until the VBlank count moves (at most kMaxSlicesPerFrame),
  // serving posted jobs between them; true when it moved.
  bool run_frame();
  // Under the lock: runs a posted job (the lock is released while it runs).
  void run_posted_job(std::unique_lock<std::mutex>& lock);

  Guest guest_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = kIdle;
  bool parked_ = true;
  bool frame_step_done_ = false;
  uint64_t frame_steps_asked_ = 0;
  uint64_t frame_steps_done_ = 0;
  const std::function<void()>* job_ = nullptr;
  JobState job_state_ = kNoJob;
  std::atomic<bool> job_pending_{false};
  std::thread thread_;
};

// The machine gate of a debug-server mode: runs the job with the machine
// held still, or answers false with a text.
using MachineGate = std::function<bool(const std::function<void()>& job, std::string& error)>;
// The extension command of both debug-server modes: the touch hub's
// commands (it has its own lock), then the game's own, inside the gate.
bool debug_extension_command(RunState& run, const MachineGate& gate, const std::string& line, std::string& reply);

// The whole "--tcp" run after the set-up: the worker, the server on this
// thread, the ending. Returns false when the server could not start.
bool run_tcp_mode(RunState& run);

}  // namespace korvane
