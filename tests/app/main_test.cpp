// The program entry, run as the real executable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game_description.h"
#include "app_test_util.h"

namespace {

// The arguments after the program's path, and whether they should bring the usage text and a
// successful exit.
struct HelpCase {
  std::vector<std::string> args;
  bool help;
};

// Words are matched whole and case-sensitively, at whichever position: -h counts after a ROM path,
// while -hx and --help=1 do not count at all.
TEST(ProgramEntry, AnswersHelpOnlyForTheExactWords) {
  const HelpCase cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--rom", "game.gba", "-h"}, true},
      {{"--frames", "3", "--no-window", "--help"}, true},
      {{"--rom", "--help"}, true},  // even where a value would stand
      {{"-hx"}, false},
      {{"--HELP"}, false},
      {{"--help=1"}, false},
      {{"-H"}, false},
  };
  app_test::TempDir scratch;
  // The program ends the text with a newline that kUsageText lacks, and the output must match to
  // the last byte.
  const std::string usage = std::string(korvane::kUsageText) + "\n";
  for (const HelpCase& c : cases) {
    std::vector<std::string> argv{KORVANE_PROGRAM_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const app_test::ProcessResult r = app_test::run_process(argv, scratch);
    SCOPED_TRACE(c.args.back());
    if (c.help) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, usage);
      EXPECT_EQ(r.err, "");
    } else {
      // Goes on to the run, which cannot start in this build.
      EXPECT_EQ(r.status, 1);
      // A phrase from the second usage line shows whether help was printed before the failure.
      EXPECT_EQ(r.out.find("Requires the user's"), std::string::npos);
    }
  }
}

TEST(ProgramEntry, UsageTextIsThreeLines) {
  EXPECT_STREQ(korvane::kUsageText,
               "VeltAdvanceOstrik [--rom <path>] [game.toml]\n"
               "Requires the user's legally obtained VELT Dudediz ROM.\n"
               "Press Escape during play to open the runtime settings.");
}

}  // namespace
