/* Passes when the compiled-in test mod replaced both probe functions. */
#include "test_result.h"

int probe_arm(int x);
int probe_thumb(int x);

int main(void) {
  /* volatile makes each call load the pointer, so the compiler cannot inline the probe. */
  int (*volatile arm)(int) = probe_arm;
  int (*volatile thumb)(int) = probe_thumb;
  test_checkpoint(1);
  /* Bit 0 of a function address marks Thumb code, so probe_thumb itself starts at 0x03000008. */
  if ((unsigned)arm != 0x03000000u || (unsigned)thumb != 0x03000009u) return 1;
  test_checkpoint(2);
  const int a = arm(5);
  TEST_REG32(0x03007E0Cu) = (unsigned)a;
  if (a != 42) return 2;
  test_checkpoint(3);
  const int t = thumb(5);
  TEST_REG32(0x03007E0Cu) = (unsigned)t;
  if (t != 43) return 3;
  return 0;
}
