/*
 * Runs a debug server on its own thread beside the emulation thread and hands machine work from
 * one to the other. Gated jobs, saves and loads become requests on the sender's stack; each is
 * posted to a single slot, and its sender sleeps until the emulation thread has carried it out in
 * its service step. Results travel back in the request itself. Shutdown has a fixed order: the
 * slot refuses work and releases its waiter, the server stops, then the thread is joined, so the
 * thread does not outlive the run it refers to.
 */
#include "app/observer.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "app/run_state.h"
#include "app/state_slots.h"
#include "app/tcp_mode.h"
#include "debug/debug_dispatch.h"
#include "debug/save_state.h"
#include "gba/ppu.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/trace.h"

namespace korvane {

namespace {

constexpr const char* kTag = "[korvane:runtime] ";

// Emulation thread, under the slot's lock.
void carry_out(RunState& run, ObserverStateRequest& r) {
  // A std::exception thrown by the job leaves ok unset and is turned into error text by serve().
  if (r.kind == ObserverStateRequest::kJob) {
    (*r.job)();
    r.ok = true;
    return;
  }
  std::string error;
  if (r.kind == ObserverStateRequest::kSave) {
    r.ok = debug::save_state(r.path.c_str(), state_context(run), &error);
  } else {
    r.ok = load_state_file(run, r.path, &error);
    if (r.ok) {
      // The restored frame is presented next, once.
      run.last_presented_frame = run.ppu->frame_count() - 1;
      if (run.host != nullptr && run.host->pacer_engaged()) run.host->pacer_reset();
    }
  }
  r.error = error;
  std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", r.kind == ObserverStateRequest::kSave ? "saved" : "loaded",
              r.path.c_str(), r.ok ? 1 : 0);
  std::fflush(stdout);
}

bool submit_gated(RunState& run, const std::function<void()>& job, std::string& error) {
  // The request and the job it points to stay valid long enough, because observer_submit returns
  // only after the slot has let go of them.
  ObserverStateRequest r;
  r.kind = ObserverStateRequest::kJob;
  r.job = &job;
  if (observer_submit(run, r)) return true;
  error = r.error;
  return false;
}

bool submit_state(RunState& run, int32_t kind, const std::string& path, std::string& error) {
  ObserverStateRequest r;
  r.kind = kind;
  r.path = path;
  const bool ok = observer_submit(run, r);
  error = r.error;
  return ok;
}

// What the observing server offers: reads, the game's and the touch hub's
// commands, queued saves and loads; no stepping, no counters.
debug::TcpDebugServer::Context observer_context(RunState& run) {
  debug::TcpDebugServer::Context ctx;
  ctx.cpu = &g_cpu;
  ctx.bus = run.bus.get();
  ctx.ppu = run.ppu.get();
  ctx.with_machine = [&run](const std::function<void()>& job, std::string& error) {
    return submit_gated(run, job, error);
  };
  ctx.savestate_save = [&run](const std::string& path, std::string& error) {
    return submit_state(run, ObserverStateRequest::kSave, path, error);
  };
  ctx.savestate_load = [&run](const std::string& path, std::string& error) {
    return submit_state(run, ObserverStateRequest::kLoad, path, error);
  };
  ctx.trace_copy = runtime_trace_copy_recent;
  ctx.misses_query = [&run] {
    std::string text;
    std::string error;
    if (!submit_gated(run, [&] { text = self_heal_misses_json(); }, error)) {
      text.clear();
      debug::emit_error(text, error);
    }
    return text;
  };
  ctx.run_status = [&run] {
    uint32_t pc = 0;
    unsigned long long frame = 0;
    unsigned long long vblanks = 0;
    std::string error;
    std::string text;
    if (!submit_gated(
            run,
            [&] {
              // The three values are copied in one job, so they belong to the same moment;
              // formatting waits until the gate is left.
              pc = g_cpu.R[15];
              frame = run.frames_seen;
              vblanks = g_runtime_vblank_starts;
            },
            error)) {
      debug::emit_error(text, error);
      return text;
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\",\"frame\":%llu,"
                  "\"vblank_starts\":%llu}",
                  pc, frame, vblanks);
    text = line;
    return text;
  };
  ctx.extension = [&run](const std::string& line, std::string& reply) {
    return debug_extension_command(
        run, [&run](const std::function<void()>& job, std::string& error) { return submit_gated(run, job, error); },
        line, reply);
  };
  return ctx;
}

}  // namespace

