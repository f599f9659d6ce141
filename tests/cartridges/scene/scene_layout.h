/* Where the scene cartridge keeps its data: the game's own addresses where
 * the renderer's hooks read them, our own elsewhere. Shared by the
 * cartridge's C and assembly and by the host tool that fills its ROM. */
#ifndef SCENE_LAYOUT_H
#define SCENE_LAYOUT_H

/* Internal work RAM: the camera distance (16.16), the object bitmap's base
 * word, the rectangle routine's copy and its patched row instruction. */
#define SCENE_DISTANCE 0x0300001C
#define SCENE_BITMAP_BASE_WORD 0x03000038
#define SCENE_RECT_COPY 0x030006D4
#define SCENE_RECT_ENTRY 0x030006F0
#define SCENE_RECT_ROW_WORD 0x030007FC
#define SCENE_RECT_ROM 0x08069404
#define SCENE_RECT_SIZE 0xE0C
#define SCENE_ROW_INSTRUCTION 0xE0813000

/* External work RAM. */
#define SCENE_TEXTURE 0x02010000     /* 64x64 texels of the triangles and quads */
#define SCENE_SLOTS 0x02018000       /* 256 slot records of 4 bytes */
#define SCENE_FREE_STACK 0x02018400  /* 256 bytes */
#define SCENE_CALLBACK_A 0x0201AAA0
#define SCENE_RESIDENCE 0x0201AEFC   /* one halfword per world tile */
#define SCENE_WORLD 0x0201CE58       /* W, H, block map, block table, tiles, .., S at +0x1C */
#define SCENE_PACKETS 0x02020000     /* one 72-byte packet buffer per command */
#define SCENE_OBJECTS 0x02021000     /* one 32-byte object record per command */
#define SCENE_CALLS 0x02021800       /* entry, packet, object per command */
#define SCENE_OAM_SHADOW 0x02022000  /* 8 bytes per sprite */
#define SCENE_ACTORS 0x02022100      /* 0x40 bytes per actor */
#define SCENE_RECT_COORDS 0x02022400
#define SCENE_RECT_POSITIONS 0x02022410
#define SCENE_DISTANCES 0x02022500   /* what the scaled reads answered */
#define SCENE_STATE 0x02022600
#define SCENE_BITMAP 0x02036A00
/* A nonzero byte k here draws command k - 1 one pixel off. */
#define SCENE_FAULT_BYTE 0x0203FF00

/* ROM, filled by the host tool after the link. */
#define SCENE_TABLE 0x08300000       /* "SCN1", variants, offsets, entries */
#define SCENE_RUNS 0x08310000
#define SCENE_TRI_TEXTURE 0x08380000 /* 4096 bytes, copied to SCENE_TEXTURE */
#define SCENE_PALETTE 0x08390000     /* 256 background colours, then 256 sprite colours */
#define SCENE_SPRITE_TILES 0x08391000 /* one 16x16 sprite, 256 colours */
#define SCENE_BLOCK_MAP 0x08400000
#define SCENE_BLOCK_TABLE 0x08401000
#define SCENE_TILE_PIXELS 0x08402000
#define SCENE_BLOCK_COORDS 0x08CA3728
#define SCENE_BLOCK_PLACES 0x08CA3C28
#define SCENE_RECT_TEXTURE_TABLE 0x08200000

#define SCENE_WORLD_BLOCKS 32        /* 32x32 blocks of 5x5 tiles */
#define SCENE_WORLD_SHIFT 5
#define SCENE_TILE_COUNT 64
#define SCENE_VARIANTS 4
#define SCENE_MAX_COMMANDS 16
#define SCENE_ENTRY_SIZE 128
#define SCENE_SPRITES 4

/* Entry of the command table (SCENE_ENTRY_SIZE bytes). */
#define ENTRY_PACKET 0
#define ENTRY_ORIENTATION 72
#define ENTRY_MIRROR 76
#define ENTRY_TEXTURE_TABLE 80
#define ENTRY_TEXTURE 84
#define ENTRY_RUNS 88       /* rectangle: texel base */
#define ENTRY_RUN_COUNT 92  /* rectangle: row shift */
#define ENTRY_INDEX 96      /* rectangle: texture coordinates */
#define ENTRY_POSITIONS 112 /* rectangle only */

#endif
