/* The header of run-time compiled libraries (overlays). An overlay links
 * against nothing of the program: every name of the translated-code contract
 * resolves through the callback table the program hands to overlay_init,
 * kept in the overlay's g_ovl. The file stands alone because it is the only
 * one in the toolchain's include folder, and it avoids everything the Tiny C
 * Compiler lacks or silently ignores (thread-local storage, musttail, clang
 * pragmas), so one text builds with tcc and gcc as C and with g++ as C++.
 *
 * The program includes it with KORVANE_OVERLAY_PROGRAM_SIDE defined: it then
 * sees the same GbaOverlayCallbacks over the chief header's types and none
 * of the name mapping. */
#ifndef KORVANE_OVERLAY_RUNTIME_ARM_H
#define KORVANE_OVERLAY_RUNTIME_ARM_H

/* The version overlay_abi returns; the program refuses any other. */
#define KORVANE_OVERLAY_ABI_VERSION 9u

#ifdef KORVANE_OVERLAY_PROGRAM_SIDE
#include "runtime/runtime_arm.h"
#else
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The runtime's register file and wait table, laid out as in the chief
 * header (both are read by offset). */
typedef struct ArmCpuState {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t r13_bank[6];
  uint32_t r14_bank[6];
  uint32_t spsr[6];
  uint32_t usr_r8_r12[5];
  uint32_t fiq_r8_r12[5];
} ArmCpuState;

typedef struct RuntimeWaitTable {
  uint8_t n16[16];
  uint8_t s16[16];
  uint8_t n32[16];
  uint8_t s32[16];
  uint32_t prefetch;
  uint32_t prefetch_head;
} RuntimeWaitTable;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a batched run reads and writes work RAM through directly, as the
 * bus calls would: the active bus's two RAM blocks (null while reads are
 * overridden or traced: every access then goes through the calls), the
 * idle detector's disturbance count a write raises, the CPU context a
 * bridged read hands the bus, the one word whose reads an override takes
 * (reads of it go through the calls; 1 when there is none), and the cycles
 * of the dearest single data access of any region under the current waits.
 * Set by batch_room for the run it allows. */
typedef struct KorvaneBatchMemory {
  uint8_t* ewram;
  uint8_t* iwram;
  uint64_t* idle_epoch;
  bool* in_bios;
  uint32_t* cpu_pc;
  bool* cpu_thumb;
  uint32_t kept_word;
  uint32_t access_max;
} KorvaneBatchMemory;

/* Every entry has the type of the program's declaration, so both sides call
 * through one signature (bool is one byte on both sides of the boundary). */
