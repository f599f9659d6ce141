// Yield points: whether translated code may run its next instruction, the
// frame hooks the scheduler and the VBlank yield call, and the hang
// watchdog.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {

// Guest address at which to stop, 0 = off.
extern uint32_t g_runtime_break_pc;
// Asked before each instruction with r15 while the CPU is not halted;
// non-zero suspends the dispatch.
extern int (*g_runtime_native_instruction_override)(uint32_t pc);

// The pcs at which an instruction override may act (answer non-zero or
// change anything): elsewhere a translated instruction whose yield check is
// otherwise quiet does not ask it. It applies only while `owner` is the
// override installed; `all` asks at every pc for the time being.
struct RuntimeInstructionFilter {
  int (*owner)(uint32_t pc);
  uint64_t bits[4];  // bit (pc >> 1) & 255, so another pc may share a bit
  bool all;
};
extern RuntimeInstructionFilter g_runtime_native_instruction_filter;
// g_runtime_vblank_starts at the last VBlank yield.
extern uint64_t g_runtime_yielded_vblank_start;
// Set when the frame-present hook asked the run to end; every later yield
// check then answers true.
extern bool g_frame_present_quit;

// Called by the run driver after each dispatch of a slice; true = the slice
// is not counted. Null = off.
extern bool (*g_runtime_after_dispatch_hook)(void);
// A picture (width x height RGB888) to present in place of the picture
// unit's frame, or null. Null hook = off.
extern const uint8_t* (*g_runtime_presentation_pixels)(uint32_t width, uint32_t height);

}  // extern "C"

// The host hooks; an empty function is off. The scheduler calls the
// frame-start, VBlank-input and host-service hooks, the VBlank yield the
// frame-present hook (true = the run is to end).
extern std::function<bool()> g_frame_present_hook;
extern std::function<void()> g_host_service_hook;
extern std::function<void()> g_frame_start_hook;
extern std::function<void()> g_vblank_input_hook;

// Installing a frame-present hook also clears g_frame_present_quit.
void runtime_set_frame_present_hook(std::function<bool()> hook);
void runtime_set_host_service_hook(std::function<void()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_input_hook(std::function<void()> hook);

// KORVANE_PRESENT_IN_PLACE_CALL_DEPTH: the call depth at which a VBlank
// yield unwinds instead of continuing in place (512 unless 1 to 1023 given).
uint32_t present_in_place_call_depth_limit();

namespace korvane {

// Writes the hang dump (standard error, "hang_dump.log", "hang_fp_tail.csv",
// "hang_trace.csv" in the working directory); nothing without a bus.
void dump_hang_state();

}  // namespace korvane
