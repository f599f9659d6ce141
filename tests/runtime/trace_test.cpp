/*
 * Feeds the trace recorders by direct calls and by running translated guest code, then reads them
 * back as copies, stderr dumps and saved files. The event ring, the instruction fingerprints, the
 * IRQ log and the SWI log are covered. Recorders take registers and time from the globals g_cpu
 * and g_runtime_cycles, so a test sets those before it records. The base fixture turns the event
 * ring on and provides a scratch directory; the fingerprint fixture adds its own recorder on top.
 */
#include "runtime/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime_test_support.h"

namespace {

using korvane::test::kExit;
using korvane::test::RuntimeTest;

// Binary mode keeps line ends and record bytes as they are on disk. A file that can't be opened
// reads as an empty string, so tests compare content or size, not just success.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A newline at the end of the text adds no empty last line, so a header and three rows give 4
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Trace : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Without a switch in the environment recording is off, as the reset test below shows, so the
    // fixture turns it on itself.
    g_runtime_trace_enabled = 1;
    // The test name in the path keeps tests that run as parallel processes out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("runtime_trace_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so the files go away in that case too.
    std::filesystem::remove_all(dir_);
    gba_symbol_register_cart(nullptr, 0);
    gba_data_symbol_register_cart(nullptr, 0);
    RuntimeTest::TearDown();
  }
  // Returns the held events, oldest first. The buffer is made as large as the ring and then cut to
  // the count the copy reports. Recording must be on, because the copy returns 0 entries while it
  // is off.
  std::vector<RuntimeTraceEntry> copy_all() {
    std::vector<RuntimeTraceEntry> out(kTraceRingSize);
    out.resize(runtime_trace_copy_recent(out.data(), kTraceRingSize));
    return out;
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(Trace, RingKeepsTheNewest4096AndDumpsFromTheRightSequence) {
  // Counting from 1 makes each pc equal to its sequence number, so a slot that was mixed up would
  // show.
  for (uint32_t i = 1; i <= 5000; ++i) runtime_trace_event(RUNTIME_TRACE_BRANCH, i, 0, 0, 0);
  std::vector<RuntimeTraceEntry> all = copy_all();
  ASSERT_EQ(all.size(), 4096u);
  // 5000 events in 4096 slots lose the first 904, so the oldest one left is 5000 - 4096 + 1 = 905.
  EXPECT_EQ(all.front().seq, 905u);
  EXPECT_EQ(all.front().pc, 905u);
  EXPECT_EQ(all.back().seq, 5000u);

  testing::internal::CaptureStderr();
  // Asks for more than the ring holds; the dump limits itself to 4096 events plus the header line.
  runtime_trace_dump_recent(5000);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 4097u);
  EXPECT_EQ(lines[0], "runtime_trace: last 4096 event(s)");
  // 905 is 0x389, so the number and the pc on the line belong to the same event.
  EXPECT_EQ(lines[1].rfind("  #905 branch   pc=0x00000389 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[4096].rfind("  #5000 ", 0), 0u);
}

TEST_F(Trace, DumpHeaderCountsWhatIsHeld) {
  for (uint32_t i = 0; i < 10; ++i) runtime_trace_event(RUNTIME_TRACE_DISPATCH, 0x08000000 + i, 0, 0, 0);
  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(200);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "runtime_trace: last 10 event(s)");
  EXPECT_EQ(lines[1].rfind("  #1 dispatch pc=0x08000000 ", 0), 0u) << lines[1];
  // Recording off: the dump still prints what is held; copies give nothing.
  g_runtime_trace_enabled = 0;
  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(3);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 4u);
  RuntimeTraceEntry e[4];
  EXPECT_EQ(runtime_trace_copy_recent(e, 4), 0u);
}

TEST_F(Trace, DumpLineFormatWithSymbols) {
  static const GbaSymbolEntry code[] = {{0x08000100, 0, "gf_afunc_08000100"}};
  static const GbaSymbolEntry data[] = {{0x03001000, 16, "object_table"}};
  gba_symbol_register_cart(code, 1);
  gba_data_symbol_register_cart(data, 1);
  // Each register holds 0x100 plus its own number, so a printed value tells which register it came
  // from: sp must show 0x10D.
  for (uint32_t r = 0; r < 16; ++r) g_cpu.R[r] = 0x100 + r;
  g_cpu.cpsr = 0x6000001F;
  g_runtime_cycles = 77;
  runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000108, 0x03001004, 0x34, 1);
  // Kind 9 has no name and prints as unknown. The pc lies below the only code row, and 0x03001010
  // is the first byte after the 16-byte data row, so neither address gets a symbol.
  runtime_trace_event(9, 0x07FFFFFF, 0x03001010, 0, 0x1F);
  testing::internal::CaptureStderr();
  runtime_trace_dump_recent(2);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "  #1 mem_w    pc=0x08000108 <gf_afunc_08000100+0x8> cpsr=0x6000001F addr=0x03001004 <object_table+0x4> "
            "value=0x00000034 aux=0x1 r0=0x00000100 r1=0x00000101 r2=0x00000102 r3=0x00000103 r4=0x00000104 "
            "r5=0x00000105 r12=0x0000010C sp=0x0000010D lr=0x0000010E");
  EXPECT_EQ(lines[2].rfind("  #2 unknown  pc=0x07FFFFFF cpsr=0x6000001F addr=0x03001010 value=0x00000000 aux=0x1F ", 0),
            0u)
      << lines[2];
  std::vector<RuntimeTraceEntry> all = copy_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].cycle, 77u);
  EXPECT_EQ(all[0].r12, 0x10Cu);
}

