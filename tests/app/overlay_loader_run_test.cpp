// Run-time translation's start through the real program: the start line, the
// exit report's "enabled", and runs that still pass on the interpreter when
// there is no compiler or the cache base is unusable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartridge_run.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> env;  // "@" stands for the run's folder
  std::string out;               // expected in standard output ("@" as above, "#" the ROM's SHA-1)
  std::string err;               // expected in standard error
  bool enabled;
};

std::string expand(std::string s, const std::string& dir, const std::string& sha1) {
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
  for (size_t at; (at = s.find('#')) != std::string::npos;) s.replace(at, 1, sha1);
  return s;
}

class OverlayLoaderRun : public testing::TestWithParam<Case> {};

TEST_P(OverlayLoaderRun, StartsAndPasses) {
  app_test::TempDir dir;
  app_test::TempDir scratch;
  app_test::write_file(dir / "plain", "a file, not a folder\n");
  const std::string sha1 = app_test::file_sha1(app_test::cartridge_dir() + "/smc.gba");
  std::vector<std::string> env = {"KORVANE_IWRAM_DUMP=iwram.bin", "KORVANE_COVERAGE_JSON=cov.json"};
  bool own_cache = false;
  for (const std::string& e : GetParam().env) {
    env.push_back(expand(e, dir.path(), sha1));
    own_cache |= e.rfind("KORVANE_HEAL_CACHE=", 0) == 0;
  }
  if (!own_cache) env.push_back("KORVANE_HEAL_CACHE=" + dir.path() + "/cache");
  const app_test::ProcessResult r = app_test::run_process(
      app_test::cartridge_command("smc", dir.path(), {"--no-window", "--frames", "30"}), scratch, env, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(expand(GetParam().out, dir.path(), sha1)), std::string::npos) << r.out;
  if (!GetParam().err.empty())
    EXPECT_NE(r.err.find(expand(GetParam().err, dir.path(), sha1)), std::string::npos) << r.err;
  EXPECT_NE(app_test::read_text(dir / "cov.json").find(GetParam().enabled ? "\"enabled\":true" : "\"enabled\":false"),
            std::string::npos);
  const app_test::Verdict v = app_test::read_verdict(dir / "iwram.bin");
  ASSERT_TRUE(v.dumped);
  EXPECT_TRUE(v.passed()) << "verdict 0x" << std::hex << v.word;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, OverlayLoaderRun,
    testing::Values(
        // The toolchain beside the program: its tcc is the automatic choice.
        Case{"toolchain", {}, "self_heal_recompile=ENABLED backend=tcc cache=\"@/cache/#/tcc/linux-x64/abi9-ram3\" "
                              "warm_loaded=0\n", "", true},
        Case{"disabled", {"KORVANE_SELFHEAL_RECOMPILE=off"},
             "self_heal_recompile=DISABLED (KORVANE_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
             "session)\n", "", false},
        Case{"no_compiler", {"PATH=@/nowhere", "KORVANE_HEAL_TCC=@/nowhere/tcc", "KORVANE_HEAL_CXX=@/nowhere/g++"},
             "self_heal_recompile=ENABLED backend=tcc", "self_heal: no compiler found (looked for @/nowhere/tcc and "
             "@/nowhere/g++); only cached libraries load\n", true},
        Case{"unusable_cache_base", {"KORVANE_HEAL_CACHE=@/plain"}, "self_heal_recompile=ENABLED backend=tcc",
             "self_heal: cannot create the cache folder @/plain/#/tcc/linux-x64/abi9-ram3: Not a directory\n",
             true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
