// The launcher tests' environment as CTest gives it: every variable of the
// list (no dialogs, LeakSanitizer's suppressions for the windows the tests
// start), where test discovery once passed only the first one on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(LauncherTestEnvironment, EveryVariableOfTheListReachesTheTest) {
  if (env("KORVANE_NO_DIALOG") != "1") GTEST_SKIP() << "not run with the launcher tests' environment";
  EXPECT_NE(env("LSAN_OPTIONS").find("suppressions="), std::string::npos) << env("LSAN_OPTIONS");
  EXPECT_NE(env("LSAN_OPTIONS").find("lsan.supp"), std::string::npos) << env("LSAN_OPTIONS");
}

}  // namespace
