@ Thumb formats 16 to 19 (branches, SWI, BL), interworking both ways, and
@ an interrupt taken in Thumb code.
    .include "checks.inc"
    .text
    .thumb

@ Branches with condition \cond, taken (\taken = 1) or not under flags \f.
    .macro TBRANCH cond, f, taken, n
    movs    r0, #0
    TSET_FLAGS \f
    b\cond  .Lt\@
    movs    r0, #1
.Lt\@:
    cmp     r0, #(1 - \taken)
    beq     .Lok\@
    movs    r0, #\n
    bl      thumb_check_failed
.Lok\@:
    .endm

    .global tgroup_branches
    .thumb_func
    .type   tgroup_branches, %function
tgroup_branches:
    push    {r4-r6, lr}
    TBRANCH eq, 0x4, 1, 100
    TBRANCH eq, 0x0, 0, 101
    TBRANCH ne, 0x0, 1, 102
    TBRANCH cs, 0x2, 1, 103
    TBRANCH cc, 0x2, 0, 104
    TBRANCH mi, 0x8, 1, 105
    TBRANCH pl, 0x8, 0, 106
    TBRANCH vs, 0x1, 1, 107
    TBRANCH vc, 0x1, 0, 108
    TBRANCH hi, 0x2, 1, 109
    TBRANCH hi, 0x6, 0, 110
    TBRANCH ls, 0x6, 1, 111
    TBRANCH ge, 0x9, 1, 112
    TBRANCH lt, 0x8, 1, 113
    TBRANCH gt, 0x0, 1, 114
    TBRANCH gt, 0x4, 0, 115
    TBRANCH le, 0x1, 1, 116
    TBRANCH le, 0x0, 0, 117
    b       1f
    movs    r0, #118
    bl      thumb_check_failed
1:  bl      2f                  @ lr = the next instruction, Thumb bit set
3:  b       4f
2:  mov     r0, lr
    ldr     r1, =3b
    movs    r2, #1
    orrs    r1, r2
    TCHECK_SAME r0, r1, 119
    bx      lr                  @ odd: back to Thumb
4:  @ Thumb to ARM and back with BX.
    ldr     r0, =arm_double
    movs    r1, #21
    adr     r2, 5f
    adds    r2, #1              @ return in Thumb state
    mov     lr, r2
    bx      r0
    .align  2
5:  TCHECK  r1, 42, 120
    @ Thumb to ARM with BL through the linker's veneer.
    movs    r1, #5
    bl      arm_double
    TCHECK  r1, 10, 121
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .global tgroup_exceptions
    .thumb_func
    .type   tgroup_exceptions, %function
tgroup_exceptions:
    push    {r4-r6, lr}
    movs    r0, #40
    movs    r1, #2
    svc     #1                  @ r0 += r1, back in Thumb
    TCHECK  r0, 42, 130
    TSET_FLAGS 0x6
    svc     #2                  @ r0 = SPSR: Thumb bit set, flags kept
    TCHECK  r0, 0x6000003F, 131
    TSET_FLAGS 0x0
    svc     #4
    TCHECK_FLAGS 0xF, 132
    @ An interrupt taken between two Thumb instructions.
    ldr     r0, =IRQ_HANDLER
    ldr     r1, =thumb_irq_handler
    str     r1, [r0]
    ldr     r4, =tirq_count
    movs    r0, #0
    str     r0, [r4]
    ldr     r5, =IRQ_REQUEST
    movs    r6, #1
    movs    r2, #0x22
    TSET_FLAGS 0x9
    str     r6, [r5]            @ taken right after this store
    TCHECK_FLAGS 0x9, 133
    TCHECK  r2, 0x22, 134
    ldr     r0, [r4]
    TCHECK  r0, 1, 135
    ldr     r0, [r4, #4]
    TCHECK  r0, 0x9000003F, 136
    pop     {r4-r6}
    pop     {r3}
    bx      r3
    .ltorg

    .arm
    .type   arm_double, %function
arm_double:
    add     r1, r1, r1
    bx      lr

    .type   thumb_irq_handler, %function
thumb_irq_handler:              @ ARM, called from the vectors
    ldr     r0, =tirq_count
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    mrs     r1, spsr
    str     r1, [r0, #4]
    mov     r2, #0              @ the vectors restore r0-r3 and r12
    bx      lr
    .ltorg

    .bss
    .align  2
tirq_count:
    .space  8
