// Mods compiled into the real program, run as a user runs it: a test build
// of VeltAdvanceOstrik with the mods of test_mods/ on the mod_hook
// cartridge, beside the program without them.
#include <gtest/gtest.h>

#include "app/cartridge_run.h"

namespace {

using app_test::ProcessResult;
using app_test::TempDir;

app_test::Verdict run_mod_hook(const std::string& program, const std::vector<std::string>& env) {
  TempDir dir;
  TempDir scratch;
  std::vector<std::string> argv = app_test::cartridge_command("mod_hook", dir.path(), {"--no-window", "--frames", "30"});
  argv[0] = program;
  std::vector<std::string> all_env = {"KORVANE_NO_DIALOG=1", "KORVANE_IWRAM_DUMP=iwram.bin"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  const ProcessResult r = app_test::run_process(argv, scratch, all_env, dir.path());
  EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
  return app_test::read_verdict(dir / "iwram.bin");
}

TEST(ModProgram, CompiledInHooksTakeOverGuestFunctions) {
  struct Case {
    const char* what;
    const char* program;
    const char* env;
    bool passes;
  } cases[] = {
      {"with the mods", KORVANE_TEST_MODS_PROGRAM_PATH, "KORVANE_FORCE_INTERP=0", true},
      {"with the mods, all interpreted", KORVANE_TEST_MODS_PROGRAM_PATH, "KORVANE_FORCE_INTERP=1", true},
      {"the program alone", KORVANE_PROGRAM_PATH, "KORVANE_FORCE_INTERP=0", false},
  };
  for (const Case& c : cases) {
    const app_test::Verdict v = run_mod_hook(c.program, {c.env});
    ASSERT_TRUE(v.dumped) << c.what;
    if (c.passes) {
      EXPECT_TRUE(v.passed()) << c.what << ": failed check " << v.detail << ", answer " << v.extra;
    } else {
      // The probe's own answer came back.
      EXPECT_FALSE(v.passed()) << c.what;
      EXPECT_EQ(v.detail, 2u) << c.what;
      EXPECT_EQ(v.extra, 1u) << c.what;
    }
  }
}

}  // namespace
