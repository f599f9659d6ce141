/*
 * Checks what a run leaves behind at its end: the exit reports, the MMIO capture as CSV and the
 * session diagnostics records. The fake writers append their name and path to one shared call
 * list, so a test must clear that list before it compares order and paths. Tests that touch the
 * disk work inside a scratch folder, because the code under test resolves relative paths. Several
 * cases depend on environment variables and skip themselves, or expect no output, when the process
 * was started without them.
 */
#include "app/exit_reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "app_test_util.h"
#include "gba/bus.h"

namespace {

namespace fs = std::filesystem;

// Runs the test body inside a scratch folder: the reports go to the current one.
class InScratchFolder {
 public:
  // Members initialise in declaration order, so dir_ exists and old_ holds the previous folder
  // before the body changes directory.
  InScratchFolder() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  // Leaves the folder before dir_ is destroyed, so the process is not standing in it at that
  // moment.
  ~InScratchFolder() { fs::current_path(old_); }
  const app_test::TempDir& dir() const { return dir_; }

 private:
  app_test::TempDir dir_;
  fs::path old_;
};

// Shared by the fakes because they are plain functions and have no object to keep state in.
std::vector<std::string> s_calls;
void fake_misses(const char* path) { s_calls.push_back(std::string("misses ") + path); }
bool fake_coverage(const char* path) {
  s_calls.push_back(std::string("coverage ") + path);
  return true;
}
// The three counting fakes return 3, 4 and 5, so a count printed beside the wrong report shows up
// in the expected text.
uint32_t fake_fp(const char* path) {
  s_calls.push_back(std::string("fp ") + path);
  return 3;
}
uint32_t fake_irq(const char* path) {
  s_calls.push_back(std::string("irq ") + path);
  return 4;
}
uint32_t fake_swi(const char* path) {
  s_calls.push_back(std::string("swi ") + path);
  return 5;
}
// The order must match the members of ExitReportWriters. The last three have the same signature,
// so a swap among them would compile and be noticed just by the counts and call names.
const korvane::ExitReportWriters kFakeWriters = {fake_misses, fake_coverage, fake_fp, fake_irq, fake_swi};

// Other characters are dropped, not replaced: "A-B1" becomes "AB1". When nothing remains, the
// result is "unknown", so a file name built from it has no empty part.
TEST(ExitReports, IdentityKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(korvane::exit_report_identity("KTST"), "KTST");
  EXPECT_EQ(korvane::exit_report_identity("A-B1"), "AB1");
  EXPECT_EQ(korvane::exit_report_identity(""), "unknown");
  EXPECT_EQ(korvane::exit_report_identity("  ?!"), "unknown");
}

// Without the path switches (the default test environment) only the two
// runtime reports are written, under their default names.
TEST(ExitReports, DefaultNamesFollowTheGameCode) {
  // One variable stands in for the whole set of path switches, here and, with the opposite sense,
  // in the test for the switches.
  if (std::getenv("KORVANE_MISS_FRAG") != nullptr) GTEST_SKIP() << "run with the switches set";
  InScratchFolder scratch;
  auto bus = std::make_unique<gba::GbaBus>();
  s_calls.clear();
  korvane::write_exit_reports("", *bus, kFakeWriters);
  EXPECT_EQ(s_calls, (std::vector<std::string>{"misses ostrik_master_misses_unknown.toml.frag",
                                               "coverage ostrik_coverage_unknown.json"}));
  // The fakes create no files, so an empty folder shows that write_exit_reports wrote no dump of
  // its own.
  EXPECT_TRUE(fs::is_empty(scratch.dir().path()));
}

// Run with every path switch set (CTest entry app_env.exit_report_paths).
TEST(ExitReportsSwitches, EverySwitchWritesItsReport) {
  if (std::getenv("KORVANE_MISS_FRAG") == nullptr) GTEST_SKIP() << "needs the path switches";
  InScratchFolder scratch;
  auto bus = std::make_unique<gba::GbaBus>();
  // Marks the first and last byte of the 32768-byte memory (0x7FFF = 32767), so a dump that is
  // shifted or cut short fails below.
  bus->iwram[0] = 0x5A;
  bus->iwram[0x7FFF] = 0xA5;
  s_calls.clear();
  testing::internal::CaptureStdout();
  korvane::write_exit_reports("KTST", *bus, kFakeWriters);
  // The misses and coverage reports print no line here. An empty path still reaches the swi writer
  // and is reported with its count.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fp_ring_saved path=\"fp.bin\" records=3\n"
            "irq_log_saved path=\"irq.bin\" records=4\n"
            "swi_log_saved path=\"\" records=5\n"
            "iwram_dump_saved path=\"iwram.bin\" bytes=32768\n");
  EXPECT_EQ(s_calls, (std::vector<std::string>{"misses misses.frag", "coverage cov.json", "fp fp.bin", "irq irq.bin",
                                               "swi "}));
  const std::string dump = app_test::read_text("iwram.bin");
  ASSERT_EQ(dump.size(), 32768u);
  EXPECT_EQ(static_cast<uint8_t>(dump[0]), 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(dump[0x7FFF]), 0xA5);
}

