/* A cartridge for save states: it never ends, and keeps every device a state
 * must carry busy. Timer 0 clocks both sound FIFOs, fed by DMA 1 and 2 from
 * tables in ROM; timer 1 and VBlank interrupt through the BIOS's vector; DMA 3
 * copies a buffer into the picture each frame; the frame number goes into
 * SRAM and is read back; a routine in IWRAM steps an accumulator in a busy
 * loop whose length changes frame by frame, and at frame 150 the routine is
 * replaced by another one. Everything it sees is drawn in mode 3, so the
 * picture tells whether a run went the same way as another.
 *
 * The words at 0x03007E10.. are for the tests: frame, loop iterations,
 * accumulator, the routine's generation. */
#include "test_result.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))
#define DISPCNT REG16(0x04000000)
#define DISPSTAT REG16(0x04000004)
#define BG2PA REG16(0x04000020)
#define BG2PD REG16(0x04000026)
#define SOUNDCNT_H REG16(0x04000082)
#define SOUNDCNT_X REG16(0x04000084)
#define FIFO_A 0x040000A0u
#define FIFO_B 0x040000A4u
#define DMA1SAD REG32(0x040000BC)
#define DMA1DAD REG32(0x040000C0)
#define DMA1CNT_H REG16(0x040000C6)
#define DMA2SAD REG32(0x040000C8)
#define DMA2DAD REG32(0x040000CC)
#define DMA2CNT_H REG16(0x040000D2)
#define DMA3SAD REG32(0x040000D4)
#define DMA3DAD REG32(0x040000D8)
#define DMA3CNT REG32(0x040000DC)
#define TM0CNT_L REG16(0x04000100)
#define TM0CNT_H REG16(0x04000102)
#define TM1CNT_L REG16(0x04000104)
#define TM1CNT_H REG16(0x04000106)
#define IE REG16(0x04000200)
#define IME REG16(0x04000208)
#define WAITCNT REG16(0x04000204)
#define HANDLER_SLOT REG32(0x03007FFC)
#define VRAM ((volatile u16*)0x06000000)
#define SRAM ((volatile u8*)0x0E000000)

#define PROBE_FRAME REG32(0x03007E10)
#define PROBE_LOOPS REG32(0x03007E14)
#define PROBE_ACC REG32(0x03007E18)
#define PROBE_ROUTINE REG32(0x03007E1C)

extern volatile u32 irq_counts[2];
void irq_handler(void);
void bios_vblank_intr_wait(void);
void iwram_step(volatile u32* acc);
extern const u32 iwram_step_v2[];
extern const u32 iwram_step_v2_end[];

/* The save type the program finds by this text. */
const char g_save_tag[] __attribute__((used)) = "SRAM_V113";

static const u32 g_wave_a[64] = {
    0x7F3F1F0Fu, 0x80C0E0F0u, 0x01020408u, 0x10204080u, 0x7F7F0000u, 0x8080FFFFu, 0x3C3C3C3Cu, 0xC3C3C3C3u,
    0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x00FF00FFu, 0xFF00FF00u,
    0x7F3F1F0Fu, 0x80C0E0F0u, 0x01020408u, 0x10204080u, 0x7F7F0000u, 0x8080FFFFu, 0x3C3C3C3Cu, 0xC3C3C3C3u,
    0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x00FF00FFu, 0xFF00FF00u,
    0x7F3F1F0Fu, 0x80C0E0F0u, 0x01020408u, 0x10204080u, 0x7F7F0000u, 0x8080FFFFu, 0x3C3C3C3Cu, 0xC3C3C3C3u,
    0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x00FF00FFu, 0xFF00FF00u,
    0x7F3F1F0Fu, 0x80C0E0F0u, 0x01020408u, 0x10204080u, 0x7F7F0000u, 0x8080FFFFu, 0x3C3C3C3Cu, 0xC3C3C3C3u,
    0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x00FF00FFu, 0xFF00FF00u,
};

static u32 g_block[64] __attribute__((section(".ewram")));

static void start_sound_dma(void) {
  DMA1CNT_H = 0;
  DMA2CNT_H = 0;
  DMA1SAD = (u32)g_wave_a;
  DMA1DAD = FIFO_A;
  DMA2SAD = (u32)&g_wave_a[32];
  DMA2DAD = FIFO_B;
  /* enabled, sound FIFO timing, 32-bit, repeat, fixed destination */
  DMA1CNT_H = 0xB640;
  DMA2CNT_H = 0xB640;
}

int main(void) {
  WAITCNT = 0x4317;
  HANDLER_SLOT = (u32)irq_handler;
  BG2PA = 0x100; /* the bitmap one pixel per pixel */
  BG2PD = 0x100;
  DISPCNT = 0x0403; /* mode 3, BG2 */
  SOUNDCNT_X = 0x0080;
  SOUNDCNT_H = 0xBB0C; /* A and B at full volume on both sides, timer 0, FIFOs reset */
  TM0CNT_L = 0x10000u - 1024u;
  TM0CNT_H = 0x0080;
  TM1CNT_L = 0x10000u - 2000u;
  TM1CNT_H = 0x00C1; /* prescaler 64, interrupt */
  DISPSTAT = 0x0008;
  IE = 0x0011;
  IME = 1;

  volatile u32 acc = 0x1234u;
  u32 frame = 0;
  u32 loops = 0;
  PROBE_ROUTINE = 1;
  for (;;) {
    if ((frame & 15u) == 0) start_sound_dma();
    if (frame == 150) {
      /* Replace the routine in IWRAM. */
      volatile u32* dst = (volatile u32*)(u32)iwram_step;
      for (const u32* src = iwram_step_v2; src < iwram_step_v2_end; ++src) *dst++ = *src;
      PROBE_ROUTINE = 2;
    }
    const u32 spins = 200u + (frame * 37u) % 300u;
    for (u32 i = 0; i < spins; ++i) {
      iwram_step(&acc);
      PROBE_LOOPS = ++loops;
    }
    SRAM[frame & 0xFFu] = (u8)frame;
    if (SRAM[frame & 0xFFu] != (u8)frame) return 1;
    for (u32 i = 0; i < 64; ++i) g_block[i] = acc ^ (i * 0x01010101u) ^ irq_counts[1];
    const u32 row = frame % 150u;
    DMA3SAD = (u32)g_block;
    DMA3DAD = (u32)&VRAM[row * 240u + (frame & 7u) * 16u];
    DMA3CNT = 0x84000000u | 8u; /* enabled, 32-bit, 8 words */
    VRAM[row * 240u + 200u] = (u16)(irq_counts[0] & 0x7FFFu);
    VRAM[row * 240u + 201u] = (u16)(irq_counts[1] & 0x7FFFu);
    VRAM[row * 240u + 202u] = (u16)(acc & 0x7FFFu);
    VRAM[row * 240u + 203u] = (u16)(REG16(0x04000100) & 0x7FFFu);
    ++frame;
    PROBE_FRAME = frame;
    PROBE_ACC = acc;
    bios_vblank_intr_wait();
  }
}
