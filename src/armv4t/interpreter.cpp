#include "armv4t/interpreter.h"

#include <cstring>

namespace armv4t {

namespace {

struct ShiftOut {
  uint32_t value;
  uint32_t carry;
};

struct AluOut {
  uint32_t value;
  uint32_t carry;
  uint32_t overflow;
};

inline uint32_t ror32(uint32_t v, unsigned r) {
  r &= 31;
  return r ? (v >> r) | (v << (32 - r)) : v;
}

// immediate_form: an encoded amount of 0 means 32 for LSR and ASR.
inline ShiftOut do_shift(uint32_t v, ShiftType type, uint32_t amount, bool immediate_form,
                         uint32_t carry_in) {
  switch (type) {
    case ShiftType::LSL:
      if (amount == 0) return {v, carry_in};
      if (amount < 32) return {v << amount, (v >> (32 - amount)) & 1u};
      return {0, amount == 32 ? (v & 1u) : 0};
    case ShiftType::LSR:
      if (amount == 0) return immediate_form ? ShiftOut{0, v >> 31} : ShiftOut{v, carry_in};
      if (amount < 32) return {v >> amount, (v >> (amount - 1)) & 1u};
      return {0, amount == 32 ? (v >> 31) : 0};
    case ShiftType::ASR:
      if (amount == 0 && !immediate_form) return {v, carry_in};
      if (amount != 0 && amount < 32)
        return {static_cast<uint32_t>(static_cast<int32_t>(v) >> amount), (v >> (amount - 1)) & 1u};
      return {static_cast<uint32_t>(static_cast<int32_t>(v) >> 31), v >> 31};
    case ShiftType::ROR: {
      if (amount == 0) return {v, carry_in};
      const uint32_t r = ror32(v, amount);
      return {r, r >> 31};
    }
    case ShiftType::RRX:
    default:
      return {(carry_in << 31) | (v >> 1), v & 1u};
  }
}

inline AluOut add_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
  const uint64_t sum = uint64_t{a} + b + carry_in;
  const uint32_t r = static_cast<uint32_t>(sum);
  return {r, static_cast<uint32_t>(sum >> 32), (~(a ^ b) & (a ^ r)) >> 31};
}

// a + NOT b + carry_in: C is "no borrow".
inline AluOut sub_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) {
  return add_with_carry(a, ~b, carry_in);
}

// The flag byte as one value (bit 0 N, 1 Z, 2 C, 3 V, 4 I, 5 F, 6 T), so
// several flags are read or written at once.
inline uint8_t flag_byte(const CPSR& p) {
  uint8_t b;
  std::memcpy(&b, &p, 1);
  return b;
}

inline void set_flag_byte(CPSR& p, uint32_t b) {
  const uint8_t v = static_cast<uint8_t>(b);
  std::memcpy(&p, &v, 1);
}

inline void set_nz(CPSR& p, uint32_t r) {
  set_flag_byte(p, (flag_byte(p) & ~3u) | (r >> 31) | (r == 0 ? 2u : 0u));
}

inline void set_nzcv(CPSR& p, const AluOut& o) {
  set_flag_byte(p, (flag_byte(p) & ~15u) | (o.value >> 31) | (o.value == 0 ? 2u : 0u) |
                       (o.carry << 2) | (o.overflow << 3));
}

// For each condition, bit f is set when it passes with the flag nibble f
// (N bit 0, Z bit 1, C bit 2, V bit 3).
constexpr uint16_t cond_mask(unsigned cond) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 1, z = f & 2, c = f & 4, v = f & 8;
    const bool pass[16] = {z,      !z,     c,      !c,           n,           !n,   v,    !v,
                           c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    if (pass[cond]) mask = static_cast<uint16_t>(mask | (1u << f));
  }
  return mask;
}

constexpr uint16_t kCondPass[16] = {
    cond_mask(0),  cond_mask(1),  cond_mask(2),  cond_mask(3),  cond_mask(4),  cond_mask(5),
    cond_mask(6),  cond_mask(7),  cond_mask(8),  cond_mask(9),  cond_mask(10), cond_mask(11),
    cond_mask(12), cond_mask(13), cond_mask(14), cond_mask(15)};

