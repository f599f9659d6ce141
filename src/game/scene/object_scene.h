// The game's object drawing commands and the native scene that replays them
// byte for byte against a private copy of the 240x160 object bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "game/scene/object_layout.h"

namespace velt {

// Packet kinds of the game's scene routine.
inline constexpr uint8_t kFlatTrianglePacket = 3;
inline constexpr uint8_t kTexturedTrianglePacket = 19;
inline constexpr uint8_t kRectanglePacket = 20;
inline constexpr uint8_t kTexturedQuadPacket = 28;
inline constexpr uint32_t kFlatTriangleLength = 32;
inline constexpr uint32_t kLongPacketLength = 72;

// One captured drawing call; a view, valid while the capture's memory is.
struct ObjectSceneCommand {
  std::span<const uint8_t> packet;
  uint32_t rect_orientation = 0;
  uint32_t rect_mirror_mode = 0;
  uint32_t rect_texture_table = 0;
  uint32_t texture = 0;
  uint32_t source_base = 0;
  std::span<const uint8_t> source;
};

[[noreturn]] void throw_truncated_scene_command();

// Signed little-endian word of a packet at any alignment; "Truncated scene
// command" past its end. Inline: the surfaces read every vertex word of
// every command once a band, and out of line each read cost a call.
inline int32_t packet_word(std::span<const uint8_t> packet, uint32_t offset) {
  if (packet.size() < 4 || offset > packet.size() - 4) [[unlikely]] throw_truncated_scene_command();
  const uint8_t* p = packet.data() + offset;
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

struct ObjectRectSelection {
  std::array<int32_t, 4> positions;    // x0, y0, x1, y1
  std::array<int32_t, 4> coordinates;  // ua, va, ub, vb
  int32_t level;
  uint32_t variant;
  uint32_t orientation;
};

// r = [xa, ya, xb, yb, ua, va, ub, vb].
ObjectRectSelection select_object_rect_texture(const std::array<int32_t, 8>& r, bool flip,
                                               uint32_t orientation, uint32_t mirror_mode,
                                               uint32_t target_width);

// The rectangle packet's corner ordering, snapping and clamping followed by
// the texture selection for a target width.
ObjectRectSelection prepare_object_rect(const ObjectSceneCommand& command, uint32_t target_width);

// Corner ordering and snapping of a rectangle: [x_top, y_top, x_bottom, y_bottom]
// before the final clamp, with the top corner's index (0 = A, 1 = B).
struct ObjectRectCorners {
  std::array<int32_t, 4> positions;
  bool b_on_top;
};
ObjectRectCorners order_object_rect_corners(int32_t xa, int32_t ya, int32_t xb, int32_t yb);

// What the scene's reads see: the private vertex bytes, the ROM and the
// current command's source, with the pinned words of read32. A copy taken
// after a command's native draw reads as the scene did then.
struct ObjectSceneMemory {
  std::span<const uint8_t> rom;
  std::span<const uint8_t> source;
  uint32_t source_base = 0;
  std::array<uint8_t, kPrivateVertexSize> vertices{};
  int32_t row_shift = 5;

  uint8_t read8(uint32_t a) const {
    if (a - kPrivateVertexBase < kPrivateVertexSize) return vertices[a - kPrivateVertexBase];
    if (a >= kRomBase && a - kRomBase < rom.size()) return rom[a - kRomBase];
    if (a >= source_base && a - source_base < source.size()) return source[a - source_base];
    read_outside();
  }
  // The primitives read the reciprocal table (ROM halfwords) at every row
  // and their vertices as words: those two inline, the rest apart.
  uint32_t read16(uint32_t address) const {
    // A halfword wholly inside the ROM (which never meets the vertex memory).
    if (address - kRomBase < rom.size() && address - kRomBase + 2 <= rom.size()) {
      const uint8_t* p = rom.data() + (address - kRomBase);
      return uint32_t{p[0]} | uint32_t{p[1]} << 8;
    }
    return read16_bytes(address);
  }
  uint32_t read32(uint32_t address) const {
    // No pinned word lies in the vertex memory.
    if (address - kPrivateVertexBase <= kPrivateVertexSize - 4) {
      const uint8_t* p = vertices.data() + (address - kPrivateVertexBase);
      return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    return read32_outside_vertices(address);
  }
  // The bytes of guest [a, a + n) when the byte read would take all of them
  // from one region; null otherwise (then read them one by one).
  const uint8_t* contiguous(int64_t a, int64_t n) const;

 protected:
  [[noreturn]] static void read_outside();

 private:
  uint32_t read16_bytes(uint32_t address) const;
  uint32_t read32_outside_vertices(uint32_t address) const;
};

class NativeObjectScene : public ObjectSceneMemory {
 public:
  NativeObjectScene(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap);

  std::function<void(uint32_t, uint8_t)> write_observer;
  std::vector<uint8_t> object_bitmap;
  std::vector<uint8_t> written;

  void write8(uint32_t a, uint8_t value) {
    const uint32_t o = a - kObjectBitmapBase;  // below the base wraps past the end
    if (o >= kObjectBitmapSize) wrote_outside();
    object_bitmap[o] = value;
    written[o] = 1;
    if (write_observer) write_observer(a, value);
  }
  // n bitmap writes at a, a + 1, ...: one block copy when they all land
  // inside and nothing observes them.
  void write_run(uint32_t a, const uint8_t* bytes, uint32_t n) {
    const uint32_t o = a - kObjectBitmapBase;
    if (o < kObjectBitmapSize && n <= kObjectBitmapSize - o && !write_observer) {
      uint8_t* b = object_bitmap.data() + o;
      uint8_t* w = written.data() + o;
      for (uint32_t k = 0; k < n; ++k) {  // runs are short: no library call
        b[k] = bytes[k];
        w[k] = 1;
      }
      return;
    }
    for (uint32_t k = 0; k < n; ++k) write8(a + k, bytes[k]);
  }
  // Native row y, pixels [x, x + n) from line[x, x + n), merged a tile row
  // at a time (line[] is read over the whole tile rows it touches); false,
  // with nothing written, when an observer must see each write.
  bool write_line(int32_t x, int32_t y, const uint8_t* line, int32_t n) {
    if (write_observer) return false;
    if (n <= 0) return true;
    const size_t row = size_t(y / 8) * 1920 + size_t(y % 8) * 8;
    uint8_t* b = object_bitmap.data() + row;
    uint8_t* w = written.data() + row;
    const int32_t end = x + n;
    // A tile row the span covers whole is stored as it is; only the two at
    // the span's ends are merged with what the bitmap holds.
    auto merge = [&](int32_t t) {
      uint64_t mask = ~uint64_t{0};
      if (t < x) mask <<= 8 * (x - t);
      if (end - t < 8) mask &= ~uint64_t{0} >> (8 * (8 - (end - t)));
      uint64_t src, old, marks;
      const size_t at = size_t(t / 8) * 64;
      std::memcpy(&src, line + t, 8);
      std::memcpy(&old, b + at, 8);
      std::memcpy(&marks, w + at, 8);
      old = (old & ~mask) | (src & mask);
      marks |= mask & 0x0101010101010101ull;
      std::memcpy(b + at, &old, 8);
      std::memcpy(w + at, &marks, 8);
    };
    const int32_t first = x & ~7, last = (end - 1) & ~7;
    merge(first);
    if (last == first) return true;
    constexpr uint64_t kMarks = 0x0101010101010101ull;
    for (int32_t t = first + 8; t < last; t += 8) {
      const size_t at = size_t(t / 8) * 64;
      std::memcpy(b + at, line + t, 8);
      std::memcpy(w + at, &kMarks, 8);
    }
    merge(last);
    return true;
  }
  // write8(to[k], bytes[k]) for k < n, in order.
  void write_scattered(const uint32_t* to, const uint8_t* bytes, int32_t n) {
    bool inside = !write_observer;
    for (int32_t k = 0; k < n; ++k) inside &= to[k] - kObjectBitmapBase < kObjectBitmapSize;
    if (!inside) {
      for (int32_t k = 0; k < n; ++k) write8(to[k], bytes[k]);
      return;
    }
    for (int32_t k = 0; k < n; ++k) {
      object_bitmap[to[k] - kObjectBitmapBase] = bytes[k];
      written[to[k] - kObjectBitmapBase] = 1;
    }
  }
  // Sorted vertex write-back of the triangles.
  void write_vertex(uint32_t address, uint32_t value);

  uint32_t draw(const ObjectSceneCommand& command);

 private:
  [[noreturn]] static void wrote_outside();
  void store_vertex(uint32_t index, int32_t value);
};

}  // namespace velt
