/* An 8 KiB EEPROM driven through DMA 3 as games drive it: a request of
 * 16-bit units, bit 0 each, written to 0x0D000000, and the reply read back
 * the same way. The first run finds block 0 erased, writes a marker and a
 * pattern block and reads both back; the next run (with the battery save the
 * first one left) finds them and counts itself in the marker. The run number
 * lands in the word after the progress word. */
#include "devices.h"
#include "test_result.h"

#define EEPROM 0x0D000000u
#define EEPROM16 REG16(EEPROM)
#define ADDRESS_BITS 14

/* The save type is found from this tag in the ROM. */
__attribute__((used, aligned(4))) const char kSaveTag[] = "EEPROM_V124";

#define MARKER 0x4B56414E45000000ull /* "KVANE", then the run count */
#define PATTERN 0x0123456789ABCDEFull

static u16 g_bits[81];

static void send(u32 count) {
  DMA_SAD(3) = (u32)g_bits;
  DMA_DAD(3) = EEPROM;
  DMA_CNT(3) = 0x80000000u | count; /* enabled, 16-bit, both increment */
  while (DMA_CNT_H(3) & 0x8000u) {
  }
}

static u32 put_request(u32 kind, u32 block) {
  u32 n = 0;
  g_bits[n++] = 1;
  g_bits[n++] = (u16)kind; /* 1: read, 0: write */
  for (int i = ADDRESS_BITS - 1; i >= 0; --i) g_bits[n++] = (u16)((block >> i) & 1);
  return n;
}

static int write_block(u32 block, unsigned long long value) {
  u32 n = put_request(0, block);
  for (int i = 63; i >= 0; --i) g_bits[n++] = (u16)((value >> i) & 1);
  g_bits[n++] = 0;
  send(n);
  /* The chip answers ready with bit 0 set. */
  for (u32 i = 0; i < 10000; ++i) {
    if (EEPROM16 & 1) return 1;
  }
  return 0;
}

static unsigned long long read_block(u32 block) {
  u32 n = put_request(1, block);
  g_bits[n++] = 0;
  send(n);
  static u16 reply[68];
  DMA_SAD(3) = EEPROM;
  DMA_DAD(3) = (u32)reply;
  DMA_CNT(3) = 0x80000000u | 68;
  while (DMA_CNT_H(3) & 0x8000u) {
  }
  unsigned long long value = 0;
  for (u32 i = 4; i < 68; ++i) value = value << 1 | (reply[i] & 1);
  return value;
}

int main(void) {
  test_checkpoint(1);
  if (devices_irq_install(0)) return 99;
  const unsigned long long first = read_block(0);
  u32 run = 1;
  if (first == ~0ull) {
    /* Erased: the first run. */
    if (read_block(1) != ~0ull) return 1;
  } else {
    if ((first & ~0xFFull) != MARKER) return 2;
    if (read_block(1) != PATTERN) return 3;
    run = (u32)(first & 0xFF) + 1;
  }
  test_checkpoint(2);
  if (!write_block(0, MARKER | run)) return 4;
  if (!write_block(1, PATTERN)) return 5;
  if (read_block(0) != (MARKER | run)) return 6;
  if (read_block(1) != PATTERN) return 7;
  if (read_block(2) != ~0ull) return 8; /* untouched */
  TEST_REG32(TEST_PROGRESS + 4) = run;
  return 0;
}
