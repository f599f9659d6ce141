/* Registers and helpers shared by the device cartridges: an interrupt
 * handler that counts every acknowledged source (devices_irq.arm.c) and
 * waits on the picture unit's line counter. */
#ifndef KORVANE_DEVICES_H
#define KORVANE_DEVICES_H

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

#define REG16(a) (*(volatile u16*)(a))
#define REG32(a) (*(volatile u32*)(a))

#define REG_DISPCNT REG16(0x04000000u)
#define REG_DISPSTAT REG16(0x04000004u)
#define REG_VCOUNT REG16(0x04000006u)
#define REG_IE REG16(0x04000200u)
#define REG_IF REG16(0x04000202u)
#define REG_IME REG16(0x04000208u)

#define DMA_SAD(x) REG32(0x040000B0u + 12u * (x))
#define DMA_DAD(x) REG32(0x040000B4u + 12u * (x))
#define DMA_CNT(x) REG32(0x040000B8u + 12u * (x))
#define DMA_CNT_L(x) REG16(0x040000B8u + 12u * (x))
#define DMA_CNT_H(x) REG16(0x040000BAu + 12u * (x))

#define TM_CNT_L(x) REG16(0x04000100u + 4u * (x))
#define TM_CNT_H(x) REG16(0x04000102u + 4u * (x))

#define IRQ_VBLANK 0x0001u
#define IRQ_HBLANK 0x0002u
#define IRQ_TIMER(x) (0x0008u << (x))
#define IRQ_SERIAL 0x0080u
#define IRQ_DMA(x) (0x0100u << (x))
#define IRQ_KEYPAD 0x1000u

/* Interrupts taken per source bit (0..13), counted by the handler. */
extern volatile u32 g_irq_count[14];

/* Installs the counting handler, clears the counts (with a DMA 3 fill, as a
 * game clears its work RAM) and pending flags and enables the interrupts in
 * `ie` (IME on). Returns 0, or 99 when the fill left a count standing. */
int devices_irq_install(u16 ie);

/* `words` words at `dst` set to `value` by DMA 3; returns when done. */
void dma3_fill32(volatile void* dst, u32 value, u32 words);

static inline void wait_line(u32 line) {
  while (REG_VCOUNT != line) {
  }
}

/* The start of the next VBlank (line 160). */
static inline void wait_vblank_start(void) {
  while (REG_VCOUNT == 160) {
  }
  wait_line(160);
}

#endif