typedef struct GbaOverlayCallbacks {
  uint32_t version;
  ArmCpuState* cpu;
  int* insn_trace;
  uint64_t* cycles;
  uint32_t* break_pc;
  uint32_t (*bus_read_u32)(uint32_t addr);
  uint32_t (*bus_read_u16)(uint32_t addr);
  uint32_t (*bus_read_u8)(uint32_t addr);
  void (*bus_write_u32)(uint32_t addr, uint32_t value);
  void (*bus_write_u16)(uint32_t addr, uint32_t value);
  void (*bus_write_u8)(uint32_t addr, uint32_t value);
  bool (*arm_cond_passes)(uint32_t cond);
  uint32_t (*arm_shift_lsl)(uint32_t value, uint32_t amount, bool set_carry);
  uint32_t (*arm_shift_lsr)(uint32_t value, uint32_t amount, bool set_carry);
  uint32_t (*arm_shift_asr)(uint32_t value, uint32_t amount, bool set_carry);
  uint32_t (*arm_shift_ror)(uint32_t value, uint32_t amount, bool set_carry);
  void (*arm_set_nz)(uint32_t result);
  void (*arm_set_nzc_logic)(uint32_t result, uint32_t carry);
  void (*arm_set_nzcv_add)(uint32_t a, uint32_t b, uint32_t result);
  void (*arm_set_nzcv_adc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
  void (*arm_set_nzcv_sub)(uint32_t a, uint32_t b, uint32_t result);
  void (*arm_set_nzcv_sbc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
  void (*runtime_dispatch)(uint32_t target);
  void (*runtime_dispatch_with_exchange)(uint32_t target);
  void (*runtime_call_push_return)(uint32_t return_pc);
  bool (*runtime_call_should_return)(uint32_t target);
  void (*runtime_call_cancel_return)(uint32_t return_pc);
  void (*runtime_tick)(uint32_t cycles);
  int (*should_yield)(void);
  uint32_t (*runtime_mem_cycles)(uint32_t addr, uint32_t width, uint32_t sequential);
  uint32_t (*runtime_mul_cycles)(uint32_t rs_value, uint32_t is_signed, uint32_t extra);
  void (*runtime_swi)(uint32_t imm);
  void (*runtime_irq)(uint32_t return_pc);
  uint32_t (*runtime_mrs_cpsr)(void);
  uint32_t (*runtime_mrs_spsr)(void);
  void (*runtime_msr_cpsr)(uint32_t value, uint32_t fields);
  void (*runtime_msr_spsr)(uint32_t value, uint32_t fields);
  uint32_t (*runtime_read_user_reg)(uint32_t n);
  void (*runtime_write_user_reg)(uint32_t n, uint32_t value);
  void (*runtime_exception_return)(uint32_t target);
  void (*runtime_restore_cpsr_from_spsr)(void);
  void (*runtime_insn_fp)(void);
  void (*runtime_trace_event)(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t value, uint32_t aux);
  void (*runtime_unimplemented_op)(const char* what, uint32_t pc);
  void (**entry_hook)(uint32_t entry_pc);
  void (*runtime_idle_backedge)(uint32_t target);
  bool (*gba_mod_function_entry)(uint32_t pc, uint32_t thumb, ArmCpuState* cpu);
  int* trace_enabled;
  RuntimeWaitTable* waits;
  uint32_t (*runtime_exception_return_refill)(uint32_t target);
  int32_t (*runtime_prefetch_stall_delta)(uint32_t cycles, uint32_t pc, uint32_t thumb);
  /* A straight run of instructions charged at once: the cycles it may
   * charge before the next device event, or 0 when it must go instruction
   * by instruction (something due, watched or unusual). *ticks holds the
   * most charges one pass of the run makes; it is set to how many may be
   * counted in all before the host service is due (at least as many). */
  uint32_t (*batch_room)(uint32_t* ticks);
  /* The charges of `ticks` instructions summed in `cycles`, none reaching
   * an event, then `last` as one charge of its own (0: none). */
  void (*tick_batch)(uint32_t cycles, uint32_t ticks, uint32_t last);
  KorvaneBatchMemory* batch_memory;
} GbaOverlayCallbacks;

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(GbaOverlayCallbacks) == 432, "the table is 4 bytes, padding and 53 pointers");
#else
_Static_assert(sizeof(GbaOverlayCallbacks) == 432, "the table is 4 bytes, padding and 53 pointers");
#endif

#ifndef KORVANE_OVERLAY_PROGRAM_SIDE

/* Defined by the overlay source; set by overlay_init. */
extern const GbaOverlayCallbacks* g_ovl;

/* ---- Names of the contract, through the table ---- */

#define g_cpu (*g_ovl->cpu)
#define g_runtime_insn_trace (*g_ovl->insn_trace)
#define g_runtime_cycles (*g_ovl->cycles)
#define g_runtime_break_pc (*g_ovl->break_pc)
#define g_runtime_fn_entry_hook (*g_ovl->entry_hook)
#define g_runtime_trace_enabled (*g_ovl->trace_enabled)
#define g_runtime_waits (*g_ovl->waits)

#define bus_read_u32 g_ovl->bus_read_u32
#define bus_read_u16 g_ovl->bus_read_u16
#define bus_read_u8 g_ovl->bus_read_u8
#define bus_write_u32 g_ovl->bus_write_u32
#define bus_write_u16 g_ovl->bus_write_u16
#define bus_write_u8 g_ovl->bus_write_u8
#define arm_shift_lsl g_ovl->arm_shift_lsl
#define arm_shift_lsr g_ovl->arm_shift_lsr
#define arm_shift_asr g_ovl->arm_shift_asr
#define arm_shift_ror g_ovl->arm_shift_ror
/* The condition test and the flag setters touch nothing but cpsr: they are
 * written below, in the library, rather than called through the table
 * after almost every instruction. */
#define arm_cond_passes korvane_cond_passes
#define arm_set_nz korvane_set_nz
#define arm_set_nzc_logic korvane_set_nzc_logic
#define arm_set_nzcv_add korvane_set_nzcv_add
#define arm_set_nzcv_adc korvane_set_nzcv_adc
#define arm_set_nzcv_sub korvane_set_nzcv_sub
#define arm_set_nzcv_sbc korvane_set_nzcv_sbc
#define runtime_dispatch g_ovl->runtime_dispatch
#define runtime_dispatch_with_exchange g_ovl->runtime_dispatch_with_exchange
#define runtime_call_push_return g_ovl->runtime_call_push_return
#define runtime_call_should_return g_ovl->runtime_call_should_return
#define runtime_call_cancel_return g_ovl->runtime_call_cancel_return
#define runtime_tick g_ovl->runtime_tick
#define runtime_should_yield g_ovl->should_yield
#define runtime_mem_cycles g_ovl->runtime_mem_cycles
#define runtime_mul_cycles g_ovl->runtime_mul_cycles
#define runtime_swi g_ovl->runtime_swi
#define runtime_irq g_ovl->runtime_irq
#define runtime_mrs_cpsr g_ovl->runtime_mrs_cpsr
#define runtime_mrs_spsr g_ovl->runtime_mrs_spsr
#define runtime_msr_cpsr g_ovl->runtime_msr_cpsr
#define runtime_msr_spsr g_ovl->runtime_msr_spsr
#define runtime_read_user_reg g_ovl->runtime_read_user_reg
#define runtime_write_user_reg g_ovl->runtime_write_user_reg
#define runtime_exception_return g_ovl->runtime_exception_return
#define runtime_restore_cpsr_from_spsr g_ovl->runtime_restore_cpsr_from_spsr
#define runtime_insn_fp g_ovl->runtime_insn_fp
#define runtime_trace_event g_ovl->runtime_trace_event
#define runtime_unimplemented_op g_ovl->runtime_unimplemented_op
#define runtime_idle_backedge g_ovl->runtime_idle_backedge
#define gba_mod_function_entry g_ovl->gba_mod_function_entry
#define runtime_exception_return_refill g_ovl->runtime_exception_return_refill
#define runtime_prefetch_stall_delta g_ovl->runtime_prefetch_stall_delta
#define runtime_batch_room g_ovl->batch_room
#define runtime_tick_batch g_ovl->tick_batch

/* ---- What the chief header provides inline ---- */

#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_C_BIT 0x20000000u
#define CPSR_V_BIT 0x10000000u
#define CPSR_I_BIT 0x00000080u
#define CPSR_F_BIT 0x00000040u
#define CPSR_T_BIT 0x00000020u
#define CPSR_MODE_MASK 0x1Fu

#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

#define runtime_trace_enabled() (g_runtime_trace_enabled != 0)

static inline uint32_t cpsr_c(void) { return (g_cpu.cpsr >> 29) & 1u; }

/* As the program's own: bit f of an entry is set when the condition passes
 * with NZCV = f (N in bit 3). */
static const uint16_t korvane_cond_pass_[16] = {0xF0F0u, 0x0F0Fu, 0xCCCCu, 0x3333u, 0xFF00u, 0x00FFu,
                                                0xAAAAu, 0x5555u, 0x0C0Cu, 0xF3F3u, 0xAA55u, 0x55AAu,
                                                0x0A05u, 0xF5FAu, 0xFFFFu, 0x0000u};
static inline int korvane_cond_passes(uint32_t cond) {
  return (korvane_cond_pass_[cond & 0xFu] >> (g_cpu.cpsr >> 28)) & 1u;
}
static inline uint32_t korvane_nz_of(uint32_t r) { return (r & CPSR_N_BIT) | (r == 0u ? CPSR_Z_BIT : 0u); }
static inline void korvane_set_nz(uint32_t r) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | korvane_nz_of(r);
}
static inline void korvane_set_nzc_logic(uint32_t r, uint32_t carry) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT)) | korvane_nz_of(r) | (carry != 0u ? CPSR_C_BIT : 0u);
}
static inline void korvane_set_nzcv_add(uint32_t a, uint32_t b, uint32_t r) {
  const uint32_t v = ((a ^ r) & ~(a ^ b)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | korvane_nz_of(r) | (r < a ? CPSR_C_BIT : 0u) | (v << 28);
}
static inline void korvane_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t r) {
  const uint64_t sum = (uint64_t)a + b + carry_in;
  const uint32_t v = ((a ^ r) & ~(a ^ b)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | korvane_nz_of(r) | ((uint32_t)(sum >> 32) & 1u) << 29 | (v << 28);
}
static inline void korvane_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t r) {
  const uint32_t v = ((a ^ b) & (a ^ r)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | korvane_nz_of(r) | (a >= b ? CPSR_C_BIT : 0u) | (v << 28);
}
static inline void korvane_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t r) {
  const uint64_t sum = (uint64_t)a + (uint32_t)~b + carry_in;
  const uint32_t v = ((a ^ b) & (a ^ r)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | korvane_nz_of(r) | ((uint32_t)(sum >> 32) & 1u) << 29 | (v << 28);
}

/* The condition test and the flag setters over any cpsr value: the global
 * one, or the local a batched run keeps it in while it runs (the run's text
 * names these directly). Arguments are read first, then cpsr. */
#define KORVANE_NZ_(r) (((r) & CPSR_N_BIT) | ((r) == 0u ? CPSR_Z_BIT : 0u))
#define korvane_lcond_passes(ps, c) ((korvane_cond_pass_[(c) & 0xFu] >> ((ps) >> 28)) & 1u)
#define korvane_lset_nz(ps, r)                                                 \
  do {                                                                         \
    uint32_t korvane_r_ = (r);                                                 \
    (ps) = ((ps) & ~(CPSR_N_BIT | CPSR_Z_BIT)) | KORVANE_NZ_(korvane_r_);      \
  } while (0)
#define korvane_lset_nzc_logic(ps, r, carry)                                                    \
  do {                                                                                          \
    uint32_t korvane_r_ = (r), korvane_k_ = (carry);                                            \
    (ps) = ((ps) & ~(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT)) | KORVANE_NZ_(korvane_r_) |         \
           (korvane_k_ != 0u ? CPSR_C_BIT : 0u);                                                \
  } while (0)
#define korvane_lset_nzcv_add(ps, a, b, r)                                                    \
  do {                                                                                        \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_r_ = (r);                            \
    (ps) = ((ps) & 0x0FFFFFFFu) | KORVANE_NZ_(korvane_r_) |                                   \
           (korvane_r_ < korvane_a_ ? CPSR_C_BIT : 0u) |                                      \
           ((((korvane_a_ ^ korvane_r_) & ~(korvane_a_ ^ korvane_b_)) >> 31) << 28);          \
  } while (0)
#define korvane_lset_nzcv_sub(ps, a, b, r)                                                    \
  do {                                                                                        \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_r_ = (r);                            \
    (ps) = ((ps) & 0x0FFFFFFFu) | KORVANE_NZ_(korvane_r_) |                                   \
           (korvane_a_ >= korvane_b_ ? CPSR_C_BIT : 0u) |                                     \
           ((((korvane_a_ ^ korvane_b_) & (korvane_a_ ^ korvane_r_)) >> 31) << 28);           \
  } while (0)
#define korvane_lset_nzcv_adc(ps, a, b, carry_in, r)                                                  \
  do {                                                                                                \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_k_ = (carry_in), korvane_r_ = (r);           \
    uint64_t korvane_s_ = (uint64_t)korvane_a_ + korvane_b_ + korvane_k_;                             \
    (ps) = ((ps) & 0x0FFFFFFFu) | KORVANE_NZ_(korvane_r_) | ((uint32_t)(korvane_s_ >> 32) & 1u) << 29 | \
           ((((korvane_a_ ^ korvane_r_) & ~(korvane_a_ ^ korvane_b_)) >> 31) << 28);                  \
  } while (0)
#define korvane_lset_nzcv_sbc(ps, a, b, carry_in, r)                                                  \
  do {                                                                                                \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_k_ = (carry_in), korvane_r_ = (r);           \
    uint64_t korvane_s_ = (uint64_t)korvane_a_ + (uint32_t)~korvane_b_ + korvane_k_;                  \
    (ps) = ((ps) & 0x0FFFFFFFu) | KORVANE_NZ_(korvane_r_) | ((uint32_t)(korvane_s_ >> 32) & 1u) << 29 | \
           ((((korvane_a_ ^ korvane_b_) & (korvane_a_ ^ korvane_r_)) >> 31) << 28);                   \
  } while (0)

#ifdef __TINYC__
/* tcc calls even a static inline function: there the test and the setters
 * are written out in place. */
#undef arm_cond_passes
#undef arm_set_nz
#undef arm_set_nzc_logic
#undef arm_set_nzcv_add
#undef arm_set_nzcv_adc
#undef arm_set_nzcv_sub
#undef arm_set_nzcv_sbc
#define arm_cond_passes(c) korvane_lcond_passes(g_cpu.cpsr, c)
#define arm_set_nz(r) korvane_lset_nz(g_cpu.cpsr, r)
#define arm_set_nzc_logic(r, carry) korvane_lset_nzc_logic(g_cpu.cpsr, r, carry)
#define arm_set_nzcv_add(a, b, r) korvane_lset_nzcv_add(g_cpu.cpsr, a, b, r)
#define arm_set_nzcv_sub(a, b, r) korvane_lset_nzcv_sub(g_cpu.cpsr, a, b, r)
#define arm_set_nzcv_adc korvane_set_nzcv_adc
#define arm_set_nzcv_sbc korvane_set_nzcv_sbc
#endif

/* runtime_mem_cycles while a bus is active (the only time a batched run
 * goes): its wait table is this one. */
static inline uint32_t korvane_batch_mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential) {
  uint32_t i;
  if (addr > 0x0FFFFFFFu) return 1u;
  i = addr >> 24;
  if (i >= 0x0Eu) return (uint32_t)g_runtime_waits.n16[i] + 1u;
  if (width == 4u) return (uint32_t)(sequential ? g_runtime_waits.s32[i] : g_runtime_waits.n32[i]) + 1u;
  return (uint32_t)(sequential ? g_runtime_waits.s16[i] : g_runtime_waits.n16[i]) + 1u;
}

/* Pipeline refill after a taken branch: the N and S fetch waits of the
 * target's region in the target's width; nothing above 0x0FFFFFFF. */
static inline uint32_t runtime_refill_cycles(uint32_t target, uint32_t thumb) {
  uint32_t r;
  if (target > 0x0FFFFFFFu) return 0u;
  r = target >> 24;
  return thumb ? (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r]
               : (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}

/* Cartridge prefetch-buffer correction; data accesses into ROM and above
 * stop the buffer. */
static inline int32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc, uint32_t thumb) {
  if (data_address >= 0x08000000u || !g_runtime_waits.prefetch) return 0;
  return runtime_prefetch_stall_delta(cycles, pc, thumb);
}

/* Accesses a batched run makes itself: work RAM, palette, VRAM and OAM
 * (which neither read the clock nor wake a device), and for reads the
 * cartridge ROM outside its GPIO registers. Anything else first charges
 * what the run summed and goes on instruction by instruction. */
#define KORVANE_BATCH_WRITE_OK(a) (((a) >> 24) < 8u && ((0xECu >> ((a) >> 24)) & 1u) != 0u)
#define KORVANE_BATCH_READ_OK(a) \
  (KORVANE_BATCH_WRITE_OK(a) || (((a) >> 24) - 8u < 5u && ((a) & 0x01FFFFFCu) - 0xC0u > 8u))

/* A batched run's data accesses: work RAM directly (see
 * KorvaneBatchMemory), everything else through the bus calls. Addresses
 * are aligned as the bus aligns them. tcc ignores may_alias and does not
 * need it. */
typedef uint32_t korvane_u32a __attribute__((may_alias));
typedef uint16_t korvane_u16a __attribute__((may_alias));

#define korvane_batch_access_max() (g_ovl->batch_memory->access_max)

static inline uint8_t* korvane_batch_ram(uint32_t a) {
  const KorvaneBatchMemory* m = g_ovl->batch_memory;
  uint8_t* p;
  if ((a >> 24) == 3u && m->iwram != 0)
    p = m->iwram + (a & 0x7FFFu);
  else if ((a >> 24) == 2u && m->ewram != 0)
    p = m->ewram + (a & 0x3FFFFu);
  else
    return 0;
  return p;
}
static inline void korvane_batch_read_context(void) {
  const KorvaneBatchMemory* m = g_ovl->batch_memory;
  *m->in_bios = 0;
  *m->cpu_pc = g_cpu.R[15];
  *m->cpu_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0u;
}
static inline uint32_t korvane_batch_read_u32(uint32_t a) {
  uint8_t* p = (a & ~3u) == g_ovl->batch_memory->kept_word ? 0 : korvane_batch_ram(a & ~3u);
  if (p == 0) return bus_read_u32(a);
  korvane_batch_read_context();
  return *(const korvane_u32a*)p;
}
static inline uint32_t korvane_batch_read_u16(uint32_t a) {
  uint8_t* p = (a & ~3u) == g_ovl->batch_memory->kept_word ? 0 : korvane_batch_ram(a & ~1u);
  if (p == 0) return bus_read_u16(a);
  korvane_batch_read_context();
  return *(const korvane_u16a*)p;
}
static inline uint32_t korvane_batch_read_u8(uint32_t a) {
  uint8_t* p = (a & ~3u) == g_ovl->batch_memory->kept_word ? 0 : korvane_batch_ram(a);
  if (p == 0) return bus_read_u8(a);
  korvane_batch_read_context();
  return *p;
}
static inline void korvane_batch_write_u32(uint32_t a, uint32_t v) {
  uint8_t* p = korvane_batch_ram(a & ~3u);
  if (p == 0) {
    bus_write_u32(a, v);
    return;
  }
  *(korvane_u32a*)p = v;
  ++*g_ovl->batch_memory->idle_epoch;
}
static inline void korvane_batch_write_u16(uint32_t a, uint32_t v) {
  uint8_t* p = korvane_batch_ram(a & ~1u);
  if (p == 0) {
    bus_write_u16(a, v);
    return;
  }
  *(korvane_u16a*)p = (uint16_t)v;
  ++*g_ovl->batch_memory->idle_epoch;
}
static inline void korvane_batch_write_u8(uint32_t a, uint32_t v) {
  uint8_t* p = korvane_batch_ram(a);
  if (p == 0) {
    bus_write_u8(a, v);
    return;
  }
  *p = (uint8_t)v;
  ++*g_ovl->batch_memory->idle_epoch;
}

#ifdef __TINYC__
/* tcc calls even a static inline function: there the cycle and data-access
 * helpers of a run are written out in place too, as statement expressions
 * that read each argument once, in the functions' own steps. */
#undef arm_set_nzcv_adc
#undef arm_set_nzcv_sbc
#define arm_set_nzcv_adc(a, b, carry_in, r) korvane_lset_nzcv_adc(g_cpu.cpsr, a, b, carry_in, r)
#define arm_set_nzcv_sbc(a, b, carry_in, r) korvane_lset_nzcv_sbc(g_cpu.cpsr, a, b, carry_in, r)
#define cpsr_c() ((g_cpu.cpsr >> 29) & 1u)
#define korvane_batch_mem_cycles(addr, width, sequential) korvane_lmem_cycles(&g_runtime_waits, addr, width, sequential)
#define runtime_refill_cycles(target, thumb)                                                               \
  ({                                                                                                        \
    uint32_t korvane_rf_t_ = (target), korvane_rf_b_ = (thumb), korvane_rf_i_, korvane_rf_r_ = 0u;          \
    if (korvane_rf_t_ <= 0x0FFFFFFFu) {                                                                     \
      korvane_rf_i_ = korvane_rf_t_ >> 24;                                                                  \
      korvane_rf_r_ = korvane_rf_b_ ? (uint32_t)g_runtime_waits.n16[korvane_rf_i_] + g_runtime_waits.s16[korvane_rf_i_] \
                                    : (uint32_t)g_runtime_waits.n32[korvane_rf_i_] + g_runtime_waits.s32[korvane_rf_i_]; \
    }                                                                                                       \
    korvane_rf_r_;                                                                                          \
  })
#define runtime_prefetch_adjust(cycles, data_address, pc, thumb)                                            \
  ({                                                                                                        \
    uint32_t korvane_pa_c_ = (cycles), korvane_pa_d_ = (data_address), korvane_pa_p_ = (pc),               \
             korvane_pa_t_ = (thumb);                                                                       \
    int32_t korvane_pa_r_ = 0;                                                                              \
    if (korvane_pa_d_ < 0x08000000u && g_runtime_waits.prefetch)                                            \
      korvane_pa_r_ = runtime_prefetch_stall_delta(korvane_pa_c_, korvane_pa_p_, korvane_pa_t_);            \
    korvane_pa_r_;                                                                                          \
  })
#define korvane_batch_ram(addr)                                                                            \
  ({                                                                                                        \
    uint32_t korvane_ra_a_ = (addr);                                                                        \
    const KorvaneBatchMemory* korvane_ra_m_ = g_ovl->batch_memory;                                          \
    uint8_t* korvane_ra_p_ = 0;                                                                             \
    if ((korvane_ra_a_ >> 24) == 3u && korvane_ra_m_->iwram != 0)                                           \
      korvane_ra_p_ = korvane_ra_m_->iwram + (korvane_ra_a_ & 0x7FFFu);                                     \
    else if ((korvane_ra_a_ >> 24) == 2u && korvane_ra_m_->ewram != 0)                                      \
      korvane_ra_p_ = korvane_ra_m_->ewram + (korvane_ra_a_ & 0x3FFFFu);                                    \
    korvane_ra_p_;                                                                                          \
  })
#define korvane_batch_read_context()                                 \
  do {                                                               \
    const KorvaneBatchMemory* korvane_rc_m_ = g_ovl->batch_memory;   \
    *korvane_rc_m_->in_bios = 0;                                     \
    *korvane_rc_m_->cpu_pc = g_cpu.R[15];                            \
    *korvane_rc_m_->cpu_thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0u;     \
  } while (0)
/* A read through the bus unless the address is work RAM outside the kept
 * word; `mask` aligns the RAM address as the bus does. */
#define KORVANE_BATCH_READ_(addr, mask, type, call)                                                          \
  ({                                                                                                         \
    uint32_t korvane_rd_a_ = (addr), korvane_rd_v_;                                                          \
    uint8_t* korvane_rd_p_ =                                                                                 \
        (korvane_rd_a_ & ~3u) == g_ovl->batch_memory->kept_word ? 0 : korvane_batch_ram(korvane_rd_a_ & (mask)); \
    if (korvane_rd_p_ == 0) {                                                                                \
      korvane_rd_v_ = call(korvane_rd_a_);                                                                   \
    } else {                                                                                                 \
      korvane_batch_read_context();                                                                          \
      korvane_rd_v_ = *(const type*)korvane_rd_p_;                                                           \
    }                                                                                                        \
    korvane_rd_v_;                                                                                           \
  })
#define korvane_batch_read_u32(addr) KORVANE_BATCH_READ_(addr, ~3u, korvane_u32a, bus_read_u32)
#define korvane_batch_read_u16(addr) KORVANE_BATCH_READ_(addr, ~1u, korvane_u16a, bus_read_u16)
#define korvane_batch_read_u8(addr) KORVANE_BATCH_READ_(addr, ~0u, uint8_t, bus_read_u8)
#define KORVANE_BATCH_WRITE_(addr, value, mask, type, call)                  \
  ({                                                                         \
    uint32_t korvane_wr_a_ = (addr), korvane_wr_v_ = (value);                \
    uint8_t* korvane_wr_p_ = korvane_batch_ram(korvane_wr_a_ & (mask));      \
    if (korvane_wr_p_ == 0) {                                                \
      call(korvane_wr_a_, korvane_wr_v_);                                    \
    } else {                                                                 \
      *(type*)korvane_wr_p_ = (type)korvane_wr_v_;                           \
      ++*g_ovl->batch_memory->idle_epoch;                                    \
    }                                                                        \
    (void)0;                                                                 \
  })
#define korvane_batch_write_u32(addr, value) KORVANE_BATCH_WRITE_(addr, value, ~3u, korvane_u32a, bus_write_u32)
#define korvane_batch_write_u16(addr, value) KORVANE_BATCH_WRITE_(addr, value, ~1u, korvane_u16a, bus_write_u16)
#define korvane_batch_write_u8(addr, value) KORVANE_BATCH_WRITE_(addr, value, ~0u, uint8_t, bus_write_u8)
#endif

/* The flags of a batched loop's run, kept apart in four locals where its
 * text names cpsr only through the test and the setters: N is bit 31 of
 * _fN, Z is set when _fZ is 0, C is _fC (0 or 1), V is bit 31 of _fV. A
 * setter then only moves its operands, and the compiler drops what no one
 * reads before the next setter or way out. */
#define KORVANE_FLOAD(ps)                      \
  do {                                         \
    uint32_t korvane_ps_ = (ps);               \
    _fN = korvane_ps_;                         \
    _fZ = ~korvane_ps_ & CPSR_Z_BIT;           \
    _fC = (korvane_ps_ >> 29) & 1u;            \
    _fV = korvane_ps_ << 3;                    \
  } while (0)
#define KORVANE_FPACK(ps)                                                                      \
  (((ps) & 0x0FFFFFFFu) | (_fN & CPSR_N_BIT) | (_fZ == 0u ? CPSR_Z_BIT : 0u) | (_fC << 29) | \
   ((_fV >> 31) << 28))
#define KORVANE_FZ_ (_fZ == 0u)
#define KORVANE_FN_ (_fN >> 31)
#define KORVANE_FV_ (_fV >> 31)
#define KORVANE_FCOND(c)                                                              \
  ((c) == 0x0u   ? KORVANE_FZ_                                                        \
   : (c) == 0x1u ? !KORVANE_FZ_                                                       \
   : (c) == 0x2u ? _fC != 0u                                                          \
   : (c) == 0x3u ? _fC == 0u                                                          \
   : (c) == 0x4u ? KORVANE_FN_ != 0u                                                  \
   : (c) == 0x5u ? KORVANE_FN_ == 0u                                                  \
   : (c) == 0x6u ? KORVANE_FV_ != 0u                                                  \
   : (c) == 0x7u ? KORVANE_FV_ == 0u                                                  \
   : (c) == 0x8u ? _fC != 0u && !KORVANE_FZ_                                          \
   : (c) == 0x9u ? _fC == 0u || KORVANE_FZ_                                           \
   : (c) == 0xAu ? KORVANE_FN_ == KORVANE_FV_                                         \
   : (c) == 0xBu ? KORVANE_FN_ != KORVANE_FV_                                         \
   : (c) == 0xCu ? !KORVANE_FZ_ && KORVANE_FN_ == KORVANE_FV_                         \
   : (c) == 0xDu ? KORVANE_FZ_ || KORVANE_FN_ != KORVANE_FV_                          \
   : (c) == 0xEu ? 1                                                                  \
                 : 0)
#define KORVANE_FSET_NZ(r)          \
  do {                              \
    uint32_t korvane_r_ = (r);      \
    _fN = korvane_r_;               \
    _fZ = korvane_r_;               \
  } while (0)
#define KORVANE_FSET_NZC(r, carry)                          \
  do {                                                      \
    uint32_t korvane_r_ = (r), korvane_k_ = (carry);        \
    _fN = korvane_r_;                                       \
    _fZ = korvane_r_;                                       \
    _fC = korvane_k_ != 0u;                                 \
  } while (0)
#define KORVANE_FSET_ADD(a, b, r)                                         \
  do {                                                                    \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_r_ = (r);        \
    _fN = korvane_r_;                                                     \
    _fZ = korvane_r_;                                                     \
    _fC = korvane_r_ < korvane_a_;                                        \
    _fV = (korvane_a_ ^ korvane_r_) & ~(korvane_a_ ^ korvane_b_);         \
  } while (0)
#define KORVANE_FSET_SUB(a, b, r)                                         \
  do {                                                                    \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_r_ = (r);        \
    _fN = korvane_r_;                                                     \
    _fZ = korvane_r_;                                                     \
    _fC = korvane_a_ >= korvane_b_;                                       \
    _fV = (korvane_a_ ^ korvane_b_) & (korvane_a_ ^ korvane_r_);          \
  } while (0)
#define KORVANE_FSET_ADC(a, b, carry_in, r)                                                         \
  do {                                                                                              \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_k_ = (carry_in), korvane_r_ = (r);         \
    _fN = korvane_r_;                                                                               \
    _fZ = korvane_r_;                                                                               \
    _fC = (uint32_t)(((uint64_t)korvane_a_ + korvane_b_ + korvane_k_) >> 32) & 1u;                  \
    _fV = (korvane_a_ ^ korvane_r_) & ~(korvane_a_ ^ korvane_b_);                                   \
  } while (0)
#define KORVANE_FSET_SBC(a, b, carry_in, r)                                                         \
  do {                                                                                              \
    uint32_t korvane_a_ = (a), korvane_b_ = (b), korvane_k_ = (carry_in), korvane_r_ = (r);         \
    _fN = korvane_r_;                                                                               \
    _fZ = korvane_r_;                                                                               \
    _fC = (uint32_t)(((uint64_t)korvane_a_ + (uint32_t)~korvane_b_ + korvane_k_) >> 32) & 1u;       \
    _fV = (korvane_a_ ^ korvane_b_) & (korvane_a_ ^ korvane_r_);                                    \
  } while (0)

/* The clear pass of a batched loop (one that ends before the next event,
 * with nothing traced and the prefetch buffer off) names the batch memory
 * and the wait table through locals it sets at its start, `_bm` and `_wt`,
 * which no guest store can reach: the compiler keeps them in registers
 * across the pass's RAM stores instead of reloading the table's chain
 * after each one. A read hands the bus its own instruction's address and
 * state as the context. The same steps as the korvane_batch_ ones above. */
#define korvane_lmem_cycles(wt, addr, width, sequential)                                                     \
  ({                                                                                                        \
    const RuntimeWaitTable* korvane_lm_t_ = (wt);                                                           \
    uint32_t korvane_lm_a_ = (addr), korvane_lm_w_ = (width), korvane_lm_s_ = (sequential), korvane_lm_i_,  \
             korvane_lm_r_;                                                                                 \
    if (korvane_lm_a_ > 0x0FFFFFFFu) {                                                                      \
      korvane_lm_r_ = 1u;                                                                                   \
    } else {                                                                                                \
      korvane_lm_i_ = korvane_lm_a_ >> 24;                                                                  \
      if (korvane_lm_i_ >= 0x0Eu)                                                                           \
        korvane_lm_r_ = (uint32_t)korvane_lm_t_->n16[korvane_lm_i_] + 1u;                                   \
      else if (korvane_lm_w_ == 4u)                                                                         \
        korvane_lm_r_ = (uint32_t)(korvane_lm_s_ ? korvane_lm_t_->s32[korvane_lm_i_]                        \
                                                 : korvane_lm_t_->n32[korvane_lm_i_]) + 1u;                 \
      else                                                                                                  \
        korvane_lm_r_ = (uint32_t)(korvane_lm_s_ ? korvane_lm_t_->s16[korvane_lm_i_]                        \
                                                 : korvane_lm_t_->n16[korvane_lm_i_]) + 1u;                 \
    }                                                                                                       \
    korvane_lm_r_;                                                                                          \
  })
#define KORVANE_LRAM_(m, a)                                                                          \
  ((((a) >> 24) == 3u && (m)->iwram != 0)   ? (m)->iwram + ((a) & 0x7FFFu)                          \
   : (((a) >> 24) == 2u && (m)->ewram != 0) ? (m)->ewram + ((a) & 0x3FFFFu)                         \
                                            : (uint8_t*)0)
#define KORVANE_LREAD_(m, pc, thumb, addr, mask, type, call)                                                  \
  ({                                                                                                          \
    const KorvaneBatchMemory* korvane_lr_m_ = (m);                                                            \
    uint32_t korvane_lr_a_ = (addr), korvane_lr_w_ = korvane_lr_a_ & (mask), korvane_lr_v_;                   \
    uint8_t* korvane_lr_p_ =                                                                                  \
        (korvane_lr_a_ & ~3u) == korvane_lr_m_->kept_word ? (uint8_t*)0 : KORVANE_LRAM_(korvane_lr_m_, korvane_lr_w_); \
    if (korvane_lr_p_ == 0) {                                                                                 \
      korvane_lr_v_ = call(korvane_lr_a_);                                                                    \
    } else {                                                                                                  \
      *korvane_lr_m_->in_bios = 0;                                                                            \
      *korvane_lr_m_->cpu_pc = (pc);                                                                          \
      *korvane_lr_m_->cpu_thumb = (thumb) != 0u;                                                              \
      korvane_lr_v_ = *(const type*)korvane_lr_p_;                                                            \
    }                                                                                                         \
    korvane_lr_v_;                                                                                            \
  })
#define korvane_lread_u32(m, pc, thumb, addr) KORVANE_LREAD_(m, pc, thumb, addr, ~3u, korvane_u32a, bus_read_u32)
#define korvane_lread_u16(m, pc, thumb, addr) KORVANE_LREAD_(m, pc, thumb, addr, ~1u, korvane_u16a, bus_read_u16)
#define korvane_lread_u8(m, pc, thumb, addr) KORVANE_LREAD_(m, pc, thumb, addr, ~0u, uint8_t, bus_read_u8)
#define KORVANE_LWRITE_(m, addr, value, mask, type, call)                                                    \
  ({                                                                                                         \
    const KorvaneBatchMemory* korvane_lw_m_ = (m);                                                           \
    uint32_t korvane_lw_a_ = (addr), korvane_lw_v_ = (value), korvane_lw_w_ = korvane_lw_a_ & (mask);        \
    uint8_t* korvane_lw_p_ = KORVANE_LRAM_(korvane_lw_m_, korvane_lw_w_);                                    \
    if (korvane_lw_p_ == 0) {                                                                                \
      call(korvane_lw_a_, korvane_lw_v_);                                                                    \
    } else {                                                                                                 \
      *(type*)korvane_lw_p_ = (type)korvane_lw_v_;                                                           \
      ++*korvane_lw_m_->idle_epoch;                                                                          \
    }                                                                                                        \
    (void)0;                                                                                                 \
  })
#define korvane_lwrite_u32(m, addr, value) KORVANE_LWRITE_(m, addr, value, ~3u, korvane_u32a, bus_write_u32)
#define korvane_lwrite_u16(m, addr, value) KORVANE_LWRITE_(m, addr, value, ~1u, korvane_u16a, bus_write_u16)
#define korvane_lwrite_u8(m, addr, value) KORVANE_LWRITE_(m, addr, value, ~0u, uint8_t, bus_write_u8)

/* The clear pass of a batched loop is the way its passes are expected to
 * go: the compiler keeps that road's values in registers. */
#if defined(__GNUC__) && !defined(__TINYC__)
#define KORVANE_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define KORVANE_LIKELY(x) (x)
#endif

/* The fixed charges of a clear pass, summed once at its start (`_pk`) and
 * taken back on a way out. tcc would work out every difference it is
 * handed at every instruction: it charges them one by one instead. */
#ifdef __TINYC__
#define KORVANE_FIXED(x) 0u
#else
#define KORVANE_FIXED(x) (x)
#endif

/* What a clear pass's accesses on the host copy leave for the bus and the
 * idle detector, handed over before anything else may look: the context of
 * the last read (its address with bit 0 set in `_rcx`, 0: none; its state
 * `thumb`) and the writes counted in `_iex`. */
#define KORVANE_CLEAR_FLUSH(thumb)            \
  do {                                        \
    if (_rcx != 0u) {                         \
      *_bm->in_bios = 0;                      \
      *_bm->cpu_pc = _rcx & ~1u;              \
      *_bm->cpu_thumb = (thumb) != 0u;        \
      _rcx = 0u;                              \
    }                                         \
    if (_iex != 0u) {                         \
      *_bm->idle_epoch += _iex;               \
      _iex = 0u;                              \
    }                                         \
  } while (0)

/* A clear pass's own access to work RAM that it found in place: the host
 * copy `hb` of region `rg` (2 or 3) at a guest address aligned as the bus
 * aligns it. */
#define KORVANE_HOST_(hb, rg, a) ((hb) + ((a) & ((rg) == 3u ? 0x7FFFu : 0x3FFFFu)))
#define korvane_hread_u32(hb, rg, a) ((uint32_t)*(const korvane_u32a*)KORVANE_HOST_(hb, rg, a))
#define korvane_hread_u16(hb, rg, a) ((uint32_t)*(const korvane_u16a*)KORVANE_HOST_(hb, rg, a))
#define korvane_hread_u8(hb, rg, a) ((uint32_t)*(const uint8_t*)KORVANE_HOST_(hb, rg, a))
#define korvane_hwrite_u32(hb, rg, a, v) (*(korvane_u32a*)KORVANE_HOST_(hb, rg, a) = (uint32_t)(v))
#define korvane_hwrite_u16(hb, rg, a, v) (*(korvane_u16a*)KORVANE_HOST_(hb, rg, a) = (uint16_t)(v))
#define korvane_hwrite_u8(hb, rg, a, v) (*(uint8_t*)KORVANE_HOST_(hb, rg, a) = (uint8_t)(v))

/* Run-time overlays mark no replaceable immediates. */
static inline uint32_t runtime_thumb_alu_immediate(uint32_t pc, uint32_t imm) {
  (void)pc;
  return imm;
}

/* Overlays have no resume points: the dispatcher never asks them to resume,
 * so this stays 0. */
static uint32_t g_runtime_resume_pc = 0u;
static inline uint32_t* korvane_overlay_resume_pc_(void) { return &g_runtime_resume_pc; }

/* Leaving the function. tcc makes no tail calls: each is a call, then a
 * return (the host stack this costs is bounded by the loader). */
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
#define KORVANE_TAIL_SWI(imm) \
  do {                        \
    runtime_swi(imm);         \
    return;                   \
  } while (0)

#endif /* !KORVANE_OVERLAY_PROGRAM_SIDE */

#endif /* KORVANE_OVERLAY_RUNTIME_ARM_H */
