// The frame loop: guest slices until a limit or the quit flag, with the
// per-frame services between them, and the hooks the runtime calls from
// inside guest execution.
#include <algorithm>

#include "app/demo_input.h"
#include "app/run_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ws_globals.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "selfheal/overlay_dispatch.h"

namespace korvane {

namespace {

// One whole frame: 228 lines of 1232 cycles.
constexpr uint32_t kHaltedSliceBudget = 280896;

uint32_t cycles_to_next_device_event(const RunState& run) {
  const uint32_t ppu = run.ppu->cycles_until_next_event();
  const uint32_t timers = run.bus->io.cycles_until_next_timer_event();
  const uint32_t audio = run.bus->audio.cycles_until_next_sample();
  return std::min({ppu, timers, audio});
}

uint64_t frames_since_loop_start(const RunState& run) { return run.ppu->frame_count() - run.loop_start_frame; }

// Windowed runs: the window's pause step, host service step and the loop's
// own present path. This build has no window (a windowed run is refused at
// set-up), so they are the places where the window joins the loop.
void pause_step(RunState&) {}
void windowed_frame_services(RunState&, uint64_t) {}

}  // namespace

void run_guest_slice(RunState& run) {
  run.slice_cycles = 0;
  overlay_drain_ready();
  gba::GbaIo& io = run.bus->io;
  if (io.halted) {
    // Only the devices move; event to event, at most one frame's worth.
    ++run.halted_slices;
    uint32_t budget = kHaltedSliceBudget;
    while (budget > 0) {
      uint32_t step = cycles_to_next_device_event(run);
      if (step == 0 || step == 0xFFFFFFFFu) {
        step = 1;
      } else if (step > budget) {
        step = budget;
      }
      runtime_tick(step);
      run.halted_cycles += step;
      run.slice_cycles += step;
      budget -= step;
      if (!io.halted) break;
    }
    ++run.dispatch_steps;
  } else {
    const uint32_t pc = g_cpu.R[15];
    const uint32_t cpsr = g_cpu.cpsr;
    runtime_set_return_yield(true);
    if (g_force_interp != 0 ||
        (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc & ~1u, (cpsr >> 5) & 1u) != 0)) {
      runtime_force_interp_step();
    } else {
      runtime_dispatch(pc);
    }
    runtime_finish_legacy_irq_continuation();
    if (g_runtime_after_dispatch_hook == nullptr || !g_runtime_after_dispatch_hook()) ++run.dispatch_steps;
  }
  run.frames_seen = run.ppu->frame_count();
}

void input_replay_step(RunState& run) {
  uint16_t keys = 0;
  if (replay_keys_at(run.replay_events, run.frames_seen, &run.replay_index, &keys)) run.bus->io.set_keyinput(keys);
}

BatterySaveResult write_run_battery_save(RunState& run) {
  return write_battery_save(run.bus->save, run.args.save_path, run.quiet, &run.save_error);
}

void battery_flush_step(RunState& run, uint64_t frame) {
  const gba::GbaSave& save = run.bus->save;
  if (run.flush_policy.due(save.dirty(), save.write_generation(), frame)) write_run_battery_save(run);
}

bool headless_present_hook(RunState& run) {
  return frames_since_loop_start(run) >= static_cast<uint64_t>(run.args.frames);
}

void call_frame_view(RunState& run) {
  FrameViewInfo info{};
  info.frame_number = run.ppu->frame_count();
  info.picture_width = run.ppu->frame_width();
  info.picture_height = run.ppu->frame_height();
  info.margin_left = run.ppu->margin_left();
  info.margin_right = run.ppu->margin_right();
  info.margin_top = run.ppu->margin_top();
  info.margin_bottom = run.ppu->margin_bottom();
  info.io_registers = run.bus->io.regs;
  info.io_register_size = gba::GbaIo::kSize;
  info.state_epoch = g_runtime_state_epoch;
  run.options.frame_view(&info);
}

void frame_start_hook(RunState& run) {
  if (run.options.frame_start != nullptr) run.options.frame_start(run.bus.get());
  if (run.options.frame_view != nullptr) call_frame_view(run);
}

void run_frame_loop(RunState& run) {
  run.loop_start_time = std::chrono::steady_clock::now();
  run.loop_start_frame = run.ppu->frame_count();
  run.frames_seen = run.loop_start_frame;
  if (run.step_limit == 0 || run.quit) return;
  const bool bounded_headless = !run.windowed && run.args.frames >= 0;
  int64_t slices = 0;
  for (;;) {
    pause_step(run);
    if (run.quit) break;
    run_guest_slice(run);
    const uint64_t frame = run.frames_seen;

    if (run.replaying) {
      input_replay_step(run);
    } else if (!run.demo_input.empty() && frame != run.demo_last_frame) {
      run.bus->io.set_keyinput(demo_pattern_keys(run.demo_input.c_str(), frame, run.boss_strategy.c_str()));
      run.demo_last_frame = frame;
    }

    if (ws_sidecar_enabled() && frame != run.sidecar_last_frame) {
      if (ws_sidecar_active_mode()) {
        if (run.args.view_width >= 241) ws_sidecar_active_fill();
      } else {
        ws_sidecar_sync_frame();
      }
      run.sidecar_last_frame = frame;
    }

    windowed_frame_services(run, frame);

    if (run.memory_trace.is_open() && frame != run.last_trace_frame) {
      run.memory_trace.trace();
      run.last_trace_frame = frame;
    }

    battery_flush_step(run, frame);

    if (bounded_headless && frames_since_loop_start(run) >= static_cast<uint64_t>(run.args.frames)) break;
    ++slices;
    if (run.step_limit >= 0 && slices >= run.step_limit) break;
    if (run.quit) break;
  }
}

}  // namespace korvane
