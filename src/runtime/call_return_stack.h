// The guest call-return stack: return addresses of guest calls whose host
// frames may still be open, so a return unwinds host frames back to its call
// instead of dispatching again. The three operations translated code calls
// are in runtime_arm.h.
#pragma once

#include <cstdint>

inline constexpr uint32_t kCallReturnStackSize = 1024;

extern "C" {

// Pending return addresses, bit 0 clear, oldest first.
extern uint32_t g_call_return_stack[kCallReturnStackSize];
extern uint32_t g_call_return_depth;
// Host-less mark: entries below this index have no live host frame (they
// came back from a save state or an execution context, or were left by an
// unwound slice); never above the depth.
extern uint32_t g_call_return_hostless;
// Entries below the floor belong to code an interrupt interrupted: returns
// and cancels never look below it.
extern uint32_t g_call_return_floor;
// Evictions of host-less entries so far.
extern uint64_t g_runtime_call_return_evictions;

uint32_t runtime_call_stack_depth(void);
// The entries, oldest first (kCallReturnStackSize slots, the first depth valid).
uint32_t* runtime_call_stack_data(void);
// Installs min(count, 1024) entries; every one of them is host-less. The
// floor is not changed.
void runtime_call_stack_restore(const uint32_t* values, uint32_t count);

}  // extern "C"

namespace korvane {

// Every entry now on the stack has no live host frame. The run driver calls
// this at the start of every slice, where no translated frame is alive, so
// entries left behind by an unwound slice can be evicted when the stack
// fills instead of aborting.
void runtime_mark_call_stack_hostless();
uint32_t runtime_call_stack_hostless();

// Empties the stack (depth and host-less mark 0) for the start and end of a run.
void runtime_call_stack_clear();

}  // namespace korvane
