/*
 * Turns a captured scene and the current bus state into one RGB picture. Layout checks come first
 * and refuse through reject_hd_scene; then an object surface is taken from the scene, reused from
 * the previous picture or scaled up from the current bitmap, committed tiles are applied to it,
 * and the picture unit mixes it with a freshly rendered ground. The hd_retained_ globals carry the
 * surface and its bitmap to the next call, so they are stored last, after a picture has been made.
 * Switches add checks that throw on a mismatch, and trace output.
 */
#include "game/render/compose_hd_scene.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "game/capture/hd_scene.h"
#include "game/capture/motion_trace.h"
#include "game/render/renderer_state.h"
#include "game/scene/object_layout.h"
#include "game/snapshot/scene_checks.h"
#include "game/snapshot/scene_snapshot.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/env_switch.h"

namespace {

using namespace velt;

// The check at native size: the composition's layers at 240x160 must give
// the picture unit's own frame byte for byte.
void check_native(const GroundMap& map, const GroundCamera& camera, const ObjectSurface& objects, gba::GbaBus& bus,
                  gba::GbaPpu& ppu) {
  static uint32_t checks = 0;
  const GroundSurface ground = render_ground_surface(map, camera, 240, 160);
  std::vector<uint8_t> layer(240 * 160);
  const std::vector<uint8_t>& bitmap = objects.scene.object_bitmap;
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 0; x < 240; ++x) {
      // The bitmap is stored as 8x8 tiles of 64 bytes, 30 tiles (1920 bytes) to a row, while the
      // layer is row by row. Pixel x=10, y=9 reads 1920 + 64 + 8 + 2 = 1994 and lands at 9 * 240 +
      // 10 = 2170.
      layer[y * 240 + x] = bitmap[(y / 8) * 1920 + (x / 8) * 64 + (y % 8) * 8 + x % 8];
    }
  }
  const uint16_t dispcnt = bus.io.read16(0);
  std::vector<uint8_t> native(ppu.frame_bytes());
  ppu.render(native.data(), dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette);
  gba::GbaPpu::PresentationBackgrounds record;
  record.width = 240;
  record.height = 160;
  record.layers[0] = layer.data();
  record.layers[2] = ground.pixels.data();
  std::vector<uint8_t> composed(240 * 160 * 3);
  // A refused layout counts as a failure here too; the pictures are compared only when the call
  // succeeds.
  if (!ppu.render_presentation_backgrounds(composed.data(), dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette,
                                           record) ||
      composed != native) {
    throw std::runtime_error("HD composition differs at original resolution");
  }
  // Every call is checked, but only the first two successes print a line.
  if (++checks <= 2) std::fprintf(stderr, "hd_native_check: exact_bytes=%zu\n", composed.size());
}

void write_trace(const std::vector<uint8_t>& image, const HdScene& scene, int committed_pixels) {
  static uint32_t frames = 0;
  const char* dir = korvane::env::value("VELT_HD_TRACE_DIR");
  // The null test comes first, so frames are counted only while a directory is set; the first two
  // become hd-1.ppm and hd-2.ppm.
  if (dir == nullptr || ++frames > 2) return;
  const std::string path = std::string(dir) + "/hd-" + std::to_string(frames) + ".ppm";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%u %u\n255\n", scene.width, scene.height);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "hd_scene: rendered=%ux%u commands=%u\n", scene.width, scene.height, scene.command_count);
  std::fprintf(stderr, "hd_committed_pixels: %u\n", uint32_t(committed_pixels));
}

// The same scene frozen and rendered through the snapshot road on a thread
// of its own; its picture must be the synchronous one.
void verify_owned_scene(HdScene& scene, gba::GbaBus& bus, bool reused, const GroundCamera& camera,
                        std::vector<uint8_t>& history, const std::vector<uint8_t>& output) {
  // The ROM is copied on the first call, and later snapshots share that copy.
  static RomCopy rom;
  static uint32_t verified = 0;
  if (!rom) rom = std::make_shared<const std::vector<uint8_t>>(bus.rom, bus.rom + bus.rom_size);
  const std::span<const uint8_t> completed = object_bitmap_of(bus), committed = committed_tiles_of(bus);
  std::shared_ptr<const ObjectSceneSnapshot> objects;
  // The retained snapshot serves only a reused surface with no commands. Otherwise a new one is
  // built: with commands it starts from the bitmap they were drawn over, without any it starts
  // from the completed bitmap.
  if (scene.command_count != 0 || !reused || !hd_retained_snapshot) {
    const std::span<const uint8_t> initial =
        scene.command_count != 0 ? std::span<const uint8_t>(scene.base_bitmap) : completed;
    // This empties scene.commands, so code after it must go by command_count, which stays as it
    // was.
    objects = std::make_shared<const ObjectSceneSnapshot>(rom, initial, completed, committed, std::move(scene.commands));
  } else {
    objects = hd_retained_snapshot;
  }
  const std::optional<GroundMap> map = GroundMap::from_ram(*rom, {bus.ewram, sizeof bus.ewram});
  if (!map) throw std::runtime_error("Owned map validation failed");
  auto world = std::make_shared<const WorldSceneSnapshot>(
      rom, *map, camera,
      PresentationSnapshot(scene.width, scene.height, {bus.vram, sizeof bus.vram}, {bus.oam, sizeof bus.oam},
                           {bus.palette, sizeof bus.palette}, {bus.io.regs, sizeof bus.io.regs}),
      objects, committed, history);
  // The thread holds its own reference to the world, and get() waits for it and rethrows what it
  // threw.
  const std::vector<uint8_t> image = std::async(std::launch::async, [world] { return world->render(); }).get();
  if (image != output) throw std::runtime_error("Owned complete scene differs from synchronous renderer");
  // Stored only after the pictures match, and together, since a later reused surface continues
  // from both.
  hd_retained_snapshot = objects;
  hd_retained_writes = std::move(history);
  std::fprintf(stderr, "owned_scene_verified: n=%u w=%u h=%u commands=%u bytes=%zu\n", ++verified, scene.width,
               scene.height, scene.command_count, image.size());
}

}  // namespace

