// The frame of every instruction, the cycle model and the branch bodies.
#include "armv4t/arm_codegen.h"

#include "armv4t/codegen_text.h"

namespace armv4t {

using codegen::appendf;
using codegen::hex;

namespace {

// Builds the C text of one guest instruction: a frame that sets r15, polls for a yield, declares
// the cycle variable and opens the condition, then a body chosen by the operation, then the
// closing charge. Frame and bodies share nothing but the names in the text, above all
// `_cyc_<address>`: the frame declares it with the base cost, bodies add run-time costs to it, and
// a body that jumps away must charge it itself because the closing tick is not reached. In a
// batched run the charges are summed in `_bc` and `_bn` instead, and `batch_bound` uses the same
// cost helpers to give an upper limit for a pass.
constexpr const char* kIndent4 = "    ";
constexpr const char* kIndent8 = "        ";

bool is_single_load(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB || op == IrOp::LDRSH;
}

// These set flags and write no register, so a destination field of 15 does not make them a branch.
bool is_test(IrOp op) { return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN; }

// The executed cost of the frame: base cycles, a register-specified shift,
// a program-counter write, and the fetch after the instruction. Empty for
// swi, whose entry the runtime charges.
uint32_t executed_cycles(const Instr& in) {
  const auto code = static_cast<unsigned>(in.op);
  uint32_t cycles = instr_cycle_base(in.op);
  if (in.op2.is_reg && in.op2.shift_by_reg) cycles += 1;
  // The data-processing operations are the enumerators 1 to 16. `emit_instr` and
  // `emit_data_processing` test the same numeric range, so the order of IrOp matters here.
  const bool dp = code >= 1 && code <= 16;
  // An LDM with an empty list counts as a load of r15, like one with bit 15 set. The 2 cycles are
  // the refill's two fetches without their wait states, which are added separately once the target
  // is known.
  if ((dp && !is_test(in.op) && in.rd == 15) || (is_single_load(in.op) && in.rd == 15) ||
      (in.op == IrOp::LDM && (in.reglist == 0 || (in.reglist & 0x8000u) != 0)))
    cycles += 2;
  return cycles;
}

std::string executed_cost(const Instr& in) {
  // The caller must handle the empty text: `emit_instr` then starts the cycle variable with the
  // failed-condition cost, and `batch_bound` gives a huge bound.
  if (in.op == IrOp::SWI) return {};
  return ArmCodegen::cost_with_fetch(executed_cycles(in), in.pc, in.thumb, !next_fetch_nonsequential(in.op));
}

// A store may rewrite the wait-state control, and the instruction's own
// fetch wait is the one in force after it (as the interpreter charges it):
// the wait table is read after the store. Empty where the wait is constant.
std::string late_fetch_wait(const Instr& in) {
  switch (in.op) {
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH: case IrOp::STM: case IrOp::SWP: case IrOp::SWPB:
      break;
    default:
      return {};
  }
  const std::string wait = ArmCodegen::fetch_wait_expr(in.pc, in.thumb, !next_fetch_nonsequential(in.op));
  // A literal wait does not depend on the wait table, so no store can change it and it stays
  // folded into the starting cost. Anything else is returned to be added after the body.
  return wait == "0u" || wait == "1u" ? std::string() : wait;
}

void emit_unimplemented(std::string& out, const Instr& in, const std::string& indent) {
  appendf(out, "%sruntime_unimplemented_op(\"%s\", %s);\n", indent.c_str(), ir_op_name(in.op), hex(in.pc).c_str());
  // The return is emitted inside the condition's braces, so a failed condition skips the stub and
  // goes on to the frame's closing charge.
  appendf(out, "%sreturn;\n", indent.c_str());
}

// The instruction's charge added to the batched run's sums. A charge of 0
// (possible only where the prefetch buffer takes cycles back) does not
// count towards the host service.
std::string batch_add(uint32_t address, const char* indent) {
  std::string out;
  appendf(out, "%s_bc += _cyc_%08X;\n", indent, address);
  // The comparison adds 0 or 1, so a charge that the prefetch correction brought down to 0 leaves
  // the count as it was.
  if (codegen::in_cartridge_rom(address))
    appendf(out, "%s_bn += _cyc_%08X != 0u;\n", indent, address);
  else
    appendf(out, "%s_bn += 1u;\n", indent);
  return out;
}

// Whether a batched instruction calls something that reads r15: the bus
// (the CPU context of a read) and the branch exits.
bool reads_pc_in_batch(const Instr& in) {
  switch (in.op) {
    case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH: case IrOp::LDM: case IrOp::STM: case IrOp::B:
      return true;
    default:
      return false;
  }
}

// The refill of a constant branch target in the branching state's width;
// empty where it is known to be 0.
std::string static_refill(uint32_t target, bool thumb) {
  // Both fetches of the refill are charged: the first non-sequential, the second sequential. An
  // ARM branch to 0x08000100 gives the `n32[8]` entry plus the `s32[8]` entry.
  if (target >= 0x10000000u) return {};
  const uint32_t region = target >> 24;
  if (region == 2 || (target >= 0x08000000u && region != 15))
    return ArmCodegen::fetch_wait_expr(target, thumb, false) + " + " + ArmCodegen::fetch_wait_expr(target, thumb, true);
  // Each of the two 32-bit fetches has one wait here, matching the "1u" that `fetch_wait_expr`
  // gives for one; halfword fetches have none.
  if (!thumb && (region == 5 || region == 6)) return "2u";
  return {};
}

const std::string* known_name(const CodegenCtx& ctx, uint32_t target) {
  if (ctx.names == nullptr) return nullptr;
  // The address is widened before the shift so that its top bit survives. Thumb code at 0x08001234
  // has the key 0x10002469; the same address in ARM state has 0x10002468 and may carry another
  // name.
  const auto it = ctx.names->find((uint64_t{target} << 1) | (ctx.thumb ? 1u : 0u));
  return it == ctx.names->end() ? nullptr : &it->second;
}

}  // namespace

std::string ArmCodegen::cyc_var_for(const Instr& instr) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "_cyc_%08X", instr.pc);
  return buf;
}

