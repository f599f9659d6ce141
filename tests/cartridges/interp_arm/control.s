@ Branches and interworking, status registers and modes, software
@ interrupts and interrupts.
    .include "checks.inc"
    .text
    .arm

    .global group_branches
    .type   group_branches, %function
group_branches:
    push    {lr}
    b       1f
    ldr     r0, =300
    b       check_failed
1:  bl      2f
3:  b       4f
2:  adr     r0, 3b
    CHECK_SAME lr, r0, 301
    mov     pc, lr
4:  SET_FLAGS 0x4
    mov     lr, #0
    blne    5f                  @ not taken: lr untouched
    CHECK   lr, 0, 302
    b       6f
5:  ldr     r0, =303
    b       check_failed
6:  ldr     r0, =thumb_add_one  @ odd: a Thumb entry
    mov     r1, #41
    mov     lr, pc
    bx      r0
    CHECK   r1, 42, 304
    mrs     r0, cpsr
    tst     r0, #0x20
    ldrne   r0, =305
    bne     check_failed
    mov     r1, #1
    bl      thumb_add_one       @ through the linker's interworking veneer
    CHECK   r1, 2, 306
    adr     r0, 7f
    bx      r0                  @ even: stays ARM
    ldr     r0, =307
    b       check_failed
7:  pop     {lr}
    bx      lr
    .ltorg

    .thumb
    .thumb_func
    .type   thumb_add_one, %function
thumb_add_one:
    adds    r1, #1
    bx      lr
    .arm

    .global group_psr
    .type   group_psr, %function
group_psr:
    mrs     r0, cpsr
    and     r1, r0, #0xFF
    CHECK   r1, 0x1F, 310
    msr     cpsr_f, #0xF0000000
    CHECK_FLAGS 0xF, 311
    msr     cpsr_f, #0xF0000000
    mrs     r0, cpsr
    CHECK   r0, 0xF000001F, 312
    ldr     r1, =0x600000D3
    msr     cpsr_f, r1          @ flags field only
    mrs     r0, cpsr
    CHECK   r0, 0x6000001F, 313
    @ r13/r14 banks across system, IRQ and supervisor mode.
    mov     r5, sp
    mov     r6, lr
    msr     cpsr_c, #0xD2
    mov     r7, sp
    ldr     sp, =0x12345670
    ldr     lr, =0x89ABCDEF
    msr     cpsr_c, #0xDF
    CHECK_SAME sp, r5, 314
    CHECK_SAME lr, r6, 315
    msr     cpsr_c, #0xD3
    msr     cpsr_c, #0xD2
    CHECK   sp, 0x12345670, 316
    CHECK   lr, 0x89ABCDEF, 317
    mov     sp, r7
    ldr     r1, =0xA000003F
    msr     spsr_fsxc, r1
    mrs     r2, spsr
    CHECK_SAME r2, r1, 318
    msr     spsr_f, #0x10000000
    mrs     r2, spsr
    CHECK   r2, 0x1000003F, 319
    msr     cpsr_c, #0x1F
    CHECK_SAME sp, r5, 320
    @ System mode has no SPSR: a write to it is lost.
    mrs     r2, spsr
    mvn     r1, #0
    msr     spsr_fsxc, r1
    mrs     r3, spsr
    CHECK_SAME r3, r2, 321
    @ FIQ banks r8-r12 as well.
    mov     r8, #0x80
    mov     r9, #0x90
    mov     r10, #0xA0
    mov     r11, #0xB0
    mov     r12, #0xC0
    msr     cpsr_c, #0xD1
    mov     r8, #0x81
    mov     r9, #0x91
    mov     r10, #0xA1
    mov     r11, #0xB1
    mov     r12, #0xC1
    msr     cpsr_c, #0xDF
    mov     r0, r12
    CHECK   r0, 0xC0, 322
    CHECK   r8, 0x80, 323
    CHECK   r11, 0xB0, 324
    msr     cpsr_c, #0xD1
    mov     r0, r12
    CHECK   r0, 0xC1, 325
    CHECK   r8, 0x81, 326
    CHECK   r10, 0xA1, 327
    msr     cpsr_c, #0x1F
    CHECK   r9, 0x90, 328
    @ User mode may change the flags but not the mode; SWI 5 leads back.
    mov     r5, sp
    msr     cpsr_c, #0x10
    msr     cpsr_c, #0x1F
    mrs     r0, cpsr
    and     r1, r0, #0x1F
    CHECK   r1, 0x10, 329
    msr     cpsr_f, #0x90000000
    CHECK_FLAGS 0x9, 330
    CHECK_SAME sp, r5, 331
    msr     cpsr_f, #0x90000000
    svc     #0x050000
    CHECK_FLAGS 0x9, 332
    mrs     r0, cpsr
    and     r1, r0, #0xFF
    CHECK   r1, 0x1F, 333
    bx      lr
    .ltorg

    .global group_exceptions
    .type   group_exceptions, %function
