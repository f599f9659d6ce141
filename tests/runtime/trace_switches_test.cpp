// Switches of the trace ring are read once per process, so each setting is
// its own CTest entry (tests/runtime/CMakeLists.txt); a test whose switch
// is not set skips. The abort triggers end the process: their checks are
// death tests, re-run in a fresh process so the switches are read anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::RuntimeTest;

const char* env(const char* name) { return std::getenv(name); }

class TraceSwitch : public RuntimeTest {
 protected:
  void SetUp() override {
    // Must be set before the first EXPECT_DEATH. The "fast" style only forks, so the child would
    // inherit any switch values the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RuntimeTest::SetUp();
    // The store loop is given its exit address in r8; the routine at 0x08000100 used further down
    // gets it in r14.
    g_cpu.R[8] = kExit;
  }
  // The store-and-branch loop at 0x08000D00: r0 passes, r1 stored at r2.
  void run_store_loop(uint32_t passes, uint32_t value, uint32_t addr) {
    // The last pass falls out of the loop, so n passes take n - 1 backward branches. One pass
    // therefore stores without branching back.
    g_cpu.R[0] = passes;
    g_cpu.R[1] = value;
    g_cpu.R[2] = addr;
    runtime_dispatch(0x08000D00);
  }
  // A frame count as if the frame had been presented, so no VBlank yield
  // stops the loop.
  static void set_frame(uint64_t n) {
    g_runtime_vblank_starts = n;
    g_runtime_yielded_vblank_start = n;
  }
};

TEST(TraceSwitchStart, RecordingDecision) {
  const char* expect = env("KORVANE_TEST_EXPECT_RECORDING");
  if (expect == nullptr) GTEST_SKIP() << "run by its CTest entries";
  const int want = expect[0] == '1' ? 1 : 0;
  EXPECT_EQ(g_runtime_trace_enabled, want) << "at start-up";
  // Flipping the flag first shows that the reset makes the decision again and does not just leave
  // the flag alone.
  g_runtime_trace_enabled = 1 - want;
  runtime_trace_reset();
  EXPECT_EQ(g_runtime_trace_enabled, want) << "after a reset";
}

TEST_F(TraceSwitch, AbortAfterBranches) {
  const char* v = env("KORVANE_ABORT_AFTER_BRANCHES");
  if (v == nullptr) GTEST_SKIP() << "run by its CTest entries";
  const int n = std::atoi(v);
  // With a switch value of 3, the first run makes 4 passes and 3 backward branches and must
  // survive. The second run makes 2 passes, and its single branch is the fourth, which aborts.
  EXPECT_DEATH(
      {
        run_store_loop(static_cast<uint32_t>(n) + 1, 0, 0x02000000);  // n backward branches
        std::fprintf(stderr, "survived %d branches\n", n);
        run_store_loop(2, 0, 0x02000000);  // one more
      },
      "survived " + std::to_string(n) +
          " branches\n.*runtime_trace: branch abort at pc=0x08000D10 target=0x08000D00\n"
          "runtime_trace: last [0-9]+ event");
}

TEST_F(TraceSwitch, AbortOnBranchPc) {
  if (env("KORVANE_ABORT_ON_BRANCH_PC") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // Both branches have the same target, so only the pc can tell them apart. The second run needs
  // two passes, as a single pass never takes the branch at 0x08000D10.
  EXPECT_DEATH(
      {
        runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000D14, 0x08000D00, 0, 0);
        std::fprintf(stderr, "other pc survived\n");
        run_store_loop(2, 0, 0x02000000);
      },
      "other pc survived\n.*runtime_trace: branch-pc abort at pc=0x08000D10 target=0x08000D00\n");
}

