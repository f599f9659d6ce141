/* A CPU that never rests while the devices keep interrupting it: timer 0
 * overflows every 997 cycles and timer 1 every 4099, HBlank and VCount
 * interrupt, and an HBlank DMA copies a counter the code keeps changing into
 * work RAM every line, where the code reads it back. The work is long
 * straight stretches of Thumb code in ROM and of ARM code in IWRAM, so the
 * events fall due in the middle of them. Every other pass runs with fast
 * ROM waits and the cartridge prefetch buffer on, as games set it. Never
 * passes or fails on its own: its traces are compared. */
#include "devices.h"
#include "test_result.h"

u32 mix_in_iwram(volatile u32* table, u32 x, u32 rounds);

volatile u32 g_source;             /* what the HBlank DMA copies */
volatile u32 g_copied[4];          /* where it lands */
__attribute__((section(".ewram"))) volatile u32 g_table[64];

static u32 mix_in_rom(volatile u32* table, u32 x, u32 rounds) {
  for (u32 r = 0; r < rounds; ++r) {
    for (u32 i = 0; i < 64; i += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      table[i] += x;
      table[i + 1] ^= x >> 3;
      table[i + 2] -= x + i;
      table[i + 3] += table[i] ^ g_copied[0];
    }
    g_source = x;
  }
  return x;
}

int main(void) {
  if (devices_irq_install(IRQ_HBLANK | IRQ_TIMER(0) | IRQ_TIMER(1) | 0x0004u /* VCount */)) return 99;
  REG_DISPSTAT = 0x0010u | 0x0020u | (100u << 8); /* HBlank and VCount 100 interrupts */
  TM_CNT_L(0) = (u16)(0x10000u - 997u);
  TM_CNT_H(0) = 0x00C0u;
  TM_CNT_L(1) = (u16)(0x10000u - 4099u);
  TM_CNT_H(1) = 0x00C0u;
  DMA_SAD(0) = (u32)&g_source;
  DMA_DAD(0) = (u32)g_copied;
  DMA_CNT(0) = (0x8000u | 0x2000u | 0x0200u | 0x0400u | 0x0040u | 0x0100u) << 16 | 1u; /* HBlank, repeat, word, fixed */
  u32 x = 0x2468ACE1u;
  u32 pass = 0;
  for (;;) {
    REG16(0x04000204u) = (pass & 1u) ? 0x4317u : 0x0000u; /* WAITCNT */
    x = mix_in_rom(g_table, x, 3);
    x = mix_in_iwram(g_table, x, 3);
    ++pass;
    test_checkpoint(pass);
  }
}
