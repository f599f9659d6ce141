/*
 * Pairs a debug server on the calling thread with a guest that advances on one worker thread.
 * Requests set state_ or post a job under mutex_ and signal cv_; the worker picks them up, runs
 * slices with the mutex released and answers through the same condition variable. Jobs are served
 * while the worker idles and between slices, so a job never overlaps a slice. run_tcp_mode starts
 * the worker before the server runs and joins it after the server returns.
 */
#include "app/tcp_mode.h"

#include <cstdio>

#include "app/run_state.h"
#include "app/state_slots.h"
#include "debug/debug_dispatch.h"
#include "debug/save_state.h"
#include "debug/tcp_debug_server.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/trace.h"

namespace korvane {

// The touch hub's debug commands (a stand-in until the touch hub is built).
bool touch_tcp_command(const std::string& line, std::string& reply);

TcpRunMode::TcpRunMode(Guest guest) : guest_(std::move(guest)) {}

TcpRunMode::~TcpRunMode() { quit(); }

void TcpRunMode::start() { thread_ = std::thread([this] { worker(); }); }

// May be called twice, as run_tcp_mode and then the destructor do: the joinable test skips the
// second join. kQuit is final, since every other writer of state_ leaves it alone. A running
// worker sees it only after its current frame, so the join can take that long.
void TcpRunMode::quit() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state_ = kQuit;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

TcpRunMode::State TcpRunMode::state() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool TcpRunMode::parked() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return parked_;
}

void TcpRunMode::run_posted_job(std::unique_lock<std::mutex>& lock) {
  if (job_state_ != kJobPosted) return;
  job_state_ = kJobRunning;
  // Relaxed order is enough because the flag is only a hint; the job itself is read under the
  // mutex.
  job_pending_.store(false, std::memory_order_relaxed);
  const std::function<void()>* job = job_;
  // Released so that state() and other requests can take the mutex during a long job. The pointer
  // stays valid meanwhile, because with_machine does not return while its job is running.
  lock.unlock();
  (*job)();
  lock.lock();
  job_state_ = kJobDone;
  cv_.notify_all();
}

void TcpRunMode::worker() {
  for (;;) {
    State was;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Only this line sets parked_ to true, after the previous frame has ended, so a parked
      // worker is never inside a slice.
      parked_ = state_ == kIdle;
      if (parked_) cv_.notify_all();
      while (state_ == kIdle) {
        run_posted_job(lock);
        // The lock was open while the job ran, so a resume or quit may have signalled with nobody
        // waiting. Without this test the worker would sleep through it until kIdleWait runs out.
        if (state_ != kIdle) break;
        cv_.wait_for(lock, kIdleWait);
      }
      was = state_;
      if (was == kQuit) return;
      parked_ = false;
    }
    if (was == kFrameStep) {
      // The frames of one request back to back: a hand-over per frame
      // would cost two thread wake-ups each.
      uint64_t done = 0;
      uint64_t asked = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        asked = frame_steps_asked_;
      }
      // A step that reaches no VBlank is not counted: with 5 asked and the third one failing, done
      // stays at 2. A quit is noticed between frames.
      while (done < asked && run_frame()) {
        ++done;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == kQuit) break;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Count, done flag and the return to idle change under one lock, so the waiting
        // frame_steps call sees them together.
        frame_steps_done_ = done;
        frame_step_done_ = true;
        if (state_ != kQuit) state_ = kIdle;
      }
      cv_.notify_all();
      continue;
    }
    const bool new_frame = run_frame();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // A run that found no VBlank falls back to idle; a running one goes on.
      if (state_ != kQuit && !new_frame) state_ = kIdle;
    }
    cv_.notify_all();
  }
}

bool TcpRunMode::run_frame() {
  const uint64_t vblanks = guest_.vblank_starts();
  // The cap keeps a guest that never reaches VBlank from holding the worker forever; the caller
  // then gets false and the worker goes idle.
  for (uint64_t slices = 0; slices < kMaxSlicesPerFrame; ++slices) {
    guest_.slice();
    // One load per slice when nothing is asked; also after the slice that
    // ends a frame, or a guest whose every slice is a frame would never
    // serve one.
    if (job_pending_.load(std::memory_order_relaxed)) {
      std::unique_lock<std::mutex> lock(mutex_);
      run_posted_job(lock);
    }
    if (guest_.vblank_starts() != vblanks) {
      if (guest_.after_frame) guest_.after_frame();
      return true;
    }
  }
  return false;
}

