/* The demo cartridge: an animated night scene with a ball the d-pad moves
 * and stars orbiting it, a tune streamed through Direct Sound, tones on the
 * square-wave channel, and the ball's place kept in battery-backed SRAM.
 *
 * Keys: d-pad moves the ball, A plays a tone, B lifts the tune an octave,
 * SELECT turns the orbit around, START saves. Every frame waits in the
 * BIOS's VBlankIntrWait. */
#include "demo.h"

/* The save library's signature text: the program takes the save type (SRAM)
 * from it. Word-aligned, as the search only looks at multiples of 4. */
__attribute__((used, aligned(4))) const char demo_save_signature[] = "SRAM_V113";

#define SAVE_MAGIC0 'K'
#define SAVE_MAGIC1 'D'
#define SAVE_MAGIC2 'M'
#define SAVE_MAGIC3 '1'
#define SAVE_SIZE 12

struct DemoState {
  s32 x, y;       /* ball centre in pixels */
  s32 orbit_dir;  /* 1 or -1 */
  u32 saves;      /* times saved, kept in the save */
  u32 loaded;     /* the save was found at start */
  u32 saved_frames; /* frames left of the "SAVED" or "LOADED" message */
};

static u8 save_checksum(const u8* b) {
  u32 sum = 0x5A;
  for (u32 i = 0; i < SAVE_SIZE - 1; ++i) sum += b[i];
  return (u8)sum;
}

/* SRAM is a byte device: one byte per access. */
static void save_write(const struct DemoState* s) {
  u8 b[SAVE_SIZE];
  b[0] = SAVE_MAGIC0;
  b[1] = SAVE_MAGIC1;
  b[2] = SAVE_MAGIC2;
  b[3] = SAVE_MAGIC3;
  b[4] = (u8)s->x;
  b[5] = (u8)(s->x >> 8);
  b[6] = (u8)s->y;
  b[7] = (u8)(s->y >> 8);
  b[8] = (u8)s->saves;
  b[9] = (u8)(s->saves >> 8);
  b[10] = s->orbit_dir < 0 ? 1 : 0;
  b[11] = save_checksum(b);
  for (u32 i = 0; i < SAVE_SIZE; ++i) SRAM[i] = b[i];
}

static void save_read(struct DemoState* s) {
  u8 b[SAVE_SIZE];
  for (u32 i = 0; i < SAVE_SIZE; ++i) b[i] = SRAM[i];
  if (b[0] != SAVE_MAGIC0 || b[1] != SAVE_MAGIC1 || b[2] != SAVE_MAGIC2 || b[3] != SAVE_MAGIC3) return;
  if (b[11] != save_checksum(b)) return;
  const s32 x = (s16)(b[4] | b[5] << 8), y = (s16)(b[6] | b[7] << 8);
  if (x < 8 || x > 232 || y < 8 || y > 152) return;
  s->x = x;
  s->y = y;
  s->saves = (u32)(b[8] | b[9] << 8);
  s->orbit_dir = b[10] ? -1 : 1;
  s->loaded = 1;
}

static s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : v > hi ? hi : v; }

int main(void) {
  /* SRAM 8 waits, ROM 3/1 waits, prefetch on. */
  REG_WAITCNT = 0x4317;
  struct DemoState s = {120, 80, 1, 0, 0, 0};
  save_read(&s);

  gfx_init();
  sound_init();
  gfx_text(9, 1, "KORVANE DEMO");
  gfx_text(1, 17, "FRAME");
  gfx_text(19, 17, "SAVES");
  gfx_number(25, 17, s.saves, 4);
  if (s.loaded) {
    gfx_text(12, 3, "LOADED");
    s.saved_frames = 90;
  }

  REG_DISPSTAT = 1 << 3; /* VBlank interrupt */
  REG_IE = 1;
  REG_IME = 1;

  u32 held = 0, frame = 0, octave_up = 0;
  for (;;) {
    vblank_intr_wait();
    /* Inside VBlank: the stream first, then the picture. */
    sound_vblank();
    gfx_vblank(frame, s.x, s.y, s.orbit_dir);
    gfx_number(7, 17, frame, 6);

    const u32 keys = ~(u32)REG_KEYINPUT & 0x3FF;
    const u32 pressed = keys & ~held;
    held = keys;
    if (keys & KEY_LEFT) s.x -= 2;
    if (keys & KEY_RIGHT) s.x += 2;
    if (keys & KEY_UP) s.y -= 2;
    if (keys & KEY_DOWN) s.y += 2;
    s.x = clamp(s.x, 8, 232);
    s.y = clamp(s.y, 8, 152);
    if (pressed & KEY_A) sound_tone(220 + (u32)s.x * 3);
    if (pressed & KEY_B) octave_up ^= 1;
    if (pressed & KEY_SELECT) s.orbit_dir = -s.orbit_dir;
    if (pressed & KEY_START) {
      ++s.saves;
      save_write(&s);
      gfx_number(25, 17, s.saves, 4);
      gfx_text(12, 3, "SAVED ");
      s.saved_frames = 90;
    } else if (s.saved_frames && --s.saved_frames == 0) {
      gfx_text(12, 3, "      ");
    }
    /* A soft chime every two seconds, so the square channel sounds even
     * when nobody presses a key. */
    if ((frame & 127) == 0) sound_tone(880);

    sound_fill(frame + 1, octave_up);
    ++frame;
  }
}
