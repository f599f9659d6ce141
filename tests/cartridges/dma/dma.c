/* The four DMA channels as a game uses them: immediate transfers of 16 and
 * 32 bits with every address step, the enable bit cleared and the DMA
 * interrupt taken; VBlank transfers once and repeating; an HBlank transfer
 * of one unit per visible line. Then it passes and keeps an HBlank DMA
 * writing background 0's horizontal scroll every line, so the final picture
 * shows vertical stripes sheared by one pixel per line. */
#include "devices.h"
#include "test_result.h"

#define REG_BG0CNT REG16(0x04000008u)
#define REG_BG0HOFS_ADDR 0x04000010u
#define PALETTE ((volatile u16*)0x05000000u)
#define VRAM32 ((volatile u32*)0x06000000u)
#define SCREEN_BLOCK ((volatile u16*)0x0600F800u) /* block 31 */

#define DST_INC 0x0000u
#define DST_DEC 0x0020u
#define DST_FIXED 0x0040u
#define SRC_INC 0x0000u
#define SRC_DEC 0x0080u
#define SRC_FIXED 0x0100u
#define REPEAT 0x0200u
#define WORD32 0x0400u
#define AT_VBLANK 0x1000u
#define AT_HBLANK 0x2000u
#define WITH_IRQ 0x4000u
#define ENABLE 0x8000u

__attribute__((section(".ewram"))) static volatile u32 g_src[128];
__attribute__((section(".ewram"))) static volatile u32 g_dst[256];
static volatile u16 g_scroll[161];

static void fill(void) {
  for (u32 i = 0; i < 128; ++i) g_src[i] = 0x11110000u * (i + 1) + i * 0x0101u + 0x10u;
  for (u32 i = 0; i < 256; ++i) g_dst[i] = 0xDEADBEEFu;
}

static int wait_irq(u32 source, u32 count) {
  for (u32 i = 0; i < 100000 && g_irq_count[source] < count; ++i) {
  }
  return g_irq_count[source] == count;
}

/* One immediate transfer, started with one 32-bit write of count and
 * control as a program often does. */
static void start(u32 ch, const volatile void* src, volatile void* dst, u16 count, u16 control) {
  DMA_SAD(ch) = (u32)src;
  DMA_DAD(ch) = (u32)dst;
  DMA_CNT(ch) = (u32)(control | ENABLE | WITH_IRQ) << 16 | count;
}

/* The immediate transfer ended: enable bit clear, the rest of the control
 * kept, its interrupt taken once. */
static int ended(u32 ch, u16 control) {
  if (DMA_CNT_H(ch) != (u16)(control | WITH_IRQ)) return 0;
  return wait_irq(8 + ch, 1);
}

static int immediate(void) {
  const volatile u16* s16 = (const volatile u16*)g_src;
  volatile u16* d16 = (volatile u16*)g_dst;

  /* Channel 0: 32 bits, both addresses increment. */
  fill();
  if (devices_irq_install(IRQ_DMA(0) | IRQ_DMA(1) | IRQ_DMA(2) | IRQ_DMA(3))) return 99;
  start(0, g_src, g_dst, 8, WORD32 | SRC_INC | DST_INC);
  if (!ended(0, WORD32)) return 1;
  for (u32 i = 0; i < 8; ++i)
    if (g_dst[i] != g_src[i]) return 2;
  if (g_dst[8] != 0xDEADBEEFu) return 3;

  /* Channel 1: 16 bits, the destination decrements. */
  fill();
  start(1, g_src, &d16[5], 6, SRC_INC | DST_DEC);
  if (!ended(1, DST_DEC)) return 4;
  for (u32 i = 0; i < 6; ++i)
    if (d16[5 - i] != s16[i]) return 5;
  if (d16[6] != 0xBEEF) return 6; /* the low half of an untouched word */

  /* Channel 2: 32 bits from a fixed source (a fill). */
  fill();
  start(2, &g_src[3], g_dst, 5, WORD32 | SRC_FIXED | DST_INC);
  if (!ended(2, WORD32 | SRC_FIXED)) return 7;
  for (u32 i = 0; i < 5; ++i)
    if (g_dst[i] != g_src[3]) return 8;
  if (g_dst[5] != 0xDEADBEEFu) return 9;

  /* Channel 3: 16 bits, the source decrements. */
  fill();
  start(3, &s16[6], g_dst, 7, SRC_DEC | DST_INC);
  if (!ended(3, SRC_DEC)) return 10;
  for (u32 i = 0; i < 7; ++i)
    if (d16[i] != s16[6 - i]) return 11;

  /* Channel 3 again, to a fixed destination: the last unit stays. */
  fill();
  start(3, g_src, g_dst, 4, WORD32 | DST_FIXED);
  if (DMA_CNT_H(3) != (WORD32 | DST_FIXED | WITH_IRQ)) return 12;
  if (!wait_irq(11, 2)) return 13;
  if (g_dst[0] != g_src[3] || g_dst[1] != 0xDEADBEEFu) return 14;
  /* Every channel's interrupt came exactly once for its own transfers. */
  if (g_irq_count[8] != 1 || g_irq_count[9] != 1 || g_irq_count[10] != 1) return 15;
  return 0;
}

