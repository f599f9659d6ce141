// The dispatch-miss bridge. There is no interpreter bridge yet: a miss is
// reported and ends the process.
#include "runtime/miss_bridge.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/trace.h"

extern "C" {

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

}  // extern "C"
