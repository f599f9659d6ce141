/* The serial port in normal mode with nothing on the cable: a transfer on
 * the internal clock takes its time, then clears its start bit, interrupts
 * when asked to and reads all ones in the data register at 0x04000120, for
 * 8-bit and 32-bit transfers at both clock rates. A transfer without the
 * interrupt bit ends without one. */
#include "devices.h"
#include "test_result.h"

#define REG_SIODATA32 REG32(0x04000120u)
#define REG_SIODATA8 REG16(0x0400012Au)
#define REG_SIOCNT REG16(0x04000128u)
#define REG_RCNT REG16(0x04000134u)

#define SIO_INTERNAL_CLOCK 0x0001u
#define SIO_2MHZ 0x0002u
#define SIO_START 0x0080u
#define SIO_32BIT 0x1000u
#define SIO_IRQ 0x4000u

static int transfer(u16 control, u32 expected_irqs) {
  REG_SIOCNT = control & ~SIO_START;
  REG_SIODATA32 = 0x12345678u;
  if (!(control & SIO_32BIT)) REG_SIODATA8 = 0x5A;
  REG_SIOCNT = control | SIO_START;
  if (!(REG_SIOCNT & SIO_START)) return 0; /* not instant */
  for (u32 i = 0; i < 100000 && (REG_SIOCNT & SIO_START); ++i) {
  }
  if (REG_SIOCNT & SIO_START) return 0;
  for (u32 i = 0; i < 1000 && g_irq_count[7] < expected_irqs; ++i) {
  }
  if (g_irq_count[7] != expected_irqs) return 0;
  return REG_SIODATA32 == 0xFFFFFFFFu;
}

int main(void) {
  test_checkpoint(1);
  if (devices_irq_install(IRQ_SERIAL)) return 99;
  REG_RCNT = 0; /* the serial modes, not general purpose */
  const u16 cases[] = {
      SIO_INTERNAL_CLOCK | SIO_IRQ,
      SIO_INTERNAL_CLOCK | SIO_2MHZ | SIO_IRQ,
      SIO_INTERNAL_CLOCK | SIO_32BIT | SIO_IRQ,
      SIO_INTERNAL_CLOCK | SIO_2MHZ | SIO_32BIT | SIO_IRQ,
  };
  for (u32 i = 0; i < 4; ++i) {
    test_checkpoint(2 + i);
    if (!transfer(cases[i], i + 1)) return (int)(1 + i);
  }
  test_checkpoint(6);
  if (!transfer(SIO_INTERNAL_CLOCK | SIO_32BIT, 4)) return 5;
  return 0;
}