// Needs a started worker, as the wait below has no time limit. A free run ends too: state_ is
// overwritten, and the worker is idle after the last step. Zero returns early and leaves a run
// going.
uint64_t TcpRunMode::frame_steps(uint64_t n) {
  if (n == 0) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kQuit) return 0;
  // Cleared before the new state is visible; a done flag left from the previous request would end
  // the wait at once with an old count.
  frame_step_done_ = false;
  frame_steps_asked_ = n;
  frame_steps_done_ = 0;
  state_ = kFrameStep;
  cv_.notify_all();
  cv_.wait(lock, [this] { return frame_step_done_ || state_ == kQuit; });
  return frame_step_done_ ? frame_steps_done_ : 0;
}

// Only a free run is turned to idle; frame steps finish their count. After a timeout state_ stays
// idle, so the worker still parks once its frame ends, even though the caller got false.
bool TcpRunMode::park() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kRun) state_ = kIdle;
  cv_.notify_all();
  // Both tests are needed: after a resume, parked_ stays true until the worker wakes and clears
  // it.
  return cv_.wait_for(lock, kParkWait, [this] { return parked_ && state_ == kIdle; });
}

void TcpRunMode::resume() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kQuit) state_ = kRun;
  }
  cv_.notify_all();
}

// Parks first, since with_machine alone would slip the slice in between those of a running guest.
// The slice bypasses run_frame, so after_frame is not called even if it crosses a VBlank.
bool TcpRunMode::single_step() {
  if (!park()) return false;
  std::string error;
  return with_machine(guest_.slice, error);
}

// There is one job slot, so only one caller at a time may use this. The job is held by address and
// not copied, which is why each return path first makes sure the worker is done with it.
bool TcpRunMode::with_machine(const std::function<void()>& job, std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ == kQuit || !thread_.joinable()) {
    error = kParkError;
    return false;
  }
  job_ = &job;
  job_state_ = kJobPosted;
  job_pending_.store(true, std::memory_order_relaxed);
  cv_.notify_all();
  if (!cv_.wait_for(lock, kParkWait, [this] { return job_state_ == kJobDone; })) {
    if (job_state_ == kJobPosted) {
      // Not started: withdrawn, so it never outlives this request.
      job_state_ = kNoJob;
      job_ = nullptr;
      job_pending_.store(false, std::memory_order_relaxed);
      error = kParkError;
      return false;
    }
    // A job that has started cannot be withdrawn, so this waits without a limit; returning early
    // would leave the worker running a function the caller may destroy.
    cv_.wait(lock, [this] { return job_state_ == kJobDone; });
  }
  job_state_ = kNoJob;
  job_ = nullptr;
  return true;
}

namespace {

const char* run_word(TcpRunMode::State s) {
  switch (s) {
    case TcpRunMode::kRun: return "running";
    case TcpRunMode::kFrameStep: return "stepping";
    case TcpRunMode::kQuit: return "quit";
    default: return "paused";
  }
}

// The game's debug commands append their reply through this.
void append_reply(void* user, const char* text, size_t length) {
  static_cast<std::string*>(user)->append(text, length);
}

// Counters this run never moves.
uint64_t g_zero_counter_a = 0;
uint64_t g_zero_counter_b = 0;

}  // namespace

// The reply is written only when a command was handled. Text from a game command that returns 0 is
// dropped, and a gate that could not run the job also gives false.
bool debug_extension_command(RunState& run, const MachineGate& gate, const std::string& line, std::string& reply) {
  if (touch_tcp_command(line, reply)) return true;
  const auto command = run.options.debug_command;
  if (command == nullptr) return false;
  std::string text;
  int handled = 0;
  std::string error;
  if (!gate([&] { handled = command(line.c_str(), append_reply, &text); }, error)) return false;
  if (handled == 0) return false;
  reply = std::move(text);
  return true;
}

