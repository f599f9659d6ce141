// Fills the linked scene cartridge into its 16 MiB image: the object
// rasterisers' tables (the same generator as the host tests), the world's
// block map, blocks and tiles, the game's two tile-coordinate tables, the
// palette, textures and sprite, and the command table with each command's
// pixels worked out by the native object scene, so that replaying a frame's
// commands gives the bitmap the cartridge drew.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "game/scene/object_scene.h"
#include "object_packets.h"
#include "object_rom.h"
#include "scene_layout.h"

namespace {

using velt::test::put_word;

constexpr uint32_t kRom = 0x08000000;

struct Image {
  std::vector<uint8_t> bytes;
  void put8(uint32_t a, uint32_t v) { bytes.at(a - kRom) = uint8_t(v); }
  void put16(uint32_t a, uint32_t v) {
    put8(a, v);
    put8(a + 1, v >> 8);
  }
  void put32(uint32_t a, uint32_t v) {
    put16(a, v);
    put16(a + 2, v >> 16);
  }
};

void write_world(Image& rom) {
  constexpr uint32_t blocks = SCENE_WORLD_BLOCKS, kinds = SCENE_TILE_COUNT / 4;
  for (uint32_t by = 0; by < blocks; ++by)
    for (uint32_t bx = 0; bx < blocks; ++bx) rom.put16(SCENE_BLOCK_MAP + 2 * (by * blocks + bx), (bx * 7 + by * 3) % kinds);
  // A block of kind b is a square of its own colour edged on its top and
  // left: tiles 4b (inside), 4b + 1 (top edge), 4b + 2 (left edge), 4b + 3
  // (the corner). The ground reads as a grid of 40-pixel squares, so its
  // scale and turn show.
  for (uint32_t b = 0; b < kinds; ++b)
    for (uint32_t k = 0; k < 25; ++k) rom.put16(SCENE_BLOCK_TABLE + b * 50 + 2 * k, 4 * b + (k < 5 ? 1 : 0) + (k % 5 == 0 ? 2 : 0));
  for (uint32_t t = 0; t < SCENE_TILE_COUNT; ++t)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const bool edge = ((t & 1) && y < 2) || ((t & 2) && x < 2);
        const uint32_t c = edge ? 1 : 4 + (t / 4) * 3 + ((x / 4 + y / 4) & 1);
        rom.put8(SCENE_TILE_PIXELS + t * 64 + y * 8 + x, c);
      }
  for (uint32_t t = 0; t < 1280; ++t) {
    rom.put8(SCENE_BLOCK_COORDS + t, t / 5);
    rom.put8(SCENE_BLOCK_PLACES + t, t % 5);
  }
}

uint16_t rgb(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

void write_pictures(Image& rom) {
  // Ground colours 1..63 greens and browns, object colours 64..255 bright.
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c;
    if (i == 0) c = rgb(2, 4, 8);
    else if (i < 4) c = rgb(3, 4, 2);
    else if (i < 64) c = rgb(4 + (i * 7) % 20, 10 + (i * 5) % 18, 3 + (i * 3) % 10);
    else c = rgb(8 + (i * 5) % 24, 4 + (i * 11) % 28, 10 + (i * 3) % 22);
    rom.put16(SCENE_PALETTE + 2 * i, c);
    rom.put16(SCENE_PALETTE + 512 + 2 * i, i == 0 ? 0 : rgb(31, (i * 9) % 32, (i * 5) % 32));
  }
  // The sprite: a 16x16 disc (1D mapping, four 8x8 tiles of 256 colours).
  for (uint32_t tile = 0; tile < 4; ++tile)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const int px = int(x + 8 * (tile & 1)) - 8, py = int(y + 8 * (tile >> 1)) - 8;
        const int d = px * px + py * py;
        rom.put8(SCENE_SPRITE_TILES + tile * 64 + y * 8 + x, d < 49 ? 1 + uint32_t(d) / 4 : 0);
      }
  // Triangle and quad texture: 64x64 stripes and checks in colours 64..255.
  for (uint32_t v = 0; v < 64; ++v)
    for (uint32_t u = 0; u < 64; ++u) rom.put8(SCENE_TRI_TEXTURE + v * 64 + u, 64 + ((u / 8 + v / 8) % 2) * 96 + (u + 2 * v) % 64);
  // The six rectangle textures the object tables point at (128 >> level rows).
  for (uint32_t k = 0; k < 6; ++k)
    for (uint32_t i = 0; i < 0x4000; ++i) {
      const uint32_t shift = 7 - k / 2, u = i & ((1u << shift) - 1), v = i >> shift;
      rom.put8(velt::test::kRectTextures + k * 0x4000 + i, 96 + ((u * 8 >> (7 - k / 2)) + (v * 8 >> (7 - k / 2))) % 8 * 20 + k);
    }
}

