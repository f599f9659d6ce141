// Every cartridge run by its translated program and by the program itself
// (empty tables, everything interpreted) for the same frames, with run-time
// translation off: headless, the same final picture, IWRAM, I/O writes with
// their cycle stamps and closing statistics; through the debug server, the
// same state hash. CTest runs this once per
// setting of the switches that change how slices re-enter translated code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cartridge_run.h"
#include "debug_client.h"
#include "gba/sha1.h"
#include "translator_test_util.h"

namespace {

using translator_test::Cartridge;

struct RunOutput {
  app_test::ProcessResult result;
  std::string frame, iwram, mmio;
  app_test::Verdict verdict;
};

// Both programs of a pair see the same switches: run-time translation off,
// the cartridge's own code copies, and the CTest entry's setting.
std::vector<std::string> run_env(const Cartridge& c) {
  std::vector<std::string> env = {"KORVANE_SELFHEAL_RECOMPILE=0",
                                  "KORVANE_RAM_STATIC_CODE_COPY=" + translator_test::code_copy_setting(c.name)};
  if (c.env[0] != '\0') env.push_back(c.env);
  env.push_back("KORVANE_NO_DIALOG=1");
  if (const char* setting = std::getenv("KORVANE_TRANSLATED_RUN_SETTING")) {
    std::string list = setting;
    for (size_t at = 0; at < list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) env.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  return env;
}

RunOutput run(const std::string& program, const Cartridge& c) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  std::vector<std::string> argv = app_test::cartridge_command(
      c.name, dir.path(), {"--no-window", "--frames", std::to_string(c.frames), "--dump-png", "frame.png"});
  argv[0] = program;
  std::vector<std::string> env = run_env(c);
  env.push_back("KORVANE_IWRAM_DUMP=iwram.bin");
  env.push_back("KORVANE_MMIO_DUMP=mmio.csv");
  RunOutput out;
  out.result = app_test::run_process(argv, scratch, env, dir.path());
  out.frame = app_test::read_text(dir / "frame.png");
  out.iwram = app_test::read_text(dir / "iwram.bin");
  out.mmio = app_test::read_text(dir / "mmio.csv");
  out.verdict = app_test::read_verdict(dir / "iwram.bin");
  return out;
}

std::string digest(const std::string& bytes) { return gba::sha1(bytes.data(), bytes.size()).hex(); }

// The "bridged 0x..." lines of the exit report.
std::vector<uint32_t> bridged_pcs(const std::string& out) {
  std::vector<uint32_t> pcs;
  size_t at = 0;
  while ((at = out.find("    bridged 0x", at)) != std::string::npos) {
    pcs.push_back(static_cast<uint32_t>(std::stoul(out.substr(at + 14, 8), nullptr, 16)));
    at += 14;
  }
  return pcs;
}

class TranslatedRuns : public testing::TestWithParam<Cartridge> {};

TEST_P(TranslatedRuns, EndInTheInterpretedRunsState) {
  const Cartridge& c = GetParam();
  const RunOutput interpreted = run(KORVANE_PROGRAM_PATH, c);
  const RunOutput translated = run(translator_test::translated_program(c.name), c);
  ASSERT_EQ(interpreted.result.status, 0) << interpreted.result.err;
  ASSERT_EQ(translated.result.status, 0) << translated.result.err;

  if (c.verdict) {
    const app_test::Verdict& v = translated.verdict;
    EXPECT_TRUE(v.passed()) << "check " << v.detail << " progress " << v.progress;
  }
  EXPECT_EQ(digest(translated.frame), digest(interpreted.frame));
  EXPECT_EQ(digest(translated.iwram), digest(interpreted.iwram));
  EXPECT_EQ(digest(translated.mmio), digest(interpreted.mmio));
  for (const char* key : {"cycles", "final_pc", "ppu_frames", "ppu_vcount"})
    EXPECT_EQ(app_test::final_value(translated.result.out, key), app_test::final_value(interpreted.result.out, key))
        << key;

  // The static path ran, and only the BIOS went through the bridge.
  EXPECT_LT(app_test::final_value(translated.result.out, "interpreted_insns"),
            app_test::final_value(interpreted.result.out, "interpreted_insns"));
  if (!c.ram_code_on_bridge)
    for (uint32_t pc : bridged_pcs(translated.result.out))
      EXPECT_LT(pc, 0x4000u) << "0x" << std::hex << pc << " ran on the bridge: a translated run's miss proposal "
                             << "(ostrik_master_misses_*.toml.frag) merges into " << translator_test::seed_file(c.name);
}

// The state hash of the debug server (IWRAM, EWRAM, VRAM, palette, OAM and
// the cycle clock) after the same frames run through it.
std::string state_hash_after_frames(const std::string& program, const Cartridge& c) {
  app_test::TempDir dir;
  std::vector<std::string> argv = app_test::cartridge_command(c.name, dir.path(), {});
  argv[0] = program;
  translator_test::DebugRun debug;
  std::string error;
  if (!debug.start(argv, run_env(c), dir.path(), &error)) return error;
  const std::string ran = debug.ask("{\"cmd\":\"run_frames\",\"n\":" + std::to_string(c.frames) + "}");
  const std::string hash = debug.ask("{\"cmd\":\"state_hash\"}");
  debug.ask("{\"cmd\":\"quit\"}");
  const app_test::ProcessResult r = debug.finish();
  if (r.status != 0) return "exit " + std::to_string(r.status) + ": " + r.err;
  return ran + " " + hash;
}

TEST_P(TranslatedRuns, EndWithTheInterpretedRunsStateHash) {
  const Cartridge& c = GetParam();
  const std::string interpreted = state_hash_after_frames(KORVANE_PROGRAM_PATH, c);
  ASSERT_NE(interpreted.find("\"hash\":\""), std::string::npos) << interpreted;
  EXPECT_EQ(state_hash_after_frames(translator_test::translated_program(c.name), c), interpreted);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, TranslatedRuns, testing::ValuesIn(translator_test::cartridges()),
                         [](const testing::TestParamInfo<Cartridge>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// CpuSet through the untranslated stand-in BIOS in the middle of a
// translated function: the bridge that runs the handler ends at its
// exception return, so the function's long loop after the software
// interrupt runs translated. Boot and the two handler runs are a few hundred
// BIOS instructions; one pass of the loop alone is over ten thousand.
TEST(SoftwareInterruptReturn, GoesOnInTranslatedCode) {
  const Cartridge c{"swi_return", 60, "", true, false};
  const RunOutput translated = run(translator_test::translated_program(c.name), c);
  const RunOutput interpreted = run(KORVANE_PROGRAM_PATH, c);
  ASSERT_EQ(translated.result.status, 0) << translated.result.err;
  EXPECT_TRUE(translated.verdict.passed()) << "check " << translated.verdict.detail;
  EXPECT_LT(app_test::final_value(translated.result.out, "interpreted_insns"), 1000u) << translated.result.out;
  EXPECT_GT(app_test::final_value(interpreted.result.out, "interpreted_insns"), 20000u);
  const std::vector<uint32_t> bridged = bridged_pcs(translated.result.out);
  EXPECT_EQ(bridged, (std::vector<uint32_t>{0x00000000u, 0x00000008u}));
}

}  // namespace

namespace {

// savestate copies iwram_step to IWRAM with .data and rewrites it there at
// its frame 150: until then the copy equals the cartridge's bytes and its
// translation runs; afterwards the dispatcher leaves the translation alone
// and every call goes through the bridge (the final state is the
// interpreted run's, checked by the runs above).
TEST(RamCodeCopy, TranslationRunsUntilTheCartridgeRewritesIt) {
  const auto iwram_step_bridged = [](const RunOutput& r) {
    for (uint32_t pc : bridged_pcs(r.result.out))
      if (pc == 0x03000000u) return true;
    return false;
  };
  const RunOutput before = run(translator_test::translated_program("savestate"), {"savestate", 120, "", false, true});
  ASSERT_EQ(before.result.status, 0) << before.result.err;
  EXPECT_FALSE(iwram_step_bridged(before)) << before.result.out;
  const RunOutput after = run(translator_test::translated_program("savestate"), {"savestate", 300, "", false, true});
  ASSERT_EQ(after.result.status, 0) << after.result.err;
  EXPECT_TRUE(iwram_step_bridged(after)) << after.result.out;
}

}  // namespace
