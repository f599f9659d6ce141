/*
 * Checks the scene layer below the rasterisers: how pixels map into the tiled bitmap, which
 * addresses can be read and written, which packets are accepted, and how a rectangle's corners and
 * texture level are chosen. Tests of the scene build a NativeObjectScene over an all-zero bitmap,
 * act on it directly or through draw, then look at its memory, its written marks or the text of
 * the exception. The layout, selection and corner tests call free functions that need no scene.
 * Row shift is the one piece of state followed from one draw to the next.
 */
#include "game/scene/object_scene.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "object_packets.h"
#include "object_rom.h"

namespace velt {
namespace {

using test::object_rom;

std::vector<uint8_t> zero_bitmap() { return std::vector<uint8_t>(kObjectBitmapSize, 0); }

// E is the exact family of exception expected: another type is not caught here and fails the test
// as an uncaught exception. A call that returns normally is recorded as a failure without stopping
// the test.
template <class E, class F>
void expect_throw_text(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The 240 x 160 pixels are as many as the bitmap has bytes, so a count of one at every offset
// proves that no two pixels share a byte and none is left out. The ASSERT must come before the
// increment, as it keeps the index inside seen.
TEST(ObjectLayout, TiledOffsetsRoundTripAndCoverTheBitmapOnce) {
  std::vector<int> seen(kObjectBitmapSize, 0);
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 0; x < 240; ++x) {
      const uint32_t o = object_pixel_offset(x, y);
      ASSERT_LT(o, kObjectBitmapSize);
      ++seen[o];
      EXPECT_EQ(object_pixel_at(o).x, x);
      EXPECT_EQ(object_pixel_at(o).y, y);
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), int(kObjectBitmapSize));
  // Tiles are 8 x 8 bytes, 30 to a row. Pixel (9, 10) lies in tile column 1 and tile row 1: 30 *
  // 64 = 1920 for the tile row above, 64 for the tile to the left, 2 * 8 = 16 for the rows inside
  // the tile and 1 for the column.
  EXPECT_EQ(object_pixel_offset(9, 10), 1920u + 64 + 16 + 1);
}

// Ranges are half-open and each must begin where the last ended, so there is no gap or overlap.
// Width 3 leaves most columns empty, and 1080 and 3240 do not divide evenly by 240, so block
// widths must vary.
TEST(ObjectLayout, HdBlocksTileTheSurface) {
  for (uint32_t w : {3u, 240u, 1080u, 3240u}) {
    uint32_t next = 0;
    for (uint32_t x = 0; x < 240; ++x) {
      const HdRange r = hd_columns_of(x, w);
      EXPECT_EQ(r.begin, next);
      next = r.end;
    }
    EXPECT_EQ(next, w);
  }
  EXPECT_EQ(hd_rows_of(0, 2).begin, hd_rows_of(0, 2).end);  // empty block
}

TEST(NativeObjectScene, RefusesAWrongInitialBitmap) {
  std::vector<uint8_t> b(kObjectBitmapSize - 1);
  expect_throw_text<std::runtime_error>([&] { NativeObjectScene s(object_rom(), b); },
                                        "Wrong initial object bitmap size");
}

TEST(NativeObjectScene, ByteReadChecksVerticesThenRomThenSource) {
  std::vector<uint8_t> rom(16, 0xAA);
  const auto bm = zero_bitmap();
  NativeObjectScene s(rom, bm);
  std::vector<uint8_t> src(8);
  std::iota(src.begin(), src.end(), uint8_t{1});
  s.source = src;
  s.source_base = 0x03000000;
  s.vertices[63] = 0x77;
  s.vertices[0] = 0x66;
  EXPECT_EQ(s.read8(0x01000000), 0x66);
  EXPECT_EQ(s.read8(0x0100003F), 0x77);
  EXPECT_EQ(s.read8(0x0800000F), 0xAA);
  EXPECT_EQ(s.read8(0x03000007), 8);
  // Words wholly inside the vertices, the first and the last, byte by byte.
  s.vertices[1] = 0x12, s.vertices[2] = 0x34, s.vertices[3] = 0x56;
  s.vertices[60] = 0x9A, s.vertices[61] = 0xBC;
  // Words are little-endian: bytes 66 12 34 56 read as 0x56341266. In the next word, byte 62 was
  // never set and supplies the 00.
  EXPECT_EQ(s.read32(0x01000000), 0x56341266u);
  EXPECT_EQ(s.read32(0x0100003C), 0x7700BC9Au);
  // A halfword and a word straddling the end of the vertices.
  EXPECT_THROW(s.read16(0x0100003F), std::runtime_error);
  // Source placed right after the vertex memory: one halfword spans both.
  s.source_base = 0x01000040;
  // Each byte of a wide read finds its own region. The low byte is vertices[63] = 0x77 and the
  // high byte is the source's first, 1.
  EXPECT_EQ(s.read16(0x0100003F), 0x0177u);
  EXPECT_EQ(s.read32(0x0100003E), 0x02017700u);
  // Source overlapping the ROM: the ROM wins.
  s.source_base = 0x0800000C;
  EXPECT_EQ(s.read8(0x0800000C), 0xAA);
  // The 16-byte ROM ends at 0x0800000F, so this address falls through to source index 4, which
  // holds 5.
  EXPECT_EQ(s.read8(0x08000010), 5);
  s.source_base = 0x03000000;
  // These addresses sit just outside the three regions. The source has to be moved back first, or
  // 0x08000010 would still be readable.
  for (uint32_t a : {0x00FFFFFFu, 0x01000040u, 0x07FFFFFFu, 0x08000010u, 0x02FFFFFFu, 0x03000008u}) {
    expect_throw_text<std::runtime_error>([&] { (void)s.read8(a); },
                                          "Object scene read outside supplied source memory");
  }
}

TEST(NativeObjectScene, PinnedWordsNeverReachMemory) {
  const auto bm = zero_bitmap();
  NativeObjectScene s(object_rom(), bm);  // no source: internal RAM is unreadable
  EXPECT_EQ(s.read32(0x03000038), 0x02036A00u);
  EXPECT_EQ(s.read32(0x030006D0), 0x08C9A528u);
  EXPECT_EQ(s.read32(0x030006D8), 0x08C9A528u);
  EXPECT_EQ(s.read32(0x03001C28), 0x08C9A528u);
  EXPECT_EQ(s.read32(0x030007FC), 0xE0813280u);
  s.row_shift = 7;
  // The shift amount sits from bit 7 up: 5 << 7 is 0x280 and 7 << 7 is 0x380. The word is
  // therefore made from row_shift at each read, not stored.
  EXPECT_EQ(s.read32(0x030007FC), 0xE0813380u);
  EXPECT_THROW(s.read32(0x030007F8), std::runtime_error);
  EXPECT_THROW(s.read16(0x030007FC), std::runtime_error);  // only 32-bit reads are pinned
}

TEST(NativeObjectScene, BitmapWriteIsCheckedMarkedAndObserved) {
  const auto bm = zero_bitmap();
  NativeObjectScene s(object_rom(), bm);
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  s.write_observer = [&](uint32_t a, uint8_t b) {
    // Called after the store: the bitmap already holds the byte.
    EXPECT_EQ(s.object_bitmap[a - kObjectBitmapBase], b);
    seen.emplace_back(a, b);
  };
  s.write8(0x02036A00, 5);
  s.write8(0x02036A00 + 38399, 6);
  for (uint32_t a : {0x020369FFu, 0x02036A00u + 38400u}) {
    expect_throw_text<std::runtime_error>([&] { s.write8(a, 1); }, "Scene helper wrote outside object bitmap");
  }
  // Two entries here, and a sum of 2 in written, show that the refused writes neither reached the
  // observer nor left a mark.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::make_pair(0x02036A00u + 38399u, uint8_t{6}));
  EXPECT_EQ(s.written[0], 1);
  EXPECT_EQ(s.written[38399], 1);
  EXPECT_EQ(std::accumulate(s.written.begin(), s.written.end(), 0), 2);
  // Four bytes from 0x3D would end one past the 64-byte vertex memory; 0x3C is the last start that
  // fits.
  expect_throw_text<std::runtime_error>([&] { s.write_vertex(0x0100003D, 0); },
                                        "Scene helper wrote outside private vertices");
}

TEST(NativeObjectScene, PacketChecks) {
  const auto bm = zero_bitmap();
  NativeObjectScene s(object_rom(), bm);
  auto flat = test::flat_triangle_packet({0, 0, 10, 0, 0, 10}, 0x01010101);
  struct Case {
    std::vector<uint8_t> packet;
    const char* text;
  } cases[] = {
      {{}, "Invalid scene packet length"},
      {{3, 0, 0}, "Invalid scene packet length"},
      {{3, 0, 0, 5}, "Invalid scene packet length"},
      {{3, 0, 0, 4}, "Unsupported scene packet"},
      {{0, 0, 0, 4}, "Unsupported scene packet"},
      {std::vector<uint8_t>(73, 0), "Unsupported scene packet"},
  };
  // Byte 3 must equal the packet's size, so this is set to let the packet pass the length check
  // and be refused as unsupported instead.
  cases[5].packet[3] = 73;
  for (auto& c : cases) {
    ObjectSceneCommand cmd;
    cmd.packet = c.packet;
    expect_throw_text<std::runtime_error>([&] { s.draw(cmd); }, c.text);
  }
  flat[3] = 33;
  ObjectSceneCommand cmd;
  cmd.packet = flat;
  expect_throw_text<std::runtime_error>([&] { s.draw(cmd); }, "Invalid scene packet length");
  auto rect32 = test::rect_packet(0, {0, 0, 0, 0}, {10, 10, 10, 10});
  rect32.resize(32);
  rect32[3] = 32;
  cmd.packet = rect32;
  expect_throw_text<std::runtime_error>([&] { s.draw(cmd); }, "Unsupported scene packet");
  // The flat packet has 32 bytes, and a word at 29 would need 33.
  EXPECT_THROW(packet_word(flat, 29), std::runtime_error);
}

TEST(NativeObjectScene, TextureZeroDrawsNothing) {
  const auto bm = zero_bitmap();
  NativeObjectScene s(object_rom(), bm);
  for (uint8_t kind : {uint8_t{19}, uint8_t{28}}) {
    // The quad's first two corners differ in x, which a textured quad with flags 0 refuses.
    // Getting 0 rather than an exception shows that the texture is tested before the edges. The
    // packet needs a name because cmd only views its bytes.
    const auto p = test::vertex_packet(kind, 0, {0, 0, 0, 0, 50, 0, 10, 0, 50, 50, 10, 10, 0, 50, 0, 10});
    ObjectSceneCommand cmd;
    cmd.packet = p;
    EXPECT_EQ(s.draw(cmd), 0u);
  }
  EXPECT_EQ(std::accumulate(s.written.begin(), s.written.end(), 0), 0);
}

// r holds the corners as x0, y0, x1, y1 and then u0, v0, u1, v1; the result splits them into
// positions and coordinates.
struct SelectCase {
  std::array<int32_t, 8> r;
  bool flip;
  uint32_t orientation, mirror, width;
  ObjectRectSelection want;
};

// The comparison is strict, so equality takes the smaller texture: major 34 at width 240 gives
// 8160, not above 34 * 240, hence level 1. At width 3240, major 2 gives 6480 (level 1) and major 1
// gives 3240, below 4080 (level 2). Each level halves the coordinates.
TEST(SelectObjectRectTexture, LevelsFlipAndMirror) {
  // dx = 40 > dy: compared u 0..64, span 69: halves 34, quarters 17.
  const std::array<int32_t, 8> wide = {0, 0, 40, 10, 0, 0, 64, 32};
  // major 40 at width 240: 9600 > 34*240 = 8160 gives 0; major 30: 7200 > 17*240 = 4080 gives 1;
  // major 10: 2400 gives 2. At width 3240 major 3 already exceeds the half.
  const SelectCase cases[] = {
      {wide, false, 0, 0, 240, {{0, 0, 40, 10}, {0, 0, 64, 32}, 0, 0, 0}},
      {{0, 0, 34, 10, 0, 0, 64, 32}, false, 0, 0, 240, {{0, 0, 34, 10}, {0, 0, 32, 16}, 1, 0, 0}},
      {{0, 0, 17, 10, 0, 0, 64, 32}, false, 0, 0, 240, {{0, 0, 17, 10}, {0, 0, 16, 8}, 2, 0, 0}},
      {{0, 0, 34, 0, 0, 0, 64, 32}, false, 1, 0, 240, {{0, 0, 34, 0}, {0, 0, 32, 16}, 1, 1, 1}},
      {{0, 0, 3, 1, 0, 0, 64, 32}, false, 0, 0, 3240, {{0, 0, 3, 1}, {0, 0, 64, 32}, 0, 0, 0}},
      {{0, 0, 2, 1, 0, 0, 64, 32}, false, 0, 0, 3240, {{0, 0, 2, 1}, {0, 0, 32, 16}, 1, 0, 0}},
      {{0, 0, 1, 0, 0, 0, 64, 32}, false, 0, 0, 3240, {{0, 0, 1, 0}, {0, 0, 16, 8}, 2, 0, 0}},
      // dy >= dx: v decides (span |32 - 0| + 5 = 37, halves 18).
      {{0, 0, 10, 19, 0, 0, 128, 32}, false, 0, 0, 240, {{0, 0, 10, 19}, {0, 0, 128, 32}, 0, 0, 0}},
      {{0, 0, 10, 18, 0, 0, 128, 32}, false, 0, 0, 240, {{0, 0, 10, 18}, {0, 0, 64, 16}, 1, 0, 0}},
      // Flip, orientation bit clear: (128 - va, ua, 128 - vb, ub), variant 1.
      {wide, true, 0, 0, 240, {{0, 0, 40, 10}, {128, 0, 96, 64}, 0, 1, 0}},
      // Flip, orientation bit set: (va, 128 - ua, vb, 128 - ub), variant 0.
      {wide, true, 1, 0, 240, {{0, 0, 40, 10}, {0, 128, 32, 64}, 0, 0, 1}},
      // Mirror: xa < xb with ua > ub flips u; va > vb flips v; variant and orientation 0.
      {{0, 0, 40, 10, 64, 32, 0, 0}, false, 1, 1, 240, {{0, 0, 40, 10}, {64, 96, 128, 128}, 0, 0, 0}},
      {{40, 0, 0, 10, 0, 0, 64, 0}, false, 1, 1, 240, {{40, 0, 0, 10}, {128, 0, 64, 0}, 0, 0, 0}},
      {{0, 0, 40, 10, 0, 0, 64, 0}, false, 1, 1, 240, {{0, 0, 40, 10}, {0, 0, 64, 0}, 0, 0, 0}},
  };
  for (const SelectCase& c : cases) {
    // Without mirror, the variant is the orientation bit, inverted by flip. Mirror clears both and
    // turns an axis only where texture and screen run in opposite directions: x rising with u 64
    // to 0 becomes 128 - 64 = 64 to 128 - 0 = 128.
    const ObjectRectSelection s = select_object_rect_texture(c.r, c.flip, c.orientation, c.mirror, c.width);
    SCOPED_TRACE(testing::Message() << "x1 " << c.r[2] << " y1 " << c.r[3] << " width " << c.width
                                    << " flip " << c.flip << " mirror " << c.mirror);
    EXPECT_EQ(s.positions, c.want.positions);
    EXPECT_EQ(s.coordinates, c.want.coordinates);
    EXPECT_EQ(s.level, c.want.level);
    EXPECT_EQ(s.variant, c.want.variant);
    EXPECT_EQ(s.orientation, c.want.orientation);
  }
}

TEST(ObjectRectCorners, OrderAndSnap) {
  struct Case {
    std::array<int32_t, 4> in;  // xa, ya, xb, yb
    std::array<int32_t, 4> want;
    bool b_top;
  } cases[] = {
      {{10, 20, 50, 60}, {10, 20, 50, 60}, false},
      {{10, 60, 50, 20}, {50, 20, 10, 60}, true},
      {{10, 30, 50, 30}, {50, 30, 10, 30}, true},   // yA == yB: B on top
      {{2, 3, 238, 50}, {0, 3, 240, 50}, false},    // x = 2 drawn from 0, 238 reaches 240
      {{100, 2, 3, 50}, {100, 0, 3, 50}, false},    // y <= 2 snaps to 0; x = 3 stays
      {{237, 10, 50, 50}, {237, 10, 50, 50}, false},
  };
  for (const auto& c : cases) {
    // The corner with the smaller y comes first, and swapping moves x along with y: (10, 60) and
    // (50, 20) become 50, 20, 10, 60. Callers need b_on_top to pair texture coordinates with the
    // right corner.
    const ObjectRectCorners r = order_object_rect_corners(c.in[0], c.in[1], c.in[2], c.in[3]);
    EXPECT_EQ(r.positions, c.want);
    EXPECT_EQ(r.b_on_top, c.b_top);
  }
}

TEST(NativeObjectScene, RectangleRowShiftCarriesToTheNextCommand) {
  const auto bm = zero_bitmap();
  NativeObjectScene s(object_rom(), bm);
  // Tiny on screen against a full texture: level 2, row shift 5.
  auto small = test::rect_packet(0, {10, 10, 0, 128}, {14, 14, 128, 0});
  ObjectSceneCommand cmd;
  cmd.packet = small;
  cmd.rect_texture_table = test::kRectTextureTable;
  EXPECT_EQ(s.draw(cmd), 16u);
  // A full texture row is 128 = 1 << 7 texels; level 2 leaves 32 = 1 << 5.
  EXPECT_EQ(s.row_shift, 5);
  // Large: level 0, row shift 7 stays for the next command.
  auto big = test::rect_packet(0, {0, 0, 0, 128}, {200, 150, 128, 0});
  cmd.packet = big;
  // Right and bottom edges are exclusive, so the count is exactly width times height.
  EXPECT_EQ(s.draw(cmd), 200u * 150u);
  EXPECT_EQ(s.row_shift, 7);
  EXPECT_EQ(s.read32(0x030007FC), 0xE0813380u);
}

}  // namespace
}  // namespace velt
