// Straight-line runs emitted with emit_block as one function: neighbours'
// temporaries never clash, and the whole run ends where the interpreter
// ends it, with the same state, writes and cycles.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "armv4t/decoder.h"
#include "codegen_harness.h"

namespace {

using armv4t::ArmCodegen;
using armv4t::CodegenCtx;
using armv4t::Instr;
using armv4t::IrOp;
using korvane::test::CodegenBench;
using korvane::test::OverlayCompiler;
using korvane::test::Outcome;

// Base addresses for the generated loads and stores. Each lies inside a window that the bench
// fills and restores: 0x200 and 0x100 from the start of their regions, and the stack in the top
// 0x1000 bytes of internal RAM.
constexpr uint32_t kIw = 0x03000200u;
constexpr uint32_t kEw = 0x02000100u;
constexpr uint32_t kStack = 0x03007E00u;

// A random ARM instruction that neither branches nor touches r8-r15 as a
// destination: data processing over every shifter form, multiplies, loads
// and stores off r12 (internal RAM) and r11 (external RAM), block
// transfers off r11, mrs.
uint32_t random_arm(std::mt19937& rng) {
  const auto r = [&](unsigned n) { return static_cast<uint32_t>(rng() % n); };
  // One instruction in four draws its condition from 0 to 14 and the rest use 14, always.
  // Condition 15 is left out because it is not an ordinary condition on ARMv4T.
  const uint32_t cond = r(4) == 0 ? r(15) : 14u;
  uint32_t w = 0;
  switch (r(8)) {
    case 0: case 1: case 2: {
      const uint32_t op = r(16), s = r(2), rn = r(8), rd = r(8);
      uint32_t op2;
      switch (r(3)) {
        // The three forms are a rotated 8-bit immediate, a register shifted by a constant, and a
        // register shifted by a register. Register numbers stay below 8, so the bases in r11 and
        // r12 are not overwritten.
        case 0: op2 = 1u << 25 | r(16) << 8 | r(256); break;
        case 1: op2 = r(32) << 7 | r(4) << 5 | r(8); break;
        default: op2 = r(8) << 8 | r(4) << 5 | 1u << 4 | r(8); break;
      }
      w = op << 21 | s << 20 | rn << 16 | rd << 12 | op2;
      break;
    }
    case 3: {
      // Adding 1 to 7 modulo 8 can never give rd again: rd 5 with a draw of 6 becomes 12 % 8 = 4.
      const uint32_t rd = r(8), rn = (rd + 1 + r(7)) % 8;  // RdHi and RdLo apart for the long forms
      w = (r(2) ? 1u << 23 | r(4) << 21 : r(2) << 21) | r(2) << 20 | rd << 16 | rn << 12 | r(8) << 8 | 9u << 4 | r(8);
      break;
    }
    case 4: case 5: {
      // Both forms below add an offset of 0 to 0x3F without writeback, so the base stays put and
      // the access stays in its window. Word accesses may be unaligned, since the offset is not
      // rounded.
      const uint32_t base = r(2) ? 12u : 11u;
      if (r(2))
        w = 1u << 26 | 1u << 24 | 1u << 23 | r(2) << 22 | r(2) << 20 | base << 16 | r(8) << 12 | r(0x40);
      else {
        const uint32_t load = r(2);  // stores are halfword only
        // The two-bit field at bit 5 picks the form: 1 is an unsigned halfword, 2 a signed byte, 3
        // a signed halfword. A store takes only 1, as ARMv4T has no signed stores. The offset is
        // split into two nibbles, at bits 8 and 0.
        w = 1u << 24 | 1u << 23 | 1u << 22 | load << 20 | base << 16 | r(8) << 12 | r(4) << 8 | 1u << 7 |
            (load ? r(3) + 1 : 1u) << 5 | 1u << 4 | r(16);
      }
      break;
    }
    case 6:
      // The register list is 1 to 255, so it is never empty and names only r0-r7. The writeback
      // bit stays clear, which keeps r11 fixed for the rest of the run.
      w = 4u << 25 | r(2) << 24 | 1u << 23 | r(2) << 20 | 11u << 16 | (r(255) + 1);
      break;
    default:
      w = 0x010F0000u | r(2) << 22 | r(8) << 12;  // mrs
      break;
  }
  return cond << 28 | w;
}

// A random Thumb instruction of the same kinds: shifts, add/sub, the
// immediate and register ALU forms, loads and stores off r6, sp-relative
// accesses, pushes and pops without pc.
uint16_t random_thumb(std::mt19937& rng) {
  const auto r = [&](unsigned n) { return static_cast<uint32_t>(rng() % n); };
  switch (r(8)) {
    // The operation stops at 2 because 3 in this field is the add/subtract group. Destinations
    // here and below are r0-r5, which protects r6 as the base of the loads and stores.
    case 0: return static_cast<uint16_t>(r(3) << 11 | r(32) << 6 | r(6) << 3 | r(6));
    case 1: return static_cast<uint16_t>(0x1800u | r(4) << 9 | r(6) << 6 | r(6) << 3 | r(6));
    case 2: return static_cast<uint16_t>(0x2000u | r(4) << 11 | r(6) << 8 | r(256));
    case 3: return static_cast<uint16_t>(0x4000u | r(16) << 6 | r(6) << 3 | r(6));
    case 4: return static_cast<uint16_t>(0x6000u | r(4) << 11 | r(8) << 6 | 6u << 3 | r(6));
    case 5: return static_cast<uint16_t>(0x8000u | r(2) << 11 | r(16) << 6 | 6u << 3 | r(6));
    case 6: return static_cast<uint16_t>(0x9000u | r(2) << 11 | r(6) << 8 | r(32));
    // The list is 1 to 63, so it is never empty and leaves out r6. Bit 8, which would add lr to a
    // push or pc to a pop, stays clear.
    default: return static_cast<uint16_t>(0xB400u | r(2) << 11 | (r(63) + 1));
  }
}

struct GuestRun {
  std::vector<Instr> instrs;
  bool thumb;
};

constexpr size_t kRunLength = 24;

std::vector<GuestRun> random_runs(bool thumb, uint32_t pc, unsigned count) {
  // The seed depends on the instruction set alone, so two calls with the same `thumb` and count
  // produce the same encodings, decoded at different addresses.
  std::mt19937 rng(thumb ? 0x7475u : 0xA12Cu);
  std::vector<GuestRun> runs;
  for (unsigned n = 0; n < count; ++n) {
    GuestRun run{{}, thumb};
    for (size_t i = 0; i < kRunLength; ++i) {
      const uint32_t at = pc + static_cast<uint32_t>(i) * (thumb ? 2u : 4u);
      run.instrs.push_back(thumb ? armv4t::ThumbDecoder::decode(random_thumb(rng), at)
                                 : armv4t::ArmDecoder::decode(random_arm(rng), at));
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// Runs of our test cartridges' own ARM code that stay in the registers:
// data processing and multiplies, nothing that reads or writes r15.
std::vector<GuestRun> cartridge_runs(uint32_t pc) {
  std::ifstream in(KORVANE_CARTRIDGE_DIR "/interp_arm.gba", std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<GuestRun> runs;
  GuestRun current{{}, false};
  const auto keep = [&] {
    // Runs of one or two instructions are dropped. The list is cleared either way, so the next run
    // starts again at `pc`.
    if (current.instrs.size() >= 3) runs.push_back(current);
    current.instrs.clear();
  };
  for (size_t off = 0; off + 4 <= image.size() && runs.size() < 40; off += 4) {
    const uint32_t word = image[off] | image[off + 1] << 8 | image[off + 2] << 16 | uint32_t{image[off + 3]} << 24;
    // The address is the place in the run, not in the file: the third instruction kept is decoded
    // at pc + 8. That makes each run contiguous from the entry used for its group.
    const uint32_t at = pc + static_cast<uint32_t>(current.instrs.size()) * 4u;
    const Instr i = armv4t::ArmDecoder::decode(word, at);
    // The ranges below are enumerator values, so they depend on the order of IrOp and must be
    // checked when an operation is inserted.
    const auto code = static_cast<unsigned>(i.op);
    const bool plain = !i.undefined && ((code >= 1 && code <= 16) || (code >= 35 && code <= 40)) && i.rd != 15 &&
                       i.rn != 15 && i.rs != 15 && i.rm != 15 && !(i.op2.is_reg && i.op2.rm == 15) &&
                       !(i.op2.shift_by_reg && i.op2.shift_amount == 15) && !i.writes_pc;
    if (plain)
      current.instrs.push_back(i);
    else
      keep();
  }
  keep();
  return runs;
}

ArmCpuState start_state(std::mt19937& rng, bool thumb, uint32_t pc) {
  ArmCpuState s{};
  for (uint32_t& r : s.R) r = rng();
  // The bases replace random values: r6 for Thumb, r11 and r12 for ARM, r13 for the stack
  // accesses.
  s.R[6] = kIw;
  s.R[11] = kEw;
  s.R[12] = kIw;
  s.R[13] = kStack;
  // The four condition flags are random, so conditional instructions go both ways. 0x20 is the
  // Thumb bit and 0x1F is System mode.
  s.cpsr = (rng() & 0xF0000000u) | (thumb ? 0x20u : 0u) | 0x1Fu;
  s.R[15] = pc;
  return s;
}

class Sequences : public ::testing::TestWithParam<OverlayCompiler> {};

TEST_P(Sequences, OneFunctionPerRunMatchesTheInterpreter) {
  auto owned = std::make_unique<CodegenBench>();
  CodegenBench& bench = *owned;
  struct Group {
    bool thumb;
    uint32_t pc;
    std::vector<GuestRun> runs;
  };
  // The addresses place the code in internal RAM, ROM and external RAM, where fetches cost
  // different numbers of cycles.
  std::vector<Group> groups = {{false, 0x03000400u, random_runs(false, 0x03000400u, 24)},
                               {false, 0x08000400u, random_runs(false, 0x08000400u, 24)},
                               {true, 0x08000402u, random_runs(true, 0x08000402u, 24)},
                               {true, 0x02000400u, random_runs(true, 0x02000400u, 24)},
                               {false, 0x08000400u, cartridge_runs(0x08000400u)}};
  // A cartridge that cannot be opened gives an empty image and no runs, and so also stops here.
  ASSERT_GT(groups.back().runs.size(), 5u) << "too few register-only runs in the cartridge";
  std::vector<std::pair<std::string, std::string>> functions;
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t n = 0; n < groups[g].runs.size(); ++n) {
      const GuestRun& run = groups[g].runs[n];
      CodegenCtx ctx;
      ctx.entry = groups[g].pc;
      // The end is the address after the last instruction: 24 ARM instructions from 0x03000400 end
      // at 0x03000460.
      ctx.end = run.instrs.back().pc + (run.thumb ? 2u : 4u);
      ctx.thumb = run.thumb;
      const armv4t::BlockCode code = ArmCodegen::emit_block(run.instrs, ctx);
      // The block has to cover the whole run, because the interpreter is given all of run.instrs
      // and a shorter function would be compared with a longer path.
      EXPECT_EQ(code.count, run.instrs.size());
      EXPECT_FALSE(code.unimplemented);
      const std::string name = "run_" + std::to_string(g) + "_" + std::to_string(n);
      functions.push_back({name, korvane::test::exported_function(name, code.code)});
    }
  std::string error;
  korvane::test::OverlaySet lib;
  ASSERT_TRUE(lib.build(korvane::test::library_prelude(), functions, GetParam(), bench.table(), 8, &error))
      << error.substr(0, 4000);
  // Written before the first checkpoint, since each restore puts back the wait table saved there.
  // Bit 14 turns on the ROM prefetch buffer.
  bench.set_waitcnt(0x4000u | 0x0014u);
  size_t failures = 0;
  // The failure count is shared by all groups, so five differing runs end the comparison and keep
  // the output readable.
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t n = 0; n < groups[g].runs.size() && failures < 5; ++n) {
      const GuestRun& run = groups[g].runs[n];
      auto fn = lib.function(("run_" + std::to_string(g) + "_" + std::to_string(n)).c_str());
      ASSERT_NE(fn, nullptr);
      // The seed is unique to the run while a group has under 1000 runs. Memory must be filled
      // before the checkpoint, as both executions start from the saved copy.
      bench.fill_memory(static_cast<uint32_t>(g * 1000 + n));
      bench.checkpoint();
      std::mt19937 rng(static_cast<uint32_t>(g * 7777 + n));
      const ArmCpuState s = start_state(rng, run.thumb, groups[g].pc);
      const Outcome e = bench.run_emitted(fn, s);
      const Outcome i = bench.run_interpreted(run.instrs, s);
      const std::string diff = korvane::test::compare_outcomes(e, i);
      if (diff.empty()) continue;
      ++failures;
      std::string listing;
      for (const Instr& in : run.instrs) listing += armv4t::format_ir(in) + "\n";
      ADD_FAILURE() << "run " << g << "/" << n << ":\n" << listing << diff << "--- emitted\n"
                    << korvane::test::describe(e) << "--- interpreter\n" << korvane::test::describe(i);
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, Sequences, ::testing::ValuesIn(korvane::test::all_overlay_compilers()),
                         [](const auto& info) { return std::string(korvane::test::overlay_compiler_name(info.param)); });

}  // namespace
