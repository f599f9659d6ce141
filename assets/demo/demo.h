/* Shared definitions of the demo cartridge: console registers and the
 * routines demo.c drives each frame. */
#ifndef KORVANE_DEMO_H
#define KORVANE_DEMO_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef short s16;
typedef unsigned char u8;
typedef signed char s8;

#define REG8(a) (*(volatile u8*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

#define REG_DISPCNT REG16(0x04000000)
#define REG_DISPSTAT REG16(0x04000004)
#define REG_BG0CNT REG16(0x04000008)
#define REG_BG1CNT REG16(0x0400000A)
#define REG_BG2CNT REG16(0x0400000C)
#define REG_BG0HOFS REG16(0x04000010)
#define REG_BG0VOFS REG16(0x04000012)
#define REG_BG1HOFS REG16(0x04000014)
#define REG_BG1VOFS REG16(0x04000016)
#define REG_SOUND2CNT_L REG16(0x04000068)
#define REG_SOUND2CNT_H REG16(0x0400006C)
#define REG_SOUNDCNT_L REG16(0x04000080)
#define REG_SOUNDCNT_H REG16(0x04000082)
#define REG_SOUNDCNT_X REG16(0x04000084)
#define REG_DMA1SAD REG32(0x040000BC)
#define REG_DMA1DAD REG32(0x040000C0)
#define REG_DMA1CNT_L REG16(0x040000C4)
#define REG_DMA1CNT_H REG16(0x040000C6)
#define REG_TM0CNT_L REG16(0x04000100)
#define REG_TM0CNT_H REG16(0x04000102)
#define REG_KEYINPUT REG16(0x04000130)
#define REG_IE REG16(0x04000200)
#define REG_WAITCNT REG16(0x04000204)
#define REG_IME REG16(0x04000208)

#define FIFO_A_ADDR 0x040000A0u
#define PAL_BG ((volatile u16*)0x05000000)
#define PAL_OBJ ((volatile u16*)0x05000200)
#define VRAM_BG ((volatile u32*)0x06000000)
#define VRAM_OBJ ((volatile u32*)0x06010000)
#define OAM ((volatile u16*)0x07000000)
#define SRAM ((volatile u8*)0x0E000000)

#define KEY_A 0x001
#define KEY_B 0x002
#define KEY_SELECT 0x004
#define KEY_START 0x008
#define KEY_RIGHT 0x010
#define KEY_LEFT 0x020
#define KEY_UP 0x040
#define KEY_DOWN 0x080

#define RGB15(r, g, b) ((u16)((r) | ((g) << 5) | ((b) << 10)))

/* Waits in the BIOS, halted, for the next VBlank interrupt. */
static inline void vblank_intr_wait(void) { __asm__ volatile("svc #5" ::: "r0", "r1", "r2", "r3", "memory"); }

/* One full turn is 256 steps; values in 1/256. */
s32 sin256(u32 angle);
static inline s32 cos256(u32 angle) { return sin256(angle + 64); }

/* demo_gfx.c */
void gfx_init(void);
/* Scroll, palette animation and sprites for frame `frame`, written during
 * VBlank. */
void gfx_vblank(u32 frame, s32 player_x, s32 player_y, s32 orbit_dir);
void gfx_text(u32 column, u32 row, const char* text);
void gfx_number(u32 column, u32 row, u32 value, u32 digits);

/* demo_sound.c */
void sound_init(void);
/* Restarts the stream on the buffer filled last frame; call first in VBlank. */
void sound_vblank(void);
/* Fills the buffer for the next frame. */
void sound_fill(u32 frame, u32 octave_up);
/* A short tone on the square-wave channel, frequency in Hz. */
void sound_tone(u32 hz);

#endif
