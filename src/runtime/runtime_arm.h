/* The runtime's chief header: everything translated code (generated ahead of
 * time, or compiled at run time) may rely on. Usable from C and C++. */
#ifndef KORVANE_RUNTIME_ARM_H
#define KORVANE_RUNTIME_ARM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Guest register file. Save states store it as raw bytes, so the layout is
 * fixed: 16 registers, cpsr, the banked r13/r14/spsr of six bank slots, and
 * the user and FIQ copies of r8-r12. */
typedef struct ArmCpuState {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t r13_bank[6];
  uint32_t r14_bank[6];
  uint32_t spsr[6];
  uint32_t usr_r8_r12[5];
  uint32_t fiq_r8_r12[5];
} ArmCpuState;

extern ArmCpuState g_cpu;

/* One row of a generated, address-sorted dispatch table. */
typedef struct DispatchEntry {
  uint32_t pc;      /* guest address, bit 0 clear */
  uint8_t thumb;    /* 1: Thumb code */
  uint8_t resume;   /* 0: function entry, 1: resume point inside fn */
  uint16_t reserved;
  void (*fn)(void);
} DispatchEntry;

/* Generated tables. Lengths are read at run time, never folded into code;
 * a table without rows has length 0 (its array keeps one unused row). */
extern const DispatchEntry kDispatchTable[];
extern const uint32_t kDispatchTableLen;
extern const DispatchEntry kBiosDispatchTable[];
extern const uint32_t kBiosDispatchTableLen;
extern const DispatchEntry walking_variantkDispatchTable[];
extern const uint32_t walking_variantkDispatchTableLen;
extern const DispatchEntry texture5_kDispatchTable[];
extern const uint32_t texture5_kDispatchTableLen;
extern const DispatchEntry texture6_kDispatchTable[];
extern const uint32_t texture6_kDispatchTableLen;

/* One row of a generated symbol table, sorted by address. */
typedef struct GbaSymbolEntry {
  uint32_t address;
  uint32_t size; /* 0 = not given */
  const char* name;
} GbaSymbolEntry;

void gba_symbol_register_cart(const GbaSymbolEntry* rows, uint32_t count);
void gba_symbol_register_bios(const GbaSymbolEntry* rows, uint32_t count);
void gba_data_symbol_register_cart(const GbaSymbolEntry* rows, uint32_t count);
const char* gba_symbol_lookup(uint32_t pc, uint32_t* offset);
const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* offset);

/* Registers the generated symbol tables, the main table last so it is the
 * one in force. Called by the program entry, not by static initialisers,
 * whose order across files is not fixed. */
void generated_register_symbol_tables(void);

/* Wait states per region (index: address bits 24-31), read inline by
 * translated code at these fixed offsets. An access costs the entry + 1. */
typedef struct RuntimeWaitTable {
  uint8_t n16[16];
  uint8_t s16[16];
  uint8_t n32[16];
  uint8_t s32[16];
  uint32_t prefetch;      /* cartridge prefetch buffer enabled */
  uint32_t prefetch_head; /* last halfword address the buffer fetched */
} RuntimeWaitTable;

extern RuntimeWaitTable g_runtime_waits;

/* CPSR bits translated code names. */
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x1Fu

/* Condition, shift and flag helpers (on g_cpu.cpsr). */
bool arm_cond_passes(uint32_t cond);
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, bool set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, bool set_carry);
void arm_set_nz(uint32_t result);
void arm_set_nzc_logic(uint32_t result, uint32_t carry);
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);

static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

/* ---- Runtime state translated code reads ---- */

/* Resume point the dispatcher asks the function it calls to start at;
 * 0 = start at the function entry. */
extern uint32_t g_runtime_resume_pc;
/* Called at every fresh function entry with the entry address; null = off. */
extern void (*g_runtime_fn_entry_hook)(uint32_t entry_pc);
/* Non-zero: record an instruction fingerprint before every instruction. */
extern int g_runtime_insn_trace;
/* Non-zero: report stores and loop back-branches to the trace ring. */
extern int g_runtime_trace_enabled;
/* Replacement source of a Thumb ALU immediate the run-time emitter marked as
 * replaceable: called with the instruction address and the encoded
 * immediate, returns the immediate to use. Null = the encoded one. */
