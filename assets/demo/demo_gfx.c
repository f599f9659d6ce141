/* The demo's picture: a twinkling star field (BG0), rolling hills (BG1), a
 * text layer (BG2), a ball the keys move and stars orbiting it (sprites).
 * Every tile is drawn here at start-up; the cartridge carries no images. */
#include "demo.h"

/* Screen blocks of the three layers (2 KiB each, above the tiles). */
#define SBB_STARS 28
#define SBB_HILLS 29
#define SBB_TEXT 30
#define MAP(sbb) ((volatile u16*)(0x06000000 + (sbb) * 0x800))

/* Background tile numbers. */
#define T_STAR 1   /* 1..3: three star sizes */
#define T_SOLID 7  /* hill body */
#define T_EDGE 8   /* 8..39: hill surface, 8 columns x 4 rows */
#define T_GLYPH 48 /* font */

#define HILL_TOP_ROW 13
#define ORBITERS 6

static s16 g_sine[256];

s32 sin256(u32 angle) { return g_sine[angle & 255]; }

/* A parabola per half turn: close enough to a sine for motion. */
static void build_sine(void) {
  for (s32 i = 0; i < 128; ++i) {
    s32 v = (i * (128 - i)) >> 4; /* 0..256 */
    g_sine[i] = (s16)v;
    g_sine[i + 128] = (s16)-v;
  }
}

/* ---- Tiles ---- */

/* A 4-bit tile from a pixel function: row r holds pixels 0..7, low nibble
 * first. */
static void put_tile(volatile u32* base, u32 index, const u8 pixels[64]) {
  volatile u32* t = base + index * 8;
  for (u32 y = 0; y < 8; ++y) {
    u32 row = 0;
    for (u32 x = 0; x < 8; ++x) row |= (u32)(pixels[y * 8 + x] & 15) << (4 * x);
    t[y] = row;
  }
}

static void clear_pixels(u8 p[64]) {
  for (u32 i = 0; i < 64; ++i) p[i] = 0;
}

static void build_star_tiles(void) {
  u8 p[64];
  /* 1: a dot; 2: a small cross; 3: a bright cross with a core. */
  clear_pixels(p);
  p[3 * 8 + 4] = 1;
  put_tile(VRAM_BG, T_STAR, p);
  clear_pixels(p);
  p[2 * 8 + 3] = p[4 * 8 + 3] = p[3 * 8 + 2] = p[3 * 8 + 4] = 2;
  p[3 * 8 + 3] = 1;
  put_tile(VRAM_BG, T_STAR + 1, p);
  clear_pixels(p);
  for (u32 k = 1; k < 6; ++k) p[k * 8 + 3] = p[3 * 8 + k] = 3;
  p[3 * 8 + 3] = 1;
  put_tile(VRAM_BG, T_STAR + 2, p);
}

/* Surface height in pixels at x (period 64 pixels). */
static s32 hill_surface(s32 x) {
  return HILL_TOP_ROW * 8 + 14 + ((sin256((u32)x * 4) * 10) >> 8) + ((sin256((u32)x * 12 + 40) * 3) >> 8);
}

static u8 ground_color(s32 x, s32 y, s32 surface) {
  if (y < surface) return 0;
  if (y < surface + 3) return 5;           /* grass */
  return (u8)(((x >> 1) ^ (y >> 1)) & 1 ? 6 : 7); /* dirt, dithered */
}

static void build_hill_tiles(void) {
  u8 p[64];
  for (u32 i = 0; i < 64; ++i) p[i] = ((i & 7) >> 1 ^ (i >> 4)) & 1 ? 6 : 7;
  put_tile(VRAM_BG, T_SOLID, p);
  for (s32 col = 0; col < 8; ++col) {
    for (s32 row = 0; row < 4; ++row) {
      for (s32 py = 0; py < 8; ++py)
        for (s32 px = 0; px < 8; ++px) {
          const s32 x = col * 8 + px, y = (HILL_TOP_ROW + row) * 8 + py;
          p[py * 8 + px] = ground_color(x, y, hill_surface(x));
        }
      put_tile(VRAM_BG, (u32)(T_EDGE + col * 4 + row), p);
    }
  }
}

