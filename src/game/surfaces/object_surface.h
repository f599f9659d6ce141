// A native object scene with the HD layer drawn beside it: native writes are
// mirrored into HD blocks at 240x160, other sizes are painted by draw_fine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "game/scene/object_command.h"
#include "game/scene/object_scene.h"
#include "game/surfaces/rect_surface.h"
#include "game/surfaces/surface_rasteriser.h"

namespace velt {
class RowWorkers;
}

namespace velt {

class ObjectSurface {
 public:
  // The initial bitmap scaled up, its rows split into bands across
  // `workers` above native size (the same bytes on any pool); the first form
  // uses the process-wide pool.
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height);
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height, RowWorkers& workers);
  // A surface that is only looked at: above native size it keeps no marks
  // (surface.written empty), which saves clearing them and every draw's
  // stores of them; the pixels are the same. At native size the marks stay
  // (the native road marks pixel by pixel, and the planes are small).
  struct WithoutMarks {};
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height, RowWorkers& workers, WithoutMarks);
  // The two forms above, then draw_ordinary_all(replay.commands,
  // *replay.workers). Where the draws go band by band, each band's rows are
  // scaled up just before its draws, while they stay in the caches, instead
  // of the whole plane first and read back from memory later: the same
  // bytes. initial_bitmap is read until the constructor returns.
  struct Replay {
    std::span<const OwnedObjectCommand> commands;
    RowWorkers* workers;
  };
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height, RowWorkers& workers, Replay replay);
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height, RowWorkers& workers, WithoutMarks, Replay replay);
  // The write observer points back at this surface.
  ObjectSurface(const ObjectSurface&) = delete;
  ObjectSurface& operator=(const ObjectSurface&) = delete;

  NativeObjectScene scene;
  bool mirror_native_writes = false;
  RectSurface surface;

  // The scene's draw, its writes mirrored when mirror_native_writes is set.
  uint32_t draw(const ObjectSceneCommand& command) {
    observe_native_writes(mirror_native_writes);
    return scene.draw(command);
  }
  void draw_fine(const ObjectSceneCommand& command);
  // A command as the frame's replay draws it: mirrored at 240 wide, drawn
  // again finely at any other size.
  void draw_ordinary(const ObjectSceneCommand& command) {
    mirror_native_writes = surface.width == kObjectWidth;
    draw(command);
    if (!mirror_native_writes) draw_fine(command);
  }
  // draw_ordinary of each command in turn, with the HD rows above native
  // size split into bands across the workers: the same pictures, bitmap and
  // first error. After an error the surface is not what the sequential draw
  // leaves (callers drop it then).
  void draw_ordinary_all(std::span<const OwnedObjectCommand> commands, RowWorkers& workers);
  // Command `from` of the earlier frame moved the fraction t (0 < t < 1)
  // towards its match `to` in the later one; the native bitmap stays exact.
  void draw_intermediate(const ObjectSceneCommand& from, const ObjectSceneCommand& to, double t);
  // Pixels changed.
  int apply_committed_tiles(std::span<const uint8_t> committed, std::span<const uint8_t> history);

 private:
  ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                uint32_t height, RowWorkers& workers, bool marks, const Replay* replay);

  // The initial bitmap's scaling up, still to be made (whole, or a band at
  // a time on the banded roads) when `pending` is given.
  struct Upscale;
  void draw_ordinary_all(std::span<const OwnedObjectCommand> commands, RowWorkers& workers, const Upscale* pending);

  // draw_fine over the given reads, on the surface rows `rows` only (all
  // rows at native size, where the textured kinds run the native routine).
  void draw_fine_rows(const ObjectSceneCommand& command, const ObjectSceneMemory& memory, SurfaceRows rows);

  // The mirroring observer on the scene, or none: an observed scene takes
  // every write one by one through it, even when it is told to do nothing.
  void observe_native_writes(bool on);

  std::vector<ObjectSceneMemory> fine_reads_;  // per command of draw_ordinary_all
  std::vector<ObjectSceneCommand> fine_commands_;  // their views, made once for every band
  bool observed_ = false;
};

}  // namespace velt
