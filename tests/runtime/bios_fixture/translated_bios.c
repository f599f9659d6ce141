/* Hand translation of part of the stand-in BIOS (map in translated_bios.h).
 * Per instruction: r15, the yield check, the fingerprint, the effect, the
 * next r15 and the cycles; every memory access through the bridge with r15
 * inside the BIOS, so the BIOS's read protection lets its own reads through. */
#include "translated_bios.h"

/* One cycle plus the wait count of region 0. The wait tables are indexed by the top byte of an
   address, as EXCEPTION_RETURN does with its shift by 24, and the BIOS lies in region 0. */
#define BIOS_FETCH (1u + g_runtime_waits.s32[0])

/* Sets r15 before the yield check, so a function that returns here leaves the address of the
   instruction it has not run yet. It expands to several statements and may return, so it belongs
   in a void function and not under an if without braces. Its last statement gets its semicolon
   from the place of use. */
#define INSN(addr)                    \
  g_cpu.R[15] = (addr);               \
  if (runtime_should_yield()) return; \
  if (g_runtime_insn_trace) runtime_insn_fp()

/* Moves r15 on before ticking, so whatever the tick does sees the next instruction as the current
   one. */
#define NEXT(addr, cycles)      \
  g_cpu.R[15] = (addr) + 4u;    \
  runtime_tick(cycles)

/* A data-processing or status instruction: one fetch. */
#define OP(addr, ...) \
  INSN(addr);         \
  __VA_ARGS__;        \
  NEXT(addr, BIOS_FETCH)

/* Takes the resume address and clears it before jumping, so that the next translated function
   called starts at its own entry instead of looking for a stale address. It opens an if and a
   switch that RESUME_END closes, so the two must be used as a pair. */
#define RESUME_BEGIN                        \
  if (g_runtime_resume_pc != 0) {           \
    uint32_t resume_ = g_runtime_resume_pc; \
    g_runtime_resume_pc = 0;                \
    switch (resume_) {
/* Pastes the address into both the case value and the label name: 0x0000002C becomes case
   0x0000002Cu and label L_0x0000002C. The spelling here must therefore match the label digit for
   digit, leading zeros included. */
#define RESUME_AT(addr) \
  case addr##u:         \
    goto L_##addr;
/* An address without a case leaves the switch and runs the function from its entry. */
#define RESUME_END \
  default:         \
    break;         \
    }              \
    }

/* A null hook is skipped. Since the resume labels lie after this point, the hook sees a fresh
   entry and not a resume in the middle. */
#define ENTRY_HOOK(addr) \
  if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(addr)

/* A branch to a function start inside the BIOS: a direct call, then return. */
#define DIRECT_CALL(addr, target, fn) \
  INSN(addr);                         \
  g_cpu.R[15] = (target);             \
  runtime_tick(3u);                   \
  KORVANE_TAIL_CALL(fn)

static void store32(uint32_t a, uint32_t v) {
  bus_write_u32(a, v);
  /* r15 still holds the address of the storing instruction, because NEXT comes after the store.
     Moving NEXT ahead of a store would put the wrong pc in the trace. */
  if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, g_cpu.R[15], a, v, 4);
}
static void store16(uint32_t a, uint32_t v) {
  bus_write_u16(a, v);
  /* The trace gets the value cut to the width of the store; store8 does the same with one byte. */
  if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, g_cpu.R[15], a, v & 0xFFFFu, 2);
}
static void store8(uint32_t a, uint32_t v) {
  bus_write_u8(a, v);
  if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, g_cpu.R[15], a, v & 0xFFu, 1);
}