std::string ArmCodegen::fetch_wait_expr(uint32_t address, bool halfword, bool sequential) {
  // Without this test an address such as 0x12000000 would pass the range check below as region 18
  // and index the wait table with it.
  if (address >= 0x10000000u) return "0u";
  const uint32_t region = address >> 24;
  if (region == 2 || (address >= 0x08000000u && region != 15)) {
    char buf[48];
    // A sequential halfword fetch at 0x08001234 becomes `(uint32_t)g_runtime_waits.s16[8]`. The
    // table is read when the translated code runs, so changed wait states take effect without
    // translating again.
    std::snprintf(buf, sizeof buf, "(uint32_t)g_runtime_waits.%c%s[%u]", sequential ? 's' : 'n',
                  halfword ? "16" : "32", region);
    return buf;
  }
  if (!halfword && (region == 5 || region == 6)) return "1u";
  // The exact texts "0u" and "1u" are compared by `cost_with_fetch` and `late_fetch_wait`. A
  // constant spelled in another way would be taken for a table read.
  return "0u";
}

std::string ArmCodegen::cost_with_fetch(uint32_t cycles, uint32_t address, bool halfword, bool sequential) {
  // With 1 cycle, a wait of "1u" folds to "2u", while a table wait gives "1u + " and the table
  // expression. The sum has no parentheses, so use it as a whole value or as a term of another
  // sum.
  const std::string wait = fetch_wait_expr(address, halfword, sequential);
  std::string out;
  if (wait == "0u") {
    appendf(out, "%uu", cycles);
  } else if (wait == "1u") {
    appendf(out, "%uu", cycles + 1);
  } else {
    appendf(out, "%uu + %s", cycles, wait.c_str());
  }
  return out;
}

std::string ArmCodegen::read_reg_expr(unsigned reg, const Instr& instr) {
  // The live r15 cannot serve as the operand: the frame stores the instruction's own address
  // there, and a batched run may not store it at all. At 0x08000100 the text is 0x08000108 in ARM
  // state and 0x08000104 in Thumb.
  if (reg == 15) return hex(instr.pc + (instr.thumb ? 4u : 8u));
  std::string out;
  appendf(out, "g_cpu.R[%u]", reg);
  return out;
}