inline uint32_t read_user_reg(const CPUState& s, unsigned i) {
  if (i >= 8 && i <= 12) return s.cpsr.mode == kModeFiq ? s.usr_r8_r12[i - 8] : s.R[i];
  if ((i == 13 || i == 14) && !is_user_or_system(s.cpsr.mode))
    return i == 13 ? s.r13_bank[0] : s.r14_bank[0];
  return s.R[i];
}

inline void write_user_reg(CPUState& s, unsigned i, uint32_t v) {
  if (i >= 8 && i <= 12) {
    (s.cpsr.mode == kModeFiq ? s.usr_r8_r12[i - 8] : s.R[i]) = v;
  } else if ((i == 13 || i == 14) && !is_user_or_system(s.cpsr.mode)) {
    (i == 13 ? s.r13_bank[0] : s.r14_bank[0]) = v;
  } else {
    s.R[i] = v;
  }
}

// Moves the live r13/r14 and r8-r12 out for `old_mode` and in for
// `new_mode`. Callers decide whether equal slots skip the move.
inline void swap_banks(CPUState& s, unsigned old_mode, unsigned new_mode) {
  const unsigned a = bank_slot(old_mode), b = bank_slot(new_mode);
  s.r13_bank[a] = s.R[13];
  s.r14_bank[a] = s.R[14];
  uint32_t* out = old_mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
  for (unsigned k = 0; k < 5; ++k) out[k] = s.R[8 + k];
  s.R[13] = s.r13_bank[b];
  s.R[14] = s.r14_bank[b];
  const uint32_t* in = new_mode == kModeFiq ? s.fiq_r8_r12 : s.usr_r8_r12;
  for (unsigned k = 0; k < 5; ++k) s.R[8 + k] = in[k];
}

// CPSR from the current mode's SPSR, with the bank switch. Nothing in user
// and system mode.
inline void restore_cpsr_from_spsr(CPUState& s) {
  const unsigned old_mode = s.cpsr.mode;
  if (is_user_or_system(old_mode)) return;
  const CPSR restored = unpack_cpsr(s.spsr[bank_slot(old_mode)]);
  swap_banks(s, old_mode, restored.mode);
  s.cpsr = restored;
  s.thumb = restored.t;
}

inline void exception_return(CPUState& s, uint32_t new_pc) {
  restore_cpsr_from_spsr(s);
  s.R[15] = new_pc;
}

// Per-step scratch: what the instruction cost beyond its base, and how it
// left r15.
struct Step {
  CPUState& s;
  Bus& bus;
  const Instr& in;
  uint32_t pc;
  bool thumb;
  bool want_cycles;
  uint32_t extra = 0;   // data accesses and multiply cycles
  int32_t prefetch = 0; // accumulated prefetch-buffer corrections
  bool wrote_pc = false;
  bool exc_return = false;

  uint32_t pc_value() const { return pc + (thumb ? 4u : 8u); }
  uint32_t reg(unsigned r) const { return r == 15 ? pc_value() : s.R[r]; }

  void write_pc(uint32_t v) {
    s.R[15] = v & (thumb ? ~1u : ~3u);
    wrote_pc = true;
  }

  void note_prefetch(uint32_t m) {
    prefetch += bus.prefetch_stall(static_cast<int>(m), pc, thumb) - static_cast<int32_t>(m);
  }

  // The cost of one data transfer, with the prefetch correction for data
  // below the cartridge.
  void data_access(uint32_t address, uint8_t width, bool load) {
    if (!want_cycles) return;
    const uint32_t access = bus.access_cycles(address, width, false);
    extra += access;
    if (address <= 0x07FFFFFFu) note_prefetch(access + (load ? 1 : 0));
  }
};

