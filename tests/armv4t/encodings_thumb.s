@ Thumb instructions assembled by llvm-mc and linked at 0x08000000; the
@ decoder test reads the halfwords in order and compares each with its
@ comment: "ir:" the format_ir text after "<pc> T " (a BL gives two, joined
@ by " || "), "flags:" the control-flow flags that must be set.
    .syntax unified
    .thumb
    .text
start:
    movs    r0, r0                  @ ir: movs r0,r0
    lsls    r1, r2, #5              @ ir: movs r1,r2,lsl #5
    lsrs    r1, r2, #32             @ ir: movs r1,r2,lsr #0
    asrs    r3, r4, #1              @ ir: movs r3,r4,asr #1
    adds    r0, r1, r2              @ ir: adds r0,r1,r2
    subs    r0, r1, #7              @ ir: subs r0,r1,#0x7
    movs    r5, #200                @ ir: movs r5,#0xc8
    cmp     r6, #255                @ ir: cmps r6,#0xff
    adds    r7, #1                  @ ir: adds r7,r7,#0x1
    subs    r7, #128                @ ir: subs r7,r7,#0x80
    ands    r0, r1                  @ ir: ands r0,r0,r1
    eors    r2, r3                  @ ir: eors r2,r2,r3
    lsls    r0, r1                  @ ir: movs r0,r0,lsl r1
    lsrs    r2, r3                  @ ir: movs r2,r2,lsr r3
    asrs    r4, r5                  @ ir: movs r4,r4,asr r5
    adcs    r0, r1                  @ ir: adcs r0,r0,r1
    sbcs    r6, r7                  @ ir: sbcs r6,r6,r7
    rors    r4, r5                  @ ir: movs r4,r4,ror r5
    tst     r0, r1                  @ ir: tsts r0,r1
    negs    r0, r1                  @ ir: rsbs r0,r1,#0x0
    cmp     r2, r3                  @ ir: cmps r2,r3
    cmn     r2, r3                  @ ir: cmns r2,r3
    orrs    r0, r7                  @ ir: orrs r0,r0,r7
    muls    r0, r1, r0              @ ir: muls r0,r0,r1
    bics    r5, r6                  @ ir: bics r5,r5,r6
    mvns    r0, r1                  @ ir: mvns r0,r1
    add     r0, r8                  @ ir: add r0,r0,r8
    add     r9, r1                  @ ir: add r9,r9,r1
    cmp     r8, r0                  @ ir: cmps r8,r0
    mov     r8, r9                  @ ir: mov r8,r9
    mov     pc, r0                  @ ir: mov r15,r0 @ flags: writes_pc indirect pc_from_data
    add     pc, r1                  @ ir: add r15,r15,r1 @ flags: writes_pc indirect pc_from_data
    cmp     r0, pc                  @ ir: cmps r0,r15
    bx      lr                      @ ir: bx r14 @ flags: writes_pc indirect is_return exchange
    bx      r0                      @ ir: bx r0 @ flags: writes_pc indirect exchange
    bx      pc                      @ ir: bx r15 @ flags: writes_pc indirect exchange
    ldr     r0, [pc, #4]            @ ir: ldr r0,[r15,#0x4]
    ldr     r7, [pc, #1020]         @ ir: ldr r7,[r15,#0x3fc]
    str     r0, [r1, r2]            @ ir: str r0,[r1,+r2]
    strb    r3, [r4, r5]            @ ir: strb r3,[r4,+r5]
    ldr     r6, [r7, r0]            @ ir: ldr r6,[r7,+r0]
    ldrb    r1, [r2, r3]            @ ir: ldrb r1,[r2,+r3]
    strh    r0, [r1, r2]            @ ir: strh r0,[r1,+r2]
    ldrsb   r3, [r4, r5]            @ ir: ldrsb r3,[r4,+r5]
    ldrh    r6, [r7, r0]            @ ir: ldrh r6,[r7,+r0]
    ldrsh   r1, [r2, r3]            @ ir: ldrsh r1,[r2,+r3]
    str     r0, [r1, #124]          @ ir: str r0,[r1,#0x7c]
    ldr     r2, [r3]                @ ir: ldr r2,[r3]
    strb    r4, [r5, #1]            @ ir: strb r4,[r5,#0x1]
    ldrb    r0, [r1, #31]           @ ir: ldrb r0,[r1,#0x1f]
    ldrh    r0, [r1, #62]           @ ir: ldrh r0,[r1,#0x3e]
    strh    r2, [r3, #2]            @ ir: strh r2,[r3,#0x2]
    str     r0, [sp, #1020]         @ ir: str r0,[r13,#0x3fc]
    ldr     r1, [sp, #4]            @ ir: ldr r1,[r13,#0x4]
    adr     r0, #8                  @ ir: add r0,r15,#0x8
    add     r1, sp, #1020           @ ir: add r1,r13,#0x3fc
    add     sp, #508                @ ir: add r13,r13,#0x1fc
    sub     sp, #4                  @ ir: sub r13,r13,#0x4
    push    {r4-r7, lr}             @ ir: stm r13!,{r4,r5,r6,r7,r14}
    push    {r0}                    @ ir: stm r13!,{r0}
    pop     {r0, pc}                @ ir: ldm r13!,{r0,r15} @ flags: writes_pc indirect is_return pc_from_data
    pop     {pc}                    @ ir: ldm r13!,{r15} @ flags: writes_pc indirect is_return pc_from_data
    pop     {r1, r2}                @ ir: ldm r13!,{r1,r2}
    stmia   r0!, {r1, r2}           @ ir: stm r0!,{r1,r2}
    ldmia   r3!, {r0-r2}            @ ir: ldm r3!,{r0,r1,r2}
back:
    beq     fwd                     @ ir: beq 0x08000096 @ flags: writes_pc
    bgt     back                    @ ir: bgt 0x08000082 @ flags: writes_pc
    svc     #0x12                   @ ir: swi #0x12
    svc     #0xff                   @ ir: swi #0xff
    b       back                    @ ir: b 0x08000082 @ flags: writes_pc
    bl      start                   @ ir: bl.hi 0x07fff090 || bl.lo 0x00000000 @ flags: writes_pc link is_call
    bl      far                     @ ir: bl.hi 0x08001094 || bl.lo 0x00000000 @ flags: writes_pc link is_call
    .hword  0xDE00                  @ ir: b 0x08000098 @ flags: writes_pc
fwd:
    .hword  0xE800                  @ ir: UND raw=0x0000e800 @ flags: undefined
    .hword  0xBE00                  @ ir: UND raw=0x0000be00 @ flags: undefined
    .hword  0xB100                  @ ir: UND raw=0x0000b100 @ flags: undefined
    .hword  0xB600                  @ ir: UND raw=0x0000b600 @ flags: undefined
    .space  0x1000
far:
    bx      lr
