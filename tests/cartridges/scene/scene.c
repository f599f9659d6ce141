/* The scene cartridge: a world of affine ground under a camera that moves,
 * jumps, turns and changes its distance, objects drawn into the 240x160
 * object bitmap shown on background 0, and four sprites, all through a
 * routine laid out as the game's (routine.S). It runs for ever, one pass of
 * the routine per frame, waiting in VBlankIntrWait in between. */
#include "scene.h"

void devices_irq(void); /* tests/cartridges/common */

static const s16 kSine[256] = {
  0, 6, 13, 19, 25, 31, 38, 44, 50, 56, 62, 68, 74, 80, 86, 92,
  98, 104, 109, 115, 121, 126, 132, 137, 142, 147, 152, 157, 162, 167, 172, 177,
  181, 185, 190, 194, 198, 202, 206, 209, 213, 216, 220, 223, 226, 229, 231, 234,
  237, 239, 241, 243, 245, 247, 248, 250, 251, 252, 253, 254, 255, 255, 256, 256,
  256, 256, 256, 255, 255, 254, 253, 252, 251, 250, 248, 247, 245, 243, 241, 239,
  237, 234, 231, 229, 226, 223, 220, 216, 213, 209, 206, 202, 198, 194, 190, 185,
  181, 177, 172, 167, 162, 157, 152, 147, 142, 137, 132, 126, 121, 115, 109, 104,
  98, 92, 86, 80, 74, 68, 62, 56, 50, 44, 38, 31, 25, 19, 13, 6,
  0, -6, -13, -19, -25, -31, -38, -44, -50, -56, -62, -68, -74, -80, -86, -92,
  -98, -104, -109, -115, -121, -126, -132, -137, -142, -147, -152, -157, -162, -167, -172, -177,
  -181, -185, -190, -194, -198, -202, -206, -209, -213, -216, -220, -223, -226, -229, -231, -234,
  -237, -239, -241, -243, -245, -247, -248, -250, -251, -252, -253, -254, -255, -255, -256, -256,
  -256, -256, -256, -255, -255, -254, -253, -252, -251, -250, -248, -247, -245, -243, -241, -239,
  -237, -234, -231, -229, -226, -223, -220, -216, -213, -209, -206, -202, -198, -194, -190, -185,
  -181, -177, -172, -167, -162, -157, -152, -147, -142, -137, -132, -126, -121, -115, -109, -104,
  -98, -92, -86, -80, -74, -68, -62, -56, -50, -44, -38, -31, -25, -19, -13, -6,
};

#define WORLD_PIXELS (SCENE_WORLD_BLOCKS * 40)
#define WORLD_TILES (SCENE_WORLD_BLOCKS * 5)

static void copy32(u32 to, u32 from, u32 bytes) {
  for (u32 k = 0; k < bytes; k += 4) MEM32(to + k) = MEM32(from + k);
}

static void fill32(u32 to, u32 value, u32 bytes) {
  for (u32 k = 0; k < bytes; k += 4) MEM32(to + k) = value;
}

static void dma3(u32 from, u32 to, u32 control) {
  REG_DMA3SAD = from;
  REG_DMA3DAD = to;
  REG_DMA3CNT = control;
}

/* Folds a path coordinate into [lo, hi]: at an edge of the world the
 * camera turns back instead of coming out at the far side, which would
 * reload the whole ground window at once. */
static s32 fold(s32 v, s32 lo, s32 hi) {
  const s32 span = hi - lo;
  s32 t = (v - lo) % (2 * span);
  if (t < 0) t += 2 * span;
  return lo + (t <= span ? t : 2 * span - t);
}

/* The camera's path: it moves a little every frame, jumps every 97 frames,
 * turns in every other 40-frame stretch and breathes its distance between
 * 112.0 and 160.0. */
void scene_camera_update(u32 previous) {
  volatile struct SceneState* s = STATE;
  s->last_distance = previous;
  const u32 f = ++s->frame;
  const s32 jumps = (s32)(f / 97);
  s->x = fold(400 + 2 * (s32)f + 250 * jumps, 160, WORLD_PIXELS - 160);
  s->y = fold(500 + (s32)f - 120 * jumps, 160, WORLD_PIXELS - 160);
  if ((f / 40) & 1) s->angle = (s->angle + 2) & 255;
  const u32 t = f % 96;
  MEM32(SCENE_DISTANCE) = (112 + (t < 48 ? t : 96 - t)) << 16;
}

/* The ground's matrix from the two scaled distance reads: 1.0 at 128.0. */
void scene_set_ground(u32 word, u32 integer) {
  volatile struct SceneState* s = STATE;
  const s32 sx = (s32)(word >> 15), sy = (s32)(integer << 1);
  const s32 c = kSine[(s->angle + 64) & 255], n = kSine[s->angle & 255];
  const s32 pa = (c * sx) >> 8, pb = (-n * sx) >> 8, pc = (n * sy) >> 8, pd = (c * sy) >> 8;
  REG_BG2PA = (u16)pa;
  REG_BG2PB = (u16)pb;
  REG_BG2PC = (u16)pc;
  REG_BG2PD = (u16)pd;
  REG_BG2X = (u32)(s->x * 256 - (pa * 120 + pb * 80));
  REG_BG2Y = (u32)(s->y * 256 - (pc * 120 + pd * 80));
}

