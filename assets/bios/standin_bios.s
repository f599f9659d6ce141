@ The program's own BIOS: 16 KiB at guest address 0. It leaves the processor
@ at the cartridge entry exactly as a skipped boot does, runs software
@ interrupts in System mode with the caller's IRQ-disable bit (so the waits
@ can take interrupts), calls the game's interrupt handler through
@ 0x03FFFFFC, and implements the functions games cannot do without. Every
@ other function returns at once.
@
@ SWI routines are entered in System mode with lr = swi_complete. r2, r11,
@ r12 and lr are restored by the dispatcher, so routines use them freely;
@ they change no other register than the ones they return.

    .syntax unified
    .arm

    .equ IO_BASE,       0x04000000
    .equ OFS_IE,        0x200
    .equ OFS_IME,       0x208
    .equ OFS_HALTCNT,   0x301
    .equ OFS_DISPCNT,   0x000
    .equ WAIT_FLAGS,    -8          @ 0x03FFFFF8, mirror of 0x03007FF8
    .equ HANDLER_SLOT,  -4          @ 0x03FFFFFC, mirror of 0x03007FFC
    .equ MODE_IRQ_OFF,  0xD2        @ IRQ mode, IRQ and FIQ disabled
    .equ MODE_SVC_OFF,  0xD3
    .equ MODE_SYS,      0x1F
    .equ SP_SYS,        0x03007F00
    .equ SP_IRQ,        0x03007FA0
    .equ SP_SVC,        0x03007FE0
    .equ SWI_COUNT,     0x2B        @ entries of swi_table

    .section .vectors, "ax"
    .global _start
_start:
    b       reset                   @ 0x00 reset
    b       undefined_instruction   @ 0x04
    b       swi_vector              @ 0x08
    b       abort_return            @ 0x0C prefetch abort
    b       abort_return            @ 0x10 data abort
    b       abort_return            @ 0x14 reserved
    b       irq_vector              @ 0x18
fiq_vector:                         @ 0x1C
    subs    pc, lr, #4

undefined_instruction:
    movs    pc, lr
abort_return:
    subs    pc, lr, #4

@ ---- Interrupts ----

