#include "gba/mapper.h"

#include <gtest/gtest.h>

#include <vector>

#include "debug/snapshot.h"

namespace {

using gba::GbaMatrixMemory;

constexpr uint64_t kBigRom = 0x2000000u + 0x1000u;  // just over 32 MiB

// A big ROM image is only needed for configure's size test; the mapper never
// reads beyond byte 0xAC itself.
std::vector<uint8_t> header_with_code(char first_letter) {
  std::vector<uint8_t> h(0xC0);
  h[0xAC] = static_cast<uint8_t>(first_letter);
  return h;
}

GbaMatrixMemory enabled_mapper() {
  auto h = header_with_code('M');
  GbaMatrixMemory m;
  // configure() only looks at byte 0xAC; the size is what the bus passes.
  m.configure(h.data(), kBigRom);
  return m;
}

uint64_t translated(const GbaMatrixMemory& m, uint32_t offset, uint32_t width = 1) {
  uint64_t p = ~0ull;
  EXPECT_TRUE(m.translate(offset, width, &p)) << std::hex << offset;
  return p;
}

TEST(MatrixMemory, EnabledOnlyAbove32MiBWithGameCodeM) {
  auto m_code = header_with_code('M');
  auto other = header_with_code('B');
  GbaMatrixMemory m;
  m.configure(m_code.data(), 0x2000000u);
  EXPECT_EQ(m.enabled, 0);
  EXPECT_EQ(m.size, 0x1000u);
  EXPECT_EQ(m.highest_end, 0u);
  m.configure(other.data(), kBigRom);
  EXPECT_EQ(m.enabled, 0);
  m.configure(nullptr, kBigRom);
  EXPECT_EQ(m.enabled, 0);
  m.configure(m_code.data(), kBigRom);
  EXPECT_EQ(m.enabled, 1);
  EXPECT_EQ(m.source, 0x200u);
  EXPECT_EQ(m.destination, 0x1000u);
  EXPECT_EQ(m.highest_end, 0x1200u);
}

TEST(MatrixMemory, PowerOnMappingAndTranslation) {
  GbaMatrixMemory m = enabled_mapper();
  EXPECT_EQ(translated(m, 0x0100), 0x0100u);
  EXPECT_EQ(translated(m, 0x1000), 0x200u);  // page 8
  EXPECT_EQ(translated(m, 0x1FFF), 0x11FFu);
  EXPECT_EQ(translated(m, 0x2000), 0x2000u);  // outside the aperture
  uint64_t p = 0;
  EXPECT_FALSE(m.translate(0x1000, 0, &p));
  EXPECT_FALSE(m.translate(0x1000, 2, nullptr));

  GbaMatrixMemory off;
  off.configure(nullptr, 0x100);
  EXPECT_TRUE(off.translate(0xFC, 4, &p));
  EXPECT_FALSE(off.translate(0xFD, 4, &p));  // runs past the image
  EXPECT_FALSE(off.translate(0x100, 1, &p));
}

TEST(MatrixMemory, MappingCommand) {
  GbaMatrixMemory m = enabled_mapper();
  const uint32_t regs = 0x08800100;
  m.write32(regs + 0x4, 0x2000000);
  m.write32(regs + 0x8, 0x200);
  m.write32(regs + 0xC, 2);
  m.write32(regs + 0x0, 1);
  EXPECT_EQ(m.map_count, 1u);
  EXPECT_EQ(translated(m, 0x200), 0x2000000u);
  EXPECT_EQ(translated(m, 0x5FF), 0x20003FFu);
  EXPECT_EQ(translated(m, 0x600), 0x600u);  // page 3 unchanged
  EXPECT_EQ(m.highest_end, 0x2000400u);

  // A size of 0 keeps the previous size; 16 pages do not fit.
  m.write32(regs + 0xC, 0);
  EXPECT_EQ(m.size, 0x400u);
  m.write32(regs + 0x8, 0);
  m.write32(regs + 0xC, 16);
  m.write32(regs + 0x0, 0x11);
  EXPECT_EQ(m.map_count, 1u);
  EXPECT_EQ(translated(m, 0x0), 0x0u);
  // Misaligned destination is refused too.
  m.write32(regs + 0xC, 1);
  m.write32(regs + 0x8, 0x100);
  m.write32(regs + 0x0, 1);
  EXPECT_EQ(m.map_count, 1u);
  // Other commands store but do not map.
  m.write32(regs + 0x8, 0x0);
  m.write32(regs + 0x0, 2);
  EXPECT_EQ(m.command, 2u);
  EXPECT_EQ(m.map_count, 1u);
}

TEST(MatrixMemory, HalfwordWritesReplaceTheLowerHalf) {
  GbaMatrixMemory m = enabled_mapper();
  m.write32(0x08800104, 0x03000000);  // source
  m.write16(0x08800106, 0x0400);      // upper halfword address: lower half changes
  EXPECT_EQ(m.source, 0x03000400u);
  m.write16(0x08800110, 0x1234);  // beyond register 3: nothing
  EXPECT_EQ(m.source, 0x03000400u);
  m.write32(0x08800000, 0x7);  // not a register address
  EXPECT_EQ(m.command, 0u);
}

TEST(MatrixMemory, StateRoundTripAndForeignRom) {
  GbaMatrixMemory m = enabled_mapper();
  m.write32(0x08800104, 0x1000000);
  m.write32(0x08800108, 0x0);
  m.write32(0x0880010C, 1);
  m.write32(0x08800100, 1);
  korvane::debug::SnapshotWriter w;
  m.serialize(w);
  ASSERT_EQ(w.size(), GbaMatrixMemory::kSnapshotSize);

  GbaMatrixMemory same = enabled_mapper();
  korvane::debug::SnapshotReader r(w.data());
  same.deserialize(r, kBigRom);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(same.enabled, 1);
  EXPECT_EQ(translated(same, 0x10), 0x1000010u);
  EXPECT_EQ(same.map_count, 1u);

  GbaMatrixMemory other = enabled_mapper();
  korvane::debug::SnapshotReader r2(w.data());
  other.deserialize(r2, 0x4000000);  // a different ROM size
  EXPECT_EQ(other.enabled, 0);
  EXPECT_EQ(other.physical_size, 0x4000000u);
  EXPECT_EQ(other.pages[0], 0u);
  EXPECT_EQ(other.size, 0x1000u);
  EXPECT_EQ(other.map_count, 0u);
}

}  // namespace
