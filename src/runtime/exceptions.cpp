// Processor modes, exceptions, interrupts and software interrupts: bank
// switching, MRS and MSR, exception returns, the software-interrupt entry
// and the IRQ entry in its synchronous and resumable styles.
#include "runtime/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/env_switch.h"
#include "runtime/miss_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace {

// The mode is the low five bits of cpsr. The bank arrays are not indexed by these values but by
// the slot that runtime_mode_slot derives from them, where user and system share slot 0.
constexpr uint32_t kModeUser = 0x10;
constexpr uint32_t kModeFiq = 0x11;
constexpr uint32_t kModeIrq = 0x12;
constexpr uint32_t kModeSupervisor = 0x13;
constexpr uint32_t kModeSystem = 0x1F;

using korvane::kSwiVector;
constexpr uint32_t kIrqVector = 0x18;
// runtime_irq reads this pointer only to choose the entry style; execution itself begins at
// kIrqVector in either style.
constexpr uint32_t kIrqHandlerPointer = 0x03007FFC;
constexpr uint32_t kBiosWaitFlags = 0x03007FF8;

// Steps of a synchronous handler before it is given up.
constexpr uint32_t kSyncIrqStepLimit = 4000000;

inline uint32_t mode_of(uint32_t cpsr) { return cpsr & CPSR_MODE_MASK; }
// The two modes that work on slot 0 and have no SPSR to return through, so an exception return
// from them is a plain jump.
inline bool user_or_system(uint32_t mode) { return mode == kModeUser || mode == kModeSystem; }

// The status-register bits the CPU has (flags, I, F, T, mode); an MSR never
// stores the others, on the interpreter's side either.
constexpr uint32_t kPsrBits = 0xF00000FFu;

// Expands the four field bits of an MSR into a byte mask: fields = 9 selects the lowest and
// highest bytes, giving 0xFF0000FF.
uint32_t field_mask(uint32_t fields) {
  uint32_t mask = 0;
  if (fields & 1u) mask |= 0x000000FFu;
  if (fields & 2u) mask |= 0x0000FF00u;
  if (fields & 4u) mask |= 0x00FF0000u;
  if (fields & 8u) mask |= 0xFF000000u;
  return mask;
}

bool irq_cont_trace_on() {
  static const bool on = korvane::env::on_unless_zero("KORVANE_IRQ_CONT_TRACE");
  return on;
}

// Zero means no limit. Unset, non-numeric and negative values all come out as zero, and the value
// is read once, so later changes to the environment have no effect.
uint32_t abort_on_irq_depth() {
  static const uint32_t depth = [] {
    const char* v = korvane::env::value("KORVANE_ABORT_ON_IRQ_DEPTH");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 0u;
  }();
  return depth;
}

// Step 4 of an exception return: leaving IRQ mode ends the interrupt; a
// resumable one restores the interrupted registers and depths from its
// continuation and suspends, so the next dispatch resumes the interrupted
// instruction.
void finish_irq_return() {
  // Published before the context check because run_synchronous_handler waits for this value to
  // equal its own depth. In that style nothing else happens here: runtime_irq restores the
  // registers and lowers the nest depth itself.
  g_irq_iret_depth = g_irq_nest_depth;
  korvane::RuntimeArmContext* ctx = g_resumable_context;
  if (ctx == nullptr) return;
  if (ctx->irq_continuations.empty()) throw std::logic_error("IRQ return without continuation");
  const korvane::RuntimeIrqContinuation c = ctx->irq_continuations.back();
  ctx->irq_continuations.pop_back();
  g_cpu.R[0] = c.r0;
  g_cpu.R[1] = c.r1;
  g_cpu.R[2] = c.r2;
  g_cpu.R[3] = c.r3;
  g_cpu.R[12] = c.r12;
  g_call_return_depth = c.call_depth;
  // Calls the handler left open are dropped with the depth, so this count may not stay above it:
  // with a restored depth of 3, a count of 5 becomes 3.
  if (g_call_return_hostless > g_call_return_depth) g_call_return_hostless = g_call_return_depth;
  --g_irq_nest_depth;
  g_call_return_floor = c.saved_floor;
  g_irq_iret_depth = c.saved_iret_depth;
  // Must stay last, with R[15] already holding the return target: suspending either records R[15]
  // or throws, and after a throw no later statement here would run.
  korvane::runtime_suspend_dispatch();
}

// CPSR from the current mode's SPSR with the bank switch; false in user and
// system mode, which have no SPSR.
bool restore_cpsr_from_spsr() {
  const uint32_t mode = mode_of(g_cpu.cpsr);
  if (user_or_system(mode)) return false;
  const uint32_t restored = g_cpu.spsr[korvane::runtime_mode_slot(mode)];
  korvane::runtime_switch_bank(mode, mode_of(restored));
  g_cpu.cpsr = restored;
  return true;
}

// Runs one step of a synchronous handler, with g_force_interp taking precedence over the hook and
// the hook over translated code. On the first step the hook is asked about the vector in ARM
// state, which is what runtime_irq has just put in R[15] and cpsr.
void step_interpreter_or_dispatch(bool first) {
  if (g_force_interp) {
    runtime_force_interp_step();
    return;
  }
  if (g_runtime_force_interp_hook != nullptr) {
    const uint32_t pc = first ? kIrqVector : (g_cpu.R[15] & ~1u);
    const uint32_t thumb = first ? 0u : (g_cpu.cpsr >> 5) & 1u;
    if (g_runtime_force_interp_hook(pc, thumb)) {
      runtime_force_interp_step();
      return;
    }
  }
  runtime_dispatch(g_cpu.R[15]);
}

struct SavedIrqRegisters {
  uint32_t cpsr;
  uint32_t r0, r1, r2, r3, r12;
};

// The handler ran as a nested call until its exception return, or was
// given up after the step limit.
void run_synchronous_handler(uint32_t depth, uint32_t return_pc, const SavedIrqRegisters& saved) {
  // One step is taken before the depth is tested. An interrupt nested inside a step restores
  // g_irq_iret_depth before it finishes, so its own return at depth 2 does not end a wait at depth
  // 1.
  step_interpreter_or_dispatch(true);
  uint32_t steps = 1;
  while (g_irq_iret_depth != depth && steps < kSyncIrqStepLimit) {
    step_interpreter_or_dispatch(false);
    ++steps;
  }
  if (g_irq_iret_depth == depth) return;
  std::fprintf(stderr,
               "runtime_irq: handler at depth %u did not iret after %u dispatches (iret_depth=%u, nest_depth=%u, "
               "R15=0x%08X, cpsr=0x%08X) \xE2\x80\x94 abandoning\n",
               depth, kSyncIrqStepLimit, g_irq_iret_depth, g_irq_nest_depth, g_cpu.R[15], g_cpu.cpsr);
  runtime_trace_dump_recent(160);
  // Back to the interrupted mode, as the exception return would have done,
  // so the interrupted code does not go on with IRQ-mode banks.
  korvane::runtime_switch_bank(mode_of(g_cpu.cpsr), mode_of(saved.cpsr));
  g_cpu.cpsr = saved.cpsr;
  g_cpu.R[15] = return_pc;
}

}  // namespace

namespace korvane {

// Accepts a whole cpsr as well as a bare mode, since the other bits are masked off. The results
// index r13_bank, r14_bank and spsr; runtime_irq and runtime_swi_enter write spsr[2] and spsr[3]
// directly, so renumbering the slots means changing those too.
uint32_t runtime_mode_slot(uint32_t mode) {
  switch (mode & CPSR_MODE_MASK) {
    case kModeFiq:
      return 1;
    case kModeIrq:
      return 2;
    case kModeSupervisor:
      return 3;
    case 0x17:
      return 4;
    case 0x1B:
      return 5;
    default:
      return 0;
  }
}

void runtime_switch_bank(uint32_t from, uint32_t to) {
  const uint32_t a = runtime_mode_slot(from);
  const uint32_t b = runtime_mode_slot(to);
  // Everything live is saved before anything is loaded, so a switch within one slot, such as user
  // to system, leaves the registers as they were. Only FIQ has its own r8-r12; the remaining modes
  // share usr_r8_r12.
  g_cpu.r13_bank[a] = g_cpu.R[13];
  g_cpu.r14_bank[a] = g_cpu.R[14];
  uint32_t* saved = (from & CPSR_MODE_MASK) == kModeFiq ? g_cpu.fiq_r8_r12 : g_cpu.usr_r8_r12;
  for (int i = 0; i < 5; ++i) saved[i] = g_cpu.R[8 + i];
  g_cpu.R[13] = g_cpu.r13_bank[b];
  g_cpu.R[14] = g_cpu.r14_bank[b];
  const uint32_t* loaded = (to & CPSR_MODE_MASK) == kModeFiq ? g_cpu.fiq_r8_r12 : g_cpu.usr_r8_r12;
  for (int i = 0; i < 5; ++i) g_cpu.R[8 + i] = loaded[i];
}

}  // namespace korvane

extern "C" {

// Raised in runtime_irq for both styles. A synchronous entry lowers it at the end of runtime_irq,
// a resumable one in finish_irq_return.
uint32_t g_irq_nest_depth = 0;
uint32_t g_irq_iret_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint64_t g_runtime_irq_max_depth = 0;
uint32_t g_runtime_irq_from_halt = 0;
int g_force_interp = 0;
bool (*g_bios_hle_hook)(uint32_t number) = nullptr;

// ---- User-bank registers, MRS and MSR ----

uint32_t runtime_read_user_reg(uint32_t n) {
  // The live register is the user one unless the current mode banks it. In IRQ mode, 13 reads
  // r13_bank[0] but 8 reads R[8], because only FIQ banks r8-r12.
  n &= 15u;
  const uint32_t mode = mode_of(g_cpu.cpsr);
  if (n >= 8 && n <= 12 && mode == kModeFiq) return g_cpu.usr_r8_r12[n - 8];
  if (n == 13 && !user_or_system(mode)) return g_cpu.r13_bank[0];
  if (n == 14 && !user_or_system(mode)) return g_cpu.r14_bank[0];
  return g_cpu.R[n];
}

void runtime_write_user_reg(uint32_t n, uint32_t value) {
  n &= 15u;
  const uint32_t mode = mode_of(g_cpu.cpsr);
  if (n >= 8 && n <= 12 && mode == kModeFiq) {
    g_cpu.usr_r8_r12[n - 8] = value;
  } else if (n == 13 && !user_or_system(mode)) {
    g_cpu.r13_bank[0] = value;
  } else if (n == 14 && !user_or_system(mode)) {
    g_cpu.r14_bank[0] = value;
  } else {
    g_cpu.R[n] = value;
  }
}

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

// In user and system mode this reads slot 0, which runtime_msr_spsr refuses to write.
uint32_t runtime_mrs_spsr(void) { return g_cpu.spsr[korvane::runtime_mode_slot(g_cpu.cpsr)]; }

void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
  uint32_t mask = field_mask(fields);
  const uint32_t old = g_cpu.cpsr;
  // User mode may change only the top byte, so an MSR there can alter the flags but not the mode
  // or the interrupt masks.
  if (mode_of(old) == kModeUser) mask &= 0xFF000000u;
  const uint32_t updated = ((value & mask) | (old & ~mask)) & kPsrBits;
  // Writing 0x92 with fields = 1 over 0x6000001F gives 0x60000092; slot 0 becomes slot 2, so r13
  // and r14 are exchanged before cpsr changes. A move between user and system keeps the slot and
  // needs no exchange.
  if (korvane::runtime_mode_slot(old) != korvane::runtime_mode_slot(updated))
    korvane::runtime_switch_bank(mode_of(old), mode_of(updated));
  g_cpu.cpsr = updated;
}

void runtime_msr_spsr(uint32_t value, uint32_t fields) {
  const uint32_t slot = korvane::runtime_mode_slot(g_cpu.cpsr);
  if (slot == 0) return;
  const uint32_t mask = field_mask(fields);
  g_cpu.spsr[slot] = ((value & mask) | (g_cpu.spsr[slot] & ~mask)) & kPsrBits;
}

// ---- Exception returns ----

void runtime_restore_cpsr_from_spsr(void) { restore_cpsr_from_spsr(); }

void runtime_exception_return(uint32_t target) {
  // Kept in a local because the restore below overwrites cpsr, and the last step still has to know
  // whether IRQ mode was left.
  const uint32_t mode = mode_of(g_cpu.cpsr);
  if (user_or_system(mode)) {
    g_cpu.R[15] = target;
    return;
  }
  if (mode == kModeIrq && korvane::env::on_unless_zero("KORVANE_IRQ_RETURN_TRACE"))
    std::fprintf(stderr, "runtime_irq_iret: depth=%u old=0x%08X target=0x%08X\n", g_irq_nest_depth, g_cpu.cpsr,
                 target);
  restore_cpsr_from_spsr();
  g_cpu.R[15] = target;
  if (mode == kModeIrq) finish_irq_return();
}

