// The runtime's in-memory records of what the guest did: the trace ring of
// runtime events (with abort triggers), the instruction fingerprint ring and
// the IRQ and SWI logs, with the files they are written to. Recording into
// the trace ring and the fingerprint ring is gated by g_runtime_trace_enabled
// and g_runtime_insn_trace (runtime_arm.h); the IRQ log is always kept.
#pragma once

#include <cstdint>

#include "runtime/runtime_arm.h"

inline constexpr uint32_t kTraceRingSize = 4096;
inline constexpr uint32_t kFingerprintRingSize = 0x800000;
inline constexpr uint32_t kIrqLogSize = 0x20000;
inline constexpr uint32_t kSwiLogSize = 0x20000;

extern "C" {

// One instruction fingerprint; the fingerprint file stores it as it lies.
struct RuntimeFingerprint {
  uint64_t cycle;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t r[16];
};

struct RuntimeIrqLogEntry {
  uint64_t cycle;
  uint32_t source;  // IE AND IF
  uint32_t return_pc;
  uint32_t cpsr;
  uint32_t from_halt;
};

struct RuntimeSwiLogEntry {
  uint64_t cycle;
  uint32_t imm;
  uint32_t return_pc;
  uint32_t r0, r1, r2, lr;
  uint32_t wait_flags;  // the word at 0x03007FF8
};

void runtime_trace_dump_recent(uint32_t n);
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t max);
void runtime_trace_reset(void);

void runtime_fp_reset(void);
uint32_t runtime_fp_count(void);
uint32_t runtime_fp_save_file(const char* path);
uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t n);
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out);

uint32_t runtime_current_pc(void);

uint32_t runtime_irq_log_record(uint32_t source, uint32_t return_pc, uint32_t cpsr);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t max);
uint32_t runtime_irq_log_save_file(const char* path);

void runtime_swi_log_record(uint32_t imm, uint32_t return_pc, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t lr,
                            uint32_t wait_flags);
uint32_t runtime_swi_log_save_file(const char* path);

}  // extern "C"

static_assert(sizeof(RuntimeFingerprint) == 80, "fingerprint records are stored as they lie");
static_assert(sizeof(RuntimeIrqLogEntry) == 24, "IRQ log record layout");
