/*
 * Drives SceneCommandCapture by filling the emulated bus and the global g_cpu, calling capture()
 * with a program counter, and checking what was kept. The pc decides the outcome: 0x0800DBD4 adds
 * a packet, 0x0800DE9C and 0x030006F0 add a record of 47 words, and 0x0800DBD6 is ignored. Input
 * that is refused or goes beyond a limit sets the truncated flag, which stays set until a test
 * clears it. The last test passes a filled capture to write_scene_commands and reads back the six
 * files it leaves.
 */
#include "game/capture/scene_command_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "game/render/image_hash.h"
#include "gba/bus.h"
#include "object_packets.h"
#include "runtime/runtime_arm.h"

namespace {

namespace fs = std::filesystem;

// The two status values differ only in bit 5, the Thumb bit, which is what capture() is tested on.
constexpr uint32_t kPacket = 0x02010000, kFrame = 0x03007000, kThumb = 0x3F, kArm = 0x1F;

struct CommandCapture : testing::Test {
  std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
  SceneCommandCapture c;

  // Gives each source its own number range, so a wrong index shows in the value: registers count
  // from 0x1000, stack words from 0x100, callbacks from 0xC0. The callback words are not in
  // address order; the second one lies lowest, at 0x0201CE84. RefusedPacketsSetTruncated calls
  // this again to undo each case.
  void SetUp() override {
    bus->write32(0x03000038, 0x02036A00);
    for (uint32_t k = 0; k < 14; ++k) bus->write32(kFrame + 4 * k, 0x100 + k);
    bus->write32(0x0201CE90, 0xC0);
    bus->write32(0x0201CE84, 0xC1);
    bus->write32(0x0201CE94, 0xC2);
    bus->write32(0x0201AAA0, 0xC3);
    for (uint32_t k = 0; k < 16; ++k) g_cpu.R[k] = 0x1000 + k;
    g_cpu.R[4] = kPacket;
    g_cpu.R[13] = kFrame;
    g_cpu.cpsr = kThumb;
  }
  // g_cpu is global and would carry its values into the next test.
  void TearDown() override { g_cpu = ArmCpuState{}; }
  // The texture address travels on the stack, at frame + 0x30, so this call replaces stack word 12
  // from SetUp, with zero when no texture is given.
  void packet(const std::vector<uint8_t>& bytes, uint32_t texture = 0) {
    for (size_t k = 0; k < bytes.size(); ++k) bus->write8(kPacket + uint32_t(k), bytes[k]);
    bus->write32(kFrame + 0x30, texture);
  }
  // Type 0x1C, for which the capture also copies the work RAM around the texture.
  static std::vector<uint8_t> quad() { return velt::test::vertex_packet(0x1C, 0, {}); }
};

TEST_F(CommandCapture, APacketWithItsRegistersStackCallbacksAndBitmap) {
  const auto flat = velt::test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 9);
  packet(flat);
  bus->write8(0x02036A00 + 5, 42);
  c.capture(0x0800DBD4, *bus);
  ASSERT_EQ(c.packets.size(), 1u);
  // A copy: the next capture grows the list and would leave a reference dangling.
  const auto p = c.packets[0];
  EXPECT_EQ(p.bytes, flat);
  EXPECT_EQ(p.registers[4], kPacket);
  // The stored r15 is the one in g_cpu, not the pc given to capture().
  EXPECT_EQ(p.registers[15], 0x100Fu);
  EXPECT_EQ(p.stack[0], 0x100u);
  EXPECT_EQ(p.stack[13], 0x10Du);
  EXPECT_EQ(p.callbacks, (std::array<uint32_t, 4>{0xC0, 0xC1, 0xC2, 0xC3}));
  EXPECT_EQ(p.texture_status, 0u);
  EXPECT_EQ(p.bitmap_base, 0x02036A00u);
  ASSERT_EQ(c.initial_bitmap.size(), 38400u);
  EXPECT_EQ(c.initial_bitmap[5], 42);
  EXPECT_EQ(p.bitmap_hash, velt::fnv1a64(c.initial_bitmap.data(), 38400));
  // A later packet hashes the bitmap as it is then; the first one's stays.
  bus->write8(0x02036A00 + 6, 43);
  c.capture(0x0800DBD4, *bus);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_NE(c.packets[1].bitmap_hash, p.bitmap_hash);
  // The bitmap is copied at the first packet only: byte 6 changed after that, so the copy still
  // has 0 there.
  EXPECT_EQ(c.initial_bitmap[6], 0);
  EXPECT_FALSE(c.truncated);
  EXPECT_TRUE(c.records.empty());
}

