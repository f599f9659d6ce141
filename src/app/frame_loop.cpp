// The frame loop: guest slices until a limit or the quit flag, with the
// per-frame services between them, and the hooks the runtime calls from
// inside guest execution.
#include <algorithm>
#include <cstdio>

#include "app/demo_input.h"
#include "app/image_writers.h"
#include "app/run_state.h"
#include "app/runtime_menu.h"
#include "app/touch_input.h"
#include "debug/mods.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ws_globals.h"
#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/guest_runs.h"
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
  const uint32_t audio = run.bus->audio.cycles_until_next_event();
  return std::min({ppu, timers, audio});
}

uint64_t frames_since_loop_start(const RunState& run) { return run.ppu->frame_count() - run.loop_start_frame; }

// The window keeps responding while the guest produces no frames.
constexpr uint32_t kSlicesPerHostService = 512;

uint16_t display_control(const gba::GbaBus& bus) {
  return static_cast<uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
}

// The picture of the current frame into the present buffer: the picture
// unit's finished frame, rendered afresh when the view just changed or no
// frame is finished yet, then replaced by the presentation pixels when a
// renderer offers them.
void prepare_present_buffer(RunState& run) {
  gba::GbaPpu& ppu = *run.ppu;
  gba::GbaBus& bus = *run.bus;
  const bool changed = view_update(run);
  const size_t bytes = ppu.frame_bytes();
  if (run.present_buffer.size() != bytes) run.present_buffer.assign(bytes, 0);
  uint8_t* out = run.present_buffer.data();
  if (changed || !ppu.framebuffer_latched()) {
    ppu.render(out, display_control(bus), bus.io.regs, bus.vram, bus.oam, bus.palette);
  } else {
    std::copy(ppu.presented_framebuffer(), ppu.presented_framebuffer() + bytes, out);
  }
  if (g_runtime_presentation_pixels != nullptr) {
    if (const uint8_t* replaced = g_runtime_presentation_pixels(ppu.frame_width(), ppu.frame_height())) {
      std::copy(replaced, replaced + bytes, out);
    }
  }
}

// Timestamps of one frame's phases when the phase ring records them.
struct FrameStamps {
  bool timing = false;
  uint64_t pacer_ns = 0;
  uint64_t render_start = 0;
  uint64_t render_end = 0;
  uint64_t present_end = 0;
  uint64_t stamp() const { return timing ? steady_now_ns() : 0; }
};

// Shows frame F unless fast-forward skips it; with the pacer engaged it first
// polls the game's frame rate and waits for the next host frame. Returns
// whether the frame was shown and the host presents it wants.
bool show_frame(RunState& run, uint64_t frame, int* presents, FrameStamps* t) {
  *presents = 1;
  t->render_start = t->render_end = t->present_end = t->stamp();
  if (run.fast_forward && frame % static_cast<uint64_t>(run.fast_forward_multiplier) != 0) return false;
  WindowedHost& host = *run.host;
  if (host.pacer_engaged()) {
    frame_rate_poll(run);
    *presents = host.presents_per_guest_frame(run.host_rate);
    host.pacer_wait();
    const uint64_t waited = t->stamp();
    t->pacer_ns = waited - t->render_start;
    t->render_start = waited;
  }
  prepare_present_buffer(run);
  t->render_end = t->stamp();
  host.present(run.present_buffer.data());
  t->present_end = t->stamp();
  return true;
}

// The pacer's wait goes last in the ring's record.
void record_phases(RunState& run, uint64_t frame, const FrameStamps& t, uint64_t audio_end, uint64_t pump_end) {
  if (t.timing) {
    run.phases.record(frame, t.render_start, t.render_end, t.present_end, audio_end, pump_end, pump_end + t.pacer_ns);
  }
}

