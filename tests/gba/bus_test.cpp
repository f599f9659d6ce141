/*
 * Checks the GBA bus through its reads and writes: mirrors, alignment, open bus, BIOS protection,
 * wait states, reporting of unmapped accesses, observers, bulk RAM copies and save state. A
 * fixture builds a new bus with patterned ROM and BIOS images, and tests attach what they need;
 * the bus keeps a pointer to the ROM, so the image must outlive its use. The save-state tests
 * serialize a filled bus, then load whole, shortened or altered bodies, which must either apply or
 * leave the target untouched. Wait-table ownership and the ROM read hooks are shared between
 * buses, so tests that set them also release them.
 */
#include "gba/bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/bios.h"
#include "gba/waits.h"
#include "snapshot_cuts.h"

namespace {

using gba::GbaBus;

// SetUp attaches neither image. A test calls set_rom or sets the bios pointer itself, and until
// then it sees a bus with no cartridge and no BIOS.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<GbaBus>();
    rom_.resize(0x10000);
    // i * 3 alone repeats every 256 bytes. Adding the page number tells pages apart: offset 0x10
    // holds 0x30 and offset 0x110 holds 0x31, so a read with wrong upper address bits shows.
    for (size_t i = 0; i < rom_.size(); ++i) rom_[i] = static_cast<uint8_t>(i * 3 + (i >> 8));
    bios_ = std::make_unique<gba::GbaBios>();
    for (uint32_t i = 0; i < gba::GbaBios::kSize; ++i) bios_->data[i] = static_cast<uint8_t>(0xA0 ^ i ^ (i >> 8));
    bios_->loaded = true;
  }

  uint16_t rom16(uint32_t offset) const { return static_cast<uint16_t>(rom_[offset] | rom_[offset + 1] << 8); }
  uint32_t rom32(uint32_t offset) const { return rom16(offset) | uint32_t(rom16(offset + 2)) << 16; }

  std::unique_ptr<GbaBus> bus_;
  std::vector<uint8_t> rom_;
  std::unique_ptr<gba::GbaBios> bios_;
};

TEST_F(BusTest, MemoryRegionsAndMirrors) {
  struct Case {
    uint32_t write_at;
    uint32_t read_at;
  } cases[] = {
      {0x02000000, 0x02040000}, {0x0203FFFC, 0x02FFFFFC}, {0x03007FFC, 0x03FFFFFC}, {0x03000010, 0x03008010},
      {0x05000000, 0x05000400}, {0x050003FC, 0x05FFFFFC}, {0x06000000, 0x06020000}, {0x06017FFC, 0x0601FFFC},
      {0x06010000, 0x06018000}, {0x07000000, 0x07000400}, {0x070003FC, 0x07FFFFFC},
  };
  // EWRAM repeats every 0x40000 bytes, IWRAM every 0x8000, palette and OAM every 0x400, and the
  // VRAM window every 0x20000. The narrower reads also check little-endian order: of 0x89ABCDEF,
  // byte 1 is 0xCD and the upper halfword is 0x89AB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write_at);
    bus_->write32(c.write_at, 0x89ABCDEF);
    EXPECT_EQ(bus_->read32(c.read_at), 0x89ABCDEFu);
    EXPECT_EQ(bus_->read16(c.read_at + 2), 0x89ABu);
    EXPECT_EQ(bus_->read8(c.read_at + 1), 0xCDu);
  }
}

// VRAM has 0x18000 bytes in a 0x20000 window. Offsets from 0x18000 up fold back by 0x8000, so
// 0x18000 lands on 0x10000 and 0x1FFFE on 0x17FFE, for reads and writes alike.
TEST_F(BusTest, VramUpperWindowMirrorsTheObjectArea) {
  bus_->write16(0x06018000, 0x1234);
  EXPECT_EQ(bus_->read16(0x06010000), 0x1234);
  EXPECT_EQ(bus_->vram[0x10000], 0x34);
  bus_->write16(0x06017FFE, 0xBEEF);
  EXPECT_EQ(bus_->read16(0x0601FFFE), 0xBEEF);
  bus_->write16(0x0601FFFE, 0xCAFE);
  EXPECT_EQ(bus_->read16(0x06017FFE), 0xCAFE);
}

