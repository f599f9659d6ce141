// Condition, shift and flag helpers of translated code. They run after
// almost every guest instruction: one read and one write of cpsr each, no
// calls, and only the flags they name change.
#include "runtime/runtime_arm.h"

namespace {

// The code below counts on the ARM layout, N, Z, C, V in bits 31 to 28: nz_of copies the sign bit
// as N, and carries and overflows are shifted by 29 and 28.
constexpr uint32_t kN = CPSR_N_BIT;
constexpr uint32_t kZ = CPSR_Z_BIT;
constexpr uint32_t kC = CPSR_C_BIT;
constexpr uint32_t kV = CPSR_V_BIT;

// For each condition, bit f is set when the condition passes with NZCV = f
// (N in bit 3 of f, V in bit 0).
constexpr uint16_t cond_mask(unsigned cond) {
  // Tries all 16 flag states. Condition 0 passes when Z is set, so f = 4-7 and 12-15 give 0xF0F0;
  // condition 15 passes for none and gives 0.
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    bool pass = false;
    switch (cond) {
      case 0: pass = z; break;
      case 1: pass = !z; break;
      case 2: pass = c; break;
      case 3: pass = !c; break;
      case 4: pass = n; break;
      case 5: pass = !n; break;
      case 6: pass = v; break;
      case 7: pass = !v; break;
      case 8: pass = c && !z; break;
      case 9: pass = !c || z; break;
      case 10: pass = n == v; break;
      case 11: pass = n != v; break;
      case 12: pass = !z && n == v; break;
      case 13: pass = z || n != v; break;
      case 14: pass = true; break;
      default: pass = false; break;
    }
    if (pass) mask = static_cast<uint16_t>(mask | (1u << f));
  }
  return mask;
}

constexpr uint16_t kCondPass[16] = {
    cond_mask(0),  cond_mask(1),  cond_mask(2),  cond_mask(3),  cond_mask(4),  cond_mask(5),
    cond_mask(6),  cond_mask(7),  cond_mask(8),  cond_mask(9),  cond_mask(10), cond_mask(11),
    cond_mask(12), cond_mask(13), cond_mask(14), cond_mask(15)};

inline uint32_t nz_of(uint32_t result) { return (result & kN) | (result == 0 ? kZ : 0); }

inline uint32_t c_if(bool c) { return c ? kC : 0; }

// Writes C when asked and the shift moved anything (amount 0 keeps C).
inline void put_carry(bool set_carry, uint32_t amount, uint32_t carry) {
  if (set_carry && amount != 0) g_cpu.cpsr = (g_cpu.cpsr & ~kC) | (carry << 29);
}

}  // namespace

extern "C" {

// The top four cpsr bits pick the bit to test: condition 1 has mask 0x0F0F, so with only Z set (f
// = 4) it fails.
bool arm_cond_passes(uint32_t cond) {
  return (kCondPass[cond & 0xF] >> (g_cpu.cpsr >> 28)) & 1u;
}

void arm_set_nz(uint32_t result) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ)) | nz_of(result);
}

// Any non-zero `carry` sets C; V is kept.
void arm_set_nzc_logic(uint32_t result, uint32_t carry) {
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ | kC)) | nz_of(result) | c_if(carry != 0);
}

// `result` must be a + b cut to 32 bits. A sum that wrapped is below a: 0xFFFFFFFF + 1 gives 0,
// setting C and Z. V needs operands of equal sign and a result of the other: 0x7FFFFFFF + 1 sets V
// and N.
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  const uint32_t v = ((a ^ result) & ~(a ^ b)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ | kC | kV)) | nz_of(result) | c_if(result < a) | (v << 28);
}

void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  // The 64-bit sum is needed because result < a misses a case: with b = 0xFFFFFFFF and carry_in =
  // 1 the result equals a, yet it carried.
  const uint64_t sum = uint64_t{a} + b + carry_in;
  const uint32_t v = ((a ^ result) & ~(a ^ b)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ | kC | kV)) | nz_of(result) |
               (static_cast<uint32_t>(sum >> 32) & 1u) << 29 | (v << 28);
}

// C means no borrow: 5 - 5 sets C and Z, while 3 - 5 clears C and sets N. V needs operands of
// different sign and a result whose sign differs from a's, as in 0x80000000 - 1.
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  const uint32_t v = ((a ^ b) & (a ^ result)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ | kC | kV)) | nz_of(result) | c_if(a >= b) | (v << 28);
}

void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  // Subtraction as a + ~b + carry_in, where carry_in = 1 means no borrow is pending. The
  // complement is taken in 32 bits, so bit 32 of the sum is the carry: 5 - 5 with carry_in 0 gives
  // 0xFFFFFFFF and C clear.
  const uint64_t sum = uint64_t{a} + uint32_t{~b} + carry_in;
  const uint32_t v = ((a ^ b) & (a ^ result)) >> 31;
  g_cpu.cpsr = (g_cpu.cpsr & ~(kN | kZ | kC | kV)) | nz_of(result) |
               (static_cast<uint32_t>(sum >> 32) & 1u) << 29 | (v << 28);
}

// C is the last bit shifted out: 0x80000001 by 1 gives 2 with C set. Amounts of 32 and more have
// their own branch because C++ leaves such shifts undefined; at 32 the last bit out is bit 0,
// beyond that it is 0.
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, bool set_carry) {
  uint32_t result, carry;
  if (amount == 0) {
    result = value, carry = 0;
  } else if (amount < 32) {
    result = value << amount, carry = (value >> (32 - amount)) & 1u;
  } else {
    result = 0, carry = amount == 32 ? (value & 1u) : 0;
  }
  put_carry(set_carry, amount, carry);
  return result;
}

// An amount of 0 means no shift here, so a caller translating the ARM immediate form, where 0
// encodes 32, has to pass 32.
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, bool set_carry) {
  uint32_t result, carry;
  if (amount == 0) {
    result = value, carry = 0;
  } else if (amount < 32) {
    result = value >> amount, carry = (value >> (amount - 1)) & 1u;
  } else {
    result = 0, carry = amount == 32 ? (value >> 31) : 0;
  }
  put_carry(set_carry, amount, carry);
  return result;
}

uint32_t arm_shift_asr(uint32_t value, uint32_t amount, bool set_carry) {
  uint32_t result, carry;
  if (amount == 0) {
    result = value, carry = 0;
  } else if (amount < 32) {
    result = static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    carry = (value >> (amount - 1)) & 1u;
  } else {
    // From 32 on, result and carry are all sign: 0x80000000 by 40 gives 0xFFFFFFFF with C set.
    result = static_cast<uint32_t>(static_cast<int32_t>(value) >> 31), carry = value >> 31;
  }
  put_carry(set_carry, amount, carry);
  return result;
}

uint32_t arm_shift_ror(uint32_t value, uint32_t amount, bool set_carry) {
  // A multiple of 32 leaves the value whole, and the r test avoids an undefined shift by 32.
  // put_carry gets the full amount, so rotating by 32 still writes C from bit 31, while 0 keeps
  // it.
  const uint32_t r = amount & 31;
  const uint32_t result = r ? (value >> r) | (value << (32 - r)) : value;
  put_carry(set_carry, amount, result >> 31);
  return result;
}

}  // extern "C"