// Computes the waits of the two fetches at the target without changing state. It looks ahead at
// the SPSR for the T bit, so it has to be asked before the return changes the mode. With T set,
// target 0x08000100 gives n16[8] + s16[8]; targets above 0x0FFFFFFF have no table row and cost 0.
uint32_t runtime_exception_return_refill(uint32_t target) {
  const uint32_t mode = mode_of(g_cpu.cpsr);
  const uint32_t restored = user_or_system(mode) ? g_cpu.cpsr : g_cpu.spsr[korvane::runtime_mode_slot(mode)];
  if (target > 0x0FFFFFFFu) return 0;
  const uint32_t r = target >> 24;
  if (restored & CPSR_T_BIT) return uint32_t(g_runtime_waits.n16[r]) + g_runtime_waits.s16[r];
  return uint32_t(g_runtime_waits.n32[r]) + g_runtime_waits.s32[r];
}

// For returns the interpreter has already carried out: cpsr no longer shows the mode that was
// left, so the caller passes it. R[15] must already be the target, since a resumable return
// suspends there.
void runtime_note_interpreted_exception_return(uint32_t old_mode) {
  if ((old_mode & CPSR_MODE_MASK) == kModeIrq) finish_irq_return();
}

}  // extern "C"

// ---- Software interrupts ----

namespace korvane {

bool runtime_swi_enter(uint32_t imm) {
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_SWI, g_cpu.R[15], imm, g_cpu.cpsr, 0);
  const uint32_t wait_flags = bus_read_u32(kBiosWaitFlags);
  runtime_swi_log_record(imm, g_cpu.R[15], g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], wait_flags);

  const bool thumb = (g_cpu.cpsr & CPSR_T_BIT) != 0;
  // R[15] is past the instruction, so its own address selects the wait: Thumb with R[15] =
  // 0x08000102 gives 0x08000100, row 8. Near address zero the subtraction wraps to a large value,
  // and the range test then leaves the wait at 0.
  const uint32_t insn = g_cpu.R[15] - (thumb ? 2u : 4u);
  uint32_t wait = 0;
  if (insn <= 0x0FFFFFFFu) wait = thumb ? g_runtime_waits.s16[insn >> 24] : g_runtime_waits.s32[insn >> 24];

  if (g_bios_hle_hook != nullptr) {
    // An ARM immediate carries the number in its upper byte, so 0x060000 gives 6; a Thumb
    // immediate is the number itself.
    const uint32_t number = (thumb ? imm : imm >> 16) & 0xFFu;
    if (g_bios_hle_hook(number)) {
      runtime_tick(wait + 1);
      return false;
    }
  }

  const uint32_t old = g_cpu.cpsr;
  // The switch comes before R[14] is written. The other way round, the return address would be
  // saved into the caller's bank and then replaced by the Supervisor r14.
  if (mode_of(old) != kModeSupervisor) korvane::runtime_switch_bank(mode_of(old), kModeSupervisor);
  g_cpu.cpsr = (old & 0xFFFFFF40u) | 0x93u;
  g_cpu.spsr[3] = old;
  g_cpu.R[14] = g_cpu.R[15];
  g_cpu.R[15] = kSwiVector;
  runtime_tick(wait + 3);
  return true;
}

}  // namespace korvane

