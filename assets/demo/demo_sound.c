/* The demo's sound: a Direct Sound stream on FIFO A (timer 0 at 18157 Hz,
 * DMA 1 refilling the FIFO from a buffer restarted every VBlank, 304 samples
 * a frame) playing a little tune, and tones on the square-wave channel 2. */
#include "demo.h"

#define SAMPLES_PER_FRAME 304 /* 280896 cycles per frame / 924 per sample */
#define TIMER_RELOAD (65536 - 924)

/* Phase steps of a 32-bit accumulator at 18157 Hz: 2^32 / 18157 per Hz. */
#define STEP(hz) ((u32)((hz) * 236546.5))

static const u32 kNotes[8] = {STEP(261.63), STEP(293.66), STEP(329.63), STEP(392.00),
                              STEP(440.00), STEP(523.25), STEP(587.33), STEP(659.25)};
static const u8 kTune[16] = {0, 2, 4, 5, 4, 2, 3, 1, 0, 4, 6, 7, 6, 4, 3, 2};
#define FRAMES_PER_NOTE 12

/* Two frames of samples back to back: if the DMA runs past the end of one,
 * it reads the next, which is the one due anyway. */
static s8 g_stream[2][SAMPLES_PER_FRAME] __attribute__((aligned(4)));
static u32 g_next; /* the buffer the next VBlank starts */
static u32 g_phase, g_sub_phase;

void sound_init(void) {
  REG_SOUNDCNT_X = 0x0080; /* master enable first */
  /* Channel 2 on both sides at full PSG volume. */
  REG_SOUNDCNT_L = 0x2277;
  /* PSG 100%, FIFO A 100% on both sides from timer 0, FIFO A reset. */
  REG_SOUNDCNT_H = 0x0B06;
  sound_fill(0, 0);
  REG_DMA1DAD = FIFO_A_ADDR;
  REG_TM0CNT_L = TIMER_RELOAD;
  REG_TM0CNT_H = 0x0080;
}

void sound_vblank(void) {
  REG_DMA1CNT_H = 0;
  REG_DMA1SAD = (u32)&g_stream[g_next][0];
  REG_DMA1CNT_L = 4;
  /* Enabled, on FIFO requests, 32-bit, repeating, destination fixed. */
  REG_DMA1CNT_H = 0xB640;
  g_next ^= 1;
}

/* A triangle lead with a fading envelope over a quiet square an octave
 * down, into the buffer the next VBlank starts. */
void sound_fill(u32 frame, u32 octave_up) {
  const u32 step_index = frame / FRAMES_PER_NOTE;
  const u32 in_note = frame - step_index * FRAMES_PER_NOTE;
  u32 step = kNotes[kTune[step_index & 15]];
  if (octave_up) step <<= 1;
  const s32 envelope = 255 - (s32)in_note * 18; /* 255 .. 57 */
  s8* out = g_stream[g_next];
  for (u32 i = 0; i < SAMPLES_PER_FRAME; ++i) {
    g_phase += step;
    g_sub_phase += step >> 1;
    const s32 p = (s32)(g_phase >> 24);
    const s32 triangle = p < 128 ? 2 * p - 128 : 383 - 2 * p;
    const s32 square = (g_sub_phase >> 31) ? 20 : -20;
    out[i] = (s8)(((triangle * envelope) >> 9) + square);
  }
}

void sound_tone(u32 hz) {
  if (hz < 64) hz = 64;
  const u32 rate = 131072 / hz;
  /* 50% duty, envelope from 12 falling every 3 steps. */
  REG_SOUND2CNT_L = 0xC380;
  REG_SOUND2CNT_H = (u16)(0x8000 | ((2048 - rate) & 0x7FF));
}
