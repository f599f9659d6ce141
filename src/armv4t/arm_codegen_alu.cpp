// Data processing with the barrel shifter, multiplies and status-register
// transfers.
#include "armv4t/arm_codegen.h"

#include "armv4t/codegen_text.h"

namespace armv4t {

using codegen::appendf;
using codegen::hex;

namespace {

// Writes the C bodies for data processing, multiplies and status-register transfers. For data
// processing, `emit_op2` splits the second operand into setup statements, a value and a carry; the
// setup goes out first, then the result is computed into a local, the flags are set from the
// operands and that local, and the destination is written last. Logical operations take their
// carry from the shifter, the others from the arithmetic. Most bodies fall through to the frame's
// tick, but a write to r15 charges its cycles itself and leaves. Multiplies add a run-time cycle
// count and write their registers from locals, so a destination may also be a source.
bool is_logical(IrOp op) {
  return op == IrOp::AND || op == IrOp::EOR || op == IrOp::TST || op == IrOp::TEQ || op == IrOp::ORR ||
         op == IrOp::MOV || op == IrOp::BIC || op == IrOp::MVN;
}

bool is_test(IrOp op) { return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN; }

// The shift of a register by a register count, one line per case; the
// spacing lines up the cases as the translation has always written them.
void emit_register_shift(std::string& out, ShiftType shift, const std::string& I, const std::string& cnt,
                         const std::string& op2, const std::string& rm, const std::string& co, uint32_t pc) {
  const char* i = I.c_str();
  const char* c = cnt.c_str();
  const char* v = op2.c_str();
  const char* r = rm.c_str();
  const char* k = co.c_str();
  static constexpr const char* kElse = "else                                ";  // "else" and 32 spaces
  // The rewriting of ROR 0 to RRX belongs to immediate shifts. Both outputs still get a value
  // here, because the text after the shift reads them.
  if (shift == ShiftType::RRX) {
    appendf(out, "%sruntime_unimplemented_op(\"reg-shift RRX\", 0x%xu);\n", i, pc);
    appendf(out, "%s%s = 0u; %s = 0u;\n", i, v, k);
    return;
  }
  // A count of 0 keeps the value and passes the current C flag through. The separate cases also
  // keep C from shifting by 32 or more, which is undefined.
  appendf(out, "%sif (%s == 0)      { %s = %s; %s = cpsr_c(); }\n", i, c, v, r, k);
  switch (shift) {
    case ShiftType::LSL:
      // The carry is the last bit shifted out: a count of 4 takes bit 28, a count of 32 takes bit
      // 0, and anything larger gives 0 for both outputs.
      appendf(out, "%selse if (%s < 32) { %s = %s << %s; %s = (%s >> (32u - %s)) & 1u; }\n", i, c, v, r, c, k, r, c);
      appendf(out, "%selse if (%s == 32){ %s = 0u; %s = %s & 1u; }\n", i, c, v, k, r);
      appendf(out, "%s%s{ %s = 0u; %s = 0u; }\n", i, kElse, v, k);
      break;
    case ShiftType::LSR:
      // A count of 4 takes the carry from bit 3 and a count of 32 from bit 31; beyond that no bit
      // of the operand is left.
      appendf(out, "%selse if (%s < 32) { %s = %s >> %s; %s = (%s >> (%s - 1u)) & 1u; }\n", i, c, v, r, c, k, r, c);
      appendf(out, "%selse if (%s == 32){ %s = 0u; %s = (%s >> 31) & 1u; }\n", i, c, v, k, r);
      appendf(out, "%s%s{ %s = 0u; %s = 0u; }\n", i, kElse, v, k);
      break;
    case ShiftType::ASR:
      // Counts of 32 and more need one case only, since value and carry are then both copies of
      // the sign bit. The cast to int32_t makes the shift bring in the sign.
      appendf(out, "%selse if (%s < 32) { %s = (uint32_t)((int32_t)%s >> %s); %s = (%s >> (%s - 1u)) & 1u; }\n", i, c,
              v, r, c, k, r, c);
      appendf(out, "%s%s{ %s = (%s & 0x80000000u) ? 0xFFFFFFFFu : 0u; %s = (%s >> 31) & 1u; }\n", i, kElse, v, r, k,
              r);
      break;
    default:  // ROR
      // Only the count modulo 32 rotates. A count of 32 gives `_n` 0: the value is unchanged but
      // the carry becomes bit 31, unlike a count of 0, which keeps the flag. A count of 36 rotates
      // by 4, and the carry is the result's top bit. Treating `_n` 0 apart also avoids a left
      // shift by 32.
      appendf(out,
              "%selse { uint32_t _n = %s & 31u; if (_n == 0) { %s = %s; %s = (%s >> 31) & 1u; } else { %s = (%s >> _n) "
              "| (%s << (32u - _n)); %s = (%s >> 31) & 1u; } }\n",
              i, c, v, r, k, r, v, r, r, k, v);
      break;
  }
}

// The shift of a register by an immediate amount (0 for LSR and ASR
// meaning 32, ROR 0 arriving as RRX).
void emit_immediate_shift(std::string& out, ShiftType shift, unsigned k, const std::string& I, const std::string& op2,
                          const std::string& rm, const std::string& co) {
  const char* i = I.c_str();
  const char* v = op2.c_str();
  const char* r = rm.c_str();
  const char* c = co.c_str();
  // After this, ROR has an amount of at least 1, so its left shift by 32 - k stays below 32.
  if (shift == ShiftType::ROR && k == 0) shift = ShiftType::RRX;
  switch (shift) {
    case ShiftType::LSL:
      if (k == 0) {
        // LSL 0 is the plain register operand: no shift takes place and the C flag carries
        // through.
        appendf(out, "%s%s = %s;\n%s%s = cpsr_c();\n", i, v, r, i, c);
      } else {
        appendf(out, "%s%s = %s << %u;\n%s%s = (%s >> %u) & 1u;\n", i, v, r, k, i, c, r, 32 - k);
      }
      break;
    case ShiftType::LSR:
      if (k == 0) {
        // An encoded amount of 0 stands for 32, so it is written out as a constant rather than as
        // a C shift by 32.
        appendf(out, "%s%s = 0u;\n%s%s = (%s >> 31) & 1u;\n", i, v, i, c, r);
      } else {
        appendf(out, "%s%s = %s >> %u;\n%s%s = (%s >> %u) & 1u;\n", i, v, r, k, i, c, r, k - 1);
      }
      break;
    case ShiftType::ASR:
      if (k == 0) {
        // The same holds for ASR: 32 places leave nothing but copies of the sign bit, and the
        // carry is that bit too.
        appendf(out, "%s%s = (%s & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n%s%s = (%s >> 31) & 1u;\n", i, v, r, i, c, r);
      } else {
        appendf(out, "%s%s = (uint32_t)((int32_t)%s >> %u);\n%s%s = (%s >> %u) & 1u;\n", i, v, r, k, i, c, r, k - 1);
      }
      break;
    case ShiftType::ROR:
      appendf(out, "%s%s = (%s >> %u) | (%s << %u);\n%s%s = (%s >> 31) & 1u;\n", i, v, r, k, r, 32 - k, i, c, v);
      break;
    case ShiftType::RRX:
      // A rotate by one through the carry flag: the old C enters at bit 31 and bit 0 leaves as the
      // new carry. 0x00000003 with C set gives 0x80000001 and carry 1.
      appendf(out, "%s%s = (%s >> 1) | (cpsr_c() << 31);\n%s%s = %s & 1u;\n", i, v, r, i, c, r);
      break;
  }
}

}  // namespace

Op2Code ArmCodegen::emit_op2(const Instr& in, const std::unordered_set<uint32_t>* alu_imm_sites,
                             const std::string& indent) {
  Op2Code code;
  const Op2& op2 = in.op2;
  const uint32_t p = in.pc;
  if (!op2.is_reg) {
    // At these sites the immediate is fetched by the translated code each time it runs, so the
    // value is a local and not a literal. The carry below still comes from the decoded
    // instruction.
    if (alu_imm_sites != nullptr && alu_imm_sites->count(p) != 0) {
      appendf(code.setup, "%suint32_t _imm_%08X = runtime_thumb_alu_immediate(%s, %s);\n", indent.c_str(), p,
              hex(p).c_str(), hex(op2.imm).c_str());
      appendf(code.value, "_imm_%08X", p);
    } else {
      code.value = hex(op2.imm);
    }
    // `kCarryUnchanged` has to be tested first. The other values are known at translation time and
    // become a literal 1 or 0.
    code.carry = op2.imm_carry == kCarryUnchanged ? "cpsr_c()" : op2.imm_carry ? "1u" : "0u";
    return code;
  }
  std::string rm, v, co;
  appendf(rm, "_rm_%08X", p);
  appendf(v, "_op2_%08X", p);
  appendf(co, "_co_%08X", p);
  const char* I = indent.c_str();
  // With a register-specified shift, ARM code reads r15 one word further on: at 0x08000100 the
  // operand is 0x0800010C instead of 0x08000108.
  const std::string rm_value =
      !in.thumb && op2.rm == 15 && op2.shift_by_reg ? hex(p + 12) : read_reg_expr(op2.rm, in);
  appendf(code.setup, "%suint32_t %s = %s;\n", I, rm.c_str(), rm_value.c_str());
  // Declared without a value, so each case of the shift emitters has to assign both.
  appendf(code.setup, "%suint32_t %s;\n%suint32_t %s;\n", I, v.c_str(), I, co.c_str());
  if (op2.shift_by_reg) {
    const unsigned rs = op2.shift_amount & 15u;
    std::string count;
    if (rs == 15)
      count = hex(p + (in.thumb ? 8u : 12u));
    else
      appendf(count, "g_cpu.R[%u]", rs);
    std::string cnt;
    appendf(cnt, "_cnt_%08X", p);
    // Only the low byte of the register counts: 0x100 means no shift at all, and 0x120 means 32.
    appendf(code.setup, "%suint32_t %s = (%s) & 0xFFu;\n", I, cnt.c_str(), count.c_str());
    emit_register_shift(code.setup, op2.shift, indent, cnt, v, rm, co, p);
  } else {
    emit_immediate_shift(code.setup, op2.shift, op2.shift_amount, indent, v, rm, co);
  }
  code.value = v;
  code.carry = co;
  return code;
}

bool ArmCodegen::emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx,
                                      const std::string& indent) {
  const auto code = static_cast<unsigned>(in.op);
  if (code < 1 || code > 16) return false;
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  const Op2Code op2 = emit_op2(in, ctx.alu_imm_sites, indent);
  out += op2.setup;
  // Points into `op2`, which therefore has to stay alive and unchanged until the end of this
  // method.
  const char* v = op2.value.c_str();
  // The two moves have no first operand, so no `_rn_` local is declared for them and their cases
  // below must not name it.
  if (in.op != IrOp::MOV && in.op != IrOp::MVN) {
    std::string rn;
    if (in.rn != 15)
      appendf(rn, "g_cpu.R[%u]", in.rn);
    else if (!in.thumb)
      rn = hex(p + (in.op2.is_reg && in.op2.shift_by_reg ? 12u : 8u));
    else
      rn = hex(p + 4) + (in.op2.is_reg ? "" : " & ~3u");
    appendf(out, "%suint32_t _rn_%08X = %s;\n", I, p, rn.c_str());
  }
  appendf(out, "%suint32_t _r_%08X;\n", I, p);
  char r[16], rn[16];
  std::snprintf(r, sizeof r, "_r_%08X", p);
  std::snprintf(rn, sizeof rn, "_rn_%08X", p);
  switch (in.op) {
    case IrOp::AND: case IrOp::TST: appendf(out, "%s%s = %s & %s;\n", I, r, rn, v); break;
    case IrOp::EOR: case IrOp::TEQ: appendf(out, "%s%s = %s ^ %s;\n", I, r, rn, v); break;
    case IrOp::SUB: case IrOp::CMP: appendf(out, "%s%s = %s - %s;\n", I, r, rn, v); break;
    case IrOp::RSB: appendf(out, "%s%s = %s - %s;\n", I, r, v, rn); break;
    case IrOp::ADD: case IrOp::CMN: appendf(out, "%s%s = %s + %s;\n", I, r, rn, v); break;
    case IrOp::ADC: appendf(out, "%s%s = %s + %s + cpsr_c();\n", I, r, rn, v); break;
    // A clear C flag means a borrow: 5 - 3 gives 2 with C set and 1 with C clear.
    case IrOp::SBC: appendf(out, "%s%s = %s - %s - (1u - cpsr_c());\n", I, r, rn, v); break;
    case IrOp::RSC: appendf(out, "%s%s = %s - %s - (1u - cpsr_c());\n", I, r, v, rn); break;
    case IrOp::ORR: appendf(out, "%s%s = %s | %s;\n", I, r, rn, v); break;
    case IrOp::MOV: appendf(out, "%s%s = %s;\n", I, r, v); break;
    case IrOp::BIC: appendf(out, "%s%s = %s & ~(%s);\n", I, r, rn, v); break;
    // The range test at the top leaves MVN as the one operation not listed above.
    default: appendf(out, "%s%s = ~(%s);\n", I, r, v); break;  // MVN
  }
  const bool test = is_test(in.op);
  if (in.set_flags) {
    // The privileged branch charges its own cycles and returns, so the text after it runs in user
    // and system mode only. `kPrivilegedTest` opens the brace that the last line here closes.
    if (in.rd == 15 && !test) {
      // The exception return; user and system mode go on as a plain write.
      appendf(out, "%s%s\n", I, codegen::kPrivilegedTest);
      appendf(out, "%s    _cyc_%08X += runtime_exception_return_refill(%s);\n", I, p, r);
      appendf(out, "%s    runtime_tick(_cyc_%08X);\n", I, p);
      appendf(out, "%s    runtime_exception_return(%s);\n", I, r);
      appendf(out, "%s    return;\n", I);
      appendf(out, "%s}\n", I);
    }
    // The shifter's carry is used in this branch alone; arithmetic operations work out C from
    // their operands.
    if (is_logical(in.op)) {
      appendf(out, "%sarm_set_nzc_logic(%s, %s);\n", I, r, op2.carry.c_str());
    } else {
      switch (in.op) {
        case IrOp::SUB: case IrOp::CMP: appendf(out, "%sarm_set_nzcv_sub(%s, %s, %s);\n", I, rn, v, r); break;
        // The operands are swapped just as in the computation above. The flag helpers need them in
        // the order of the subtraction, or the borrow would come out for the wrong direction.
        case IrOp::RSB: appendf(out, "%sarm_set_nzcv_sub(%s, %s, %s);\n", I, v, rn, r); break;
        case IrOp::ADD: case IrOp::CMN: appendf(out, "%sarm_set_nzcv_add(%s, %s, %s);\n", I, rn, v, r); break;
        case IrOp::ADC: appendf(out, "%sarm_set_nzcv_adc(%s, %s, cpsr_c(), %s);\n", I, rn, v, r); break;
        case IrOp::SBC: appendf(out, "%sarm_set_nzcv_sbc(%s, %s, cpsr_c(), %s);\n", I, rn, v, r); break;
        // Only RSC is left here: logical operations took the other branch and the remaining
        // arithmetic ones are listed.
        default: appendf(out, "%sarm_set_nzcv_sbc(%s, %s, cpsr_c(), %s);\n", I, v, rn, r); break;  // RSC
      }
    }
    // The old flag-restoring compare (TEQP and kin); Thumb's CMP pc only
    // names pc as an operand.
    if (in.rd == 15 && test && !in.thumb) {
      appendf(out, "%s%s\n", I, codegen::kPrivilegedTest);
      appendf(out, "%s    runtime_restore_cpsr_from_spsr();\n", I);
      appendf(out, "%s}\n", I);
    }
  }
  // Comparisons stop once the flags are set; their result goes to no register.
  if (test) return true;
  if (in.rd != 15) {
    appendf(out, "%sg_cpu.R[%u] = %s;\n", I, in.rd, r);
    return true;
  }
  // The result is aligned to the instruction size of the current state, which does not change
  // here: 0x08000103 becomes 0x08000100 in ARM state and 0x08000102 in Thumb.
  appendf(out, "%suint32_t _pc_%08X = %s & %s;\n", I, p, r, in.thumb ? "~1u" : "~3u");
  appendf(out, "%sg_cpu.R[15] = _pc_%08X;\n", I, p);
  char pcv[16];
  std::snprintf(pcv, sizeof pcv, "_pc_%08X", p);
  // The refill joins the cycle variable before the tick. Both come before the exits below, from
  // which the frame's own tick is not reached.
  out += dynamic_refill_stmt(in, pcv, in.thumb ? "1u" : "0u", indent);
  appendf(out, "%sruntime_tick(_cyc_%08X);\n", I, p);
  const Op2& o = in.op2;
  // Only an unshifted `mov pc, lr` is tried as a return from a call. If the runtime does not
  // recognise the address as one, control goes on to the dispatch like any other computed jump.
  if (in.op == IrOp::MOV && o.is_reg && !o.shift_by_reg && o.rm == 14 && o.shift == ShiftType::LSL &&
      o.shift_amount == 0)
    appendf(out, "%sif (runtime_call_should_return(%s)) return;\n", I, pcv);
  appendf(out, "%sKORVANE_TAIL_DISPATCH(%s);\n", I, pcv);
  return true;
}

