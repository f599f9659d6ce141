@ main and the failure exit shared by the interpreter cartridges. Each
@ cartridge provides run_groups (ARM), which returns only when every check
@ passed.
    .include "checks.inc"
    .text
    .arm

    .global main
    .type   main, %function
main:
    ldr     r1, =saved_sp_lr
    str     sp, [r1]
    str     lr, [r1, #4]
    bl      run_groups
    mov     r0, #0
    .global check_failed
    .type   check_failed, %function
check_failed:                   @ r0 = failed check (0 = pass)
    msr     cpsr_c, #0x1F       @ back to system mode, interrupts on
    ldr     r1, =saved_sp_lr
    ldr     sp, [r1]
    ldr     lr, [r1, #4]
    bx      lr

    .global arm_get_nzcv
    .type   arm_get_nzcv, %function
arm_get_nzcv:                   @ r7 = NZCV in bits 3-0; flags untouched
    mrs     r7, cpsr
    mov     r7, r7, lsr #28
    bx      lr

    .global arm_set_nzcv
    .type   arm_set_nzcv, %function
arm_set_nzcv:                   @ NZCV = r7 bits 3-0
    mov     r7, r7, lsl #28
    msr     cpsr_f, r7
    bx      lr
    .ltorg

    .thumb
    .global thumb_check_failed
    .thumb_func
    .type   thumb_check_failed, %function
thumb_check_failed:             @ r0 = failed check
    ldr     r1, =check_failed
    bx      r1
    .ltorg

    .bss
    .align  2
saved_sp_lr:
    .space  8