/* stmdb sp!, {list} / ldmia sp!, {list}, registers ascending. */
static uint32_t push_regs(uint16_t list) {
  uint32_t n = 0;
  for (uint32_t r = 0; r < 16; ++r) n += (list >> r) & 1u;
  /* The registers are counted first because the lowest one goes to the lowest address. With list
     0x500F there are six, so an sp of 0x03007FA0 drops to 0x03007F88, where r0 goes, and lr lands
     at 0x03007F9C. */
  uint32_t a = g_cpu.R[13] - 4u * n;
  uint32_t cycles = 0;
  g_cpu.R[13] = a;
  for (uint32_t r = 0; r < 16; ++r) {
    if (!((list >> r) & 1u)) continue;
    /* The last argument is 0 for the first word and 1 once a cost has been counted, which
       separates the opening access from those that follow it. */
    cycles += runtime_mem_cycles(a, 4, cycles != 0);
    store32(a, g_cpu.R[r]);
    a += 4u;
  }
  return cycles;
}
static uint32_t pop_regs(uint16_t list) {
  uint32_t a = g_cpu.R[13];
  /* Starts at 1 for the extra cycle that the single loads below also add. The test for the first
     word therefore compares with 1 here, not with 0. */
  uint32_t cycles = 1;
  for (uint32_t r = 0; r < 16; ++r) {
    if (!((list >> r) & 1u)) continue;
    cycles += runtime_mem_cycles(a, 4, cycles != 1);
    g_cpu.R[r] = bus_read_u32(a);
    a += 4u;
  }
  /* Written after the loop, so it would replace an sp loaded from the list. The lists used in this
     file leave bit 13 clear. */
  g_cpu.R[13] = a;
  return cycles;
}

#define PUSH(addr, list) \
  INSN(addr);            \
  {                      \
    uint32_t c_ = push_regs(list); \
    NEXT(addr, BIOS_FETCH + c_);   \
  }
#define POP(addr, list) \
  INSN(addr);           \
  {                     \
    uint32_t c_ = pop_regs(list); \
    NEXT(addr, BIOS_FETCH + c_);  \
  }

/* MOVS pc, lr / SUBS pc, lr, #4. Without an SPSR (User and System mode)
 * the plain data-processing form: flags, r15, the fetch refill, dispatch. */
#define EXCEPTION_RETURN(addr, operand, sub)                                                  \
  do {                                                                                        \
    INSN(addr);                                                                               \
    uint32_t a_ = (operand);                                                                  \
    uint32_t target_ = a_ - (sub);                                                            \
    uint32_t mode_ = g_cpu.cpsr & CPSR_MODE_MASK;                                             \
    if (mode_ == 0x10u || mode_ == 0x1Fu) {                                                   \
      if (sub)                                                                                \
        arm_set_nzcv_sub(a_, (sub), target_);                                                 \
      else                                                                                    \
        arm_set_nzc_logic(target_, cpsr_c());                                                 \
      g_cpu.R[15] = target_ & ~3u;                                                            \
      runtime_tick(g_cpu.R[15] > 0x0FFFFFFFu                                                  \
                       ? 3u                                                                   \
                       : 3u + g_runtime_waits.n32[g_cpu.R[15] >> 24] + g_runtime_waits.s32[g_cpu.R[15] >> 24]); \
      KORVANE_TAIL_DISPATCH(g_cpu.R[15]);                                                     \
    }                                                                                         \
    runtime_tick(runtime_exception_return_refill(target_) + 3u);                              \
    runtime_exception_return(target_);                                                        \
    return;                                                                                   \
  } while (0)

/* 00000000: b reset */
void bios_reset_vector(void) {
  ENTRY_HOOK(0x00000000u);
  /* The branch word 0xEA00004F encodes this target: 0 + 8 + 0x4F * 4 = 0x144. A function of one
     instruction needs no resume labels, as its only address is its entry. */
  DIRECT_CALL(0x00000000u, 0x00000144u, reset_vector);
}

/* 00000008: b swi_vector */
void bios_swi_vector(void) {
  ENTRY_HOOK(0x00000008u);
  DIRECT_CALL(0x00000008u, 0x00000040u, swi_vector);
}

/* 00000018: b irq_vector */
void bios_irq_vector(void) {
  ENTRY_HOOK(0x00000018u);
  DIRECT_CALL(0x00000018u, 0x00000028u, irq_vector);
}

/* Saves the registers a handler may change, points lr at after_interrupt and jumps to the handler
   whose address the game has stored. The handler comes back by returning to lr, not by a C return
   into this function. */
