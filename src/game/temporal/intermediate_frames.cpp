// Pictures between two consecutive frozen frames: the continuity test, the
// actors' and objects' matches and the blended world.
#include <cmath>
#include <stdexcept>

#include "game/snapshot/scene_snapshot.h"
#include "game/temporal/motion_matching.h"

namespace velt {

namespace {

// The copies keep the draw order, so an index into the result is also an index into
// scene.commands. render_intermediate relies on that when it looks up a match in the other scene.
std::vector<ObjectMotionIdentity> identities(const ObjectSceneSnapshot& scene) {
  std::vector<ObjectMotionIdentity> out;
  out.reserve(scene.commands.size());
  for (const OwnedObjectCommand& c : scene.commands) out.push_back(c.identity);
  return out;
}

std::vector<std::optional<uint64_t>> match_commands(const ObjectSceneSnapshot& first,
                                                    const ObjectSceneSnapshot& second) {
  return match_object_motion(identities(first), identities(second));
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Counts the poses with this key and leaves the first of them in `found`. With no match `found` is
// not touched, and with several it still names the first, so the pointer means something to the
// caller only when the count is exactly 1.
size_t count_key(const std::vector<ActorPose>& poses, const std::array<uint32_t, 3>& key, const ActorPose** found) {
  size_t n = 0;
  for (const ActorPose& p : poses) {
    if (p.key != key) continue;
    if (n++ == 0 && found) *found = &p;
  }
  return n;
}

}  // namespace

size_t ObjectSceneSnapshot::matched_shapes(const ObjectSceneSnapshot& other) const {
  size_t n = 0;
  for (const auto& m : match_commands(*this, other)) n += m.has_value();
  return n;
}

std::unique_ptr<ObjectSurface> ObjectSceneSnapshot::render_intermediate(const ObjectSceneSnapshot& other,
                                                                        uint32_t width, uint32_t height, double t,
                                                                        std::span<const uint8_t> committed,
                                                                        std::span<const uint8_t> history) const {
  if (!std::isfinite(t) || !(t > 0 && t < 1)) {
    throw std::invalid_argument("Intermediate object fraction must be between endpoints");
  }
  // With the same snapshot on both sides, or scenes of different roms, there is nothing to blend,
  // and this scene is drawn as it stands.
  if (&other == this || other.rom != rom) return render(width, height, committed, history);
  const auto match = match_commands(*this, other);
  auto surface = std::make_unique<ObjectSurface>(*rom, initial_bitmap, width, height);
  // The walk follows this scene's commands, so the blended picture keeps the first frame's draw
  // order. A command without a match is drawn where the first frame had it, and one found only in
  // `other` does not appear.
  for (size_t k = 0; k < commands.size(); ++k) {
    const ObjectSceneCommand from = commands[k].view();
    if (match[k]) {
      surface->draw_intermediate(from, other.commands[*match[k]].view(), t);
    } else {
      surface->draw_ordinary(from);
    }
  }
  // The scene's own bitmap must end as the one stored with the snapshot, since draw_intermediate
  // still draws the first frame's command into it. A difference means that blending leaked into
  // the native picture.
  if (surface->scene.object_bitmap != completed_bitmap) {
    throw std::runtime_error("Intermediate rendering altered native object reference");
  }
  // Tiles given by the caller win; an empty span means the ones stored in this snapshot.
  surface->apply_committed_tiles(committed.empty() ? std::span<const uint8_t>(committed_tiles) : committed, history);
  return surface;
}

bool WorldSceneSnapshot::continuous_with(const WorldSceneSnapshot& other) const {
  if (rom != other.rom || !(ground_map == other.ground_map) || presentation.width != other.presentation.width ||
      presentation.height != other.presentation.height) {
    return false;
  }
  const GroundCamera& A = camera;
  const GroundCamera& B = other.camera;
  const double a[4] = {double(A.pa), double(A.pb), double(A.pc), double(A.pd)};
  const double b[4] = {double(B.pa), double(B.pb), double(B.pc), double(B.pd)};
  const double det_a = a[0] * a[3] - a[1] * a[2];
  const double det_b = b[0] * b[3] - b[1] * b[2];
  // Opposite signs mean that the ground was mirrored, and a zero determinant that it collapsed.
  // Passing this test also makes the divisions by det_a below possible.
  if (!(det_a * det_b > 0)) return false;
  const double ratio = std::fabs(det_b / det_a);
  // Determinants scale with area, so these limits are 0.8 and 1.25 squared: a uniform zoom may
  // change lengths by that much between the frames.
  if (ratio < 0.64 || ratio > 1.5625) return false;
  double dot = 0, len_a = 0, len_b = 0;
  for (int k = 0; k < 4; ++k) {
    dot += a[k] * b[k];
    len_a += a[k] * a[k];
    len_b += b[k] * b[k];
  }
  // The cosine between the two matrices, taken as vectors of four numbers. For a pure rotation it
  // is the cosine of the turn, so 0.8 lets through a little under 37 degrees.
  if (!(dot > 0.8 * std::sqrt(len_a) * std::sqrt(len_b))) return false;
  // How far the texel under the screen's centre moved, in screen pixels.
  const double dx = (double(B.x) - A.x) + 120 * (b[0] - a[0]) + 80 * (b[1] - a[1]);
  const double dy = (double(B.y) - A.y) + 120 * (b[2] - a[2]) + 80 * (b[3] - a[3]);
  // The inverse of the first matrix turns the movement in the map back into screen pixels. With pa
  // = pd = 256, pb = pc = 0 and dx = 2560, sx is 256 * 2560 / 65536 = 10.
  const double sx = (a[3] * dx - a[1] * dy) / det_a;
  const double sy = (a[0] * dy - a[2] * dx) / det_a;
  return std::hypot(sx, sy) <= 64;
}

ActorTransforms WorldSceneSnapshot::intermediate_actor_transforms(const WorldSceneSnapshot& other, double t) const {
  ActorTransforms table{};
  for (const ActorPose& p : actor_poses) {
    if (p.slot >= 128) continue;
    const ActorPose* q = nullptr;
    // A key has to be unique in both frames. Of two poses with one key nothing tells which became
    // which, so their slots stay empty.
    if (count_key(actor_poses, p.key, nullptr) != 1 || count_key(other.actor_poses, p.key, &q) != 1) continue;
    // A centre that jumps more than 64 pixels is taken for a new place, not a movement. A NaN
    // centre passes this comparison and is turned down by interpolate_matched_actor.
    if (std::hypot(q->center_x - p.center_x, q->center_y - p.center_y) > 64) continue;
    table[p.slot] = interpolate_matched_actor(p, *q, t);
  }
  return table;
}

std::vector<uint8_t> WorldSceneSnapshot::render_between(const WorldSceneSnapshot& other, double t) const {
  if (!(t >= 0 && t <= 1)) throw std::invalid_argument("Invalid scene fraction");
  if (t == 1) return other.render();
  // Across a cut the first picture stands until t reaches 1, where the line above has already
  // returned the second. Past this point t lies strictly between 0 and 1, as render_intermediate
  // demands.
  if (t == 0 || &other == this || !continuous_with(other)) return render();
  GroundCamera cam;
  // The camera fields are whole numbers, so the blend is rounded to the nearest: pa going from 256
  // to 259 gives 257.5 halfway and is stored as 258.
  cam.x = static_cast<int32_t>(std::round(lerp(camera.x, other.camera.x, t)));
  cam.y = static_cast<int32_t>(std::round(lerp(camera.y, other.camera.y, t)));
  cam.pa = static_cast<int16_t>(std::round(lerp(camera.pa, other.camera.pa, t)));
  cam.pb = static_cast<int16_t>(std::round(lerp(camera.pb, other.camera.pb, t)));
  cam.pc = static_cast<int16_t>(std::round(lerp(camera.pc, other.camera.pc, t)));
  cam.pd = static_cast<int16_t>(std::round(lerp(camera.pd, other.camera.pd, t)));
  const ActorTransforms transforms = intermediate_actor_transforms(other, t);
  const auto surface = objects->render_intermediate(*other.objects, presentation.width, presentation.height, t,
                                                    committed_tiles, commit_history);
  const GroundSurface floor = ground(cam);
  const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
  return presentation.render(&transforms, &layers);
}

}  // namespace velt
