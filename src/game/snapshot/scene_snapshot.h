// Immutable records of one captured scene, frozen on the emulation thread and
// rendered later on any thread without touching the emulator: the picture
// unit's memory, the frame's object drawing, and the whole world.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "game/capture/sprite_scene_capture.h"
#include "game/ground/ground_map.h"
#include "game/scene/object_command.h"
#include "game/snapshot/scene_picture.h"
#include "game/sprites/sprite_presentation.h"
#include "game/surfaces/object_surface.h"

namespace velt {

using RomCopy = std::shared_ptr<const std::vector<uint8_t>>;

struct PresentationSnapshot {
  PresentationSnapshot(uint32_t width, uint32_t height, std::span<const uint8_t> vram, std::span<const uint8_t> oam,
                       std::span<const uint8_t> palette, std::span<const uint8_t> io,
                       const std::array<std::span<const uint8_t>, 4>& backgrounds = {});

  uint32_t width;
  uint32_t height;
  std::array<uint8_t, 98304> vram;
  std::array<uint8_t, 1024> oam;
  std::array<uint8_t, 1024> palette;
  std::array<uint8_t, 1024> io;  // its first halfword is DISPCNT
  std::array<std::vector<uint8_t>, 4> backgrounds;

  uint32_t dispcnt() const { return uint32_t{io[0]} | uint32_t{io[1]} << 8; }
  // RGB888 of width x height, the sprites of priority 3 sampled again;
  // `backgrounds` (when given) stand in for the snapshot's own.
  ScenePicture render(const ActorTransforms* transforms,
                              const std::array<std::span<const uint8_t>, 4>* backgrounds) const;
  // The same into `out`, resized to the picture; every byte is written, so a
  // reused buffer is not cleared first.
  void render_into(std::vector<uint8_t>& out, const ActorTransforms* transforms,
                   const std::array<std::span<const uint8_t>, 4>* backgrounds) const;
  // Called with output rows [begin, end) on the thread about to draw them,
  // before it reads anything of them: a background's rows made then are
  // still in that core's cache when they are read.
  struct RowsFirst {
    void (*fn)(const void* context, uint32_t begin, uint32_t end) = nullptr;
    const void* context = nullptr;
    // Optional: what fn finds of a background's blocks on the rows it is
    // given (gba::GbaPpu::PresentationBackgrounds::scanned_blocks).
    const uint8_t* scanned_layer = nullptr;
    const uint64_t* scanned_blocks = nullptr;
  };
  void render_into(std::vector<uint8_t>& out, const ActorTransforms* transforms,
                   const std::array<std::span<const uint8_t>, 4>* backgrounds, RowsFirst first) const;
};

struct ObjectSceneSnapshot {
  ObjectSceneSnapshot(RomCopy rom, std::span<const uint8_t> initial_bitmap, std::span<const uint8_t> completed_bitmap,
                      std::span<const uint8_t> committed_tiles, std::vector<OwnedObjectCommand> commands);

  RomCopy rom;
  std::vector<uint8_t> initial_bitmap;
  std::vector<uint8_t> completed_bitmap;
  std::vector<uint8_t> committed_tiles;
  std::vector<OwnedObjectCommand> commands;

  // Replays the commands on a new surface of width x height, checks them
  // against the completed bitmap and lays the committed tiles over it.
  // Without `marks` the surface may keep no marks plane (for a caller that
  // only reads its pixels).
  std::unique_ptr<ObjectSurface> render(uint32_t width, uint32_t height, std::span<const uint8_t> committed,
                                        std::span<const uint8_t> history, bool marks = true) const;

  // This frame's commands found again in `other`, the next frame.
  size_t matched_shapes(const ObjectSceneSnapshot& other) const;
  // The replay at 0 < t < 1 of the way to `other`: matched commands moved,
  // the others drawn as captured; the native bitmap must still come out as
  // this frame's.
  std::unique_ptr<ObjectSurface> render_intermediate(const ObjectSceneSnapshot& other, uint32_t width,
                                                     uint32_t height, double t, std::span<const uint8_t> committed,
                                                     std::span<const uint8_t> history) const;
};

struct WorldSceneSnapshot {
  WorldSceneSnapshot(RomCopy rom, const GroundMap& ground_map, const GroundCamera& camera,
                     PresentationSnapshot&& presentation, std::shared_ptr<const ObjectSceneSnapshot> objects,
                     std::span<const uint8_t> committed_tiles, std::span<const uint8_t> commit_history,
                     std::vector<ActorPose> actor_poses = {});

  RomCopy rom;
  GroundMap ground_map;
  GroundCamera camera;
  PresentationSnapshot presentation;
  std::shared_ptr<const ObjectSceneSnapshot> objects;
  std::vector<uint8_t> committed_tiles;
  std::vector<uint8_t> commit_history;
  std::vector<ActorPose> actor_poses;

  ScenePicture render() const;
  // The same picture into `out` (see PresentationSnapshot::render_into).
  void render_into(std::vector<uint8_t>& out) const;
  // Whether a picture between this frame and `other` (the next one) may be
  // blended: same world and size, a similar camera, a small drift.
  bool continuous_with(const WorldSceneSnapshot& other) const;
  // The picture the fraction t (0..1) of the way to `other`; the earlier
  // frame's own when the two are not continuous.
  std::vector<uint8_t> render_between(const WorldSceneSnapshot& other, double t) const;
  ActorTransforms intermediate_actor_transforms(const WorldSceneSnapshot& other, double t) const;
  // The ground at the presentation's size, from this thread's cache.
  GroundSurface ground(const GroundCamera& camera) const;
  // The same into `out`, its buffer reused.
  void ground_into(GroundSurface& out, const GroundCamera& camera) const;
};

}  // namespace velt