TEST_F(CommandCapture, TextureStatuses) {
  // Status 0 is a type that takes no texture, whatever the address; 1 is a copied texture, 2 a
  // zero address, 3 a refused address, which also sets truncated. A texture is 0x1000 bytes and
  // has to fit: 0x0203F000 ends exactly at 0x02040000 and passes, 0x0203F004 runs four bytes over.
  // The last column is the size of the copied region, 0x8000 for IWRAM and 0x40000 for EWRAM, and
  // stays 0 for type 0x13.
  const struct {
    uint8_t type;
    uint32_t texture;
    uint32_t status;
    bool truncated;
    size_t memory;
  } cases[] = {
      {0x13, 0x02001000, 1, false, 0},      {0x13, 0, 2, false, 0},           {0x13, 0x02001002, 3, true, 0},
      {0x13, 0x06000000, 3, true, 0},       {0x13, 0x0203F004, 3, true, 0},   {0x13, 0x0203F000, 1, false, 0},
      {0x1C, 0x03001000, 1, false, 0x8000}, {0x1C, 0x02001000, 1, false, 0x40000},
      {0x1C, 0x03007000, 1, false, 0x8000}, {0x1C, 0x03007004, 3, true, 0}, {0x14, 0x06000000, 0, false, 0},
  };
  for (const auto& t : cases) {
    // A fresh capture for each case, so that neither the flag nor the byte count carries over.
    SceneCommandCapture capture;
    auto p = quad();
    p[0] = t.type;
    packet(p, t.texture);
    // The marker is written only where a copy is expected; the other addresses are zero,
    // unaligned, out of range or ignored.
    if (t.status == 1) bus->write8(t.texture + 7, 0x77);
    capture.capture(0x0800DBD4, *bus);
    ASSERT_EQ(capture.packets.size(), 1u) << std::hex << t.texture;
    const auto& got = capture.packets[0];
    EXPECT_EQ(got.texture_status, t.status) << std::hex << t.texture;
    EXPECT_EQ(capture.truncated, t.truncated) << std::hex << t.texture;
    EXPECT_EQ(got.texture.size(), t.status == 1 ? 4096u : 0u);
    if (t.status == 1) EXPECT_EQ(got.texture[7], 0x77);
    EXPECT_EQ(got.texture_memory.size(), t.memory);
    EXPECT_EQ(capture.texture_memory_bytes, t.memory);
    if (t.memory) EXPECT_EQ(got.texture_memory_base, t.texture < 0x03000000 ? 0x02000000u : 0x03000000u);
  }
}

// Once 0x4000000 bytes of work RAM were copied, later quads keep their
// packet and texture but not the memory.
TEST_F(CommandCapture, TextureMemoryHasACeiling) {
  packet(quad(), 0x03001000);
  // Leaves room for exactly one IWRAM copy of 0x8000 bytes. The first capture lands on the ceiling
  // without setting truncated; the second would pass it.
  c.texture_memory_bytes = 0x4000000 - 0x8000;
  c.capture(0x0800DBD4, *bus);
  EXPECT_EQ(c.texture_memory_bytes, 0x4000000u);
  EXPECT_FALSE(c.truncated);
  c.capture(0x0800DBD4, *bus);
  ASSERT_EQ(c.packets.size(), 2u);
  EXPECT_TRUE(c.truncated);
  EXPECT_TRUE(c.packets[1].texture_memory.empty());
  EXPECT_EQ(c.packets[1].texture.size(), 4096u);
  EXPECT_EQ(c.texture_memory_bytes, 0x4000000u);
}

TEST_F(CommandCapture, RefusedPacketsSetTruncated) {
  // The range cases sit just past an end. The 38400 bitmap bytes (0x9600) from 0x02036A00 end
  // exactly at 0x02040000, so four bytes up is too far. A frame at 0x03007FD0 plus 0x38 reaches
  // 0x03008008. Byte 3 of a packet is its length, and 0x0203FFF0 plus 32 gives 0x02040010.
  const struct {
    const char* name;
    std::function<void(gba::GbaBus&)> change;
  } cases[] = {
      {"bitmap base four bytes up", [](gba::GbaBus& b) { b.write32(0x03000038, 0x02036A04); }},
      {"bitmap base unaligned", [](gba::GbaBus& b) { b.write32(0x03000038, 0x02030002); }},
      {"bitmap base in IWRAM", [](gba::GbaBus& b) { b.write32(0x03000038, 0x03000000); }},
      {"ARM state", [](gba::GbaBus&) { g_cpu.cpsr = kArm; }},
      {"packet unaligned", [](gba::GbaBus&) { g_cpu.R[4] = kPacket + 2; }},
      {"packet in VRAM", [](gba::GbaBus&) { g_cpu.R[4] = 0x06000000; }},
      {"frame short of 0x38 bytes", [](gba::GbaBus&) { g_cpu.R[13] = 0x03007FD0; }},
      {"length 3", [](gba::GbaBus& b) { b.write8(kPacket + 3, 3); }},
      {"packet across the end of EWRAM", [](gba::GbaBus& b) {
         g_cpu.R[4] = 0x0203FFF0;
         b.write8(0x0203FFF3, 32);
       }},
  };
  for (const auto& t : cases) {
    // Changes to the bus and to g_cpu outlast a case, so the good state is rebuilt each time. The
    // change comes after packet() because some cases overwrite bytes it has just placed.
    SetUp();
    SceneCommandCapture capture;
    packet(velt::test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 9));
    t.change(*bus);
    capture.capture(0x0800DBD4, *bus);
    EXPECT_TRUE(capture.packets.empty()) << t.name;
    EXPECT_TRUE(capture.truncated) << t.name;
  }
}