TEST_F(Trace, CopyRefusesEmptyArgumentsAndResetStartsOver) {
  runtime_trace_event(RUNTIME_TRACE_SWI, 1, 2, 3, 4);
  RuntimeTraceEntry e[2];
  // A null buffer and a zero length are both answered with 0 copied entries, even though one event
  // is held.
  EXPECT_EQ(runtime_trace_copy_recent(nullptr, 2), 0u);
  EXPECT_EQ(runtime_trace_copy_recent(e, 0), 0u);
  EXPECT_EQ(runtime_trace_copy_recent(e, 2), 1u);
  g_runtime_cycles = 1234;
  runtime_trace_reset();
  EXPECT_EQ(g_runtime_cycles, 0u);
  EXPECT_EQ(g_runtime_trace_enabled, 0);  // no switch set in this process
  EXPECT_EQ(g_runtime_insn_trace, 0);
  // Recording has to be on again before the next copy, which would otherwise return 0 for being
  // switched off and prove nothing about the ring.
  g_runtime_trace_enabled = 1;
  EXPECT_EQ(runtime_trace_copy_recent(e, 2), 0u);
  runtime_trace_event(RUNTIME_TRACE_SWI, 1, 2, 3, 4);
  ASSERT_EQ(runtime_trace_copy_recent(e, 2), 1u);
  // The sequence starts again at 1 after a reset.
  EXPECT_EQ(e[0].seq, 1u);
}

TEST_F(Trace, TranslatedStoresAreReportedMaskedToTheirWidth) {
  g_cpu.R[0] = 2;  // two passes through the loop: one backward branch
  g_cpu.R[1] = 0x1234;
  // The odd address shows the alignment: the byte store is reported at 0x07000001, the word and
  // halfword stores at 0x07000000.
  g_cpu.R[2] = 0x07000001;
  g_cpu.R[8] = kExit;
  runtime_dispatch(0x08000D00);
  struct Expect {
    uint32_t kind, pc, addr, value, aux;
  } expect[] = {
      {RUNTIME_TRACE_DISPATCH, 0x08000D00, 0x08000D00, 0, 0},
      {RUNTIME_TRACE_MEM_WRITE, 0x08000D00, 0x07000001, 0x34, 1},
      {RUNTIME_TRACE_MEM_WRITE, 0x08000D04, 0x07000000, 0x1234, 4},
      {RUNTIME_TRACE_MEM_WRITE, 0x08000D08, 0x07000000, 0x1234, 2},
      {RUNTIME_TRACE_BRANCH, 0x08000D10, 0x08000D00, 0, 0},
      {RUNTIME_TRACE_MEM_WRITE, 0x08000D00, 0x07000001, 0x34, 1},
  };
  std::vector<RuntimeTraceEntry> all = copy_all();
  // The list stops at the first store of the second pass, and the guest goes on recording after
  // it, so the ring may hold more.
  ASSERT_GE(all.size(), std::size(expect));
  for (size_t i = 0; i < std::size(expect); ++i) {
    EXPECT_EQ(all[i].kind, expect[i].kind) << i;
    EXPECT_EQ(all[i].pc, expect[i].pc) << i;
    EXPECT_EQ(all[i].addr, expect[i].addr) << i;
    EXPECT_EQ(all[i].value, expect[i].value) << i;
    EXPECT_EQ(all[i].aux, expect[i].aux) << i;
  }
}

TEST_F(Trace, RecordingOffRecordsNothing) {
  g_runtime_trace_enabled = 0;
  runtime_trace_event(RUNTIME_TRACE_DISPATCH, 1, 1, 0, 0);
  // Switched on again only so that copy_all can look into the ring.
  g_runtime_trace_enabled = 1;
  EXPECT_TRUE(copy_all().empty());
}

// ---- Instruction fingerprints ----

