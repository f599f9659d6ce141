/* Test cartridge layout: code and constants in ROM, data and bss in IWRAM
 * below the test mailbox, sections named .iwram* copied to IWRAM too. */
OUTPUT_ARCH(arm)
ENTRY(_start)
MEMORY {
  ROM   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  EWRAM (rwx) : ORIGIN = 0x02000000, LENGTH = 256K
  IWRAM (rwx) : ORIGIN = 0x03000000, LENGTH = 0x7C00
}
SECTIONS {
  .text : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > ROM
  .data : {
    __data_start = .;
    *(.iwram .iwram.*)
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > IWRAM AT > ROM
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IWRAM
  .ewram (NOLOAD) : { *(.ewram .ewram.*) } > EWRAM
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