[[gnu::always_inline]] inline void exec_data_processing(Step& st) {
  CPUState& s = st.s;
  const Instr& in = st.in;
  const Op2& op2 = in.op2;
  const uint32_t c_in = s.cpsr.c;

  uint32_t b, shifter_carry;
  bool reg_shift = false;
  if (!op2.is_reg) {
    b = op2.imm;
    shifter_carry = op2.imm_carry == kCarryUnchanged ? c_in : op2.imm_carry;
  } else if (op2.shift_by_reg) {
    reg_shift = true;
    // With a register-specified shift ARM reads r15 one word further on.
    const uint32_t rm = op2.rm == 15 ? (st.thumb ? st.pc + 4 : st.pc + 12) : s.R[op2.rm];
    const uint32_t rs = op2.shift_amount == 15 ? (st.thumb ? st.pc + 8 : st.pc + 12)
                                               : s.R[op2.shift_amount & 15];
    const ShiftOut sh = do_shift(rm, op2.shift, rs & 0xFFu, false, c_in);
    b = sh.value;
    shifter_carry = sh.carry;
  } else {
    const ShiftOut sh = do_shift(st.reg(op2.rm), op2.shift, op2.shift_amount, true, c_in);
    b = sh.value;
    shifter_carry = sh.carry;
  }

  uint32_t a = 0;
  if (in.op != IrOp::MOV && in.op != IrOp::MVN) {
    if (in.rn != 15)
      a = s.R[in.rn];
    else if (st.thumb)
      a = op2.is_reg ? st.pc + 4 : (st.pc + 4) & ~3u;
    else
      a = reg_shift ? st.pc + 12 : st.pc + 8;
  }

  // Logical operations keep V and take C from the shifter.
  AluOut o{0, shifter_carry, s.cpsr.v};
  switch (in.op) {
    case IrOp::AND: case IrOp::TST: o.value = a & b; break;
    case IrOp::EOR: case IrOp::TEQ: o.value = a ^ b; break;
    case IrOp::ORR: o.value = a | b; break;
    case IrOp::BIC: o.value = a & ~b; break;
    case IrOp::MOV: o.value = b; break;
    case IrOp::MVN: o.value = ~b; break;
    case IrOp::SUB: case IrOp::CMP: o = sub_with_carry(a, b, 1); break;
    case IrOp::RSB: o = sub_with_carry(b, a, 1); break;
    case IrOp::ADD: case IrOp::CMN: o = add_with_carry(a, b, 0); break;
    case IrOp::ADC: o = add_with_carry(a, b, c_in); break;
    case IrOp::SBC: o = sub_with_carry(a, b, c_in); break;
    case IrOp::RSC: o = sub_with_carry(b, a, c_in); break;
    default: break;
  }

  const bool test_op = in.op == IrOp::TST || in.op == IrOp::TEQ || in.op == IrOp::CMP ||
                       in.op == IrOp::CMN;
  // Only ARM has S with r15 as destination; Thumb's CMP r15 names an operand.
  if (in.set_flags && in.rd == 15 && !st.thumb && !is_user_or_system(s.cpsr.mode)) {
    if (test_op) return;
    exception_return(s, o.value);
    st.wrote_pc = true;
    st.exc_return = true;
    return;
  }
  if (in.set_flags) set_nzcv(s.cpsr, o);
  if (test_op) return;
  if (in.rd == 15)
    st.write_pc(o.value);
  else
    s.R[in.rd] = o.value;
}