// Words drop the two low address bits and halfwords one. Without that, a word at the last byte of
// a block would run past the end of its array. The halfword at 0x06017FFF is read at 0x06017FFE
// and so gives the upper half, 0x1122.
TEST_F(BusTest, UnalignedAccessesStayInsideTheirBlock) {
  bus_->write32(0x06017FFC, 0x11223344);
  EXPECT_EQ(bus_->read32(0x06017FFE), 0x11223344u);  // served as 0x06017FFC
  EXPECT_EQ(bus_->read16(0x06017FFF), 0x1122u);
  bus_->write32(0x070003FF, 0xA1B2C3D4);  // last OAM byte: aligned to 0x3FC
  EXPECT_EQ(bus_->read32(0x070003FC), 0xA1B2C3D4u);
  bus_->write16(0x050003FF, 0x5566);
  EXPECT_EQ(bus_->read16(0x050003FE), 0x5566u);
  bus_->write32(0x0203FFFF, 0x01020304);
  EXPECT_EQ(bus_->read32(0x0203FFFC), 0x01020304u);
  EXPECT_EQ(bus_->read32(0x03007FFF), bus_->read32(0x03007FFC));
}

// An accepted byte fills both halves of its halfword, so 0x12 becomes 0x1212; a dropped one leaves
// the preset 0x6655. The object area starts at 0x10000 in tile modes and 0x14000 in bitmap modes.
// In mode 3, 0x0601BFFF folds to 0x13FFF and is written, while 0x0601C001 folds to 0x14001 and is
// dropped.
TEST_F(BusTest, ByteWritesToVideoMemory) {
  struct Case {
    uint8_t mode;
    uint32_t address;
    uint32_t halfword_offset;  // into the block checked
    bool written;
    const char* what;
  } cases[] = {
      {0, 0x05000001, 0x000, true, "palette, both halves"},
      {0, 0x050003FE, 0x3FE, true, "palette end"},
      {0, 0x0600FFFF, 0xFFFE, true, "BG VRAM in a tile mode"},
      {0, 0x06010000, 0x10000, false, "OBJ VRAM in a tile mode"},
      {2, 0x06013FFF, 0x13FFE, false, "OBJ VRAM in mode 2"},
      {3, 0x06013FFF, 0x13FFE, true, "BG VRAM in a bitmap mode"},
      {5, 0x06014000, 0x14000, false, "OBJ VRAM in a bitmap mode"},
      {3, 0x0601BFFF, 0x13FFE, true, "mirror resolved before the BG test"},
      {3, 0x0601C001, 0x14000, false, "mirror into OBJ VRAM"},
      {0, 0x07000001, 0x000, false, "OAM ignores bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bus_ = std::make_unique<GbaBus>();
    bus_->write16(0x04000000, c.mode);
    uint8_t* block = (c.address >> 24) == 5 ? bus_->palette : (c.address >> 24) == 6 ? bus_->vram : bus_->oam;
    block[c.halfword_offset] = 0x55;
    block[c.halfword_offset + 1] = 0x66;
    bus_->write8(c.address, 0x12);
    uint16_t now = static_cast<uint16_t>(block[c.halfword_offset] | block[c.halfword_offset + 1] << 8);
    EXPECT_EQ(now, c.written ? 0x1212 : 0x6655);
  }
}

TEST_F(BusTest, RomReadsAndRomOpenBus) {
  // Nothing attached: the open-bus pattern of the address.
  EXPECT_EQ(bus_->read32(0x08000100), 0x00810080u);
  // Each halfword past the ROM reads as its address divided by two, cut to 16 bits: 0x08000102
  // gives 0x0081. Byte reads pick one half of that value.
  EXPECT_EQ(bus_->read16(0x08000102), 0x0081u);
  EXPECT_EQ(bus_->read8(0x08000103), 0x00u);
  EXPECT_EQ(bus_->read8(0x08000102), 0x81u);

  bus_->set_rom(rom_.data(), rom_.size());
  EXPECT_EQ(bus_->read32(0x08000100), rom32(0x100));
  EXPECT_EQ(bus_->read32(0x0A000102), rom32(0x100));  // every window, aligned
  EXPECT_EQ(bus_->read16(0x0C00FFFE), rom16(0xFFFE));
  EXPECT_EQ(bus_->read8(0x0C000005), rom_[5]);
  // The two halfwords are 0x8000 and 0x8001, from 0x08010000 and 0x08010002 halved. Such reads are
  // answered by the ROM region and do not raise the unmapped count.
  EXPECT_EQ(bus_->read32(0x08010000), 0x80018000u);  // past the image: open bus
  EXPECT_EQ(bus_->unmapped_count, 0u);
}

int g_override_calls = 0;
// Returning 0 declines, and the bus then gives the ROM value; returning 1 makes it use *out. The
// counter goes up on declined calls too, so the test can tell that a byte read never got here.
int override16(uint32_t address, uint16_t, uint16_t* out) {
  ++g_override_calls;
  if (address != 0x08000010) return 0;
  *out = 0xBEEF;
  return 1;
}
// Inverting the value passed in proves that the bus hands over the real ROM word along with the
// address.
int override32(uint32_t, uint32_t value, uint32_t* out) {
  *out = ~value;
  return 1;
}

TEST_F(BusTest, RomReadOverrides) {
  bus_->set_rom(rom_.data(), rom_.size());
  // These hooks are globals, not members of the bus, so they must be cleared before the test ends
  // or later tests would read ROM through them.
  g_rom_read16_override = override16;
  g_rom_read32_override = override32;
  g_override_calls = 0;
  EXPECT_EQ(bus_->read16(0x08000010), 0xBEEF);
  EXPECT_EQ(bus_->read16(0x08000012), rom16(0x12));
  EXPECT_EQ(bus_->read8(0x08000010), rom_[0x10]);  // byte reads are not offered
  EXPECT_EQ(g_override_calls, 2);
  EXPECT_EQ(bus_->read32(0x08000020), ~rom32(0x20));
  g_rom_read16_override = nullptr;
  g_rom_read32_override = nullptr;
}

TEST_F(BusTest, BiosReadProtection) {
  bus_->bios = bios_.get();
  bus_->in_bios = true;
  EXPECT_EQ(bus_->read32(0x100), bios_->read32(0x100));
  EXPECT_EQ(bus_->last_bios_word, bios_->read32(0x100));
  // GbaBios gives 0 for a halfword that starts at its last byte, so the bus has to align the
  // address before asking it.
  EXPECT_EQ(bus_->read16(0x3FFF), bios_->read16(0x3FFE));
  EXPECT_EQ(bus_->read8(0x3FFF), bios_->read8(0x3FFF));

  // With the CPU outside the BIOS, reads return bios_latch and the low address bits choose the
  // part: of 0xE129F000, byte 3 is 0xE1 and the upper halfword is 0xE129.
  bus_->in_bios = false;
  bus_->bios_latch = 0xE129F000;
  EXPECT_EQ(bus_->read32(0x0), 0xE129F000u);
  EXPECT_EQ(bus_->read8(0x3), 0xE1);
  EXPECT_EQ(bus_->read16(0x102), 0xE129);
  // The halfword and byte reads at 0x3FFF were allowed as well, yet the word from 0x100 is still
  // here: narrow reads do not update it.
  EXPECT_EQ(bus_->last_bios_word, bios_->read32(0x100));  // only readable reads count

  bus_->bios = nullptr;
  bus_->in_bios = true;
  EXPECT_EQ(bus_->read32(0x200), 0xE129F000u);  // no image: the latch too

  bus_->write32(0x0, 0);  // ignored and not reported
  EXPECT_EQ(bus_->unmapped_count, 0u);
}

// An unmapped read returns what the CPU has prefetched. In ARM state that is the word at pc + 8;
// in Thumb state it is the halfword at pc + 4, copied into both halves by the factor 0x10001.
// Narrow reads take their part by address, so 0x10000002 gives the upper half.
TEST_F(BusTest, OpenBusFollowsThePrefetch) {
  bus_->set_rom(rom_.data(), rom_.size());
  bus_->bios = bios_.get();
  struct Case {
    uint32_t pc;
    bool thumb;
    uint32_t expect;
  } cases[] = {
      {0x08000100, true, rom16(0x104) * 0x10001u},
      {0x08000100, false, rom32(0x108)},
      {0x00000100, true, bios_->read16(0x104) * 0x10001u},
      {0x00000100, false, bios_->read32(0x108)},
      {0x03000100, false, 0},  // code in RAM
      {0x0800FFFC, false, 0},  // pc + 8 is past the image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pc);
    bus_->cpu_pc = c.pc;
    bus_->cpu_thumb = c.thumb;
    EXPECT_EQ(bus_->prefetch_word(c.pc, c.thumb), c.expect);
    EXPECT_EQ(bus_->read32(0x01000000), c.expect);
    EXPECT_EQ(bus_->read16(0x10000002), c.expect >> 16);
    EXPECT_EQ(bus_->read8(0x00004001), (c.expect >> 8) & 0xFF);
  }
}

// The register repeats every 0x10000 bytes through the I/O region. Bits 24 to 27 set the EWRAM
// wait as 15 minus the field: 0xD gives 2 and 0xE gives 1. A word takes two halfword accesses, so
// its wait is 2 * 1 + 1 = 3. A field of 15 would mean no wait and leaves the table as it was.
TEST_F(BusTest, MemoryControlRegister) {
  EXPECT_EQ(bus_->read16(0x04000800), 0x0020);
  EXPECT_EQ(bus_->read32(0x04010800), 0x0D000020u);
  EXPECT_EQ(bus_->read8(0x04FF0803), 0x0D);
  EXPECT_EQ(bus_->read16(0x04000802), 0x0D00);

  bus_->write8(0x04000800, 0x21);
  EXPECT_EQ(bus_->memctl, 0x0D000021u);
  EXPECT_EQ(bus_->waits->n16[2], 2);  // the low byte changes no waits

  bus_->write8(0x04000803, 0x0E);
  EXPECT_EQ(bus_->memctl, 0x0E000021u);
  EXPECT_EQ(bus_->waits->n16[2], 1);
  EXPECT_EQ(bus_->waits->n32[2], 3);

  bus_->write16(0x04000802, 0x0F00);  // setting 15 leaves the waits
  EXPECT_EQ(bus_->waits->n16[2], 1);
  bus_->write32(0x04000800, 0x0D000020);
  EXPECT_EQ(bus_->waits->n16[2], 2);
  EXPECT_EQ(bus_->io.regs[0], 0);  // never reaches the register file

  // The separate forms follow the same rules.
  EXPECT_EQ(bus_->memctl_read(3, 1), 0x0Du);
  // The arguments are byte offset, value and width: a halfword at offset 2 replaces only the upper
  // half and keeps 0x0020 below.
  bus_->memctl_write(2, 0x0E00, 2);
  EXPECT_EQ(bus_->memctl, 0x0E000020u);
  EXPECT_EQ(bus_->waits->n16[2], 1);
}

TEST_F(BusTest, WaitcntWrites) {
  // The low byte 0x17 splits into 3 for the save region, 1 for the first access to the 0x08 window
  // and 1 for its sequential access. The first-access codes 0 to 3 stand for 4, 3, 2 and 8 waits,
  // hence n16[8] is 3. The table is indexed by the top address byte, so 14 is the save region.
  bus_->write16(0x04000204, 0xC317);  // bit 15 is not kept
  EXPECT_EQ(bus_->io.waitcnt(), 0x4317);
  EXPECT_EQ(bus_->read16(0x04000204), 0x4317);
  EXPECT_EQ(bus_->waits->n16[8], 3);
  EXPECT_EQ(bus_->waits->prefetch, 1u);

  // Writing the upper byte replaces all of it, which also clears the prefetch enable in bit 14
  // while the low byte 0x17 stays.
  bus_->write8(0x04000205, 0x20);  // bit 13 is not kept either
  EXPECT_EQ(bus_->io.waitcnt(), 0x0017);
  EXPECT_EQ(bus_->waits->prefetch, 0u);

  bus_->write8(0x04000204, 0x03);
  EXPECT_EQ(bus_->waits->n16[14], 8);
  bus_->write32(0x04000204, 0x00000000);
  EXPECT_EQ(bus_->waits->n16[14], 4);

  // A write next to WAITCNT leaves the table alone.
  bus_->waits->n16[8] = 99;
  bus_->write16(0x04000206, 0xFFFF);
  EXPECT_EQ(bus_->waits->n16[8], 99);
}

// The variable is set after the bus is built and removed partway through ReportedAccesses, and the
// output follows both times, so the switch must take effect at the access. TearDown removes it
// because the environment is shared by the whole process.
class UnmappedLog : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    ::setenv("KORVANE_LOG_UNMAPPED", "", 1);
  }
  void TearDown() override { ::unsetenv("KORVANE_LOG_UNMAPPED"); }
};