void irq_vector(void) {
  RESUME_BEGIN RESUME_AT(0x0000002C) RESUME_AT(0x00000030) RESUME_AT(0x00000034) RESUME_END;
  ENTRY_HOOK(0x00000028u);
  PUSH(0x00000028u, 0x500Fu); /* stmfd sp!, {r0-r3, r12, lr} */
L_0x0000002C:
  OP(0x0000002Cu, g_cpu.R[0] = 0x04000000u);
L_0x00000030:
  /* pc reads 8 bytes ahead in ARM state, so lr becomes 0x30 + 8 = 0x38, the entry of
     after_interrupt. */
  OP(0x00000030u, g_cpu.R[14] = 0x00000038u); /* add lr, pc, #0 */
L_0x00000034:
  /* ldr pc, [r0, #-4]: the game's handler, through the IWRAM mirror */
  INSN(0x00000034u);
  {
    /* 0x04000000 - 4 is 0x03FFFFFC, which mirrors 0x03007FFC. This is the slot that reset_vector
       clears. */
    const uint32_t a = g_cpu.R[0] - 4u;
    const uint32_t v = bus_read_u32(a);
    /* Loading pc this way does not switch to Thumb, so the low two bits are dropped and the
       handler is entered in ARM state. */
    g_cpu.R[15] = v & ~3u;
    runtime_tick(BIOS_FETCH + 3u + runtime_mem_cycles(a, 4, 0) + runtime_refill_cycles(g_cpu.R[15], 0));
    /* r15 already holds the target, so returning to the C caller here loses nothing of the jump. */
    if (runtime_call_should_return(g_cpu.R[15])) return;
    KORVANE_TAIL_DISPATCH(g_cpu.R[15]);
  }
}

/* Takes back what irq_vector pushed; both must use the same list, or registers and sp come back
   wrong. */
void after_interrupt(void) {
  RESUME_BEGIN RESUME_AT(0x0000003C) RESUME_END;
  ENTRY_HOOK(0x00000038u);
  POP(0x00000038u, 0x500Fu); /* ldmfd sp!, {r0-r3, r12, lr} */
L_0x0000003C:
  /* On an interrupt lr holds the address to resume at plus 4, so an lr of 0x08000104 returns to
     0x08000100. */
  EXCEPTION_RETURN(0x0000003Cu, g_cpu.R[14], 4u); /* subs pc, lr, #4 */
}

/* Looks up the handler for the SWI number, saves the caller's SPSR, then runs the handler in
   System mode with lr set to swi_complete. What is pushed here in two modes is popped there in
   reverse order. */