[[gnu::always_inline]] inline void exec_single_transfer(Step& st) {
  CPUState& s = st.s;
  Bus& bus = st.bus;
  const Instr& in = st.in;

  const uint32_t base = in.mem_base == 15 ? (st.thumb ? (st.pc & ~3u) + 4 : st.pc + 8)
                                          : s.R[in.mem_base];
  uint32_t offset = in.mem_offset_imm;
  if (in.mem_offset_is_reg) {
    const uint32_t amount = in.mem_offset_shift_amount;
    offset = do_shift(s.R[in.mem_offset_rm & 15], in.mem_offset_shift, amount, amount == 0,
                      s.cpsr.c)
                 .value;
  }
  const uint32_t moved = in.mem_up ? base + offset : base - offset;
  const uint32_t address = in.mem_pre ? moved : base;

  bool load = true;
  uint32_t value = 0;
  switch (in.op) {
    case IrOp::LDR:
      st.data_access(address, 4, true);
      value = ror32(bus.read32(address & ~3u), 8 * (address & 3));
      break;
    case IrOp::LDRB:
      st.data_access(address, 1, true);
      value = bus.read8(address);
      break;
    case IrOp::LDRH:
      st.data_access(address, 2, true);
      value = (address & 1) ? ror32(bus.read16(address & ~1u), 8) : bus.read16(address);
      break;
    case IrOp::LDRSB:
      st.data_access(address, 1, true);
      value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))));
      break;
    case IrOp::LDRSH:
      st.data_access(address, 2, true);
      value = (address & 1)
                  ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bus.read8(address))))
                  : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(bus.read16(address))));
      break;
    default: {
      load = false;
      const uint32_t data = in.rd == 15 ? st.pc + 12 : s.R[in.rd];
      if (in.op == IrOp::STR) {
        st.data_access(address, 4, false);
        bus.write32(address & ~3u, data);
      } else if (in.op == IrOp::STRB) {
        st.data_access(address, 1, false);
        bus.write8(address, static_cast<uint8_t>(data));
      } else {
        st.data_access(address, 2, false);
        bus.write16(address & ~1u, static_cast<uint16_t>(data));
      }
      break;
    }
  }

  if (in.mem_writeback && !(load && in.mem_base == in.rd)) s.R[in.mem_base] = moved;
  if (load) {
    if (in.rd == 15)
      st.write_pc(value);
    else
      s.R[in.rd] = value;
  }
}

// The r15 load of a block transfer: an exception return with ^ outside user
// and system mode, else a plain branch that keeps bit 1.
inline void block_load_pc(Step& st, uint32_t value) {
  if (st.in.block_psr && !is_user_or_system(st.s.cpsr.mode)) {
    exception_return(st.s, value & ~1u);
    st.exc_return = true;
  } else {
    st.s.R[15] = value & ~1u;
  }
  st.wrote_pc = true;
}

void exec_block_transfer(Step& st) {
  CPUState& s = st.s;
  Bus& bus = st.bus;
  const Instr& in = st.in;
  const unsigned base_reg = in.block_base & 15;
  const uint32_t b = s.R[base_reg];
  const bool load = in.op == IrOp::LDM;

  if (in.reglist == 0) {
    uint32_t address;
    if (in.block_up)
      address = in.block_pre ? b + 4 : b;
    else
      address = in.block_pre ? b - 64 : b - 60;
    if (st.want_cycles) {
      const uint32_t access = bus.access_cycles(address & ~3u, 4, false);
      st.extra += access;
      if (address <= 0x07FFFFFFu) st.note_prefetch(access + (load ? 1 : 0));
    }
    if (load) {
      const uint32_t value = bus.read32(address & ~3u);
      if (in.block_writeback) s.R[base_reg] = in.block_up ? b + 0x40 : b - 0x40;
      block_load_pc(st, value);
    } else {
      bus.write32(address & ~3u, stm_pc_store_value(s, in));
      if (in.block_writeback) s.R[base_reg] = in.block_up ? b + 0x40 : b - 0x40;
    }
    return;
  }

  const uint32_t n = static_cast<uint32_t>(__builtin_popcount(in.reglist));
  const uint32_t start = in.block_up ? (in.block_pre ? b + 4 : b)
                                     : (in.block_pre ? b - 4 * n : b - 4 * n + 4);
  const uint32_t final_base = in.block_up ? b + 4 * n : b - 4 * n;

  uint32_t access = 0;
  uint32_t address = start;
  bool first = true;
  if (load) {
    const bool pc_in_list = (in.reglist & 0x8000) != 0;
    const bool user_bank = in.block_psr && !pc_in_list;
    uint32_t pc_value = 0;
    for (uint32_t list = in.reglist; list; list &= list - 1) {
      const unsigned r = static_cast<unsigned>(__builtin_ctz(list));
      if (st.want_cycles) access += bus.access_cycles(address & ~3u, 4, !first);
      const uint32_t v = bus.read32(address & ~3u);
      if (r == 15)
        pc_value = v;
      else if (user_bank)
        write_user_reg(s, r, v);
      else
        s.R[r] = v;
      address += 4;
      first = false;
    }
    if (in.block_writeback && !(in.reglist & (1u << base_reg))) s.R[base_reg] = final_base;
    if (pc_in_list) block_load_pc(st, pc_value);
  } else {
    const unsigned lowest = static_cast<unsigned>(__builtin_ctz(in.reglist));
    for (uint32_t list = in.reglist; list; list &= list - 1) {
      const unsigned r = static_cast<unsigned>(__builtin_ctz(list));
      uint32_t v;
      if (r == 15)
        v = stm_pc_store_value(s, in);
      else if (r == base_reg && in.block_writeback && r != lowest)
        v = final_base;
      else if (in.block_psr)
        v = read_user_reg(s, r);
      else
        v = s.R[r];
      if (st.want_cycles) access += bus.access_cycles(address & ~3u, 4, !first);
      bus.write32(address & ~3u, v);
      address += 4;
      first = false;
    }
    if (in.block_writeback) s.R[base_reg] = final_base;
  }
  if (st.want_cycles) {
    st.extra += access;
    if (start <= 0x07FFFFFFu) st.note_prefetch(access + (load ? 1 : 0));
  }
}

