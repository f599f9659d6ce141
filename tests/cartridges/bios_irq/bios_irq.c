/* Interrupts through the BIOS: VBlank and timer 0 interrupts reach the
 * handler through the BIOS's IRQ vector, the program waits for them in
 * VBlankIntrWait and IntrWait, calls the BIOS's arithmetic and copy
 * functions, and leaves a picture in mode 3 drawn from what it saw. main
 * returns the number of the first failed check, or 0. */
#include "test_result.h"

typedef unsigned int u32;
typedef unsigned short u16;

#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))
#define DISPCNT REG16(0x04000000)
#define DISPSTAT REG16(0x04000004)
#define TM0CNT_L REG16(0x04000100)
#define TM0CNT_H REG16(0x04000102)
#define IE REG16(0x04000200)
#define IME REG16(0x04000208)
#define WAITCNT REG16(0x04000204)
#define HANDLER_SLOT REG32(0x03007FFC)
#define VRAM ((volatile u16*)0x06000000)

extern volatile u32 irq_counts[2];
void irq_handler(void);
void bios_vblank_intr_wait(void);
void bios_intr_wait(u32 discard, u32 flags);
u32 bios_div(u32 n, u32 d, u32* remainder);
u32 bios_sqrt(u32 v);
void bios_cpu_set(const void* src, void* dst, u32 control);
void bios_cpu_fast_set(const void* src, void* dst, u32 control);

static u32 g_words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static u32 g_copy[16];

/* One 8x8 block of the picture per result, coloured by its value. */
static void block(u32 index, u32 value) {
  const u16 colour = (u16)((value * 0x9E37u) & 0x7FFFu);
  const u32 x0 = (index % 30u) * 8u, y0 = (index / 30u) * 8u;
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) VRAM[(y0 + y) * 240u + x0 + x] = colour;
}

int main(void) {
  test_checkpoint(1);
  WAITCNT = 0x4317;
  HANDLER_SLOT = (u32)irq_handler;
  DISPCNT = 0x0403; /* mode 3, BG2 */
  DISPSTAT = 0x0008; /* VBlank interrupt */
  TM0CNT_L = 0x10000u - 4096u;
  TM0CNT_H = 0x00C1; /* enabled, interrupt, prescaler 64: about every 0.94 frames */
  IE = 0x0009;
  IME = 1;

  for (u32 i = 0; i < 8; ++i) bios_vblank_intr_wait();
  test_checkpoint(2);
  if (irq_counts[0] < 8) return 1;
  const u32 timers_before = irq_counts[1];
  if (timers_before == 0) return 2;
  bios_intr_wait(1, 0x08);
  if (irq_counts[1] <= timers_before) return 3;

  test_checkpoint(3);
  u32 rem = 0;
  const u32 q = bios_div((u32)-100, 7, &rem);
  if (q != (u32)-14 || rem != (u32)-2) return 4;
  if (bios_sqrt(0xFFFFFFFFu) != 0xFFFFu) return 5;
  bios_cpu_set(g_words, g_copy, 16u | 0x04000000u); /* 16 words */
  if (g_copy[15] != 16) return 6;
  static const u32 fill = 0x5A5A5A5Au;
  bios_cpu_fast_set(&fill, g_copy, 3u | 0x01000000u); /* rounded up to 8 words */
  if (g_copy[7] != fill || g_copy[8] != 9) return 7;

  test_checkpoint(4);
  block(0, irq_counts[0]);
  block(1, irq_counts[1]);
  block(2, q);
  block(3, rem);
  for (u32 i = 0; i < 16; ++i) block(4 + i, g_copy[i]);
  bios_vblank_intr_wait();
  IME = 0;
  return 0;
}