extern uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t pc, uint32_t imm);

/* The argument of the three tail entry points. Thread-local so they stay
 * correct on any thread. */
#ifdef __cplusplus
extern thread_local uint32_t g_runtime_tail_arg;
#else
extern _Thread_local uint32_t g_runtime_tail_arg;
#endif

/* ---- Entry points of the translated-code contract ---- */

bool runtime_should_yield(void);
void runtime_tick(uint32_t cycles);
void runtime_insn_fp(void);
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);

void runtime_dispatch(uint32_t target);
void runtime_dispatch_with_exchange(uint32_t target);
void runtime_dispatch_tail(void);
void runtime_dispatch_with_exchange_tail(void);
void runtime_swi_tail(void);

void runtime_call_push_return(uint32_t return_pc);
bool runtime_call_should_return(uint32_t target);
void runtime_call_cancel_return(uint32_t return_pc);

void runtime_swi(uint32_t imm);
/* Takes the pending interrupt; the guest resumes at return_pc afterwards. */
void runtime_irq(uint32_t return_pc);
void runtime_msr_cpsr(uint32_t value, uint32_t fields);
void runtime_msr_spsr(uint32_t value, uint32_t fields);
uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
uint32_t runtime_read_user_reg(uint32_t n);
void runtime_write_user_reg(uint32_t n, uint32_t value);
void runtime_exception_return(uint32_t target);
uint32_t runtime_exception_return_refill(uint32_t target);
void runtime_restore_cpsr_from_spsr(void);

uint32_t bus_read_u8(uint32_t addr);
uint32_t bus_read_u16(uint32_t addr);
uint32_t bus_read_u32(uint32_t addr);
void bus_write_u8(uint32_t addr, uint32_t value);
void bus_write_u16(uint32_t addr, uint32_t value);
void bus_write_u32(uint32_t addr, uint32_t value);
uint32_t runtime_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential);
/* Gives the devices the cycles charged so far. */
void runtime_mmio_catch_up(void);
/* Charges DMA's stolen cycles and plans the next device event anew. */
void runtime_resync_horizon(void);
int32_t runtime_prefetch_stall_delta(uint32_t cycles, uint32_t pc, uint32_t thumb);
uint32_t runtime_mul_cycles(uint32_t rs_value, uint32_t is_signed, uint32_t extra);

void runtime_idle_backedge(uint32_t target);
#if defined(__cplusplus)
[[noreturn]] void runtime_unimplemented_op(const char* what, uint32_t pc);
#else
_Noreturn void runtime_unimplemented_op(const char* what, uint32_t pc);
#endif

/* Mod function-entry hook: true = a mod ran the function, return at once. */
bool gba_mod_function_entry(uint32_t pc, uint32_t thumb, ArmCpuState* cpu);

/* ---- Trace ring record ---- */

#define RUNTIME_TRACE_DISPATCH 1u
#define RUNTIME_TRACE_EXCHANGE 2u
#define RUNTIME_TRACE_SWI 3u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u
#define RUNTIME_TRACE_IRQ 6u
#define RUNTIME_TRACE_CALL 7u
#define RUNTIME_TRACE_MEM_READ 8u

/* One trace ring event with a snapshot of the registers; the debug server
 * copies these out, so the layout is fixed (80 bytes). */
typedef struct RuntimeTraceEntry {
  uint32_t seq;
  uint64_t cycle;
  uint32_t kind;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t addr;
  uint32_t value;
  uint32_t aux;
  uint32_t r0, r1, r2, r3, r4, r5, r12, sp, lr;
} RuntimeTraceEntry;

/* ---- Inline helpers ---- */

#define runtime_trace_enabled() (g_runtime_trace_enabled != 0)

