// The instruction emitter: one decoded guest instruction into C statements
// that follow the translated-code contract (runtime_arm.h, or the overlay
// header for run-time compiled libraries). Pure functions: the text depends
// only on the instruction and the context, never on guest state.
//
// Every instruction's text is a frame (program-counter stores, yield check,
// condition, cycle variable, tick) around a body chosen by the operation.
// Temporaries carry the instruction address as suffix ("_cyc_08001234"), so
// the texts of neighbouring instructions can share one C function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/instr.h"

namespace armv4t {

// One per function being emitted; filled by the function-body emitter and
// only read here. Null pointers mean empty.
struct CodegenCtx {
  // C names of known translated entries; key (guest address << 1) | thumb.
  const std::unordered_map<uint64_t, std::string>* names = nullptr;
  uint32_t entry = 0;  // the function's first address
  uint32_t end = 0;    // exclusive
  bool thumb = false;  // the function's state (the mode bit of `names` keys)
  // Set by the caller for the current instruction: this bx is a return.
  bool is_return = false;
  // Backward branches that may spin (they also call runtime_idle_backedge).
  const std::unordered_set<uint32_t>* idle_backedges = nullptr;
  // Instructions whose immediate is read through runtime_thumb_alu_immediate.
  const std::unordered_set<uint32_t>* alu_imm_sites = nullptr;
  // Calls whose callee overwrites lr first, emitted as jumps: site -> target.
  const std::unordered_map<uint32_t, uint32_t>* bl_jumps = nullptr;
  // The instruction is part of the fast copy of a batched run (set by the
  // function-body emitter, only for the operations it batches): no yield
  // check or trace test, the charge summed into `_bc` (cycles) and `_bn`
  // (charges) below `_room`, given at an exit; a charge that reaches
  // `_room` and an access outside plain memory leave for the
  // per-instruction copy at label "S_<address>".
  bool batched = false;
  // The batched run's first address and length: a back edge to it goes on
  // batching at label "F_<address>" while `_troom` leaves room for one more
  // pass of `batch_length` charges.
  uint32_t batch_start = 0;
  uint32_t batch_length = 0;
  // The batched pass is known to end before the next event (its bound,
  // `batch_bound`, fits the room): its charges are summed without the test
  // against `_room`.
  bool clear = false;
};

struct BlockCode {
  std::string code;
  bool unimplemented = false;  // some instruction got the unimplemented stub
  size_t count = 0;            // instructions emitted
};

// The shifter operand: statements to put first, the value, the carry out.
struct Op2Code {
  std::string setup;
  std::string value;
  std::string carry;
};

class ArmCodegen {
 public:
  // The text of one instruction. *unimplemented (when given) is set to
  // whether the unimplemented stub was emitted.
  static std::string emit_instr(const Instr& instr, const CodegenCtx& ctx, bool* unimplemented);
  // The instructions in order, as one text.
  static BlockCode emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx);

  // ---- Timing and operands ----

  // "_cyc_%08X" of the instruction address.
  static std::string cyc_var_for(const Instr& instr);
  // Wait states of one instruction fetch at `address`, as a C expression.
  static std::string fetch_wait_expr(uint32_t address, bool halfword, bool sequential);
  // `cycles` plus one fetch; constant waits are folded into the literal.
  static std::string cost_with_fetch(uint32_t cycles, uint32_t address, bool halfword, bool sequential);
  // A register as an operand: r15 is the literal pc + 8 (ARM) or + 4 (Thumb).
  static std::string read_reg_expr(unsigned reg, const Instr& instr);
  // Adds the refill after a computed program-counter write.
  static std::string dynamic_refill_stmt(const Instr& instr, const std::string& target_expr,
                                         const std::string& thumb_expr, const std::string& indent);
  // Adds the prefetch-buffer correction; empty outside the cartridge ROM.
  static std::string prefetch_adjust_stmt(const Instr& instr, const std::string& cycles_expr,
                                          const std::string& address_expr, const std::string& indent);

  // ---- Class bodies: each writes into `out` and says whether it handled
  // the operation ----

  static Op2Code emit_op2(const Instr& instr, const std::unordered_set<uint32_t>* alu_imm_sites,
                          const std::string& indent);
  static bool emit_data_processing(std::string& out, const Instr& instr, const CodegenCtx& ctx,
                                   const std::string& indent);
  static bool emit_multiply(std::string& out, const Instr& instr, const std::string& indent);
  static bool emit_psr(std::string& out, const Instr& instr, const std::string& indent);
  // `clear`: the instruction is in a batched loop's clear pass, whose locals
  // `_bm` and `_wt` (the batch memory and the wait table) it may name.
  static bool emit_memory(std::string& out, const Instr& instr, const std::string& indent, bool batched = false,
                          bool clear = false);
  static bool emit_swap(std::string& out, const Instr& instr, const std::string& indent);
  static void emit_block_transfer(std::string& out, const Instr& instr, const std::string& indent,
                                  bool batched = false, bool clear = false);
  static void emit_single_transfer(std::string& out, const Instr& instr, const std::string& indent, bool batched);
  static void emit_block_transfer_body(std::string& out, const Instr& instr, const std::string& indent, bool batched);
  // The charge of the instruction's cycle variable before it leaves: the
  // tick, or in a batched run the run's sum with it.
  static std::string exit_charge_stmt(uint32_t address, const CodegenCtx& ctx, const std::string& indent);
  // The most cycles one batched pass of the instruction charges, as a C
  // expression over the wait table (the run's waits stay as they are while
  // it is batched) and `_wmax`, the dearest data access of any region.
  // *prefetch_site is set when the prefetch buffer's correction (unbounded
  // here) may add to it: the bound then holds only while the buffer is off.
  static std::string batch_bound(const Instr& instr, bool* prefetch_site);
  // In a batched run: the run's sum charged, then the per-instruction copy
  // of this instruction, when `ok` (a C condition) is false.
  static std::string batch_leave_unless(const Instr& instr, const std::string& ok, const std::string& indent);
  // A branch with a constant target; `return_address` carries the Thumb bit
  // for Thumb calls.
  static std::string emit_direct_branch(uint32_t target, uint32_t address, bool link, uint32_t return_address,
                                        bool thumb, const CodegenCtx& ctx, const std::string& indent);
  static void emit_swi(std::string& out, const Instr& instr, const std::string& indent);
  // b, bl, bx and the Thumb bl halves.
  static bool emit_branch(std::string& out, const Instr& instr, const CodegenCtx& ctx, const std::string& indent);
};

}  // namespace armv4t