TEST_F(UnmappedLog, ReportedAccesses) {
  bus_->set_rom(rom_.data(), rom_.size());
  bus_->cpu_pc = 0x08000100;
  bus_->cpu_thumb = true;
  struct Case {
    void (*access)(GbaBus&);
    const char* line;
  } cases[] = {
      {[](GbaBus& b) { b.read16(0x01000000); }, "[gba:bus] UNMAPPED R2 @ 0x01000000 = 0x"},
      {[](GbaBus& b) { b.write32(0x10000000, 0x12); }, "[gba:bus] UNMAPPED W4 @ 0x10000000 = 0x12\n"},
      {[](GbaBus& b) { b.read8(0x0E000001); }, "[gba:bus] UNMAPPED R1 @ 0x0e000001 = 0x0\n"},
      {[](GbaBus& b) { b.write8(0x0E000001, 5); }, "[gba:bus] UNMAPPED W1 @ 0x0e000001 = 0x5\n"},
      {[](GbaBus& b) { b.write16(0x08000000, 0xAB); }, "[gba:bus] UNMAPPED W2 @ 0x08000000 = 0xab\n"},
  };
  uint64_t count = 0;
  // The rfind call at position 0 is a starts-with test. The first row leaves out the value, which
  // depends on the prefetched ROM halfword; the other rows match up to the newline. Each access
  // must add exactly one to the count.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    c.access(*bus_);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_EQ(bus_->unmapped_count, ++count);
  }

  // Not reported: BIOS writes, VRAM mirrors, I/O above the register file.
  ::testing::internal::CaptureStderr();
  bus_->write8(0x00000010, 1);
  bus_->read32(0x0601FFFC);
  bus_->read16(0x04000500);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(bus_->unmapped_count, count);

  ::unsetenv("KORVANE_LOG_UNMAPPED");
  ::testing::internal::CaptureStderr();
  bus_->read8(0x01000000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(bus_->unmapped_count, count + 1);  // still counted
}

