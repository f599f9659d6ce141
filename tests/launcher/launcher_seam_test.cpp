/*
 * Runs a table of argument lists through the launcher's preboot call and checks that only the
 * exact launcher words vanish, while near matches, other options and their order survive.
 */
#include "launcher/launcher_seam.h"

#include <gtest/gtest.h>

#include "app/run_options.h"

namespace {

TEST(LauncherSeam, RemovesItsOwnWordsWhereverTheyStandAndPlays) {
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"prog", "--launcher", "--no-launcher"}, {"prog"}},
      {{"prog", "--launcher", "--tcp", "5000"}, {"prog", "--tcp", "5000"}},
      {{"prog", "--rom", "--no-launcher", "game.toml", "--launcher"}, {"prog", "--rom", "game.toml"}},
      {{"prog", "--launcher=1", "--LAUNCHER"}, {"prog", "--launcher=1", "--LAUNCHER"}},
      {{"--launcher"}, {"--launcher"}},  // the program path is always kept
      {{}, {}},
  };
  korvane::RunOptions options{};
  for (const auto& c : cases) {
    // The call edits its list in place, so each case works on a copy and the table stays const.
    std::vector<std::string> args = c.in;
    EXPECT_EQ(game_launcher_preboot(args, options), 0);
    EXPECT_EQ(args, c.out);
  }
}

}  // namespace
