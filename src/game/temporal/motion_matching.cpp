/*
 * Pairs the drawn objects of two frames and blends the pose of one actor between two frames.
 * Objects are paired by key through a map for each frame, then checked field by field, and pairs
 * whose draw order crosses are removed last. The actor blend moves the centre in a straight line
 * and takes the matrix apart into an angle and a scale. Neither function keeps state, and both
 * answer an unclear case with an empty value, which leaves the caller to draw the first frame's
 * version.
 */
#include "game/temporal/motion_matching.h"

#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace velt {

namespace {

using Key = std::pair<uint32_t, uint32_t>;

// Tracked keys to their index; a key seen twice maps to nothing.
std::map<Key, std::optional<uint64_t>> key_map(std::span<const ObjectMotionIdentity> list) {
  std::map<Key, std::optional<uint64_t>> keys;
  for (uint64_t i = 0; i < list.size(); ++i) {
    if (!list[i].tracked) continue;
    const auto [at, fresh] = keys.try_emplace(Key{list[i].object, list[i].sub_key}, i);
    // The emptied entry stays in the map, so a third object with the key fails to insert too and
    // cannot bring it back.
    if (!fresh) at->second.reset();
  }
  return keys;
}

using Box = std::array<double, 4>;

// The smallest box around both ends stands for the whole path between them.
Box span_of(const Box& a, const Box& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// Boxes that share just an edge count as overlapping.
bool overlap(const Box& a, const Box& b) { return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3]; }

bool similarity(const ActorPose& p) { return p.pa == p.pd && p.pb == -p.pc; }

}  // namespace

std::optional<ActorTransform> interpolate_matched_actor(const ActorPose& from, const ActorPose& to, double t) {
  if (!from.valid || !to.valid || from.key != to.key) return std::nullopt;
  if (!std::isfinite(t) || t < 0 || t > 1) return std::nullopt;
  for (double c : {from.center_x, from.center_y, to.center_x, to.center_y}) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  // The low eight bits of attr0 and the low fourteen of attr1 may differ between the frames; the
  // bits above them may not.
  if ((from.attr0 >> 8) != (to.attr0 >> 8) || (from.attr1 >> 14) != (to.attr1 >> 14)) return std::nullopt;
  for (double m : {from.pa, from.pb, from.pc, from.pd, to.pa, to.pb, to.pc, to.pd}) {
    if (!std::isfinite(m)) return std::nullopt;
  }
  if (t == 0) return ActorTransform{from.center_x, from.center_y, from.pa, from.pb, from.pc, from.pd};
  if (t == 1) return ActorTransform{to.center_x, to.center_y, to.pa, to.pb, to.pc, to.pd};
  ActorTransform out;
  out.center_x = from.center_x + (to.center_x - from.center_x) * t;
  out.center_y = from.center_y + (to.center_y - from.center_y) * t;
  if ((from.attr0 & 0x100) == 0) return out;  // a regular sprite: the identity matrix
  if (!similarity(from) || !similarity(to)) return std::nullopt;
  const double scale_from = std::hypot(from.pa, from.pc), scale_to = std::hypot(to.pa, to.pc);
  if (scale_from == 0 || scale_to == 0) return std::nullopt;
  const double angle_from = std::atan2(from.pc, from.pa);
  // The remainder lies between minus and plus half a turn, so the sprite goes the shorter way:
  // from 170 to -170 degrees the difference of -340 becomes +20.
  const double turn = std::remainder(std::atan2(to.pc, to.pa) - angle_from, 2 * std::numbers::pi);
  const double s = scale_from + (scale_to - scale_from) * t;
  const double a = angle_from + turn * t;
  // The matrix is rebuilt from the blended angle and scale. Blending its entries directly would
  // shrink a turning sprite: halfway between 0 and 90 degrees at scale 1 the entries would give a
  // scale of about 0.71.
  out.pa = std::cos(a) * s;
  out.pb = -std::sin(a) * s;
  out.pc = std::sin(a) * s;
  out.pd = std::cos(a) * s;
  return out;
}

std::vector<std::optional<uint64_t>> match_object_motion(std::span<const ObjectMotionIdentity> first,
                                                         std::span<const ObjectMotionIdentity> second) {
  const auto keys_first = key_map(first);
  const auto keys_second = key_map(second);
  std::vector<std::optional<uint64_t>> match(first.size());
  std::vector<uint64_t> present;
  for (uint64_t j = 0; j < first.size(); ++j) {
    const ObjectMotionIdentity& f = first[j];
    if (!f.tracked) continue;
    const Key key{f.object, f.sub_key};
    const auto a = keys_first.find(key);
    const auto b = keys_second.find(key);
    if (a == keys_first.end() || b == keys_second.end() || !a->second || !b->second) continue;
    const ObjectMotionIdentity& s = second[*b->second];
    if (!s.tracked || s.object != f.object || s.sub_key != f.sub_key || s.head != f.head ||
        s.frame_word != f.frame_word || s.texture_table != f.texture_table || s.object_words != f.object_words) {
      continue;
    }
    match[j] = *b->second;
    present.push_back(j);
  }
  // Two objects that swap their draw order while their paths meet would
  // show the wrong one on top part of the way: neither is blended.
  std::vector<bool> conflict(first.size(), false);
  for (size_t x = 0; x < present.size(); ++x) {
    const uint64_t j = present[x];
    for (size_t y = x + 1; y < present.size(); ++y) {
      const uint64_t k = present[y];
      // `present` is ascending, so j is drawn before k in the first frame. The pair keeps its
      // order when the matches ascend too; matches 5 and 3 mean a swap.
      if (*match[j] <= *match[k]) continue;
      const auto& bj = first[j].bounds;
      const auto& bjs = second[*match[j]].bounds;
      const auto& bk = first[k].bounds;
      const auto& bks = second[*match[k]].bounds;
      // Without bounds for all four ends the paths cannot be shown to stay apart, so they count as
      // meeting.
      if (!bj || !bjs || !bk || !bks || overlap(span_of(*bj, *bjs), span_of(*bk, *bks))) {
        conflict[j] = true;
        conflict[k] = true;
      }
    }
  }
  // Matches are cleared after the comparison, not during it, because the loops above still read
  // the match of each present object.
  for (uint64_t j : present) {
    if (conflict[j]) match[j].reset();
  }
  return match;
}

}  // namespace velt