TEST_F(UnmappedLog, ByteWriteToMapperRegister) {
  // The mapper turns on for an image larger than 32 MiB whose game code starts with 'M'. The extra
  // 0x200 bytes give it one page beyond the normal ROM range to map.
  std::vector<uint8_t> big(0x2000000u + 0x200u);
  big[0xAC] = 'M';
  bus_->set_rom(big.data(), big.size());
  ASSERT_EQ(bus_->mapper.enabled, 1);
  ::testing::internal::CaptureStderr();
  bus_->write8(0x08800100, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[gba:bus] UNMAPPED W1 @ 0x08800100 = 0x1\n");
  // Halfword and word writes go to the mapper and map pages.
  bus_->write32(0x08800104, 0x2000000);
  // Registers 4, 8 and 0xC take source, destination and size, and the write to register 0 starts
  // the mapping, so it must come last. Here source 0x2000000 appears at ROM offset 0. The byte
  // changed after mapping is visible at once, so pages are redirected, not copied.
  bus_->write32(0x08800108, 0);
  bus_->write16(0x0880010C, 1);
  bus_->write16(0x08800100, 1);
  EXPECT_EQ(bus_->mapper.map_count, 1u);
  big[0x2000004] = 0x5A;
  EXPECT_EQ(bus_->read8(0x08000004), 0x5A);
}

// Keeps only the latest write. Returning true from on_write tells the bus to discard it, which the
// drop flag controls.
class RecordingObserver : public gba::BusObserver {
 public:
  bool on_write(uint8_t region_code, uint32_t offset, uint32_t address, uint8_t width, uint32_t old_value,
                uint32_t new_value) override {
    last = {region_code, offset, address, width, old_value, new_value};
    ++writes;
    return drop;
  }
  void on_io_read(uint32_t address) override { last_io_read = address; }

  struct Write {
    uint8_t region_code;
    uint32_t offset, address;
    uint8_t width;
    uint32_t old_value, new_value;
  } last{};
  int writes = 0;
  bool drop = false;
  uint32_t last_io_read = 0;
};

TEST_F(BusTest, ObserverSeesWritesAndIoReads) {
  RecordingObserver obs;
  bus_->observer = &obs;
  bus_->write32(0x03000010, 0x11111111);
  // The mirror address is reported as block offset 0x12, and the old value has the width of the
  // access: 0x1111, the upper half of the word written before.
  bus_->write16(0x03008012, 0x2222);
  EXPECT_EQ(obs.last.region_code, 1);
  EXPECT_EQ(obs.last.offset, 0x12u);
  EXPECT_EQ(obs.last.old_value, 0x1111u);
  EXPECT_EQ(obs.last.new_value, 0x2222u);

  obs.drop = true;
  bus_->write32(0x02000000, 0xFFFFFFFF);
  EXPECT_EQ(bus_->read32(0x02000000), 0u);
  EXPECT_EQ(obs.last.region_code, 0);
  // In mode 0 a byte write to object VRAM has no effect on memory, but the observer is still told,
  // with the mirror folded and the odd offset kept.
  bus_->write8(0x06018001, 1);
  EXPECT_EQ(obs.last.region_code, 3);
  EXPECT_EQ(obs.last.offset, 0x10001u);
  bus_->write16(0x04000000, 3);
  EXPECT_EQ(obs.last.region_code, 5);
  EXPECT_EQ(bus_->io.regs[0], 0);

  bus_->read16(0x04000006);
  EXPECT_EQ(obs.last_io_read, 0x04000006u);
  // This copy would qualify without an observer. It is refused because a bulk copy would bypass
  // on_write.
  EXPECT_FALSE(bus_->dma_copy_ram(0x02000000, 0x03000000, 4));
  // The observer is a local that dies before the fixture's bus, so the pointer is cleared first.
  bus_->observer = nullptr;
}

TEST_F(BusTest, DmaCopyRam) {
  for (int i = 0; i < 0x40; ++i) bus_->ewram[i] = static_cast<uint8_t>(i + 1);
  EXPECT_TRUE(bus_->dma_copy_ram(0x02000000, 0x03007FC0, 0x40));
  EXPECT_EQ(std::memcmp(bus_->iwram + 0x7FC0, bus_->ewram, 0x40), 0);
  EXPECT_TRUE(bus_->dma_copy_ram(0x02000000, 0x02000020, 0x20));  // adjacent, not overlapping
  // The bulk copy refuses zero length, ranges that cross the end of their block, and overlap
  // judged after mirrors are folded: 0x02040010 is really 0x02000010. A length of 0x8001 is one
  // byte more than IWRAM holds. Palette as source and VRAM as destination are refused too.
  struct Case {
    uint32_t src, dst, len;
  } refused[] = {
      {0x02000000, 0x02000010, 0x20},  // overlap
      {0x02000000, 0x02040010, 0x20},  // overlap through the mirror
      {0x02000000, 0x03000000, 0x8001},
      {0x0203FFFF, 0x03000000, 2},
      {0x02000000, 0x03000000, 0},
      {0x05000000, 0x03000000, 4},
      {0x02000000, 0x06000000, 4},
  };
  for (const auto& c : refused) EXPECT_FALSE(bus_->dma_copy_ram(c.src, c.dst, c.len)) << std::hex << c.src;
}

// One bus at a time owns the shared table. Binding copies the bus's current waits into it and
// points the bus there; when another bus takes over, the first gets its values back in own_waits.
// Destroying the owner must clear the static pointer, or it would refer to a dead bus.
TEST_F(BusTest, WaitTableBinding) {
  RuntimeWaitTable shared;
  gba::waits_reset(shared);
  auto other = std::make_unique<GbaBus>();

  bus_->write16(0x04000204, 0x0003);  // before binding: own table only
  EXPECT_EQ(shared.n16[14], 4);
  bus_->bind_wait_table(&shared);
  EXPECT_EQ(GbaBus::wait_table_owner(), bus_.get());
  EXPECT_EQ(shared.n16[14], 8);  // contents carried over
  bus_->write16(0x04000204, 0x0002);
  EXPECT_EQ(shared.n16[14], 2);
  // One cycle for the access itself plus the 2 waits just set.
  EXPECT_EQ(bus_->access_cycles(0x0E000000, 1, false), 3u);

  other->bind_wait_table(&shared);
  EXPECT_EQ(GbaBus::wait_table_owner(), other.get());
  EXPECT_EQ(bus_->waits, &bus_->own_waits);
  EXPECT_EQ(bus_->own_waits.n16[14], 2);  // the first bus keeps its values
  EXPECT_EQ(shared.n16[14], 4);

  other->bind_wait_table(nullptr);
  EXPECT_EQ(GbaBus::wait_table_owner(), nullptr);
  EXPECT_EQ(other->waits, &other->own_waits);

  bus_->bind_wait_table(&shared);
  bus_.reset();
  EXPECT_EQ(GbaBus::wait_table_owner(), nullptr);
}

TEST_F(BusTest, RefreshWaitstatesUsesStoredRegisters) {
  // Going around the bus leaves the table stale until refresh_waitstates. The value 0x0014 then
  // gives 3 waits for the first access and 1 for the next. The EWRAM wait comes from the table,
  // not from memctl: n16[2] stays 7 and the word wait becomes 2 * 7 + 1 = 15.
  bus_->io.write16(0x204, 0x0014);  // straight into the register file
  bus_->waits->n16[2] = 7;
  bus_->waits->n32[2] = 0;
  bus_->refresh_waitstates();
  EXPECT_EQ(bus_->waits->n16[8], 3);
  EXPECT_EQ(bus_->waits->s16[8], 1);
  EXPECT_EQ(bus_->waits->n32[2], 15);
}

// ---- Save state ----

void fill_machine(GbaBus& bus) {
  // Every block gets a different pattern, so blocks stored in the wrong order or at the wrong
  // length would not compare equal after a load.
  for (uint32_t i = 0; i < GbaBus::kEwramSize; ++i) bus.ewram[i] = static_cast<uint8_t>(i * 13);
  for (uint32_t i = 0; i < GbaBus::kIwramSize; ++i) bus.iwram[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < GbaBus::kPaletteSize; ++i) bus.palette[i] = static_cast<uint8_t>(i + 3);
  for (uint32_t i = 0; i < GbaBus::kVramSize; ++i) bus.vram[i] = static_cast<uint8_t>(i ^ 0x5A);
  for (uint32_t i = 0; i < GbaBus::kOamSize; ++i) bus.oam[i] = static_cast<uint8_t>(~i);
  bus.last_bios_word = 0xE3A02004;
  bus.in_bios = false;
  bus.unmapped_count = 0x123456789ull;
  bus.write8(0x04000803, 0x0C);  // EWRAM waits 3
  bus.waits->prefetch_head = 0x08000222;
}

std::vector<uint8_t> save(const GbaBus& bus) {
  korvane::debug::SnapshotWriter w;
  bus.serialize(w);
  return w.take();
}

TEST_F(BusTest, StateRoundTripIsByteIdentical) {
  std::vector<uint8_t> big(0x2000000u + 0x200u);
  big[0xAC] = 'M';
  bus_->set_rom(big.data(), big.size());
  bus_->write32(0x08800104, 0x2000000);
  bus_->write32(0x08800108, 0x400);
  bus_->write32(0x0880010C, 1);
  bus_->write32(0x08800100, 1);
  fill_machine(*bus_);
  auto first = save(*bus_);
  // 0x60800 is the sum of the five memories: 0x40000 EWRAM, 0x8000 IWRAM, 0x400 palette, 0x18000
  // VRAM and 0x400 OAM. The counters, clock, mapper, 12 bytes of wait fields and 4 bytes of GPIO
  // registers follow.
  EXPECT_EQ(first.size(),
            0x60800u + 4 + 1 + 8 + gba::GbaRtc::kSnapshotSize + gba::GbaMatrixMemory::kSnapshotSize + 12 + 4);

  auto loaded = std::make_unique<GbaBus>();
  // The ROM is not part of the body, and whether the mapper is on depends on it, so it is attached
  // before the load. Destination 0x400 with 0x200-byte pages is page 2, checked below.
  loaded->set_rom(big.data(), big.size());
  korvane::debug::SnapshotReader r(first);
  EXPECT_TRUE(loaded->deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(save(*loaded), first);
  EXPECT_EQ(loaded->waits->n16[2], 3);
  EXPECT_EQ(loaded->waits->n32[2], 7);
  EXPECT_EQ(loaded->memctl, 0x0C000020u);
  EXPECT_EQ(loaded->mapper.pages[2], 0x2000000u);
  EXPECT_FALSE(loaded->in_bios);
}

TEST_F(BusTest, StateLoadAppliesTheStoredWaitcnt) {
  auto state = save(*bus_);
  // I/O registers are not in the bus body. The load takes WAITCNT from the register file as it
  // stands, so those registers have to be restored first; bit 14 here turns prefetch on.
  bus_->io.write16(0x204, 0x4000);
  korvane::debug::SnapshotReader r(state);
  EXPECT_TRUE(bus_->deserialize(r));
  EXPECT_EQ(bus_->waits->prefetch, 1u);
}

// Where the blocks of a BUS0 body end.
constexpr size_t kCoreEnd = 0x60800 + 4 + 1 + 8;
// Each constant adds one block to the one before. A body may stop at any of these ends, which is
// how shorter, older states are told from damaged ones.
constexpr size_t kClockEnd = kCoreEnd + gba::GbaRtc::kSnapshotSize;
constexpr size_t kMapperEnd = kClockEnd + gba::GbaMatrixMemory::kSnapshotSize;
constexpr size_t kWaitsEnd = kMapperEnd + 12;

std::vector<uint8_t> prefix(const std::vector<uint8_t>& full, size_t n) {
  return std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n));
}

