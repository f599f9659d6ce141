@ Runs a list of software interrupts that the test harness writes into
@ memory and records what each returns, so a BIOS image can be checked
@ call by call. Entered at the cartridge entry in the state the BIOS leaves.
@
@ 0x03007E20: address of the requests, 5 words each: number (bit 8 set:
@             from Thumb code; 0xFFFFFFFF ends the list), r0, r1, r2, r3
@ 0x03007E24: address of the results, 10 words each: r0-r3, r8-r12, sp
@ 0x03007E28: interrupts the handler took
@ Every number 0x00-0xFF has a stub. Before each call r8-r12 hold canaries, so a BIOS that clobbers them shows.
    .syntax unified
    .section .header, "ax"
    .arm
    .global _start
_start:
    b       start
    .space  0xBC

    .text
    .arm
start:
    ldr     r0, =irq_handler
    ldr     r1, =0x03007FFC
    str     r0, [r1]
    mov     r0, #0x04000000
    add     r2, r0, #0x200
    mov     r1, #1
    strh    r1, [r2]                @ IE = VBlank
    strh    r1, [r2, #8]            @ IME = 1
    ldr     r0, =0x03007E20
    ldr     r4, [r0]
    ldr     r5, [r0, #4]
next:
    ldr     r6, [r4], #4
    cmn     r6, #1
    beq     finished
    ldmia   r4!, {r0-r3}
    and     r7, r6, #0xFF
    tst     r6, #0x100
    ldreq   r6, =arm_stubs
    addeq   r6, r6, r7, lsl #3
    ldrne   r6, =thumb_stubs + 1
    addne   r6, r6, r7, lsl #2
    ldr     r8, =0x88888888
    ldr     r9, =0x99999999
    ldr     r10, =0xAAAAAAAA
    ldr     r11, =0xBBBBBBBB
    ldr     r12, =0xCCCCCCCC
    mov     lr, pc
    bx      r6
    stmia   r5!, {r0-r3, r8-r12}
    str     sp, [r5], #4
    b       next
finished:
    b       finished

irq_handler:                        @ acknowledge, report to the BIOS, count
    mov     r0, #0x04000000
    ldr     r1, [r0, #0x200]
    and     r1, r1, r1, lsr #16
    add     r2, r0, #0x200
    strh    r1, [r2, #2]
    ldrh    r2, [r0, #-8]
    orr     r2, r2, r1
    strh    r2, [r0, #-8]
    ldr     r2, =0x03007E28
    ldr     r3, [r2]
    add     r3, r3, #1
    str     r3, [r2]
    bx      lr
    .pool

    .balign 4
arm_stubs:
    .set    n, 0
    .rept   0x100
    svc     #(n << 16)
    bx      lr
    .set    n, n + 1
    .endr

    .thumb
    .balign 4
thumb_stubs:
    .set    n, 0
    .rept   0x100
    svc     #n
    bx      lr
    .set    n, n + 1
    .endr
