@ Data processing, flags, conditions, the barrel shifter and multiplies.
    .include "checks.inc"
    .text
    .arm

    .global run_groups
    .type   run_groups, %function
run_groups:
    push    {lr}
    bl      group_arith
    bl      group_conditions
    bl      group_shifter
    bl      group_multiply
    bl      group_memory
    bl      group_block
    bl      group_swap
    bl      group_branches
    bl      group_psr
    bl      group_exceptions
    pop     {lr}
    bx      lr

    .type   group_arith, %function
group_arith:
    mvn     r1, #0
    adds    r0, r1, #1
    CHECK_FLAGS 0x6, 1
    CHECK   r0, 0, 2
    ldr     r1, =0x7FFFFFFF
    adds    r0, r1, #1
    CHECK_FLAGS 0x9, 3
    CHECK   r0, 0x80000000, 4
    mov     r1, #0
    subs    r0, r1, #1
    CHECK_FLAGS 0x8, 5
    CHECK   r0, 0xFFFFFFFF, 6
    mov     r1, #5
    subs    r0, r1, #5
    CHECK_FLAGS 0x6, 7
    mov     r1, #0x80000000
    subs    r0, r1, #1
    CHECK_FLAGS 0x3, 8
    CHECK   r0, 0x7FFFFFFF, 9
    SET_FLAGS 0x2
    mvn     r1, #0
    adcs    r0, r1, #0
    CHECK_FLAGS 0x6, 10
    SET_FLAGS 0x0
    mov     r1, #0
    sbcs    r0, r1, #0
    CHECK_FLAGS 0x8, 11
    CHECK   r0, 0xFFFFFFFF, 12
    mov     r1, #3
    rsbs    r0, r1, #10
    CHECK_FLAGS 0x2, 13
    CHECK   r0, 7, 14
    SET_FLAGS 0x0
    rscs    r0, r1, #10
    CHECK_FLAGS 0x2, 15
    CHECK   r0, 6, 16
    mov     r1, #1
    cmn     r1, #1 << 0
    CHECK_FLAGS 0x0, 17
    mvn     r2, #0
    cmn     r1, r2
    CHECK_FLAGS 0x6, 18
    SET_FLAGS 0x3
    mov     r1, #0xF0
    tst     r1, #0x0F           @ unrotated immediate: C kept
    CHECK_FLAGS 0x7, 19
    SET_FLAGS 0x3
    teq     r1, #0xF0
    CHECK_FLAGS 0x7, 20
    SET_FLAGS 0x0
    tst     r1, #0x80000000     @ rotated immediate: C = bit 31
    CHECK_FLAGS 0x6, 21
    SET_FLAGS 0x0
    ldr     r1, =0x80000001
    movs    r0, r1, lsl #1
    CHECK_FLAGS 0x2, 22
    CHECK   r0, 2, 23
    SET_FLAGS 0x1
    movs    r0, #0x80000000
    CHECK_FLAGS 0xB, 24         @ N, C from the rotation, V kept
    SET_FLAGS 0x2
    ands    r0, r1, #0
    CHECK_FLAGS 0x6, 25
    ldr     r1, =0x0FF0
    eor     r0, r1, #0xFF
    CHECK   r0, 0x0F0F, 26
    orr     r0, r1, #0xF000
    CHECK   r0, 0xFFF0, 27
    bic     r0, r1, #0xF0
    CHECK   r0, 0x0F00, 28
    mvn     r0, r1
    CHECK   r0, 0xFFFFF00F, 29
    mov     r2, #7
    rsb     r0, r2, #0
    CHECK   r0, 0xFFFFFFF9, 30
    SET_FLAGS 0x2
    adc     r0, r2, r2
    CHECK   r0, 15, 31
    SET_FLAGS 0x2
    sbc     r0, r2, #2
    CHECK   r0, 5, 32
    SET_FLAGS 0x0
    sbc     r0, r2, #2
    CHECK   r0, 4, 33
    SET_FLAGS 0xF
    add     r0, r2, r2          @ no S: flags kept
    CHECK_FLAGS 0xF, 34
4:  mov     r0, pc              @ r15 reads the instruction + 8
    sub     r0, r0, #8
    adr     r1, 4b
    CHECK_SAME r0, r1, 35
    bx      lr
    .ltorg

@ Every condition under every flag combination against a table.
    .type   group_conditions, %function
group_conditions:
    mov     r3, #0
    adr     r4, cond_table
1:  mov     r5, r3, lsl #28
    msr     cpsr_f, r5
    mov     r0, #0
    orreq   r0, r0, #1 << 0
    orrne   r0, r0, #1 << 1
    orrcs   r0, r0, #1 << 2
    orrcc   r0, r0, #1 << 3
    orrmi   r0, r0, #1 << 4
    orrpl   r0, r0, #1 << 5
    orrvs   r0, r0, #1 << 6
    orrvc   r0, r0, #1 << 7
    orrhi   r0, r0, #1 << 8
    orrls   r0, r0, #1 << 9
    orrge   r0, r0, #1 << 10
    orrlt   r0, r0, #1 << 11
    orrgt   r0, r0, #1 << 12
    orrle   r0, r0, #1 << 13
    orr     r0, r0, #1 << 14
    .word   0xF3800902          @ orrnv r0, r0, #0x8000: never runs
    mov     r6, r3, lsl #1
    ldrh    r6, [r4, r6]
    cmp     r0, r6
    addne   r0, r3, #100        @ checks 100-115: the flag value that failed
    bne     check_failed
    add     r3, r3, #1
    cmp     r3, #16
    blo     1b
    bx      lr
