// The shifter, the adder and the flag and condition helpers the
// interpreter's handlers share.
#pragma once

#include <cstdint>
#include <cstring>

#include "armv4t/cpu_state.h"
#include "armv4t/instr.h"

namespace armv4t::detail {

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
inline ShiftOut do_shift(uint32_t v, ShiftType type, uint32_t amount, bool immediate_form, uint32_t carry_in) {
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
inline AluOut sub_with_carry(uint32_t a, uint32_t b, uint32_t carry_in) { return add_with_carry(a, ~b, carry_in); }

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
  set_flag_byte(p, (flag_byte(p) & ~15u) | (o.value >> 31) | (o.value == 0 ? 2u : 0u) | (o.carry << 2) |
                       (o.overflow << 3));
}

// For each condition, bit f is set when it passes with the flag nibble f
// (N bit 0, Z bit 1, C bit 2, V bit 3).
constexpr uint16_t cond_mask(unsigned cond) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 1, z = f & 2, c = f & 4, v = f & 8;
    const bool pass[16] = {z,      !z,      c,      !c,     n,            !n,          v,    !v,
                           c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
    if (pass[cond]) mask = static_cast<uint16_t>(mask | (1u << f));
  }
  return mask;
}

inline constexpr uint16_t kCondPass[16] = {
    cond_mask(0),  cond_mask(1),  cond_mask(2),  cond_mask(3),  cond_mask(4),  cond_mask(5),
    cond_mask(6),  cond_mask(7),  cond_mask(8),  cond_mask(9),  cond_mask(10), cond_mask(11),
    cond_mask(12), cond_mask(13), cond_mask(14), cond_mask(15)};

inline bool cond_passes(Cond cond, const CPSR& p) {
  const auto c = static_cast<unsigned>(cond);
  return c < 16 && ((kCondPass[c] >> (flag_byte(p) & 15u)) & 1u);
}

}  // namespace armv4t::detail