void swi_vector(void) {
  RESUME_BEGIN
  RESUME_AT(0x00000044) RESUME_AT(0x00000048) RESUME_AT(0x0000004C) RESUME_AT(0x00000050) RESUME_AT(0x00000054)
  RESUME_AT(0x00000058) RESUME_AT(0x0000005C) RESUME_AT(0x00000060) RESUME_AT(0x00000064) RESUME_AT(0x00000068)
  RESUME_AT(0x0000006C) RESUME_AT(0x00000070) RESUME_AT(0x00000074)
  RESUME_END;
  ENTRY_HOOK(0x00000040u);
  PUSH(0x00000040u, 0x5800u); /* stmfd sp!, {r11, r12, lr} */
L_0x00000044:
  /* ldrb ip, [lr, #-2]: the comment byte of the caller's SWI */
  INSN(0x00000044u);
  {
    /* lr points just past the SWI. In Thumb, lr - 2 is the low byte of the instruction; in ARM it
       is bits 16 to 23 of the word. The same load thus finds the number in either state. */
    const uint32_t a = g_cpu.R[14] - 2u;
    g_cpu.R[12] = bus_read_u8(a);
    NEXT(0x00000044u, BIOS_FETCH + 1u + runtime_mem_cycles(a, 1, 0));
  }
L_0x00000048:
  /* Sets C when the number is 43 or more. The next three instructions depend on that flag, so
     nothing between them may write flags; a yield in between is fine because the flags live in
     g_cpu. */
  OP(0x00000048u, arm_set_nzcv_sub(g_cpu.R[12], 43u, g_cpu.R[12] - 43u)); /* cmp ip, #43 */
L_0x0000004C:
  /* Numbers outside the table get the address of a handler that does nothing, and the table load
     below is then skipped. */
  OP(0x0000004Cu, if (arm_cond_passes(2u)) g_cpu.R[12] = 0x00000140u); /* adrcs ip, swi_nothing */
L_0x00000050:
  OP(0x00000050u, if (arm_cond_passes(3u)) g_cpu.R[11] = 0x00000094u); /* adrcc fp, swi_table */
L_0x00000054:
  /* ldrcc ip, [fp, ip, lsl #2]: the handler from the BIOS's own table */
  INSN(0x00000054u);
  if (arm_cond_passes(3u)) {
    /* Entries are 4 bytes wide: SWI 5 reads 0x94 + 5 * 4 = 0xA8, whose word 0x418 is the entry of
       swi_branch_table_05. */
    const uint32_t a = g_cpu.R[11] + (g_cpu.R[12] << 2);
    g_cpu.R[12] = bus_read_u32(a);
    NEXT(0x00000054u, BIOS_FETCH + 1u + runtime_mem_cycles(a, 4, 0));
  } else {
    /* A load whose condition fails still costs its fetch. */
    NEXT(0x00000054u, BIOS_FETCH);
  }
L_0x00000058:
  /* Kept on the Supervisor stack because another SWI made while the handler runs would overwrite
     the SPSR. */
  OP(0x00000058u, g_cpu.R[11] = runtime_mrs_spsr()); /* mrs fp, spsr */
L_0x0000005C:
  PUSH(0x0000005Cu, 0x0800u); /* stmfd sp!, {fp} */
L_0x00000060:
  /* Keeps the caller's interrupt-disable bit and drops the rest, and the next step adds System
     mode. An SPSR of 0x6000003F gives 0x1F, so interrupts stay enabled, while 0x9F stays 0x9F. */
  OP(0x00000060u, g_cpu.R[11] &= 0x80u);
L_0x00000064:
  OP(0x00000064u, g_cpu.R[11] |= 0x1Fu);
L_0x00000068:
  OP(0x00000068u, runtime_msr_cpsr(g_cpu.R[11], 1u)); /* msr cpsr_c, fp: System mode */
L_0x0000006C:
  /* sp is now the one of System mode, so r2 and lr go on that stack. lr has to be saved because
     the next instruction replaces it. */
  PUSH(0x0000006Cu, 0x4004u); /* stmfd sp!, {r2, lr} */
L_0x00000070:
  OP(0x00000070u, g_cpu.R[14] = 0x00000078u); /* adr lr, swi_complete */
L_0x00000074:
  /* bx ip */
  INSN(0x00000074u);
  {
    const uint32_t target = g_cpu.R[12];
    /* Bit 0 of the handler address selects Thumb. r15 gets the address without it, while the
       dispatch gets the full value to choose the state. */
    g_cpu.R[15] = target & ~1u;
    runtime_tick(BIOS_FETCH + 2u + runtime_refill_cycles(target & ~1u, target & 1u));
    KORVANE_TAIL_DISPATCH_WITH_EXCHANGE(target);
  }
}

/* Undoes swi_vector step by step: the System stack first, then the Supervisor stack. r11 and r12
   can serve as scratch here because the last pop restores them. */
void swi_complete(void) {
  RESUME_BEGIN
  RESUME_AT(0x0000007C) RESUME_AT(0x00000080) RESUME_AT(0x00000084) RESUME_AT(0x00000088) RESUME_AT(0x0000008C)
  RESUME_AT(0x00000090)
  RESUME_END;
  ENTRY_HOOK(0x00000078u);
  POP(0x00000078u, 0x4004u); /* ldmfd sp!, {r2, lr} */
L_0x0000007C:
  /* 0xD3 is Supervisor mode (0x13) with the IRQ and FIQ disable bits (0x80 and 0x40), so no
     interrupt comes in while the SPSR is being rebuilt. */
  OP(0x0000007Cu, g_cpu.R[12] = 0xD3u);
L_0x00000080:
  OP(0x00000080u, runtime_msr_cpsr(g_cpu.R[12], 1u)); /* back to Supervisor mode */
L_0x00000084:
  POP(0x00000084u, 0x0800u); /* ldmfd sp!, {fp} */
L_0x00000088:
  /* Mask 0xF writes all four fields, so the caller's condition flags return along with its mode. */
  OP(0x00000088u, runtime_msr_spsr(g_cpu.R[11], 0xFu));
L_0x0000008C:
  POP(0x0000008Cu, 0x5800u); /* ldmfd sp!, {r11, r12, lr} */
L_0x00000090:
  /* Nothing is subtracted, since after a SWI lr is already the address to go on from. */
  EXCEPTION_RETURN(0x00000090u, g_cpu.R[14], 0u); /* movs pc, lr */
}

/* The stacks of the three banks, System mode, the handler slot cleared,
 * every register zero, then the cartridge. */
