/*
 * Shares the dispatch benchmark's function declarations and row count between C and C++ code.
 */
#ifndef KORVANE_BENCH_PROGRAM_H
#define KORVANE_BENCH_PROGRAM_H

#include "runtime/runtime_arm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_BLOCK_ROWS 172032u /* rows at 0x08000000 + 4 * i */

void bench_empty(void);
void bench_hop_a(void);
void bench_hop_b(void);

#ifdef __cplusplus
}
#endif

#endif
