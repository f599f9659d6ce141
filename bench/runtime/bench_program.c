/* The dispatch benchmark's translated program: a main table about the size
 * of the game's (172,032 rows, every eighth one a function entry, all
 * running one empty function) and two functions that jump to each other. */
#include "bench_program.h"

void bench_empty(void) {}

/* 08100000: while r0 != 0, count it down and jump to 08100100. */
void bench_hop_a(void) {
  g_cpu.R[15] = 0x08100000u;
  if (runtime_should_yield()) return;
  if (g_runtime_insn_trace) runtime_insn_fp();
  if (g_cpu.R[0] == 0) {
    g_cpu.R[15] = 0x08100004u;
    runtime_tick(1);
    return;
  }
  g_cpu.R[0] -= 1;
  g_cpu.R[15] = 0x08100100u;
  runtime_tick(3);
  KORVANE_TAIL_CALL(bench_hop_b);
}

/* 08100100: jump back to 08100000 through the dispatcher. */
void bench_hop_b(void) {
  g_cpu.R[15] = 0x08100100u;
  if (runtime_should_yield()) return;
  if (g_runtime_insn_trace) runtime_insn_fp();
  g_cpu.R[15] = 0x08100000u;
  runtime_tick(3);
  KORVANE_TAIL_DISPATCH(0x08100000u);
}

#define ROW(i) {0x08000000u + 4u * (uint32_t)(i), 0, ((i) & 7) != 0, 0, bench_empty},
#define R2(i) ROW(i) ROW((i) + 1)
#define R4(i) R2(i) R2((i) + 2)
#define R8(i) R4(i) R4((i) + 4)
#define R16(i) R8(i) R8((i) + 8)
#define R32(i) R16(i) R16((i) + 16)
#define R64(i) R32(i) R32((i) + 32)
#define R128(i) R64(i) R64((i) + 64)
#define R256(i) R128(i) R128((i) + 128)
#define R512(i) R256(i) R256((i) + 256)
#define R1K(i) R512(i) R512((i) + 512)
#define R2K(i) R1K(i) R1K((i) + 1024)
#define R4K(i) R2K(i) R2K((i) + 2048)
#define R8K(i) R4K(i) R4K((i) + 4096)
#define R16K(i) R8K(i) R8K((i) + 8192)
#define R32K(i) R16K(i) R16K((i) + 16384)
#define R64K(i) R32K(i) R32K((i) + 32768)
#define R128K(i) R64K(i) R64K((i) + 65536)

const DispatchEntry kDispatchTable[] = {
    R128K(0) R32K(131072) R8K(163840)
    {0x08100000u, 0, 0, 0, bench_hop_a},
    {0x08100100u, 0, 0, 0, bench_hop_b},
};
const uint32_t kDispatchTableLen = sizeof kDispatchTable / sizeof kDispatchTable[0];

const DispatchEntry kBiosDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t kBiosDispatchTableLen = 0;
const DispatchEntry walking_variantkDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t walking_variantkDispatchTableLen = 0;
const DispatchEntry texture5_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture5_kDispatchTableLen = 0;
const DispatchEntry texture6_kDispatchTable[1] = {{0, 0, 0, 0, 0}};
const uint32_t texture6_kDispatchTableLen = 0;
