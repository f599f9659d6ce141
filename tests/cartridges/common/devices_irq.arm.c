/* The device cartridges' interrupt handler, ARM code called by the BIOS
 * through 0x03007FFC: acknowledges what is pending and enabled, counts each
 * source and tells IntrWait through 0x03007FF8. */
#include "devices.h"

#define IRQ_HANDLER REG32(0x03007FFCu)
#define BIOS_IRQ_FLAGS REG16(0x03007FF8u)

volatile u32 g_irq_count[14];

void devices_irq(void) {
  const u16 pending = REG_IE & REG_IF;
  REG_IF = pending;
  BIOS_IRQ_FLAGS |= pending;
  for (u32 i = 0; i < 14; ++i) {
    if (pending & (1u << i)) g_irq_count[i] += 1;
  }
}

void devices_irq_install(u16 ie) {
  REG_IME = 0;
  for (u32 i = 0; i < 14; ++i) g_irq_count[i] = 0;
  IRQ_HANDLER = (u32)devices_irq;
  REG_IF = 0xFFFF;
  BIOS_IRQ_FLAGS = 0;
  REG_IE = ie;
  REG_IME = 1;
}
