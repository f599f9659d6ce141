/* Stand-in BIOS: 16 KiB at guest address 0, vectors first. */
OUTPUT_ARCH(arm)
ENTRY(_start)
MEMORY { BIOS (rx) : ORIGIN = 0x00000000, LENGTH = 16K }
SECTIONS {
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx)
    *(.rodata .rodata.*)
  } > BIOS
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note* .data* .bss*) }
}
