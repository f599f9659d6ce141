// The emitter's text where its format is fixed: frames, cycle expressions,
// the shifter lines, r15 operands and the direct-branch forms. What the text
// does is checked by running it (tests/selfheal/codegen_diff_test.cpp).
#include "armv4t/arm_codegen.h"

#include <gtest/gtest.h>

#include <sstream>

#include "armv4t/decoder.h"

namespace {

using armv4t::ArmCodegen;
using armv4t::CodegenCtx;
using armv4t::Instr;

// The tables start from real instruction words, so the emitter sees what the decoder produces. The
// address matters as much as the word: branch targets, r15 operands, fetch costs and the names of
// the emitted locals derive from it.
Instr arm(uint32_t word, uint32_t pc) { return armv4t::ArmDecoder::decode(word, pc); }
Instr thumb(uint16_t half, uint32_t pc) { return armv4t::ThumbDecoder::decode(half, pc); }
// Replaces the decoded condition and keeps everything else. This gives a Thumb load a condition
// that its 16-bit encoding has no field for, and turns one ARM add into its GE form without a
// second encoding.
Instr with_cond(Instr in, armv4t::Cond cond) {
  in.cond = cond;
  return in;
}

// A context for a function [entry, end) in the instruction's state.
CodegenCtx function(uint32_t entry, uint32_t end, bool is_thumb) {
  // The idle, jump and name tables stay as CodegenCtx initialises them; the with_ helpers below
  // add one at a time, so a row shows the effect of a single table.
  CodegenCtx ctx;
  ctx.entry = entry;
  ctx.end = end;
  ctx.thumb = is_thumb;
  return ctx;
}

// Holds the address of the branch instruction itself, not of the loop head it goes back to.
const std::unordered_set<uint32_t> kIdle = {0x08000100u};
// Maps the address of a bl to the target it jumps to. For a Thumb pair the key is the second half,
// here 0x08000102. The mapped target replaces the encoded one: the ARM word used with it encodes
// 0x08000200, but the emitted jump goes to 0x08000180.
const std::unordered_map<uint32_t, uint32_t> kBlJumps = {{0x08000100u, 0x08000180u}, {0x08000102u, 0x08000020u}};
// The key is the address shifted left by one with a low bit below it, which is 0 for the ARM
// function named here. The shift is done in 64 bits so that the top address bit is not lost.
const std::unordered_map<uint64_t, std::string> kNames = {{(uint64_t{0x08001000u} << 1) | 0, "func_08001000"}};

// Takes the context by value, so kRom itself stays without the table. Only a pointer is stored,
// which is why the tables are constants that outlive every context.
CodegenCtx with_idle(CodegenCtx c) {
  c.idle_backedges = &kIdle;
  return c;
}
CodegenCtx with_jumps(CodegenCtx c) {
  c.bl_jumps = &kBlJumps;
  return c;
}
CodegenCtx with_names(CodegenCtx c) {
  c.names = &kNames;
  return c;
}

// One instruction, the context it is emitted in, and what its text must and must not hold. The
// expected lines need not be adjacent, so a row names just the lines it is about; a row with no
// lines rests on the absent list alone.
struct Golden {
  const char* what;
  Instr in;
  CodegenCtx ctx;
  std::vector<std::string> lines;   // each appears as a whole line, in this order
  // Matched as substrings, so a prefix such as _cyc_ rules out that variable for every address.
  std::vector<std::string> absent;  // none of these appears anywhere
};

// getline drops the line ends, so the expected lines are written without them but with their full
// indentation. A final newline does not produce an extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// The end is exclusive: a bl to 0x08000200 leaves this function, while 0x08000040 and 0x08000180
// lie inside it.
const CodegenCtx kRom = function(0x08000000u, 0x08000200u, false);
const CodegenCtx kRomThumb = function(0x08000000u, 0x08000200u, true);

// Emitted locals carry the instruction's address, so the text of several instructions can share
// one C function without name clashes. The index into g_runtime_waits is the top byte of the
// address, 0x08000000 >> 24 = 8; s and n pick the sequential or non-sequential wait, 16 or 32 the
// fetch width. Where the wait is fixed it is folded into the number: an ARM fetch from video RAM
// gives 1 + 1 = 2u.
std::vector<Golden> goldens() {
  // The shift-type field of a register shift has two bits, which cover LSL, LSR, ASR and ROR. RRX
  // comes only from an immediate form, so this combination has to be made by hand from a decoded
  // LSL by r3.
  const Instr rrx_by_register = [] {
    Instr in = arm(0xE0810312u, 0x03000000u);  // add r0, r1, r2, lsl r3
    in.op2.shift = armv4t::ShiftType::RRX;
    return in;
  }();
  // Branch words can be checked by hand. 0xEA00001E at 0x08000100 holds 0x1E words, 0x78 bytes,
  // from pc + 8: 0x08000108 + 0x78 = 0x08000180. 0xEAFFFFCE holds -50 words, -0xC8 bytes, and
  // gives 0x08000040. Both lie inside kRom, yet just the backward one becomes a goto. For the
  // Thumb pair, 0xF012 puts 0x08000104 + 0x12000 into r14, and 0xF834 adds 0x34 * 2 = 0x68 to
  // whatever r14 holds then.
  return {
      {"condition 14 in internal RAM",
       arm(0xE2810001u, 0x03000000u),  // add r0, r1, #1
       function(0x03000000u, 0x03000004u, false),
       {"    g_cpu.R[15] = 0x03000000u;", "    if (runtime_should_yield()) return;",
        "    if (g_runtime_insn_trace) runtime_insn_fp();", "    uint32_t _cyc_03000000 = 1u;",
        "    uint32_t _rn_03000000 = g_cpu.R[1];", "    uint32_t _r_03000000;",
        "    _r_03000000 = _rn_03000000 + 0x00000001u;", "    g_cpu.R[0] = _r_03000000;",
        "    g_cpu.R[15] = 0x03000004u;", "    runtime_tick(_cyc_03000000);"},
       {"arm_cond_passes", "        "}},
      {"the same in the cartridge ROM",
       arm(0xE2810001u, 0x08000000u),
       kRom,
       {"    uint32_t _cyc_08000000 = 1u + (uint32_t)g_runtime_waits.s32[8];"},
       {}},
      {"a conditional Thumb load at 0x08001234",
       with_cond(thumb(0x6808u, 0x08001234u), armv4t::Cond::EQ),  // ldr r0, [r1]
       function(0x08001234u, 0x08001236u, true),
       {"    uint32_t _cyc_08001234 = 1u + (uint32_t)g_runtime_waits.s16[8];", "    if (arm_cond_passes(0x0u)) {",
        "        _cyc_08001234 = 2u + (uint32_t)g_runtime_waits.n16[8];", "    }"},
       {}},
      {"ARM in video RAM folds the wait", arm(0xE2810001u, 0x06000000u), function(0x06000000u, 0x06000004u, false),
       {"    uint32_t _cyc_06000000 = 2u;"}, {}},
      {"Thumb in video RAM has none", thumb(0x1C48u, 0x06000000u), function(0x06000000u, 0x06000002u, true),
       {"    uint32_t _cyc_06000000 = 1u;"}, {}},
      {"condition 10 in lower-case hexadecimal", with_cond(arm(0xE2810001u, 0x03000000u), armv4t::Cond::GE),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _cyc_03000000 = 1u;", "    if (arm_cond_passes(0xau)) {", "        _cyc_03000000 = 1u;",
        "        g_cpu.R[0] = _r_03000000;", "    }", "    g_cpu.R[15] = 0x03000004u;"},
       {}},
      {"condition 15: no yield check, no cycle variable",
       arm(0xF2810001u, 0x08000000u),
       kRom,
       {"    /* cond NV: never executes */", "    g_cpu.R[15] = 0x08000000u;",
        "    if (g_runtime_insn_trace) runtime_insn_fp();", "    g_cpu.R[15] = 0x08000004u;",
        "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);"},
       {"runtime_should_yield", "_cyc_"}},
      {"undefined instruction",
       arm(0xE7F000F0u, 0x03000010u),
       function(0x03000010u, 0x03000014u, false),
       {"    /* undefined instruction at 0x3000010 */", "    runtime_unimplemented_op(\"undefined\", 0x03000010u);",
        "    return;"},
       {"g_cpu", "_cyc_"}},
      {"register shift by register, spacing",
       arm(0xE0810312u, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _cyc_03000000 = 2u;", "    uint32_t _rm_03000000 = g_cpu.R[2];",
        "    uint32_t _cnt_03000000 = (g_cpu.R[3]) & 0xFFu;",
        "    if (_cnt_03000000 == 0)      { _op2_03000000 = _rm_03000000; _co_03000000 = cpsr_c(); }",
        "    else if (_cnt_03000000 < 32) { _op2_03000000 = _rm_03000000 << _cnt_03000000; _co_03000000 = "
        "(_rm_03000000 >> (32u - _cnt_03000000)) & 1u; }",
        "    else if (_cnt_03000000 == 32){ _op2_03000000 = 0u; _co_03000000 = _rm_03000000 & 1u; }",
        "    else                                { _op2_03000000 = 0u; _co_03000000 = 0u; }"},
       {}},
      {"ROR by register",
       arm(0xE1A00372u, 0x03000000u),  // mov r0, r2, ror r3
       function(0x03000000u, 0x03000004u, false),
       {"    else { uint32_t _n = _cnt_03000000 & 31u; if (_n == 0) { _op2_03000000 = _rm_03000000; _co_03000000 = "
        "(_rm_03000000 >> 31) & 1u; } else { _op2_03000000 = (_rm_03000000 >> _n) | (_rm_03000000 << (32u - _n)); "
        "_co_03000000 = (_op2_03000000 >> 31) & 1u; } }"},
       {"_rn_03000000"}},
      {"RRX by register is a stub", rrx_by_register, function(0x03000000u, 0x03000004u, false),
       {"    runtime_unimplemented_op(\"reg-shift RRX\", 0x3000000u);", "    _op2_03000000 = 0u; _co_03000000 = 0u;"},
       {}},
      {"ARM r15 operand reads pc + 8", arm(0xE28F0004u, 0x03000000u), function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _rn_03000000 = 0x03000008u;"}, {}},
      {"ARM r15 operand with a register shift reads pc + 12", arm(0xE08F0211u, 0x03000000u),
       function(0x03000000u, 0x03000004u, false), {"    uint32_t _rn_03000000 = 0x0300000Cu;"}, {}},
      {"Thumb add r0, pc, #8 reads the aligned pc + 4", thumb(0xA002u, 0x03000002u),
       function(0x03000002u, 0x03000004u, true), {"    uint32_t _rn_03000002 = 0x03000006u & ~3u;"}, {}},
      {"mov pc, lr checks the call-return stack",
       arm(0xE1A0F00Eu, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _cyc_03000000 = 3u;", "    uint32_t _pc_03000000 = _r_03000000 & ~3u;",
        "    _cyc_03000000 += runtime_refill_cycles(_pc_03000000, 0u);", "    runtime_tick(_cyc_03000000);",
        "    if (runtime_call_should_return(_pc_03000000)) return;", "    KORVANE_TAIL_DISPATCH(_pc_03000000);"},
       {}},
      {"mov pc, r0 does not", arm(0xE1A0F000u, 0x03000000u), function(0x03000000u, 0x03000004u, false), {},
       {"runtime_call_should_return"}},
      {"a forward b leaves by tail dispatch",
       arm(0xEA00001Eu, 0x08000100u),  // b 0x08000180
       kRom,
       {"    g_cpu.R[15] = 0x08000180u;",
        "    _cyc_08000100 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];",
        "    runtime_tick(_cyc_08000100);", "    KORVANE_TAIL_DISPATCH(0x08000180u);"},
       {"goto"}},
      {"a backward b is a goto",
       arm(0xEAFFFFCEu, 0x08000100u),  // b 0x08000040
       kRom,
       {"    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000100u, 0x08000040u, 0u, "
        "0u);",
        "    runtime_tick(_cyc_08000100);", "    goto L_08000040;"},
       {"runtime_idle_backedge"}},
      {"an idle backward b calls the idle detector first",
       arm(0xEAFFFFCEu, 0x08000100u),
       with_idle(kRom),
       {"    runtime_tick(_cyc_08000100);", "    runtime_idle_backedge(0x08000040u);", "    goto L_08000040;"},
       {}},
      {"b to the entry from the entry returns",
       arm(0xEAFFFFFEu, 0x08000000u),
       kRom,
       {"    runtime_tick(_cyc_08000000);", "    return;"},
       {"KORVANE_TAIL_DISPATCH", "goto"}},
      {"bl to the next instruction only sets r14 and r15",
       arm(0xEBFFFFFFu, 0x08000100u),
       kRom,
       {"    g_cpu.R[14] = 0x08000104u;", "    g_cpu.R[15] = 0x08000104u;",
        "    _cyc_08000100 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];",
        "    g_cpu.R[15] = 0x08000104u;", "    runtime_tick(_cyc_08000100);"},
       {"runtime_call_push_return", "runtime_dispatch"}},
      {"a bl call pushes, ticks and dispatches",
       arm(0xEB00003Eu, 0x08000100u),  // bl 0x08000200
       kRom,
       {"    g_cpu.R[14] = 0x08000104u;", "    g_cpu.R[15] = 0x08000200u;",
        "    runtime_call_push_return(0x08000104u);", "    runtime_tick(_cyc_08000100);", "    _cyc_08000100 = 0u;",
        "    runtime_dispatch(0x08000200u);",
        "    if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }"},
       {}},
      {"a bl in bl_jumps is a jump that keeps r14",
       arm(0xEB00003Eu, 0x08000100u),
       with_jumps(kRom),
       {"    g_cpu.R[14] = 0x08000104u;", "    g_cpu.R[15] = 0x08000180u;", "    runtime_tick(_cyc_08000100);",
        "    KORVANE_TAIL_DISPATCH(0x08000180u);"},
       {"runtime_call_push_return"}},
      {"a Thumb pair whose second half is in bl_jumps",
       thumb(0xF834u, 0x08000102u),
       with_jumps(kRomThumb),
       {"    g_cpu.R[14] = 0x08000105u;", "    g_cpu.R[15] = 0x08000020u;",
        "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000102u, 0x08000020u, 0u, "
        "0u);",
        "    goto L_08000020;"},
       {"runtime_call_push_return", "_blt_"}},
      {"a Thumb second half computes its target from r14",
       thumb(0xF834u, 0x08000102u),
       kRomThumb,
       {"    uint32_t _blt_08000102 = (g_cpu.R[14] + 0x00000068u) & ~1u;", "    g_cpu.R[14] = 0x08000105u;",
        "    g_cpu.R[15] = _blt_08000102;", "    runtime_call_push_return(0x08000104u);",
        "    _cyc_08000102 += runtime_refill_cycles(_blt_08000102, 1u);", "    runtime_tick(_cyc_08000102);",
        "    _cyc_08000102 = 0u;", "    runtime_dispatch(_blt_08000102);",
        "    if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }"},
       {}},
      {"the first Thumb half", thumb(0xF012u, 0x08000100u), kRomThumb,
       {"    uint32_t _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.s16[8];", "    g_cpu.R[14] = 0x08012104u;"}, {}},
      {"a named call goes straight to the function",
       arm(0xEB0003BEu, 0x08000100u),  // bl 0x08001000
       with_names(kRom),
       {"    runtime_call_push_return(0x08000104u);", "    func_08001000();"},
       {"runtime_dispatch"}},
      {"a named jump is a tail call", arm(0xEA0003BEu, 0x08000100u), with_names(kRom),
       {"    KORVANE_TAIL_CALL(func_08001000);"}, {}},
      {"a Thumb branch into the ROM reads both halfword waits", thumb(0xE01Eu, 0x08000100u), kRomThumb,
       {"    _cyc_08000100 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];"}, {}},
      {"an ARM branch into video RAM adds 2", arm(0xEA00001Eu, 0x06000100u), function(0x06000000u, 0x06000200u, false),
       {"    _cyc_06000100 += 2u;"}, {}},
      {"a Thumb branch into video RAM adds nothing", thumb(0xE01Eu, 0x06000100u),
       function(0x06000000u, 0x06000200u, true), {}, {"_cyc_06000100 +="}},
      {"a branch into internal RAM adds nothing", arm(0xEA00001Eu, 0x03000100u),
       function(0x03000000u, 0x03000200u, false), {}, {"_cyc_03000100 +="}},
      {"bx lr checks the call-return stack",
       arm(0xE12FFF1Eu, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _bxt_03000000 = g_cpu.R[14];", "    g_cpu.R[15] = _bxt_03000000 & ~1u;",
        "    if (_bxt_03000000 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;",
        "    _cyc_03000000 += runtime_refill_cycles(_bxt_03000000 & ~1u, _bxt_03000000 & 1u);",
        "    if (runtime_call_should_return(g_cpu.R[15])) return;",
        "    KORVANE_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_03000000);"},
       {}},
      {"bx r0 does not", arm(0xE12FFF10u, 0x03000000u), function(0x03000000u, 0x03000004u, false), {},
       {"runtime_call_should_return"}},
      {"swi charges only the failed-condition cost",
       arm(0xEF000012u, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _cyc_03000000 = 1u;", "    g_cpu.R[15] = 0x03000004u;", "    KORVANE_TAIL_SWI(0x00000012u);"},
       {}},
      {"an empty ldm is charged as a pc write",
       arm(0xE8900000u, 0x03000000u),  // ldm r0, {}
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _cyc_03000000 = 4u;", "    uint32_t _a_03000000 = _b_03000000;",
        "    uint32_t _fb_03000000 = _b_03000000 + 0x40u;", "    g_cpu.R[15] = _pc_03000000 & ~3u;",
        "    KORVANE_TAIL_DISPATCH(g_cpu.R[15]);"},
       {"runtime_call_should_return"}},
      {"a decrement-after empty store starts 0x3C below", arm(0xE8000000u, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    uint32_t _a_03000000 = _b_03000000 - 0x3Cu;", "    bus_write_u32(_a_03000000 & ~3u, 0x0300000Cu);"}, {}},
      // A store's prefetch correction and its own fetch wait come after its
      // writes, which may have rewritten the wait-state control.
      {"stmdb sp!, {r4-r7, lr}",
       arm(0xE92D40F0u, 0x08000000u),
       kRom,
       {"    uint32_t _cyc_08000000 = 1u;", "    uint32_t _a_08000000 = _b_08000000 - 20u;",
        "    uint32_t _fb_08000000 = _b_08000000 - 20u;",
        "    _ba_08000000 += runtime_mem_cycles(_a_08000000 & ~3u, 4u, 0u);",
        "    bus_write_u32(_a_08000000 & ~3u, g_cpu.R[14]);",
        "    _cyc_08000000 += runtime_prefetch_adjust(_ba_08000000, _lo_08000000, 0x08000000u, 0u);",
        "    g_cpu.R[13] = _fb_08000000;", "    _cyc_08000000 += (uint32_t)g_runtime_waits.n32[8];",
        "    runtime_tick(_cyc_08000000);"},
       {}},
      {"pop {r4, pc} loads pc last and checks the call-return stack",
       thumb(0xBD10u, 0x08000000u),
       kRomThumb,
       {"    g_cpu.R[15] = _pc_08000000 & ~1u;", "    g_cpu.R[13] = _fb_08000000;",
        "    _cyc_08000000 += runtime_refill_cycles(g_cpu.R[15], 1u);",
        "    if (runtime_call_should_return(g_cpu.R[15])) return;", "    KORVANE_TAIL_DISPATCH(g_cpu.R[15]);"},
       {}},
      {"ldr pc, [sp], #4 writes the base back first",
       arm(0xE49DF004u, 0x03000000u),
       function(0x03000000u, 0x03000004u, false),
       {"    if (13u != 15u) g_cpu.R[13] = _post_03000000;", "    g_cpu.R[15] = _v_03000000 & ~3u;",
        "    KORVANE_TAIL_DISPATCH(_v_03000000 & ~3u);"},
       {}},
      {"a Thumb literal load aligns its base", thumb(0x4801u, 0x08000102u), kRomThumb,
       {"    uint32_t _base_08000102 = 0x08000106u & ~3u;",
        "    _cyc_08000102 += runtime_prefetch_adjust(_mc_08000102 + 1u, _ea_08000102, 0x08000102u, 1u);"},
       {}},
      {"str pc stores pc + 12", arm(0xE5810004u | 0xF000u, 0x03000000u), function(0x03000000u, 0x03000004u, false),
       {"    bus_write_u32(_ea_03000000 & ~3u, 0x0300000Cu);"}, {"runtime_prefetch_adjust"}},
      {"the Thumb multiply takes its cycles from the destination", thumb(0x4348u, 0x03000000u),
       function(0x03000000u, 0x03000002u, true),
       {"    uint32_t _mw_03000000 = runtime_mul_cycles(g_cpu.R[0], 1u, 0u);", "    _cyc_03000000 += _mw_03000000;"},
       {}},
      {"smulls sets N from bit 63", arm(0xE0D10392u, 0x08000000u), kRom,
       {"    _cyc_08000000 += runtime_prefetch_adjust(_mw_08000000, 0u, 0x08000000u, 0u);",
        "    { uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if ((uint64_t)_p_08000000 >> 63) _c |= "
        "CPSR_N_BIT; if (_p_08000000 == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }"},
       {}},
  };
}

// Looks for the wanted lines in order within the emitted text. Extra lines between them pass
// unnoticed, which the whole-text comparisons in the next test make up for.
TEST(ArmCodegenGolden, Table) {
  for (const Golden& g : goldens()) {
    // Starts as true, so the check below also proves that emit_instr writes false and does not
    // just leave the flag alone.
    bool unimplemented = true;
    const std::string text = ArmCodegen::emit_instr(g.in, g.ctx, &unimplemented);
    // This holds for the undefined-instruction and RRX rows too. Their text calls
    // runtime_unimplemented_op when run, but that does not count as an instruction the emitter
    // lacks; the BLX test below shows one that does.
    EXPECT_FALSE(unimplemented) << g.what;
    const std::vector<std::string> lines = split_lines(text);
    size_t at = 0;
    // The position is carried from one wanted line to the next, and that is what enforces the
    // order. Taking the earliest match each time leaves the most text for the lines that follow,
    // so a valid order is always found.
    for (const std::string& want : g.lines) {
      while (at < lines.size() && lines[at] != want) ++at;
      EXPECT_LT(at, lines.size()) << g.what << ": missing (or out of order) line\n" << want << "\nin\n" << text;
      // Once a line is missing the search stands at the end and each later line would fail as
      // well, so the first failure is the only one reported for the row.
      if (at >= lines.size()) break;
      // Steps past the match so that a line listed twice must appear twice. The bl to the next
      // instruction relies on this: it lists the write of 0x08000104 to r15 both before and after
      // the cycle line.
      ++at;
    }
    // Runs even after a missing line, so one failing row can report both kinds of mismatch.
    for (const std::string& bad : g.absent)
      EXPECT_EQ(text.find(bad), std::string::npos) << g.what << ": unexpected \"" << bad << "\" in\n" << text;
  }
}

// Each frame shape, whole.
TEST(ArmCodegenGolden, FrameShapesWhole) {
  // r15 is set to the instruction's own address before the yield check, so a return at that point
  // leaves the guest at an instruction that has not run yet. It moves to 0x03000004 after the
  // result is written, and the cycles are charged last. The null third argument shows that a
  // caller may leave the flag out.
  EXPECT_EQ(ArmCodegen::emit_instr(arm(0xE2810001u, 0x03000000u), function(0x03000000u, 0x03000004u, false), nullptr),
            "    g_cpu.R[15] = 0x03000000u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_03000000 = 1u;\n"
            "    uint32_t _rn_03000000 = g_cpu.R[1];\n"
            "    uint32_t _r_03000000;\n"
            "    _r_03000000 = _rn_03000000 + 0x00000001u;\n"
            "    g_cpu.R[0] = _r_03000000;\n"
            "    g_cpu.R[15] = 0x03000004u;\n"
            "    runtime_tick(_cyc_03000000);\n");
  // An instruction that never executes still costs its fetch, so the tick takes the cost
  // expression directly, without a local, and r15 still moves on by 4.
  EXPECT_EQ(ArmCodegen::emit_instr(arm(0xF2810001u, 0x08000000u), kRom, nullptr),
            "    /* cond NV: never executes */\n"
            "    g_cpu.R[15] = 0x08000000u;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    g_cpu.R[15] = 0x08000004u;\n"
            "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n");
  // The context covers the ROM while the instruction sits at 0x03000010, and the text follows the
  // instruction's address. The emitted comment prints that address without padding, the call with
  // eight digits. No r15 write and no tick come before the return.
  EXPECT_EQ(ArmCodegen::emit_instr(arm(0xE7F000F0u, 0x03000010u), kRom, nullptr),
            "    /* undefined instruction at 0x3000010 */\n"
            "    runtime_unimplemented_op(\"undefined\", 0x03000010u);\n"
            "    return;\n");
}

TEST(ArmCodegenGolden, UnimplementedStubSetsTheFlag) {
  Instr in = arm(0xE2810001u, 0x03000000u);
  // ARMv4T has no BLX, so the operation is set by hand on a decoded add to reach the emitter's
  // fallback.
  in.op = armv4t::IrOp::BLX;
  // Starts as false, the opposite of the table test, so a true afterwards must come from
  // emit_instr.
  bool unimplemented = false;
  const std::string text = ArmCodegen::emit_instr(in, function(0x03000000u, 0x03000004u, false), &unimplemented);
  EXPECT_TRUE(unimplemented);
  // The return must directly follow the call, so the emitted function does not run on past the
  // gap. The search allows for frame lines before the stub.
  EXPECT_NE(text.find("    runtime_unimplemented_op(\"blx\", 0x03000000u);\n    return;\n"), std::string::npos) << text;
}

// The flags after the address are Thumb state and then sequential access: true, false selects n16,
// and false, true selects s32. Memory whose wait can change at run time yields a table lookup,
// other memory a plain number.
TEST(ArmCodegenGolden, Helpers) {
  // The top byte here is 16, past the last region, and gives a constant zero instead of an index
  // beyond the table.
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x10000000u, false, true), "0u");
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x02000000u, true, false), "(uint32_t)g_runtime_waits.n16[2]");
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x0E000000u, false, true), "(uint32_t)g_runtime_waits.s32[14]");
  // Region 14 is the last one looked up; 15 already gives zero.
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x0F000000u, false, true), "0u");
  // Palette memory has a 16-bit bus, so a 32-bit ARM fetch needs a second access and waits 1,
  // while a Thumb fetch fits in one. Object memory at 0x07000000 is 32 bits wide and adds nothing
  // for either.
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x05000000u, false, true), "1u");
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x05000000u, true, true), "0u");
  EXPECT_EQ(ArmCodegen::fetch_wait_expr(0x07000000u, false, true), "0u");
  // Two known numbers are added at once, 2 + 1 = 3u. In the cartridge ROM the wait is read when
  // the code runs, so the sum stays an expression.
  EXPECT_EQ(ArmCodegen::cost_with_fetch(2, 0x06000000u, false, false), "3u");
  EXPECT_EQ(ArmCodegen::cost_with_fetch(2, 0x08000000u, true, false), "2u + (uint32_t)g_runtime_waits.n16[8]");
  // Eight upper-case digits with the leading zero kept, so a name has the same width for every
  // address.
  EXPECT_EQ(ArmCodegen::cyc_var_for(arm(0xE2810001u, 0x0800ABCDu)), "_cyc_0800ABCD");
  // In Thumb state r15 reads as pc + 4, 0x03000002 + 4 = 0x03000006, as a constant and not yet
  // aligned. Forms that need a word-aligned base add the & ~3u themselves, as the Thumb add and
  // literal-load rows show.
  EXPECT_EQ(ArmCodegen::read_reg_expr(15, thumb(0x1C48u, 0x03000002u)), "0x03000006u");
  EXPECT_EQ(ArmCodegen::read_reg_expr(7, arm(0xE2810001u, 0x03000000u)), "g_cpu.R[7]");
  // Region 14 has waits in the table, as seen above, but gets no prefetch correction; the result
  // is an empty string that callers can append as it stands.
  EXPECT_EQ(ArmCodegen::prefetch_adjust_stmt(arm(0xE2810001u, 0x0E000000u), "1u", "0u", "    "), "");
  // A block without instructions gives no text at all, not an empty frame.
  const armv4t::BlockCode empty = ArmCodegen::emit_block({}, kRom);
  EXPECT_EQ(empty.code, "");
  EXPECT_FALSE(empty.unimplemented);
  EXPECT_EQ(empty.count, 0u);
}

TEST(ArmCodegenGolden, BlockConcatenatesAndOrsTheFlags) {
  // The gap comes second, after an instruction that does emit properly, so the block's flag must
  // be collected from its members and not taken from the first.
  Instr gap = arm(0xE2810001u, 0x03000004u);
  gap.op = armv4t::IrOp::BLX;
  const std::vector<Instr> instrs = {arm(0xE2810001u, 0x03000000u), gap};
  const CodegenCtx ctx = function(0x03000000u, 0x03000008u, false);
  const armv4t::BlockCode b = ArmCodegen::emit_block(instrs, ctx);
  // The gap is counted as well: count is the number of instructions in the block, not of those
  // that were implemented.
  EXPECT_EQ(b.count, 2u);
  EXPECT_TRUE(b.unimplemented);
  // The code is the plain concatenation, with nothing put between or around the instructions, and
  // the stub in the second place is kept in the text.
  EXPECT_EQ(b.code, ArmCodegen::emit_instr(instrs[0], ctx, nullptr) + ArmCodegen::emit_instr(instrs[1], ctx, nullptr));
}

}  // namespace
