// Pairs of consecutive frozen frames for the intermediate-frame tests and
// benchmarks: a world snapshot made again with another camera, objects and
// actor poses, and a busy world whose camera, objects and actors all move.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "game/snapshot/scene_snapshot.h"
#include "hd_scene_fixture.h"

namespace velt::test {

// The identity the game's drawing routine records for object `object`
// (tracked) drawing `packet`.
ObjectMotionIdentity tracked_identity(uint32_t object, std::span<const uint8_t> packet, uint32_t sub_key = 0);

// A frame's object scene: the completed bitmap is the commands' replay.
std::shared_ptr<const ObjectSceneSnapshot> object_frame(const RomCopy& rom, std::vector<OwnedObjectCommand> commands,
                                                        std::span<const uint8_t> initial);

// `base` again with another camera, objects and poses; the committed
// tiles are those of the new objects.
std::shared_ptr<const WorldSceneSnapshot> world_frame(const WorldSceneSnapshot& base, const GroundCamera& camera,
                                                      std::shared_ptr<const ObjectSceneSnapshot> objects,
                                                      std::vector<ActorPose> poses = {});

// The fixture's world frozen once at width x height, no objects.
std::shared_ptr<const WorldSceneSnapshot> base_world(HdSceneFixture& f, uint32_t width, uint32_t height);

struct MovingWorld {
  std::shared_ptr<const WorldSceneSnapshot> first, second;
};

// Two frames: the camera panned by a few texels, `commands` objects of all
// four kinds each moved by a few pixels, `actors` priority-3 sprites (half
// of them affine) moved and turned.
MovingWorld moving_world(HdSceneFixture& f, uint32_t width, uint32_t height, size_t commands, int actors);

}  // namespace velt::test
