/* The four timers with their interrupts: timer 0 at the full clock, timer 1
 * counting timer 0's overflows, timers 2 and 3 through the 64 and 1024
 * prescalers, all four set to overflow once per 16384 cycles but timer 0,
 * which overflows 16 times as often. A timer without its interrupt bit
 * counts and reloads without interrupting; a stopped timer holds its count. */
#include "devices.h"
#include "test_result.h"

static int near(u32 value, u32 expected) { return value + 1 >= expected && value <= expected + 1; }

int main(void) {
  test_checkpoint(1);
  if (devices_irq_install(IRQ_TIMER(0) | IRQ_TIMER(1) | IRQ_TIMER(2) | IRQ_TIMER(3))) return 99;

  /* A started timer counts up from its reload value. */
  TM_CNT_L(2) = 0x1234;
  TM_CNT_H(2) = 0x0080;
  const u16 a = TM_CNT_L(2);
  for (volatile int i = 0; i < 50; ++i) {
  }
  const u16 b = TM_CNT_L(2);
  TM_CNT_H(2) = 0;
  if (a < 0x1234 || b <= a) return 1;
  /* Stopped, it holds; a start reloads. */
  const u16 held = TM_CNT_L(2);
  for (volatile int i = 0; i < 50; ++i) {
  }
  if (TM_CNT_L(2) != held) return 2;
  TM_CNT_H(2) = 0x0080;
  if (TM_CNT_L(2) >= held && held > 0x1240) return 3;
  TM_CNT_H(2) = 0;

  /* All four, timer 3 first so timer 0 starts last. */
  test_checkpoint(2);
  TM_CNT_L(3) = 0xFFF0; /* 16 x 1024 */
  TM_CNT_L(2) = 0xFF00; /* 256 x 64 */
  TM_CNT_L(1) = 0xFFF0; /* 16 overflows of timer 0 */
  TM_CNT_L(0) = 0xFC00; /* 1024 */
  TM_CNT_H(3) = 0x00C3;
  TM_CNT_H(2) = 0x00C1;
  TM_CNT_H(1) = 0x00C4;
  TM_CNT_H(0) = 0x00C0;
  u32 frames = 0;
  while (g_irq_count[3] < 160 && frames < 30) {
    if (REG_VCOUNT == 160) {
      ++frames;
      while (REG_VCOUNT == 160) {
      }
    }
  }
  TM_CNT_H(0) = 0;
  TM_CNT_H(2) = 0;
  TM_CNT_H(3) = 0;
  const u32 t0 = g_irq_count[3], t1 = g_irq_count[4], t2 = g_irq_count[5], t3 = g_irq_count[6];
  TEST_REG32(TEST_PROGRESS + 4) = t0 | t1 << 8 | t2 << 16 | t3 << 24;
  if (t0 < 160) return 4;
  if (!near(t1, t0 / 16)) return 5;
  if (!near(t2, t0 / 16)) return 6;
  if (!near(t3, t0 / 16)) return 7;
  /* Timer 1 counts no further once timer 0 stopped. */
  const u16 cascade = TM_CNT_L(1);
  for (volatile int i = 0; i < 2000; ++i) {
  }
  if (TM_CNT_L(1) != cascade) return 8;
  TM_CNT_H(1) = 0;

  /* Without the interrupt bit: overflows reload, nothing interrupts. */
  test_checkpoint(3);
  TM_CNT_L(0) = 0xFF00;
  TM_CNT_H(0) = 0x0080;
  for (u32 k = 0; k < 3; ++k) {
    wait_line(10);
    wait_line(20);
  }
  TM_CNT_H(0) = 0;
  if (g_irq_count[3] != t0) return 9;
  if (TM_CNT_L(0) < 0xFF00) return 10;
  return 0;
}