void reset_vector(void) {
  RESUME_BEGIN
  RESUME_AT(0x00000148) RESUME_AT(0x0000014C) RESUME_AT(0x00000150) RESUME_AT(0x00000154) RESUME_AT(0x00000158)
  RESUME_AT(0x0000015C) RESUME_AT(0x00000160) RESUME_AT(0x00000164) RESUME_AT(0x00000168) RESUME_AT(0x0000016C)
  RESUME_AT(0x00000170) RESUME_AT(0x00000174) RESUME_AT(0x00000178) RESUME_AT(0x0000017C) RESUME_AT(0x00000180)
  RESUME_AT(0x00000184) RESUME_AT(0x00000188) RESUME_AT(0x0000018C) RESUME_AT(0x00000190) RESUME_AT(0x00000194)
  RESUME_AT(0x00000198) RESUME_AT(0x0000019C) RESUME_AT(0x000001A0) RESUME_AT(0x000001A4) RESUME_AT(0x000001A8)
  RESUME_AT(0x000001AC) RESUME_AT(0x000001B0) RESUME_AT(0x000001B4) RESUME_AT(0x000001B8) RESUME_AT(0x000001BC)
  RESUME_AT(0x000001C0)
  RESUME_END;
  ENTRY_HOOK(0x00000144u);
  /* System mode with both interrupts disabled. r13 and r14 are banked by mode, so the code enters
     each mode in turn to set its own pair: 0xDF for System, 0xD2 for IRQ, 0xD3 for Supervisor. */
  OP(0x00000144u, g_cpu.R[0] = 0xDFu);
L_0x00000148:
  OP(0x00000148u, runtime_msr_cpsr(g_cpu.R[0], 1u));
L_0x0000014C:
  INSN(0x0000014Cu);
  /* The literal's address follows from the instruction: 0x14C + 8 + 0x4F4 = 0x648. The value is
     read through the bus, so the image supplies it. */
  g_cpu.R[13] = bus_read_u32(0x00000648u); /* ldr sp, =0x03007F00 */
  NEXT(0x0000014Cu, BIOS_FETCH + 1u + runtime_mem_cycles(0x00000648u, 4, 0));
L_0x00000150:
  OP(0x00000150u, g_cpu.R[14] = 0u);
L_0x00000154:
  OP(0x00000154u, g_cpu.R[0] = 0xD2u);
L_0x00000158:
  OP(0x00000158u, runtime_msr_cpsr(g_cpu.R[0], 1u));
L_0x0000015C:
  INSN(0x0000015Cu);
  g_cpu.R[13] = bus_read_u32(0x0000064Cu); /* ldr sp, =0x03007FA0 */
  NEXT(0x0000015Cu, BIOS_FETCH + 1u + runtime_mem_cycles(0x0000064Cu, 4, 0));
L_0x00000160:
  OP(0x00000160u, g_cpu.R[14] = 0u);
L_0x00000164:
  OP(0x00000164u, g_cpu.R[0] = 0xD3u);
L_0x00000168:
  OP(0x00000168u, runtime_msr_cpsr(g_cpu.R[0], 1u));
L_0x0000016C:
  INSN(0x0000016Cu);
  g_cpu.R[13] = bus_read_u32(0x00000650u); /* ldr sp, =0x03007FE0 */
  NEXT(0x0000016Cu, BIOS_FETCH + 1u + runtime_mem_cycles(0x00000650u, 4, 0));
L_0x00000170:
  OP(0x00000170u, g_cpu.R[14] = 0u);
L_0x00000174:
  /* Back to System mode, now with the disable bits clear. The write below uses mask 0xF, which
     also clears the condition flags. */
  OP(0x00000174u, g_cpu.R[0] = 0x1Fu);
L_0x00000178:
  OP(0x00000178u, runtime_msr_cpsr(g_cpu.R[0], 0xFu));
L_0x0000017C:
  OP(0x0000017Cu, g_cpu.R[0] = 0u);
L_0x00000180:
  OP(0x00000180u, g_cpu.R[1] = 0x04000000u);
L_0x00000184:
  INSN(0x00000184u);
  /* Must come before r1 is cleared, as r1 supplies the address. */
  store32(g_cpu.R[1] - 4u, g_cpu.R[0]); /* str r0, [r1, #-4]: the handler slot */
  NEXT(0x00000184u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[1] - 4u, 4, 0));
L_0x00000188:
  OP(0x00000188u, g_cpu.R[0] = 0u);
