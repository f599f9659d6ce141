// The interpreter's CPU record. Its register arrays sit at the same offsets
// as in the runtime's ArmCpuState, so converting between the two is two
// block copies and a CPSR pack or unpack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace armv4t {

// A flag byte (bit 0 N ... bit 6 T), then a mode byte; the debug commands
// read these two bytes directly. Bit-field order is the compiler's (low bit
// first here); a test pins it, and the interpreter reads the flag byte whole.
struct CPSR {
  uint8_t n : 1;
  uint8_t z : 1;
  uint8_t c : 1;
  uint8_t v : 1;
  uint8_t i : 1;
  uint8_t f : 1;
  uint8_t t : 1;
  uint8_t : 1;
  uint8_t mode : 5;
  uint8_t : 3;
};
static_assert(sizeof(CPSR) == 2, "CPSR is a flag byte and a mode byte");

struct CPUState {
  uint32_t R[16];
  CPSR cpsr;
  uint32_t r13_bank[6];
  uint32_t r14_bank[6];
  uint32_t spsr[6];  // packed ARM layout
  uint32_t usr_r8_r12[5];
  uint32_t fiq_r8_r12[5];
  bool thumb;  // the decoder to use next; kept equal to cpsr.t
};
static_assert(offsetof(CPUState, R) == 0, "the debug commands read R first");
static_assert(offsetof(CPUState, cpsr) == 64, "CPSR follows the sixteen registers");
static_assert(offsetof(CPUState, r13_bank) == 68 && offsetof(CPUState, fiq_r8_r12) == 160,
              "bank arrays at the runtime register file's offsets");

constexpr uint8_t kModeUser = 0x10;
constexpr uint8_t kModeFiq = 0x11;
constexpr uint8_t kModeIrq = 0x12;
constexpr uint8_t kModeSvc = 0x13;
constexpr uint8_t kModeAbort = 0x17;
constexpr uint8_t kModeUndefined = 0x1B;
constexpr uint8_t kModeSystem = 0x1F;

// Bank slot of a mode: FIQ 1, IRQ 2, SVC 3, ABT 4, UND 5, anything else 0.
inline unsigned bank_slot(unsigned mode) {
  switch (mode & 0x1F) {
    case kModeFiq: return 1;
    case kModeIrq: return 2;
    case kModeSvc: return 3;
    case kModeAbort: return 4;
    case kModeUndefined: return 5;
    default: return 0;
  }
}

inline bool is_user_or_system(unsigned mode) { return mode == kModeUser || mode == kModeSystem; }

// Packed layout: N 31, Z 30, C 29, V 28, I 7, F 6, T 5, mode 0-4; nothing
// else. Both groups of flags sit in the opposite bit order from the flag
// byte, so each converts through a small table of reversed bit patterns.
inline constexpr uint8_t kReversedNibble[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

inline uint32_t pack_cpsr(const CPSR& p) {
  uint8_t bytes[2];
  std::memcpy(bytes, &p, 2);
  const uint32_t flags = bytes[0];
  return uint32_t{kReversedNibble[flags & 0xF]} << 28 | uint32_t{kReversedNibble[(flags >> 4) & 7]} << 4 |
         (bytes[1] & 0x1Fu);
}

inline CPSR unpack_cpsr(uint32_t v) {
  const uint8_t bytes[2] = {
      static_cast<uint8_t>(kReversedNibble[v >> 28] | (kReversedNibble[(v >> 4) & 0xE] << 4)),
      static_cast<uint8_t>(v & 0x1F)};
  CPSR p;
  std::memcpy(&p, bytes, 2);
  return p;
}

}  // namespace armv4t