void exec_swap(Step& st) {
  CPUState& s = st.s;
  Bus& bus = st.bus;
  const Instr& in = st.in;
  const uint32_t address = st.reg(in.rn);
  const uint32_t source = st.reg(in.rm);
  const bool byte = in.op == IrOp::SWPB;
  if (st.want_cycles) {
    const uint32_t access = byte ? bus.access_cycles(address, 1, false)
                                 : bus.access_cycles(address & ~3u, 4, false);
    if (address <= 0x07FFFFFFu) {
      st.note_prefetch(access + 1);
      st.note_prefetch(access);
    }
    st.extra += 2 * access;
  }
  if (byte) {
    const uint32_t v = bus.read8(address);
    bus.write8(address, static_cast<uint8_t>(source));
    s.R[in.rd] = v;
  } else {
    const uint32_t v = bus.read32(address & ~3u);
    bus.write32(address & ~3u, source);
    s.R[in.rd] = ror32(v, 8 * (address & 3));
  }
}

void exec_multiply(Step& st) {
  CPUState& s = st.s;
  const Instr& in = st.in;
  const uint32_t rm = st.reg(in.rm), rs = st.reg(in.rs);
  uint32_t m = 0;
  switch (in.op) {
    case IrOp::MUL: {
      m = mul_wait_cycles(st.thumb ? rm : rs, true, 0);
      const uint32_t r = rm * rs;
      s.R[in.rd] = r;
      if (in.set_flags) set_nz(s.cpsr, r);
      break;
    }
    case IrOp::MLA: {
      m = mul_wait_cycles(rs, true, 1);
      const uint32_t r = rm * rs + st.reg(in.rn);
      s.R[in.rd] = r;
      if (in.set_flags) set_nz(s.cpsr, r);
      break;
    }
    default: {
      const bool is_signed = in.op == IrOp::SMULL || in.op == IrOp::SMLAL;
      const bool accumulate = in.op == IrOp::UMLAL || in.op == IrOp::SMLAL;
      m = mul_wait_cycles(rs, is_signed, accumulate ? 2 : 1);
      uint64_t r = is_signed ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} *
                                                     int64_t{static_cast<int32_t>(rs)})
                             : uint64_t{rm} * rs;
      if (accumulate) r += (uint64_t{s.R[in.rd]} << 32) | s.R[in.rn];
      s.R[in.rn] = static_cast<uint32_t>(r);
      s.R[in.rd] = static_cast<uint32_t>(r >> 32);
      if (in.set_flags) {
        // A word with the 64-bit result's sign and zeroness.
        set_nz(s.cpsr, r == 0 ? 0u : static_cast<uint32_t>(r >> 32) | 1u);
      }
      break;
    }
  }
  if (st.want_cycles) {
    st.extra += m;
    st.note_prefetch(m);
  }
}

void exec_mrs(Step& st) {
  CPUState& s = st.s;
  s.R[st.in.rd] = st.in.use_spsr ? s.spsr[bank_slot(s.cpsr.mode)] : pack_cpsr(s.cpsr);
}

