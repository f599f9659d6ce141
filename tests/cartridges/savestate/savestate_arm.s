@ ARM side of the savestate cartridge: the interrupt handler the BIOS calls
@ through 0x03FFFFFC, the BIOS wait it uses, and the routine it keeps in
@ IWRAM with the replacement it copies over it.
    .syntax unified
    .text
    .arm

@ Acknowledges what is pending, reports it to the BIOS's wait flags and
@ counts VBlank and timer 1 interrupts.
    .global irq_handler
    .type   irq_handler, %function
irq_handler:
    mov     r0, #0x04000000
    ldr     r1, [r0, #0x200]
    and     r1, r1, r1, lsr #16     @ IE AND IF
    add     r2, r0, #0x200
    strh    r1, [r2, #2]            @ acknowledge
    ldrh    r2, [r0, #-8]
    orr     r2, r2, r1
    strh    r2, [r0, #-8]
    ldr     r3, =irq_counts
    tst     r1, #0x01
    ldrne   r2, [r3]
    addne   r2, r2, #1
    strne   r2, [r3]
    tst     r1, #0x10
    ldrne   r2, [r3, #4]
    addne   r2, r2, #1
    strne   r2, [r3, #4]
    bx      lr
    .pool

@ The replacement of iwram_step: the same size, adding 3 instead of 1 and
@ mixing in a different constant.
    .global iwram_step_v2
    .type   iwram_step_v2, %function
iwram_step_v2:
    ldr     r1, [r0]
    add     r1, r1, #3
    eor     r1, r1, r1, lsl #7
    str     r1, [r0]
    bx      lr
    .global iwram_step_v2_end
iwram_step_v2_end:

    .thumb
    .global bios_vblank_intr_wait
    .type   bios_vblank_intr_wait, %function
    .thumb_func
bios_vblank_intr_wait:
    svc     #5
    bx      lr

@ Copied to IWRAM by crt0; main overwrites it with iwram_step_v2 later.
    .section .iwram, "awx"
    .arm
    .global iwram_step
    .type   iwram_step, %function
iwram_step:                         @ r0: pointer to the accumulator
    ldr     r1, [r0]
    add     r1, r1, #1
    eor     r1, r1, r1, lsr #3
    str     r1, [r0]
    bx      lr

    .bss
    .balign 4
    .global irq_counts
irq_counts:
    .space  8                       @ VBlank, timer 1
