/*
 * Turns a decoded ARM or Thumb instruction record into one line of text and answers per-operation
 * timing queries. Both rest on constant tables indexed by enum value, and each lookup checks the
 * range first and falls back to a fixed answer. format_ir writes a common prefix, then chooses the
 * operand fields by operation, adding every piece to a single string. No state survives a call.
 */
#include "armv4t/instr.h"

#include <cstdarg>
#include <cstdio>

namespace armv4t {

namespace {

// Indexed by Cond. Entry 14 (AL) is empty, so an unconditional instruction prints no suffix.
constexpr const char* kCondText[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                       "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};

constexpr const char* kShiftText[5] = {"lsl", "lsr", "asr", "ror", "rrx"};

struct OpInfo {
  const char* name;
  uint8_t base_cycles;
  // Set for loads, stores and multiplies; clear for swaps and branches.
  bool next_fetch_n;
};

// Rows are matched to IrOp by position alone, so a new operation needs its row at the same index
// and a larger kIrOpCount. A missing row would compile as a null name and zero cycles.
constexpr OpInfo kOpInfo[kIrOpCount] = {
    {"UND", 1, false},   {"and", 1, false},   {"eor", 1, false},   {"sub", 1, false},
    {"rsb", 1, false},   {"add", 1, false},   {"adc", 1, false},   {"sbc", 1, false},
    {"rsc", 1, false},   {"tst", 1, false},   {"teq", 1, false},   {"cmp", 1, false},
    {"cmn", 1, false},   {"orr", 1, false},   {"mov", 1, false},   {"bic", 1, false},
    {"mvn", 1, false},   {"b", 3, false},     {"bl", 3, false},    {"bx", 3, false},
    {"blx", 3, false},   {"bl.hi", 1, false}, {"bl.lo", 3, false}, {"ldr", 2, true},
    {"str", 1, true},    {"ldrb", 2, true},   {"strb", 1, true},   {"ldrh", 2, true},
    {"strh", 1, true},   {"ldrsb", 2, true},  {"ldrsh", 2, true},  {"ldm", 2, true},
    {"stm", 1, true},    {"swp", 2, false},   {"swpb", 2, false},  {"mul", 1, true},
    {"mla", 1, true},    {"umull", 1, true},  {"umlal", 1, true},  {"smull", 1, true},
    {"smlal", 1, true},  {"swi", 3, false},   {"mrs", 1, false},   {"msr", 1, false},
};

// Appends printf-style text; the pieces of one line are short.
void append(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* fmt, ...) {
  char buf[64];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  // vsnprintf returns the untruncated length, which can exceed the buffer, so the copy is capped
  // at the 63 characters stored. A negative result (format error) adds nothing.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void append_op2(std::string& out, const Op2& op2) {
  if (!op2.is_reg) {
    append(out, "#0x%x", op2.imm);
    return;
  }
  append(out, "r%u", unsigned{op2.rm});
  // An LSL by immediate 0 leaves the register unchanged, so only its name is printed.
  if (op2.shift == ShiftType::LSL && !op2.shift_by_reg && op2.shift_amount == 0) return;
  append(out, ",%s", shift_text(op2.shift));
  // RRX has no amount to print. For the other shifts, shift_amount 2 prints as "r3,lsl r2" or
  // "r3,lsl #2", depending on shift_by_reg.
  if (op2.shift == ShiftType::RRX) return;
  if (op2.shift_by_reg)
    append(out, " r%u", unsigned{op2.shift_amount});
  else
    append(out, " #%u", unsigned{op2.shift_amount});
}

void append_raw(std::string& out, const Instr& in) { append(out, "raw=0x%08x", in.raw); }

}  // namespace

const char* cond_text(Cond cond) {
  auto c = static_cast<unsigned>(cond);
  return c < 16 ? kCondText[c] : "??";
}

const char* shift_text(ShiftType shift) {
  auto s = static_cast<unsigned>(shift);
  return s < 5 ? kShiftText[s] : "?";
}

const char* ir_op_name(IrOp op) {
  auto o = static_cast<unsigned>(op);
  return o < kIrOpCount ? kOpInfo[o].name : "?";
}

uint32_t instr_cycle_base(IrOp op) {
  // The unsigned cast lets one upper-bound test cover every bad value; unknown operations cost 1
  // cycle.
  auto o = static_cast<unsigned>(op);
  return o < kIrOpCount ? kOpInfo[o].base_cycles : 1;
}

bool next_fetch_nonsequential(IrOp op) {
  auto o = static_cast<unsigned>(op);
  return o < kIrOpCount && kOpInfo[o].next_fetch_n;
}

std::string format_ir(const Instr& in) {
  std::string out;
  out.reserve(48);
  append(out, "%08x %s %s%s%s ", in.pc, in.thumb ? "T" : "A", ir_op_name(in.op), cond_text(in.cond),
         in.set_flags ? "s" : "");
  // Tested before the switch, so a flagged record shows its raw word whatever op holds.
  if (in.undefined) {
    append_raw(out, in);
    return out;
  }
  switch (in.op) {
    case IrOp::AND: case IrOp::EOR: case IrOp::SUB: case IrOp::RSB: case IrOp::ADD:
    case IrOp::ADC: case IrOp::SBC: case IrOp::RSC: case IrOp::ORR: case IrOp::BIC:
      append(out, "r%u,r%u,", unsigned{in.rd}, unsigned{in.rn});
      append_op2(out, in.op2);
      break;
    // These operations only set flags, so there is no destination register to print.
    case IrOp::TST: case IrOp::TEQ: case IrOp::CMP: case IrOp::CMN:
      append(out, "r%u,", unsigned{in.rn});
      append_op2(out, in.op2);
      break;
    case IrOp::MOV: case IrOp::MVN:
      append(out, "r%u,", unsigned{in.rd});
      append_op2(out, in.op2);
      break;
    // For bl.hi the target is a partial sum that includes just the high offset, not the final
    // destination.
    case IrOp::B: case IrOp::BL: case IrOp::BL_HI: case IrOp::BL_LO:
      append(out, "0x%08x", in.target);
      break;
    case IrOp::BX: case IrOp::BLX:
      append(out, "r%u", unsigned{in.rm});
      break;
    case IrOp::LDR: case IrOp::STR: case IrOp::LDRB: case IrOp::STRB: case IrOp::LDRH:
    case IrOp::STRH: case IrOp::LDRSB: case IrOp::LDRSH:
      append(out, "r%u,[r%u", unsigned{in.rd}, unsigned{in.mem_base});
      // The bracket position shows the indexing mode: offset 4 gives "r0,[r1,#0x4]" when
      // pre-indexed and "r0,[r1],#0x4" when post-indexed. A zero immediate is omitted, leaving
      // "r0,[r1]".
      if (!in.mem_pre) out += ']';
      if (in.mem_offset_is_reg)
        append(out, ",%sr%u", in.mem_up ? "+" : "-", unsigned{in.mem_offset_rm});
      else if (in.mem_offset_imm != 0)
        append(out, ",#%s0x%x", in.mem_up ? "" : "-", in.mem_offset_imm);
      if (in.mem_pre) {
        out += ']';
        // Writeback is marked only in the pre-indexed form.
        if (in.mem_writeback) out += '!';
      }
      break;
    case IrOp::LDM: case IrOp::STM: {
      append(out, "r%u%s%s,{", unsigned{in.block_base}, in.block_writeback ? "!" : "",
             in.block_psr ? "^" : "");
      bool first = true;
      // Registers are listed in ascending order: reglist 0x8003 prints "r0,r1,r15", and an empty
      // list leaves "{}".
      for (unsigned r = 0; r < 16; ++r) {
        if (!(in.reglist & (1u << r))) continue;
        append(out, first ? "r%u" : ",r%u", r);
        first = false;
      }
      out += '}';
      break;
    }
    case IrOp::MUL:
      append(out, "r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs});
      break;
    // rn is the accumulator, printed last.
    case IrOp::MLA:
      append(out, "r%u,r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs},
             unsigned{in.rn});
      break;
    case IrOp::SWI:
      append(out, "#0x%x", in.imm);
      break;
    case IrOp::MRS:
      append(out, "r%u,%s", unsigned{in.rd}, in.use_spsr ? "spsr" : "cpsr");
      break;
    case IrOp::MSR: {
      out += in.use_spsr ? "spsr_" : "cpsr_";
      // Letter order follows the psr_mask bits, so mask 9 (bits 0 and 3) gives "cpsr_cf".
      static constexpr char kMask[4] = {'c', 'x', 's', 'f'};
      for (unsigned b = 0; b < 4; ++b)
        if (in.psr_mask & (1u << b)) out += kMask[b];
      out += ',';
      if (in.op2.is_reg)
        append(out, "r%u", unsigned{in.op2.rm});
      else
        append(out, "#0x%x", in.op2.imm);
      break;
    }
    default:  // UND, swp, swpb, long multiplies and unknown codes
      append_raw(out, in);
      break;
  }
  return out;
}

}  // namespace armv4t
