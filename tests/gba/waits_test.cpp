/*
 * Checks the wait-state table that the runtime uses to price memory accesses. waits_reset fills
 * it, writes of WAITCNT and the memory control register rewrite parts of it, and the lookup
 * functions turn an address, width and access kind into cycles. Rows are indexed by address bits
 * 24 to 27, and entries hold wait cycles, without the cycle of the access itself.
 */
#include "gba/waits.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

RuntimeWaitTable reset_table() {
  RuntimeWaitTable t;
  // Filled with a nonzero pattern so that a field waits_reset fails to set shows up, and so that
  // padding bytes agree when whole tables are compared with memcmp.
  std::memset(&t, 0xAA, sizeof t);
  gba::waits_reset(t);
  return t;
}

TEST(Waits, ResetIsWaitcntZeroAndDefaultMemctl) {
  RuntimeWaitTable t = reset_table();
  const uint8_t n16[16] = {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4};
  // On a 16-bit bus a word takes two halfword accesses, hence 2 + 2 + 1 = 5 for EWRAM in entry 2.
  const uint8_t s32[16] = {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9};
  EXPECT_EQ(std::memcmp(t.n16, n16, 16), 0);
  EXPECT_EQ(std::memcmp(t.s32, s32, 16), 0);
  EXPECT_EQ(t.prefetch, 0u);
  EXPECT_EQ(t.prefetch_head, 0u);

  RuntimeWaitTable derived = reset_table();
  derived.prefetch_head = 0x1234;
  gba::waits_apply_waitcnt(derived, 0);
  EXPECT_TRUE(gba::waits_apply_memctl(derived, 0x0D000020));
  // A WAITCNT write keeps the head, so it goes back to 0 before the comparison of the whole table.
  derived.prefetch_head = 0;
  EXPECT_EQ(std::memcmp(&derived, &t, sizeof t), 0);
}

TEST(Waits, Waitcnt4317) {
  RuntimeWaitTable t = reset_table();
  t.prefetch_head = 0x08000010;
  // Bits 0-1 are 3, 8 waits for SRAM; bits 2-4 give the first ROM window 3 and 1; the second keeps
  // 4 and 4, the third 8 and 8; bit 14 turns the prefetch on.
  gba::waits_apply_waitcnt(t, 0x4317);
  struct Row {
    int index;
    int n16, s16, n32, s32;
  } rows[] = {
      {14, 8, 8, 17, 17}, {15, 8, 8, 17, 17}, {8, 3, 1, 5, 3},    {9, 3, 1, 5, 3},
      {10, 4, 4, 9, 9},   {11, 4, 4, 9, 9},   {12, 8, 8, 17, 17}, {13, 8, 8, 17, 17},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(t.n16[r.index], r.n16);
    EXPECT_EQ(t.s16[r.index], r.s16);
    EXPECT_EQ(t.n32[r.index], r.n32);
    EXPECT_EQ(t.s32[r.index], r.s32);
  }
  EXPECT_EQ(t.prefetch, 1u);
  EXPECT_EQ(t.prefetch_head, 0x08000010u);  // survives WAITCNT writes
  EXPECT_EQ(t.n16[2], 2);                   // EWRAM untouched
}

TEST(Waits, MemoryControlSetsEwram) {
  RuntimeWaitTable t = reset_table();
  EXPECT_TRUE(gba::waits_apply_memctl(t, 0x0E000020));
  EXPECT_EQ(t.n16[2], 1);
  EXPECT_EQ(t.s16[2], 1);
  EXPECT_EQ(t.n32[2], 3);
  EXPECT_EQ(t.s32[2], 3);
  // The field would mean zero waits, so the write is refused and the previous timing stays.
  EXPECT_FALSE(gba::waits_apply_memctl(t, 0x0F000020));
  EXPECT_EQ(t.n16[2], 1);
  EXPECT_EQ(t.n32[2], 3);
}

TEST(Waits, AccessAndCodeCycles) {
  RuntimeWaitTable t = reset_table();
  gba::waits_apply_waitcnt(t, 0x0003);  // SRAM 8 waits
  // A word in SRAM costs 8 + 1 cycles, the same as a byte.
  EXPECT_EQ(gba::waits_access_cycles(t, 0x0E000000, 4, true), 9u);
  EXPECT_EQ(gba::waits_access_cycles(t, 0x0F000000, 1, false), 9u);
  EXPECT_EQ(gba::waits_access_cycles(t, 0x10000000, 4, false), 1u);
  EXPECT_EQ(gba::waits_access_cycles(t, 0x02000000, 4, false), 6u);
  EXPECT_EQ(gba::waits_access_cycles(t, 0x02000000, 2, true), 3u);
  EXPECT_EQ(gba::waits_access_cycles(t, 0x08000000, 4, true), 6u);
  // waits_code returns bare waits, one less than the access cost. The flags are Thumb, then
  // sequential.
  EXPECT_EQ(gba::waits_code(t, 0x08000000, true, true), 2u);
  EXPECT_EQ(gba::waits_code(t, 0x08000000, false, true), 5u);
  EXPECT_EQ(gba::waits_code(t, 0x08000000, true, false), 4u);
  EXPECT_EQ(gba::waits_code(t, 0x10000000, false, false), 0u);
}

TEST(Waits, PrefetchBufferModel) {
  RuntimeWaitTable t = reset_table();
  t.s16[8] = 1;
  t.n16[8] = 3;
  t.prefetch = 1;
  t.prefetch_head = 0;
  // The result may be negative: a stall of 5 becomes -2, a credit of 7 cycles for halfwords
  // fetched meanwhile. The second call continues from the stored head, moving it from 0x0800010A
  // to 0x08000110.
  EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000100, true), -2);
  EXPECT_EQ(t.prefetch_head, 0x0800010Au);
  EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000100, true), -2);
  EXPECT_EQ(t.prefetch_head, 0x08000110u);

  t.prefetch_head = 0;
  EXPECT_EQ(gba::waits_prefetch_stall(t, 30, 0x08000100, true), 19);  // stops at 8 halfwords
  // Counting from 0x08000104, the eighth halfword lies 7 * 2 = 14 bytes on.
  EXPECT_EQ(t.prefetch_head, 0x08000104u + 14u);

  // Outside the ROM, or with the buffer off, nothing changes.
  t.prefetch_head = 0x77;
  EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x03000100, true), 5);
  EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x0E000000, false), 5);
  t.prefetch = 0;
  EXPECT_EQ(gba::waits_prefetch_stall(t, 5, 0x08000100, false), 5);
  EXPECT_EQ(t.prefetch_head, 0x77u);
}

}  // namespace
