@ The block-drawing routine of a field engine, as the tile sidecar calls
@ it: r0 the map header (unused here), r1 the ring cell of the block's
@ top-left tile, r2 and r3 the block's x and y. It draws the block's four
@ map entries into the three tilemaps whose pointers lie at 0x03001000,
@ entry (layer << 14) | ((x & 63) << 8) | ((y & 63) << 2) | corner, and
@ returns to LR.
    .syntax unified
    .section .header, "ax"
    .arm
    .global _start
_start:
    b       _start
    .space  0xBC                    @ header, filled by gba_header_fix

    .org    0x100                   @ 0x08000100
    .thumb
    .global draw_metatile
    .thumb_func
draw_metatile:
    push    {r4-r7}
    ldr     r4, =0x03001000         @ the three tilemap pointers
    lsls    r1, r1, #1              @ byte offset of the cell
    movs    r5, #63
    ands    r2, r5
    ands    r3, r5
    lsls    r2, r2, #8
    lsls    r3, r3, #2
    orrs    r2, r3                  @ the block's part of every entry
    movs    r7, #0                  @ layer
1:  ldr     r5, [r4]
    adds    r4, #4
    adds    r5, r5, r1
    lsls    r6, r7, #14
    orrs    r6, r2
    strh    r6, [r5]                @ top-left
    adds    r6, #1
    strh    r6, [r5, #2]            @ top-right
    adds    r5, #64                 @ one map row down
    adds    r6, #1
    strh    r6, [r5]                @ bottom-left
    adds    r6, #1
    strh    r6, [r5, #2]            @ bottom-right
    adds    r7, #1
    cmp     r7, #3
    blt     1b
    pop     {r4-r7}
    bx      lr
    .pool