irq_vector:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #IO_BASE
    adr     lr, after_interrupt
    ldr     pc, [r0, #HANDLER_SLOT]
after_interrupt:
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

@ ---- Software interrupts ----

swi_vector:
    stmfd   sp!, {r11, r12, lr}
    ldrb    r12, [lr, #-2]          @ Thumb comment byte, or bits 16-23 of an ARM SWI
    cmp     r12, #SWI_COUNT
    adrhs   r12, swi_nothing
    adrlo   r11, swi_table
    ldrlo   r12, [r11, r12, lsl #2]
    mrs     r11, spsr
    stmfd   sp!, {r11}
    and     r11, r11, #0x80         @ keep the caller's IRQ-disable bit
    orr     r11, r11, #MODE_SYS
    msr     cpsr_c, r11
    stmfd   sp!, {r2, lr}
    adr     lr, swi_complete
    bx      r12
swi_complete:
    ldmfd   sp!, {r2, lr}
    mov     r12, #MODE_SVC_OFF
    msr     cpsr_c, r12
    ldmfd   sp!, {r11}
    msr     spsr_fsxc, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr

swi_table:
    .word   swi_soft_reset          @ 0x00
    .word   swi_register_ram_reset  @ 0x01
    .word   swi_halt                @ 0x02
    .word   swi_stop                @ 0x03
    .word   swi_intr_wait           @ 0x04
    .word   swi_vblank_intr_wait    @ 0x05
    .word   swi_div                 @ 0x06
    .word   swi_div_arm             @ 0x07
    .word   swi_sqrt                @ 0x08
    .rept   0x0B - 0x09
    .word   swi_nothing             @ 0x09 - 0x0A
    .endr
    .word   swi_cpu_set             @ 0x0B
    .word   swi_cpu_fast_set        @ 0x0C
    .rept   0x2B - 0x0D
    .word   swi_nothing             @ 0x0D - 0x2A
    .endr
    .if     (. - swi_table) != SWI_COUNT * 4
    .error  "swi_table size"
    .endif

swi_nothing:
    bx      lr

@ ---- Reset ----

@ Zeroes r0-r12 and lr, leaving the flags alone.
    .macro  zero_registers
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    mov     lr, #0
    .endm

@ The banked stacks in the order that leaves every bank's copy in place,
@ System mode last with clear flags; the interrupt-handler slot cleared.
    .macro  boot_state
    mov     r0, #MODE_SYS | 0xC0
    msr     cpsr_c, r0
    ldr     sp, =SP_SYS
    mov     lr, #0
    mov     r0, #MODE_IRQ_OFF
    msr     cpsr_c, r0
    ldr     sp, =SP_IRQ
    mov     lr, #0
    mov     r0, #MODE_SVC_OFF
    msr     cpsr_c, r0
    ldr     sp, =SP_SVC
    mov     lr, #0
    mov     r0, #MODE_SYS
    msr     cpsr_fsxc, r0
    mov     r0, #0
    mov     r1, #IO_BASE
    str     r0, [r1, #HANDLER_SLOT]
    .endm

reset:
    boot_state
    zero_registers
    mov     pc, #0x08000000

@ Clears the top 0x200 bytes of IWRAM and restarts at the cartridge, or at
@ EWRAM when the byte at 0x03007FFA is set.
swi_soft_reset:
    ldr     r0, =0x03007E00
    ldrb    r4, [r0, #0x1FA]
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    add     r10, r0, #0x200
1:  stmia   r0!, {r1-r3, r5-r9}
    cmp     r0, r10
    blo     1b
    boot_state
    cmp     r4, #0
    bne     2f
    zero_registers
    msr     cpsr_f, #0
    mov     pc, #0x08000000
2:  zero_registers
    msr     cpsr_f, #0
    mov     pc, #0x02000000

@ Clears r4..r4+r5 (bytes, a multiple of 32) with zero words.
clear_block:
    stmfd   sp!, {r0-r3, r6-r10}
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    add     r5, r4, r5
1:  stmia   r4!, {r0-r3, r6-r9}
    cmp     r4, r5
    blo     1b
    ldmfd   sp!, {r0-r3, r6-r10}
    bx      lr

@ r0: bit 0 EWRAM, 1 IWRAM (all but its top 0x200 bytes), 2 palette,
@ 3 VRAM, 4 OAM, 5 serial registers, 6 sound registers, 7 the other
@ registers. The display is left in forced blank.
swi_register_ram_reset:
    stmfd   sp!, {r0-r7, lr}
    mov     r6, r0
    mov     r7, #IO_BASE
    mov     r0, #0x80
    strh    r0, [r7, #OFS_DISPCNT]
    tst     r6, #0x01
    movne   r4, #0x02000000
    movne   r5, #0x40000
    blne    clear_block
    tst     r6, #0x02
    movne   r4, #0x03000000
    movne   r5, #0x7E00
    blne    clear_block
    tst     r6, #0x04
    movne   r4, #0x05000000
    movne   r5, #0x400
    blne    clear_block
    tst     r6, #0x08
    movne   r4, #0x06000000
    movne   r5, #0x18000
    blne    clear_block
    tst     r6, #0x10
    movne   r4, #0x07000000
    movne   r5, #0x400
    blne    clear_block
    mov     r0, #0
    tst     r6, #0x20               @ serial: SIODATA..SIOCNT, RCNT general purpose
    beq     1f
    add     r1, r7, #0x120
    str     r0, [r1]
    str     r0, [r1, #4]
    str     r0, [r1, #8]
    mov     r2, #0x8000
    strh    r2, [r1, #0x14]
1:  tst     r6, #0x40               @ sound: 0x060-0x0A7, the bias kept
    beq     2f
    ldrh    r3, [r7, #0x88]
    add     r1, r7, #0x60
    add     r2, r7, #0xA8
3:  str     r0, [r1], #4
    cmp     r1, r2
    blo     3b
    strh    r3, [r7, #0x88]
2:  tst     r6, #0x80               @ display (but DISPCNT), DMA, timers, IE/IF/WAITCNT
    beq     4f
    add     r1, r7, #0x04
    add     r2, r7, #0x60
5:  strh    r0, [r1], #2
    cmp     r1, r2
    blo     5b
    add     r1, r7, #0xB0
    add     r2, r7, #0x110
6:  str     r0, [r1], #4
    cmp     r1, r2
    blo     6b
    add     r1, r7, #0x200
    str     r0, [r1]
    strh    r0, [r1, #4]
    strh    r0, [r1, #8]
4:  ldmfd   sp!, {r0-r7, lr}
    bx      lr

swi_halt:
    mov     r12, #IO_BASE
    mov     r2, #0
    strb    r2, [r12, #OFS_HALTCNT]
    bx      lr

swi_stop:
    mov     r12, #IO_BASE
    mov     r2, #0x80
    strb    r2, [r12, #OFS_HALTCNT]
    bx      lr

@ r0 nonzero: forget the flags of r1 first. Waits (halting, interrupts
@ enabled) until the interrupt handler reports one of the flags of r1 at
@ 0x03007FF8, then clears them there. Leaves IME on.
swi_vblank_intr_wait:
    mov     r0, #1
    mov     r1, #1
swi_intr_wait:
    mov     r12, #IO_BASE
    mov     r2, #0
    strb    r2, [r12, #OFS_IME]
    cmp     r0, #0
    ldrhne  r2, [r12, #WAIT_FLAGS]
    bicne   r2, r2, r1
    strhne  r2, [r12, #WAIT_FLAGS]
1:  ldrh    r2, [r12, #WAIT_FLAGS]
    ands    r11, r2, r1
    bicne   r2, r2, r1
    strhne  r2, [r12, #WAIT_FLAGS]
    mov     r11, #1
    strb    r11, [r12, #OFS_IME]
    bxne    lr
    mov     r2, #0
    strb    r2, [r12, #OFS_HALTCNT]
    mov     r2, #0
    strb    r2, [r12, #OFS_IME]
    b       1b

@ r0 / r1 signed: r0 quotient, r1 remainder (sign of the numerator),
@ r3 absolute quotient. Dividing by zero gives 1 or -1 by the numerator's
@ sign, the numerator as remainder and 1.
swi_div_arm:
    mov     r12, r0
    mov     r0, r1
    mov     r1, r12
swi_div:
    cmp     r1, #0
    bne     1f
    mov     r1, r0
    mov     r3, #1
    cmp     r0, #0
    mvnlt   r0, #0
    movge   r0, #1
    bx      lr
1:  eor     r12, r0, r1             @ quotient sign in bit 31
    mov     r11, r0                 @ remainder sign
    cmp     r0, #0
    rsblt   r0, r0, #0
    cmp     r1, #0
    rsblt   r1, r1, #0
    mov     r2, #1
2:  cmp     r1, #0x80000000         @ line the divisor up under the numerator
    cmpcc   r1, r0
    movcc   r1, r1, lsl #1
    movcc   r2, r2, lsl #1
    bcc     2b
    mov     r3, #0
3:  cmp     r0, r1
    subcs   r0, r0, r1
    orrcs   r3, r3, r2
    movs    r2, r2, lsr #1
    movne   r1, r1, lsr #1
    bne     3b
    mov     r1, r0
    cmp     r11, #0
    rsblt   r1, r1, #0
    mov     r0, r3
    cmp     r12, #0
    rsblt   r0, r0, #0
    bx      lr

@ r0 = floor(sqrt(r0)), unsigned.
swi_sqrt:
    stmfd   sp!, {r1, r3}
    mov     r12, r0                 @ what is left of the number
    mov     r11, #0                 @ root so far
    mov     r2, #0x40000000         @ current bit pair
1:  cmp     r2, r12
    movhi   r2, r2, lsr #2
    bhi     1b
2:  cmp     r2, #0
    beq     3f
    add     r3, r11, r2
    cmp     r12, r3
    subcs   r12, r12, r3
    mov     r11, r11, lsr #1
    addcs   r11, r11, r2
    mov     r2, r2, lsr #2
    b       2b
3:  mov     r0, r11
    ldmfd   sp!, {r1, r3}
    bx      lr

@ r0 source, r1 destination, r2 control: count in bits 0-20, bit 24 fill
@ (the source stays put), bit 26 words instead of halfwords.
swi_cpu_set:
    stmfd   sp!, {r0, r1, r3}
    mov     r3, r2, lsl #11
    movs    r3, r3, lsr #11
    beq     9f
    tst     r2, #0x04000000
    bne     5f
    bic     r0, r0, #1
    bic     r1, r1, #1
    tst     r2, #0x01000000
    bne     2f
1:  ldrh    r12, [r0], #2
    strh    r12, [r1], #2
    subs    r3, r3, #1
    bne     1b
    b       9f
2:  ldrh    r12, [r0]
    strh    r12, [r1], #2
    subs    r3, r3, #1
    bne     2b
    b       9f
5:  bic     r0, r0, #3
    bic     r1, r1, #3
    tst     r2, #0x01000000
    bne     7f
6:  ldr     r12, [r0], #4
    str     r12, [r1], #4
    subs    r3, r3, #1
    bne     6b
    b       9f
7:  ldr     r12, [r0]
    str     r12, [r1], #4
    subs    r3, r3, #1
    bne     7b
9:  ldmfd   sp!, {r0, r1, r3}
    bx      lr

@ As swi_cpu_set, always words, in blocks of 8: the count is rounded up.
swi_cpu_fast_set:
    stmfd   sp!, {r0, r1, r3-r10}
    mov     r11, r2, lsl #11
    mov     r11, r11, lsr #11
    add     r11, r11, #7
    bics    r11, r11, #7
    beq     9f
    bic     r0, r0, #3
    bic     r1, r1, #3
    tst     r2, #0x01000000
    bne     2f
1:  ldmia   r0!, {r3-r10}
    stmia   r1!, {r3-r10}
    subs    r11, r11, #8
    bne     1b
    b       9f
2:  ldr     r3, [r0]
    mov     r4, r3
    mov     r5, r3
    mov     r6, r3
    mov     r7, r3
    mov     r8, r3
    mov     r9, r3
    mov     r10, r3
3:  stmia   r1!, {r3-r10}
    subs    r11, r11, #8
    bne     3b
9:  ldmfd   sp!, {r0, r1, r3-r10}
    bx      lr

    .pool
