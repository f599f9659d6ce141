// The busy synthetic world of the HD renderer's benchmarks: ground, about
// 1,000 object commands, 64 priority-3 actors (half rotated) and background
// 1, captured at one output size and frozen as the renderer's queue would
// render it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "hd_scene_fixture.h"

namespace velt::bench {

struct BusyWorld {
  test::HdSceneFixture f{11};
  HdScene scene;
  BusyWorld(uint32_t w, uint32_t h) {
    f.actors(3, 64);
    f.show_background_1();
    f.set_camera(180 * 256, 140 * 256, 181, -181, 181, 181);  // 45 degrees, zoomed out a little
    scene = f.capture(w, h, 1000, 77, 28);
  }
};

inline std::shared_ptr<const WorldSceneSnapshot> frozen(BusyWorld& world) {
  clear_hd_object_history();
  auto snapshot = freeze_hd_scene(world.scene, *world.f.bus);
  if (!snapshot) throw std::runtime_error("busy world refused");
  return snapshot;
}

// A snapshot's object layer and ground drawn once and held, as the layers
// its presentation reads, so that a benchmark can run the presentation alone.
struct HeldLayers {
  std::unique_ptr<ObjectSurface> objects;
  GroundSurface floor;
  std::array<std::span<const uint8_t>, 4> layers;
  HeldLayers(const WorldSceneSnapshot& snapshot, uint32_t w, uint32_t h)
      : objects(snapshot.objects->render(w, h, snapshot.committed_tiles, snapshot.commit_history)),
        floor(snapshot.ground(snapshot.camera)),
        layers{objects->surface.pixels, {}, floor.pixels, {}} {}
};

}  // namespace velt::bench
