@ The interrupt handler the BIOS calls through 0x03007FFC: acknowledges what
@ is pending and tells VBlankIntrWait through 0x03007FF8.
    .arm
    .global scene_irq
    .type scene_irq, %function
scene_irq:
    mov     r0, #0x04000000
    add     r0, r0, #0x200
    ldr     r1, [r0]
    and     r1, r1, r1, lsr #16
    mov     r1, r1, lsl #16
    mov     r1, r1, lsr #16
    strh    r1, [r0, #2]
    ldr     r2, =0x03007FF8
    ldrh    r3, [r2]
    orr     r3, r3, r1
    strh    r3, [r2]
    bx      lr
    .pool