/* 5x7 glyphs, bit 4 the leftmost pixel. */
static const char kGlyphChars[] = "0123456789ADEFKMNORSVL";
static const u8 kGlyphs[][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, /* A */
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, /* D */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, /* E */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, /* F */
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, /* K */
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, /* M */
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}, /* N */
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, /* O */
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, /* R */
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, /* S */
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, /* V */
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, /* L */
};

static u32 glyph_index(char c) {
  for (u32 i = 0; kGlyphChars[i]; ++i)
    if (kGlyphChars[i] == c) return i + 1;
  return 0; /* blank */
}

static int glyph_pixel(u32 g, s32 x, s32 y) {
  if (x < 1 || x > 5 || y < 1 || y > 7) return 0;
  return (kGlyphs[g][y - 1] >> (5 - x)) & 1;
}

/* Glyphs in colour 1 with a colour 2 shadow one pixel down and right. */
static void build_font(void) {
  u8 p[64];
  clear_pixels(p);
  put_tile(VRAM_BG, T_GLYPH, p);
  for (u32 g = 0; g < sizeof kGlyphs / sizeof kGlyphs[0]; ++g) {
    for (s32 y = 0; y < 8; ++y)
      for (s32 x = 0; x < 8; ++x)
        p[y * 8 + x] = glyph_pixel(g, x, y) ? 1 : glyph_pixel(g, x - 1, y - 1) ? 2 : 0;
    put_tile(VRAM_BG, T_GLYPH + 1 + g, p);
  }
}

/* Sprite tiles: a shaded 16x16 ball (tiles 0-3, one-dimensional layout) and
 * an 8x8 sparkle (tile 4). */
static void build_sprite_tiles(void) {
  u8 p[64];
  for (u32 q = 0; q < 4; ++q) {
    for (s32 y = 0; y < 8; ++y)
      for (s32 x = 0; x < 8; ++x) {
        const s32 bx = (s32)(q & 1) * 8 + x - 8, by = (s32)(q >> 1) * 8 + y - 8;
        const s32 d2 = (2 * bx + 1) * (2 * bx + 1) + (2 * by + 1) * (2 * by + 1); /* in half pixels */
        const s32 l2 = (2 * bx + 6) * (2 * bx + 6) + (2 * by + 6) * (2 * by + 6);  /* from the highlight */
        u8 c = 0;
        if (d2 <= 15 * 15) c = l2 < 40 ? 1 : l2 < 160 ? 2 : l2 < 420 ? 3 : 4;
        if (d2 > 13 * 13 && d2 <= 15 * 15) c = 5; /* rim */
        p[y * 8 + x] = c;
      }
    put_tile(VRAM_OBJ, q, p);
  }
  clear_pixels(p);
  for (u32 k = 1; k < 7; ++k) p[k * 8 + 3] = p[3 * 8 + k] = 2;
  p[2 * 8 + 2] = p[2 * 8 + 4] = p[4 * 8 + 2] = p[4 * 8 + 4] = 3;
  p[3 * 8 + 3] = 1;
  put_tile(VRAM_OBJ, 4, p);
}

/* ---- Maps and palettes ---- */

static u32 g_rng = 0x2545F491u;
static u32 next_random(void) {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 17;
  g_rng ^= g_rng << 5;
  return g_rng;
}

static void build_maps(void) {
  volatile u16* stars = MAP(SBB_STARS);
  volatile u16* hills = MAP(SBB_HILLS);
  volatile u16* text = MAP(SBB_TEXT);
  for (u32 i = 0; i < 1024; ++i) {
    const u32 r = next_random() & 63;
    stars[i] = (u16)(r < 3 ? T_STAR + 2 : r < 8 ? T_STAR + 1 : r < 20 ? T_STAR : 0);
    const u32 row = i >> 5, col = i & 31;
    hills[i] = (u16)(row < HILL_TOP_ROW ? 0 : row < HILL_TOP_ROW + 4 ? T_EDGE + (col & 7) * 4 + (row - HILL_TOP_ROW) : T_SOLID);
    text[i] = (u16)(T_GLYPH | (15 << 12));
  }
}

