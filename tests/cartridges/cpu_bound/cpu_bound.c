/* A cartridge that never halts and never ends: it mixes a table of words
 * forever and plots one pixel of the running sum per pass, so the picture
 * changes while the CPU never rests. Used for the interpreter's speed and for
 * long runs that must not stop on their own. */
#include "test_result.h"

typedef unsigned int u32;
typedef unsigned short u16;

#define REG_DISPCNT (*(volatile u16*)0x04000000u)
#define REG_BG2PA (*(volatile u16*)0x04000020u)
#define REG_BG2PD (*(volatile u16*)0x04000026u)
#define VRAM ((volatile u16*)0x06000000u)

static u32 g_table[256];

int main(void) {
  REG_BG2PA = 0x100; /* the bitmap one pixel per pixel */
  REG_BG2PD = 0x100;
  REG_DISPCNT = 0x0403; /* mode 3, background 2 */
  u32 x = 0x12345678u;
  u32 pass = 0;
  for (;;) {
    for (u32 i = 0; i < 256; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      g_table[i] += x;
    }
    u32 sum = 0;
    for (u32 i = 0; i < 256; ++i) sum += g_table[i] >> (i & 7);
    VRAM[(pass & 127) * 240 + (sum & 127) + 56] = (u16)(sum & 0x7FFF);
    ++pass;
    test_checkpoint(pass);
  }
}