class Fingerprints : public Trace {
 protected:
  void SetUp() override {
    Trace::SetUp();
    g_runtime_insn_trace = 1;
  }
  // Three records: pcs A, B, A with distinct registers.
  void record_three() {
    const uint32_t pcs[] = {0x08000100, 0x08000104, 0x08000100};
    for (uint32_t i = 0; i < 3; ++i) {
      // Every register differs in every record: r2 is 0x1002, 0x2002 and 0x3002. A value taken
      // from the wrong record or register can't go unnoticed.
      for (uint32_t r = 0; r < 15; ++r) g_cpu.R[r] = 0x1000 * (i + 1) + r;
      g_cpu.R[15] = pcs[i];
      g_cpu.cpsr = 0x1F + i;
      g_runtime_cycles = 10 + i;
      // Samples g_cpu and the cycle counter as they are now, so everything above has to be set
      // first.
      runtime_insn_fp();
    }
  }
};

TEST_F(Fingerprints, FileIsTheHeaderAndTheRecordsByteForByte) {
  record_three();
  ASSERT_EQ(runtime_fp_count(), 3u);
  ASSERT_EQ(runtime_fp_save_file(path("fp.bin").c_str()), 3u);
  std::string bytes = read_file(path("fp.bin"));
  // A 16-byte header and 80 bytes per record: 8 for the cycle count, 4 for the pc, 4 for cpsr and
  // 64 for the sixteen registers.
  ASSERT_EQ(bytes.size(), 16u + 3 * 80);
  std::string expect("GFP1", 4);
  // Appends the low byte first on any host, so the expected file is little-endian by construction.
  auto put32 = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b) expect.push_back(static_cast<char>(v >> (8 * b)));
  };
  put32(80);
  put32(3);
  put32(0);
  const uint32_t pcs[] = {0x08000100, 0x08000104, 0x08000100};
  for (uint32_t i = 0; i < 3; ++i) {
    put32(10 + i);  // the cycle count, low half then high half
    put32(0);
    put32(pcs[i]);
    put32(0x1F + i);
    for (uint32_t r = 0; r < 15; ++r) put32(0x1000 * (i + 1) + r);
    // r15 closes the register block and repeats the pc written near the start of the record.
    put32(pcs[i]);
  }
  EXPECT_EQ(bytes, expect);
  EXPECT_FALSE(std::filesystem::exists(path("fp.bin.tmp")));
}

TEST_F(Fingerprints, SavesRefuseNothingToWriteOrNowhereToWrite) {
  record_three();
  EXPECT_EQ(runtime_fp_save_file(nullptr), 0u);
  // The directory doesn't exist, so the file can't be created and the save reports 0 records.
  EXPECT_EQ(runtime_fp_save_file(path("missing/fp.bin").c_str()), 0u);
  EXPECT_EQ(runtime_fp_save_tail_csv(path("missing/fp.csv").c_str(), 0), 0u);
  runtime_fp_reset();
  EXPECT_EQ(runtime_fp_count(), 0u);
  EXPECT_EQ(runtime_fp_save_file(path("fp.bin").c_str()), 0u);
  EXPECT_EQ(runtime_fp_save_tail_csv(path("fp.csv").c_str(), 0), 0u);
  // A save with nothing to write leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path("fp.bin")));
}

TEST_F(Fingerprints, TailCsvWritesTheNewestRecords) {
  record_three();
  ASSERT_EQ(runtime_fp_save_tail_csv(path("tail.csv").c_str(), 2), 2u);
  std::string text = read_file(path("tail.csv"));
  std::string expect = "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n";
  const uint32_t pcs[] = {0x08000104, 0x08000100};
  for (uint32_t row = 0; row < 2; ++row) {
    // The tail of 2 out of 3 skips record 0, so row 0 holds record 1 while the idx column still
    // starts at 0.
    uint32_t i = row + 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u,%u,0x%08X,0x%08X", row, 10 + i, pcs[row], 0x1F + i);
    expect += buf;
    for (uint32_t r = 0; r < 15; ++r) {
      std::snprintf(buf, sizeof buf, ",0x%08X", 0x1000 * (i + 1) + r);
      expect += buf;
    }
    std::snprintf(buf, sizeof buf, ",0x%08X\n", pcs[row]);
    expect += buf;
  }
  EXPECT_EQ(text, expect);
  // 0, or more than held, writes every record.
  EXPECT_EQ(runtime_fp_save_tail_csv(path("all.csv").c_str(), 0), 3u);
  EXPECT_EQ(runtime_fp_save_tail_csv(path("all.csv").c_str(), 5000), 3u);
  EXPECT_EQ(lines_of(read_file(path("all.csv"))).size(), 4u);
}

