/* First test cartridge: a spread of ARM and Thumb instructions, checked by
 * the cartridge itself. Thumb C calls into ARM assembly (interworking through
 * linker veneers) and back; main returns the number of the first failed
 * check, or 0. */
#include "test_result.h"

typedef unsigned int u32;
typedef int i32;
typedef unsigned short u16;
typedef unsigned char u8;

u32 arm_flags_probe(u32 a, u32 b);   /* returns NZCV of a - b in bits 3..0 */
u32 arm_shift_mix(u32 v);            /* a fixed mix of barrel-shifter forms */
u32 arm_ldm_stm_sum(const u32* p);   /* sums 4 words via LDM, stores via STM */
u32 arm_mul_long(u32 a, u32 b, u32* hi);
u32 arm_swp(u32* p, u32 v);          /* SWP: returns the old value */
u32 arm_call_thumb(u32 (*fn)(u32), u32 v);

static u32 thumb_twice_plus_one(u32 v) { return v * 2u + 1u; }

static volatile u32 g_words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static u8 g_bytes[16];
static volatile i32 g_divisor = 7;

int main(void) {
  test_checkpoint(1);
  if (arm_flags_probe(5, 5) != 0x6) return 1;           /* Z and C */
  if (arm_flags_probe(3, 5) != 0x8) return 2;           /* N, borrow */
  if (arm_flags_probe(0x80000000u, 1) != 0x3) return 3; /* C and V */

  test_checkpoint(2);
  if (arm_shift_mix(0x80000001u) != 0xC0000003u) return 4;

  test_checkpoint(3);
  u32 words[4] = {10, 20, 30, 40};
  if (arm_ldm_stm_sum(words) != 100) return 5;
  if (words[0] != 100 || words[3] != 100) return 6;

  test_checkpoint(4);
  u32 hi = 0;
  u32 lo = arm_mul_long(0xFFFFFFFFu, 0xFFFFFFFFu, &hi);
  if (lo != 1 || hi != 0xFFFFFFFEu) return 7;

  test_checkpoint(5);
  u32 cell = 0x1234;
  if (arm_swp(&cell, 0x5678) != 0x1234 || cell != 0x5678) return 8;

  test_checkpoint(6);
  if (arm_call_thumb(thumb_twice_plus_one, 20) != 41) return 9;

  test_checkpoint(7);
  i32 q = -100 / g_divisor, r = -100 % g_divisor;
  if (q != -14 || r != -2) return 10;
  if ((u32)1000000u / (u32)g_divisor != 142857u) return 11;

  test_checkpoint(8);
  for (int i = 0; i < 16; ++i) g_bytes[i] = (u8)(i * 17);
  u16 h;
  __builtin_memcpy(&h, &g_bytes[2], 2);
  if (h != (u16)(34 | (51 << 8))) return 12;
  i32 sb = (signed char)g_bytes[15];
  if (sb != (signed char)255) return 13;

  test_checkpoint(9);
  u32 sum = 0;
  for (int i = 0; i < 8; ++i) sum += g_words[i] << (i & 3);
  if (sum != 1 + 4 + 12 + 32 + 5 + 12 + 28 + 64) return 14;

  return 0;
}