static void build_palettes(void) {
  PAL_BG[0] = RGB15(2, 3, 10); /* night sky: the backdrop */
  PAL_BG[1] = RGB15(31, 31, 31);
  PAL_BG[2] = RGB15(20, 22, 31);
  PAL_BG[3] = RGB15(12, 14, 28);
  PAL_BG[5] = RGB15(6, 24, 8);
  PAL_BG[6] = RGB15(14, 9, 4);
  PAL_BG[7] = RGB15(10, 6, 3);
  PAL_BG[15 * 16 + 1] = RGB15(31, 31, 24);
  PAL_BG[15 * 16 + 2] = RGB15(4, 4, 8);
  PAL_OBJ[1] = RGB15(31, 31, 31);
  PAL_OBJ[2] = RGB15(31, 22, 8);
  PAL_OBJ[3] = RGB15(28, 12, 4);
  PAL_OBJ[4] = RGB15(18, 5, 2);
  PAL_OBJ[5] = RGB15(8, 2, 1);
}

void gfx_text(u32 column, u32 row, const char* s) {
  volatile u16* text = MAP(SBB_TEXT);
  for (; *s && column < 30; ++s, ++column) text[row * 32 + column] = (u16)((T_GLYPH + glyph_index(*s)) | (15 << 12));
}

void gfx_number(u32 column, u32 row, u32 value, u32 digits) {
  char buf[11];
  if (digits > 10) digits = 10;
  buf[digits] = 0;
  for (u32 i = digits; i > 0; --i) {
    buf[i - 1] = (char)('0' + value % 10);
    value /= 10;
  }
  gfx_text(column, row, buf);
}

void gfx_init(void) {
  REG_DISPCNT = 0x0080; /* forced blank while drawing */
  build_sine();
  build_star_tiles();
  build_hill_tiles();
  build_font();
  build_sprite_tiles();
  build_maps();
  build_palettes();
  for (u32 i = 0; i < 128; ++i) OAM[i * 4] = 0x0200; /* every sprite off */
  REG_BG0CNT = (u16)(3 | (SBB_STARS << 8));
  REG_BG1CNT = (u16)(2 | (SBB_HILLS << 8));
  REG_BG2CNT = (u16)(0 | (SBB_TEXT << 8));
  /* Mode 0, one-dimensional sprite tiles, BG0-BG2 and sprites on. */
  REG_DISPCNT = (u16)((1 << 6) | (1 << 8) | (1 << 9) | (1 << 10) | (1 << 12));
}

static void set_sprite(u32 n, s32 x, s32 y, u32 size16, u32 tile, u32 palette) {
  volatile u16* o = OAM + n * 4;
  o[0] = (u16)(y & 0xFF);
  o[1] = (u16)((x & 0x1FF) | (size16 ? 1u << 14 : 0));
  o[2] = (u16)(tile | (1u << 10) | (palette << 12));
}

void gfx_vblank(u32 frame, s32 player_x, s32 player_y, s32 orbit_dir) {
  REG_BG0HOFS = (u16)(frame >> 2);
  REG_BG1HOFS = (u16)frame;
  REG_BG1VOFS = (u16)((sin256(frame) * 3) >> 8);
  /* The stars twinkle: their three colours trade brightness. */
  static const u16 kTwinkle[4] = {RGB15(31, 31, 31), RGB15(20, 22, 31), RGB15(12, 14, 28), RGB15(24, 26, 31)};
  for (u32 k = 0; k < 3; ++k) PAL_BG[1 + k] = kTwinkle[((frame >> 3) + k) & 3];
  /* The sparkles pulse between gold and rose. */
  const u32 hue = frame & 63;
  const u32 up = hue < 32 ? hue : 63 - hue;
  PAL_OBJ[16 + 1] = RGB15(31, 31, 28);
  PAL_OBJ[16 + 2] = RGB15(31, 26 - up / 2, 6 + up / 2);
  PAL_OBJ[16 + 3] = RGB15(31, 12 + up / 4, 10 + up / 3);

  set_sprite(0, player_x - 8, player_y - 8, 1, 0, 0);
  for (u32 i = 0; i < ORBITERS; ++i) {
    const u32 a = (u32)((s32)frame * 2 * orbit_dir) + i * (256 / ORBITERS);
    const s32 radius = 22 + ((sin256(frame * 3 + i * 40) * 4) >> 8);
    set_sprite(1 + i, player_x - 4 + ((cos256(a) * radius) >> 8), player_y - 4 + ((sin256(a) * radius) >> 8), 0, 4, 1);
  }
}
