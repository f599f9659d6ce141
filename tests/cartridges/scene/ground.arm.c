/* The game's ground-window update, as the guest runs it when nothing
 * replaces it: keeps the 64x64-tile window of the affine ground in video
 * RAM in step with the camera. args holds the 13 argument words: the slot
 * records, the tile pixels, the tile slots, the screen map, the free-slot
 * stack, the new window (x0, x1, y0, y1) and the old one. */
#include "scene.h"

/* ARM code in IWRAM, as the drawing's (the ROM side, in routine.S, hands
 * over): with both in ROM the passes that stream tiles overran their frame. */
#pragma clang section text=".iwram"

static const u32* g_args;
static u32 g_free;

static u32 tile_of(s32 x, s32 y) {
  const u32 bx = MEM8(SCENE_BLOCK_COORDS + (u32)x), by = MEM8(SCENE_BLOCK_COORDS + (u32)y);
  const u32 px = MEM8(SCENE_BLOCK_PLACES + (u32)x), py = MEM8(SCENE_BLOCK_PLACES + (u32)y);
  const u32 map = MEM32(SCENE_WORLD + 8), table = MEM32(SCENE_WORLD + 12), shift = MEM32(SCENE_WORLD + 0x1C);
  const u32 block = MEM16(map + 2 * ((by << shift) + bx));
  return MEM16(table + block * 50 + 10 * py + 2 * px);
}

/* Video RAM takes no byte writes: the map cell goes in through its halfword. */
static void set_cell(s32 x, s32 y, u32 slot) {
  const u32 a = g_args[3] + (u32)(y & 63) * 64 + (u32)(x & 63);
  volatile u16* h = (volatile u16*)(a & ~1u);
  *h = (a & 1) ? (u16)((*h & 0x00FF) | slot << 8) : (u16)((*h & 0xFF00) | slot);
}

static void release(s32 x, s32 y) {
  const u32 tile = tile_of(x, y);
  const u32 slot = MEM16(SCENE_RESIDENCE + 2 * tile);
  if (slot == 0xFFFF) return;
  const u32 record = g_args[0] + slot * 4;
  const u32 count = MEM16(record);
  MEM16(record) = (u16)(count - 1);
  if (count == 1) {
    MEM8(g_args[4] + g_free) = (u8)slot;
    ++g_free;
    MEM16(SCENE_RESIDENCE + 2 * tile) = 0xFFFF;
  }
}

static void acquire(s32 x, s32 y) {
  const u32 tile = tile_of(x, y);
  u32 slot = MEM16(SCENE_RESIDENCE + 2 * tile);
  if (slot != 0xFFFF) {
    MEM16(g_args[0] + slot * 4) = (u16)(MEM16(g_args[0] + slot * 4) + 1);
  } else {
    if (g_free == 0) {
      set_cell(x, y, 0);
      return;
    }
    --g_free;
    slot = MEM8(g_args[4] + g_free);
    const u32 ime = REG_IME;
    REG_IME = 0;
    REG_DMA3SAD = g_args[1] + tile * 64;
    REG_DMA3DAD = g_args[2] + slot * 64;
    REG_DMA3CNT = 0x84000010;
    REG_IME = (u16)ime;
    MEM16(g_args[0] + slot * 4) = 1;
    MEM16(SCENE_RESIDENCE + 2 * tile) = (u16)slot;
  }
  set_cell(x, y, slot);
}

typedef void (*CellOp)(s32, s32);

static void columns(s32 x0, s32 x1, s32 y0, s32 y1, CellOp op) {
  for (s32 x = x0; x < x1; ++x)
    for (s32 y = y0; y < y1; ++y) op(x, y);
}

static void rows(s32 x0, s32 x1, s32 y0, s32 y1, CellOp op) {
  for (s32 y = y0; y < y1; ++y)
    for (s32 x = x0; x < x1; ++x) op(x, y);
}

u32 scene_ground_update_iwram(const u32* args, u32 free_count) {
  g_args = args;
  g_free = free_count;
  const s32 nx0 = (s32)args[5], nx1 = (s32)args[6], ny0 = (s32)args[7], ny1 = (s32)args[8];
  const s32 ox0 = (s32)args[9], ox1 = (s32)args[10], oy0 = (s32)args[11], oy1 = (s32)args[12];
  const s32 ix0 = ox0 > nx0 ? ox0 : nx0, ix1 = ox1 < nx1 ? ox1 : nx1;
  columns(ox0, nx0, oy0, oy1, release);
  columns(nx1, ox1, oy0, oy1, release);
  rows(ix0, ix1, oy0, ny0, release);
  rows(ix0, ix1, ny1, oy1, release);
  rows(ix0, ix1, ny0, oy0, acquire);
  rows(ix0, ix1, oy1, ny1, acquire);
  columns(nx0, ox0, ny0, ny1, acquire);
  columns(ox1, nx1, ny0, ny1, acquire);
  return g_free;
}
