// Emitted code against the interpreter: every operation and form in ARM and
// Thumb, each case's text built with every compiler back end into one
// library, run from several register, flag and mode states at addresses in
// every kind of memory, with and without cartridge wait states and the
// prefetch buffer, and compared field by field with one interpreter step.
#include <gtest/gtest.h>

#include <random>

#include "armv4t/decoder.h"
#include "codegen_harness.h"

namespace {

using armv4t::ArmCodegen;
using armv4t::CodegenCtx;
using armv4t::Instr;
using korvane::test::CodegenBench;
using korvane::test::OverlayCompiler;
using korvane::test::Outcome;

constexpr int kFlags = 16;  // a `set` or `vary` target: the NZCV nibble

struct Case {
  uint32_t word;
  bool thumb;
  std::vector<std::pair<int, uint32_t>> set = {};   // register (or kFlags) = value
  int vary = -1;                                    // run once per value of this register
  std::vector<uint32_t> values = {};
  std::vector<std::pair<uint32_t, uint32_t>> mem = {};  // words planted before the run
};

// Data the cases address: external and internal work RAM, the stack.
constexpr uint32_t kEw = 0x02000100u;
constexpr uint32_t kIw = 0x03000200u;
constexpr uint32_t kStack = 0x03007E00u;

const std::vector<uint32_t> kArmPcs = {0x00000100u, 0x02000400u, 0x03000400u, 0x06000400u, 0x08000400u};
const std::vector<uint32_t> kThumbPcs = {0x00000102u, 0x02000402u, 0x03000400u, 0x06000402u, 0x08000402u};
const std::vector<uint32_t> kModes = {0x10u, 0x1Fu, 0x12u, 0x13u, 0x11u};
// ROM waits 3/1 (WS0), 4/2 (WS1), 8/4 (WS2), with the prefetch buffer and without.
const std::vector<uint16_t> kWaitcnts = {0x4000u | 0x0014u | 0x0040u | 0x0100u, 0x0014u | 0x0040u | 0x0100u};
const std::vector<uint32_t> kMulValues = {0u,          0xFFu,       0x100u,      0xFFFFu,     0x10000u,
                                          0xFFFFFFu,   0x1000000u,  0xFFFFFFFFu, 0xFFFFFF00u, 0xFFFF0000u,
                                          0xFF000000u, 0x80000000u, 0xFFFFFEFFu};
const std::vector<uint32_t> kShiftCounts = {0u, 1u, 31u, 32u, 33u, 0x100u, 64u};
const std::vector<uint32_t> kAllFlags = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// ---- ARM encodings ----

constexpr uint32_t AL = 0xE0000000u;
enum Dp : uint32_t { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };
enum Sh : uint32_t { LSL, LSR, ASR, ROR };

uint32_t dp_imm(uint32_t op, bool s, unsigned rn, unsigned rd, unsigned rot, uint32_t imm8) {
  return AL | 1u << 25 | op << 21 | (s ? 1u : 0u) << 20 | rn << 16 | rd << 12 | rot << 8 | imm8;
}
uint32_t dp_sh(uint32_t op, bool s, unsigned rn, unsigned rd, unsigned rm, uint32_t sh, unsigned amount) {
  return AL | op << 21 | (s ? 1u : 0u) << 20 | rn << 16 | rd << 12 | amount << 7 | sh << 5 | rm;
}
uint32_t dp_rs(uint32_t op, bool s, unsigned rn, unsigned rd, unsigned rm, uint32_t sh, unsigned rs) {
  return AL | op << 21 | (s ? 1u : 0u) << 20 | rn << 16 | rd << 12 | rs << 8 | sh << 5 | 1u << 4 | rm;
}
uint32_t with_cond(uint32_t w, unsigned cond) { return (w & 0x0FFFFFFFu) | cond << 28; }
uint32_t single(bool load, bool byte, bool p, bool u, bool w, unsigned rn, unsigned rd, uint32_t imm12) {
  return AL | 1u << 26 | (p ? 1u : 0u) << 24 | (u ? 1u : 0u) << 23 | (byte ? 1u : 0u) << 22 | (w ? 1u : 0u) << 21 |
         (load ? 1u : 0u) << 20 | rn << 16 | rd << 12 | imm12;
}
uint32_t single_reg(bool load, bool byte, bool p, bool u, bool w, unsigned rn, unsigned rd, unsigned rm, uint32_t sh,
                    unsigned amount) {
  return single(load, byte, p, u, w, rn, rd, amount << 7 | sh << 5 | rm) | 1u << 25;
}
// sh: 1 H, 2 SB, 3 SH.
uint32_t half(bool load, unsigned sh, bool p, bool u, bool w, unsigned rn, unsigned rd, uint32_t imm8) {
  return AL | (p ? 1u : 0u) << 24 | (u ? 1u : 0u) << 23 | 1u << 22 | (w ? 1u : 0u) << 21 | (load ? 1u : 0u) << 20 |
         rn << 16 | rd << 12 | (imm8 >> 4) << 8 | 1u << 7 | sh << 5 | 1u << 4 | (imm8 & 15u);
}
uint32_t half_reg(bool load, unsigned sh, bool p, bool u, bool w, unsigned rn, unsigned rd, unsigned rm) {
  return (half(load, sh, p, u, w, rn, rd, 0) & ~(1u << 22)) | rm;
}
uint32_t block(bool load, bool p, bool u, bool s, bool w, unsigned rn, uint16_t list) {
  return AL | 4u << 25 | (p ? 1u : 0u) << 24 | (u ? 1u : 0u) << 23 | (s ? 1u : 0u) << 22 | (w ? 1u : 0u) << 21 |
         (load ? 1u : 0u) << 20 | rn << 16 | list;
}
uint32_t branch(bool link, int32_t offset) {  // offset from the instruction
  return AL | 5u << 25 | (link ? 1u : 0u) << 24 | ((static_cast<uint32_t>(offset - 8) >> 2) & 0xFFFFFFu);
}

// ---- The cases ----

std::vector<Case> arm_cases() {
  std::vector<Case> c;
  const auto add = [&](uint32_t w, std::vector<std::pair<int, uint32_t>> set = {}, int vary = -1,
                       std::vector<uint32_t> values = {}, std::vector<std::pair<uint32_t, uint32_t>> mem = {}) {
    c.push_back({w, false, std::move(set), vary, std::move(values), std::move(mem)});
  };
  // Every shifter form on a logical op with S (the carry out), an
  // arithmetic op with S and one without.
  const auto forms = [&](uint32_t op, bool s) {
    add(dp_imm(op, s, 1, 0, 0, 0x5A));
    add(dp_imm(op, s, 1, 0, 1, 0x03));  // rotated, bit 31 set
    add(dp_imm(op, s, 1, 0, 4, 0x7F));  // rotated, bit 31 clear
    for (unsigned k : {0u, 1u, 31u}) add(dp_sh(op, s, 1, 0, 2, LSL, k));
    for (uint32_t sh : {LSR, ASR})
      for (unsigned k : {1u, 31u, 0u}) add(dp_sh(op, s, 1, 0, 2, sh, k));  // 0: by 32
    for (unsigned k : {1u, 31u, 0u}) add(dp_sh(op, s, 1, 0, 2, ROR, k));   // 0: RRX
    for (uint32_t sh : {LSL, LSR, ASR, ROR}) add(dp_rs(op, s, 1, 0, 2, sh, 3), {}, 3, kShiftCounts);
  };
  forms(MOV, true);
  forms(AND, true);
  forms(ADD, true);
  forms(SUB, false);
  for (uint32_t op = AND; op <= MVN; ++op)
    for (bool s : {false, true}) {
      add(dp_imm(op, s, 1, 0, 1, 0x03));
      add(dp_sh(op, s, 1, 0, 2, LSL, 1));
      add(dp_rs(op, s, 1, 0, 2, LSR, 3), {}, 3, {0u, 1u, 32u, 33u});
    }
  // r15 as an operand and as the destination.
  add(dp_imm(ADD, false, 15, 0, 0, 4));
  add(dp_rs(ADD, false, 15, 0, 1, LSL, 2), {}, 2, {0u, 1u, 4u});
  add(dp_sh(SUB, false, 15, 0, 1, LSL, 0));
  add(dp_sh(MOV, false, 0, 0, 15, LSL, 0));
  add(dp_rs(MOV, false, 0, 0, 15, LSL, 1), {}, 1, {0u, 4u});
  add(dp_sh(MOV, false, 0, 15, 14, LSL, 0), {}, 14, {0x08000101u, 0x03000202u, 0x0000013Fu});
  add(dp_sh(MOV, false, 0, 15, 0, LSL, 0));
  add(dp_sh(ADD, false, 15, 15, 0, LSL, 0), {}, 0, {0u, 4u, 6u});
  add(dp_sh(MOV, true, 0, 15, 14, LSL, 0), {}, 14, {0x08000101u, 0x03000202u});
  add(dp_imm(SUB, true, 14, 15, 0, 4), {}, 14, {0x08000108u, 0x03000206u});
  add(dp_imm(ADD, true, 0, 15, 0, 0));
  add(dp_sh(TEQ, true, 0, 15, 1, LSL, 0));
  add(dp_imm(CMP, true, 0, 15, 0, 0));
  add(dp_sh(TST, true, 1, 15, 2, LSL, 0));
  // Multiplies at each early-termination boundary of the multiplier.
  const auto mul = [](bool acc, bool s, unsigned rd, unsigned rn, unsigned rs, unsigned rm) {
    return AL | (acc ? 1u : 0u) << 21 | (s ? 1u : 0u) << 20 | rd << 16 | rn << 12 | rs << 8 | 9u << 4 | rm;
  };
  const auto mull = [](bool sgn, bool acc, bool s, unsigned hi, unsigned lo, unsigned rs, unsigned rm) {
    return AL | 1u << 23 | (sgn ? 1u : 0u) << 22 | (acc ? 1u : 0u) << 21 | (s ? 1u : 0u) << 20 | hi << 16 |
           lo << 12 | rs << 8 | 9u << 4 | rm;
  };
  for (bool s : {false, true}) {
    const std::vector<uint32_t>& values = s ? std::vector<uint32_t>{0u, 0xFFFFFFFFu, 0x80000000u, 0x10000u} : kMulValues;
    add(mul(false, s, 0, 0, 2, 1), {}, 2, values);
    add(mul(true, s, 0, 3, 2, 1), {}, 2, values);
    for (bool sgn : {false, true})
      for (bool acc : {false, true}) add(mull(sgn, acc, s, 1, 0, 3, 2), {}, 3, values);
  }
  // Status registers, every field mask.
  add(AL | 0x010F0000u);              // mrs r0, cpsr
  add(AL | 0x014F0000u);              // mrs r0, spsr
  const std::vector<uint32_t> psr_values = {0x6ABCDE1Fu, 0x9ABCDE92u, 0x3ABCDE13u, 0xF0000011u, 0x00000010u};
  for (uint32_t mask = 0; mask < 16; ++mask) {
    add(AL | 0x0120F000u | mask << 16 | 1u, {}, 1, psr_values);  // msr cpsr_<mask>, r1
    add(AL | 0x0160F000u | mask << 16 | 1u, {}, 1, psr_values);  // msr spsr_<mask>, r1
  }
  add(AL | 0x0328F000u | 4u << 8 | 0xF0u);  // msr cpsr_f, #0xF0000000
  add(AL | 0x0321F000u | 0xD2u);            // msr cpsr_c, #0xD2
  add(AL | 0x0369F000u | 0x1Fu);            // msr spsr_fc, #0x1F
  // Single transfers: every width, addressing and alignment.
  const std::vector<uint32_t> align = {kEw, kEw + 1, kEw + 2, kEw + 3};
  struct Addressing {
    bool p, u, w;
  };
  const Addressing modes[] = {{true, true, false}, {true, true, true}, {true, false, false},
                              {true, false, true}, {false, true, false}, {false, false, false}};
  for (const Addressing& a : modes) {
    for (bool load : {false, true})
      for (bool byte : {false, true}) add(single(load, byte, a.p, a.u, a.w, 1, 0, 0x24), {}, 1, align);
    add(half(false, 1, a.p, a.u, a.w, 1, 0, 0x12), {}, 1, align);
    for (unsigned sh : {1u, 2u, 3u}) add(half(true, sh, a.p, a.u, a.w, 1, 0, 0x12), {}, 1, align);
  }
  const std::vector<std::pair<int, uint32_t>> offset = {{2, 0x10u}};
  add(single_reg(true, false, true, true, false, 1, 0, 2, LSL, 2), offset, 1, align);
  add(single_reg(true, false, true, true, false, 1, 0, 2, LSR, 0), offset, 1, align);
  add(single_reg(true, false, true, true, false, 1, 0, 2, ASR, 0), {}, 2, {0x10u, 0x80000010u}, {});
  add(single_reg(true, true, true, true, false, 1, 0, 2, ROR, 8), {{2, 0x1000u}}, 1, align);
  add(single_reg(false, false, true, true, false, 1, 0, 2, ROR, 0), {}, 2, {0x20u, 0x21u});  // rrx
  add(single_reg(false, false, true, false, true, 1, 0, 2, LSL, 0), offset, 1, align);
  add(single_reg(true, false, false, true, false, 1, 0, 2, LSL, 0), offset, 1, align);
  add(half_reg(true, 1, true, true, false, 1, 0, 2), offset, 1, align);
  add(half_reg(false, 1, false, false, false, 1, 0, 2), offset, 1, align);
  // The base also the destination or the stored register.
  for (bool load : {false, true}) {
    add(single(load, false, true, true, true, 1, 1, 4), {}, 1, align);
    add(single(load, false, false, true, false, 1, 1, 4), {}, 1, align);
    add(single(load, true, true, true, true, 1, 1, 1), {}, 1, align);
    add(half(load, 1, true, true, true, 1, 1, 2), {}, 1, align);
  }
  // r15 as base, destination (bit 1 of the loaded value set) and stored value.
  add(single(true, false, true, true, false, 15, 0, 8));
  add(single(true, false, true, false, false, 15, 0, 8));
  add(half(true, 1, true, true, false, 15, 0, 2));
  add(single(true, false, true, true, false, 1, 15, 0), {}, 1, {kEw, kEw + 4},
      {{kEw, 0x08000102u}, {kEw + 4, 0x03000207u}});
  add(single(true, false, false, true, false, 13, 15, 4), {{13, kIw}}, -1, {}, {{kIw, 0x0800010Au}});
  add(single(false, false, true, true, false, 1, 15, 4), {}, 1, align);
  // Stores that rewrite the wait-state control: the instruction's own fetch
  // is charged at the waits in force after the store.
  const std::vector<uint32_t> waitcnts = {0x4317u, 0x0000u, 0x001Bu, 0x4014u};
  add(half(false, 1, true, true, false, 0, 1, 0), {{0, 0x04000204u}}, 1, waitcnts);  // strh r1, [r0]
  add(single(false, false, true, true, false, 0, 1, 0), {{0, 0x04000204u}}, 1, waitcnts);  // str r1, [r0]
  add(block(false, false, true, false, false, 0, 0x0002), {{0, 0x04000204u}}, 1, waitcnts);  // stmia r0, {r1}
  // Swaps.
  add(AL | 0x01020091u, {}, 2, align);  // swp r0, r1, [r2]
  add(AL | 0x01420091u, {}, 2, align);  // swpb r0, r1, [r2]
  add(AL | 0x01021091u, {}, 2, align);  // swp r1, r1, [r2]
  add(AL | 0x01022091u, {}, 2, align);  // swp r2, r1, [r2]
  // Block transfers: four modes, write-back, the base in the list (lowest
  // and not), r15, empty lists.
  const std::vector<uint32_t> bases = {kIw, kEw + 2};
  for (bool load : {false, true})
    for (bool p : {false, true})
      for (bool u : {false, true})
        for (bool w : {false, true})
          for (uint16_t list : {0x000Fu, 0x0023u, 0x0060u, 0x0010u, 0x800Fu, 0x0000u, 0x8000u})
            add(block(load, p, u, false, w, 5, list), {}, 5, bases);
  for (bool p : {false, true})
    for (bool u : {false, true})
      for (bool w : {false, true}) add(block(true, p, u, true, w, 13, 0x800F), {}, 13, {kIw, kStack});
  for (bool u : {false, true}) {
    add(block(true, !u, u, true, false, 5, 0x7F00), {}, 5, bases);
    add(block(false, !u, u, true, false, 5, 0x7F00), {}, 5, bases);
    add(block(true, false, u, true, false, 5, 0x0000), {}, 5, bases);
  }
  add(block(true, false, true, false, true, 13, 0x8010), {{13, kStack}}, -1, {}, {{kStack + 4, 0x08000123u}});
  add(block(false, true, false, false, true, 13, 0x40F0), {{13, kStack}});
  // Branches.
  add(branch(false, 0x100));
  add(branch(false, -0x100));
  add(branch(false, 0));
  add(branch(true, 0x100));
  add(branch(true, 4));
  add(with_cond(branch(true, 0x40), 1), {}, kFlags, {0u, 4u});
  const std::vector<uint32_t> bx_targets = {0x08000101u, 0x08000100u, 0x03000203u, 0x02000004u, 0x00000108u};
  add(AL | 0x012FFF10u, {}, 0, bx_targets);   // bx r0
  add(AL | 0x012FFF1Eu, {}, 14, bx_targets);  // bx lr
  add(AL | 0x012FFF1Fu);                      // bx pc
  add(AL | 0x0F123456u);                      // swi
  add(with_cond(AL | 0x0F00002Au, 1), {}, kFlags, {0u, 4u});
  // Every condition against every flag value (15: never).
  for (unsigned cond = 0; cond < 16; ++cond) add(with_cond(dp_imm(ADD, false, 1, 0, 0, 1), cond), {}, kFlags, kAllFlags);
  return c;
}

std::vector<Case> thumb_cases() {
  std::vector<Case> c;
  const auto add = [&](uint32_t h, std::vector<std::pair<int, uint32_t>> set = {}, int vary = -1,
                       std::vector<uint32_t> values = {}, std::vector<std::pair<uint32_t, uint32_t>> mem = {}) {
    c.push_back({h, true, std::move(set), vary, std::move(values), std::move(mem)});
  };
  const std::vector<uint32_t> align = {kEw, kEw + 1, kEw + 2, kEw + 3};
  const std::vector<uint32_t> index = {0u, 1u, 2u, 3u};
  for (unsigned op : {0u, 1u, 2u})  // lsl, lsr, asr by 0, 1, 31
    for (unsigned k : {0u, 1u, 31u}) add(op << 11 | k << 6 | 1u << 3);
  add(0x1888u);  // add r0, r1, r2
  add(0x1A88u);  // sub r0, r1, r2
  add(0x1CC8u);  // add r0, r1, #3
  add(0x1FC8u);  // sub r0, r1, #7
  add(0x205Au);  // mov r0, #0x5a
  add(0x285Au);  // cmp r0, #0x5a
  add(0x30C8u);  // add r0, #200
  add(0x3801u);  // sub r0, #1
  for (unsigned op = 0; op < 16; ++op) {
    const uint32_t h = 0x4000u | op << 6 | 1u << 3;  // op r0, r1
    if (op == 2 || op == 3 || op == 4 || op == 7)
      add(h, {}, 1, kShiftCounts);
    else if (op == 13)
      add(h, {}, 0, kMulValues);  // the multiplier is the destination
    else
      add(h);
  }
  add(0x4440u);  // add r0, r8
  add(0x4480u);  // add r8, r0
  add(0x4540u);  // cmp r0, r8
  add(0x4680u);  // mov r8, r0
  add(0x4487u, {}, 0, {0x10u, 0x11u});  // add pc, r0
  add(0x46F7u, {}, 14, {0x08000101u, 0x03000203u});  // mov pc, lr
  add(0x4587u);  // cmp pc, r0
  add(0x4478u);  // add r0, pc
  add(0x4678u);  // mov r0, pc
  add(0x4700u, {}, 0, {0x08000101u, 0x08000100u, 0x03000202u, 0x02000005u});  // bx r0
  add(0x4770u, {}, 14, {0x08000101u, 0x03000200u});                          // bx lr
  add(0x4778u);                                                              // bx pc
  add(0x4801u);  // ldr r0, [pc, #4]
  for (uint32_t op = 0; op < 4; ++op) add(0x5000u | op << 10 | 2u << 6 | 1u << 3, {{1, kEw}}, 2, index);
  for (uint32_t op = 0; op < 4; ++op) add(0x5200u | op << 10 | 2u << 6 | 1u << 3, {{1, kEw}}, 2, index);
  add(0x6048u, {}, 1, align);  // str r0, [r1, #4]
  add(0x6848u, {}, 1, align);  // ldr r0, [r1, #4]
  add(0x7148u, {}, 1, align);  // strb r0, [r1, #5]
  add(0x7948u, {}, 1, align);  // ldrb r0, [r1, #5]
  add(0x8048u, {}, 1, align);  // strh r0, [r1, #2]
  // strh r1, [r0] into the wait-state control.
  add(0x8001u, {{0, 0x04000204u}}, 1, {0x4317u, 0x0000u, 0x001Bu, 0x4014u});
  add(0x8848u, {}, 1, align);  // ldrh r0, [r1, #2]
  add(0x9002u, {{13, kIw}});   // str r0, [sp, #8]
  add(0x9802u, {{13, kIw}});   // ldr r0, [sp, #8]
  add(0xA002u);                // add r0, pc, #8
  add(0xA802u, {{13, kIw}});   // add r0, sp, #8
  add(0xB004u);                // add sp, #16
  add(0xB084u);                // sub sp, #16
  add(0xB50Fu, {{13, kStack}});  // push {r0-r3, lr}
  add(0xB410u, {{13, kStack}});  // push {r4}
  add(0xBD03u, {{13, kStack}}, -1, {}, {{kStack + 8, 0x08000123u}});  // pop {r0, r1, pc}
  add(0xBC04u, {{13, kStack}});  // pop {r2}
  add(0xC803u, {{0, kIw}});      // ldmia r0!, {r0, r1}
  add(0xC90Cu, {{1, kIw}});      // ldmia r1!, {r2, r3}
  add(0xC003u, {{0, kIw}});      // stmia r0!, {r0, r1}
  add(0xC103u, {{1, kIw}});      // stmia r1!, {r0, r1}
  add(0xCA00u, {{2, kIw}});      // ldmia r2!, {}
  add(0xC200u, {{2, kIw}});      // stmia r2!, {}
  for (uint32_t cond = 0; cond < 14; ++cond) add(0xD00Eu | cond << 8, {}, kFlags, kAllFlags);
  add(0xDF42u);  // swi 0x42
  add(0xE01Eu);  // b +0x40
  add(0xE7DEu);  // b -0x40
  add(0xE7FEu);  // b self
  add(0xF012u);  // bl, first half
  add(0xF834u, {}, 14, {0x08012400u, 0x03000100u});  // bl, second half
  return c;
}

// A start state from a seed: random registers and banks, valid SPSRs, the
// flags random, the mode and state given.
ArmCpuState start_state(std::mt19937& rng, uint32_t mode, bool thumb, uint32_t pc) {
  ArmCpuState s{};
  for (uint32_t& r : s.R) r = rng();
  for (uint32_t& r : s.r13_bank) r = rng();
  for (uint32_t& r : s.r14_bank) r = rng();
  for (uint32_t& r : s.usr_r8_r12) r = rng();
  for (uint32_t& r : s.fiq_r8_r12) r = rng();
  for (uint32_t& r : s.spsr) r = (rng() & 0xF00000E0u) | kModes[rng() % kModes.size()];
  s.cpsr = (rng() & 0xF00000C0u) | (thumb ? 0x20u : 0u) | mode;
  s.R[15] = pc;
  return s;
}

struct Built {
  korvane::test::OverlaySet set;
  std::vector<std::vector<void (*)()>> fns;  // per case, per address
};

std::string function_name(size_t i, size_t j) { return "case_" + std::to_string(i) + "_" + std::to_string(j); }

Instr decode(const Case& k, uint32_t pc) {
  return k.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(k.word), pc) : armv4t::ArmDecoder::decode(k.word, pc);
}

