/* The ARM half of busy_events' work, run from IWRAM. */
#include "devices.h"

extern volatile u32 g_copied[4];

__attribute__((section(".iwram"), noinline)) u32 mix_in_iwram(volatile u32* table, u32 x, u32 rounds) {
  for (u32 r = 0; r < rounds; ++r) {
    for (u32 i = 0; i < 64; i += 2) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      table[i] ^= x + (x >> 7);
      table[i + 1] += (x * 33u) ^ g_copied[0];
    }
  }
  return x;
}
