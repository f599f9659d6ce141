#include "game/scene/object_command.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "game/kept_buffers.h"

namespace velt {

namespace {

constexpr uint32_t kGameSubKey = 0x0800D52B;

double clamp240(int32_t v) { return v < 0 ? 0.0 : (v > 240 ? 240.0 : double(v)); }

// Sources are taken on the capturing thread and given back on whichever
// thread drops the snapshot. Enough for the textured commands of the few
// frames in flight; the small ones come cheaply from the allocator.
constexpr size_t kKeptSourceFrom = size_t{16} << 10;
constexpr size_t kKeptSources = 24;

KeptBuffers& source_pool() {
  static KeptBuffers* p = new KeptBuffers(kKeptSourceFrom, kKeptSources);  // never destroyed: commands may be dropped during exit
  return *p;
}

// `to` made a copy of `from`. The capture's source is a whole work RAM, of
// which the draws read only their textures, later and on another thread:
// into a kept buffer, stores that bypass the caches write it in about 0.7
// of the library copy's time, which first reads each of the buffer's old
// lines in. A new buffer is filled by the library's copy.
void copy_source(std::vector<uint8_t>& to, std::span<const uint8_t> from) {
#if defined(__SSE2__)
  constexpr size_t kStreamedFrom = size_t{4} << 10;
  if (from.size() >= kStreamedFrom && to.size() >= from.size() && reinterpret_cast<uintptr_t>(to.data()) % 16 == 0) {
    to.resize(from.size());  // at most shrinks: nothing is written
    const uint8_t* const in = from.data();
    uint8_t* const out = to.data();
    size_t done = 0;
    for (; done + 64 <= from.size(); done += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + done), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + done + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + done + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + done + 48), d);
    }
    // The streamed stores are not ordered with the ones that hand the
    // snapshot to its rendering thread.
    _mm_sfence();
    std::memcpy(out + done, in + done, from.size() - done);
    return;
  }
#endif
  to.assign(from.begin(), from.end());
}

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
  source = source_pool().take(c.source.size());
  copy_source(source, c.source);
}

OwnedObjectCommand::~OwnedObjectCommand() { source_pool().give(std::move(source)); }

size_t drop_object_sources() noexcept { return source_pool().drop(); }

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
