/* A translation, written by hand in the offline translator's shape, of part
 * of our stand-in BIOS (assets/bios/standin_bios.s): the reset, software
 * interrupt and IRQ vectors with the routines they run, and IntrWait with
 * VBlankIntrWait. Everything else of the BIOS, and the whole cartridge,
 * has no translation and runs through the dispatch-miss bridge. */
#ifndef KORVANE_TRANSLATED_BIOS_H
#define KORVANE_TRANSLATED_BIOS_H

#include "runtime/runtime_arm.h"

#ifdef __cplusplus
extern "C" {
#endif

void bios_reset_vector(void);    /* 00000000 */
void bios_swi_vector(void);      /* 00000008 */
void bios_irq_vector(void);      /* 00000018 */
void irq_vector(void);           /* 00000028 */
void after_interrupt(void);      /* 00000038 */
void swi_vector(void);           /* 00000040 */
void swi_complete(void);         /* 00000078 */
void reset_vector(void);         /* 00000144 */
void swi_branch_table_05(void);  /* 00000418, VBlankIntrWait */
void swi_branch_table_04(void);  /* 00000420, IntrWait */

/* The image words the translation was made from: {address, word}. */
extern const uint32_t kTranslatedBiosWords[][2];
extern const uint32_t kTranslatedBiosWordCount;

#ifdef __cplusplus
}
#endif

#endif