TEST_F(CommandCapture, RecordsAtTheTwoOtherPoints) {
  // Fills the 18 packet words of a record. Its layout is the pc at 0, the sixteen registers at 1
  // to 16, the packet at 17 to 34 and twelve stack words at 35 to 46, so the last packet word is
  // 0x200 + 17 = 0x211 and the last stack word 0x100 + 11 = 0x10B.
  for (uint32_t k = 0; k < 18; ++k) bus->write32(kPacket + 4 * k, 0x200 + k);
  c.capture(0x0800DE9C, *bus);
  ASSERT_EQ(c.records.size(), 1u);
  const auto& r = c.records[0];
  EXPECT_EQ(r[0], 0x0800DE9Cu);
  EXPECT_EQ(r[1], 0x1000u);
  EXPECT_EQ(r[16], 0x100Fu);
  EXPECT_EQ(r[17], 0x200u);
  EXPECT_EQ(r[34], 0x211u);
  EXPECT_EQ(r[35], 0x100u);
  EXPECT_EQ(r[46], 0x10Bu);

  // The second point is an ARM routine with a different record: the packet words stay zero, and
  // the four words at r2 come before the four at r1. r2 is 16 bytes above r1, so it starts at the
  // fifth word written, 0x304.
  g_cpu.cpsr = kArm;
  g_cpu.R[1] = 0x03001000;
  g_cpu.R[2] = 0x03001010;
  for (uint32_t k = 0; k < 8; ++k) bus->write32(0x03001000 + 4 * k, 0x300 + k);
  // This word is read from its fixed address into slot 43.
  bus->write32(0x030007FC, 0xE0813300);
  c.capture(0x030006F0, *bus);
  ASSERT_EQ(c.records.size(), 2u);
  const auto& s = c.records[1];
  EXPECT_EQ(s[0], 0x030006F0u);
  EXPECT_EQ(s[2], 0x03001000u);
  for (uint32_t k = 17; k < 35; ++k) EXPECT_EQ(s[k], 0u);
  EXPECT_EQ(s[35], 0x304u);  // the positions at r2
  EXPECT_EQ(s[38], 0x307u);
  EXPECT_EQ(s[39], 0x300u);  // the coordinates at r1
  EXPECT_EQ(s[42], 0x303u);
  EXPECT_EQ(s[43], 0xE0813300u);
  for (uint32_t k = 44; k < 47; ++k) EXPECT_EQ(s[k], 0u);
  EXPECT_FALSE(c.truncated);

  // Refused: Thumb at the ARM routine, ARM at the drawing's point, a stack
  // short of its twelve words; other pcs are not capture points.
  c.capture(0x0800DE9C, *bus);
  EXPECT_TRUE(c.truncated);
  c.truncated = false;
  g_cpu.cpsr = kThumb;
  c.capture(0x030006F0, *bus);
  EXPECT_TRUE(c.truncated);
  c.truncated = false;
  // Twelve words need 0x30 bytes, and 0x03007FD8 + 0x30 is 0x03008008, past the end of IWRAM.
  g_cpu.R[13] = 0x03007FD8;
  c.capture(0x0800DE9C, *bus);
  EXPECT_TRUE(c.truncated);
  c.truncated = false;
  // The stack pointer is still out of range here, so a clear flag shows that an unknown pc is
  // dropped before its state is looked at.
  c.capture(0x0800DBD6, *bus);
  EXPECT_FALSE(c.truncated);
  EXPECT_EQ(c.records.size(), 2u);
}

TEST_F(CommandCapture, TenThousandOfEach) {
  packet(velt::test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 9));
  // Empty entries stand in for real captures, as only the size of the list counts against the
  // limit.
  c.packets.resize(SceneCommandCapture::kLimit);
  c.capture(0x0800DBD4, *bus);
  EXPECT_EQ(c.packets.size(), SceneCommandCapture::kLimit);
  EXPECT_TRUE(c.truncated);
  // With 10,000 records nothing more is taken, packets neither.
  SceneCommandCapture full;
  full.records.resize(SceneCommandCapture::kLimit);
  full.capture(0x0800DBD4, *bus);
  full.capture(0x0800DE9C, *bus);
  EXPECT_TRUE(full.packets.empty());
  EXPECT_EQ(full.records.size(), SceneCommandCapture::kLimit);
  EXPECT_TRUE(full.truncated);
}

