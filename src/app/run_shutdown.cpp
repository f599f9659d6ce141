// The orderly end of a run after the frame loop: hooks off, diagnostics, the
// battery save, the final picture and statistics, the exit reports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/exit_reports.h"
#include "app/image_writers.h"
#include "app/observer.h"
#include "app/runtime_menu.h"
#include "app/run_state.h"
#include "app/state_slots.h"
#include "app/touch_input.h"
#include "game/render/async_scene.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/ws_globals.h"
#include "host/host_window.h"
#include "host/presentation_hooks.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "selfheal/overlay_loader.h"

namespace korvane {

namespace {

size_t count_nonzero(const uint8_t* bytes, size_t length) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += bytes[i] != 0;
  return n;
}

uint16_t display_control(const gba::GbaBus& bus) {
  return static_cast<uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
}

// The picture the run ends on, in the current view geometry.
std::vector<uint8_t> final_picture(RunState& run) {
  gba::GbaPpu& ppu = *run.ppu;
  gba::GbaBus& bus = *run.bus;
  std::vector<uint8_t> pixels(ppu.frame_bytes());
  const bool sidecar_fill = ws_sidecar_enabled() && ws_sidecar_active_mode() && run.args.view_width >= 241;
  if (sidecar_fill) ws_sidecar_active_fill();
  if (!sidecar_fill && ppu.framebuffer_latched()) {
    std::copy(ppu.presented_framebuffer(), ppu.presented_framebuffer() + pixels.size(), pixels.begin());
  } else {
    ppu.render(pixels.data(), display_control(bus), bus.io.regs, bus.vram, bus.oam, bus.palette);
  }
  if (g_runtime_presentation_pixels != nullptr) {
    if (const uint8_t* replaced = g_runtime_presentation_pixels(ppu.frame_width(), ppu.frame_height())) {
      std::copy(replaced, replaced + pixels.size(), pixels.begin());
    }
  }
  return pixels;
}

ExitReportWriters runtime_report_writers() {
  ExitReportWriters w{};
  w.miss_proposal = self_heal_write_report;
  w.coverage_json = self_heal_write_coverage_json;
  w.fingerprints = runtime_fp_save_file;
  w.irq_log = runtime_irq_log_save_file;
  w.swi_log = runtime_swi_log_save_file;
  return w;
}

}  // namespace

int shut_down_run(RunState& run) {
  run.loop_end_time = std::chrono::steady_clock::now();
  run.loop_end_frame = run.ppu->frame_count();
  // No hook runs during the rest of the shutdown.
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  // The timing and MMIO diagnostics.
  run.phases.dump();
  write_mmio_dump();
  // The menu, the observing server and the window close before the save.
  if (run.windowed && run.window != nullptr) {
    destroy_runtime_menu(run);
    stop_observer(run);
    run.window->close();
  }
  // The HD renderer's workers finish what they draw and go; a later run in
  // this process makes a new queue at its first submission.
  stop_async_scenes();
  const BatterySaveResult saved = write_run_battery_save(run);
  // After a normal end the next start does not resume a suspend state.
  if (!run.terminate_wrote_suspend) remove_suspend_marker(run);
  // A bounded windowed run reports its pace.
  if (run.windowed && run.args.frames >= 0) {
    const double seconds = std::chrono::duration<double>(run.loop_end_time - run.loop_start_time).count();
    const uint64_t guest_frames = run.loop_end_frame - run.loop_start_frame;
    std::printf(
        "bounded_window start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u seconds=%.6f "
        "guest_fps=%.3f present_fps=%.3f\n",
        static_cast<unsigned long long>(run.loop_start_frame), static_cast<unsigned long long>(run.loop_end_frame),
        static_cast<unsigned long long>(run.presented_frames), run.ppu->frame_width(), run.args.uncapped,
        seconds, seconds > 0 ? guest_frames / seconds : 0.0, seconds > 0 ? run.presented_frames / seconds : 0.0);
  }
  write_session_diagnostics(run.options, "exit", run.loop_end_frame, touch_diagnostics_json);
  // The final picture.
  if (!run.args.dump_bmp.empty() || !run.args.dump_png.empty()) {
    const std::vector<uint8_t> pixels = final_picture(run);
    const uint32_t w = run.ppu->frame_width();
    const uint32_t h = run.ppu->frame_height();
    if (!run.args.dump_bmp.empty() && !write_bmp(run.args.dump_bmp, pixels.data(), w, h)) {
      std::fprintf(stderr, "[korvane:runtime] failed to write %s\n", run.args.dump_bmp.c_str());
    }
    if (!run.args.dump_png.empty() && !write_png(run.args.dump_png, pixels.data(), w, h)) {
      std::fprintf(stderr, "[korvane:runtime] failed to write %s\n", run.args.dump_png.c_str());
    }
  }
  // The renderer's seams point into this run's machine: off before it goes.
  g_runtime_after_dispatch_hook = nullptr;
  g_runtime_presentation_pixels = nullptr;
  g_host_presentation_surface = nullptr;
  g_host_presentation_revision = nullptr;
  // The closing statistics, quiet or not, with the devices at the CPU's
  // clock (a run that ends between two events may have passed quiet ones).
  korvane::runtime_devices_to_clock(*run.bus);
  const gba::GbaBus& bus = *run.bus;
  std::printf(
      "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
      "frames_presented=%d\n",
      g_cpu.R[15], static_cast<size_t>(bus.unmapped_count), static_cast<size_t>(bus.io.io_unhandled),
      static_cast<unsigned long long>(run.dispatch_steps), static_cast<unsigned long long>(run.halted_cycles),
      static_cast<unsigned>(run.ppu->vcount()), static_cast<unsigned long long>(run.ppu->frame_count()),
      run.presented_frames);
  std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
              count_nonzero(bus.palette, gba::GbaBus::kPaletteSize), count_nonzero(bus.vram, gba::GbaBus::kVramSize),
              count_nonzero(bus.oam, gba::GbaBus::kOamSize));
  if (bus.mapper.enabled) {
    std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.mapper.map_count, bus.mapper.highest_end);
  }
  std::fflush(stdout);
  // Widescreen reports.
  if (ws_provenance_armed()) {
    if (const char* path = std::getenv("KORVANE_WS_PROBE_DUMP"); path != nullptr && path[0] != '\0') {
      ws_provenance_dump(path, static_cast<int>(g_ws_extra));
    }
  }
  if (ws_sidecar_enabled()) {
    if (const char* path = std::getenv("KORVANE_WS_SC_DUMP"); path != nullptr && path[0] != '\0') {
      ws_sidecar_dump(path, static_cast<int>(g_ws_extra));
    }
  }
  overlay_loader_shutdown();
  write_exit_reports(run.header.game_code, bus, runtime_report_writers());
  runtime_shutdown();
  return saved == BatterySaveResult::Failed ? 1 : 0;
}

}  // namespace korvane
