/* The scene cartridge's C side: registers, its state and the routines the
 * game-shaped assembly calls. */
#ifndef SCENE_H
#define SCENE_H

#include "scene_layout.h"

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;

#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))
#define MEM8(a) (*(volatile u8*)(a))
#define MEM16(a) (*(volatile u16*)(a))
#define MEM32(a) (*(volatile u32*)(a))

#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BG0CNT REG16(0x04000008)
#define REG_BG2CNT REG16(0x0400000C)
#define REG_BG2PA REG16(0x04000020)
#define REG_BG2PB REG16(0x04000022)
#define REG_BG2PC REG16(0x04000024)
#define REG_BG2PD REG16(0x04000026)
#define REG_BG2X REG32(0x04000028)
#define REG_BG2Y REG32(0x0400002C)
#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)
#define REG_IE REG16(0x04000200)
#define REG_IME REG16(0x04000208)
#define IRQ_HANDLER REG32(0x03007FFC)

struct SceneState {
  u32 frame;
  s32 x, y;       /* world pixel at the picture's centre */
  u32 angle;      /* 256 to a turn */
  s32 window[4];  /* the ground window in VRAM: x0, x1, y0, y1 in tiles */
  u32 free_count; /* free tile slots */
  u32 last_distance;
  u32 variant;    /* the commands drawn last */
  u32 end_line;   /* VCOUNT as the last pass ended */
};
#define STATE ((volatile struct SceneState*)SCENE_STATE)

/* Fixed-address routines (routine.S). */
void scene_frame(volatile u32* distance);
u32 scene_ground_call(const u32* block, u32 free_count);
void scene_oam_copy(const void* shadow, volatile void* oam, u32 count);
void scene_projected(void* actor, void* sprite);

/* Called from the routine. */
void scene_camera_update(u32 previous);
void scene_set_ground(u32 word, u32 integer);
void scene_ground_window(void);
void scene_actors(void);
u32 scene_begin_objects(void);
u32 scene_draw_runs(const u8* packet, const u8* entry);
u32 scene_draw_runs_iwram(const u8* packet, const u8* entry);
void scene_commit_bitmap(void);
u32 scene_ground_update(const u32* args, u32 free_count);
u32 scene_ground_update_iwram(const u32* args, u32 free_count);

#endif