// A bus of its own, unlike the one the bodies come from.
std::unique_ptr<GbaBus> other_bus() {
  // These values differ from those of fill_machine, such as EWRAM wait 1 against 3, so a load that
  // applies only part of a body leaves a visible trace.
  auto target = std::make_unique<GbaBus>();
  for (uint32_t i = 0; i < GbaBus::kEwramSize; ++i) target->ewram[i] = static_cast<uint8_t>(i * 5 + 9);
  target->oam[5] = 0x42;
  target->mapper.command = 0x77;
  target->write8(0x04000803, 0x0E);
  target->waits->prefetch_head = 0x08000444;
  target->unmapped_count = 9;
  return target;
}

TEST_F(BusTest, RefusedBodiesChangeNothing) {
  fill_machine(*bus_);
  bus_->mapper.command = 0x55;
  const auto full = save(*bus_);
  ASSERT_EQ(full.size(), kWaitsEnd + 4);
  // The listed ends are the lengths that OlderBodiesLoad accepts. The rows added below stop inside
  // a block, where the load must fail.
  std::vector<gba_test::BadBody> bad = gba_test::cut_bodies(full, {kCoreEnd, kClockEnd, kMapperEnd, kWaitsEnd, full.size()});
  bad.push_back({"cut inside the EWRAM block", prefix(full, 0x20000)});
  bad.push_back({"cut inside the OAM block", prefix(full, 0x60800 - 10)});
  bad.push_back({"cut inside the counters", prefix(full, kCoreEnd - 5)});
  bad.push_back({"cut inside the clock block", prefix(full, kCoreEnd + 20)});
  bad.push_back({"cut inside the mapper block", prefix(full, kClockEnd + 50)});
  bad.push_back({"cut inside the wait fields", prefix(full, kMapperEnd + 6)});
  bad.push_back({"cut inside the GPIO tail", prefix(full, kWaitsEnd + 2)});
  // A body of valid length can still be refused for its content. The second row does the same with
  // a body that ends right after the clock block.
  bad.push_back(gba_test::with_word("clock transfer state out of range", full, kCoreEnd + 4, 4, 1));
  bad.push_back(gba_test::with_word("clock transfer state out of range, older body", prefix(full, kClockEnd),
                                    kCoreEnd + 4, 0xFF, 1));

  auto target = other_bus();
  // The body carries just 12 bytes of wait fields, so the raw table and the top byte of memctl are
  // appended to catch changes that serializing again would miss.
  const auto state = [&target] {
    std::vector<uint8_t> bytes = save(*target);
    const auto* w = reinterpret_cast<const uint8_t*>(target->waits);
    bytes.insert(bytes.end(), w, w + sizeof *target->waits);
    bytes.push_back(static_cast<uint8_t>(target->memctl >> 24));
    return bytes;
  };
  gba_test::expect_refused_unchanged(bad, state, [&target](korvane::debug::SnapshotReader& r) {
    EXPECT_FALSE(target->deserialize(r));
  });
}

