@ The game-shaped part of the scene cartridge: the camera and scene routine
@ at the game's addresses, so that the renderer's hooks meet the PCs,
@ registers and frames they expect. Section .scene_fixed starts at
@ 0x08009000 (scene.ld); every .org below is an offset from there.
#include "scene_layout.h"

    .syntax unified
    .section .scene_fixed, "ax"
    .thumb

@ void scene_frame(volatile u32* distance): r0 = 0x0300001C.
    .org 0x386
    .global scene_frame
    .type scene_frame, %function
    .thumb_func
scene_frame:
    push    {r4-r7, lr}                 @ 0x08009386: the routine's entry
    ldr     r4, [r0]                    @ 0x08009388: the camera update's read
    movs     r5, r0
    movs     r0, r4
    bl      scene_camera_update
    ldr     r6, =SCENE_DISTANCES
    b       1f
    .pool
    .org 0x5B2
1:  ldr     r0, [r5]                    @ 0x080095B2
    str     r0, [r6, #0]
    b       2f
    .org 0x634
2:  ldr     r0, [r5]                    @ 0x08009634
    str     r0, [r6, #4]
    bl      3f                          @ past 0x08009E26, never run here
    .org 0xE34
3:  ldr     r0, [r5]                    @ 0x08009E34
    str     r0, [r6, #8]
    b       4f
    .org 0xEB2
4:  ldr     r0, [r5]                    @ 0x08009EB2
    str     r0, [r6, #12]
    bl      5f
    .org 0x42DA
5:  adds    r1, r5, #2
    ldrh    r0, [r1]                    @ 0x0800D2DC: the integer part
    str     r0, [r6, #16]
    b       6f
    .org 0x4306
6:  ldr     r0, [r5]                    @ 0x0800D306: the ground's scale
    str     r0, [r6, #20]
    ldr     r1, [r6, #16]
    bl      scene_set_ground
    bl      scene_ground_window
    bl      scene_actors
    b       scene_draw

@ The scene drawing: one call of the drawing routine per command, from
@ 0x0800D526 (so its frame holds 0x0800D52B at +0x54).
    .org 0x43D4
scene_draw:
    bl      scene_begin_objects         @ 0x0800D3D4: drawing begins
    movs     r7, r0
    ldr     r6, =SCENE_CALLS
7:  cmp     r7, #0
    bne     20f
    b       8f
20: ldr     r0, [r6, #0]
    ldr     r1, [r6, #4]
    ldr     r4, [r6, #8]
    b       9f
    .pool
    .org 0x4526
9:  bl      draw_object                 @ 0x0800D526
    adds    r6, #12
    subs    r7, #1
    b       7b
8:  b       10f
    .org 0x453A
10: bl      scene_commit_bitmap         @ 0x0800D53A: drawing ends
    pop     {r4-r7}                     @ 0x0800D53E: the routine's end
    pop     {r3}
    bx      r3

@ The drawing routine: r0 = the command's table entry (ROM), r1 = its
@ packet in work RAM, r4 = the drawn object's record.
    .org 0x4B80
    .thumb_func
draw_object:
    push    {r4-r7, lr}
    sub     sp, #0x44
    movs     r6, r0
    movs     r4, r1
    ldr     r2, [r6, #ENTRY_ORIENTATION]
    str     r2, [sp, #0x20]
    ldr     r2, [r6, #ENTRY_MIRROR]
    str     r2, [sp, #0x24]
    str     r6, [sp, #0x28]
    ldr     r2, [r6, #ENTRY_TEXTURE_TABLE]
    str     r2, [sp, #0x2C]
    ldr     r2, [r6, #ENTRY_TEXTURE]
    str     r2, [sp, #0x30]
    mov     r2, r10
    str     r2, [sp, #0x38]
    mov     r2, r11
    str     r2, [sp, #0x3C]
    b       11f
    .org 0x4BD4
11: movs     r0, r4                      @ 0x0800DBD4: the packet is handed over
    movs     r1, r6
    bl      scene_draw_runs
    b       12f
    .org 0x4E9C
12: movs     r5, r0                      @ 0x0800DE9C
    cmp     r5, #0
    bne     21f
    b       14f
21:
    ldr     r3, [r6, #ENTRY_RUN_COUNT]  @ the rectangle's row shift
    lsls    r3, r3, #7
    ldr     r2, =SCENE_ROW_INSTRUCTION
    orrs    r3, r2
    ldr     r2, =SCENE_RECT_ROW_WORD
    str     r3, [r2]
    ldr     r1, =SCENE_RECT_COORDS
    ldr     r2, =SCENE_RECT_POSITIONS
    movs    r3, #0
13: ldr     r0, [r6, #ENTRY_INDEX]      @ coordinates and positions, word by word
    adds    r6, #4
    str     r0, [r1, r3]
    ldr     r0, [r6, #(ENTRY_POSITIONS - 4)]
    str     r0, [r2, r3]
    adds    r3, #4
    cmp     r3, #16
    bne     13b
    subs    r6, #16
    ldr     r0, [r6, #ENTRY_RUNS]       @ texel base
    mov     r10, r2
    mov     r11, r1
    ldr     r3, =SCENE_RECT_ENTRY
    mov     r12, r3
    b       15f
    .pool
    .org 0x4FEA
15: bl      rect_veneer                 @ 0x0800DFEA, returns to 0x0800DFEE
14: ldr     r3, =SCENE_DISTANCE
    ldr     r6, =SCENE_DISTANCES
    b       16f
    .pool
    .org 0x5052
16: ldr     r0, [r3]                    @ 0x0800E052
    str     r0, [r6, #24]
    b       17f
    .org 0x5500
17: ldr     r0, [r3]                    @ 0x0800E500
    str     r0, [r6, #28]
    ldr     r2, [sp, #0x38]
    mov     r10, r2
    ldr     r2, [sp, #0x3C]
    mov     r11, r2
    add     sp, #0x44
    pop     {r4-r7}
    pop     {r3}
    bx      r3
rect_veneer:
    bx      r12

@ u32 scene_ground_call(const u32 block[13], u32 free): the block goes on
@ the stack, the free count in r10, as the game's caller leaves them.
    .org 0x6000
    .global scene_ground_call
    .type scene_ground_call, %function
    .thumb_func
scene_ground_call:
    push    {r4-r7, lr}
    mov     r4, r10
    push    {r4}
    sub     sp, #52
    mov     r2, sp
    movs    r3, #13
18: ldmia   r0!, {r4}
    stmia   r2!, {r4}
    subs    r3, #1
    bne     18b
    mov     r10, r1
    bl      ground_update
    mov     r0, r10
    add     sp, #52
    pop     {r4}
    mov     r10, r4
    pop     {r4-r7}
    pop     {r3}
    bx      r3

@ The ground-window update: r13 = its 13 argument words, r10 = free slots.
    .org 0x7712
    .thumb_func
ground_update:
    mov     r0, sp                      @ 0x08010712
    mov     r1, r10
    push    {lr}
    bl      scene_ground_update
    mov     r10, r0
    pop     {r3}
    mov     lr, r3
    ldr     r3, =ground_update_resume + 1
    bx      r3
    .pool
    .org 0x824C
ground_update_resume:
    bx      lr                          @ 0x0801124C

@ void scene_oam_copy(const void* shadow, volatile void* oam, u32 count)
    .org 0x97FC
    .global scene_oam_copy
    .type scene_oam_copy, %function
    .thumb_func
scene_oam_copy:
    push    {r4, r5, lr}
    movs     r4, r2
    movs     r2, r0
    movs     r3, r1
19: ldr     r0, [r2]                    @ 0x08012804: one OAM entry
    ldr     r1, [r2, #4]
    str     r0, [r3]
    str     r1, [r3, #4]
    adds    r2, #8
    adds    r3, #8
    subs    r4, #1
    bne     19b
    pop     {r4, r5}
    pop     {r3}
    bx      r3

@ void scene_projected(void* actor, void* sprite)
    .org 0xBA70
    .global scene_projected
    .type scene_projected, %function
    .thumb_func
scene_projected:
    push    {r6, r7, lr}
    movs     r6, r0
    movs     r7, r1
    movs     r0, r6                      @ 0x08014A76: an actor was projected
    pop     {r6, r7}
    pop     {r3}
    bx      r3

@ The rectangle raster, ARM, copied to 0x030006D4 at start. r0 = texels,
@ r1 = [ua, va, ub, vb], r2 = [x0, y0, x1, y1]; returns through
@ 0x030007B0 with the flags Z and C, or N and C for a rectangle wholly
@ below the picture. The word at 0x030007FC is its row instruction, which
@ the caller patches with the texture's row shift.
    .section .scene_rect, "ax"
    .arm
    .global scene_rect_rom
scene_rect_rom:
    .word   0
recip_literal:
    .word   0x08C9A528                  @ 0x030006D8
    .org    0x1C
rect_entry:                             @ 0x030006F0
    ldr     r12, recip_literal
    ldmia   r2, {r4-r7}                 @ x0 y0 x1 y1
    ldmia   r1, {r8-r11}                @ ua va ub vb
    mov     r1, r0
    subs    r0, r6, r4                  @ dx
    beq     done_zc
    subs    r2, r7, r5                  @ h
    ble     done_zc
    add     r3, r12, r2, lsl #1
    ldrh    r3, [r3]                    @ 1/h, before clipping
    cmp     r7, #160
    blt     1f
    sub     r7, r7, #159
    subs    r2, r2, r7
    bgt     1f
    cmp     r5, #160
    blt     done_zc
    b       done_nc
1:  sub     r11, r11, r9
    mul     r7, r11, r3                 @ dv
    mov     r9, r9, lsl #16             @ v
    sub     r11, r10, r8                @ ub - ua
    cmp     r0, #0
    rsblt   r0, r0, #0                  @ n
    movlt   r4, r6                      @ the left end
    movlt   r8, r10
    add     r3, r12, r0, lsl #1
    ldrh    r3, [r3]                    @ 1/n
    mul     r12, r11, r3                @ du
    rsblt   r12, r12, #0
    mov     r8, r8, lsl #16             @ u at the left end
    b       rect_setup
    .org    0xD0
done_zc:                                @ 0x030007A4
    msr     cpsr_f, #0x60000000
    b       rect_exit
done_nc:
    msr     cpsr_f, #0xA0000000
rect_exit:                              @ 0x030007B0
    bx      lr
rect_setup:
    orr     r10, r0, r2, lsl #8         @ rows << 8 | n
    mov     r11, #0x03000000
    ldr     r11, [r11, #0x38]           @ the bitmap
    mov     r3, r5, lsr #3
    rsb     r3, r3, r3, lsl #4
    add     r11, r11, r3, lsl #7        @ + (y / 8) * 1920
    and     r3, r5, #7
    add     r11, r11, r3, lsl #3
    mov     r3, r4, lsr #3
    add     r11, r11, r3, lsl #6
    and     r3, r4, #7
    add     r11, r11, r3
    mov     r4, r12                     @ du
    mov     r12, r8                     @ u at the left end
    mov     r8, r9                      @ v
    mov     r9, r7                      @ dv
    b       row
    .org    0x124
row:                                    @ 0x030007F8
    mov     r0, r8, asr #16
    add     r3, r1, r0, lsl #5          @ 0x030007FC, patched
    mov     r5, r12
    mov     r6, r11
    and     r7, r10, #0xFF
2:  ldrb    r0, [r3, r5, asr #16]
    strb    r0, [r6]
    add     r5, r5, r4
    and     r2, r6, #7
    cmp     r2, #7
    addeq   r6, r6, #57
    addne   r6, r6, #1
    subs    r7, r7, #1
    bne     2b
    add     r8, r8, r9
    mov     r2, r11, lsr #3
    and     r2, r2, #7
    cmp     r2, #7
    addeq   r11, r11, #0x740
    addeq   r11, r11, #8
    addne   r11, r11, #8
    sub     r10, r10, #0x100
    cmp     r10, #0x100
    bhs     row
    b       done_zc
    .org    SCENE_RECT_SIZE

@ u32 scene_draw_runs(const u8* packet, const u8* entry): hands over to the
@ ARM copy in IWRAM and comes back in Thumb.
    .section .text.draw_runs_call, "ax"
    .thumb
    .global scene_draw_runs
    .type scene_draw_runs, %function
    .thumb_func
scene_draw_runs:
    push    {r4, lr}
    ldr     r4, =scene_draw_runs_iwram
    bl      30f
    pop     {r4}
    pop     {r1}
    bx      r1
30: bx      r4
    .pool

@ u32 scene_ground_update(const u32* args, u32 free_count): the same hand-over.
    .section .text.ground_update_call, "ax"
    .thumb
    .global scene_ground_update
    .type scene_ground_update, %function
    .thumb_func
scene_ground_update:
    push    {r4, lr}
    ldr     r4, =scene_ground_update_iwram
    bl      31f
    pop     {r4}
    pop     {r1}
    bx      r1
31: bx      r4
    .pool
