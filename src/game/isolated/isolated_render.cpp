#include "game/isolated/isolated_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "debug/save_state.h"
#include "game/capture/hd_scene.h"
#include "game/capture/scene_command_capture.h"
#include "game/game_settings.h"
#include "game/hooks/camera_hooks.h"
#include "game/isolated/scene_host_profile.h"
#include "game/render/compose_hd_scene.h"
#include "game/render/image_hash.h"
#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/sha1.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/exceptions.h"
#include "runtime/guest_runs.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

constexpr uint32_t kSceneEntry = 0x08009386;
constexpr uint32_t kSceneEntryAlternate = 0x08009E26;
constexpr uint32_t kSceneEnd = 0x0800D53E;
constexpr size_t kNativeRgbBytes = 240 * 160 * 3;
constexpr uint64_t kCycleBound = 8000000;
constexpr uint32_t kIterationBound = 20000;

// The private machine the renders run on, kept from frame to frame.
struct PrivateCopy {
  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
  gba::GbaBus* source = nullptr;
  uint64_t built = 0;
};

PrivateCopy& private_copy() {
  static PrivateCopy copy;
  return copy;
}

bool reuse_enabled() {
  static const bool on = [] {
    const char* v = korvane::env::value("VELT_SCENE_REUSE");
    return v == nullptr || std::strcmp(v, "0") != 0;
  }();
  return on;
}

bool hash_images_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_SCENE_IMAGE_HASH");
  return on;
}

// The digest of one ROM image: the run's own (isolated_use_rom_digest), or
// the one worked out at the first render over an image.
struct RomDigest {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  std::string hex;
};

RomDigest& rom_digest_memo() {
  static RomDigest memo;
  return memo;
}

// The copy for `live`: the one kept when it still fits, else a new bus
// and picture unit over the live ROM image and BIOS object.
void prepare_copy(gba::GbaBus& live) {
  PrivateCopy& c = private_copy();
  if (reuse_enabled() && c.bus && c.source == &live && c.bus->rom == live.rom && c.bus->rom_size == live.rom_size &&
      c.bus->bios == live.bios) {
    return;
  }
  c.ppu.reset();
  c.bus.reset();
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->bios = live.bios;
  bus->shadow_flag = live.shadow_flag;
  // The live bus has been over the whole image once already.
  bus->set_rom_as(live);
  bus->io.ppu = ppu.get();
  bus->io.bus = bus.get();
  c.bus = std::move(bus);
  c.ppu = std::move(ppu);
  c.source = &live;
  ++c.built;
}

// Whether the copy draws its scanlines as it runs. The render's pictures
// are drawn whole after the run, so the lines are wanted only where
// something reads them: a traced copy's saved states hold its frame, and
// the first world ground found announces itself from inside a line.
bool copy_draws_lines(bool traced) {
  if (const char* raster = korvane::env::value("VELT_CLONE_RASTER")) return std::strcmp(raster, "0") != 0;
  return traced || velt::g_isolated_copy_draws_lines || !extended_ground_announced();
}

uint32_t halted_step(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const uint32_t step = std::min({ppu.cycles_until_next_event(), bus.io.cycles_until_next_timer_event(),
                                  bus.audio.cycles_until_next_event()});
  return step == 0 || step == 0xFFFFFFFFu ? 1u : step;
}

uint16_t bg2_register(const gba::GbaBus& bus, uint32_t offset) {
  return uint16_t(bus.io.regs[offset] | bus.io.regs[offset + 1] << 8);
}

// Everything of the runtime and the renderer a render swaps out, captured
// before the copy runs and put back after it.
struct SavedRuntime {
  korvane::RuntimeArmContext arm;
  korvane::RuntimeIrqState irq;
  korvane::RuntimeTimingContext timing;
  uint32_t break_pc = 0;
  int32_t render_zoom = 0;
  uint32_t native_height = 0, render_height = 0, update_reads = 0;
  uint32_t tick_adjust_state = 0;
  uint32_t (*tick_adjust)(uint32_t) = nullptr;
  uint64_t epoch = 0;
  bool busy = false;
  GbaAffineGroundProvider ground = nullptr;
  std::function<void()> host_service, frame_start, vblank_input;
  std::function<bool()> frame_present;
  gba::GbaBus* live_bus = nullptr;
  gba::GbaPpu* live_ppu = nullptr;
  HdScene* scene = nullptr;