std::string emit_one(const Case& k, uint32_t pc) {
  CodegenCtx ctx;
  ctx.entry = pc;
  ctx.end = pc + (k.thumb ? 2 : 4);
  ctx.thumb = k.thumb;
  ctx.is_return = false;
  return ArmCodegen::emit_instr(decode(k, pc), ctx, nullptr);
}

class Differential : public ::testing::TestWithParam<OverlayCompiler> {
 protected:
  static void SetUpTestSuite() { bench_ = new CodegenBench(); }
  static void TearDownTestSuite() {
    delete bench_;
    bench_ = nullptr;
  }

  // Builds every case's text at every address, in a few libraries at once.
  Built build(const std::vector<Case>& cases) {
    const std::vector<uint32_t>& pcs = cases.front().thumb ? kThumbPcs : kArmPcs;
    std::vector<std::pair<std::string, std::string>> functions;
    for (size_t i = 0; i < cases.size(); ++i)
      for (size_t j = 0; j < pcs.size(); ++j)
        functions.push_back({function_name(i, j),
                             korvane::test::exported_function(function_name(i, j), emit_one(cases[i], pcs[j]))});
    Built b;
    std::string error;
    if (!b.set.build(korvane::test::library_prelude(), functions, GetParam(), bench_->table(), 4, &error)) {
      ADD_FAILURE() << error.substr(0, 4000);
      return b;
    }
    b.fns.resize(cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
      for (size_t j = 0; j < pcs.size(); ++j) {
        b.fns[i].push_back(b.set.function(function_name(i, j)));
        EXPECT_NE(b.fns[i].back(), nullptr);
      }
    return b;
  }

  void run_all(const std::vector<Case>& cases) {
    Built b = build(cases);
    if (b.fns.empty()) return;
    const std::vector<uint32_t>& pcs = cases.front().thumb ? kThumbPcs : kArmPcs;
    size_t runs = 0, failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
      const Case& k = cases[i];
      for (size_t j = 0; j < pcs.size(); ++j) {
        const Instr in = decode(k, pcs[j]);
        const std::vector<uint32_t> values = k.vary < 0 ? std::vector<uint32_t>{0} : k.values;
        for (uint16_t waitcnt : kWaitcnts) {
          bench_->set_waitcnt(waitcnt);
          for (uint32_t seed = 1; seed <= 2; ++seed) {
            bench_->fill_memory(seed * 7919u + static_cast<uint32_t>(i));
            for (const auto& [a, v] : k.mem) bus_write_u32(a, v);
            bench_->checkpoint();
            std::mt19937 rng(seed * 104729u + static_cast<uint32_t>(i * 31 + j));
            for (uint32_t mode : kModes)
              for (uint32_t value : values) {
                ArmCpuState s = start_state(rng, mode, k.thumb, pcs[j]);
                for (const auto& [r, v] : k.set) {
                  if (r == kFlags)
                    s.cpsr = (s.cpsr & 0x0FFFFFFFu) | v << 28;
                  else
                    s.R[r] = v;
                }
                if (k.vary == kFlags)
                  s.cpsr = (s.cpsr & 0x0FFFFFFFu) | value << 28;
                else if (k.vary >= 0)
                  s.R[k.vary] = value;
                const Outcome e = bench_->run_emitted(b.fns[i][j], s);
                const Outcome n = bench_->run_interpreted({in}, s);
                ++runs;
                const std::string diff = korvane::test::compare_outcomes(e, n);
                if (diff.empty()) continue;
                ++failures;
                ADD_FAILURE() << std::hex << "encoding 0x" << k.word << (k.thumb ? " (Thumb)" : " (ARM)") << " at 0x"
                              << pcs[j] << " mode 0x" << mode << " waitcnt 0x" << waitcnt << std::dec << ": "
                              << armv4t::format_ir(in) << "\n"
                              << diff << "--- start\n"
                              << korvane::test::describe(Outcome{s, {}, {}, 0}) << "--- emitted\n"
                              << korvane::test::describe(e) << "--- interpreter\n"
                              << korvane::test::describe(n) << "--- text\n"
                              << emit_one(k, pcs[j]);
                break;
              }
          }
        }
      }
    }
    EXPECT_GT(runs, cases.size());
  }

  static CodegenBench* bench_;
};

CodegenBench* Differential::bench_ = nullptr;

TEST_P(Differential, ArmMatchesTheInterpreter) { run_all(arm_cases()); }

TEST_P(Differential, ThumbMatchesTheInterpreter) { run_all(thumb_cases()); }

INSTANTIATE_TEST_SUITE_P(Compilers, Differential, ::testing::ValuesIn(korvane::test::all_overlay_compilers()),
                         [](const auto& info) { return std::string(korvane::test::overlay_compiler_name(info.param)); });

}  // namespace