void exec_msr(Step& st) {
  CPUState& s = st.s;
  const Instr& in = st.in;
  const uint32_t value = in.op2.is_reg ? st.reg(in.op2.rm) : in.op2.imm;
  uint32_t mask = 0;
  if (in.psr_mask & 1) mask |= 0x000000FFu;
  if (in.psr_mask & 2) mask |= 0x0000FF00u;
  if (in.psr_mask & 4) mask |= 0x00FF0000u;
  if (in.psr_mask & 8) mask |= 0xFF000000u;
  const unsigned old_mode = s.cpsr.mode;
  if (in.use_spsr) {
    // User and system mode have no SPSR: the write is lost, as in
    // translated code, so a later MRS SPSR agrees on both paths.
    const unsigned slot = bank_slot(old_mode);
    if (slot == 0) return;
    s.spsr[slot] = (value & mask) | (s.spsr[slot] & ~mask);
    return;
  }
  if (old_mode == kModeUser) mask &= 0xFF000000u;
  const CPSR next = unpack_cpsr((pack_cpsr(s.cpsr) & ~mask) | (value & mask));
  if (bank_slot(old_mode) != bank_slot(next.mode)) swap_banks(s, old_mode, next.mode);
  s.cpsr = next;
  s.thumb = next.t;
}

[[gnu::always_inline]] inline void exec_branch(Step& st) {
  CPUState& s = st.s;
  const Instr& in = st.in;
  switch (in.op) {
    case IrOp::B:
      s.R[15] = in.target;
      st.wrote_pc = true;
      break;
    case IrOp::BL:
      s.R[14] = st.pc + (st.thumb ? 2 : 4);
      s.R[15] = in.target;
      st.wrote_pc = true;
      break;
    case IrOp::BX: {
      const uint32_t v = st.reg(in.rm);
      s.cpsr.t = v & 1u;
      s.thumb = v & 1u;
      s.R[15] = v & ~1u;
      st.wrote_pc = true;
      break;
    }
    case IrOp::BL_HI:
      s.R[14] = in.target;
      break;
    case IrOp::BL_LO: {
      const uint32_t t = s.R[14];
      s.R[14] = (st.pc | 1u) + 2;
      s.R[15] = (t + in.imm) & ~1u;
      st.wrote_pc = true;
      break;
    }
    default:
      break;
  }
}

inline bool is_branch_op(IrOp op) {
  return op == IrOp::B || op == IrOp::BL || op == IrOp::BX || op == IrOp::BLX ||
         op == IrOp::BL_HI || op == IrOp::BL_LO;
}

}  // namespace

const char* step_result_text(StepResult result) {
  switch (result) {
    case StepResult::Next: return "Next";
    case StepResult::Branch: return "Branch";
    case StepResult::ExceptionReturn: return "ExceptionReturn";
    case StepResult::Swi: return "Swi";
    case StepResult::Undefined: return "Undefined";
    case StepResult::NotImplemented: return "NotImplemented";
  }
  return "?";
}

bool Interpreter::cond_passes(Cond cond, const CPSR& p) {
  const auto c = static_cast<unsigned>(cond);
  return c < 16 && ((kCondPass[c] >> (flag_byte(p) & 15u)) & 1u);
}

uint32_t Interpreter::read_reg(const CPUState& state, uint8_t reg, const Instr& instr) {
  if ((reg & 15) == 15) return instr.pc + (instr.thumb ? 4u : 8u);
  return state.R[reg & 15];
}

uint32_t stm_pc_store_value(const CPUState&, const Instr& instr) {
  return instr.thumb ? ((instr.pc + 4) & ~2u) + 4 : instr.pc + 12;
}

void Interpreter::enter_irq(CPUState& s, uint32_t pc) {
  const uint32_t old = pack_cpsr(s.cpsr);
  const unsigned slot = bank_slot(s.cpsr.mode);
  s.r13_bank[slot] = s.R[13];
  s.r14_bank[slot] = s.R[14];
  s.spsr[2] = old;
  s.cpsr.mode = kModeIrq;
  s.R[13] = s.r13_bank[2];
  s.R[14] = pc + 4;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
  s.thumb = false;
  s.R[15] = 0x18;
}

