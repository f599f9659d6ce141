// The guest call-return stack. A BL pushes its return address; a return that
// finds its target here makes the translated function return, unwinding host
// frames back to the call, instead of dispatching again.
#include "runtime/call_return_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/dispatch.h"
#include "runtime/runtime_arm.h"
#include "runtime/trace.h"

namespace {

// Aux codes of call-return trace events.
enum CallTraceAux : uint32_t {
  kTracePush = 1,
  kTraceReturnTop = 2,
  kTraceNotPending = 3,
  kTraceCancel = 4,
  kTraceReturnDeeper = 5,
  kTraceEviction = 6,
};

inline void trace_call(uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux) {
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_CALL, pc, addr, value, aux);
}

inline bool is_power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A full stack gives up the oldest half of the host-less entries above the
// floor; with none there the guest recursed past what the host can hold.
[[gnu::noinline]] void evict_for(uint32_t r) {
  if (g_call_return_hostless <= g_call_return_floor) {
    std::fprintf(stderr, "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n", r);
    runtime_trace_dump_recent(96);
    std::fflush(stderr);
    std::abort();
  }
  const uint32_t floor = g_call_return_floor;
  const uint32_t n = (g_call_return_hostless - floor + 1) / 2;
  std::memmove(&g_call_return_stack[floor], &g_call_return_stack[floor + n],
               (g_call_return_depth - floor - n) * sizeof(uint32_t));
  g_call_return_depth -= n;
  g_call_return_hostless -= n;
  ++g_runtime_call_return_evictions;
  if (is_power_of_two(g_runtime_call_return_evictions))
    std::fprintf(stderr, "runtime_arm: evicted %u host-less call-return entries at return_pc=0x%08X (eviction #%llu)\n",
                 n, r, static_cast<unsigned long long>(g_runtime_call_return_evictions));
  trace_call(r, n, g_call_return_depth, kTraceEviction);
}

inline void lower_hostless_to_depth() {
  if (g_call_return_hostless > g_call_return_depth) g_call_return_hostless = g_call_return_depth;
}

}  // namespace

extern "C" {

uint32_t g_call_return_stack[kCallReturnStackSize];
uint32_t g_call_return_depth = 0;
uint32_t g_call_return_hostless = 0;
uint32_t g_call_return_floor = 0;
uint64_t g_runtime_call_return_evictions = 0;

void runtime_call_push_return(uint32_t return_pc) {
  const uint32_t r = return_pc & ~1u;
  if (g_call_return_depth == kCallReturnStackSize) evict_for(r);
  g_call_return_stack[g_call_return_depth++] = r;
  trace_call(r, r, g_call_return_depth, kTracePush);
}

bool runtime_call_should_return(uint32_t target) {
  const uint32_t t = target & ~1u;
  const uint32_t depth = g_call_return_depth;
  // Entries at or above the floor belong to the code now running.
  for (uint32_t i = depth; i > g_call_return_floor; --i) {
    if (g_call_return_stack[i - 1] != t) continue;
    trace_call(t, t, depth, i == depth ? kTraceReturnTop : kTraceReturnDeeper);
    g_call_return_depth = i - 1;
    lower_hostless_to_depth();
    return true;
  }
  trace_call(t, depth ? g_call_return_stack[depth - 1] : 0xFFFFFFFFu, depth, kTraceNotPending);
  return false;
}

void runtime_call_cancel_return(uint32_t return_pc) {
  // During a suspension the entries stay for the guest's later returns;
  // only R[15] goes back to the suspension point.
  if (korvane::runtime_dispatch_suspended()) return;
  const uint32_t r = return_pc & ~1u;
  if (g_call_return_depth > g_call_return_floor && g_call_return_stack[g_call_return_depth - 1] == r) {
    trace_call(r, r, g_call_return_depth, kTraceCancel);
    --g_call_return_depth;
    lower_hostless_to_depth();
  }
}

uint32_t runtime_call_stack_depth(void) { return g_call_return_depth; }

uint32_t* runtime_call_stack_data(void) { return g_call_return_stack; }

void runtime_call_stack_restore(const uint32_t* values, uint32_t count) {
  const uint32_t n = count < kCallReturnStackSize ? count : kCallReturnStackSize;
  if (n != 0) std::memmove(g_call_return_stack, values, n * sizeof(uint32_t));
  g_call_return_depth = n;
  g_call_return_hostless = n;
}

}  // extern "C"

namespace korvane {

void runtime_mark_call_stack_hostless() { g_call_return_hostless = g_call_return_depth; }

uint32_t runtime_call_stack_hostless() { return g_call_return_hostless; }

void runtime_call_stack_clear() {
  g_call_return_depth = 0;
  g_call_return_hostless = 0;
}

}  // namespace korvane
