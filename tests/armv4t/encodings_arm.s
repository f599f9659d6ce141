@ ARM instructions assembled by llvm-mc and linked at 0x08000000; the
@ decoder test reads the words in order and compares each with its comment:
@ "ir:" the format_ir text after "<pc> A ", "flags:" the control-flow flags
@ that must be set (all others clear).
    .syntax unified
    .arm
    .text
start:
    and     r1, r2, r3              @ ir: and r1,r2,r3
    eors    r1, r2, r3, lsl #4      @ ir: eors r1,r2,r3,lsl #4
    subne   r4, r5, #0xFF000000     @ ir: subne r4,r5,#0xff000000
    rsb     r0, r1, r2, asr r3      @ ir: rsb r0,r1,r2,asr r3
    addseq  r0, r0, #1              @ ir: addeqs r0,r0,#0x1
    adc     r7, r8, r9, ror #7      @ ir: adc r7,r8,r9,ror #7
    sbcs    r10, r11, r12, rrx      @ ir: sbcs r10,r11,r12,rrx
    rsc     r0, r1, r2, lsr #32     @ ir: rsc r0,r1,r2,lsr #0
    tst     r1, #0x80000000         @ ir: tsts r1,#0x80000000
    teq     r2, r3                  @ ir: teqs r2,r3
    cmp     r0, #0                  @ ir: cmps r0,#0x0
    cmn     r0, r1, lsl r2          @ ir: cmns r0,r1,lsl r2
    orrs    r0, r0, #0x3F0          @ ir: orrs r0,r0,#0x3f0
    mov     r0, #0x80000000         @ ir: mov r0,#0x80000000
    mvn     r1, #0                  @ ir: mvn r1,#0x0
    bic     r2, r2, #0xF            @ ir: bic r2,r2,#0xf
    mov     r0, r0, rrx             @ ir: mov r0,r0,rrx
    movsle  r3, r4, asr #32         @ ir: movles r3,r4,asr #0
    mov     pc, lr                  @ ir: mov r15,r14 @ flags: writes_pc indirect pc_from_data
    movs    pc, lr                  @ ir: movs r15,r14 @ flags: writes_pc indirect pc_from_data
    subs    pc, lr, #4              @ ir: subs r15,r14,#0x4 @ flags: writes_pc indirect pc_from_data
    add     pc, pc, r0, lsl #2      @ ir: add r15,r15,r0,lsl #2 @ flags: writes_pc indirect pc_from_data
    cmp     pc, #0                  @ ir: cmps r15,#0x0
    b       fwd                     @ ir: b 0x08000068 @ flags: writes_pc
    bl      start                   @ ir: bl 0x08000000 @ flags: writes_pc link is_call
    blgt    fwd                     @ ir: blgt 0x08000068 @ flags: writes_pc link is_call
fwd:
    bx      lr                      @ ir: bx r14 @ flags: writes_pc indirect is_return exchange
    bxne    r3                      @ ir: bxne r3 @ flags: writes_pc indirect exchange
    svc     #0x123456               @ ir: swi #0x123456
    svcmi   #0                      @ ir: swimi #0x0
    ldr     r0, [r1]                @ ir: ldr r0,[r1]
    ldr     r0, [r1, #4]!           @ ir: ldr r0,[r1,#0x4]!
    ldr     r0, [r1], #-4           @ ir: ldr r0,[r1],#-0x4
    ldrb    r2, [r3, -r4]           @ ir: ldrb r2,[r3,-r4]
    strb    r2, [r3, r4, lsl #2]!   @ ir: strb r2,[r3,+r4]!
    str     r5, [r6], r7            @ ir: str r5,[r6],+r7
    str     r5, [r6, #-0xFFF]       @ ir: str r5,[r6,#-0xfff]
    ldr     pc, [sp], #4            @ ir: ldr r15,[r13],#0x4 @ flags: writes_pc indirect pc_from_data
    ldr     r0, [pc, #8]            @ ir: ldr r0,[r15,#0x8]
    str     pc, [r0]                @ ir: str r15,[r0]
    ldrh    r0, [r1, #2]            @ ir: ldrh r0,[r1,#0x2]
    strh    r0, [r1], #-0x12        @ ir: strh r0,[r1],#-0x12
    ldrsb   r0, [r1, r2]            @ ir: ldrsb r0,[r1,+r2]
    ldrsh   r0, [r1, -r2]!          @ ir: ldrsh r0,[r1,-r2]!
    ldrsh   r4, [r5, #0xFF]         @ ir: ldrsh r4,[r5,#0xff]
    ldrh    pc, [r0]                @ ir: ldrh r15,[r0]
    ldmia   r0, {r1-r3}             @ ir: ldm r0,{r1,r2,r3}
    stmdb   sp!, {r4-r6, lr}        @ ir: stm r13!,{r4,r5,r6,r14}
    ldmia   sp!, {pc}               @ ir: ldm r13!,{r15} @ flags: writes_pc indirect is_return pc_from_data
    ldmfd   sp!, {r0, pc}^          @ ir: ldm r13!^,{r0,r15} @ flags: writes_pc indirect is_return pc_from_data
    stmia   r0, {r0-r1}^            @ ir: stm r0^,{r0,r1}
    stmib   r2!, {r0, r1}           @ ir: stm r2!,{r0,r1}
    ldmda   r1, {r0-r12, pc}        @ ir: ldm r1,{r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,r15} @ flags: writes_pc indirect is_return pc_from_data
    .word   0xE8900000              @ ir: ldm r0,{} @ flags: writes_pc indirect is_return pc_from_data
    .word   0xE8800000              @ ir: stm r0,{}
    swp     r0, r1, [r2]            @ ir: swp raw=0xe1020091
    swpb    r0, r1, [r2]            @ ir: swpb raw=0xe1420091
    mul     r0, r1, r2              @ ir: mul r0,r1,r2
    mlas    r3, r4, r5, r6          @ ir: mlas r3,r4,r5,r6
    umull   r0, r1, r2, r3          @ ir: umull raw=0xe0810392
    umlal   r0, r1, r2, r3          @ ir: umlal raw=0xe0a10392
    smull   r0, r1, r2, r3          @ ir: smull raw=0xe0c10392
    smlals  r0, r1, r2, r3          @ ir: smlals raw=0xe0f10392
    mrs     r0, cpsr                @ ir: mrs r0,cpsr
    mrs     r1, spsr                @ ir: mrs r1,spsr
    msr     cpsr_fc, r0             @ ir: msr cpsr_cf,r0
    msr     spsr_fsxc, r2           @ ir: msr spsr_cxsf,r2
    msr     spsr_f, #0xF0000000     @ ir: msr spsr_f,#0xf0000000
    msr     cpsr_c, #0x1F           @ ir: msr cpsr_c,#0x1f
    .word   0xE1100000              @ ir: tsts r0,r0
    .word   0xF1A00000              @ ir: movnv r0,r0
    .word   0xE6000010              @ ir: UND raw=0xe6000010 @ flags: undefined
    .word   0xE00000D0              @ ir: UND raw=0xe00000d0 @ flags: undefined
    .word   0xE01000B0              @ ir: ldrh r0,[r0],-r0
    .word   0xE0100090              @ ir: muls r0,r0,r0
    .word   0xE1B00090              @ ir: UND raw=0xe1b00090 @ flags: undefined
    .word   0xEE000000              @ ir: UND raw=0xee000000 @ flags: undefined
    .word   0xEC000000              @ ir: UND raw=0xec000000 @ flags: undefined