std::string ArmCodegen::dynamic_refill_stmt(const Instr& instr, const std::string& target_expr,
                                            const std::string& thumb_expr, const std::string& indent) {
  std::string out;
  // The run-time counterpart of `static_refill`, for targets held in a register or local. It has
  // to come before the tick that charges the cycle variable.
  appendf(out, "%s_cyc_%08X += runtime_refill_cycles(%s, %s);\n", indent.c_str(), instr.pc, target_expr.c_str(),
          thumb_expr.c_str());
  return out;
}

std::string ArmCodegen::prefetch_adjust_stmt(const Instr& instr, const std::string& cycles_expr,
                                             const std::string& address_expr, const std::string& indent) {
  if (!codegen::in_cartridge_rom(instr.pc)) return {};
  std::string out;
  // The correction may take cycles back. Adding it to the unsigned cycle variable still gives the
  // right total, since the arithmetic wraps modulo 2^32.
  appendf(out, "%s_cyc_%08X += runtime_prefetch_adjust(%s, %s, %s, %s);\n", indent.c_str(), instr.pc,
          cycles_expr.c_str(), address_expr.c_str(), hex(instr.pc).c_str(), instr.thumb ? "1u" : "0u");
  return out;
}

std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* unimplemented) {
  if (unimplemented != nullptr) *unimplemented = false;
  std::string out;
  out.reserve(512);
  const std::string pc = hex(in.pc);
  const std::string next = hex(in.pc + codegen::instr_size(in));
  // This leaves before the frame is built, so the text has no r15 store, no condition and no tick.
  if (in.undefined) {
    appendf(out, "    /* undefined instruction at 0x%x */\n", in.pc);
    appendf(out, "    runtime_unimplemented_op(\"undefined\", %s);\n", pc.c_str());
    out += "    return;\n";
    return out;
  }
  // A failed condition costs one cycle plus a sequential fetch, whatever the operation would have
  // cost.
  const std::string failed_cost = cost_with_fetch(1, in.pc, in.thumb, true);
  if (in.cond == Cond::NV) {
    out += "    /* cond NV: never executes */\n";
    appendf(out, "    g_cpu.R[15] = %s;\n", pc.c_str());
    // The trace must see r15 at this instruction, so the store of the next address follows it and
    // precedes the tick.
    out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    appendf(out, "    g_cpu.R[15] = %s;\n", next.c_str());
    appendf(out, "    runtime_tick(%s);\n", failed_cost.c_str());
    return out;
  }

  // In a batched run only the bus and the branch exits read r15: other
  // instructions keep it in the locals of the run. A clear pass sets it on
  // a data access's road to the bus and on a branch's ways out alone (its
  // end sets what the last of them would have left).
  if (!ctx.batched || (reads_pc_in_batch(in) && !ctx.clear)) appendf(out, "    g_cpu.R[15] = %s;\n", pc.c_str());
  // A batched run asked both at its start, for all of its instructions.
  if (!ctx.batched) {
    // The yield comes before anything of the instruction has run or been charged. r15 holds its
    // address, so execution can resume there without repeating work.
    out += "    if (runtime_should_yield()) return;\n";
    out += "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
  }
  const std::string late_wait = late_fetch_wait(in);
  std::string cost = executed_cost(in);
  // The fetch wait is left out of the starting cost because it is added after the body; keeping it
  // in both places would charge it twice.
  if (!late_wait.empty()) cost = std::to_string(executed_cycles(in)) + "u";
  const bool conditional = in.cond != Cond::AL;
  // The variable is declared outside the condition's braces because the closing charge reads it on
  // both outcomes. A conditional instruction starts with the failed cost and overwrites it once
  // the condition passes.
  appendf(out, "    uint32_t _cyc_%08X = %s;\n", in.pc, !conditional && !cost.empty() ? cost.c_str() : failed_cost.c_str());
  if (conditional) {
    appendf(out, "    if (arm_cond_passes(0x%xu)) {\n", static_cast<unsigned>(in.cond));
    if (!cost.empty()) appendf(out, "        _cyc_%08X = %s;\n", in.pc, cost.c_str());
  }
  const std::string indent = conditional ? kIndent8 : kIndent4;

  const auto code = static_cast<unsigned>(in.op);
  bool handled = false;
  if (code >= 1 && code <= 16) {
    handled = emit_data_processing(out, in, ctx, indent);
  } else {
    switch (in.op) {
      case IrOp::MUL: case IrOp::MLA: case IrOp::UMULL: case IrOp::UMLAL: case IrOp::SMULL: case IrOp::SMLAL:
        handled = emit_multiply(out, in, indent);
        break;
      case IrOp::MRS: case IrOp::MSR:
        handled = emit_psr(out, in, indent);
        break;
      case IrOp::LDR: case IrOp::STR: case IrOp::LDRB: case IrOp::STRB: case IrOp::LDRH: case IrOp::STRH:
      case IrOp::LDRSB: case IrOp::LDRSH:
        handled = emit_memory(out, in, indent, ctx.batched, ctx.clear);
        break;
      case IrOp::SWP: case IrOp::SWPB:
        handled = emit_swap(out, in, indent);
        break;
      case IrOp::LDM: case IrOp::STM:
        emit_block_transfer(out, in, indent, ctx.batched, ctx.clear);
        handled = true;
        break;
      case IrOp::B: case IrOp::BL: case IrOp::BX: case IrOp::BL_HI: case IrOp::BL_LO:
        handled = emit_branch(out, in, ctx, indent);
        break;
      case IrOp::SWI:
        emit_swi(out, in, indent);
        handled = true;
        break;
      default:
        break;
    }
  }
  if (!handled) {
    emit_unimplemented(out, in, indent);
    if (unimplemented != nullptr) *unimplemented = true;
  }
  // This stays inside the condition's braces: the failed cost already contains its own fetch wait.
  if (!late_wait.empty()) appendf(out, "%s_cyc_%08X += %s;\n", indent.c_str(), in.pc, late_wait.c_str());

  if (conditional) out += "    }\n";
  if (!ctx.batched) {
    // Reached by instructions that fall through, by failed conditions and by calls that came back.
    // A call has already been ticked and has zeroed its cycle variable, so this tick adds nothing
    // for it.
    appendf(out, "    g_cpu.R[15] = %s;\n", next.c_str());
    appendf(out, "    runtime_tick(_cyc_%08X);\n", in.pc);
    return out;
  }
  if (ctx.clear) {
    // No comparison with `_room` is needed, because the bound of the whole pass was checked before
    // it began.
    out += batch_add(in.pc, "    ");
    return out;
  }
  // The charge that reaches the next event is made as itself; the run goes
  // on batched where the guard, asked again, finds nothing due, and one by
  // one otherwise (the next yield check then sees the event).
  appendf(out, "    if (_bc + _cyc_%08X >= _room) {\n", in.pc);
  // The test includes equality: with `_room` 20 and `_bc` 15, a charge of 5 is ticked here and a
  // charge of 4 is only summed. The instruction is complete, so r15 already names the next one,
  // and its charge is passed apart from the earlier sum.
  appendf(out, "        g_cpu.R[15] = %s;\n        runtime_tick_batch(_bc, _bn, _cyc_%08X);\n", next.c_str(), in.pc);
  appendf(out, "        _bc = 0u; _bn = 0u; _troom = %uu;\n", ctx.batch_length);
  // The sums restart from zero before the room is asked for again. With no room left, the jump
  // goes to the next instruction's copy, not this one's, which would run it twice.
  appendf(out, "        _room = runtime_batch_room(&_troom);\n        if (_room == 0u) goto S_%08X;\n", in.pc + codegen::instr_size(in));
  out += "    } else {\n";
  out += batch_add(in.pc, "        ");
  out += "    }\n";
  return out;
}