static int at_vblank(void) {
  /* Once: nothing moves before VBlank, then the whole block; enable off. */
  fill();
  if (devices_irq_install(IRQ_DMA(0))) return 99;
  wait_line(10);
  DMA_SAD(0) = (u32)g_src;
  DMA_DAD(0) = (u32)g_dst;
  DMA_CNT_L(0) = 4;
  DMA_CNT_H(0) = ENABLE | WITH_IRQ | AT_VBLANK | WORD32;
  if (g_dst[0] != 0xDEADBEEFu || !(DMA_CNT_H(0) & ENABLE)) return 20;
  wait_line(161);
  for (u32 i = 0; i < 4; ++i)
    if (g_dst[i] != g_src[i]) return 21;
  if (g_dst[4] != 0xDEADBEEFu) return 22;
  if (DMA_CNT_H(0) != (WITH_IRQ | AT_VBLANK | WORD32)) return 23;
  if (!wait_irq(8, 1)) return 24;

  /* Repeating into a fixed word: one unit each VBlank, the source goes on. */
  fill();
  wait_line(10);
  DMA_SAD(1) = (u32)g_src;
  DMA_DAD(1) = (u32)g_dst;
  DMA_CNT_L(1) = 1;
  DMA_CNT_H(1) = ENABLE | REPEAT | AT_VBLANK | WORD32 | DST_FIXED;
  for (u32 k = 0; k < 3; ++k) {
    wait_line(161);
    if (g_dst[0] != g_src[k]) return 25;
    if (!(DMA_CNT_H(1) & ENABLE)) return 26;
    wait_line(10);
  }
  DMA_CNT_H(1) = 0;
  if (g_dst[1] != 0xDEADBEEFu) return 27;
  return 0;
}

static int at_hblank(void) {
  /* One halfword per visible line, none in VBlank: armed in VBlank and
   * stopped at the next, exactly 160 units arrived. */
  volatile u16* s16 = (volatile u16*)g_src;
  volatile u16* d16 = (volatile u16*)g_dst;
  fill();
  for (u32 i = 0; i < 128; ++i) s16[i] = (u16)(0x100 + i);
  wait_line(200);
  DMA_SAD(2) = (u32)g_src;
  DMA_DAD(2) = (u32)g_dst;
  DMA_CNT_L(2) = 1;
  DMA_CNT_H(2) = ENABLE | REPEAT | AT_HBLANK;
  wait_line(10);
  const u32 early = d16[0] == 0x100 && d16[20] == 0xBEEF;
  wait_line(200);
  DMA_CNT_H(2) = 0;
  if (!early) return 30;
  /* 128 source halfwords, then the pattern words behind them. */
  for (u32 i = 0; i < 128; ++i)
    if (d16[i] != 0x100 + i) return 31;
  for (u32 i = 128; i < 160; ++i)
    if (d16[i] != s16[i]) return 32;
  if (d16[160] != 0xBEEF) return 33;
  return 0;
}

/* Background 0: 8-pixel stripes of white and red across the screen. */
static void draw_stripes(void) {
  REG_DISPCNT = 0x0080;
  PALETTE[0] = 0x0000;
  PALETTE[1] = 0x7FFF;
  PALETTE[2] = 0x001F;
  for (u32 i = 0; i < 8; ++i) {
    VRAM32[8 + i] = 0x11111111u; /* tile 1: colour 1 */
    VRAM32[16 + i] = 0x22222222u; /* tile 2: colour 2 */
  }
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) SCREEN_BLOCK[y * 32 + x] = (u16)(1 + (x & 1));
  for (u32 y = 0; y < 161; ++y) g_scroll[y] = (u16)y;
  REG_BG0CNT = 31u << 8;
  REG_DISPCNT = 0x0100;
}

/* Line 0 takes its scroll now; each HBlank writes the next line's. */
static void arm_scroll(void) {
  DMA_CNT_H(0) = 0;
  REG16(REG_BG0HOFS_ADDR) = g_scroll[0];
  DMA_SAD(0) = (u32)&g_scroll[1];
  DMA_DAD(0) = REG_BG0HOFS_ADDR;
  DMA_CNT_L(0) = 1;
  DMA_CNT_H(0) = ENABLE | REPEAT | AT_HBLANK | DST_FIXED;
}

int main(void) {
  test_checkpoint(1);
  int failed = immediate();
  if (failed) return failed;
  test_checkpoint(2);
  failed = at_vblank();
  if (failed) return failed;
  test_checkpoint(3);
  failed = at_hblank();
  if (failed) return failed;
  test_checkpoint(4);
  REG_IME = 0;
  draw_stripes();
  TEST_REG32(TEST_DETAIL) = 0;
  TEST_REG32(TEST_MAILBOX) = TEST_PASS;
  for (;;) {
    wait_line(170);
    arm_scroll();
    wait_line(0);
  }
}
