@ The two functions the test mod hooks. They are the cartridge's only code
@ copied to IWRAM, so they start its .data at 0x03000000: ARM there, Thumb
@ at 0x03000008. Left alone they answer 1 and 2; the mod answers 42 and 43.
  .section .iwram.probe, "ax", %progbits
  .arm
  .global probe_arm
  .type probe_arm, %function
probe_arm:
  mov r0, #1
  bx lr
  .thumb
  .global probe_thumb
  .type probe_thumb, %function
  .thumb_func
probe_thumb:
  movs r0, #2
  bx lr
