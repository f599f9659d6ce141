// The console hardware reads the runtime's cycle clock and current pc. These
// weak definitions stand only while the runtime's own are not linked; the
// runtime's definitions take precedence.
#include <cstdint>

#include "runtime/runtime_arm.h"

extern "C" {

__attribute__((weak)) uint64_t g_runtime_cycles = 0;

__attribute__((weak)) uint32_t runtime_current_pc(void) { return g_cpu.R[15]; }

}  // extern "C"