cond_table:
    .hword  0x56AA, 0x6A6A, 0x55A6, 0x6966, 0x66A9, 0x6A69, 0x66A5, 0x6A65
    .hword  0x6A9A, 0x565A, 0x6996, 0x5556, 0x6A99, 0x6659, 0x6A95, 0x6655
    .ltorg

    .type   group_shifter, %function
group_shifter:
    ldr     r1, =0x80000001
    SET_FLAGS 0x2
    movs    r0, r1, lsl #0      @ no shift: C kept
    CHECK_FLAGS 0xA, 40
    SET_FLAGS 0x0
    movs    r0, r1, lsl #31
    CHECK_FLAGS 0x8, 41
    CHECK   r0, 0x80000000, 42
    movs    r0, r1, lsr #32
    CHECK_FLAGS 0x6, 43
    movs    r0, r1, asr #32
    CHECK_FLAGS 0xA, 44
    CHECK   r0, 0xFFFFFFFF, 45
    movs    r0, r1, asr #1
    CHECK_FLAGS 0xA, 47
    CHECK   r0, 0xC0000000, 46
    mov     r0, r1, ror #4
    CHECK   r0, 0x18000000, 48
    SET_FLAGS 0x2
    movs    r0, r1, rrx
    CHECK_FLAGS 0xA, 50
    CHECK   r0, 0xC0000000, 49
    SET_FLAGS 0x0
    movs    r0, r1, rrx
    CHECK_FLAGS 0x2, 52
    CHECK   r0, 0x40000000, 51
    @ Register amounts: only the low byte of Rs counts.
    mov     r2, #256
    SET_FLAGS 0x2
    movs    r0, r1, lsl r2      @ 256 acts as 0
    CHECK_FLAGS 0xA, 54
    CHECK   r0, 0x80000001, 53
    ldr     r2, =288            @ acts as 32
    SET_FLAGS 0x0
    movs    r0, r1, lsl r2
    CHECK_FLAGS 0x6, 56
    CHECK   r0, 0, 55
    mov     r2, #32
    movs    r0, r1, lsr r2
    CHECK_FLAGS 0x6, 57
    mov     r2, #33
    movs    r0, r1, lsr r2
    CHECK_FLAGS 0x4, 58
    movs    r0, r1, asr r2
    CHECK_FLAGS 0xA, 60
    CHECK   r0, 0xFFFFFFFF, 59
    mov     r2, #32
    SET_FLAGS 0x0
    movs    r0, r1, ror r2      @ value kept, C = bit 31
    CHECK_FLAGS 0xA, 62
    CHECK   r0, 0x80000001, 61
    mov     r2, #0
    SET_FLAGS 0x0
    movs    r0, r1, ror r2
    CHECK_FLAGS 0x8, 63
    mov     r2, #1
    movs    r0, r1, lsl r2
    CHECK_FLAGS 0x2, 64
    CHECK   r0, 2, 65
    mov     r2, #31
    mov     r0, r1, lsr r2
    CHECK   r0, 1, 66
    mov     r2, #36
    mov     r0, r1, ror r2
    CHECK   r0, 0x18000000, 67
    @ With a register-specified shift r15 reads the instruction + 12.
    mov     r2, #0
2:  mov     r0, pc, lsl r2
    adr     r3, 2b + 12
    CHECK_SAME r0, r3, 68
    mov     r1, #0
3:  add     r0, pc, r1, lsl r2
    adr     r3, 3b + 12
    CHECK_SAME r0, r3, 69
    bx      lr
    .ltorg

    .type   group_multiply, %function
group_multiply:
    mov     r1, #7
    mov     r2, #6
    mul     r0, r1, r2
    CHECK   r0, 42, 70
    mov     r3, #8
    mla     r0, r1, r2, r3
    CHECK   r0, 50, 71
    SET_FLAGS 0x3
    mvn     r1, #0
    muls    r0, r1, r2
    CHECK_FLAGS 0xB, 72         @ N, C and V kept
    CHECK   r0, 0xFFFFFFFA, 73
    SET_FLAGS 0x3
    mov     r1, #0
    muls    r0, r1, r2
    CHECK_FLAGS 0x7, 74
    mvn     r2, #0
    mvn     r3, #0
    umull   r0, r1, r2, r3
    CHECK   r0, 1, 75
    CHECK   r1, 0xFFFFFFFE, 76
    mvn     r2, #1              @ -2
    mov     r3, #3
    smull   r0, r1, r2, r3
    CHECK   r0, 0xFFFFFFFA, 77
    CHECK   r1, 0xFFFFFFFF, 78
    mvn     r0, #0
    mov     r1, #1
    mov     r2, #1
    umlal   r0, r1, r2, r2
    CHECK   r0, 0, 79
    CHECK   r1, 2, 80
    mov     r0, #10
    mov     r1, #0
    mvn     r2, #0              @ -1
    mov     r3, #20
    smlal   r0, r1, r2, r3      @ 10 - 20
    CHECK   r0, 0xFFFFFFF6, 81
    CHECK   r1, 0xFFFFFFFF, 82
    SET_FLAGS 0x0
    mov     r2, #0x10000
    umulls  r0, r1, r2, r2      @ 2^32: low word 0 but the result is not zero
    CHECK_FLAGS 0x0, 83
    CHECK   r0, 0, 84
    CHECK   r1, 1, 85
    mvn     r2, #0
    mov     r3, #1
    SET_FLAGS 0x0
    smulls  r0, r1, r2, r3
    CHECK_FLAGS 0x8, 86
    mov     r3, #0
    SET_FLAGS 0x0
    smulls  r0, r1, r2, r3
    CHECK_FLAGS 0x4, 87
    bx      lr
    .ltorg
