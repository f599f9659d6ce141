// Freezes a captured scene into an immutable world snapshot for rendering on
// another thread, or refuses it; keeps the retained object history.
#pragma once

#include <memory>

#include "game/snapshot/scene_snapshot.h"

namespace gba {
class GbaBus;
}
struct HdScene;

// Null when the frame is refused; the scene's commands are moved out.
std::shared_ptr<const velt::WorldSceneSnapshot> freeze_hd_scene(HdScene& scene, gba::GbaBus& bus);