TEST_F(BusTest, OlderBodiesLoad) {
  fill_machine(*bus_);
  bus_->mapper.command = 0x55;
  const auto full = save(*bus_);
  for (size_t n : {kCoreEnd, kClockEnd, kMapperEnd, kWaitsEnd, full.size()}) {
    SCOPED_TRACE(n);
    auto target = other_bus();
    const std::vector<uint8_t> body = prefix(full, n);
    korvane::debug::SnapshotReader r(body);
    EXPECT_TRUE(target->deserialize(r));
    EXPECT_EQ(r.remaining(), 0u);
    // Every accepted length includes the memories and counters, so these checks hold for each
    // body.
    EXPECT_EQ(std::memcmp(target->ewram, bus_->ewram, GbaBus::kEwramSize), 0);
    EXPECT_EQ(target->oam[5], bus_->oam[5]);
    EXPECT_EQ(target->unmapped_count, 0x123456789ull);
    // The mapper is kept when the body ends before its block; a loaded one
    // stays off on this small ROM, its registers at their power-on values.
    EXPECT_EQ(target->mapper.command, n >= kMapperEnd ? 0u : 0x77u);
    // Without the wait fields the table is reset and memory control too.
    EXPECT_EQ(target->memctl, n >= kWaitsEnd ? 0x0C000020u : GbaBus::kMemctlReset);
    // The target had wait 1 before the load. Seeing 2 for the shorter bodies therefore proves a
    // reset rather than a value left over.
    EXPECT_EQ(target->waits->n16[2], n >= kWaitsEnd ? 3 : 2);
    EXPECT_EQ(target->waits->prefetch_head, n >= kWaitsEnd ? 0x08000222u : 0u);
  }
}

TEST_F(BusTest, StoredEwramWaitOutsideItsRangeIsIgnored) {
  // The GPIO registers take the last 4 bytes and the third wait word the 4 before them, so the
  // second word starts 4 + 8 bytes from the end. Clearing its low byte turns the stored 2 into 0.
  auto state = save(*bus_);
  // The EWRAM wait is the second of the three words before the GPIO registers.
  state[state.size() - 4 - 8] = 0;
  auto target = std::make_unique<GbaBus>();
  // Starting from wait 1 separates the two outcomes: keeping the target's old wait would give 1,
  // the reset gives 2.
  target->write8(0x04000803, 0x0E);
  korvane::debug::SnapshotReader r(state);
  EXPECT_TRUE(target->deserialize(r));
  EXPECT_EQ(target->waits->n16[2], 2);  // the reset value stays
}

}  // namespace
