/*
 * Connects the BIOS function templates to the running guest. Setting the mode installs or removes
 * the runtime's software-interrupt hook; the hook runs a call on r0 to r3 through the guest bus
 * and then charges its cycles. When it returns false, the call is left to the BIOS code.
 */
#include "gba/bios_hle.h"

#include "gba/bios_hle_ops.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"

namespace gba {

namespace {

BiosHleMode g_mode = BiosHleMode::Lle;

// Guest memory as translated code sees it.
struct BridgeMemory {
  uint32_t read8(uint32_t a) { return bus_read_u8(a); }
  uint32_t read16(uint32_t a) { return bus_read_u16(a); }
  uint32_t read32(uint32_t a) { return bus_read_u32(a); }
  void write8(uint32_t a, uint32_t v) { bus_write_u8(a, v); }
  void write16(uint32_t a, uint32_t v) { bus_write_u16(a, v); }
  void write32(uint32_t a, uint32_t v) { bus_write_u32(a, v); }
};

// Runs in whatever mode the guest executed the SWI in: no mode switch, no
// banked register touched.
bool dispatch(uint32_t number) {
  if (!bios_hle_ops::handled_swi(number)) return false;
  // Works on a copy, so the guest registers change only after the operation has succeeded.
  bios_hle_ops::SwiRegs r = {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3]};
  BridgeMemory memory;
  uint32_t cycles = 0;
  if (!bios_hle_ops::perform_swi(number, r, memory, cycles)) return false;
  g_cpu.R[0] = r[0];
  g_cpu.R[1] = r[1];
  g_cpu.R[2] = r[2];
  g_cpu.R[3] = r[3];
  runtime_tick(cycles);
  return true;
}

}  // namespace

void bios_hle_set_mode(BiosHleMode mode) {
  g_mode = mode;
  // The hook pointer is what switches emulation on; g_mode only remembers the choice for queries.
  g_bios_hle_hook = mode == BiosHleMode::Hle ? &dispatch : nullptr;
}

BiosHleMode bios_hle_mode() { return g_mode; }

const char* bios_hle_mode_name(BiosHleMode mode) {
  switch (mode) {
    case BiosHleMode::Lle:
      return "LLE (translated BIOS)";
    case BiosHleMode::Hle:
      return "HLE (with LLE fallback)";
  }
  return "unknown";
}

void bios_hle_boot_skip(uint32_t entry) {
  constexpr uint32_t kSlotUser = 0, kSlotIrq = 2, kSlotSvc = 3;
  for (int i = 0; i <= 12; ++i) g_cpu.R[i] = 0;
  g_cpu.R[13] = 0x03007F00u;
  g_cpu.R[14] = 0;
  g_cpu.R[15] = entry;
  // System mode in ARM state with interrupts unmasked. System mode shares the user stack pointer,
  // so R13 and the user bank slot get the same value.
  g_cpu.cpsr = 0x1F;
  g_cpu.r13_bank[kSlotUser] = 0x03007F00u;
  g_cpu.r13_bank[kSlotIrq] = 0x03007FA0u;
  g_cpu.r13_bank[kSlotSvc] = 0x03007FE0u;
  g_cpu.r14_bank[kSlotIrq] = 0;
  g_cpu.r14_bank[kSlotSvc] = 0;
  bus_write_u32(0x03007FFCu, 0);
}

}  // namespace gba