TEST_F(TraceSwitch, AbortOnBiosWrite) {
  if (env("KORVANE_ABORT_ON_BIOS_WRITE") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // The two addresses test the upper end of the BIOS region: 0x4000 is just past it and 0x3FFD
  // lies inside. The abort comes at the first store of the pass, the byte store at 0x08000D00,
  // hence width 1.
  EXPECT_DEATH(
      {
        run_store_loop(1, 0xAB, 0x4000);
        std::fprintf(stderr, "0x4000 survived\n");
        run_store_loop(1, 0xAB, 0x3FFD);
      },
      "0x4000 survived\n.*runtime_trace: generated BIOS-region write pc=0x08000D00 addr=0x00003FFD "
      "value=0x000000AB width=1\nruntime_trace: last [0-9]+ event");
}

TEST_F(TraceSwitch, AbortOnMemWriteAddr) {
  if (env("KORVANE_ABORT_ON_MEM_WRITE_ADDR") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  static const GbaSymbolEntry code[] = {{0x08000D00, 0, "gf_afunc_08000D00"}};
  static const GbaSymbolEntry data[] = {{0x03001000, 8, "object_table"}};
  // The child process runs the test from its start up to the death statement, so it registers
  // these tables too. The symbol names in the expected message come from them.
  gba_symbol_register_cart(code, 1);
  gba_data_symbol_register_cart(data, 1);
  // Frame and value must both match. The first run has the right value in frame 1, the second has
  // frame 2 but the value 0x56, and only the third meets both conditions.
  EXPECT_DEATH(
      {
        set_frame(1);
        run_store_loop(1, 0x55, 0x03001000);  // before the minimum frame
        set_frame(2);
        run_store_loop(1, 0x56, 0x03001000);  // another value
        std::fprintf(stderr, "frame and value survived\n");
        run_store_loop(1, 0x55, 0x03001000);
      },
      "frame and value survived\n.*runtime_trace: mem-write-addr abort pc=0x08000D00 <gf_afunc_08000D00\\+0x0> "
      "addr=0x03001000 <object_table\\+0x0> value=0x00000055 width=1 \\(vblanks=2\\)\n"
      "runtime_trace: last 3 event\\(s\\)\n");
  // The parent process carries on after the death test, so its own registrations have to be taken
  // back.
  gba_symbol_register_cart(nullptr, 0);
  gba_data_symbol_register_cart(nullptr, 0);
}

TEST_F(TraceSwitch, AbortOnMemReadHigh) {
  if (env("KORVANE_ABORT_ON_MEM_READ_HIGH") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // The events are reported directly, without guest code. 0x0DFFFFFF is the last address of the
  // cartridge ROM area and 0x0E000000 the first one above it, so the pair fixes the limit exactly.
  EXPECT_DEATH(
      {
        runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000100, 0x0DFFFFFF, 0x12, 1);
        std::fprintf(stderr, "cartridge read survived\n");
        runtime_trace_event(RUNTIME_TRACE_MEM_READ, 0x08000100, 0x0E000000, 0x12, 2);
      },
      "cartridge read survived\n.*runtime_trace: high mem-read abort pc=0x08000100 addr=0x0E000000 "
      "value=0x00000012 width=2\nruntime_trace: last [0-9]+ event");
}

TEST_F(TraceSwitch, SpriteWrites) {
  if (env("KORVANE_TRACE_SPRITE_WRITES") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  testing::internal::CaptureStderr();
  // One pass stores r1 as byte, word and halfword. The byte goes to the odd address as 0x34, while
  // the two wider stores are reported at the aligned address 0x07000000.
  run_store_loop(1, 0x1234, 0x07000001);
  run_store_loop(1, 0x1234, 0x02000000);  // not sprite memory: nothing printed
  std::istringstream in(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three lines are the three stores of the first run; a fourth would mean that the write to
  // 0x02000000 was printed.
  ASSERT_EQ(lines.size(), 3u);
  const char* expect[] = {
      " pc=08000D00 addr=07000001 value=00000034 width=1 r0=00000001 r1=00001234 r2=07000001 ",
      " pc=08000D04 addr=07000000 value=00001234 width=4 r0=00000001 ",
      " pc=08000D08 addr=07000000 value=00001234 width=2 r0=00000001 ",
  };
  for (size_t i = 0; i < 3; ++i) {
    std::string head = "sprite_write: n=" + std::to_string(i + 1) + " cycle=";
    // rfind with position 0 matches only at the start of the line. The cycle value after the head
    // is left unchecked.
    EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expect[i]), std::string::npos) << lines[i];
  }
  // The line gives r15 as the address of the storing instruction itself, without the ARM pipeline
  // offset of 8.
  EXPECT_NE(lines[0].find(" r15=08000D00"), std::string::npos) << lines[0];
}

TEST_F(TraceSwitch, InsnTraceAtReset) {
  if (env("KORVANE_INSN_TRACE") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // Nothing in this test sets the flag, so the 1 has to come from the switch.
  EXPECT_EQ(g_runtime_insn_trace, 1);
  g_cpu.R[14] = kExit;
  runtime_dispatch(0x08000100);
  // One fingerprint is taken per instruction, so 4 means that four instructions ran from
  // 0x08000100 until the exit.
  EXPECT_EQ(runtime_fp_count(), 4u);
}

TEST_F(TraceSwitch, SwiLog) {
  if (env("KORVANE_SWI_LOG") == nullptr) GTEST_SKIP() << "run by its CTest entries";
  // The log stamps each record with the current cycle counter, so the counter is set before each
  // call.
  g_runtime_cycles = 100;
  runtime_swi_log_record(5, 0x08000104, 1, 2, 3, 0x08000105, 1);
  g_runtime_cycles = 250;
  runtime_swi_log_record(0x0B, 0x03000050, 0x02000000, 0x03000000, 0x04000010, 0x08000201, 0);
  std::filesystem::path p = std::filesystem::temp_directory_path() / "runtime_switch_swi_log.csv";
  // The saved file holds the whole log, so the exact count needs a process in which nothing was
  // logged earlier.
  ASSERT_EQ(runtime_swi_log_save_file(p.string().c_str()), 2u);
  std::ifstream in(p);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(p);
  // The SWI number is printed in decimal, so 0x0B appears as 11, while addresses, registers and
  // flags are eight-digit hex.
  EXPECT_EQ(text,
            "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
            "0,100,5,0x08000104,0x00000001,0x00000002,0x00000003,0x08000105,0x00000001\n"
            "1,250,11,0x03000050,0x02000000,0x03000000,0x04000010,0x08000201,0x00000000\n");
}

}  // namespace