// One frame's commands, shifted by the variant.
std::vector<std::vector<uint8_t>> variant_packets(uint32_t v) {
  const int32_t d = int32_t(v) * 3, e = int32_t(v) * 2;
  using velt::test::flat_triangle_packet;
  using velt::test::rect_packet;
  using velt::test::vertex_packet;
  return {
      flat_triangle_packet({12 + d, 8 + e, 48 + d, 16, 22, 38 + e}, 0x46454443),
      flat_triangle_packet({190 - d, 104, 230, 118 + e, 204, 140}, 0x50505050),
      vertex_packet(19, 0, {70 + d, 10, 0, 0, 108 + d, 24 + e, 63, 10, 80, 48, 20, 63}),
      vertex_packet(19, 0, {150, 40 + e, 5, 60, 190 + d, 44, 60, 50, 165, 78, 30, 2}),
      vertex_packet(28, 0, {20 + d, 70, 0, 0, 20 + d, 100, 0, 63, 50 + d, 106, 63, 63, 50 + d, 66, 63, 0}),
      vertex_packet(28, 1, {100, 124 + e, 0, 0, 140, 124 + e, 63, 0, 134, 146, 63, 63, 94, 146, 0, 63}),
      rect_packet(0, {130 + d, 60, 0, 128}, {160 + d, 90 + e, 128, 0}),
      rect_packet(0, {225, 5 + e, 128, 128}, {205 - d, 26, 0, 0}),
      rect_packet(1, {70, 100, 0, 128}, {86 + d, 122, 128, 0}),
      rect_packet(0, {0, 150 + e, 0, 128}, {30, 175, 128, 0}),
  };
}

struct Write {
  uint32_t offset;
  uint8_t value;
};

