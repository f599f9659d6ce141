// Recognising the same sprite actor and the same drawn object in two
// consecutive frames, and an actor's pose part of the way between them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "game/capture/sprite_scene_capture.h"
#include "game/scene/object_command.h"
#include "game/sprites/sprite_presentation.h"

namespace velt {

// The pose the fraction t of the way from `from` to `to`; empty when the two
// are not one sprite drawn alike, or an affine one whose matrices are not
// rotations with a scale.
std::optional<ActorTransform> interpolate_matched_actor(const ActorPose& from, const ActorPose& to, double t);

// For each identity of `first` the index of the same object in `second`:
// unique keys only, same record words, and no two matches that swap their
// draw order where their paths meet.
std::vector<std::optional<uint64_t>> match_object_motion(std::span<const ObjectMotionIdentity> first,
                                                         std::span<const ObjectMotionIdentity> second);

}  // namespace velt
