@ Thumb formats 1 to 5: shifts, add/subtract, immediates, ALU operations
@ and high registers.
    .include "checks.inc"
    .text
    .arm
    .global run_groups
    .type   run_groups, %function
run_groups:
    push    {lr}
    bl      tgroup_shift_imm
    bl      tgroup_alu
    bl      tgroup_hi_regs
    bl      tgroup_memory
    bl      tgroup_stack
    bl      tgroup_branches
    bl      tgroup_exceptions
    pop     {lr}
    bx      lr

    .thumb
    .thumb_func
    .type   tgroup_shift_imm, %function
tgroup_shift_imm:
    push    {r4-r6, lr}
    ldr     r1, =0x80000001
    TSET_FLAGS 0x2
    lsls    r0, r1, #0          @ no shift: C kept
    TCHECK_FLAGS 0xA, 1
    TSET_FLAGS 0x0
    lsls    r0, r1, #1
    TCHECK_FLAGS 0x2, 2
    TCHECK  r0, 2, 3
    lsrs    r0, r1, #32
    TCHECK_FLAGS 0x6, 4
    asrs    r0, r1, #32
    TCHECK_FLAGS 0xA, 5
    TCHECK  r0, 0xFFFFFFFF, 6
    lsrs    r0, r1, #31
    TCHECK  r0, 1, 7
    asrs    r0, r1, #4
    TCHECK  r0, 0xF8000000, 8
    @ Format 2: three-register and 3-bit immediate add/subtract.
    movs    r2, #5
    movs    r3, #7
    adds    r0, r2, r3
    TCHECK  r0, 12, 9
    subs    r0, r2, r3
    TCHECK_FLAGS 0x8, 10
    TCHECK  r0, 0xFFFFFFFE, 11
    adds    r0, r2, #7
    TCHECK  r0, 12, 12
    subs    r0, r2, #5
    TCHECK_FLAGS 0x6, 13
    @ Format 3: 8-bit immediates.
    TSET_FLAGS 0x0
    movs    r4, #0
    TCHECK_FLAGS 0x4, 14
    movs    r4, #255
    cmp     r4, #255
    TCHECK_FLAGS 0x6, 15
    adds    r4, #1
    TCHECK  r4, 256, 16
    subs    r4, #200
    TCHECK  r4, 56, 17
    ldr     r4, =0x7FFFFFFF
    adds    r4, #1
    TCHECK_FLAGS 0x9, 18
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .thumb_func
    .type   tgroup_alu, %function
tgroup_alu:
    push    {r4-r6, lr}
    ldr     r0, =0x0FF0
    ldr     r1, =0x00FF
    ands    r0, r1
    TCHECK  r0, 0xF0, 20
    ldr     r0, =0x0FF0
    eors    r0, r1
    TCHECK  r0, 0x0F0F, 21
    ldr     r0, =0x0FF0
    orrs    r0, r1
    TCHECK  r0, 0x0FFF, 22
    ldr     r0, =0x0FF0
    bics    r0, r1
    TCHECK  r0, 0x0F00, 23
    mvns    r0, r1
    TCHECK  r0, 0xFFFFFF00, 24
    movs    r1, #9
    negs    r0, r1
    TCHECK  r0, 0xFFFFFFF7, 25
    movs    r1, #0
    negs    r0, r1
    TCHECK_FLAGS 0x6, 26        @ 0 - 0: no borrow
    @ Register shifts use the low byte of the amount register.
    ldr     r1, =0x80000001
    movs    r2, #1
    lsls    r2, r2, #8          @ 256
    movs    r0, r1
    TSET_FLAGS 0x2
    lsls    r0, r2
    TCHECK_FLAGS 0xA, 27
    TCHECK  r0, 0x80000001, 28
    adds    r2, #32             @ 288: acts as 32
    movs    r0, r1
    TSET_FLAGS 0x0
    lsls    r0, r2
    TCHECK_FLAGS 0x6, 29
    movs    r0, r1
    movs    r2, #32
    lsrs    r0, r2
    TCHECK_FLAGS 0x6, 30
    movs    r0, r1
    movs    r2, #33
    asrs    r0, r2
    TCHECK_FLAGS 0xA, 31
    TCHECK  r0, 0xFFFFFFFF, 32
    movs    r0, r1
    movs    r2, #4
    rors    r0, r2
    TCHECK  r0, 0x18000000, 33
    movs    r0, r1
    movs    r2, #32
    TSET_FLAGS 0x0
    rors    r0, r2
    TCHECK_FLAGS 0xA, 34
    @ Carry in and out.
    TSET_FLAGS 0x2
    movs    r0, #5
    movs    r1, #6
    adcs    r0, r1
    TCHECK  r0, 12, 35
    TSET_FLAGS 0x0
    movs    r0, #5
    sbcs    r0, r1
    TCHECK_FLAGS 0x8, 36
    TCHECK  r0, 0xFFFFFFFE, 37
    movs    r0, #0xF0
    movs    r1, #0x0F
    TSET_FLAGS 0x0
    tst     r0, r1
    TCHECK_FLAGS 0x4, 38
    cmp     r1, r0
    TCHECK_FLAGS 0x8, 39
    mvns    r2, r1
    cmn     r1, r2              @ 0x0F + 0xFFFFFFF0
    TCHECK_FLAGS 0x8, 40
    @ MUL: flags N and Z, C and V kept.
    movs    r0, #7
    movs    r1, #6
    muls    r0, r1
    TCHECK  r0, 42, 41
    TSET_FLAGS 0x3
    movs    r0, #0
    muls    r0, r1
    TCHECK_FLAGS 0x7, 42
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .thumb_func
    .type   tgroup_hi_regs, %function
tgroup_hi_regs:
    push    {r4-r6, lr}
    ldr     r0, =0x1234
    mov     r8, r0
    mov     r9, r8
    mov     r1, r9
    TCHECK  r1, 0x1234, 50
    movs    r1, #0x10
    add     r8, r1
    mov     r1, r8
    TCHECK  r1, 0x1244, 51
    add     r1, r8
    TCHECK  r1, 0x2488, 52
    cmp     r8, r0              @ high-register compare sets flags
    TCHECK_FLAGS 0x2, 53
    mov     r2, sp
    movs    r3, r2
    TCHECK_SAME r3, r2, 54
    @ mov pc, r and add pc, r stay in Thumb; bit 0 is cleared.
    adr     r0, 1f
    adds    r0, #1
    mov     pc, r0
    movs    r0, #55
    bl      thumb_check_failed
    .align  2
1:  movs    r0, #4
2:  add     pc, r0              @ pc reads 2b + 4, lands at 2b + 8
    movs    r0, #56
    bl      thumb_check_failed
    nop
3:  mov     r0, pc              @ the instruction + 4
    ldr     r2, =3b
    adds    r2, #4
    TCHECK_SAME r0, r2, 57
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg
