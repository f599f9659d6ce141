/* Dispatch tables of the translated BIOS fixture, sorted by pc; within one pc
 * and mode the entry row first. The cartridge has no translation at all: its
 * table is empty, as in this tree's generated one. */
#include "translated_bios.h"

/* The third value tells the two kinds of row apart: 0 for the address where a function starts, 1
   for an address inside it where it can be resumed. */
#define E(pc, fn) {pc, 0, 0, 0, fn}
#define R(pc, fn) {pc, 0, 1, 0, fn}

/* Each R row needs a matching RESUME_AT in the function it names. Without that case the resume
   switch falls to its default and the function runs again from its first instruction. For example,
   0x0060 names swi_vector, whose switch jumps to the label for 0x00000060. The three vector stubs
   hold one instruction each, so they have an E row and no R rows. */
const DispatchEntry kBiosDispatchTable[] = {
    E(0x0000u, bios_reset_vector),
    E(0x0008u, bios_swi_vector),
    E(0x0018u, bios_irq_vector),
    E(0x0028u, irq_vector), R(0x002Cu, irq_vector), R(0x0030u, irq_vector), R(0x0034u, irq_vector),
    E(0x0038u, after_interrupt), R(0x003Cu, after_interrupt),
    E(0x0040u, swi_vector), R(0x0044u, swi_vector), R(0x0048u, swi_vector), R(0x004Cu, swi_vector),
    R(0x0050u, swi_vector), R(0x0054u, swi_vector), R(0x0058u, swi_vector), R(0x005Cu, swi_vector),
    R(0x0060u, swi_vector), R(0x0064u, swi_vector), R(0x0068u, swi_vector), R(0x006Cu, swi_vector),
    R(0x0070u, swi_vector), R(0x0074u, swi_vector),
    E(0x0078u, swi_complete), R(0x007Cu, swi_complete), R(0x0080u, swi_complete), R(0x0084u, swi_complete),
    R(0x0088u, swi_complete), R(0x008Cu, swi_complete), R(0x0090u, swi_complete),
    E(0x0144u, reset_vector), R(0x0148u, reset_vector), R(0x014Cu, reset_vector), R(0x0150u, reset_vector),
    R(0x0154u, reset_vector), R(0x0158u, reset_vector), R(0x015Cu, reset_vector), R(0x0160u, reset_vector),
    R(0x0164u, reset_vector), R(0x0168u, reset_vector), R(0x016Cu, reset_vector), R(0x0170u, reset_vector),
    R(0x0174u, reset_vector), R(0x0178u, reset_vector), R(0x017Cu, reset_vector), R(0x0180u, reset_vector),
    R(0x0184u, reset_vector), R(0x0188u, reset_vector), R(0x018Cu, reset_vector), R(0x0190u, reset_vector),
    R(0x0194u, reset_vector), R(0x0198u, reset_vector), R(0x019Cu, reset_vector), R(0x01A0u, reset_vector),
    R(0x01A4u, reset_vector), R(0x01A8u, reset_vector), R(0x01ACu, reset_vector), R(0x01B0u, reset_vector),
    R(0x01B4u, reset_vector), R(0x01B8u, reset_vector), R(0x01BCu, reset_vector), R(0x01C0u, reset_vector),
    E(0x0418u, swi_branch_table_05), R(0x041Cu, swi_branch_table_05),
    E(0x0420u, swi_branch_table_04), R(0x0424u, swi_branch_table_04), R(0x0428u, swi_branch_table_04),
    R(0x042Cu, swi_branch_table_04), R(0x0430u, swi_branch_table_04), R(0x0434u, swi_branch_table_04),
    R(0x0438u, swi_branch_table_04), R(0x043Cu, swi_branch_table_04), R(0x0440u, swi_branch_table_04),
    R(0x0444u, swi_branch_table_04), R(0x0448u, swi_branch_table_04), R(0x044Cu, swi_branch_table_04),
    R(0x0450u, swi_branch_table_04), R(0x0454u, swi_branch_table_04), R(0x0458u, swi_branch_table_04),
    R(0x045Cu, swi_branch_table_04), R(0x0460u, swi_branch_table_04), R(0x0464u, swi_branch_table_04),
    R(0x0468u, swi_branch_table_04),
};
/* Counted from the array, so a new row needs no change here. */
const uint32_t kBiosDispatchTableLen = sizeof kBiosDispatchTable / sizeof kBiosDispatchTable[0];

/* C has no empty arrays, so one zero row stands in the table. The length of 0 is what makes it
   empty; the row is not an entry for pc 0. */
const DispatchEntry kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t kDispatchTableLen = 0;
/* The next three tables follow the same pattern, each with its own length of 0 beside one
   placeholder row. */
const DispatchEntry walking_variantkDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t walking_variantkDispatchTableLen = 0;
const DispatchEntry texture5_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture5_kDispatchTableLen = 0;
const DispatchEntry texture6_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture6_kDispatchTableLen = 0;
