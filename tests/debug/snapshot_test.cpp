/*
 * Pins down the byte layout the writer produces and how the reader behaves once a read asks for
 * more bytes than are left, including that its ok flag stays false afterwards.
 */
#include "debug/snapshot.h"

#include <gtest/gtest.h>

namespace {

using korvane::debug::SnapshotReader;
using korvane::debug::SnapshotWriter;

TEST(SnapshotWriter, LittleEndianWithoutPadding) {
  SnapshotWriter w;
  // 258 is 0x0102, so its low byte 0x02 comes first in the expected bytes.
  w.u32(258);
  w.u64(1);
  w.byte(0xAB);
  w.u16(0x1234);
  const uint8_t raw[3] = {9, 8, 7};
  w.raw(raw, 3);
  const std::vector<uint8_t> expect = {0x02, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0x34, 0x12, 9, 8, 7};
  EXPECT_EQ(w.data(), expect);
}

TEST(SnapshotReader, EmptyBufferYieldsZerosAndClearsOk) {
  SnapshotReader r(nullptr, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.byte(), 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.u64(), 0u);
}

TEST(SnapshotReader, StraddlingReadConsumesWhatIsThere) {
  const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  SnapshotReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.u32(), 0x44332211u);
  EXPECT_TRUE(r.ok);
  // Only 0x55 and 0x66 are left, so the two missing high bytes count as zero.
  EXPECT_EQ(r.u32(), 0x6655u);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.byte(), 0);
}

TEST(SnapshotReader, RawIsAllOrNothing) {
  const uint8_t bytes[] = {1, 2, 3};
  SnapshotReader r(bytes, sizeof bytes);
  uint8_t dst[4] = {9, 9, 9, 9};
  // Four bytes are wanted and three remain: the destination is zeroed and the cursor stays put.
  r.raw(dst, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.remaining(), 3u);
  for (uint8_t b : dst) EXPECT_EQ(b, 0);
  // Smaller reads still consume the bytes that remain; ok stays false.
  EXPECT_EQ(r.u16(), 0x0201);
  EXPECT_EQ(r.byte(), 3);
  EXPECT_FALSE(r.ok);
}

TEST(SnapshotReader, CopiesReadIndependently) {
  const uint8_t bytes[] = {1, 2};
  SnapshotReader a(bytes, sizeof bytes);
  // The copy has its own cursor and ok flag.
  SnapshotReader b = a;
  EXPECT_EQ(b.u32(), 0x0201u);
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.remaining(), 2u);
}

}  // namespace