// Binary mode, so that the sizes checked below are the file's own. A file that cannot be opened
// reads as empty text.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
std::string first_line(const fs::path& p) {
  const std::string t = read(p);
  return t.substr(0, t.find('\n'));
}
// Counts line feeds, so a header and n entries that each end in one give n + 1.
size_t lines(const fs::path& p) {
  const std::string t = read(p);
  return size_t(std::count(t.begin(), t.end(), '\n'));
}

TEST_F(CommandCapture, TheSixFiles) {
  // The three packets differ in what they leave behind: type 0x13 a texture, the quad a texture
  // and its RAM, the flat triangle neither. Hence the counts further down of three packets, two
  // textures and one memory copy.
  auto tri = velt::test::vertex_packet(0x13, 0, {});
  packet(tri, 0x02001000);
  c.capture(0x0800DBD4, *bus);
  packet(quad(), 0x03001000);
  c.capture(0x0800DBD4, *bus);
  packet(velt::test::flat_triangle_packet({1, 2, 3, 4, 5, 6}, 9));
  c.capture(0x0800DBD4, *bus);
  // The flat triangle is still at the packet address, so its words appear in the record.
  c.capture(0x0800DE9C, *bus);
  // The process id keeps test processes that run side by side out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("scene-commands-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "clone-1-objects.txt").string();
  ASSERT_TRUE(write_scene_commands(path, c));
  EXPECT_EQ(first_line(path), "VELT_SCENE_COMMANDS_V1 count=1 truncated=0");
  EXPECT_EQ(lines(path), 2u);
  const std::string record = read(path).substr(read(path).find('\n') + 1);
  EXPECT_EQ(record.rfind("pc 0800DE9C registers 00001000 00001001", 0), 0u) << record;
  EXPECT_NE(record.find(" packet 20000003 00000009"), std::string::npos) << record;
  EXPECT_NE(record.find(" stack 00000100 00000101"), std::string::npos) << record;
  EXPECT_EQ(first_line(path + ".packets"), "VELT_SCENE_PACKETS_V1 count=3 truncated=0");
  EXPECT_EQ(lines(path + ".packets"), 4u);
  const std::string packets = read(path + ".packets");
  // The data begins with the bytes 13 00 00 48: the type first, and the length 0x48 = 72 in byte
  // 3.
  EXPECT_NE(packets.find("\npacket 02010000 length 72 data 13000048"), std::string::npos);
  EXPECT_NE(packets.find(" callbacks 000000C0 000000C1 000000C2 000000C3\n"), std::string::npos);
  EXPECT_EQ(first_line(path + ".packets.textures"), "VELT_SCENE_TEXTURES_V1 count=2 packets=3 truncated=0");
  // Packets are numbered from zero, and the type is printed in decimal, 28 for 0x1C.
  EXPECT_NE(read(path + ".packets.textures").find("\npacket 1 address 02010000 type 28 texture 03001000 status 1 data "),
            std::string::npos);
  EXPECT_EQ(first_line(path + ".packets.texture-memory"),
            "VELT_SCENE_TEXTURE_MEMORY_V1 count=1 packets=3 truncated=0");
  EXPECT_NE(read(path + ".packets.texture-memory").find("\npacket 1 address 02010000 texture 03001000 start 03000000 "
                                                        "length 32768 data "),
            std::string::npos);
  // The header line and its line feed, the entry's text, two hex digits for each of the 0x8000
  // bytes, and a closing line feed.
  EXPECT_EQ(read(path + ".packets.texture-memory").size(),
            first_line(path + ".packets.texture-memory").size() + 1 +
                std::string("packet 1 address 02010000 texture 03001000 start 03000000 length 32768 data ").size() +
                2 * 0x8000 + 1);
  // Raw bytes with no header, unlike the files around it.
  EXPECT_EQ(read(path + ".packets.initial-bitmap").size(), 38400u);
  EXPECT_EQ(first_line(path + ".packets.bitmaps"), "VELT_SCENE_BITMAPS_V1 count=3 initial_size=38400 truncated=0");
  char hash[64];
  std::snprintf(hash, sizeof hash, "packet 2 base 02036A00 hash %016llX\n",
                static_cast<unsigned long long>(c.packets[2].bitmap_hash));
  EXPECT_NE(read(path + ".packets.bitmaps").find(hash), std::string::npos);
  fs::remove_all(dir);
  // A folder that is not there: nothing written, false.
  EXPECT_FALSE(write_scene_commands((dir / "missing" / "x.txt").string(), c));
}

}  // namespace