L_0x0000018C:
  OP(0x0000018Cu, g_cpu.R[1] = 0u);
L_0x00000190:
  OP(0x00000190u, g_cpu.R[2] = 0u);
L_0x00000194:
  OP(0x00000194u, g_cpu.R[3] = 0u);
L_0x00000198:
  OP(0x00000198u, g_cpu.R[4] = 0u);
L_0x0000019C:
  OP(0x0000019Cu, g_cpu.R[5] = 0u);
L_0x000001A0:
  OP(0x000001A0u, g_cpu.R[6] = 0u);
L_0x000001A4:
  OP(0x000001A4u, g_cpu.R[7] = 0u);
L_0x000001A8:
  OP(0x000001A8u, g_cpu.R[8] = 0u);
L_0x000001AC:
  OP(0x000001ACu, g_cpu.R[9] = 0u);
L_0x000001B0:
  OP(0x000001B0u, g_cpu.R[10] = 0u);
L_0x000001B4:
  OP(0x000001B4u, g_cpu.R[11] = 0u);
L_0x000001B8:
  OP(0x000001B8u, g_cpu.R[12] = 0u);
L_0x000001BC:
  /* Clears lr of System mode; r13 is left out of this run of zeros to keep the stack set above. */
  OP(0x000001BCu, g_cpu.R[14] = 0u);
L_0x000001C0:
  /* mov pc, #0x08000000 */
  INSN(0x000001C0u);
  g_cpu.R[15] = 0x08000000u;
  runtime_tick(BIOS_FETCH + 2u + runtime_refill_cycles(0x08000000u, 0));
  KORVANE_TAIL_DISPATCH(0x08000000u);
}

/* VBlankIntrWait: IntrWait(1, 1). The fall-through into IntrWait's start is
 * a call of that function. */
void swi_branch_table_05(void) {
  RESUME_BEGIN RESUME_AT(0x0000041C) RESUME_END;
  ENTRY_HOOK(0x00000418u);
  OP(0x00000418u, g_cpu.R[0] = 1u);
L_0x0000041C:
  OP(0x0000041Cu, g_cpu.R[1] = 1u);
  /* r15 already stands at 0x420 after the last step, and no branch cost is added because the
     original code simply runs on. */
  KORVANE_TAIL_CALL(swi_branch_table_04);
}

/* IntrWait: IME off; with r0 the flags of r1 forgotten; then until the
 * handler reports one of them at 0x03007FF8: take it, IME on and return,
 * or IME on, halt, IME off and look again. */
void swi_branch_table_04(void) {
  RESUME_BEGIN
  RESUME_AT(0x00000424) RESUME_AT(0x00000428) RESUME_AT(0x0000042C) RESUME_AT(0x00000430) RESUME_AT(0x00000434)
  RESUME_AT(0x00000438) RESUME_AT(0x0000043C) RESUME_AT(0x00000440) RESUME_AT(0x00000444) RESUME_AT(0x00000448)
  RESUME_AT(0x0000044C) RESUME_AT(0x00000450) RESUME_AT(0x00000454) RESUME_AT(0x00000458) RESUME_AT(0x0000045C)
  RESUME_AT(0x00000460) RESUME_AT(0x00000464) RESUME_AT(0x00000468)
  RESUME_END;
  ENTRY_HOOK(0x00000420u);
  OP(0x00000420u, g_cpu.R[12] = 0x04000000u);
L_0x00000424:
  OP(0x00000424u, g_cpu.R[2] = 0u);
L_0x00000428:
  INSN(0x00000428u);
  /* With IME off the handler cannot change the flag halfword between the read and the write that
     follow. */
  store8(g_cpu.R[12] + 0x208u, g_cpu.R[2]); /* IME */
  NEXT(0x00000428u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] + 0x208u, 1, 0));
L_0x0000042C:
  /* The three steps up to 0x438 run when r0 is not zero. With r0 zero, a flag reported earlier
     stays and can end the wait at once. */
  OP(0x0000042Cu, arm_set_nzcv_sub(g_cpu.R[0], 0u, g_cpu.R[0])); /* cmp r0, #0 */
L_0x00000430:
  INSN(0x00000430u);
  if (arm_cond_passes(1u)) {
    /* 0x04000000 - 8 is 0x03FFFFF8, the mirror of 0x03007FF8. */
    g_cpu.R[2] = bus_read_u16(g_cpu.R[12] - 8u); /* ldrhne r2, [ip, #-8] */
    NEXT(0x00000430u, BIOS_FETCH + 1u + runtime_mem_cycles(g_cpu.R[12] - 8u, 2, 0));
  } else {
    NEXT(0x00000430u, BIOS_FETCH);
  }
