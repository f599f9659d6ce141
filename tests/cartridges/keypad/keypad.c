/* The keypad interrupt, driven by the keys a replayed input trace presses:
 * first "any of A", then "all of A and B" (B alone must not interrupt).
 * The test's trace presses A at frame 10, B alone at frame 30 and A with B
 * at frame 40. Each wait gives up after 120 frames. */
#include "devices.h"
#include "test_result.h"

#define REG_KEYINPUT REG16(0x04000130u)
#define REG_KEYCNT REG16(0x04000132u)
#define KEY_A 0x0001u
#define KEY_B 0x0002u

static u32 g_frames;

/* Waits for keypad interrupt number n; false when 120 frames pass. */
static int wait_keypad_irq(u32 n) {
  const u32 limit = g_frames + 120;
  while (g_irq_count[12] < n && g_frames < limit) {
    if (REG_VCOUNT == 160) {
      ++g_frames;
      while (REG_VCOUNT == 160) {
      }
    }
  }
  return g_irq_count[12] >= n;
}

int main(void) {
  test_checkpoint(1);
  if (devices_irq_install(IRQ_KEYPAD)) return 99;
  REG_KEYCNT = 0x4000 | KEY_A; /* interrupt, any of A */
  if (!wait_keypad_irq(1)) return 1;
  if (REG_KEYINPUT & KEY_A) return 2; /* A is down */
  test_checkpoint(2);
  REG_KEYCNT = 0xC000 | KEY_A | KEY_B; /* interrupt, all of A and B */
  const u32 before = g_irq_count[12];
  if (!wait_keypad_irq(before + 1)) return 3;
  if (REG_KEYINPUT & (KEY_A | KEY_B)) return 4; /* both down */
  REG_KEYCNT = 0;
  return 0;
}
