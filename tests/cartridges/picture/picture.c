/* Draws a fixed picture in the bitmap mode, waits for a few frames in the
 * BIOS's VBlankIntrWait (so the interrupt road through the BIOS is taken),
 * counts them in its interrupt handler's flags and passes. The final frame
 * is the same on every run. */
#include "test_result.h"

typedef unsigned int u32;
typedef unsigned short u16;

#define REG_DISPCNT (*(volatile u16*)0x04000000u)
#define REG_DISPSTAT (*(volatile u16*)0x04000004u)
#define REG_VCOUNT (*(volatile u16*)0x04000006u)
#define REG_BG2PA (*(volatile u16*)0x04000020u)
#define REG_BG2PD (*(volatile u16*)0x04000026u)
#define REG_IE (*(volatile u16*)0x04000200u)
#define REG_IME (*(volatile u16*)0x04000208u)
#define IRQ_HANDLER (*(volatile u32*)0x03007FFCu)
#define VRAM ((volatile u16*)0x06000000u)

void picture_irq(void);

static void vblank_intr_wait(void) {
  __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "memory");
}

int main(void) {
  REG_DISPCNT = 0x0080; /* forced blank while drawing */
  for (u32 y = 0; y < 160; ++y) {
    for (u32 x = 0; x < 240; ++x) {
      const u32 r = x >> 3;
      const u32 g = y * 3 >> 4;
      const u32 b = ((x + y) >> 3) & 31;
      VRAM[y * 240 + x] = (u16)(r | g << 5 | b << 10);
    }
  }
  /* A white frame and a dark square in the middle. */
  for (u32 x = 0; x < 240; ++x) VRAM[x] = VRAM[159 * 240 + x] = 0x7FFF;
  for (u32 y = 0; y < 160; ++y) VRAM[y * 240] = VRAM[y * 240 + 239] = 0x7FFF;
  for (u32 y = 60; y < 100; ++y)
    for (u32 x = 100; x < 140; ++x) VRAM[y * 240 + x] = 0x0421;
  /* The bitmap is an affine background: one pixel per pixel. */
  REG_BG2PA = 0x100;
  REG_BG2PD = 0x100;
  REG_DISPCNT = 0x0403; /* mode 3, background 2 */
  test_checkpoint(1);

  IRQ_HANDLER = (u32)picture_irq;
  REG_DISPSTAT = 0x0008; /* VBlank interrupt */
  REG_IE = 0x0001;
  REG_IME = 1;
  for (u32 i = 0; i < 3; ++i) {
    vblank_intr_wait();
    if (REG_VCOUNT < 160) return 2; /* woken outside VBlank */
  }
  test_checkpoint(2);
  return 0;
}