std::string ArmCodegen::exit_charge_stmt(uint32_t address, const CodegenCtx& ctx, const std::string& indent) {
  std::string out;
  if (ctx.batched)
    appendf(out, "%sruntime_tick_batch(_bc, _bn, _cyc_%08X);\n", indent.c_str(), address);
  else
    appendf(out, "%sruntime_tick(_cyc_%08X);\n", indent.c_str(), address);
  return out;
}

std::string ArmCodegen::batch_bound(const Instr& in, bool* prefetch_site) {
  unsigned accesses = 0;
  switch (in.op) {
    case IrOp::LDR: case IrOp::LDRB: case IrOp::LDRH: case IrOp::LDRSB: case IrOp::LDRSH:
    case IrOp::STR: case IrOp::STRB: case IrOp::STRH:
      accesses = 1;
      break;
    case IrOp::LDM: case IrOp::STM:
      // One access per listed register: the list 0x000F adds `4u * _wmax` to the bound.
      accesses = static_cast<unsigned>(__builtin_popcount(in.reglist));
      break;
    default:
      break;
  }
  // Relies on the six multiplies being consecutive in IrOp, from MUL to SMLAL.
  const bool multiply = in.op >= IrOp::MUL && in.op <= IrOp::SMLAL;
  *prefetch_site = (accesses != 0 || multiply) && codegen::in_cartridge_rom(in.pc);
  std::string out = executed_cost(in);
  if (out.empty()) return "0x7FFFFFFFu";
  // A failed condition charges its own fetch instead.
  if (in.cond != Cond::AL) out += " + " + cost_with_fetch(1, in.pc, in.thumb, true);
  const std::string late = late_fetch_wait(in);
  if (!late.empty()) out += " + " + late;
  if (in.op == IrOp::B) {
    const std::string refill = static_refill(in.target, in.thumb);
    if (!refill.empty()) out += " + " + refill;
  }
  if (accesses != 0) appendf(out, " + %uu * _wmax", accesses);
  // The multiplier's early-out steps, accumulation and long result.
  if (multiply) out += " + 6u";
  return out;
}

