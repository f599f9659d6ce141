/* The scene cartridge: the game-shaped routine at 0x08009000, the
 * rectangle routine's ROM image at 0x08069404, the rest of the code after
 * the header; data, the ARM routines that run from IWRAM and bss above
 * the rectangle routine's copy
 * (0x030006D4 to 0x030014E0) and the game's words below it. */
OUTPUT_ARCH(arm)
ENTRY(_start)
MEMORY {
  ROM   (rx)  : ORIGIN = 0x08000000, LENGTH = 16M
  IWRAM (rwx) : ORIGIN = 0x03001600, LENGTH = 0x6600
}
SECTIONS {
  .text 0x08000000 : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx .vfp11_veneer)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  ASSERT(. <= 0x08009000, "scene cartridge code runs into the fixed routine")
  .scene_fixed 0x08009000 : { KEEP(*(.scene_fixed)) }
  .scene_rect 0x08069404 : { KEEP(*(.scene_rect)) }
  .data 0x03001600 : AT(0x0806A300) {
    __data_start = .;
    *(.iwram .iwram.*)
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  }
  __data_load = LOADADDR(.data);
  .bss __data_end (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
