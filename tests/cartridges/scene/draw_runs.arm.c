/* A command's pixels, as the build worked them out: runs of (offset,
 * count, bytes). Rectangles are drawn by the rectangle routine instead
 * (nonzero answer). ARM code in IWRAM, where a game keeps its inner loops:
 * from ROM in Thumb the pass overran its frame (the ROM side, in
 * routine.S, hands over). */
#include "scene.h"

__attribute__((section(".iwram"))) u32 scene_draw_runs_iwram(const u8* packet, const u8* entry) {
  if (packet[0] == 20) return 1;
  const u32 index = MEM32((u32)entry + ENTRY_INDEX);
  const u32 off = MEM8(SCENE_FAULT_BYTE) != 0 && MEM8(SCENE_FAULT_BYTE) - 1u == index ? 1 : 0;
  const u8* p = (const u8*)MEM32((u32)entry + ENTRY_RUNS);
  const u32 runs = MEM32((u32)entry + ENTRY_RUN_COUNT);
  for (u32 r = 0; r < runs; ++r) {
    const u32 start = (u32)(p[0] | p[1] << 8), n = (u32)(p[2] | p[3] << 8), at = start + off;
    const u32 fits = at + n <= 38400 ? n : (at < 38400 ? 38400 - at : 0);
    /* The bytes sit at the bitmap offset's alignment: whole words move as words. */
    const u8* from = p + 4 + (start & 3);
    volatile u8* to = (volatile u8*)(SCENE_BITMAP + at);
    u32 k = 0;
    if ((((u32)from ^ (u32)to) & 3) == 0) {
      for (; k < fits && ((u32)(to + k) & 3) != 0; ++k) to[k] = from[k];
      for (; k + 4 <= fits; k += 4) *(volatile u32*)(to + k) = *(const u32*)(from + k);
    }
    for (; k < fits; ++k) to[k] = from[k];
    p += 4 + (((start & 3) + n + 3) & ~3u);
  }
  return 0;
}

