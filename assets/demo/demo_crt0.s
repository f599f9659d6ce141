@ Start-up of the demo cartridge: header, stacks, .data copy, .bss clear,
@ interrupt handler, main (which never returns).
    .syntax unified
    .section .header, "ax"
    .arm
    .global _start
_start:
    b       demo_reset
    .space  0xBC                    @ header, filled by gba_header_fix

    .text
    .arm
demo_reset:
    mov     r0, #0xD2               @ IRQ mode, interrupts off
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0x1F               @ System mode, interrupts on
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    ldr     r0, =demo_irq
    ldr     r1, =0x03007FFC
    str     r0, [r1]
    ldr     r0, =main
    mov     lr, pc
    bx      r0
3:  b       3b
    .pool

@ Called by the BIOS in IRQ mode: acknowledges what is pending and reports
@ it at 0x03007FF8, where the BIOS waits look for it.
    .section .iwram, "ax"
    .arm
    .global demo_irq
demo_irq:
    mov     r0, #0x04000000
    ldr     r1, [r0, #0x200]        @ IE | IF << 16
    and     r1, r1, r1, lsr #16
    add     r3, r0, #0x200
    strh    r1, [r3, #2]
    ldrh    r2, [r0, #-8]
    orr     r2, r2, r1
    strh    r2, [r0, #-8]
    bx      lr
