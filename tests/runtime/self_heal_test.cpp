/*
 * Checks how missed PCs are grouped into runs and how a session is reported: as a summary on
 * stdout, a TOML proposal and JSON. The report tests fill the global miss record through
 * `add_miss`, set the hooks and the program identity, and compare the output with literal text or
 * golden files. `RuntimeTest` clears the record, the instruction count and the hooks around each
 * of them, while `SelfHealReport` sets and clears the identity itself. The clustering test passes
 * its lists in directly and needs no runtime state.
 */
#include "runtime/self_heal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/miss_bridge.h"
#include "runtime_test_support.h"

namespace {

using korvane::SelfHealCluster;
using korvane::SelfHealMiss;
using korvane::test::RuntimeTest;

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so the failure shows in the caller's
  // comparison. Binary mode keeps line endings as written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string golden(const char* name) {
  return read_file(std::string(KORVANE_TEST_SOURCE_DIR) + "/runtime/golden/" + name);
}

// Keeps what a run wrote beside the build for comparison with the golden file.
std::string output_path(const char* name) { return testing::TempDir() + name; }

void add_miss(uint32_t pc, bool thumb, uint64_t count) {
  // The reference leads into the stored record, so repeated calls for one PC add up their counts
  // while the last mode wins: ARM x1 and then Thumb x2 is reported as Thumb x3.
  korvane::MissRec& rec = korvane::self_heal_record(pc);
  rec.thumb = thumb;
  rec.count += count;
}

// ---- Clustering ----

TEST(SelfHealClusters, RunsOfSameModeMissesAtMost128BytesApart) {
  // Expected clusters are index ranges into `misses` with `end` excluded, followed by the
  // candidate flag. In the first case the gaps are 0x40 and 0x80 bytes, and 128 still joins,
  // giving {0, 3}. From 0x08001080 to 0x08001102 it is 130, so a new run starts at index 2. A
  // change of mode splits even at a gap of 4 bytes.
  struct Case {
    const char* name;
    std::vector<SelfHealMiss> misses;
    std::vector<SelfHealCluster> clusters;
  } cases[] = {
      {"empty", {}, {}},
      {"three thumb misses form one candidate run",
       {{0x08001000, true, 1}, {0x08001040, true, 1}, {0x080010C0, true, 1}},
       {{0, 3, true}}},
      {"an ARM miss splits the run",
       {{0x08001000, true, 1}, {0x08001040, true, 1}, {0x08001044, false, 1}, {0x080010C0, true, 1}},
       {{0, 2, false}, {2, 3, false}, {3, 4, false}}},
      {"a gap of 130 bytes ends the run",
       {{0x08001000, true, 1}, {0x08001080, true, 1}, {0x08001102, true, 1}},
       {{0, 2, false}, {2, 3, false}}},
      {"a lower address ends the run",
       {{0x08001000, false, 1}, {0x08000FF0, false, 1}},
       {{0, 1, false}, {1, 2, false}}},
  };
  for (const Case& c : cases) {
    // 128 is the largest gap within a run and 3 the number of misses that makes it a jump table
    // candidate; the runs of two stay unflagged.
    const std::vector<SelfHealCluster> got = korvane::self_heal_cluster_misses(c.misses, 128, 3);
    // Must stop the test on a mismatch, since the loop indexes the expected list by the size of
    // the result.
    ASSERT_EQ(got.size(), c.clusters.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.clusters[i].first) << c.name << " #" << i;
      EXPECT_EQ(got[i].end, c.clusters[i].end) << c.name << " #" << i;
      EXPECT_EQ(got[i].jump_table_candidate, c.clusters[i].jump_table_candidate) << c.name << " #" << i;
    }
  }
}

// ---- Reports ----

bool healed_08001144(uint32_t pc, bool thumb, uint64_t* calls) {
  // Just the ARM form of this one PC counts as healed. `calls` may be null when the caller wants
  // the answer alone.
  if (pc != 0x08001144u || thumb) return false;
  if (calls != nullptr) *calls = 9;
  return true;
}

// Four different values, so that two swapped in a report would show.
void counters(uint64_t* healed, uint64_t* calls, uint64_t* inflight, uint64_t* failed) {
  *healed = 1;
  *calls = 9;
  *inflight = 2;
  *failed = 0;
}

bool enabled() { return true; }

