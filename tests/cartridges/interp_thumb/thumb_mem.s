@ Thumb formats 6 to 15: literal loads, register and immediate offsets,
@ halfwords and signed loads, SP-relative transfers, address generation,
@ SP adjustment, PUSH/POP and multiple transfers.
    .include "checks.inc"
    .text
    .thumb

    .global tgroup_memory
    .thumb_func
    .type   tgroup_memory, %function
tgroup_memory:
    push    {r4-r6, lr}
    ldr     r4, =tscratch
    ldr     r1, =0x11223344
    str     r1, [r4]
    ldr     r1, =0x80017F80
    str     r1, [r4, #4]
    @ Format 7: register offsets.
    movs    r2, #1
    ldr     r0, [r4, r2]        @ misaligned word rotates
    TCHECK  r0, 0x44112233, 60
    ldrb    r0, [r4, r2]
    TCHECK  r0, 0x33, 61
    movs    r2, #12
    ldr     r1, =0xAABBCCDD
    str     r1, [r4, r2]
    movs    r2, #9
    strb    r1, [r4, r2]
    ldr     r0, [r4, #8]
    TCHECK  r0, 0x0000DD00, 62
    @ Format 8: halfwords and signed loads.
    movs    r2, #6
    ldrh    r0, [r4, r2]
    TCHECK  r0, 0x8001, 63
    ldrsh   r0, [r4, r2]
    TCHECK  r0, 0xFFFF8001, 64
    movs    r2, #7
    ldrsh   r0, [r4, r2]        @ odd: the sign-extended byte
    TCHECK  r0, 0xFFFFFF80, 65
    movs    r2, #1
    ldrh    r0, [r4, r2]        @ odd: rotated
    TCHECK  r0, 0x44000033, 66
    movs    r2, #4
    ldrsb   r0, [r4, r2]
    TCHECK  r0, 0xFFFFFF80, 67
    movs    r2, #11
    strh    r1, [r4, r2]        @ odd: stored at 10
    ldr     r0, [r4, #8]
    TCHECK  r0, 0xCCDDDD00, 68
    @ Formats 9 and 10: immediate offsets (words scaled by 4, halfwords by 2).
    ldr     r0, [r4, #4]
    TCHECK  r0, 0x80017F80, 69
    ldrb    r0, [r4, #7]
    TCHECK  r0, 0x80, 70
    movs    r1, #0x5A
    strb    r1, [r4, #16]
    ldrb    r0, [r4, #16]
    TCHECK  r0, 0x5A, 71
    ldrh    r0, [r4, #2]
    TCHECK  r0, 0x1122, 72
    strh    r1, [r4, #18]
    ldr     r0, [r4, #16]
    TCHECK  r0, 0x005A005A, 73
    str     r1, [r4, #124]
    ldr     r0, [r4, #124]
    TCHECK  r0, 0x5A, 74
    @ Format 6: literal loads from an address that is not word aligned.
    .align  2
    nop
    ldr     r0, 1f              @ at 4n+2: base (pc + 4) & ~3
    b       2f
    .align  2
1:  .word   0x600DF00D
2:  TCHECK  r0, 0x600DF00D, 75
    @ Format 12: address generation from pc (aligned) and sp.
    .align  2
    nop
3:  adr     r0, 4f
    ldr     r1, =4f
    TCHECK_SAME r0, r1, 76
    b       5f
    .align  2
4:  .word   0
5:  add     r0, sp, #16
    mov     r1, sp
    adds    r1, #16
    TCHECK_SAME r0, r1, 77
    @ Format 11: sp-relative transfers.
    sub     sp, #8
    ldr     r1, =0xFEEDBEEF
    str     r1, [sp, #4]
    ldr     r0, [sp, #4]
    TCHECK  r0, 0xFEEDBEEF, 78
    add     sp, #8
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .global tgroup_stack
    .thumb_func
    .type   tgroup_stack, %function
tgroup_stack:
    push    {r4-r6, lr}
    @ Format 13: adjust sp.
    mov     r5, sp
    sub     sp, #508
    mov     r0, sp
    subs    r0, r5, r0
    TCHECK  r0, 508, 80
    add     sp, #508
    mov     r0, sp
    TCHECK_SAME r0, r5, 81
    @ Format 14: push and pop, with lr and pc.
    movs    r0, #1
    movs    r1, #2
    movs    r2, #3
    push    {r0-r2}
    mov     r0, sp
    subs    r0, r5, r0
    TCHECK  r0, 12, 82
    ldr     r0, [sp]
    TCHECK  r0, 1, 83
    pop     {r0, r3}
    TCHECK  r3, 2, 84
    pop     {r0}
    TCHECK  r0, 3, 85
    mov     r0, sp
    TCHECK_SAME r0, r5, 86
    bl      push_lr_pop_pc
    TCHECK  r0, 0x99, 87
    @ Format 15: multiple load/store.
    ldr     r4, =tscratch
    movs    r0, #0x11
    movs    r1, #0x22
    movs    r2, #0x33
    movs    r3, r4
    stmia   r3!, {r0-r2}
    subs    r3, r3, r4
    TCHECK  r3, 12, 88
    movs    r3, r4
    ldmia   r3!, {r0, r1}
    TCHECK  r1, 0x22, 89
    subs    r3, r3, r4
    TCHECK  r3, 8, 90
    str     r4, [r4]
    movs    r3, r4
    ldm     r3, {r2, r3}        @ base in the list: no write-back
    TCHECK  r3, 0x22, 91
    @ An empty list loads r15 and steps the base by 0x40.
    ldr     r0, =6f
    str     r0, [r4]
    movs    r3, r4
    .hword  0xCB00              @ ldmia r3!, {}
    movs    r0, #92
    bl      thumb_check_failed
    .align  2
6:  subs    r3, r3, r4
    TCHECK  r3, 0x40, 93
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .thumb_func
push_lr_pop_pc:
    push    {r4, lr}
    movs    r0, #0x99
    pop     {r4, pc}            @ returns in Thumb state

    .bss
    .align  2
tscratch:
    .space  128