void Interpreter::enter_swi(CPUState& s, uint32_t return_address, bool) {
  const uint32_t old = pack_cpsr(s.cpsr);
  const unsigned slot = bank_slot(s.cpsr.mode);
  s.r13_bank[slot] = s.R[13];
  s.r14_bank[slot] = s.R[14];
  s.spsr[3] = old;
  s.cpsr.mode = kModeSvc;
  s.R[13] = s.r13_bank[3];
  s.R[14] = return_address;
  s.cpsr.i = 1;
  s.cpsr.t = 0;
  s.thumb = false;
  s.R[15] = 0x08;
}

StepResult Interpreter::step(CPUState& state, Bus& bus, const Instr& in, uint32_t* cycles) {
  const uint32_t pc = in.pc;
  const bool thumb = in.thumb;
  const uint32_t size = thumb ? 2 : 4;

  if (!cond_passes(in.cond, state.cpsr)) {
    if (cycles) *cycles = bus.code_wait(pc, thumb, true) + 1;
    state.R[15] += size;
    return StepResult::Next;
  }
  if (in.undefined) {
    if (cycles) *cycles = 1;
    return StepResult::Undefined;
  }
  const unsigned code = static_cast<unsigned>(in.op);
  if (in.op == IrOp::BLX || code == 0 || code >= kIrOpCount) {
    if (cycles) *cycles = 1;
    return StepResult::NotImplemented;
  }
  if (in.op == IrOp::SWI) {
    if (cycles) *cycles = instr_cycle_base(IrOp::SWI) + bus.code_wait(pc, thumb, true);
    return StepResult::Swi;
  }

  Step st{state, bus, in, pc, thumb, cycles != nullptr};
  switch (in.op) {
    case IrOp::AND: case IrOp::EOR: case IrOp::SUB: case IrOp::RSB: case IrOp::ADD:
    case IrOp::ADC: case IrOp::SBC: case IrOp::RSC: case IrOp::TST: case IrOp::TEQ:
    case IrOp::CMP: case IrOp::CMN: case IrOp::ORR: case IrOp::MOV: case IrOp::BIC:
    case IrOp::MVN:
      exec_data_processing(st);
      break;
    case IrOp::B: case IrOp::BL: case IrOp::BX: case IrOp::BL_HI: case IrOp::BL_LO:
      exec_branch(st);
      break;
    case IrOp::LDR: case IrOp::STR: case IrOp::LDRB: case IrOp::STRB: case IrOp::LDRH:
    case IrOp::STRH: case IrOp::LDRSB: case IrOp::LDRSH:
      exec_single_transfer(st);
      break;
    case IrOp::LDM: case IrOp::STM:
      exec_block_transfer(st);
      break;
    case IrOp::SWP: case IrOp::SWPB:
      exec_swap(st);
      break;
    case IrOp::MUL: case IrOp::MLA: case IrOp::UMULL: case IrOp::UMLAL: case IrOp::SMULL:
    case IrOp::SMLAL:
      exec_multiply(st);
      break;
    case IrOp::MRS:
      exec_mrs(st);
      break;
    case IrOp::MSR:
      exec_msr(st);
      break;
    default:
      break;
  }

  if (cycles) {
    int64_t total = int64_t{instr_cycle_base(in.op)} + st.extra;
    if (in.op2.is_reg && in.op2.shift_by_reg) total += 1;
    if (st.wrote_pc && !is_branch_op(in.op)) total += 2;
    total += bus.code_wait(pc, thumb, !next_fetch_nonsequential(in.op));
    if (st.wrote_pc) {
      const uint32_t target = state.R[15];
      total += bus.code_wait(target, state.thumb, false) + bus.code_wait(target, state.thumb, true);
    }
    total += st.prefetch;
    *cycles = total < 0 ? 0 : static_cast<uint32_t>(total);
  }

  if (st.exc_return) return StepResult::ExceptionReturn;
  if (st.wrote_pc) return StepResult::Branch;
  state.R[15] += size;
  return StepResult::Next;
}

}  // namespace armv4t
