/* A software interrupt whose BIOS function returns without halting (CpuSet)
 * in the middle of a function called from main, with a long stretch of work
 * after it in the same function: in a translated run that work must run
 * translated again once the BIOS handler has returned, and the returns of
 * the call chain must still find their callers. */
#include "test_result.h"

typedef unsigned int u32;

static u32 g_src[64];
static u32 g_dst[64];

static u32 checksum(const u32* words, u32 rounds) {
  u32 sum = 0;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 0; i < 64; ++i) sum = sum * 33u + words[i] + r;
  return sum;
}

/* Kept out of line so the software interrupt sits inside a called function. */
__attribute__((noinline)) static u32 copy_and_sum(u32 rounds) {
  register const u32* src __asm__("r0") = g_src;
  register u32* dst __asm__("r1") = g_dst;
  register u32 mode __asm__("r2") = 64u | (1u << 26); /* 64 words, 32-bit units */
  __asm__ volatile("svc #0x0B" : "+r"(src), "+r"(dst), "+r"(mode) : : "r3", "memory");
  return checksum(g_dst, rounds);
}

int main(void) {
  for (u32 i = 0; i < 64; ++i) g_src[i] = i * 0x01010101u + 7u;
  test_checkpoint(1);
  if (copy_and_sum(40) != checksum(g_src, 40)) return 1;
  test_checkpoint(2);
  for (u32 i = 0; i < 64; ++i) g_src[i] ^= 0xA5A5A5A5u;
  if (copy_and_sum(40) != checksum(g_src, 40)) return 2;
  return 0;
}
