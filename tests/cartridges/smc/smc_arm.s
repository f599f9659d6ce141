@ ARM routines of the code-in-RAM cartridge: a caller, and templates the C
@ side copies into work RAM and video RAM and rewrites there.
    .text
    .arm

    .global smc_call
    .type   smc_call, %function
smc_call:                       @ runs the ARM code at r0, returns its r0
    stmfd   sp!, {r4, lr}
    mov     lr, pc
    bx      r0
    ldmfd   sp!, {r4, lr}
    bx      lr

@ 1 + 2; the add is rewritten from outside.
    .global smc_add_start, smc_add_end
smc_add_start:
    mov     r0, #1
    add     r0, r0, #2
    bx      lr
smc_add_end:

@ Rewrites the instruction right after its store: mov r0, #1 becomes
@ mov r0, #7.
    .global smc_next_start, smc_next_end
smc_next_start:
    ldr     r1, 1f
    adr     r2, 2f
    str     r1, [r2]
2:  mov     r0, #1
    bx      lr
1:  .word   0xE3A00007
smc_next_end:

@ Rewrites the instruction after the next one: mov r3, #1 becomes
@ mov r3, #9, so the result is 1 + 9.
    .global smc_after_start, smc_after_end
smc_after_start:
    ldr     r1, 1f
    adr     r2, 2f
    str     r1, [r2]
    mov     r0, #1
2:  mov     r3, #1
    add     r0, r0, r3
    bx      lr
1:  .word   0xE3A03009
smc_after_end:
