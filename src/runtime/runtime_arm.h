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

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ArmCpuState) == 180, "ArmCpuState is stored raw in save states");
static_assert(sizeof(RuntimeWaitTable) == 72, "translated code reads RuntimeWaitTable by offset");
static_assert(__builtin_offsetof(RuntimeWaitTable, s16) == 16, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, n32) == 32, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, s32) == 48, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, prefetch) == 64, "RuntimeWaitTable layout");
static_assert(__builtin_offsetof(RuntimeWaitTable, prefetch_head) == 68, "RuntimeWaitTable layout");
#else
_Static_assert(sizeof(ArmCpuState) == 180, "ArmCpuState is stored raw in save states");
_Static_assert(sizeof(RuntimeWaitTable) == 72, "translated code reads RuntimeWaitTable by offset");
#endif

#endif /* KORVANE_RUNTIME_ARM_H */