// Run with KORVANE_MMIO_DUMP=mmio.csv (CTest entry app_env.mmio_dump).
TEST(MmioDump, WritesTheCaptureAsCsv) {
  if (std::getenv("KORVANE_MMIO_DUMP") == nullptr) GTEST_SKIP() << "needs the switch";
  InScratchFolder scratch;
  auto bus = std::make_unique<gba::GbaBus>();
  // The offsets are relative to 0x04000000, which the CSV adds back: 0x208 appears as 0x04000208.
  // No CPU runs in this test, so cycle and pc stay 0.
  bus->io.write16(0x000, 0x0403);
  bus->io.write16(0x208, 0x0001);
  testing::internal::CaptureStderr();
  korvane::write_mmio_dump();
  // The range is half open: "0..2" covers the rows with idx 0 and 1.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[mmio-dump] wrote 0..2 -> mmio.csv\n");
  EXPECT_EQ(app_test::read_text("mmio.csv"),
            "idx,cycle,pc,addr,value,size\n"
            "0,0,0x00000000,0x04000000,0x403,2\n"
            "1,0,0x00000000,0x04000208,0x1,2\n");
}

korvane::RunOptions options_with_diagnostics(void (*section)(korvane::TextSinkFn, void*)) {
  korvane::RunOptions o{};
  o.diagnostics_section = section;
  return o;
}

void writes_nothing(korvane::TextSinkFn, void*) {}
// Delivers the JSON in two pieces with explicit lengths, 9 and 2 characters, so the receiver has
// to join them into {"level":3}.
void writes_state(korvane::TextSinkFn sink, void* user) {
  sink(user, "{\"level\":", 9);
  sink(user, "3}", 2);
}

// Run with KORVANE_SESSION_DIAGNOSTICS=1 (CTest entry app_env.session_diagnostics).
TEST(SessionDiagnostics, RecordsNeedTheSwitchAndAGameSection) {
  const bool on = std::getenv("KORVANE_SESSION_DIAGNOSTICS") != nullptr;
  InScratchFolder scratch;
  // Even with the switch on, a run without a diagnostics section creates no folder.
  korvane::write_session_diagnostics(korvane::RunOptions{}, "exit", 1);
  EXPECT_FALSE(fs::exists("diagnostics")) << "a game without diagnostics or touch writes nothing";

  testing::internal::CaptureStderr();
  // A section that writes nothing still gets its record, with "game":null; the second call fills
  // that field.
  korvane::write_session_diagnostics(options_with_diagnostics(writes_nothing), "exit", 12);
  korvane::write_session_diagnostics(options_with_diagnostics(writes_state), "background", 13);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!on) {
    EXPECT_FALSE(fs::exists("diagnostics"));
    return;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("diagnostics")) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorted by name, the exit record is expected before the
  // background one written after it.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  const std::string exit_record = app_test::read_text("diagnostics/" + names[0]);
  EXPECT_NE(exit_record.find("{\"reason\":\"exit\",\"unix_time\":"), std::string::npos) << exit_record;
  EXPECT_NE(exit_record.find(",\"frame\":12,\"touch\":null,\"game\":null}\n"), std::string::npos) << exit_record;
  const std::string background = app_test::read_text("diagnostics/" + names[1]);
  EXPECT_NE(background.find(",\"game\":{\"level\":3}}\n"), std::string::npos) << background;
  EXPECT_NE(err.find("[korvane:runtime] session diagnostics (exit): diagnostics/session-"), std::string::npos);
}

TEST(SessionDiagnostics, KeepsTheEightNewestRecords) {
  if (std::getenv("KORVANE_SESSION_DIAGNOSTICS") == nullptr) GTEST_SKIP() << "needs the switch";
  InScratchFolder scratch;
  fs::create_directories("diagnostics");
  // Ten old records, 1000 to 1009, plus the one written below make eleven. Keeping eight removes
  // 1000, 1001 and 1002, so 1003 is the oldest left.
  for (int i = 0; i < 10; ++i) app_test::write_file("diagnostics/session-100" + std::to_string(i) + "-0-exit.json", "{}");
  app_test::write_file("diagnostics/other.json", "{}");
  testing::internal::CaptureStderr();
  korvane::write_session_diagnostics(options_with_diagnostics(writes_nothing), "exit", 0);
  testing::internal::GetCapturedStderr();
  size_t sessions = 0;
  for (const auto& e : fs::directory_iterator("diagnostics")) {
    // rfind with position 0 is a prefix test, which leaves other.json out of the count.
    if (e.path().filename().string().rfind("session-", 0) == 0) ++sessions;
  }
  EXPECT_EQ(sessions, 8u);
  EXPECT_FALSE(fs::exists("diagnostics/session-1000-0-exit.json"));
  EXPECT_FALSE(fs::exists("diagnostics/session-1001-0-exit.json"));
  EXPECT_FALSE(fs::exists("diagnostics/session-1002-0-exit.json"));
  EXPECT_TRUE(fs::exists("diagnostics/session-1003-0-exit.json"));
  EXPECT_TRUE(fs::exists("diagnostics/other.json"));
}

}  // namespace
