/* The device cartridges' interrupt handler, ARM code called by the BIOS
 * through 0x03007FFC: acknowledges what is pending and enabled, counts each
 * source and tells IntrWait through 0x03007FF8. */
#include "devices.h"

#define IRQ_HANDLER REG32(0x03007FFCu)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8u)

/* Starts out non-zero, so the first clear shows that the fill ran. */
volatile u32 g_irq_count[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

void devices_irq(void) {
  const u16 pending = REG_IE & REG_IF;
  REG_IF = pending;
  BIOS_IRQ_FLAGS |= pending;
  for (u32 i = 0; i < 14; ++i) {
    if (pending & (1u << i)) g_irq_count[i] += 1;
  }
}

void dma3_fill32(volatile void* dst, u32 value, u32 words) {
  static volatile u32 source;
  source = value;
  DMA_SAD(3) = (u32)&source;
  DMA_DAD(3) = (u32)dst;
  DMA_CNT(3) = 0x85000000u | words; /* enabled, 32-bit, fixed source */
  while (DMA_CNT_H(3) & 0x8000u) {
  }
}

int devices_irq_install(u16 ie) {
  REG_IME = 0;
  dma3_fill32(g_irq_count, 0, 14);
  for (u32 i = 0; i < 14; ++i) {
    if (g_irq_count[i] != 0) return 99;
  }
  IRQ_HANDLER = (u32)devices_irq;
  REG_IF = 0xFFFF;
  BIOS_IRQ_FLAGS = 0;
  REG_IE = ie;
  REG_IME = 1;
  return 0;
}