extern "C" {

void runtime_swi(uint32_t imm) {
  if (korvane::runtime_swi_enter(imm)) runtime_dispatch(kSwiVector);
}

void runtime_swi_tail(void) { runtime_swi(g_runtime_tail_arg); }

// ---- Interrupts ----

void runtime_irq(uint32_t return_pc) {
  const uint32_t handler = bus_read_u32(kIrqHandlerPointer);
  const bool existing = g_resumable_context != nullptr;
  bool start_legacy = false;
  if (!existing) {
    // Without an installed context, the resumable style starts when the switch asks for it, or
    // when the handler pointer lies in 0x0001-0x3FFF and no interpreter step is active. A null
    // pointer does not qualify.
    start_legacy = korvane::env::on_unless_zero("KORVANE_RESUMABLE_CART_IRQ") ||
                   (!g_runtime_force_interp_step_active && handler >= 0x0001u && handler <= 0x3FFFu);
  }
  if (irq_cont_trace_on())
    std::fprintf(stderr,
                 "runtime_irq_continuation: entry depth=%u pc=0x%08X handler=0x%08X force_interp_step=%u existing=%u "
                 "start=%u\n",
                 g_irq_nest_depth + 1, return_pc, handler, g_runtime_force_interp_step_active ? 1u : 0u,
                 existing ? 1u : 0u, start_legacy ? 1u : 0u);
  if (start_legacy) {
    // Returns pop the newest continuation, so the list must start empty, or a leftover entry could
    // be taken for a live one.
    g_legacy_irq_context.irq_continuations.clear();
    g_resumable_context = &g_legacy_irq_context;
    g_legacy_irq_context_active = true;
    korvane::runtime_set_return_yield(true);
  }

  ++g_runtime_irq_entries;
  ++g_irq_nest_depth;
  if (g_irq_nest_depth > g_runtime_irq_max_depth) g_runtime_irq_max_depth = g_irq_nest_depth;
  const uint32_t gate = abort_on_irq_depth();
  if (gate != 0 && g_irq_nest_depth >= gate) {
    std::fprintf(stderr, "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
                 g_irq_nest_depth, static_cast<unsigned long long>(g_runtime_irq_entries), return_pc, g_cpu.cpsr);
    runtime_trace_dump_recent(160);
    std::fflush(stderr);
    std::abort();
  }

  const SavedIrqRegisters saved{g_cpu.cpsr, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[12]};
  // Used for the trace and the log only; a zero result does not stop the entry.
  const uint32_t source = bus_read_u16(0x04000200u) & bus_read_u16(0x04000202u);
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_IRQ, return_pc, source, saved.cpsr, g_irq_nest_depth);
  runtime_irq_log_record(source, return_pc, saved.cpsr);

  if (mode_of(saved.cpsr) != kModeIrq) korvane::runtime_switch_bank(mode_of(saved.cpsr), kModeIrq);
  // Same pattern as the software-interrupt entry, with IRQ mode: 0x6000003F becomes 0x60000092.
  // R[14] is again written after the bank switch, and holds return_pc + 4 because IRQ handlers
  // conventionally return with SUBS PC, LR, #4.
  g_cpu.cpsr = (saved.cpsr & 0xFFFFFF40u) | 0x92u;
  g_cpu.spsr[2] = saved.cpsr;
  g_cpu.R[14] = return_pc + 4u;
  g_cpu.R[15] = kIrqVector;

  const uint32_t depth = g_irq_nest_depth;
  const uint32_t old_iret_depth = g_irq_iret_depth;
  const uint32_t old_floor = g_call_return_floor;
  // The depth is at least 1 here, so zero cannot be mistaken for this handler's return.
  g_irq_iret_depth = 0;
  // The handler cannot return into the interrupted code's calls.
  g_call_return_floor = g_call_return_depth;

  if (korvane::RuntimeArmContext* ctx = g_resumable_context) {
    // Pushed before suspending, which may throw. The handler has not run when this function
    // returns: R[15] is at the vector, and finish_irq_return later undoes the entry from this
    // record.
    ctx->irq_continuations.push_back(korvane::RuntimeIrqContinuation{
        saved.r0, saved.r1, saved.r2, saved.r3, saved.r12, old_floor, g_call_return_depth, old_iret_depth});
    korvane::runtime_suspend_dispatch();
    return;
  }

  run_synchronous_handler(depth, return_pc, saved);
  // Reached after a normal return and after an abandoned handler alike. Putting back the older
  // iret depth and floor lets an enclosing synchronous handler go on waiting for its own return.
  g_cpu.R[0] = saved.r0;
  g_cpu.R[1] = saved.r1;
  g_cpu.R[2] = saved.r2;
  g_cpu.R[3] = saved.r3;
  g_cpu.R[12] = saved.r12;
  g_irq_iret_depth = old_iret_depth;
  g_call_return_floor = old_floor;
  --g_irq_nest_depth;
}

}  // extern "C"
