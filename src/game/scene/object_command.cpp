#include "game/scene/object_command.h"

#include <algorithm>
#include <stdexcept>

namespace velt {

namespace {

constexpr uint32_t kGameSubKey = 0x0800D52B;

double clamp240(int32_t v) { return v < 0 ? 0.0 : (v > 240 ? 240.0 : double(v)); }

}  // namespace

ObjectMotionIdentity ObjectMotionIdentity::capture(std::span<const uint32_t, 48> w) {
  ObjectMotionIdentity id;
  id.object = w[0];
  id.sub_key = w[2];
  id.head = w[8];
  id.frame_word = w[39];
  id.texture_table = w[3];
  id.object_words = {w[9], w[10], w[11]};
  id.tracked = w[46] == 1 && w[1] == kGameSubKey && w[0] != 0 && w[8] != 0;
  std::array<double, 8> points{};
  size_t n = 0;
  auto s = [&](size_t i) { return static_cast<int32_t>(w[i]); };
  switch (w[20] & 0xFF) {
    case kFlatTrianglePacket:
    case kTexturedTrianglePacket: {
      const size_t stride = (w[20] & 0xFF) == kFlatTrianglePacket ? 2 : 4;
      for (size_t k = 0; k < 3; ++k) {
        points[n++] = clamp240(s(22 + stride * k));
        points[n++] = clamp240(s(23 + stride * k));
      }
      break;
    }
    case kTexturedQuadPacket:
      for (size_t k = 0; k < 4; ++k) {
        if (w[22 + 4 * k] > 240 || w[23 + 4 * k] > 240) return id;
        points[n++] = double(w[22 + 4 * k]);
        points[n++] = double(w[23 + 4 * k]);
      }
      break;
    case kRectanglePacket: {
      const ObjectRectCorners c = order_object_rect_corners(s(22), s(23), s(30), s(31));
      for (int32_t p : c.positions) points[n++] = clamp240(p);
      break;
    }
    default:
      return id;
  }
  double x_min = 1e9, y_min = 1e9, x_max = -1e9, y_max = -1e9;
  for (size_t k = 0; k < n; k += 2) {
    x_min = std::min(x_min, points[k]);
    x_max = std::max(x_max, points[k]);
    y_min = std::min(y_min, points[k + 1]);
    y_max = std::max(y_max, points[k + 1]);
  }
  id.bounds = std::array<double, 4>{x_min - 1, y_min - 1, x_max + 1, y_max + 1};
  return id;
}

OwnedObjectCommand::OwnedObjectCommand(const ObjectSceneCommand& c, const ObjectMotionIdentity& id)
    : rect_orientation(c.rect_orientation),
      rect_mirror_mode(c.rect_mirror_mode),
      rect_texture_table(c.rect_texture_table),
      texture(c.texture),
      source_base(c.source_base),
      identity(id) {
  if (c.packet.size() < 4 || c.packet.size() > 72 || c.packet[3] != c.packet.size() || c.source.size() > 262144) {
    throw std::invalid_argument("Invalid owned object command");
  }
  packet.assign(c.packet.begin(), c.packet.end());
  source.assign(c.source.begin(), c.source.end());
}

ObjectSceneCommand OwnedObjectCommand::view() const {
  ObjectSceneCommand c;
  c.packet = packet;
  c.rect_orientation = rect_orientation;
  c.rect_mirror_mode = rect_mirror_mode;
  c.rect_texture_table = rect_texture_table;
  c.texture = texture;
  c.source_base = source_base;
  c.source = source;
  return c;
}

}  // namespace velt
