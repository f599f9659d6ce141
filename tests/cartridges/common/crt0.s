@ Start-up code of every test cartridge: header, stacks, .data copy, .bss
@ clear, main(), verdict. main may be ARM or Thumb; it is entered with BX.
    .include "test_result.inc"
    .section .header, "ax"
    .arm
    .global _start
_start:
    b       crt0_reset
    .space  0xBC                    @ header, filled by gba_header_fix
    .text
    .arm
crt0_reset:
    mov     r0, #0xD2               @ IRQ mode, interrupts off
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0xD3               @ supervisor mode
    msr     cpsr_c, r0
    ldr     sp, =0x03007FE0
    mov     r0, #0x1F               @ system mode, interrupts on
    msr     cpsr_c, r0
    ldr     sp, =0x03007D00         @ below the test mailbox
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
    ldr     r0, =TEST_MAILBOX
    str     r3, [r0]
    str     r3, [r0, #4]
    ldr     r0, =main
    mov     lr, pc
    bx      r0
    ldr     r1, =TEST_MAILBOX
    cmp     r0, #0
    ldreq   r2, =TEST_PASS
    ldrne   r2, =TEST_FAIL
    str     r0, [r1, #4]
    str     r2, [r1]
    .global test_done
test_done:
    b       test_done
    .pool