bool ObserverSlot::submit(ObserverStateRequest& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (shutting_down_) {
    request.error = "shutting down";
    return false;
  }
  // Only one request fits: a second sender is refused at once instead of queued.
  if (request_ != nullptr) {
    request.error = "another request pending";
    return false;
  }
  request.done = false;
  request_ = &request;
  // Lets the emulation thread notice the request without taking the mutex; the pointer itself is
  // passed under the lock.
  pending_.store(true, std::memory_order_release);
  cv_.wait(lock, [&] { return request.done || shutting_down_; });
  // The done flag is tested first, so a request finished just as shutdown began still returns its
  // real result.
  if (!request.done) {
    // The request lives on the caller's stack, so the pointer must leave the slot before this
    // returns; the wake-up below is for shut_down(), which waits for that.
    request_ = nullptr;
    pending_.store(false, std::memory_order_release);
    cv_.notify_all();
    request.ok = false;
    request.error = "shutting down";
    return false;
  }
  return request.ok;
}

void ObserverSlot::serve(const std::function<void(ObserverStateRequest&)>& carry) {
  // The lock stays held while carry runs, so work carried out here must not submit to the same
  // slot: it would block on a mutex its own thread holds.
  std::unique_lock<std::mutex> lock(mutex_);
  // A command often asks twice in a row (the game's command in the gate,
  // then its own read): the second request, posted right after the first
  // is answered, is served in the same step instead of a frame later.
  for (int served = 0; served < kRequestsPerStep; ++served) {
    ObserverStateRequest* r = request_;
    if (r == nullptr || r->done) return;
    try {
      carry(*r);
    } catch (const std::exception& e) {
      r->ok = false;
      r->error = std::string("internal error: ") + e.what();
    }
    r->done = true;
    request_ = nullptr;
    pending_.store(false, std::memory_order_release);
    cv_.notify_all();
    // Waiting releases the mutex, which lets the requester wake and post again. After the fourth
    // request the loop ends, and a fifth stays pending for the next service step.
    if (!cv_.wait_for(lock, kFollowUpWait, [this] { return request_ != nullptr || shutting_down_; })) return;
  }
}

void ObserverSlot::shut_down() {
  std::unique_lock<std::mutex> lock(mutex_);
  shutting_down_ = true;
  cv_.notify_all();
  // Its requester takes a waiting request out as it wakes.
  cv_.wait(lock, [this] { return request_ == nullptr; });
}

void start_observer(RunState& run) {
  if (run.args.tcp_observe_port > 0) start_observer_on(run, run.args.tcp_observe_port);
}

void start_observer_on(RunState& run, int port) {
  if (run.observer != nullptr) return;
  run.observer = std::make_unique<Observer>();
  Observer& o = *run.observer;
  o.server = std::make_unique<debug::TcpDebugServer>();
  // The thread gets a plain pointer to the server and a copy of the context, whose callbacks refer
  // to run; server and run must live until the join in Observer::stop().
  o.thread = std::thread([server = o.server.get(), ctx = observer_context(run), port] { server->run(port, ctx); });
  std::fprintf(stderr,
               "%swindowed observe TCP on 127.0.0.1:%d (reads, touch_*, game commands, queued savestates; no step)\n",
               kTag, port);
}

int observer_port(const RunState& run) {
  return run.observer != nullptr && run.observer->server != nullptr ? run.observer->server->bound_port() : 0;
}

bool observer_submit(RunState& run, ObserverStateRequest& request) {
  if (run.observer == nullptr) {
    request.error = "shutting down";
    return false;
  }
  return run.observer->slot.submit(request);
}

void observer_request_step(RunState& run) {
  Observer* o = run.observer.get();
  if (o == nullptr || !o->slot.pending()) return;
  o->slot.serve([&run](ObserverStateRequest& r) { carry_out(run, r); });
}

Observer::~Observer() { stop(); }

// Runs twice in an orderly stop, as stop_observer() calls it and then destroys the Observer: the
// second pass finds an empty slot and no joinable thread.
void Observer::stop() {
  slot.shut_down();
  if (server != nullptr) {
    // A waiter just answered "shutting down": its reply goes out first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Bounded to two seconds, so a reply that never finishes cannot keep this loop going.
    while (server->answering() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    server->stop();
  }
  if (thread.joinable()) thread.join();
}

void stop_observer(RunState& run) {
  if (run.observer == nullptr) return;
  run.observer->stop();
  run.observer.reset();
}

}  // namespace korvane