bool ArmCodegen::emit_multiply(std::string& out, const Instr& in, const std::string& indent) {
  unsigned is_signed, base;
  switch (in.op) {
    // `base` holds the extra cycles of the form: one for a long result and one for accumulation,
    // so UMLAL and SMLAL get 2. `is_signed` goes to the cycle count only and does not choose the
    // product.
    case IrOp::MUL: is_signed = 1, base = 0; break;
    case IrOp::MLA: is_signed = 1, base = 1; break;
    case IrOp::UMULL: is_signed = 0, base = 1; break;
    case IrOp::UMLAL: is_signed = 0, base = 2; break;
    case IrOp::SMULL: is_signed = 1, base = 1; break;
    case IrOp::SMLAL: is_signed = 1, base = 2; break;
    default: return false;
  }
  const char* I = indent.c_str();
  const uint32_t p = in.pc;
  // The same field has two roles: it is the addend of MLA, and the low destination of the long
  // forms, whose high destination is rd.
  const unsigned m = in.rm, s = in.rs, n = in.rn, lo = in.rn, hi = in.rd;
  // The count depends on a multiplier register's value, so it is taken before any destination is
  // written, which may be that register. Thumb uses rm for it, ARM rs.
  appendf(out, "%suint32_t _mw_%08X = runtime_mul_cycles(g_cpu.R[%u], %uu, %uu);\n", I, p, in.thumb ? in.rm : in.rs,
          is_signed, base);
  appendf(out, "%s_cyc_%08X += _mw_%08X;\n", I, p, p);
  char mw[16];
  std::snprintf(mw, sizeof mw, "_mw_%08X", p);
  // Comes after the multiplier's cycles are added, and is empty for code outside the cartridge
  // ROM.
  out += prefetch_adjust_stmt(in, mw, "0u", indent);
  switch (in.op) {
    case IrOp::MUL:
    // The low 32 bits of a product are the same for signed and unsigned operands, so one unsigned
    // expression serves both.
    case IrOp::MLA:
      if (in.op == IrOp::MUL)
        appendf(out, "%suint32_t _r_%08X = g_cpu.R[%u] * g_cpu.R[%u];\n", I, p, m, s);
      else
        appendf(out, "%suint32_t _r_%08X = g_cpu.R[%u] * g_cpu.R[%u] + g_cpu.R[%u];\n", I, p, m, s, n);
      appendf(out, "%sg_cpu.R[%u] = _r_%08X;\n", I, in.rd, p);
      if (in.set_flags) appendf(out, "%sarm_set_nz(_r_%08X);\n", I, p);
      return true;
    default:
      break;
  }
  const bool sgn = in.op == IrOp::SMULL || in.op == IrOp::SMLAL;
  const bool acc = in.op == IrOp::UMLAL || in.op == IrOp::SMLAL;
  // The signed form goes through int32_t first, so 0xFFFFFFFF widens to -1; widened directly it
  // would be 4294967295.
  if (sgn)
    appendf(out, "%sint64_t _p_%08X = (int64_t)(int32_t)g_cpu.R[%u] * (int64_t)(int32_t)g_cpu.R[%u];\n", I, p, m, s);
  else
    appendf(out, "%suint64_t _p_%08X = (uint64_t)g_cpu.R[%u] * (uint64_t)g_cpu.R[%u];\n", I, p, m, s);
  std::string x1, x2;  // the value the two flag tests read
  if (acc) {
    // Both halves are read into one 64-bit local before either is overwritten. The sum is
    // unsigned, so an overflow wraps modulo 2^64.
    appendf(out, "%suint64_t _acc_%08X = ((uint64_t)g_cpu.R[%u] << 32) | g_cpu.R[%u];\n", I, p, hi, lo);
    appendf(out, "%suint64_t _sum_%08X = _acc_%08X + %s_p_%08X;\n", I, p, p, sgn ? "(uint64_t)" : "", p);
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)(_sum_%08X & 0xFFFFFFFFu);\n", I, lo, p);
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)(_sum_%08X >> 32);\n", I, hi, p);
    appendf(x1, "_sum_%08X", p);
    x2 = x1;
  } else if (sgn) {
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)((uint64_t)_p_%08X & 0xFFFFFFFFu);\n", I, lo, p);
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)((uint64_t)_p_%08X >> 32);\n", I, hi, p);
    // The sign test uses an unsigned view of the product, so the shift by 63 gives exactly the top
    // bit.
    appendf(x1, "(uint64_t)_p_%08X", p);
    appendf(x2, "_p_%08X", p);
  } else {
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)(_p_%08X & 0xFFFFFFFFu);\n", I, lo, p);
    appendf(out, "%sg_cpu.R[%u] = (uint32_t)(_p_%08X >> 32);\n", I, hi, p);
    appendf(x1, "_p_%08X", p);
    x2 = x1;
  }
  // N is bit 63 and Z needs all 64 bits to be zero: 0x0000000100000000 has a zero low half but
  // leaves Z clear. C and V keep their values. The braces confine `_c`, whose name has no address
  // suffix and would clash with a neighbouring instruction's.
  if (in.set_flags)
    appendf(out,
            "%s{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (%s >> 63) _c |= CPSR_N_BIT; if (%s == 0) _c |= "
            "CPSR_Z_BIT; g_cpu.cpsr = _c; }\n",
            I, x1.c_str(), x2.c_str());
  return true;
}

bool ArmCodegen::emit_psr(std::string& out, const Instr& in, const std::string& indent) {
  const char* I = indent.c_str();
  // This word completes the names of the runtime calls below, so one path serves both status
  // registers.
  const char* reg = in.use_spsr ? "spsr" : "cpsr";
  if (in.op == IrOp::MRS) {
    appendf(out, "%sg_cpu.R[%u] = runtime_mrs_%s();\n", I, in.rd, reg);
    return true;
  }
  if (in.op != IrOp::MSR) return false;
  const uint32_t p = in.pc;
  appendf(out, "%suint32_t _msr_%08X;\n", I, p);
  if (in.op2.is_reg)
    appendf(out, "%s_msr_%08X = g_cpu.R[%u];\n", I, p, in.op2.rm);
  else
    appendf(out, "%s_msr_%08X = %s;\n", I, p, hex(in.op2.imm).c_str());
  // The mask keeps four bits, one for each byte of the status register that may be written. The
  // value goes through the runtime instead of straight into `g_cpu.cpsr`.
  appendf(out, "%sruntime_msr_%s(_msr_%08X, %uu);\n", I, reg, p, in.psr_mask & 15u);
  return true;
}

}  // namespace armv4t
