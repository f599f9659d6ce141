// The dispatch-miss bridge. There is no interpreter bridge yet: a miss or a
// forced interpreter step is reported and ends the process.
#include "runtime/miss_bridge.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/runtime_arm.h"
#include "runtime/trace.h"

extern "C" {

int g_runtime_force_interp_step_active = 0;

int runtime_dispatch_miss(uint32_t pc) {
  std::fprintf(stderr, "runtime_arm: dispatch miss for pc=0x%08X and no interpreter bridge\n", pc);
  runtime_trace_dump_recent(96);
  std::abort();
}

int runtime_bridge_interpret(uint32_t pc, uint32_t thumb, uint32_t stop_pc, uint64_t max_insns) {
  std::fprintf(stderr, "runtime_arm: interpreter bridge requested for pc=0x%08X (%s) and none exists\n", pc,
               thumb ? "thumb" : "arm");
  runtime_trace_dump_recent(96);
  std::abort();
}

void runtime_force_interp_step(void) {
  std::fprintf(stderr, "runtime_arm: interpreter step requested at pc=0x%08X and no interpreter exists\n",
               g_cpu.R[15]);
  runtime_trace_dump_recent(96);
  std::abort();
}

}  // extern "C"