// The further presents of a shown frame at host rates of 120 Hz and more,
// each after a pacer wait and followed by a host service step (and, inside
// the guest, a pause step). A state load in between ends them: the frame
// they would repeat is gone.
void repeat_presents(RunState& run, int presents, bool with_pause_step) {
  for (int i = 1; i < presents && run.host->pacer_engaged(); ++i) {
    run.host->pacer_wait();
    run.host->present(run.present_buffer.data());
    const uint64_t epoch = g_runtime_state_epoch;
    host_service_step(run);
    if (with_pause_step) pause_step(run);
    if (g_runtime_state_epoch != epoch) break;
  }
}

void count_presented_frame(RunState& run) {
  ++run.presented_frames;
  if (run.args.frames >= 0 && run.presented_frames >= run.args.frames) run.quit = true;
}

void write_frame_dump(RunState& run, uint64_t frame) {
  if (run.framedump_dir.empty() || frame < run.framedump_start || run.frame_dumps_written >= run.framedump_count) {
    return;
  }
  char path[512];
  std::snprintf(path, sizeof path, "%s/f_%06llu.png", run.framedump_dir.c_str(), static_cast<unsigned long long>(frame));
  // A dump that cannot be written counts like a written one.
  write_png(path, run.present_buffer.data(), run.ppu->frame_width(), run.ppu->frame_height());
  if (++run.frame_dumps_written >= run.framedump_count) run.quit = true;
}

// Windowed runs, after every slice: the periodic host service step, and the
// loop's own present path for a frame no present hook handled.
void windowed_frame_services(RunState& run, uint64_t frame) {
  if (!run.windowed || run.host == nullptr) return;
  if (++run.slices_since_service >= kSlicesPerHostService) {
    host_service_step(run);
    run.slices_since_service = 0;
  }
  if (frame != run.last_presented_frame) loop_present_path(run, frame);
}

}  // namespace

void audio_hand_off(RunState& run) {
  if (run.host == nullptr) return;
  int16_t samples[kAudioHandOffSamples];
  korvane::runtime_devices_to_clock(*run.bus);
  const size_t count = run.bus->audio.drain_samples(samples, kAudioHandOffSamples);
  // Fast-forward drops the sound: it would only pile up in the ring.
  if (count == 0 || run.fast_forward) return;
  gba_mod_audio_mix(samples, count);
  run.host->push_audio_samples(samples, count);
}

void loop_present_path(RunState& run, uint64_t frame) {
  FrameStamps t;
  t.timing = run.phases.enabled();
  int presents = 1;
  const bool shown = show_frame(run, frame, &presents, &t);
  // Frame dumps belong to runs without presentation in place; a halting
  // guest's frames reach this path with it on too.
  if (shown && !run.present_in_place) write_frame_dump(run, frame);
  audio_hand_off(run);
  const uint64_t audio_end = t.stamp();
  const uint64_t epoch = g_runtime_state_epoch;
  host_service_step(run);
  run.slices_since_service = 0;
  const uint64_t pump_end = t.stamp();
  // A state load during the step set the last presented frame for the
  // restored machine; putting F back would drop the next frame.
  const bool loaded = g_runtime_state_epoch != epoch;
  if (!loaded) run.last_presented_frame = frame;
  if (shown) {
    if (!loaded) repeat_presents(run, presents, false);
    count_presented_frame(run);
  }
  record_phases(run, frame, t, audio_end, pump_end);
}

bool present_frame_in_place(RunState& run, uint64_t frame) {
  if (frame == run.last_presented_frame) return run.quit;
  FrameStamps t;
  t.timing = run.phases.enabled();
  int presents = 1;
  const bool shown = show_frame(run, frame, &presents, &t);
  audio_hand_off(run);
  const uint64_t audio_end = t.stamp();
  battery_flush_step(run, frame);
  const uint64_t epoch = g_runtime_state_epoch;
  host_service_step(run);
  pause_step(run);
  if (run.replaying) input_replay_step(run);
  const uint64_t pump_end = t.stamp();
  const bool loaded = g_runtime_state_epoch != epoch;
  if (!loaded) run.last_presented_frame = frame;
  if (shown) {
    if (!loaded) repeat_presents(run, presents, true);
    count_presented_frame(run);
  }
  record_phases(run, frame, t, audio_end, pump_end);
  return run.quit;
}

