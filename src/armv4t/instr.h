// The decoded instruction record shared by the interpreter, the C emitter
// and function discovery, with the small per-operation tables they all use.
#pragma once

#include <cstdint>
#include <string>

namespace armv4t {

// ARM condition field. Values above 15 never come from a decoder.
enum class Cond : uint8_t {
  EQ = 0, NE, CS, CC, MI, PL, VS, VC, HI, LS, GE, LT, GT, LE, AL, NV,
};

// RRX is ROR with an immediate amount of 0, split out by the decoders.
enum class ShiftType : uint8_t { LSL = 0, LSR = 1, ASR = 2, ROR = 3, RRX = 4 };

// Operations 1 to 16 are the data-processing opcodes in ARM order
// (code = opcode + 1). BL_HI / BL_LO are the halves of Thumb's BL pair.
enum class IrOp : uint16_t {
  UND = 0,
  AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN,
  B, BL, BX, BLX, BL_HI, BL_LO,
  LDR, STR, LDRB, STRB, LDRH, STRH, LDRSB, LDRSH, LDM, STM,
  SWP, SWPB,
  MUL, MLA, UMULL, UMLAL, SMULL, SMLAL,
  SWI, MRS, MSR,
};
constexpr unsigned kIrOpCount = 44;

// imm_carry: the shifter carry of a rotated ARM immediate (0 or 1), or
// kCarryUnchanged for an unrotated or Thumb immediate.
constexpr uint8_t kCarryUnchanged = 2;

struct Op2 {
  bool is_reg = false;
  uint32_t imm = 0;
  uint8_t imm_carry = 0;
  uint8_t rm = 0;
  ShiftType shift = ShiftType::LSL;
  bool shift_by_reg = false;
  uint8_t shift_amount = 0;  // immediate 0-31, or the amount register

  bool operator==(const Op2&) const = default;
};

struct Instr {
  uint32_t pc = 0;
  bool thumb = false;
  uint32_t raw = 0;
  Cond cond = Cond::EQ;
  IrOp op = IrOp::UND;
  bool set_flags = false;
  uint8_t rd = 0;
  uint8_t rn = 0;
  uint8_t rs = 0;
  uint8_t rm = 0;
  Op2 op2;

  // Single transfers.
  uint8_t mem_base = 0;
  bool mem_pre = false;
  bool mem_up = false;
  bool mem_writeback = false;
  bool mem_byte = false;
  bool mem_offset_is_reg = false;
  uint32_t mem_offset_imm = 0;
  uint8_t mem_offset_rm = 0;
  ShiftType mem_offset_shift = ShiftType::LSL;
  uint8_t mem_offset_shift_amount = 0;

  // Block transfers.
  uint8_t block_base = 0;
  bool block_pre = false;
  bool block_up = false;
  bool block_psr = false;
  bool block_writeback = false;
  bool block_load = false;
  uint16_t reglist = 0;

  uint32_t target = 0;  // b, bl; bl.hi: pc + 4 + (high offset << 12)
  bool link = false;
  bool exchange = false;
  uint32_t imm = 0;  // SWI comment; bl.lo: low offset times 2
  uint8_t psr_mask = 0;  // bit 0 c, 1 x, 2 s, 3 f
  bool use_spsr = false;

  // Control flow, for function discovery and the emitter.
  bool writes_pc = false;
  bool is_call = false;
  bool is_return = false;
  bool indirect = false;
  bool pc_from_data = false;
  bool undefined = false;

  bool operator==(const Instr&) const = default;
};

const char* cond_text(Cond cond);
const char* shift_text(ShiftType shift);
const char* ir_op_name(IrOp op);
uint32_t instr_cycle_base(IrOp op);
bool next_fetch_nonsequential(IrOp op);

// Internal multiply cycles: base plus the number of significant bytes of
// the multiplier (bytes of all ones count as insignificant when signed).
inline uint32_t mul_wait_cycles(uint32_t rs_value, bool is_signed, uint32_t base) {
  uint32_t m;
  if (is_signed) {
    m = (rs_value + 0x100u < 0x200u) ? 1 : (rs_value + 0x10000u < 0x20000u) ? 2
        : (rs_value + 0x1000000u < 0x2000000u) ? 3 : 4;
  } else {
    m = rs_value < 0x100u ? 1 : rs_value < 0x10000u ? 2 : rs_value < 0x1000000u ? 3 : 4;
  }
  return base + m;
}

std::string format_ir(const Instr& instr);

}  // namespace armv4t