TEST_F(Fingerprints, QueryByPcGivesCycleStampsOldestFirst) {
  record_three();
  uint64_t out[8] = {};
  // Records 0 and 2 share this pc and carry the cycle stamps 10 and 12.
  ASSERT_EQ(runtime_fp_query_pc(0x08000100, 8, out), 2u);
  EXPECT_EQ(out[0], 10u);
  EXPECT_EQ(out[1], 12u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000100, 1, out), 1u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000100, 0, out), 0u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000100, 8, nullptr), 0u);
  EXPECT_EQ(runtime_fp_query_pc(0x08000200, 8, out), 0u);
}

TEST_F(Fingerprints, TranslatedCodeRecordsOneBeforeEachInstruction) {
  g_cpu.R[14] = kExit;
  runtime_dispatch(0x08000104);
  ASSERT_EQ(runtime_fp_count(), 3u);
  uint64_t out[2];
  EXPECT_EQ(runtime_fp_query_pc(0x08000108, 2, out), 1u);
  // Dispatch entered at 0x08000104, so the instruction before the entry point leaves no record.
  EXPECT_EQ(runtime_fp_query_pc(0x08000100, 2, out), 0u);
}

// ---- IRQ and SWI logs ----

TEST_F(Trace, IrqLogIsKeptWithEverySwitchOff) {
  g_runtime_trace_enabled = 0;
  g_runtime_insn_trace = 0;
  // The log is never emptied in a process; count from what it holds.
  const uint32_t before = runtime_irq_log_count();
  // The count stops at kIrqLogSize. If earlier tests have filled the log, both records below leave
  // it unchanged.
  const uint32_t after = std::min(before + 2, kIrqLogSize);
  g_runtime_cycles = 500;
  // The record takes the halt flag from this global, so it is set before the call like the cycle
  // counter.
  g_runtime_irq_from_halt = 1;
  EXPECT_EQ(runtime_irq_log_record(0x0001, 0x08000104, 0x6000001F), std::min(before + 1, kIrqLogSize));
  g_runtime_cycles = 900;
  g_runtime_irq_from_halt = 0;
  EXPECT_EQ(runtime_irq_log_record(0x2004, 0x03000200, 0x0000003F), after);
  RuntimeIrqLogEntry e[3] = {};
  ASSERT_EQ(runtime_irq_log_copy_recent(e, 2), 2u);
  EXPECT_EQ(e[0].cycle, 500u);
  EXPECT_EQ(e[0].source, 1u);
  EXPECT_EQ(e[0].from_halt, 1u);
  EXPECT_EQ(e[1].return_pc, 0x03000200u);
  EXPECT_EQ(e[1].cpsr, 0x3Fu);
  EXPECT_EQ(runtime_irq_log_copy_recent(nullptr, 2), 0u);

  ASSERT_EQ(runtime_irq_log_save_file(path("irq.csv").c_str()), after);
  std::vector<std::string> lines = lines_of(read_file(path("irq.csv")));
  ASSERT_EQ(lines.size(), after + 1);
  EXPECT_EQ(lines[0], "seq,cycles,src,ret,cpsr,from_halt");
  // The sequence column is the row's place in the file, so the next to last of the rows has number
  // after - 2.
  EXPECT_EQ(lines[after - 1], std::to_string(after - 2) + ",500,0x0001,0x08000104,0x6000001f,1");
  EXPECT_EQ(lines[after], std::to_string(after - 1) + ",900,0x2004,0x03000200,0x0000003f,0");
  EXPECT_EQ(runtime_irq_log_save_file(nullptr), 0u);
}

TEST_F(Trace, IrqLogWrapsAndKeepsTheNewest) {
  // The last i is kIrqLogSize + 4, and the five oldest records are overwritten. Each i is stored
  // as the return pc, which identifies the survivors.
  for (uint32_t i = 0; i < kIrqLogSize + 5; ++i) runtime_irq_log_record(i & 0x3FFF, i, 0);
  EXPECT_EQ(runtime_irq_log_count(), kIrqLogSize);
  RuntimeIrqLogEntry e[2];
  ASSERT_EQ(runtime_irq_log_copy_recent(e, 2), 2u);
  EXPECT_EQ(e[0].return_pc, kIrqLogSize + 3);
  EXPECT_EQ(e[1].return_pc, kIrqLogSize + 4);
}

TEST_F(Trace, SwiLogIsOffWithoutItsSwitch) {
  runtime_swi_log_record(5, 0x08000104, 1, 2, 3, 4, 0);
  EXPECT_EQ(runtime_swi_log_save_file(path("swi.csv").c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("swi.csv")));
}

TEST_F(Trace, CurrentPcIsR15) {
  g_cpu.R[15] = 0x0800ABCD;
  EXPECT_EQ(runtime_current_pc(), 0x0800ABCDu);
}

}  // namespace