bool run_tcp_mode(RunState& run) {
  TcpRunMode::Guest guest;
  guest.slice = [&run] { run_guest_slice(run); };
  guest.vblank_starts = [] { return g_runtime_vblank_starts; };
  guest.after_frame = [&run] {
    if (run.memory_trace.is_open()) run.memory_trace.trace();
  };
  TcpRunMode mode(std::move(guest));
  mode.start();
  // The worker is still idle here, as no request can arrive before the server runs, so these
  // fields are set without a job.
  run.loop_start_time = std::chrono::steady_clock::now();
  run.loop_start_frame = run.ppu->frame_count();
  run.frames_seen = run.loop_start_frame;

  debug::TcpDebugServer server;
  debug::TcpDebugServer::Context ctx;
  ctx.cpu = &g_cpu;
  ctx.bus = run.bus.get();
  ctx.ppu = run.ppu.get();
  ctx.with_machine = [&mode](const std::function<void()>& job, std::string& error) {
    return mode.with_machine(job, error);
  };
  ctx.step_frame = [&mode] { return mode.frame_step(); };
  ctx.step_frames = [&mode](uint64_t n) { return mode.frame_steps(n); };
  ctx.step_inst = [&mode] { return mode.single_step(); };
  // Saving works on the server's thread and not as a job, so the worker must be parked first. The
  // guest stays paused afterwards.
  ctx.savestate_save = [&run, &mode](const std::string& path, std::string& error) {
    if (!mode.park()) {
      error = TcpRunMode::kParkError;
      return false;
    }
    return debug::save_state(path.c_str(), state_context(run), &error);
  };
  ctx.savestate_load = [&run, &mode](const std::string& path, std::string& error) {
    if (!mode.park()) {
      error = TcpRunMode::kParkError;
      return false;
    }
    return load_state_file(run, path, &error);
  };
  ctx.fp_save = [&mode](const std::string& path) {
    uint32_t count = 0;
    std::string error;
    // When the job cannot start, count keeps its 0 and that is what the client gets.
    mode.with_machine([&] { count = runtime_fp_save_file(path.c_str()); }, error);
    return count;
  };
  ctx.trace_copy = runtime_trace_copy_recent;
  ctx.irq_entries = &g_runtime_irq_entries;
  ctx.swi_entries = &g_zero_counter_a;
  ctx.halt_steps = &run.halted_slices;
  ctx.vblank_irqs_raised = &g_zero_counter_b;
  ctx.steps = &run.dispatch_steps;
  ctx.cycles_elapsed = &g_runtime_cycles;
  ctx.last_step_cycles = &run.slice_cycles;
  ctx.frames = &run.frames_seen;
  ctx.misses_query = [&mode] {
    std::string text;
    std::string error;
    if (!mode.with_machine([&] { text = self_heal_misses_json(); }, error)) {
      text.clear();
      debug::emit_error(text, error);
    }
    return text;
  };
  ctx.resume = [&mode] { mode.resume(); };
  ctx.pause = [&mode] { mode.park(); };
  ctx.run_status = [&run, &mode] {
    // Read before the job and under separate locks, so the run word and the parked flag can be
    // slightly older than the registers and counts, which one job reads together.
    const TcpRunMode::State state = mode.state();
    const bool parked = mode.parked();
    uint32_t pc = 0;
    uint32_t cpsr = 0;
    unsigned long long frame = 0;
    unsigned long long vblanks = 0;
    std::string error;
    if (!mode.with_machine(
            [&] {
              pc = g_cpu.R[15];
              cpsr = g_cpu.cpsr;
              frame = run.frames_seen;
              vblanks = g_runtime_vblank_starts;
            },
            error)) {
      std::string text;
      debug::emit_error(text, error);
      return text;
    }
    // The longest reply, with both counts at 20 digits, is 147 characters and fits.
    char text[192];
    std::snprintf(text, sizeof(text),
                  "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\",\"frame\":%llu,"
                  "\"vblank_starts\":%llu}",
                  run_word(state), parked ? "true" : "false", pc, cpsr, frame, vblanks);
    return std::string(text);
  };
  ctx.extension = [&run, gate = ctx.with_machine](const std::string& line, std::string& reply) {
    return debug_extension_command(run, gate, line, reply);
  };

  const bool ok = server.run(run.args.tcp_port, ctx);
  // Joins the worker before the locals its jobs may refer to go away and before the caller gets
  // run back.
  mode.quit();
  return ok;
}

}  // namespace korvane