L_0x00000434:
  OP(0x00000434u, if (arm_cond_passes(1u)) g_cpu.R[2] &= ~g_cpu.R[1]);
L_0x00000438:
  INSN(0x00000438u);
  if (arm_cond_passes(1u)) {
    store16(g_cpu.R[12] - 8u, g_cpu.R[2]);
    NEXT(0x00000438u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] - 8u, 2, 0));
  } else {
    NEXT(0x00000438u, BIOS_FETCH);
  }
L_0x0000043C:
  INSN(0x0000043Cu);
  g_cpu.R[2] = bus_read_u16(g_cpu.R[12] - 8u); /* ldrh r2, [ip, #-8] */
  NEXT(0x0000043Cu, BIOS_FETCH + 1u + runtime_mem_cycles(g_cpu.R[12] - 8u, 2, 0));
L_0x00000440:
  /* Z is clear when a wanted flag has been reported. The steps down to the return at 0x454 test
     this result, so none in between may write flags. With r2 = 5 and r1 = 1, r11 becomes 1, r2
     drops to 4 and 4 is stored, so the other flag stays for a later wait. */
  OP(0x00000440u, g_cpu.R[11] = g_cpu.R[2] & g_cpu.R[1]; arm_set_nzc_logic(g_cpu.R[11], cpsr_c())); /* ands */
L_0x00000444:
  OP(0x00000444u, if (arm_cond_passes(1u)) g_cpu.R[2] &= ~g_cpu.R[1]);
L_0x00000448:
  INSN(0x00000448u);
  if (arm_cond_passes(1u)) {
    store16(g_cpu.R[12] - 8u, g_cpu.R[2]);
    NEXT(0x00000448u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] - 8u, 2, 0));
  } else {
    NEXT(0x00000448u, BIOS_FETCH);
  }
L_0x0000044C:
  OP(0x0000044Cu, g_cpu.R[11] = 1u);
L_0x00000450:
  INSN(0x00000450u);
  /* IME goes on for both outcomes: the caller gets interrupts back, or the halt below can end in a
     handler that reports its flag. */
  store8(g_cpu.R[12] + 0x208u, g_cpu.R[11]);
  NEXT(0x00000450u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] + 0x208u, 1, 0));
L_0x00000454:
  /* bxne lr: back to swi_complete */
  INSN(0x00000454u);
  if (arm_cond_passes(1u)) {
    const uint32_t target = g_cpu.R[14];
    /* Takes the state from bit 0 of lr, as bx does. swi_vector set lr to 0x78, so the usual return
       stays in ARM state. */
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | ((target & 1u) ? CPSR_T_BIT : 0u);
    g_cpu.R[15] = target & ~1u;
    runtime_tick(BIOS_FETCH + 2u + runtime_refill_cycles(target & ~1u, target & 1u));
    if (runtime_call_should_return(g_cpu.R[15])) return;
    KORVANE_TAIL_DISPATCH_WITH_EXCHANGE(target);
  }
  NEXT(0x00000454u, BIOS_FETCH);
L_0x00000458:
  OP(0x00000458u, g_cpu.R[2] = 0u);
L_0x0000045C:
  INSN(0x0000045Cu);
  store8(g_cpu.R[12] + 0x301u, g_cpu.R[2]); /* HALTCNT: the next yield check returns here */
  NEXT(0x0000045Cu, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] + 0x301u, 1, 0));
L_0x00000460:
  OP(0x00000460u, g_cpu.R[2] = 0u);
L_0x00000464:
  INSN(0x00000464u);
  /* IME goes off again before the flags are read once more, as on the first pass. */
  store8(g_cpu.R[12] + 0x208u, g_cpu.R[2]);
  NEXT(0x00000464u, BIOS_FETCH + runtime_mem_cycles(g_cpu.R[12] + 0x208u, 1, 0));
L_0x00000468:
  /* b 0x43C */
  INSN(0x00000468u);
  /* Goes back to the check and not to the start. Repeating the steps from 0x42C would discard the
     very flag that the handler reported during the halt. */
  g_cpu.R[15] = 0x0000043Cu;
  runtime_tick(BIOS_FETCH + 2u + runtime_refill_cycles(0x0000043Cu, 0));
  goto L_0x0000043C;
}

