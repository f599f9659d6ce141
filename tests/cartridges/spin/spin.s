@ A cartridge that never halts and takes no interrupt: after start-up it
@ spins in IWRAM, the cheapest instruction there is, for ever.
    .syntax unified
    .text
    .arm
    .global main
    .type   main, %function
main:
    ldr     r0, =spin
    bx      r0
    .pool

    .section .iwram, "ax"
    .arm
spin:
    b       spin