/* Pipeline refill after a taken branch: the N and S fetch waits of the
 * target's region in the target's width; nothing above 0x0FFFFFFF. */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
  if (target > 0x0FFFFFFFu) return 0;
  uint32_t r = target >> 24;
  return thumb ? (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r]
               : (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* Cartridge prefetch-buffer correction of an instruction with data or
 * multiply cycles; data accesses into ROM and above stop the buffer. */
static inline int32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc, uint32_t thumb) {
  if (data_address >= 0x08000000u || !g_runtime_waits.prefetch) return 0;
  return runtime_prefetch_stall_delta(cycles, pc, thumb);
}

static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
  return g_runtime_thumb_alu_imm_override ? g_runtime_thumb_alu_imm_override(pc, imm) : imm;
}

/* ---- Tail transfers ----
 * Where the compiler guarantees tail calls (clang's musttail), a transfer
 * that ends a translated function replaces its host frame, so guest jump
 * chains of any length run in constant host stack: the dispatch goes
 * through the void(void) tail entry points, whose argument travels in
 * g_runtime_tail_arg. Elsewhere these are plain calls followed by a return. */
#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(musttail)
#define KORVANE_HAS_MUSTTAIL 1
#endif
#endif
#ifndef KORVANE_HAS_MUSTTAIL
#define KORVANE_HAS_MUSTTAIL 0
#endif

#if KORVANE_HAS_MUSTTAIL
/* `return f();` in a void function is what musttail needs; pedantic C
 * warns about it. */
#define KORVANE_MUSTTAIL_RETURN_(call)                                   \
  _Pragma("clang diagnostic push")                                       \
  _Pragma("clang diagnostic ignored \"-Wpedantic\"")                     \
  __attribute__((musttail)) return call;                                 \
  _Pragma("clang diagnostic pop")
#define KORVANE_TAIL_DISPATCH(t)                  \
  do {                                            \
    g_runtime_tail_arg = (uint32_t)(t);           \
    KORVANE_MUSTTAIL_RETURN_(runtime_dispatch_tail()) \
  } while (0)
#define KORVANE_TAIL_DISPATCH_WITH_EXCHANGE(t)    \
  do {                                            \
    g_runtime_tail_arg = (uint32_t)(t);           \
    KORVANE_MUSTTAIL_RETURN_(runtime_dispatch_with_exchange_tail()) \
  } while (0)
#define KORVANE_TAIL_CALL(f)        \
  do {                              \
    KORVANE_MUSTTAIL_RETURN_(f())   \
  } while (0)
#else
#define KORVANE_TAIL_DISPATCH(t) \
  do {                           \
    runtime_dispatch(t);         \
    return;                      \
  } while (0)
#define KORVANE_TAIL_DISPATCH_WITH_EXCHANGE(t) \
  do {                                         \
    runtime_dispatch_with_exchange(t);         \
    return;                                    \
  } while (0)
#define KORVANE_TAIL_CALL(f) \
  do {                       \
    f();                     \
    return;                  \
  } while (0)
#endif

#define KORVANE_TAIL_SWI(imm) \
  do {                        \
    runtime_swi(imm);         \
    return;                   \
  } while (0)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ArmCpuState) == 180, "ArmCpuState is stored raw in save states");
static_assert(sizeof(RuntimeWaitTable) == 72, "translated code reads RuntimeWaitTable by offset");
static_assert(__builtin_offsetof(RuntimeWaitTable, s16) == 16, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, n32) == 32, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, s32) == 48, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, prefetch) == 64, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, prefetch_head) == 68, "RuntimeWaitTable layout");
static_assert(sizeof(RuntimeTraceEntry) == 80, "RuntimeTraceEntry is copied out whole");
static_assert(__builtin_offsetof(RuntimeTraceEntry, cycle) == 8, "RuntimeTraceEntry layout");
static_assert(__builtin_offsetof(RuntimeTraceEntry, lr) == 72, "RuntimeTraceEntry layout");
#else
_Static_assert(sizeof(ArmCpuState) == 180, "ArmCpuState is stored raw in save states");
_Static_assert(sizeof(RuntimeWaitTable) == 72, "translated code reads RuntimeWaitTable by offset");
_Static_assert(sizeof(RuntimeTraceEntry) == 80, "RuntimeTraceEntry is copied out whole");
#endif

#endif /* KORVANE_RUNTIME_ARM_H */
