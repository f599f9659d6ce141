/*
 * Replays captured object packets into a private one-byte-per-pixel bitmap. A draw checks the
 * packet, points the scene's memory at the command's source, then either stores the vertices as
 * words in the private vertex block or resolves a rectangle to corners, texture level and variant.
 * It hands the scene itself to the matching primitive, whose result it returns. The source view,
 * vertices and row shift stay set after a draw, so the command's source bytes must outlive later
 * reads.
 */
#include "game/scene/object_scene.h"

#include <algorithm>
#include <stdexcept>

#include "game/scene/native_rasteriser.h"

namespace velt {

void throw_truncated_scene_command() { throw std::runtime_error("Truncated scene command"); }

namespace {

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }
int32_t clamp_to(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

}  // namespace

ObjectRectSelection select_object_rect_texture(const std::array<int32_t, 8>& r, bool flip,
                                               uint32_t orientation, uint32_t mirror_mode,
                                               uint32_t target_width) {
  auto [xa, ya, xb, yb, ua, va, ub, vb] = r;
  const int64_t dx = abs64(int64_t{xb} - xa);
  const int64_t dy = abs64(int64_t{yb} - ya);
  const int64_t major = std::max(dx, dy);
  const int64_t span = (dx > dy ? abs64(int64_t{ub} - ua) : abs64(int64_t{vb} - va)) + 5;
  const int64_t wide = major * target_width;
  // Level 0 is the finest. With a target width of 240 and a texture span of 59 + 5 = 64, a major
  // side of 40 gives 9600 > 7680 and level 0, 20 gives 4800 > 3840 and level 1, and 16 gives
  // exactly 3840, so level 2. A wider target moves the choice towards level 0.
  const int32_t level = wide > (span / 2) * 240 ? 0 : (wide > (span / 4) * 240 ? 1 : 2);
  uint32_t variant = orientation & 1;
  // A quarter turn within the 128-unit texture square, its direction set by the orientation's low
  // bit: (10, 30) becomes (30, 118) when odd and (98, 10) when even. The variant toggles with it.
  if (flip) {
    if (orientation & 1) {
      const int32_t a = ua, b = ub;
      ua = va;
      va = 128 - a;
      ub = vb;
      vb = 128 - b;
    } else {
      const int32_t a = ua, b = ub;
      ua = 128 - va;
      va = a;
      ub = 128 - vb;
      vb = b;
    }
    variant ^= 1;
  }
  uint32_t out_orientation = orientation;
  // Mirroring makes u run the same way as x, and v run upwards in value from the first corner to
  // the second. It overrides the variant the flip has just toggled.
  if (mirror_mode & 1) {
    if ((xa < xb && ua > ub) || (xa > xb && ua < ub)) {
      ua = 128 - ua;
      ub = 128 - ub;
    }
    if (va > vb) {
      va = 128 - va;
      vb = 128 - vb;
    }
    variant = 0;
    out_orientation = 0;
  }
  // Shifted last, because the turns and mirrors above work in 128 units; a coordinate of 100
  // becomes 50 at level 1 and 25 at level 2.
  return {{xa, ya, xb, yb}, {ua >> level, va >> level, ub >> level, vb >> level}, level, variant,
          out_orientation};
}

ObjectRectCorners order_object_rect_corners(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
  // Equal heights put B on top.
  const bool b_top = !(ya < yb);
  std::array<int32_t, 4> p = b_top ? std::array<int32_t, 4>{xb, yb, xa, ya}
                                   : std::array<int32_t, 4>{xa, ya, xb, yb};
  // References into p, so the snaps change the corners in place whichever side they are on: x of 2
  // and 238 become 0 and 240. The larger y is not snapped.
  int32_t& small_x = p[0] >= p[2] ? p[2] : p[0];
  int32_t& large_x = p[0] >= p[2] ? p[0] : p[2];
  if (small_x < 3) small_x = 0;
  if (large_x >= 238) large_x = 240;
  int32_t& small_y = p[1] >= p[3] ? p[3] : p[1];
  if (small_y <= 2) small_y = 0;
  return {p, b_top};
}

ObjectRectSelection prepare_object_rect(const ObjectSceneCommand& command, uint32_t target_width) {
  const auto& pk = command.packet;
  const int32_t a[4] = {packet_word(pk, 8), packet_word(pk, 12), packet_word(pk, 16), packet_word(pk, 20)};
  const int32_t b[4] = {packet_word(pk, 40), packet_word(pk, 44), packet_word(pk, 48), packet_word(pk, 52)};
  const ObjectRectCorners c = order_object_rect_corners(a[0], a[1], b[0], b[1]);
  const int32_t* top = c.b_on_top ? b : a;
  const int32_t* bottom = c.b_on_top ? a : b;
  std::array<int32_t, 8> r{};
  // Texture coordinates follow their corner through the reordering, and v is turned over before
  // clamping, so 130 gives -2 and then 0.
  const int32_t t[4] = {top[2], 128 - top[3], bottom[2], 128 - bottom[3]};
  for (int k = 0; k < 4; ++k) {
    r[k] = clamp_to(c.positions[k], 240);
    r[4 + k] = clamp_to(t[k], 128);
  }
  return select_object_rect_texture(r, pk[1] != 0, command.rect_orientation, command.rect_mirror_mode,
                                    target_width);
}

// The bitmap is copied, but the ROM stays a view that the caller must keep alive.
NativeObjectScene::NativeObjectScene(std::span<const uint8_t> rom_bytes, std::span<const uint8_t> initial_bitmap)
    : ObjectSceneMemory{.rom = rom_bytes},
      object_bitmap(initial_bitmap.begin(), initial_bitmap.end()),
      written(kObjectBitmapSize, 0) {
  if (object_bitmap.size() != kObjectBitmapSize) throw std::runtime_error("Wrong initial object bitmap size");
}

void ObjectSceneMemory::read_outside() {
  throw std::runtime_error("Object scene read outside supplied source memory");
}

uint32_t ObjectSceneMemory::read16_bytes(uint32_t a) const {
  return uint32_t{read8(a)} | uint32_t{read8(a + 1)} << 8;
}

uint32_t ObjectSceneMemory::read32_outside_vertices(uint32_t a) const {
  switch (a) {
    case 0x03000038:
      return kObjectBitmapBase;
    case 0x030006D0:
    case 0x030006D8:
    case 0x03001C28:
      return kReciprocalTable;
    case kRowInstructionAddress:
      // The shift sits from bit 7 up: a row shift of 5 yields 0xE0813280.
      return kRowInstruction | (static_cast<uint32_t>(row_shift) << 7);
    default:
      return read16(a) | read16(a + 2) << 16;
  }
}

// Tests regions in read8's order, in 64 bits so that the end cannot wrap. A run that touches the
// vertex block, or only partly overlaps the ROM, gives null.
const uint8_t* ObjectSceneMemory::contiguous(int64_t a, int64_t n) const {
  const int64_t end = a + n;
  auto overlaps = [&](int64_t base, int64_t size) { return a < base + size && end > base; };
  auto inside = [&](int64_t base, int64_t size) { return a >= base && end <= base + size; };
  if (a < 0 || n <= 0 || end > (int64_t{1} << 32)) return nullptr;
  if (overlaps(kPrivateVertexBase, kPrivateVertexSize)) return nullptr;
  if (inside(kRomBase, int64_t(rom.size()))) return rom.data() + (a - kRomBase);
  if (overlaps(kRomBase, int64_t(rom.size()))) return nullptr;
  if (inside(source_base, int64_t(source.size()))) return source.data() + (a - source_base);
  return nullptr;
}

void NativeObjectScene::wrote_outside() {
  throw std::runtime_error("Scene helper wrote outside object bitmap");
}

void NativeObjectScene::write_vertex(uint32_t a, uint32_t value) {
  // Unsigned subtraction wraps addresses below the base to huge offsets, so one test covers both
  // ends; the last valid offset is 60.
  if (a - kPrivateVertexBase > kPrivateVertexSize - 4) {
    throw std::runtime_error("Scene helper wrote outside private vertices");
  }
  for (uint32_t k = 0; k < 4; ++k) vertices[a - kPrivateVertexBase + k] = static_cast<uint8_t>(value >> (8 * k));
}

void NativeObjectScene::store_vertex(uint32_t index, int32_t value) {
  write_vertex(kPrivateVertexBase + 4 * index, static_cast<uint32_t>(value));
}

uint32_t NativeObjectScene::draw(const ObjectSceneCommand& command) {
  const auto& pk = command.packet;
  if (pk.size() < 4 || pk[3] != pk.size()) throw std::runtime_error("Invalid scene packet length");
  const uint8_t kind = pk[0];
  const bool long_kind = kind == kTexturedTrianglePacket || kind == kRectanglePacket || kind == kTexturedQuadPacket;
  if (!((long_kind && pk.size() == kLongPacketLength) || (kind == kFlatTrianglePacket && pk.size() == kFlatTriangleLength))) {
    throw std::runtime_error("Unsupported scene packet");
  }
  source = command.source;
  source_base = command.source_base;
  switch (kind) {
    case kFlatTrianglePacket:
      for (uint32_t k = 0; k < 6; ++k) store_vertex(k, clamp_to(packet_word(pk, 8 + 4 * k), 240));
      return draw_flat_triangle(*this, kPrivateVertexBase, static_cast<uint32_t>(packet_word(pk, 4)));
    case kTexturedTrianglePacket:
      if (command.texture == 0) return 0;
      for (uint32_t k = 0; k < 12; ++k) {
        const int32_t w = packet_word(pk, 8 + 4 * k);
        // Four words per vertex: only the two position words are clamped.
        store_vertex(k, k % 4 < 2 ? clamp_to(w, 240) : w);
      }
      return draw_textured_triangle(*this, kPrivateVertexBase, command.texture);
    case kTexturedQuadPacket:
      if (command.texture == 0) return 0;
      for (uint32_t k = 0; k < 16; ++k) store_vertex(k, packet_word(pk, 8 + 4 * k));
      return draw_textured_quad(*this, kPrivateVertexBase, command.texture, (pk[1] & 1) == 0);
    default: {
      const ObjectRectSelection s = prepare_object_rect(command, kObjectWidth);
      // Two 4-byte entries per level: level 2 with variant 1 reads at offset 20.
      const uint32_t texels = read32(static_cast<uint32_t>(s.level) * 8 + command.rect_texture_table + s.variant * 4);
      // Must be set before the primitive runs: it gives rows of 128, 64 or 32 texels for levels 0
      // to 2.
      row_shift = 7 - s.level;
      return draw_object_rect(*this, texels, s.coordinates, s.positions);
    }
  }
}

}  // namespace velt