std::vector<uint8_t> compose_hd_scene(HdScene& scene, gba::GbaBus& bus, gba::GbaPpu& ppu) {
  static GroundSurfaceCache hd_ground_cache;
  static std::optional<MotionTraceWriter> trace;
  if (scene.capture_failed) return reject_hd_scene(scene, "capture-failed", bus);
  const GroundCheck ground = check_ground({bus.rom, size_t(bus.rom_size)}, bus);
  if (ground.refusal) return reject_hd_scene(scene, ground.refusal, bus);
  if (!background_layout_ok(bus)) return reject_hd_scene(scene, "background-layout", bus);
  if (!object_tile_map_ok(bus)) return reject_hd_scene(scene, "object-tile-map", bus);

  const std::span<const uint8_t> current = object_bitmap_of(bus), committed = committed_tiles_of(bus);
  bool reused = false;
  if (!scene.objects) {
    if (!object_bitmap_base_ok(bus)) return reject_hd_scene(scene, "object-bitmap-base", bus);
    // The size test must come before std::equal, which takes the second range's length on trust
    // and would read past a shorter bitmap.
    if (hd_retained_objects && hd_retained_objects->surface.width == scene.width &&
        hd_retained_objects->surface.height == scene.height && hd_retained_bitmap.size() == kObjectBitmapSize &&
        std::equal(current.begin(), current.end(), hd_retained_bitmap.begin())) {
      scene.objects = std::move(hd_retained_objects);
      reused = true;
    } else {
      // Nothing drawn: the current bitmap scaled up.
      if (owned_scene_verify()) scene.base_bitmap.assign(current.begin(), current.end());
      scene.objects = std::make_unique<ObjectSurface>(std::span<const uint8_t>(bus.rom, size_t(bus.rom_size)), current,
                                                      scene.width, scene.height);
    }
  }
  ObjectSurface& objects = *scene.objects;
  // A reused surface has already been matched through hd_retained_bitmap, so only a drawn or newly
  // scaled one is compared here.
  if (!reused && !std::equal(current.begin(), current.end(), objects.scene.object_bitmap.begin(),
                             objects.scene.object_bitmap.end())) {
    throw std::runtime_error("Native object commands differ from completed game bitmap");
  }
  std::vector<uint8_t> history;
  if (owned_scene_verify()) {
    // Marks add up while a surface is reused: a byte once marked 1 stays so even if it now equals
    // the committed one. Any other surface starts from all zeros.
    if (reused) history = hd_retained_writes;
    history.resize(kObjectBitmapSize, 0);
    for (size_t i = 0; i < kObjectBitmapSize; ++i) {
      if (objects.scene.object_bitmap[i] != committed[i]) history[i] = 1;
    }
  }
  // Runs before the native check and the composition, which both read this surface; the result
  // goes only to the trace.
  const int committed_pixels = objects.apply_committed_tiles(committed, {});

  if (SpriteSceneCapture::enabled()) scene.sprites.write(bus, scene.start_cycles, scene.width, scene.height);
  if (motion_trace_enabled()) {
    if (!trace) trace.emplace();
    trace->write(scene.motion_rows, *ground.camera, scene.start_cycles, scene.width, scene.height);
  }
  if (korvane::env::is_set("VELT_HD_VALIDATE_NATIVE")) check_native(*ground.map, *ground.camera, objects, bus, ppu);

  const GroundSurface floor = hd_ground_cache.render(*ground.map, *ground.camera, scene.width, scene.height);
  std::optional<SpritePresentation> sprites;
  // Without the switch the optional stays empty and record.objects is null. It is declared out
  // here because the record points into it during the render call.
  if (korvane::env::exactly_one("VELT_SPRITE_FINE_RASTER")) {
    sprites.emplace(std::span<const uint8_t>(bus.vram, sizeof bus.vram), std::span<const uint8_t>(bus.oam, sizeof bus.oam),
                    bus.io.read16(0));
  }
  std::vector<uint8_t> output(size_t{scene.width} * scene.height * 3, 0);
  gba::GbaPpu::PresentationBackgrounds record;
  record.width = scene.width;
  record.height = scene.height;
  // The record borrows these pixels, so `objects` and `floor` must outlive the render call.
  record.layers[0] = objects.surface.pixels.data();
  record.layers[2] = floor.pixels.data();
  record.objects = sprites ? &*sprites : nullptr;
  if (!ppu.render_presentation_backgrounds(output.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam,
                                           bus.palette, record)) {
    return reject_hd_scene(scene, "ppu-layout", bus);
  }
  // Runs before the draw is counted and the surface retained, so a mismatch leaves by exception
  // with neither done.
  if (owned_scene_verify()) verify_owned_scene(scene, bus, reused, *ground.camera, history, output);
  ++hd_draws;
  write_trace(output, scene, committed_pixels);
  if (scene.command_count == 0 && korvane::env::exactly_one("VELT_HD_DIAGNOSTICS")) {
    std::fprintf(stderr, "hd_objects: reused=%d commands=0\n", reused ? 1 : 0);
  }
  // `current` is only a view, so its bytes are copied for the next call's comparison. Bitmap and
  // surface must be replaced together: equal bitmaps are what justify reusing the surface.
  hd_retained_bitmap.assign(current.begin(), current.end());
  hd_retained_objects = std::move(scene.objects);
  return output;
}
