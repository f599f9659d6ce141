@ A minimal vector image for the interpreter tests (not a console BIOS).
@ SWI services, by the comment number (Thumb: the 8-bit comment; ARM: bits
@ 16-23 of the comment field):
@   1  r0 = r0 + r1, return with LDM ^
@   2  r0 = the SPSR (the caller's CPSR), return with MOVS pc, lr
@   3  r0 = the CPSR inside the handler, return with LDM ^
@   4  sets N, Z, C and V in the SPSR, so the caller returns with them set
@   5  returns to the caller in system mode (a way out of user mode)
@   other: r0 = 0xDEAD
@ IRQ: saves r0-r3, r12 and lr, calls the handler, returns with SUBS pc, lr, #4.
    .syntax unified
    .section .vectors, "ax"
    .arm
    .global _start
_start:
    b       reset               @ 0x00
    b       .                   @ 0x04 undefined instruction
    b       swi_entry           @ 0x08
    b       .                   @ 0x0C prefetch abort
    b       .                   @ 0x10 data abort
    b       .                   @ 0x14
    b       irq_entry           @ 0x18
    b       .                   @ 0x1C FIQ

    .text
    .arm
reset:
    ldr     pc, =0x08000000

swi_entry:
    stmfd   sp!, {r11, r12, lr}
    mrs     r11, spsr
    tst     r11, #0x20
    ldrbne  r12, [lr, #-2]
    ldreq   r12, [lr, #-4]
    moveq   r12, r12, lsr #16
    andeq   r12, r12, #0xFF
    cmp     r12, #1
    beq     swi_add
    cmp     r12, #2
    beq     swi_spsr
    cmp     r12, #3
    beq     swi_cpsr
    cmp     r12, #4
    beq     swi_set_flags
    cmp     r12, #5
    beq     swi_to_system
    ldr     r0, =0xDEAD
    ldmfd   sp!, {r11, r12, pc}^
swi_add:
    add     r0, r0, r1
    ldmfd   sp!, {r11, r12, pc}^
swi_spsr:
    mov     r0, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr
swi_cpsr:
    mrs     r0, cpsr
    ldmfd   sp!, {r11, r12, pc}^
swi_set_flags:
    msr     spsr_f, #0xF0000000
    ldmfd   sp!, {r11, r12, pc}^
swi_to_system:
    orr     r11, r11, #0x1F
    msr     spsr_c, r11
    ldmfd   sp!, {r11, r12, pc}^

irq_entry:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #0x04000000
    add     lr, pc, #0          @ returns to the ldmfd below
    ldr     pc, [r0, #-4]       @ handler pointer (IWRAM mirror of 0x03007FFC)
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4
    .ltorg
