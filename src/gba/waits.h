// Wait states: filling a RuntimeWaitTable from the wait-control register
// (WAITCNT) and the internal memory-control register, and answering cycle
// questions from it, including the cartridge prefetch-buffer model.
#pragma once

#include <cstdint>

#include "runtime/runtime_arm.h"

// Translated code reads the table by byte offset; the header checks the
// other offsets.
static_assert(__builtin_offsetof(RuntimeWaitTable, n16) == 0, "RuntimeWaitTable layout");

namespace gba {

// Power-on values: those of WAITCNT = 0 and memory control = 0x0D000020.
void waits_reset(RuntimeWaitTable& table);
// Derives the ROM and SRAM entries and the prefetch flag.
void waits_apply_waitcnt(RuntimeWaitTable& table, uint16_t waitcnt);
// Derives the EWRAM entries; false when the setting (15) leaves them alone.
bool waits_apply_memctl(RuntimeWaitTable& table, uint32_t memctl);

// Cycles of one data access, the base cycle included.
inline uint32_t waits_access_cycles(const RuntimeWaitTable& table, uint32_t address, uint8_t width,
                                    bool sequential) {
  if (address > 0x0FFFFFFFu) return 1;
  uint32_t i = address >> 24;
  if (i >= 0x0E) return table.n16[i] + 1u;
  if (width == 4) return (sequential ? table.s32[i] : table.n32[i]) + 1u;
  return (sequential ? table.s16[i] : table.n16[i]) + 1u;
}

// Wait states of one opcode fetch (no base cycle).
inline uint32_t waits_code(const RuntimeWaitTable& table, uint32_t address, bool thumb, bool sequential) {
  if (address > 0x0FFFFFFFu) return 0;
  uint32_t i = address >> 24;
  if (thumb) return sequential ? table.s16[i] : table.n16[i];
  return sequential ? table.s32[i] : table.n32[i];
}

// The cartridge prefetch buffer (8 halfwords) filling while an instruction
// keeps the bus busy for `cycles`; returns the adjusted cycle count and
// advances the buffer's head.
int waits_prefetch_stall(RuntimeWaitTable& table, int cycles, uint32_t pc, bool thumb);

}  // namespace gba
