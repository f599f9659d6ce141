@ A cartridge that never halts and takes no interrupt: it counts in r0 and
@ r1 and stores both into two IWRAM words with one STM, for ever. A reader
@ that sees the two words differ has read in the middle of a store.
    .syntax unified
    .text
    .arm
    .global main
    .type   main, %function
main:
    ldr     r4, =0x03000100
    mov     r0, #0
    mov     r1, #0
count:
    add     r0, r0, #1
    add     r1, r1, #1
    stmia   r4, {r0, r1}
    b       count
    .pool
