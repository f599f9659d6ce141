/* Provisional condition and flag helpers for the fixture program, until the
 * runtime's own helpers are in the tree (remove this file then). Weak, so
 * the runtime's own definitions win once they are linked. */
#include "runtime/runtime_arm.h"

static void set_nz(uint32_t result) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | (result & CPSR_N_BIT) | (result == 0 ? CPSR_Z_BIT : 0u);
}

static void set_cv(int c, int v) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_C_BIT | CPSR_V_BIT)) | (c ? CPSR_C_BIT : 0u) | (v ? CPSR_V_BIT : 0u);
}

__attribute__((weak)) void arm_set_nz(uint32_t result) { set_nz(result); }

__attribute__((weak)) void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  set_nz(result);
  set_cv(result < a, (((a ^ result) & ~(a ^ b)) >> 31) != 0);
}

__attribute__((weak)) void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  set_nz(result);
  set_cv(!(a < b), (((a ^ result) & (a ^ b)) >> 31) != 0);
}

__attribute__((weak)) bool arm_cond_passes(uint32_t cond) {
  uint32_t z = (g_cpu.cpsr & CPSR_Z_BIT) != 0;
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 14: return true;
    default: return false; /* the fixture program uses EQ, NE and AL only */
  }
}