std::string ArmCodegen::batch_leave_unless(const Instr& in, const std::string& ok, const std::string& indent) {
  std::string out;
  // The sum is charged with 0 for this instruction, since its own copy will run and charge it from
  // the start. The check must therefore be emitted before the body changes any guest state.
  appendf(out, "%sif (!(%s)) { runtime_tick_batch(_bc, _bn, 0u); goto S_%08X; }\n", indent.c_str(), ok.c_str(), in.pc);
  return out;
}

BlockCode ArmCodegen::emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx) {
  BlockCode block;
  for (const Instr& in : instrs) {
    // One context serves the whole list, so its per-instruction fields, such as `is_return`, apply
    // to each instruction in it.
    bool gap = false;
    block.code += emit_instr(in, ctx, &gap);
    block.unimplemented = block.unimplemented || gap;
    ++block.count;
  }
  return block;
}

// ---- Branches and software interrupts ----

std::string ArmCodegen::emit_direct_branch(uint32_t target, uint32_t address, bool link, uint32_t return_address,
                                           bool thumb, const CodegenCtx& ctx, const std::string& indent) {
  const char* I = indent.c_str();
  const std::string t = hex(target);
  std::string out;
  if (link) appendf(out, "%sg_cpu.R[14] = %s;\n", I, hex(return_address).c_str());
  // Must agree with the tests that lead to the jump to `F_` below. In a clear pass the r15 store
  // is dropped on this condition, and the way out of the loop has to put it back.
  const bool next_pass = ctx.batched && target == ctx.batch_start && target >= ctx.entry && target < ctx.end &&
                         target < address && !(ctx.idle_backedges != nullptr && ctx.idle_backedges->count(address) != 0);
  // The next pass of a clear loop reads r15 nowhere before it sets it.
  if (!(next_pass && ctx.clear)) appendf(out, "%sg_cpu.R[15] = %s;\n", I, t.c_str());
  const std::string refill = static_refill(target, thumb);
  // Added before any charge is emitted, so each way out below includes the refill.
  if (!refill.empty()) appendf(out, "%s_cyc_%08X += %s;\n", I, address, refill.c_str());
  const std::string* name = known_name(ctx, target);
  if (link) {
    // A call to the following instruction only loads r14. Nothing is pushed, and the frame's
    // closing tick charges it.
    if (target == return_address) return out;  // reads the pc: no call
    const std::string r = hex(return_address & ~1u);
    appendf(out, "%sruntime_call_push_return(%s);\n", I, r.c_str());
    appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, address);
    // Control comes back to the frame after the call, whose closing tick would otherwise charge
    // these cycles again.
    appendf(out, "%s_cyc_%08X = 0u;\n", I, address);
    if (name != nullptr)
      appendf(out, "%s%s();\n", I, name->c_str());
    else
      appendf(out, "%sruntime_dispatch(%s);\n", I, t.c_str());
    // If the callee comes back with any other r15, the pushed return no longer applies. It is
    // withdrawn and this function returns too, leaving r15 to say where execution goes on.
    appendf(out, "%sif (g_cpu.R[15] != %s) { runtime_call_cancel_return(%s); return; }\n", I, r.c_str(), r.c_str());
    return out;
  }
  // Only backward targets inside the function become a goto. A forward target, even one before
  // `ctx.end`, takes the exit path at the bottom.
  if (target >= ctx.entry && target < ctx.end && target < address) {
    appendf(out, "%sif (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, %s, %s, 0u, 0u);\n", I,
            hex(address).c_str(), t.c_str());
    const bool idle = ctx.idle_backedges != nullptr && ctx.idle_backedges->count(address) != 0;
    // A back edge marked idle is kept out of the fast loop, so that its hook runs on each pass.
    if (ctx.batched && !idle && target == ctx.batch_start) {
      // The loop of the run itself: another pass, charged with this one,
      // while no event and no host service can fall inside it.
      if (!ctx.clear)
        appendf(out, "%sif (_bc + _cyc_%08X >= _room) { runtime_tick_batch(_bc, _bn, _cyc_%08X); goto L_%08X; }\n", I,
                address, address, target);
      out += batch_add(address, I);
      if (ctx.clear) {
        // With a length of 4 and `_troom` 64, another pass starts at `_bn` 60 but not at 61. When
        // the loop stops here, r15 is set to the target, because the store at the top was left
        // out.
        appendf(out, "%sif (KORVANE_LIKELY(_bn + %uu <= _troom)) goto F_%08X;\n", I, ctx.batch_length, target);
        appendf(out, "%sg_cpu.R[15] = %s;\n", I, t.c_str());
      } else {
        appendf(out, "%sif (_bn + %uu <= _troom) goto F_%08X;\n", I, ctx.batch_length, target);
      }
      // The branch's own charge is already in the sums, hence the 0. In the exit before it, the
      // charge was still separate and is passed as the third argument.
      appendf(out, "%sruntime_tick_batch(_bc, _bn, 0u);\n", I);
      appendf(out, "%sgoto L_%08X;\n", I, target);
      return out;
    }
    out += exit_charge_stmt(address, ctx, indent);
    if (idle) appendf(out, "%sruntime_idle_backedge(%s);\n", I, t.c_str());
    appendf(out, "%sgoto L_%08X;\n", I, target);
    return out;
  }
  // Charged first, because control does not come back to the frame's tick after these exits.
  out += exit_charge_stmt(address, ctx, indent);
  // With backward branches handled above, this is for example a branch at the entry to itself. It
  // returns with r15 at the entry instead of calling itself.
  if (target == ctx.entry)
    appendf(out, "%sreturn;\n", I);
  else if (name != nullptr)
    appendf(out, "%sKORVANE_TAIL_CALL(%s);\n", I, name->c_str());
  else
    appendf(out, "%sKORVANE_TAIL_DISPATCH(%s);\n", I, t.c_str());
  return out;
}