static s32 clamp_window(s32 centre) {
  s32 v = centre - 32;
  if (v < 0) v = 0;
  if (v > WORLD_TILES - 64) v = WORLD_TILES - 64;
  return v;
}

/* One axis of the window's way to where the camera wants it: at most
 * `most` tiles a pass. */
static s32 follow(s32 from, s32 to, s32 most) {
  if (to > from + most) return from + most;
  if (to < from - most) return from - most;
  return to;
}

/* The window keeps up with the camera's own pace (a tile every few frames)
 * at once; after a jump it catches up two tiles a pass on each axis, as a
 * game streaming its ground at full rate spreads the load, where reloading
 * it in one pass overran the frame by three to five. A pass that clears the
 * bitmap for the next variant leaves the window where it is. */
void scene_ground_window(void) {
  volatile struct SceneState* s = STATE;
  const s32 most = (s->frame / 8) % MEM32(SCENE_TABLE + 4) != s->variant ? 0 : 2;
  const s32 x0 = s->window[1] == s->window[0] ? clamp_window(s->x / 8)
                                              : follow(s->window[0], clamp_window(s->x / 8), most);
  const s32 y0 = s->window[3] == s->window[2] ? clamp_window(s->y / 8)
                                              : follow(s->window[2], clamp_window(s->y / 8), most);
  u32 block[13];
  block[0] = SCENE_SLOTS;
  block[1] = MEM32(SCENE_WORLD + 0x10);
  block[2] = 0x0600C000;
  block[3] = 0x0600B000;
  block[4] = SCENE_FREE_STACK;
  block[5] = (u32)x0;
  block[6] = (u32)(x0 + 64);
  block[7] = (u32)y0;
  block[8] = (u32)(y0 + 64);
  for (u32 k = 0; k < 4; ++k) block[9 + k] = (u32)s->window[k];
  s->free_count = scene_ground_call(block, s->free_count);
  s->window[0] = x0;
  s->window[1] = x0 + 64;
  s->window[2] = y0;
  s->window[3] = y0 + 64;
}

/* Four actors around the camera: each projected onto its sprite record,
 * then the records copied into OAM. */
void scene_actors(void) {
  volatile struct SceneState* s = STATE;
  for (u32 i = 0; i < SCENE_SPRITES; ++i) {
    const u32 actor = SCENE_ACTORS + i * 0x40, sprite = SCENE_OAM_SHADOW + i * 8;
    const u32 place = actor + 0x38 - 12;  /* P: the actor's position words */
    const s32 ax = s->x + (s32)(i * 40) - 60 + kSine[(s->frame * 2 + i * 64) & 255] / 16;
    const s32 ay = s->y + (s32)(i & 1) * 30 - 20;
    MEM32(place) = (u32)ax;
    MEM32(place + 4) = (u32)ay;
    MEM32(place + 8) = i;
    MEM32(actor + 0) = place;
    MEM32(actor + 4) = actor + 0x20;
    MEM32(actor + 8) = 0x100 + i;
    MEM32(actor + 0xC) = 0xA0 + i;
    MEM32(actor + 0x10) = s->frame;
    MEM32(actor + 0x18) = sprite;
    MEM32(actor + 0x1C) = 0;
    MEM16(actor + 0x20) = (u16)(i * 3);
    const s32 sx = 120 + (ax - s->x) - 8, sy = 80 + (ay - s->y) - 8;
    MEM16(sprite + 0) = (u16)((sy & 0xFF) | 0x2000);
    MEM16(sprite + 2) = (u16)((sx & 0x1FF) | 0x4000);
    MEM16(sprite + 4) = (u16)(3u << 10);
    MEM16(sprite + 6) = 0;
    scene_projected((void*)actor, (void*)sprite);
  }
  scene_oam_copy((const void*)SCENE_OAM_SHADOW, (volatile void*)0x07000000, SCENE_SPRITES);
}

/* The frame's commands: one of the variants chosen (every 8 frames the
 * next), its packets and object records laid out in work RAM. Returns the
 * number of commands. */
