/* Includes the overlay header alone and pins the layouts the program's
 * chief header fixes; built as C by tcc, cc and the project compiler and as
 * C++ by g++. The exports let the tests load it like an overlay. */
#include "overlay_runtime_arm.h"

#include <stddef.h>

#ifdef __cplusplus
#define LAYOUT_ASSERT(e, m) static_assert(e, m)
#define LAYOUT_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define LAYOUT_ASSERT(e, m) _Static_assert(e, m)
#define LAYOUT_EXPORT __attribute__((visibility("default")))
#endif

LAYOUT_ASSERT(sizeof(ArmCpuState) == 180, "ArmCpuState size");
LAYOUT_ASSERT(offsetof(ArmCpuState, R) == 0, "R");
LAYOUT_ASSERT(offsetof(ArmCpuState, cpsr) == 64, "cpsr");
LAYOUT_ASSERT(offsetof(ArmCpuState, r13_bank) == 68, "r13_bank");
LAYOUT_ASSERT(offsetof(ArmCpuState, r14_bank) == 92, "r14_bank");
LAYOUT_ASSERT(offsetof(ArmCpuState, spsr) == 116, "spsr");
LAYOUT_ASSERT(offsetof(ArmCpuState, usr_r8_r12) == 140, "usr_r8_r12");
LAYOUT_ASSERT(offsetof(ArmCpuState, fiq_r8_r12) == 160, "fiq_r8_r12");
LAYOUT_ASSERT(sizeof(RuntimeWaitTable) == 72, "RuntimeWaitTable size");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, n16) == 0, "n16");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, s16) == 16, "s16");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, n32) == 32, "n32");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, s32) == 48, "s32");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, prefetch) == 64, "prefetch");
LAYOUT_ASSERT(offsetof(RuntimeWaitTable, prefetch_head) == 68, "prefetch_head");
LAYOUT_ASSERT(sizeof(GbaOverlayCallbacks) == 432, "GbaOverlayCallbacks size");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, cpu) == 8, "cpu");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, should_yield) == 8 * 28, "should_yield");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, entry_hook) == 8 * 44, "entry_hook");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, waits) == 8 * 48, "waits");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, tick_batch) == 8 * 52, "tick_batch");
LAYOUT_ASSERT(offsetof(GbaOverlayCallbacks, batch_memory) == 8 * 53, "batch_memory");
LAYOUT_ASSERT(sizeof(KorvaneBatchMemory) == 56, "KorvaneBatchMemory size");

const GbaOverlayCallbacks* g_ovl = 0;
LAYOUT_EXPORT uint32_t overlay_abi(void) { return KORVANE_OVERLAY_ABI_VERSION; }
LAYOUT_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }

/* What the library sees through the table: its version, the register file's
 * address, and a write of r7 through the mapped g_cpu. */
LAYOUT_EXPORT uint32_t layout_seen_version(void) { return g_ovl->version; }
LAYOUT_EXPORT ArmCpuState* layout_seen_cpu(void) { return g_ovl->cpu; }
LAYOUT_EXPORT void layout_write_r7(uint32_t value) { g_cpu.R[7] = value; }
LAYOUT_EXPORT uint32_t layout_refill(uint32_t target, uint32_t thumb) { return runtime_refill_cycles(target, thumb); }

/* The flags a batched run keeps in four locals against the same steps on
 * one cpsr: every condition under every NZCV, and each setter over operands
 * that reach each carry and overflow, from two starting states. Returns the
 * number of disagreements. */
LAYOUT_EXPORT uint32_t layout_flag_locals_mismatches(void) {
  static const uint32_t values[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x12345678u};
  const uint32_t n = sizeof values / sizeof values[0];
  uint32_t bad = 0, f, c, i, j, k, start;
  uint32_t _fN, _fZ, _fC, _fV;
  for (f = 0; f < 16; ++f) {
    const uint32_t ps = (f << 28) | 0x3Fu;
    KORVANE_FLOAD(ps);
    bad += KORVANE_FPACK(ps) != ps;
    for (c = 0; c < 16; ++c) bad += (uint32_t)KORVANE_FCOND(c) != (uint32_t)korvane_lcond_passes(ps, c);
  }
  for (start = 0; start < 2; ++start) {
    const uint32_t ps0 = start ? 0xF000001Fu : 0x00000030u;
    for (i = 0; i < n; ++i)
      for (j = 0; j < n; ++j)
        for (k = 0; k < 2; ++k) {
          const uint32_t a = values[i], b = values[j];
          uint32_t want = ps0;
          KORVANE_FLOAD(ps0);
          korvane_lset_nz(want, a ^ b);
          KORVANE_FSET_NZ(a ^ b);
          bad += KORVANE_FPACK(ps0) != want;
          korvane_lset_nzc_logic(want, a & b, k);
          KORVANE_FSET_NZC(a & b, k);
          bad += KORVANE_FPACK(ps0) != want;
          korvane_lset_nzcv_add(want, a, b, a + b);
          KORVANE_FSET_ADD(a, b, a + b);
          bad += KORVANE_FPACK(ps0) != want;
          korvane_lset_nzcv_sub(want, a, b, a - b);
          KORVANE_FSET_SUB(a, b, a - b);
          bad += KORVANE_FPACK(ps0) != want;
          korvane_lset_nzcv_adc(want, a, b, k, a + b + k);
          KORVANE_FSET_ADC(a, b, k, a + b + k);
          bad += KORVANE_FPACK(ps0) != want;
          korvane_lset_nzcv_sbc(want, a, b, k, a - b - (1u - k));
          KORVANE_FSET_SBC(a, b, k, a - b - (1u - k));
          bad += KORVANE_FPACK(ps0) != want;
        }
  }
  return bad;
}