/* Pairs of address and word for the instructions translated above, with the two handler-table
   entries and the stack literals they load. The C and the words must describe the same program, so
   a changed instruction needs both changed. For example, 0xEAFFFFF3 at 0x468 branches to 0x468 + 8
   - 13 * 4 = 0x43C, the target of the goto above. */
const uint32_t kTranslatedBiosWords[][2] = {
    {0x000, 0xEA00004F}, {0x008, 0xEA00000C}, {0x018, 0xEA000002},
    {0x028, 0xE92D500F}, {0x02C, 0xE3A00301}, {0x030, 0xE28FE000}, {0x034, 0xE510F004},
    {0x038, 0xE8BD500F}, {0x03C, 0xE25EF004},
    {0x040, 0xE92D5800}, {0x044, 0xE55EC002}, {0x048, 0xE35C002B}, {0x04C, 0x228FC0EC}, {0x050, 0x328FB03C},
    {0x054, 0x379BC10C}, {0x058, 0xE14FB000}, {0x05C, 0xE92D0800}, {0x060, 0xE20BB080}, {0x064, 0xE38BB01F},
    {0x068, 0xE121F00B}, {0x06C, 0xE92D4004}, {0x070, 0xE28FE000}, {0x074, 0xE12FFF1C},
    {0x078, 0xE8BD4004}, {0x07C, 0xE3A0C0D3}, {0x080, 0xE121F00C}, {0x084, 0xE8BD0800}, {0x088, 0xE16FF00B},
    {0x08C, 0xE8BD5800}, {0x090, 0xE1B0F00E},
    {0x0A4, 0x00000420}, {0x0A8, 0x00000418}, /* swi_table entries 4 and 5 */
    {0x144, 0xE3A000DF}, {0x148, 0xE121F000}, {0x14C, 0xE59FD4F4}, {0x150, 0xE3A0E000}, {0x154, 0xE3A000D2},
    {0x158, 0xE121F000}, {0x15C, 0xE59FD4E8}, {0x160, 0xE3A0E000}, {0x164, 0xE3A000D3}, {0x168, 0xE121F000},
    {0x16C, 0xE59FD4DC}, {0x170, 0xE3A0E000}, {0x174, 0xE3A0001F}, {0x178, 0xE12FF000}, {0x17C, 0xE3A00000},
    {0x180, 0xE3A01301}, {0x184, 0xE5010004}, {0x188, 0xE3A00000}, {0x18C, 0xE3A01000}, {0x190, 0xE3A02000},
    {0x194, 0xE3A03000}, {0x198, 0xE3A04000}, {0x19C, 0xE3A05000}, {0x1A0, 0xE3A06000}, {0x1A4, 0xE3A07000},
    {0x1A8, 0xE3A08000}, {0x1AC, 0xE3A09000}, {0x1B0, 0xE3A0A000}, {0x1B4, 0xE3A0B000}, {0x1B8, 0xE3A0C000},
    {0x1BC, 0xE3A0E000}, {0x1C0, 0xE3A0F302},
    {0x418, 0xE3A00001}, {0x41C, 0xE3A01001}, {0x420, 0xE3A0C301}, {0x424, 0xE3A02000}, {0x428, 0xE5CC2208},
    {0x42C, 0xE3500000}, {0x430, 0x115C20B8}, {0x434, 0x11C22001}, {0x438, 0x114C20B8}, {0x43C, 0xE15C20B8},
    {0x440, 0xE012B001}, {0x444, 0x11C22001}, {0x448, 0x114C20B8}, {0x44C, 0xE3A0B001}, {0x450, 0xE5CCB208},
    {0x454, 0x112FFF1E}, {0x458, 0xE3A02000}, {0x45C, 0xE5CC2301}, {0x460, 0xE3A02000}, {0x464, 0xE5CC2208},
    {0x468, 0xEAFFFFF3},
    {0x648, 0x03007F00}, {0x64C, 0x03007FA0}, {0x650, 0x03007FE0}, /* the stacks' literals */
};
/* Counts the pairs, not the single 32-bit values. */
const uint32_t kTranslatedBiosWordCount = sizeof kTranslatedBiosWords / sizeof kTranslatedBiosWords[0];