u32 scene_begin_objects(void) {
  static volatile u32 zero;
  volatile struct SceneState* s = STATE;
  const u32 variant = (s->frame / 8) % MEM32(SCENE_TABLE + 4);
  /* A variant's commands cover the same pixels every frame: the bitmap is
   * only cleared when the next one begins. */
  if (variant != s->variant) {
    s->variant = variant;
    zero = 0;
    dma3((u32)&zero, SCENE_BITMAP, 0x85000000u | (38400 / 4));
  }
  const u32 base = SCENE_TABLE + MEM32(SCENE_TABLE + 8 + 4 * variant);
  u32 count = MEM32(base);
  if (count > SCENE_MAX_COMMANDS) count = SCENE_MAX_COMMANDS;
  for (u32 i = 0; i < count; ++i) {
    const u32 entry = base + 4 + i * SCENE_ENTRY_SIZE;
    const u32 packet = SCENE_PACKETS + i * 72, object = SCENE_OBJECTS + i * 32;
    copy32(packet, entry, 72);
    MEM32(object + 0) = entry;
    MEM32(object + 4) = i;
    MEM32(object + 8) = variant;
    MEM32(object + 12) = 0x1000 + i;
    MEM32(SCENE_CALLS + i * 12 + 0) = entry;
    MEM32(SCENE_CALLS + i * 12 + 4) = packet;
    MEM32(SCENE_CALLS + i * 12 + 8) = object;
  }
  return count;
}

/* The bitmap's tiles into background 0's character block; the line the
 * pass ends on is kept (how much of its frame the pass took). */
void scene_commit_bitmap(void) {
  dma3(SCENE_BITMAP, 0x06000000, 0x84000000u | (38400 / 4));
  STATE->end_line = REG_VCOUNT;
}

static void scene_setup(void) {
  REG16(0x04000204) = 0x4317; /* the game's cartridge waits: 3/1, prefetch */
  REG_DISPCNT = 0x0080;
  copy32(0x05000000, SCENE_PALETTE, 1024);
  copy32(0x06010000, SCENE_SPRITE_TILES, 256);
  for (u32 k = 0; k < 128; ++k) {
    MEM32(0x07000000 + 8 * k) = 0x0200;
    MEM32(0x07000004 + 8 * k) = 0;
  }
  /* Background 0: the object bitmap, 30x20 tiles of 256 colours. */
  fill32(0x0600A800, 0, 2048);
  for (u32 r = 0; r < 20; ++r)
    for (u32 c = 0; c < 30; ++c) MEM16(0x0600A800 + 2 * (r * 32 + c)) = (u16)(r * 30 + c);
  /* Background 2: the ground window, empty until the first pass. */
  fill32(0x0600B000, 0, 0x5000);
  fill32(SCENE_BITMAP, 0, 38400);
  fill32(SCENE_WORLD, 0, 0x40);
  MEM32(SCENE_WORLD + 0x00) = SCENE_WORLD_BLOCKS * 64;
  MEM32(SCENE_WORLD + 0x04) = SCENE_WORLD_BLOCKS * 64;
  MEM32(SCENE_WORLD + 0x08) = SCENE_BLOCK_MAP;
  MEM32(SCENE_WORLD + 0x0C) = SCENE_BLOCK_TABLE;
  MEM32(SCENE_WORLD + 0x10) = SCENE_TILE_PIXELS;
  MEM32(SCENE_WORLD + 0x1C) = SCENE_WORLD_SHIFT;
  MEM32(SCENE_WORLD + 0x2C) = 0x0800C001;  /* 0x0201CE84 */
  MEM32(SCENE_WORLD + 0x38) = 0x0800C101;  /* 0x0201CE90 */
  MEM32(SCENE_WORLD + 0x3C) = 0x0800C201;  /* 0x0201CE94 */
  MEM32(SCENE_CALLBACK_A) = 0x0800C301;
  fill32(SCENE_RESIDENCE, 0xFFFFFFFFu, 0x100);
  fill32(SCENE_SLOTS, 0, 0x400);
  for (u32 k = 0; k < 255; ++k) MEM8(SCENE_FREE_STACK + k) = (u8)(k + 1);
  MEM8(SCENE_FREE_STACK + 255) = 0;
  copy32(SCENE_TEXTURE, SCENE_TRI_TEXTURE, 4096);
  copy32(SCENE_RECT_COPY, SCENE_RECT_ROM, SCENE_RECT_SIZE);
  MEM32(SCENE_BITMAP_BASE_WORD) = SCENE_BITMAP;
  volatile struct SceneState* s = STATE;
  s->frame = 0;
  s->x = 400;
  s->y = 500;
  s->angle = 0;
  s->variant = ~0u;
  s->end_line = 0;
  const s32 x0 = clamp_window(s->x / 8), y0 = clamp_window(s->y / 8);
  s->window[0] = x0;  /* an empty window where the first one opens */
  s->window[1] = x0;
  s->window[2] = y0;
  s->window[3] = y0;
  s->free_count = 255;
  MEM32(SCENE_DISTANCE) = 0x00800000;
  REG_BG0CNT = 0x1580;
  REG_BG2CNT = 0xB68F;
  REG_DISPCNT = 0x1541; /* mode 1, backgrounds 0 and 2, sprites (1D) */
  IRQ_HANDLER = (u32)devices_irq;
  REG_DISPSTAT = 0x0008;
  REG_IE = 0x0001;
  REG_IME = 1;
}

int main(void) {
  scene_setup();
  for (;;) {
    scene_frame((volatile u32*)SCENE_DISTANCE);
    __asm__ volatile("swi 0x05" ::: "r0", "r1", "r2", "r3", "memory");
  }
}
