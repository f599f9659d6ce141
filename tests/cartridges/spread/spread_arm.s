@ ARM-state helpers of the spread cartridge.
    .text
    .arm

    .global arm_flags_probe
    .type   arm_flags_probe, %function
arm_flags_probe:                @ r0 = NZCV of (r0 - r1) in bits 3..0
    cmp     r0, r1
    mrs     r2, cpsr
    mov     r0, r2, lsr #28
    bx      lr

    .global arm_shift_mix
    .type   arm_shift_mix, %function
arm_shift_mix:                  @ 0x80000001 -> 0xC0000003
    mov     r1, r0, asr #1      @ 0xC0000000
    mov     r2, r0, ror #31     @ 0x00000003
    orr     r0, r1, r2
    movs    r3, r0, lsl #0      @ plain move, carry untouched
    bx      lr

    .global arm_ldm_stm_sum
    .type   arm_ldm_stm_sum, %function
arm_ldm_stm_sum:                @ sum p[0..3] with LDM, store sum to all 4 with STM
    stmfd   sp!, {r4-r6, lr}
    ldmia   r0, {r1-r4}
    add     r1, r1, r2
    add     r1, r1, r3
    add     r1, r1, r4
    mov     r2, r1
    mov     r3, r1
    mov     r4, r1
    stmia   r0, {r1-r4}
    mov     r0, r1
    ldmfd   sp!, {r4-r6, lr}
    bx      lr

    .global arm_mul_long
    .type   arm_mul_long, %function
arm_mul_long:                   @ r0 * r1 unsigned, hi to [r2], lo returned
    stmfd   sp!, {r4, lr}
    umull   r3, r4, r0, r1
    str     r4, [r2]
    mov     r0, r3
    ldmfd   sp!, {r4, lr}
    bx      lr

    .global arm_swp
    .type   arm_swp, %function
arm_swp:
    swp     r2, r1, [r0]
    mov     r0, r2
    bx      lr

    .global arm_call_thumb
    .type   arm_call_thumb, %function
arm_call_thumb:                 @ call Thumb fn r0 with argument r1
    stmfd   sp!, {r4, lr}
    mov     r4, r0
    mov     r0, r1
    mov     lr, pc
    bx      r4
    ldmfd   sp!, {r4, lr}
    bx      lr
