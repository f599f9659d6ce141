/*
 * Checks the callback table from both ends: the program must fill it with its live variables and
 * functions, and a library compiled against the overlay header must reach the same state through
 * it. The parameterised tests build one C source with each overlay compiler, load it and call its
 * layout_ exports. Program globals that a test changes are saved first and put back at its end.
 */
#include "selfheal/overlay_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "armv4t/cpu_state.h"
#include "overlay_build.h"
#include "runtime/interp_state.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

using korvane::test::build_overlay;
using korvane::test::OverlayCompiler;

std::string layout_source() {
  std::ifstream in(KORVANE_TEST_SOURCE_DIR "/selfheal/overlay_header_layout.c");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OverlayCallbacks, FilledTableHasEveryEntry) {
  GbaOverlayCallbacks table;
  // Cleared first, so an entry that the fill leaves out shows up as null below.
  std::memset(&table, 0, sizeof table);
  korvane::overlay_fill_callbacks(table);
  EXPECT_EQ(table.version, 9u);
  // The entries are walked as 8-byte slots after the version in slot 0: entry 1 is at offset 8 and
  // entry 53 at 424. memcpy reads them without needing their member names or types.
  for (unsigned n = 1; n <= 53; ++n) {
    void* p = nullptr;
    std::memcpy(&p, reinterpret_cast<const char*>(&table) + 8 * n, sizeof p);
    EXPECT_NE(p, nullptr) << "entry " << n;
  }
  // The data entries are the live variables, not copies.
  EXPECT_EQ(table.cpu, &g_cpu);
  EXPECT_EQ(table.insn_trace, &g_runtime_insn_trace);
  EXPECT_EQ(table.cycles, &g_runtime_cycles);
  EXPECT_EQ(table.break_pc, &g_runtime_break_pc);
  EXPECT_EQ(table.entry_hook, &g_runtime_fn_entry_hook);
  EXPECT_EQ(table.trace_enabled, &g_runtime_trace_enabled);
  EXPECT_EQ(table.waits, &g_runtime_waits);
  EXPECT_EQ(table.should_yield, &ovl_should_yield);
}

class OverlayHeader : public ::testing::TestWithParam<OverlayCompiler> {};

// The header alone builds without a warning, and a library built on it
// reaches the program's own register file through the table.
TEST_P(OverlayHeader, BuildsCleanAndSeesTheProgramsState) {
  static GbaOverlayCallbacks table;
  korvane::overlay_fill_callbacks(table);
  std::string error;
  auto lib = build_overlay(layout_source(), GetParam(), &table, &error, {"-Wall", "-Werror"});
  ASSERT_TRUE(lib) << error;
  auto version = reinterpret_cast<uint32_t (*)()>(lib->symbol("layout_seen_version"));
  auto cpu = reinterpret_cast<ArmCpuState* (*)()>(lib->symbol("layout_seen_cpu"));
  auto write_r7 = reinterpret_cast<void (*)(uint32_t)>(lib->symbol("layout_write_r7"));
  auto refill = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t)>(lib->symbol("layout_refill"));
  auto abi = reinterpret_cast<uint32_t (*)()>(lib->symbol("overlay_abi"));
  ASSERT_TRUE(version && cpu && write_r7 && refill && abi);
  EXPECT_EQ(abi(), 9u);
  EXPECT_EQ(version(), 9u);
  EXPECT_EQ(cpu(), &g_cpu);
  const uint32_t saved = g_cpu.R[7];
  write_r7(0xCAFE1234u);
  // The written value is read back through the interpreter's state, which shows that the library
  // and the interpreter work on one register file.
  armv4t::CPUState st{};
  korvane::load_arm_cpu_into_interp(g_cpu, st);
  EXPECT_EQ(st.R[7], 0xCAFE1234u);
  g_cpu.R[7] = saved;
  // The inline refill reads the program's wait table.
  const RuntimeWaitTable waits = g_runtime_waits;
  // Address 0x08000100 has top byte 8, so the expected 6 is n16[8] + s16[8] = 4 + 2. Two different
  // values show that both tables are read. At 0x10000000 the expected cost is 0.
  g_runtime_waits.n16[8] = 4;
  g_runtime_waits.s16[8] = 2;
  EXPECT_EQ(refill(0x08000100u, 1), 6u);
  EXPECT_EQ(refill(0x10000000u, 1), 0u);
  g_runtime_waits = waits;
}

// A batched run's flags in four locals read and set as on one cpsr, with
// each compiler.
TEST_P(OverlayHeader, FlagsKeptApartAgreeWithTheCpsrSteps) {
  static GbaOverlayCallbacks table;
  korvane::overlay_fill_callbacks(table);
  std::string error;
  auto lib = build_overlay(layout_source(), GetParam(), &table, &error, {"-Wall", "-Werror"});
  ASSERT_TRUE(lib) << error;
  auto mismatches = reinterpret_cast<uint32_t (*)()>(lib->symbol("layout_flag_locals_mismatches"));
  ASSERT_TRUE(mismatches);
  EXPECT_EQ(mismatches(), 0u);
}

// The compiler name becomes part of the test name, where GoogleTest accepts only letters, digits
// and underscores; "gxx" fits and "g++" would not.
INSTANTIATE_TEST_SUITE_P(Compilers, OverlayHeader, ::testing::ValuesIn(korvane::test::all_overlay_compilers()),
                         [](const auto& info) { return std::string(korvane::test::overlay_compiler_name(info.param)); });

}  // namespace
