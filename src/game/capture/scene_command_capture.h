// The command trace of a traced isolated render: what the game's object
// drawing was handed (packets, with their textures and the bitmap before
// them) and the registers at two more points of it, written as six text and
// byte files for diagnosis.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
}

struct SceneCommandCapture {
  // Word 0 the pc, 1 to 16 r0 to r15, 17 to 34 the packet words, 35 to 46
  // the stack words.
  using Record = std::array<uint32_t, 47>;

  struct Packet {
    std::array<uint32_t, 16> registers{};
    std::array<uint32_t, 14> stack{};      // r13, r13 + 4, ..., r13 + 0x34
    std::array<uint32_t, 4> callbacks{};   // 0x0201CE90, 0x0201CE84, 0x0201CE94, 0x0201AAA0
    uint32_t bitmap_base = 0;              // the word at 0x03000038
    uint64_t bitmap_hash = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> texture;          // 4096 bytes or none
    std::vector<uint8_t> texture_memory;   // a whole work RAM or none
    uint32_t texture_memory_base = 0;
    // 0 no texture, 1 copied, 2 texture word 0, 3 outside the supported RAM.
    uint32_t texture_status = 0;
  };

  static constexpr size_t kLimit = 10000;
  static constexpr uint64_t kTextureMemoryLimit = 0x4000000;

  std::vector<uint8_t> initial_bitmap;
  std::vector<Packet> packets;
  std::vector<Record> records;
  uint64_t texture_memory_bytes = 0;
  bool truncated = false;  // something was refused or dropped

  // The capture rules at pc 0x0800DBD4 (a packet), 0x0800DE9C and
  // 0x030006F0 (records), reading g_cpu and the bus; other pcs are ignored.
  void capture(uint32_t pc, gba::GbaBus& bus);

 private:
  void capture_packet(gba::GbaBus& bus);
};

// path, then path + ".packets", ".packets.textures",
// ".packets.texture-memory", ".packets.initial-bitmap" and
// ".packets.bitmaps"; true when every one was written and closed whole.
bool write_scene_commands(const std::string& path, const SceneCommandCapture& capture);
