/* Pass/fail convention shared by every test cartridge and its harnesses.
 * crt0 calls main(); its return value 0 means pass, anything else is the
 * number of the failed check. crt0 then stores the verdict in the mailbox
 * and parks in an ARM "b ." loop at the symbol test_done. */
#ifndef KORVANE_TEST_RESULT_H
#define KORVANE_TEST_RESULT_H

#define TEST_MAILBOX      0x03007E00u /* verdict word */
#define TEST_DETAIL       0x03007E04u /* failed check number (0 on pass) */
#define TEST_PROGRESS     0x03007E08u /* last check reached, for diagnosis */
#define TEST_PASS         0x53534150u /* "PASS" */
#define TEST_FAIL         0x4C494146u /* "FAIL" */

#ifndef __ASSEMBLER__
#define TEST_REG32(a) (*(volatile unsigned int*)(a))
/* Marks progress so a hung cartridge shows how far it got. */
static inline void test_checkpoint(unsigned n) { TEST_REG32(TEST_PROGRESS) = n; }
#endif
#endif