  // Throws std::logic_error inside a synchronous interrupt (refused before).
  void capture(gba::GbaBus* bus, gba::GbaPpu* ppu) {
    korvane::runtime_capture_arm_context(arm);
    irq = korvane::runtime_capture_irq_state();
    korvane::runtime_capture_timing_context(timing);
    break_pc = g_runtime_break_pc;
    render_zoom = isolated_render_zoom;
    native_height = last_render_native_height;
    render_height = last_render_height;
    update_reads = camera_update_reads;
    tick_adjust_state = g_runtime_tick_adjust_state;
    tick_adjust = g_runtime_tick_adjust;
    epoch = g_runtime_state_epoch;
    busy = isolated_busy;
    ground = g_affine_ground_provider;
    scene = hd_scene;
    host_service = std::exchange(g_host_service_hook, {});
    frame_start = std::exchange(g_frame_start_hook, {});
    vblank_input = std::exchange(g_vblank_input_hook, {});
    frame_present = std::exchange(g_frame_present_hook, {});
    live_bus = bus;
    live_ppu = ppu;
  }

  // The runtime's contexts and the active machine: also after a reload of
  // the live machine, which leaves the runtime as the image had it.
  void restore_contexts() const {
    try {
      korvane::runtime_restore_arm_context(arm);
      korvane::runtime_restore_irq_state(irq);
    } catch (const std::exception& e) {
      // Captured from the running machine a moment ago, so never refused.
      std::fprintf(stderr, "velt_isolated_scene: runtime context not restored: %s\n", e.what());
    }
    korvane::set_active_bus(live_bus);
    korvane::set_active_ppu(live_ppu);
    korvane::runtime_restore_timing_context(timing);
    g_runtime_state_epoch = epoch;
  }

  void restore() {
    restore_contexts();
    g_affine_ground_provider = ground;
    g_runtime_tick_adjust_state = tick_adjust_state;
    g_runtime_tick_adjust = tick_adjust;
    g_runtime_break_pc = break_pc;
    hd_scene = scene;
    camera_bus = live_bus;
    isolated_render_zoom = render_zoom;
    last_render_native_height = native_height;
    last_render_height = render_height;
    camera_update_reads = update_reads;
    isolated_busy = busy;
    g_host_service_hook = std::move(host_service);
    g_frame_start_hook = std::move(frame_start);
    g_vblank_input_hook = std::move(vblank_input);
    g_frame_present_hook = std::move(frame_present);
  }
};

// Runs the copy until r15 is `target`; false when a bound ran out first.
bool run_copy_to(uint32_t target, uint64_t start_cycles, gba::GbaBus& bus, gba::GbaPpu& ppu) {
  const korvane::GuestRunScope running;
  g_runtime_break_pc = target;
  for (uint32_t i = 0; i < kIterationBound; ++i) {
    korvane::runtime_set_return_yield(true);
    if (bus.io.halted) {
      runtime_tick(halted_step(bus, ppu));
    } else {
      runtime_dispatch(g_cpu.R[15]);
    }
    korvane::runtime_finish_legacy_irq_continuation();
    if (g_cpu.R[15] == target) return true;
    if (g_runtime_cycles - start_cycles > kCycleBound) return false;
  }
  return false;
}

std::string trace_path(const char* dir, uint32_t n, const std::string& tail) {
  return std::string(dir) + "/clone-" + std::to_string(n) + "-" + tail;
}

void report_failure(const IsolatedSceneResult& result, bool rendered, const std::vector<uint8_t>& before,
                    const std::vector<uint8_t>& after, const std::string& detail) {
  if (!result.state_unchanged && !before.empty() && !after.empty()) {
    int lines = 0;
    const size_t n = std::max(before.size(), after.size());
    for (size_t i = 0; i < n && lines < 12; ++i) {
      const unsigned b = i < before.size() ? before[i] : 0u, a = i < after.size() ? after[i] : 0u;
      if (i < before.size() && i < after.size() && before[i] == after[i]) continue;
      std::fprintf(stderr, "isolated diff offset=%zu before=%u after=%u\n", i, b, a);
      ++lines;
    }
  }
  std::fprintf(stderr, "velt_isolated_scene: rendered=%d unchanged=%d detail=%s\n", rendered ? 1 : 0,
               result.state_unchanged ? 1 : 0, detail.c_str());
}

}  // namespace

uint32_t isolated_output_height(int32_t resolution) {
  static constexpr uint32_t kHeights[5] = {160, 720, 1080, 1440, 2160};
  return kHeights[std::clamp(resolution, 0, 4)];
}

