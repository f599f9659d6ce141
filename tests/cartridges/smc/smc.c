/* Code in RAM: routines copied to IWRAM, EWRAM and VRAM and run there, then
 * rewritten after they have run (by CPU stores and by DMA) and run again;
 * routines that rewrite the next instruction, and the one after it, of
 * their own run. Each pass must run the code as memory holds it then. */
#include "test_result.h"

typedef unsigned int u32;
typedef unsigned short u16;

u32 smc_call(u32 address);
extern const u32 smc_add_start[], smc_add_end[];
extern const u32 smc_next_start[], smc_next_end[];
extern const u32 smc_after_start[], smc_after_end[];

#define REG_DMA3SAD (*(volatile u32*)0x040000D4u)
#define REG_DMA3DAD (*(volatile u32*)0x040000D8u)
#define REG_DMA3CNT (*(volatile u32*)0x040000DCu)
#define REG_DMA3CNT_H (*(volatile u16*)0x040000DEu)

static const u32 kAdd5 = 0xE2800005u; /* add r0, r0, #5 */
static volatile u32 g_add9 = 0xE2800009u; /* add r0, r0, #9, in EWRAM or IWRAM */

static void copy(u32 to, const u32* start, const u32* end) {
  volatile u32* d = (volatile u32*)to;
  for (const u32* s = start; s < end; ++s) *d++ = *s;
}

static void dma_word(u32 to, const volatile u32* from) {
  REG_DMA3SAD = (u32)from;
  REG_DMA3DAD = to;
  REG_DMA3CNT = 1u | 0x84000000u; /* one word, 32-bit, now */
  while (REG_DMA3CNT_H & 0x8000u) {
  }
}

/* Returns 0 or the number of the failed check, counted from `first`. */
static int rewritten_after_running(u32 at, int first) {
  copy(at, smc_add_start, smc_add_end);
  if (smc_call(at) != 3) return first;
  if (smc_call(at) != 3) return first + 1;
  ((volatile u32*)at)[1] = kAdd5;
  if (smc_call(at) != 6) return first + 2;
  dma_word(at + 4, &g_add9);
  if (smc_call(at) != 10) return first + 3;
  return 0;
}

static int rewrites_its_own_run(u32 at, int first) {
  for (int pass = 0; pass < 2; ++pass) {
    copy(at, smc_next_start, smc_next_end);
    if (smc_call(at) != 7) return first;
    copy(at, smc_after_start, smc_after_end);
    if (smc_call(at) != 10) return first + 1;
  }
  return 0;
}

int main(void) {
  static const u32 kPlaces[] = {0x03005000u, 0x02010000u, 0x06010000u};
  for (int i = 0; i < 3; ++i) {
    test_checkpoint((u32)(10 * i + 1));
    int failed = rewritten_after_running(kPlaces[i], 10 * i + 1);
    if (failed) return failed;
    test_checkpoint((u32)(10 * i + 5));
    failed = rewrites_its_own_run(kPlaces[i] + 0x100, 10 * i + 5);
    if (failed) return failed;
  }
  return 0;
}
