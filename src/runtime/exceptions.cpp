// Software interrupts and the execution-context state dispatch reads. The
// mode switch into supervisor mode and the BIOS vector are not here yet: a
// software interrupt is traced and offered to the high-level BIOS hook only.
#include "runtime/exceptions.h"

extern "C" {

korvane::RuntimeArmContext* g_resumable_context = nullptr;
bool g_legacy_irq_context_active = false;
uint32_t g_runtime_irq_from_halt = 0;
bool (*g_bios_hle_hook)(uint32_t number) = nullptr;

void runtime_swi(uint32_t imm) {
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_SWI, g_cpu.R[15], imm, g_cpu.cpsr, 0);
  if (g_bios_hle_hook == nullptr) return;
  uint32_t number = ((g_cpu.cpsr & CPSR_T_BIT) ? imm : imm >> 16) & 0xFFu;
  if (g_bios_hle_hook(number)) runtime_tick(1);
}

}  // extern "C"