IsolatedSceneResult render_isolated_scene(int zoom) {
  static uint32_t trace_count = 0;
  static uint32_t hash_count = 0;
  IsolatedSceneResult result;
  gba::GbaBus* const live = camera_bus;
  gba::GbaPpu* const live_ppu = korvane::active_ppu();
  const uint32_t entry = g_cpu.R[15];
  if (live == nullptr || live_ppu == nullptr || zoom < 0 || zoom > 3 ||
      (entry != kSceneEntry && entry != kSceneEntryAlternate) || !runtime_has_static_entry(entry, (g_cpu.cpsr >> 5) & 1u) ||
      korvane::runtime_has_resumable_context() || (g_cpu.cpsr & 0x1F) != 0x1F || korvane::runtime_guest_running()) {
    return result;
  }
  result.zoom = zoom;
  result.resolution = selected_resolution.load(std::memory_order_relaxed);

  SceneHostProfile profile(korvane::env::exactly_one("VELT_SCENE_HOST_PROFILE"));
  const char* trace_dir = korvane::env::value("VELT_ISOLATED_TRACE_DIR");
  bool traced = false;
  if (trace_dir != nullptr) traced = ++trace_count <= 2;
  SceneCommandCapture commands;

  HdScene scene;
  scene.height = isolated_output_height(result.resolution);
  scene.width = scene.height * 3 / 2;
  scene.start_cycles = g_runtime_cycles;

  const korvane::debug::SnapshotContext live_ctx{live, live_ppu, isolated_rom_digest(*live)};
  // The two images of the live machine, kept from render to render so that
  // each is written into memory already there.
  static std::vector<uint8_t> before, after;
  std::string detail;
  if (!korvane::debug::save_state_bytes(&before, live_ctx, &detail)) return result;
  profile.end(profile.save);

  prepare_copy(*live);
  PrivateCopy& copy = private_copy();
  gba::GbaBus& bus = *copy.bus;
  gba::GbaPpu& ppu = *copy.ppu;
  profile.end(profile.construct);

  SavedRuntime saved;
  try {
    saved.capture(live, live_ppu);
  } catch (const std::exception&) {
    return IsolatedSceneResult{};
  }
  profile.end(profile.configure);

  bool rendered = false;
  try {
    const korvane::debug::SnapshotContext copy_ctx{&bus, &ppu, live_ctx.rom_sha1_hex};
    std::string load_error;
    // Every render loads the whole copy again before it runs, so a refused
    // section needs no image of the copy to put it back.
    if (!korvane::debug::load_state_bytes_without_backup(before.data(), before.size(), copy_ctx, &load_error)) {
      throw std::runtime_error("clone load failed: " + load_error);
    }
    profile.end(profile.load);
    // Switching the lines off clears both frames of the widest geometry (2.3 MB
    // each): only on a change.
    if (const bool lines = copy_draws_lines(traced); lines != ppu.rasterization_enabled()) {
      ppu.set_rasterization_enabled(lines);
    }
    korvane::set_active_bus(&bus);
    korvane::set_active_ppu(&ppu);
    // As a load into the running machine does: the copy's devices start at
    // the CPU's cycle.
    g_pending_cycles = 0;
    runtime_resync_horizon();
    ++g_runtime_state_epoch;
    camera_bus = &bus;
    isolated_busy = true;
    hd_scene = result.resolution != 0 ? &scene : nullptr;
    scene_command_capture = traced ? &commands : nullptr;
    g_affine_ground_provider = sample_ground;
    isolated_render_zoom = zoom;
    g_runtime_tick_adjust = nullptr;

    const uint64_t start = saved.timing.cycles;
    bool done = true;
    for (const uint32_t target : {kSceneEnd, entry}) {
      const bool reached = run_copy_to(target, start, bus, ppu);
      if (traced) {
        std::fprintf(stderr,
                     "isolated_target: target=%08X pc=%08X done=%d halt=%d cycles=%llu PA=%04X PD=%04X height=%u "
                     "zoom=%d\n",
                     target, g_cpu.R[15], reached ? 1 : 0, bus.io.halted ? 1 : 0,
                     static_cast<unsigned long long>(g_runtime_cycles - start), bg2_register(bus, 0x20),
                     bg2_register(bus, 0x26), last_render_height,
                     int(selected_camera_zoom.load(std::memory_order_relaxed)));
        std::string error;
        const std::string path = trace_path(trace_dir, trace_count, std::to_string(target) + ".state");
        if (!korvane::debug::save_state(path.c_str(), copy_ctx, &error)) {
          std::fprintf(stderr, "scene capture: could not write %s\n", path.c_str());
        }
      }
      if (!reached) {
        std::fprintf(stderr, "isolated_incomplete: entry=%08X pc=%08X halt=%d cycles=%llu\n", entry, g_cpu.R[15],
                     bus.io.halted ? 1 : 0, static_cast<unsigned long long>(g_runtime_cycles - start));
        done = false;
        break;
      }
    }
    result.draw_cycles = g_runtime_cycles - start;
    profile.end(profile.execute);
    if (profile.enabled) {
      std::fprintf(stderr, "scene_capture_profile: commands=%u texture_bytes=%llu copy_ms=%.3f\n",
                   scene.command_count, static_cast<unsigned long long>(scene.texture_bytes), scene.copy_ms);
    }
    if (done) {
      // The picture unit draws its margin geometry; the copy keeps none.
      if (ppu.frame_bytes() != kNativeRgbBytes) throw std::runtime_error("private picture unit has margins");
      result.native_rgb.assign(kNativeRgbBytes, 0);
      ppu.render(result.native_rgb.data(), bg2_register(bus, 0), bus.io.regs, bus.vram, bus.oam, bus.palette);
      if (result.resolution != 0) {
        try {
          if (asynchronous_scene_enabled()) {
            result.world = freeze_hd_scene(scene, bus);
          } else {
            result.hd_rgb = compose_hd_scene(scene, bus, ppu);
          }
          result.hd_width = scene.width;
          result.hd_height = scene.height;
        } catch (const std::exception& e) {
          result.hd_rgb.clear();
          result.world.reset();
          clear_hd_object_history();
          if (++hd_failures <= 4) std::fprintf(stderr, "hd_scene_error: %s\n", e.what());
        }
      }
      result.native_height = last_render_native_height;
      result.render_height = last_render_height;
      rendered = true;
    }
    profile.end(profile.compose);
  } catch (const std::exception& e) {
    detail = e.what();
    rendered = false;
  }

  saved.restore();
  scene_command_capture = nullptr;
  std::string after_error;
  const bool saved_after = korvane::debug::save_state_bytes(&after, live_ctx, &after_error);
  if (!saved_after) after.clear();  // not the last render's image
  result.state_unchanged = saved_after && after == before;
  if (!result.state_unchanged && saved_after) {
    // The render reached the live machine: put it back as it was.
    std::string reload_error;
    if (korvane::debug::load_state_bytes(before.data(), before.size(), live_ctx, &reload_error)) {
      saved.restore_contexts();
    } else {
      detail += (detail.empty() ? "" : "; ") + std::string("live restore failed: ") + reload_error;
    }
  } else if (!saved_after) {
    detail += (detail.empty() ? "" : "; ") + after_error;
  }
  profile.end(profile.restore);

  if (rendered && result.state_unchanged) {
    if (traced) {
      const std::string path = trace_path(trace_dir, trace_count, "objects.txt");
      if (!write_scene_commands(path, commands)) std::fprintf(stderr, "scene capture: could not write %s\n", path.c_str());
    }
    result.ok = true;
    if (hash_images_enabled()) {
      ++hash_count;
      std::fprintf(stderr, "scene_image_hash: n=%u native=%016llX hd=%016llX cycles=%llu w=%u h=%u\n", hash_count,
                   static_cast<unsigned long long>(velt::fnv1a64(result.native_rgb.data(), result.native_rgb.size())),
                   static_cast<unsigned long long>(velt::fnv1a64(result.hd_rgb.data(), result.hd_rgb.size())),
                   static_cast<unsigned long long>(result.draw_cycles), result.hd_width, result.hd_height);
    }
    return result;
  }
  report_failure(result, rendered, before, after, detail);
  IsolatedSceneResult failed;
  failed.zoom = result.zoom;
  failed.resolution = result.resolution;
  failed.state_unchanged = result.state_unchanged;
  failed.draw_cycles = result.draw_cycles;
  return failed;
}

// The snapshot's digest: the live ROM image's SHA-1, worked out once per
// image (the run accepts only the expected ROM, so this is that digest).
const char* isolated_rom_digest(const gba::GbaBus& bus) {
  RomDigest& memo = rom_digest_memo();
  if (memo.data != bus.rom || memo.size != bus.rom_size || memo.hex.empty()) {
    memo.data = bus.rom;
    memo.size = bus.rom_size;
    memo.hex = gba::sha1(bus.rom, bus.rom_size).hex();  // lower case
  }
  return memo.hex.c_str();
}

void isolated_use_rom_digest(const uint8_t* rom, uint64_t size, const std::string& sha1_hex) {
  RomDigest& memo = rom_digest_memo();
  memo.data = rom;
  memo.size = size;
  memo.hex = sha1_hex;
}

namespace velt {

bool g_isolated_copy_draws_lines = false;

uint64_t isolated_copies_built() { return private_copy().built; }
bool isolated_copy_drew_lines() {
  const PrivateCopy& c = private_copy();
  return c.ppu != nullptr && c.ppu->rasterization_enabled();
}
bool isolated_copy_exists() { return private_copy().bus != nullptr; }

}  // namespace velt