void run_game_vblank_input_hook(RunState& run) {
  TouchHub& hub = TouchHub::instance();
  const uint64_t frame = run.ppu->frame_count();
  const bool script = hub.script_active();
  const TouchHub::FrameBatch batch = hub.drain(frame, touch_clock_ms());
  gba::GbaIo& io = run.bus->io;
  const uint16_t host = io.host_keys & 0x3FF;
  uint16_t synth = 0x3FF;
  // A replayed trace already holds the keys; an open menu takes the input.
  if (!run.replaying && ostrik_runtime_ui_is_open(run.ui.menu) == 0) {
    TouchFrameInput in;
    in.frame = frame;
    in.batch_flags = (batch.events.empty() ? 0u : kTouchBatchEvents) |
                     (batch.gestures.empty() ? 0u : kTouchBatchGestures) | (script ? kTouchBatchScript : 0u);
    in.host_keys = host;
    in.margin_left = run.ppu->margin_left();
    in.margin_right = run.ppu->margin_right();
    in.margin_top = run.ppu->margin_top();
    in.margin_bottom = run.ppu->margin_bottom();
    in.presentation = hub.presentation();
    in.pad_visible = run.window != nullptr && run.window->touch_pad_visible();
    in.points = batch.points.data();
    in.point_count = batch.points.size();
    in.gestures = batch.gestures.data();
    in.gesture_count = batch.gestures.size();
    in.events = batch.events.data();
    in.event_count = batch.events.size();
    synth = run.options.touch_handler(&in, static_cast<int>(in.batch_flags)) & 0x3FF;
  }
  io.set_synthesized_keyinput(synth);
  KeySynthSample sample;
  sample.frame = frame;
  sample.host = host;
  sample.synth = synth;
  sample.composed = static_cast<uint16_t>(host & synth);
  hub.record_key_synth(sample);
}

bool run_game_present_hook(RunState& run) { return present_frame_in_place(run, run.ppu->frame_count()); }

void run_game_host_service_hook(RunState& run) {
  if (run.host != nullptr) run.host->service_events();
}

void run_guest_slice(RunState& run) {
  run.slice_cycles = 0;
  overlay_drain_ready();
  gba::GbaIo& io = run.bus->io;
  if (io.halted) {
    // Only the devices move; event to event, at most one frame's worth
    // (an interrupt taken on the way runs guest code).
    const GuestRunScope running;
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
    {
      // The after-dispatch hook below runs between slices, outside it.
      const GuestRunScope running;
      if (g_force_interp != 0 ||
          (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc & ~1u, (cpsr >> 5) & 1u) != 0)) {
        runtime_force_interp_step();
      } else {
        runtime_dispatch(pc);
      }
      runtime_finish_legacy_irq_continuation();
    }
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

namespace {

// Where a bounded headless run may end once its frames are done: at a point
// the guest's own timeline decides (the final present in place, a VBlank
// yield that ended the slice, a halted slice or a halt), never just where
// translated code happened to return to this loop, so a translated and an
// interpreted run of one cartridge stop on the same instruction. A guest
// that reaches none of them still stops a frame later.
bool bounded_run_done(const RunState& run, bool was_halted, uint64_t yielded_before) {
  const uint64_t frames = frames_since_loop_start(run);
  const uint64_t wanted = static_cast<uint64_t>(run.args.frames);
  if (frames < wanted) return false;
  if (g_frame_present_quit || was_halted || run.bus->io.halted || frames > wanted) return true;
  // Without a present hook every VBlank yield ends its slice.
  return !g_frame_present_hook && g_runtime_yielded_vblank_start != yielded_before;
}

}  // namespace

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
    const bool was_halted = run.bus->io.halted;
    const uint64_t yielded_before = g_runtime_yielded_vblank_start;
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

    if (bounded_headless && bounded_run_done(run, was_halted, yielded_before)) break;
    ++slices;
    if (run.step_limit >= 0 && slices >= run.step_limit) break;
    if (run.quit) break;
  }
}

}  // namespace korvane