class SelfHealReport : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Comes after the base reset. The null third string appears as an empty `sha1` in the JSON.
    korvane::self_heal_set_program_identity("DEMO", "ABCD", nullptr);
  }
  void TearDown() override {
    korvane::self_heal_set_program_identity(nullptr, nullptr, nullptr);
    RuntimeTest::TearDown();
  }
  // Six calls leave five distinct PCs. The three Thumb ones lie 0x40 and 0x80 bytes apart and form
  // the one jump table candidate; the two ARM ones stand alone. The lowest address is added last,
  // yet the report lists it first, which shows that the output is ordered by address.
  static void record_session() {
    add_miss(0x08001000, false, 1);  // first seen in ARM, last in Thumb
    add_miss(0x08001000, true, 2);
    add_miss(0x08001040, true, 1);
    add_miss(0x080010C0, true, 2);
    add_miss(0x08001144, false, 1);
    add_miss(0x000001F0, false, 4);
    g_interp_insns = 12345;
    korvane::g_runtime_self_heal_hooks.query = healed_08001144;
    korvane::g_runtime_self_heal_hooks.counters = counters;
    korvane::g_runtime_self_heal_hooks.was_enabled = enabled;
  }
};

TEST_F(SelfHealReport, NothingMissedNothingHealedIsFullyStatic) {
  const std::string proposal = output_path("static.toml");
  // A file left by an earlier run would make the check below fail, which expects that none was
  // written.
  std::remove(proposal.c_str());
  testing::internal::CaptureStdout();
  korvane::self_heal_write_report(proposal.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
  EXPECT_EQ(std::fopen(proposal.c_str(), "r"), nullptr);
  // With no hooks set the counters read 0 and `enabled` is false; the JSON still carries the
  // fields that the stdout line leaves out.
  EXPECT_EQ(korvane::self_heal_misses_json(),
            "{\"ok\":true,\"program\":\"DEMO\",\"code\":\"ABCD\",\"sha1\":\"\",\"coverage\":\"FULLY_STATIC\","
            "\"enabled\":false,\"distinct_misses\":0,\"interpreted_insns\":0,\"healed_native\":0,\"native_calls\":0,"
            "\"inflight\":0,\"failed\":0,\"jump_table_candidate_regions\":0,\"misses\":[]}");
}

TEST_F(SelfHealReport, HealedWithoutMissesIsNotStaticAndProposesNothing) {
  // One healed function is enough for NOT_STATIC even with no misses, but without a missed PC
  // there is nothing to propose.
  korvane::g_runtime_self_heal_hooks.counters = counters;
  const std::string proposal = output_path("healed_only.toml");
  std::remove(proposal.c_str());
  testing::internal::CaptureStdout();
  korvane::self_heal_write_report(proposal.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "self_heal_coverage=NOT_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=1 native_calls=9 "
            "inflight=2 failed=0\n");
  EXPECT_EQ(std::fopen(proposal.c_str(), "r"), nullptr);
}

TEST_F(SelfHealReport, CoverageLinesProposalAndJsonOfASession) {
  record_session();
  static const GbaSymbolEntry kSymbols[] = {{0x08001100u, 0, "sub_08001100"}};
  // The symbol lies 0x44 bytes below the miss at 0x08001144, which is therefore reported as near
  // it. The other misses are below the symbol and get no name.
  gba_symbol_register_cart(kSymbols, 1);
  const std::string proposal = output_path("session_proposal.toml");
  testing::internal::CaptureStdout();
  korvane::self_heal_write_report(proposal.c_str());
  const std::string lines = testing::internal::GetCapturedStdout();
  const std::string json = korvane::self_heal_misses_json();
  // Unregistered before the first check, so that a failing assertion cannot leave the table to
  // later tests.
  gba_symbol_register_cart(nullptr, 0);

  EXPECT_EQ(lines,
            "self_heal_coverage=NOT_STATIC dispatch_misses=5 interpreted_insns=12345 healed_native=1 native_calls=9 "
            "inflight=2 failed=0\n"
            "  (the interpreter bridged 5 distinct PC(s) this session; see " +
                proposal +
                " for [[extra_func]] / [[jump_table]] proposals — human-review + merge, never auto-merged)\n"
                "  1 jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over the per-PC "
                "[[extra_func]] runs.\n"
                "    bridged 0x000001F0 (arm) x4\n"
                "    bridged 0x08001000 (thumb) x3\n"
                "    bridged 0x08001040 (thumb) x1\n"
                "    bridged 0x080010C0 (thumb) x2\n"
                "    bridged 0x08001144 (arm) x1 [HEALED->native] near sub_08001100\n");
  EXPECT_EQ(read_file(proposal), golden("session_proposal.toml"));
  const std::string json_path = output_path("session_coverage.json");
  ASSERT_TRUE(korvane::self_heal_write_coverage_json(json_path.c_str()));
  EXPECT_EQ(read_file(json_path), golden("session_coverage.json"));
  // This string was built while the symbol was registered and the file after it was gone; both
  // match one golden file, so the JSON does not depend on symbols. The file differs by its final
  // newline alone.
  EXPECT_EQ(json + "\n", golden("session_coverage.json"));
}

TEST_F(SelfHealReport, JsonEscapesEveryIdentityStringAndCutsNothing) {
  const std::string long_title(700, 'x');
  // Covers each kind of byte: quote and backslash, control characters, DEL, a stray 0xFF, the
  // valid pair C3 A9, which passes unchanged, and the cut-off sequence E2 82, escaped byte by
  // byte. ED A0 80 would encode a surrogate, which UTF-8 forbids, so it is escaped too.
  korvane::self_heal_set_program_identity("A\"B\\C\nD\x01\x7F\xFF\xC3\xA9\xE2\x82", "\xED\xA0\x80", long_title.c_str());
  const std::string json = korvane::self_heal_misses_json();
  EXPECT_NE(json.find("\"program\":\"A\\\"B\\\\C\\u000AD\\u0001\\u007F\\u00FF\xC3\xA9\\u00E2\\u0082\","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"code\":\"\\u00ED\\u00A0\\u0080\","), std::string::npos) << json;
  EXPECT_NE(json.find("\"sha1\":\"" + long_title + "\","), std::string::npos);
  // The closing brackets show that the long string did not cut off the end of the document.
  EXPECT_EQ(json.substr(json.size() - 2), "]}");
}

TEST_F(SelfHealReport, ProposalIdentityLinesCannotAddLines) {
  add_miss(0x08000400, false, 1);
  // Line feed, carriage return, tab and DEL each become `?`, which keeps the title within its
  // comment line; the empty code is printed as (unknown).
  korvane::self_heal_set_program_identity("T\n[[extra_func]]\r\taddr = 0", "", "\x7F");
  const std::string proposal = output_path("identity.toml");
  testing::internal::CaptureStdout();
  korvane::self_heal_write_report(proposal.c_str());
  testing::internal::GetCapturedStdout();
  const std::string text = read_file(proposal);
  EXPECT_NE(text.find("# game:  T?[[extra_func]]??addr = 0\n# code:  (unknown)\n# sha1:  ?\n\n"), std::string::npos)
      << text;
  size_t entries = 0;
  // Only headers at the start of a line count. The one inside the title follows a `?`, so the
  // single match is the real miss.
  for (size_t at = text.find("\n[[extra_func]]"); at != std::string::npos; at = text.find("\n[[extra_func]]", at + 1))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SelfHealReport, UnwritableFilesAreReported) {
  add_miss(0x08000400, false, 1);
  const char* proposal = "/nonexistent-folder/proposal.toml";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  korvane::self_heal_write_report(proposal);
  EXPECT_FALSE(korvane::self_heal_write_coverage_json("/nonexistent-folder/coverage.json"));
  // A null path fails without a message: the expected stderr below has just the two lines for the
  // unopened files.
  EXPECT_FALSE(korvane::self_heal_write_coverage_json(nullptr));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err,
            "self_heal: could not open /nonexistent-folder/proposal.toml for the miss proposal\n"
            "self_heal: could not open /nonexistent-folder/coverage.json for the coverage summary\n");
  // `rfind` from position 0 tests the start of the text: the summary is printed even though the
  // proposal could not be written.
  EXPECT_EQ(out.rfind("self_heal_coverage=NOT_STATIC dispatch_misses=1 ", 0), 0u) << out;
}

TEST_F(SelfHealReport, ResetEmptiesTheRecordAndTheCount) {
  add_miss(0x08000400, false, 1);
  g_interp_insns = 5;
  EXPECT_TRUE(korvane::self_heal_any_misses());
  EXPECT_EQ(korvane::self_heal_interpreted_insns(), 5u);
  // Clears both the record and `g_interp_insns`, the global behind `self_heal_interpreted_insns`.
  korvane::self_heal_reset();
  EXPECT_FALSE(korvane::self_heal_any_misses());
  EXPECT_EQ(korvane::self_heal_distinct_misses(), 0u);
  EXPECT_EQ(korvane::self_heal_interpreted_insns(), 0u);
}

}  // namespace