// The command table: "SCN1", the variant count, each variant's offset, and
// per variant its command count and 128-byte entries; the runs after it.
void write_commands(Image& rom) {
  std::vector<uint8_t> ewram(0x40000, 0);
  for (uint32_t i = 0; i < 4096; ++i) ewram[SCENE_TEXTURE - 0x02000000 + i] = rom.bytes[SCENE_TRI_TEXTURE - kRom + i];
  const std::vector<uint8_t> blank(velt::kObjectBitmapSize, 0);
  uint32_t table = SCENE_TABLE + 8 + 4 * SCENE_VARIANTS, runs = SCENE_RUNS;
  rom.put32(SCENE_TABLE, 0x314E4353);
  rom.put32(SCENE_TABLE + 4, SCENE_VARIANTS);
  for (uint32_t v = 0; v < SCENE_VARIANTS; ++v) {
    const auto packets = variant_packets(v);
    rom.put32(SCENE_TABLE + 8 + 4 * v, table - SCENE_TABLE);
    rom.put32(table, uint32_t(packets.size()));
    velt::NativeObjectScene scene({rom.bytes.data(), rom.bytes.size()}, blank);
    std::vector<Write> writes;
    scene.write_observer = [&](uint32_t a, uint8_t value) { writes.push_back({a - velt::kObjectBitmapBase, value}); };
    for (uint32_t i = 0; i < packets.size(); ++i) {
      const auto& p = packets[i];
      const uint32_t entry = table + 4 + i * SCENE_ENTRY_SIZE;
      for (uint32_t k = 0; k < p.size(); ++k) rom.put8(entry + k, p[k]);
      velt::ObjectSceneCommand c;
      c.packet = p;
      c.rect_texture_table = SCENE_RECT_TEXTURE_TABLE;
      const bool textured = p[0] == velt::kTexturedTrianglePacket || p[0] == velt::kTexturedQuadPacket;
      if (textured) {
        c.texture = SCENE_TEXTURE;
        c.source_base = 0x02000000;
        c.source = ewram;
      }
      rom.put32(entry + ENTRY_ORIENTATION, c.rect_orientation);
      rom.put32(entry + ENTRY_MIRROR, c.rect_mirror_mode);
      rom.put32(entry + ENTRY_TEXTURE_TABLE, c.rect_texture_table);
      rom.put32(entry + ENTRY_TEXTURE, c.texture);
      writes.clear();
      const uint32_t drawn = scene.draw(c);
      if (p[0] == velt::kRectanglePacket) {
        const velt::ObjectRectSelection s = velt::prepare_object_rect(c, velt::kObjectWidth);
        rom.put32(entry + ENTRY_RUNS, scene.read32(uint32_t(s.level) * 8 + c.rect_texture_table + s.variant * 4));
        rom.put32(entry + ENTRY_RUN_COUNT, uint32_t(7 - s.level));
        for (uint32_t k = 0; k < 4; ++k) {
          rom.put32(entry + ENTRY_INDEX + 4 * k, uint32_t(s.coordinates[k]));
          rom.put32(entry + ENTRY_POSITIONS + 4 * k, uint32_t(s.positions[k]));
        }
      } else {
        // The last write to each pixel, in bitmap order: long runs, the same bytes.
        std::vector<int> last(velt::kObjectBitmapSize, -1);
        for (size_t k = 0; k < writes.size(); ++k) last[writes[k].offset] = writes[k].value;
        writes.clear();
        for (uint32_t o = 0; o < velt::kObjectBitmapSize; ++o)
          if (last[o] >= 0) writes.push_back({o, uint8_t(last[o])});
        uint32_t count = 0;
        rom.put32(entry + ENTRY_RUNS, runs);
        for (size_t k = 0; k < writes.size();) {
          size_t n = 1;
          while (k + n < writes.size() && writes[k + n].offset == writes[k].offset + n && n < 0xFFFF) ++n;
          // The bytes at the alignment of their bitmap offset (words copy as words).
          const uint32_t pad = writes[k].offset & 3;
          rom.put16(runs, writes[k].offset);
          rom.put16(runs + 2, uint32_t(n));
          for (size_t j = 0; j < n; ++j) rom.put8(runs + 4 + pad + uint32_t(j), writes[k + j].value);
          runs += 4 + ((pad + uint32_t(n) + 3) & ~3u);
          k += n;
          ++count;
        }
        rom.put32(entry + ENTRY_RUN_COUNT, count);
        rom.put32(entry + ENTRY_INDEX, i);
      }
      if (drawn == 0) throw std::runtime_error("scene command " + std::to_string(i) + " draws nothing");
    }
    table += 4 + uint32_t(packets.size()) * SCENE_ENTRY_SIZE;
  }
  if (table > SCENE_RUNS || runs > SCENE_TRI_TEXTURE) throw std::runtime_error("scene command table too large");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_scene_rom IMAGE\n");
    return 2;
  }
  try {
    Image rom;
    {
      std::ifstream in(argv[1], std::ios::binary);
      rom.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (rom.bytes.empty() || rom.bytes.size() > velt::test::kRectTextureTable - kRom) {
      throw std::runtime_error("linked image missing or too large");
    }
    rom.bytes.resize(velt::test::kObjectRomSize, 0);
    velt::test::write_object_tables(rom.bytes);
    write_world(rom);
    write_pictures(rom);
    write_commands(rom);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rom.bytes.data()), std::streamsize(rom.bytes.size()));
    if (!out) throw std::runtime_error("could not write the image");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_scene_rom: %s\n", e.what());
    return 1;
  }
  return 0;
}
