@ ARM side of the bios_irq cartridge: the interrupt handler the BIOS calls
@ through 0x03FFFFFC, and the software-interrupt calls main makes.
    .syntax unified
    .text
    .arm

@ Acknowledges what is pending, reports it to the BIOS's wait flags at
@ 0x03007FF8 and counts VBlank and timer 0 interrupts.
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
    tst     r1, #0x08
    ldrne   r2, [r3, #4]
    addne   r2, r2, #1
    strne   r2, [r3, #4]
    bx      lr
    .pool

    .thumb
    .global bios_vblank_intr_wait
    .type   bios_vblank_intr_wait, %function
    .thumb_func
bios_vblank_intr_wait:
    svc     #5
    bx      lr

    .global bios_intr_wait
    .type   bios_intr_wait, %function
    .thumb_func
bios_intr_wait:                     @ r0 discard old flags, r1 the flags to wait for
    svc     #4
    bx      lr

    .global bios_div
    .type   bios_div, %function
    .thumb_func
bios_div:                           @ r0 / r1; the remainder to *r2
    push    {r4}
    adds    r4, r2, #0
    svc     #6
    str     r1, [r4]
    pop     {r4}
    bx      lr

    .global bios_sqrt
    .type   bios_sqrt, %function
    .thumb_func
bios_sqrt:
    svc     #8
    bx      lr

    .global bios_cpu_set
    .type   bios_cpu_set, %function
    .thumb_func
bios_cpu_set:
    svc     #11
    bx      lr

    .global bios_cpu_fast_set
    .type   bios_cpu_fast_set, %function
    .thumb_func
bios_cpu_fast_set:
    svc     #12
    bx      lr

    .bss
    .balign 4
    .global irq_counts
irq_counts:
    .space  8                       @ VBlank, timer 0
