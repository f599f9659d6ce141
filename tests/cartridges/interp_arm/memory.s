@ Single transfers of every width and addressing form, block transfers and
@ swaps.
    .include "checks.inc"
    .text
    .arm

    .global group_memory
    .type   group_memory, %function
group_memory:
    ldr     r4, =scratch
    ldr     r1, =0x11223344
    str     r1, [r4]
    ldr     r0, [r4]
    CHECK   r0, 0x11223344, 200
    ldr     r0, [r4, #1]        @ misaligned words rotate
    CHECK   r0, 0x44112233, 201
    ldr     r0, [r4, #2]
    CHECK   r0, 0x33441122, 202
    ldr     r0, [r4, #3]
    CHECK   r0, 0x22334411, 203
    ldrb    r0, [r4, #2]
    CHECK   r0, 0x22, 204
    ldrh    r0, [r4]
    CHECK   r0, 0x3344, 205
    ldrh    r0, [r4, #2]
    CHECK   r0, 0x1122, 206
    ldrh    r0, [r4, #1]        @ odd halfword: rotated into bits 24-31 and 0-7
    CHECK   r0, 0x44000033, 207
    ldr     r1, =0x80017F80
    str     r1, [r4, #4]
    ldrsh   r0, [r4, #4]
    CHECK   r0, 0x7F80, 208
    ldrsh   r0, [r4, #6]
    CHECK   r0, 0xFFFF8001, 209
    ldrsh   r0, [r4, #5]        @ odd: the sign-extended byte
    CHECK   r0, 0x7F, 210
    ldrsh   r0, [r4, #7]
    CHECK   r0, 0xFFFFFF80, 211
    ldrsb   r0, [r4, #4]
    CHECK   r0, 0xFFFFFF80, 212
    ldrsb   r0, [r4, #5]
    CHECK   r0, 0x7F, 213
    @ Stores: widths and alignment.
    mov     r1, #0
    str     r1, [r4, #8]
    ldr     r1, =0xAABBCCDD
    strb    r1, [r4, #9]
    ldr     r0, [r4, #8]
    CHECK   r0, 0x0000DD00, 214
    strh    r1, [r4, #11]       @ odd address: stored at 10
    ldr     r0, [r4, #8]
    CHECK   r0, 0xCCDDDD00, 215
    str     r1, [r4, #14]       @ misaligned word: stored at 12
    ldr     r0, [r4, #12]
    CHECK   r0, 0xAABBCCDD, 216
    @ Addressing forms.
    mov     r2, r4
    ldr     r0, [r2, #4]!
    CHECK   r0, 0x80017F80, 217
    sub     r3, r2, r4
    CHECK   r3, 4, 218
    ldr     r0, [r2], #-4
    CHECK   r0, 0x80017F80, 219
    CHECK_SAME r2, r4, 220
    mov     r3, #2
    ldr     r0, [r4, r3, lsl #1]
    CHECK   r0, 0x80017F80, 221
    add     r2, r4, #8
    ldr     r0, [r2, -r3, lsl #1]
    CHECK   r0, 0x80017F80, 222
    mov     r3, #8
    mov     r2, r4
    ldr     r0, [r2], r3
    CHECK   r0, 0x11223344, 223
    sub     r3, r2, r4
    CHECK   r3, 8, 224
    add     r2, r4, #16
    mov     r3, #16
    ldr     r0, [r2, -r3]!
    CHECK_SAME r2, r4, 225
    SET_FLAGS 0x0
    mov     r3, #9
    ldr     r0, [r4, r3, rrx]   @ offset 4
    CHECK   r0, 0x80017F80, 226
    mov     r3, #0x80000000
    add     r2, r4, #8
    ldr     r0, [r2, r3, asr #29]     @ offset -4
    CHECK   r0, 0x80017F80, 227
    mov     r3, #16
    mov     r2, r4
    ldrh    r0, [r2, #2]!
    CHECK   r0, 0x1122, 228
    mov     r3, #2
    ldrsh   r0, [r2], r3
    CHECK   r0, 0x1122, 229
    sub     r3, r2, r4
    CHECK   r3, 4, 230
    mov     r2, r4
    ldrsb   r0, [r2, #5]!
    CHECK   r0, 0x7F, 231
    mov     r3, #1
    strh    r1, [r2, -r3]!      @ scratch + 4
    ldr     r0, [r4, #4]
    CHECK   r0, 0x8001CCDD, 232
    @ Base as destination or source.
    add     r1, r4, #20
    str     r1, [r4, #20]
    .word   0xE4911004          @ ldr r1, [r1], #4: the load wins over write-back
    add     r3, r4, #20
    CHECK_SAME r1, r3, 233
    add     r1, r4, #24
    .word   0xE4811004          @ str r1, [r1], #4: old base stored, then written back
    add     r3, r4, #28
    CHECK_SAME r1, r3, 234
    ldr     r0, [r4, #24]
    sub     r3, r3, #4
    CHECK_SAME r0, r3, 235
    @ r15 as source, literal base and destination.
    ldr     r0, [pc, #0]
    b       1f
    .word   0xCAFEF00D
1:  CHECK   r0, 0xCAFEF00D, 236
2:  str     pc, [r4]
    ldr     r0, [r4]
    adr     r3, 2b + 12
    CHECK_SAME r0, r3, 237
    adr     r1, 3f
    str     r1, [r4]
    ldr     pc, [r4]
    ldr     r0, =238
    b       check_failed
3:  bx      lr
    .ltorg

    .global group_block
    .type   group_block, %function
group_block:
    ldr     r4, =scratch
    mov     r0, #1
    mov     r1, #2
    mov     r2, #3
    mov     r3, #4
    stmia   r4, {r0-r3}
    mov     r5, r4
    ldmia   r5!, {r6-r9}
    CHECK   r6, 1, 240
    CHECK   r9, 4, 241
    sub     r5, r5, r4
    CHECK   r5, 16, 242
    add     r5, r4, #16
    ldmdb   r5!, {r6, r7}       @ the top two words
    CHECK   r6, 3, 243
    CHECK   r7, 4, 244
    sub     r5, r5, r4
    CHECK   r5, 8, 245
    add     r5, r4, #4
    ldmda   r5, {r6, r7}
    CHECK   r6, 1, 246
    CHECK   r7, 2, 247
    ldmib   r4, {r6, r7}
    CHECK   r6, 2, 248
    CHECK   r7, 3, 249
    add     r5, r4, #32
    stmdb   r5!, {r0, r1}
    ldr     r6, [r4, #24]
    CHECK   r6, 1, 250
    stmib   r4, {r2, r3}
    ldr     r6, [r4, #8]
    CHECK   r6, 4, 251
    @ Base in the list.
    mov     r0, r4
    mov     r1, #0x55
    stmia   r0!, {r0, r1}       @ lowest: the original base is stored
    ldr     r6, [r4]
    CHECK_SAME r6, r4, 252
    mov     r0, #0x66
    add     r1, r4, #8
    stmia   r1!, {r0, r1}       @ not lowest: the final base is stored
    ldr     r6, [r4, #12]
    add     r3, r4, #16
    CHECK_SAME r6, r3, 253
    CHECK_SAME r1, r3, 254
    mov     r0, r4
    ldmia   r0!, {r0, r1}       @ loaded base wins over write-back
    CHECK_SAME r0, r4, 255
    @ Empty lists move r15 and step the base by 0x40.
    adr     r1, 4f
    str     r1, [r4]
    mov     r0, r4
    .word   0xE8B00000          @ ldmia r0!, {}
    ldr     r0, =256
    b       check_failed
4:  sub     r0, r0, r4
    CHECK   r0, 0x40, 257
    mov     r0, r4
5:  .word   0xE8A00000          @ stmia r0!, {}
    sub     r1, r0, r4
    CHECK   r1, 0x40, 258
    ldr     r1, [r4]
    adr     r3, 5b + 12
    CHECK_SAME r1, r3, 259
    @ r15 in the list.
    adr     r1, 6f
    mov     r0, #0x77
    stmia   r4, {r0, r1}
    ldmia   r4, {r2, pc}
    ldr     r0, =260
    b       check_failed
6:  CHECK   r2, 0x77, 261
7:  .word   0xE8848001          @ stmia r4, {r0, pc}
    ldr     r1, [r4, #4]
    adr     r3, 7b + 12
    CHECK_SAME r1, r3, 262
    @ ^ with r15 in system mode: a plain load of r15, no mode change.
    SET_FLAGS 0x5
    adr     r1, 8f
    str     r1, [r4, #4]
    mov     r5, r4
    ldmia   r5!, {r0, pc}^
    ldr     r0, =263
    b       check_failed
8:  CHECK_FLAGS 0x5, 264
    mrs     r0, cpsr
    and     r0, r0, #0x1F
    CHECK   r0, 0x1F, 265
    @ ^ without r15 from supervisor mode: the user bank.
    ldr     r6, =saved_regs
    str     sp, [r6]
    str     lr, [r6, #4]
    ldr     sp, =0x11111111
    ldr     lr, =0x22222222
    msr     cpsr_c, #0xD3
    mov     r7, sp              @ supervisor's own r13
    stmia   r4, {sp, lr}^
    ldr     r0, =0x33333333
    ldr     r1, =0x44444444
    str     r0, [r4, #8]
    str     r1, [r4, #12]
    add     r5, r4, #8
    ldmia   r5, {sp, lr}^
    CHECK_SAME sp, r7, 266
    msr     cpsr_c, #0x1F
    mov     r0, sp
    mov     r1, lr
    ldr     sp, [r6]
    ldr     lr, [r6, #4]
    CHECK   r0, 0x33333333, 267
    CHECK   r1, 0x44444444, 268
    ldr     r0, [r4]
    CHECK   r0, 0x11111111, 269
    ldr     r0, [r4, #4]
    CHECK   r0, 0x22222222, 270
    bx      lr
    .ltorg

    .global group_swap
    .type   group_swap, %function
group_swap:
    ldr     r4, =scratch
    ldr     r1, =0x12345678
    str     r1, [r4]
    ldr     r2, =0x9ABCDEF0
    swp     r0, r2, [r4]
    CHECK   r0, 0x12345678, 280
    ldr     r0, [r4]
    CHECK   r0, 0x9ABCDEF0, 281
    mov     r2, #0xAB
    add     r3, r4, #1
    swpb    r0, r2, [r3]
    CHECK   r0, 0xDE, 282
    ldr     r0, [r4]
    CHECK   r0, 0x9ABCABF0, 283
    add     r3, r4, #2          @ misaligned word swap: aligned access, rotated result
    ldr     r2, =0x01020304
    swp     r0, r2, [r3]
    CHECK   r0, 0xABF09ABC, 284
    ldr     r0, [r4]
    CHECK   r0, 0x01020304, 285
    mov     r0, #5
    str     r0, [r4]
    mov     r0, #9
    swp     r0, r0, [r4]        @ same register as source and destination
    CHECK   r0, 5, 286
    ldr     r0, [r4]
    CHECK   r0, 9, 287
    bx      lr
    .ltorg

    .bss
    .align  2
    .global scratch
scratch:
    .space  64
saved_regs:
    .space  8