bool ArmCodegen::emit_branch(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& indent) {
  const char* I = indent.c_str();
  const auto jump = [&](uint32_t site) -> const uint32_t* {
    if (ctx.bl_jumps == nullptr) return nullptr;
    const auto it = ctx.bl_jumps->find(site);
    return it == ctx.bl_jumps->end() ? nullptr : &it->second;
  };
  switch (in.op) {
    case IrOp::B:
      out += emit_direct_branch(in.target, in.pc, false, 0, in.thumb, ctx, indent);
      return true;
    case IrOp::BL: {
      const uint32_t ret = in.pc + 4;
      if (const uint32_t* t = jump(in.pc)) {
        // The link register is still written, but the branch is emitted without link: no return is
        // pushed, since the callee replaces r14 before using it.
        appendf(out, "%sg_cpu.R[14] = %s;\n", I, hex(ret).c_str());
        out += emit_direct_branch(*t, in.pc, false, 0, in.thumb, ctx, indent);
      } else {
        out += emit_direct_branch(in.target, in.pc, true, ret, in.thumb, ctx, indent);
      }
      return true;
    }
    case IrOp::BL_HI:
      // The first half only leaves a partial address in r14 for the second half to add its offset
      // to. It does not branch, so the frame closes it normally.
      appendf(out, "%sg_cpu.R[14] = %s;\n", I, hex(in.target).c_str());
      return true;
    case IrOp::BL_LO: {
      // At 0x08000100 r14 receives 0x08000103, with the Thumb bit, while the pushed return and the
      // later r15 comparison use 0x08000102.
      const uint32_t ret = (in.pc | 1u) + 2;
      const std::string r = hex(ret & ~1u);
      if (const uint32_t* t = jump(in.pc)) {
        appendf(out, "%sg_cpu.R[14] = %s;\n", I, hex(ret).c_str());
        out += emit_direct_branch(*t, in.pc, false, 0, in.thumb, ctx, indent);
        return true;
      }
      const uint32_t p = in.pc;
      // The target must be taken from r14 before the next statement overwrites it with the return
      // address.
      appendf(out, "%suint32_t _blt_%08X = (g_cpu.R[14] + %s) & ~1u;\n", I, p, hex(in.imm).c_str());
      appendf(out, "%sg_cpu.R[14] = %s;\n", I, hex(ret).c_str());
      appendf(out, "%sg_cpu.R[15] = _blt_%08X;\n", I, p);
      appendf(out, "%sruntime_call_push_return(%s);\n", I, r.c_str());
      appendf(out, "%s_cyc_%08X += runtime_refill_cycles(_blt_%08X, 1u);\n", I, p, p);
      appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
      appendf(out, "%s_cyc_%08X = 0u;\n", I, p);
      appendf(out, "%sruntime_dispatch(_blt_%08X);\n", I, p);
      appendf(out, "%sif (g_cpu.R[15] != %s) { runtime_call_cancel_return(%s); return; }\n", I, r.c_str(), r.c_str());
      return true;
    }
    case IrOp::BX: {
      const uint32_t p = in.pc;
      // Copied first, since the value is needed several times. Bit 0 picks the state: 0x08000101
      // gives r15 0x08000100 and sets the T bit.
      appendf(out, "%suint32_t _bxt_%08X = %s;\n", I, p, read_reg_expr(in.rm, in).c_str());
      appendf(out, "%sg_cpu.R[15] = _bxt_%08X & ~1u;\n", I, p);
      appendf(out, "%sif (_bxt_%08X & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n", I, p);
      // The refill is priced in the state being entered, not the one being left.
      appendf(out, "%s_cyc_%08X += runtime_refill_cycles(_bxt_%08X & ~1u, _bxt_%08X & 1u);\n", I, p, p, p);
      appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
      // Only a bx through r14, or one the caller marked as a return, asks whether a pushed return
      // matches. Otherwise the dispatch gets the unmasked value, which still carries the state
      // bit.
      if (in.rm == 14 || ctx.is_return) appendf(out, "%sif (runtime_call_should_return(g_cpu.R[15])) return;\n", I);
      appendf(out, "%sKORVANE_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_%08X);\n", I, p);
      return true;
    }
    default:
      return false;
  }
}

void ArmCodegen::emit_swi(std::string& out, const Instr& in, const std::string& indent) {
  // r15 moves past the instruction before control leaves, so the runtime finds the address to
  // resume at.
  appendf(out, "%sg_cpu.R[15] = %s;\n", indent.c_str(), hex(in.pc + codegen::instr_size(in)).c_str());
  appendf(out, "%sKORVANE_TAIL_SWI(%s);\n", indent.c_str(), hex(in.imm).c_str());
}

}  // namespace armv4t
