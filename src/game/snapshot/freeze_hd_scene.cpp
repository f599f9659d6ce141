/*
 * Turns one captured frame into a snapshot built from copies of the emulator's memory, or refuses
 * it with a reason. Once the checks pass, committed tiles are compared with a reference to mark
 * the bytes that differ, and the object scene is built anew or shared with the previous snapshot.
 * The hd_retained_ variables carry that scene, its bitmap, the committed tiles and the marks
 * between accepted frames, so frames must be frozen in order.
 */
#include "game/snapshot/freeze_hd_scene.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "game/capture/hd_scene.h"
#include "game/render/renderer_state.h"
#include "game/scene/object_layout.h"
#include "game/snapshot/scene_checks.h"
#include "gba/bus.h"

std::shared_ptr<const velt::WorldSceneSnapshot> freeze_hd_scene(HdScene& scene, gba::GbaBus& bus) {
  using namespace velt;
  if (scene.capture_failed) {
    reject_hd_scene(scene, "capture-failed", bus);
    return nullptr;
  }
  // Copied once per process: every snapshot and ground cache keeps it alive.
  static const RomCopy rom = std::make_shared<const std::vector<uint8_t>>(bus.rom, bus.rom + bus.rom_size);
  const GroundCheck ground = check_ground(*rom, bus);
  const char* refusal = ground.refusal;
  if (!refusal && !background_layout_ok(bus)) refusal = "background-layout";
  if (!refusal && !object_bitmap_base_ok(bus)) refusal = "object-bitmap-base";
  if (!refusal && !object_tile_map_ok(bus)) refusal = "object-tile-map";
  if (refusal) {
    reject_hd_scene(scene, refusal, bus);
    return nullptr;
  }
  // Both spans view the bus's live memory; whatever outlives this call must copy them.
  const std::span<const uint8_t> completed = object_bitmap_of(bus), committed = committed_tiles_of(bus);
  // With no commands and an unchanged bitmap, the earlier drawing still stands, so its commands
  // stay available for replay and its marks go on accumulating. One differing byte starts afresh.
  const bool reuse = scene.command_count == 0 && hd_retained_snapshot && hd_retained_bitmap.size() == kObjectBitmapSize &&
                     std::equal(completed.begin(), completed.end(), hd_retained_bitmap.begin());
  std::vector<uint8_t> history;
  std::span<const uint8_t> reference = completed;
  if (reuse) {
    if (hd_retained_committed.size() != kObjectBitmapSize) throw std::runtime_error("Missing retained display commit");
    history = hd_retained_writes;
    reference = hd_retained_committed;
  }
  history.resize(kObjectBitmapSize, 0);
  // Eight bytes at a time: a byte-by-byte loop with a branch reloaded the
  // vectors' pointers at every byte (its stores may alias them).
  static_assert(kObjectBitmapSize % 8 == 0);
  constexpr uint64_t kLow = 0x0101010101010101ull;
  const uint8_t* const ref = reference.data();
  const uint8_t* const now = committed.data();
  uint8_t* const marks = history.data();
  for (size_t i = 0; i < kObjectBitmapSize; i += 8) {
    uint64_t a, b, m;
    std::memcpy(&a, ref + i, 8);
    std::memcpy(&b, now + i, 8);
    std::memcpy(&m, marks + i, 8);
    // The shifts add up to 7, so a byte's low bit gathers its own eight bits and none of its
    // neighbour's. A difference of 0x40 grows to 0x44, 0x55, then 0x7F, and the mask leaves 1.
    uint64_t d = a ^ b;  // folded into each byte's low bit: set where the bytes differ
    d |= d >> 4;
    d |= d >> 2;
    d |= d >> 1;
    d &= kLow;
    m = (m & ~(d * 0xFF)) | d;  // those bytes become 1, the others stay
    std::memcpy(marks + i, &m, 8);
  }
  std::shared_ptr<const ObjectSceneSnapshot> objects;
  if (reuse) {
    objects = hd_retained_snapshot;
  } else {
    // Without commands the replay starts from the completed bitmap, so it still passes the
    // comparison in ObjectSceneSnapshot::render.
    const std::span<const uint8_t> initial = scene.command_count != 0 ? std::span<const uint8_t>(scene.base_bitmap) : completed;
    objects = std::make_shared<const ObjectSceneSnapshot>(rom, initial, completed, committed, std::move(scene.commands));
  }
  std::vector<ActorPose> poses;
  if (SpriteSceneCapture::enabled()) {
    poses = scene.sprites.poses(bus);
    scene.sprites.write(bus, scene.start_cycles, scene.width, scene.height);
  }
  PresentationSnapshot presentation(scene.width, scene.height, {bus.vram, sizeof bus.vram}, {bus.oam, sizeof bus.oam},
                                    {bus.palette, sizeof bus.palette}, {bus.io.regs, sizeof bus.io.regs});
  auto world = std::make_shared<const WorldSceneSnapshot>(rom, *ground.map, *ground.camera, std::move(presentation),
                                                          objects, committed, history, std::move(poses));
  // Stored last, so a refused frame leaves the previous state in place. The world holds its own
  // copy of history, which can therefore be moved.
  hd_retained_snapshot = objects;
  hd_retained_bitmap.assign(completed.begin(), completed.end());
  hd_retained_committed.assign(committed.begin(), committed.end());
  hd_retained_writes = std::move(history);
  return world;
}
