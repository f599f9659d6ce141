/*
 * Checks how guest addresses are sorted into regions, reduced to offsets and named, and how a
 * MemView turns them into host pointers and values. The first test runs a table of addresses
 * through classify, then checks resolve_offset and region_name for the expected region. The second
 * puts a view over three buffers owned by the test and probes the edges where a request stops
 * fitting.
 */
#include "gba/memory_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gba::Region;

TEST(MemoryMap, ClassifyResolveAndName) {
  struct Case {
    uint32_t address;
    Region region;
    uint32_t offset;
    const char* name;
  } cases[] = {
      {0x00000000, Region::Bios, 0x0, "BIOS"},
      {0x00003FFF, Region::Bios, 0x3FFF, "BIOS"},
      {0x00004000, Region::OpenBus, 0, "OPENBUS"},
      {0x01FFFFFF, Region::OpenBus, 0, "OPENBUS"},
      {0x02040004, Region::Ewram, 0x4, "EWRAM"},
      {0x03FFFFFC, Region::Iwram, 0x7FFC, "IWRAM"},
      {0x04010800, Region::Io, 0x10800, "IO"},
      {0x05000402, Region::Pal, 0x2, "PAL"},
      {0x06017FFE, Region::Vram, 0x17FFE, "VRAM"},
      // The upper 32 KiB of the VRAM window repeat the 32 KiB below them.
      {0x06018000, Region::Vram, 0x10000, "VRAM"},
      {0x0601FFFE, Region::Vram, 0x17FFE, "VRAM"},
      {0x06020004, Region::Vram, 0x4, "VRAM"},
      {0x070007FF, Region::Oam, 0x3FF, "OAM"},
      {0x08000000, Region::Rom, 0x0, "ROM"},
      {0x0DFFFFFF, Region::Rom, 0x1FFFFFF, "ROM"},
      {0x0E000010, Region::Save, 0x10, "SAVE"},
      {0x0FFFFFFF, Region::Save, 0x1FFFFFF, "SAVE"},
      {0x10000000, Region::OpenBus, 0, "OPENBUS"},
      {0xFFFFFFFF, Region::OpenBus, 0, "OPENBUS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(gba::classify(c.address), c.region);
    // Mirrors fold into the offset: 0x02040004 lies 256 KiB past 0x02000004 and gives 4. Open bus
    // has no backing memory, so its offset is 0.
    EXPECT_EQ(gba::resolve_offset(c.address, c.region), c.offset);
    EXPECT_STREQ(gba::region_name(c.region), c.name);
  }
  EXPECT_STREQ(gba::region_name(Region::Unknown), "UNKNOWN");
  EXPECT_EQ(gba::resolve_offset(0x1234, Region::Unknown), 0u);
  EXPECT_STREQ(gba::region_name(static_cast<Region>(11)), "??");
}

TEST(MemView, ServesOnlyWholeRequestsInsideItsBlocks) {
  std::vector<uint8_t> rom(0x100), ewram(0x40000), iwram(0x8000);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i);
  // Little-endian: the lowest address holds the low byte, so the word at 0x7FFC reads 0x12345678.
  iwram[0x7FFC] = 0x78, iwram[0x7FFD] = 0x56, iwram[0x7FFE] = 0x34, iwram[0x7FFF] = 0x12;
  gba::MemView view{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};

  uint32_t word = 0;
  EXPECT_TRUE(view.u32(0x03FFFFFC, word));  // mirrored IWRAM
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_FALSE(view.u32(0x03007FFD, word));  // would run past the end
  uint8_t byte = 0;
  EXPECT_TRUE(view.u8(0x0A0000FF, byte));  // any ROM window
  EXPECT_EQ(byte, 0xFF);
  EXPECT_FALSE(view.u8(0x08000100, byte));  // past the ROM image
  // Offset 0x10 plus 0xF0 bytes ends exactly at the 0x100-byte image, the longest slice that fits
  // from here.
  EXPECT_EQ(view.slice(0x08000010, 0xF0), rom.data() + 0x10);
  EXPECT_EQ(view.slice(0x08000010, 0xF1), nullptr);
  EXPECT_EQ(view.slice(0x08000000, ~0ull), nullptr);
  EXPECT_EQ(view.slice(0x04000000, 1), nullptr);  // I/O is not viewable
  EXPECT_EQ(view.slice(0x0E000000, 1), nullptr);

  // A default view has no blocks behind it, so even a valid EWRAM address yields null.
  gba::MemView empty;
  EXPECT_EQ(empty.slice(0x02000000, 1), nullptr);
}

}  // namespace