group_exceptions:
    push    {r4-r7, lr}
    SET_FLAGS 0x5
    mov     r0, #30
    mov     r1, #12
    svc     #0x010000           @ r0 += r1, returns with LDM ^
    CHECK_FLAGS 0x5, 340
    CHECK   r0, 42, 341
    mrs     r0, cpsr
    and     r0, r0, #0xFF
    CHECK   r0, 0x1F, 342
    SET_FLAGS 0x5
    svc     #0x020000           @ r0 = SPSR, returns with MOVS pc, lr
    CHECK   r0, 0x5000001F, 343
    svc     #0x030000           @ r0 = CPSR inside the handler
    and     r0, r0, #0xFF
    CHECK   r0, 0x93, 344
    SET_FLAGS 0x0
    svc     #0x040000           @ the handler sets the SPSR flags
    CHECK_FLAGS 0xF, 345
    svc     #0x070000
    CHECK   r0, 0xDEAD, 346
    @ An interrupt between two instructions.
    ldr     r0, =IRQ_HANDLER
    ldr     r1, =irq_handler
    str     r1, [r0]
    ldr     r4, =irq_log
    mov     r0, #0
    str     r0, [r4]
    ldr     r5, =IRQ_REQUEST
    mov     r6, #1
    SET_FLAGS 0xA
    mov     r0, #0x10
    mov     r1, #0x11
    mov     r2, #0x12
    mov     r3, #0x13
    str     r6, [r5]            @ taken right after this store
    CHECK_FLAGS 0xA, 347
    CHECK   r0, 0x10, 348
    CHECK   r1, 0x11, 349
    CHECK   r3, 0x13, 350
    ldr     r0, [r4]
    CHECK   r0, 1, 351
    ldr     r0, [r4, #4]
    and     r0, r0, #0xFF
    CHECK   r0, 0x92, 352
    ldr     r0, [r4, #8]
    CHECK   r0, 0xA000001F, 353
    @ Masked: the request waits until I is cleared.
    msr     cpsr_c, #0x9F
    str     r6, [r5]
    mov     r0, r0
    ldr     r0, [r4]
    CHECK   r0, 1, 354
    msr     cpsr_c, #0x1F
    ldr     r0, [r4]
    CHECK   r0, 2, 355
    ldr     r0, [r5]
    CHECK   r0, 0, 356
    pop     {r4-r7, lr}
    bx      lr

    .type   irq_handler, %function
irq_handler:
    ldr     r0, =irq_log
    ldr     r1, [r0]
    add     r1, r1, #1
    str     r1, [r0]
    mrs     r1, cpsr
    str     r1, [r0, #4]
    mrs     r1, spsr
    str     r1, [r0, #8]
    bx      lr
    .ltorg

    .bss
    .align  2
irq_log:
    .space  16
