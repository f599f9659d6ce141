/* Direct Sound on FIFO A, fed by DMA 1 from timer 0 as a game streams its
 * samples: every timer 0 overflow plays one byte, and DMA 1 refills four
 * words whenever the FIFO runs low, so one refill (and one DMA 1 interrupt)
 * comes per 16 samples. The cartridge counts both interrupts; the run's I/O
 * capture shows DMA 1's word writes to FIFO A carrying kSamples in order. */
#include "devices.h"
#include "test_result.h"

#define REG_SOUNDCNT_H REG16(0x04000082u)
#define REG_SOUNDCNT_X REG16(0x04000084u)
#define FIFO_A 0x040000A0u

#define SAMPLES 1024
#define OVERFLOWS 640 /* 40 refills */

/* sample i is (i * 37 + 11) mod 256; the test computes the same bytes. */
static const u8 kSamples[SAMPLES] __attribute__((aligned(4))) = {
#define S(i) (u8)((i) * 37 + 11)
#define S8(i) S(i), S(i + 1), S(i + 2), S(i + 3), S(i + 4), S(i + 5), S(i + 6), S(i + 7)
#define S64(i) S8(i), S8(i + 8), S8(i + 16), S8(i + 24), S8(i + 32), S8(i + 40), S8(i + 48), S8(i + 56)
#define S512(i) S64(i), S64(i + 64), S64(i + 128), S64(i + 192), S64(i + 256), S64(i + 320), S64(i + 384), S64(i + 448)
    S512(0), S512(512)};

int main(void) {
  test_checkpoint(1);
  if (devices_irq_install(IRQ_TIMER(0) | IRQ_DMA(1))) return 99;
  REG_SOUNDCNT_X = 0x0080;              /* sound on */
  REG_SOUNDCNT_H = 0x0B04;              /* FIFO A full volume, both sides, timer 0, reset */
  DMA_SAD(1) = (u32)kSamples;
  DMA_DAD(1) = FIFO_A;
  DMA_CNT_L(1) = 4;
  DMA_CNT_H(1) = 0xF640;                /* enabled, IRQ, FIFO timing, 32-bit, repeat, fixed destination */
  TM_CNT_L(0) = 0xFC00;                 /* 1024 cycles per sample */
  TM_CNT_H(0) = 0x00C0;                 /* running, IRQ */
  test_checkpoint(2);
  /* About two and a half frames; a stalled stream ends by the frame count. */
  u32 frames = 0;
  while (g_irq_count[3] < OVERFLOWS && frames < 20) {
    if (REG_VCOUNT == 160) {
      ++frames;
      while (REG_VCOUNT == 160) {
      }
    }
  }
  TM_CNT_H(0) = 0;
  REG_IME = 0;
  DMA_CNT_H(1) = 0;
  const u32 overflows = g_irq_count[3];
  const u32 refills = g_irq_count[9];
  TEST_REG32(TEST_PROGRESS + 4) = refills;
  test_checkpoint(3);
  if (overflows < OVERFLOWS) return 1;
  if (refills == 0) return 2;
  /* One four-word refill per 16 samples, the first two at the start. */
  if (refills * 16 < overflows || refills * 16 > overflows + 48) return 3;
  return 0;
}
