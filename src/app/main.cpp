// Program entry: the game's description, the environment the runtime reads,
// the launcher seam, then the run.
#include <cstdio>
#include <string>
#include <vector>

#include "app/game_description.h"
#include "app/run_game.h"
#include "app/run_options.h"
#include "launcher/launcher_seam.h"
#include "runtime/ram_variants.h"
#include "runtime/runtime_arm.h"

int main(int argc, char** argv) {
  generated_register_symbol_tables();
  for (int i = 1; i < argc; ++i) {
    if (korvane::is_help_argument(argv[i])) {
      std::printf("%s\n", korvane::kUsageText);
      return 0;
    }
  }

  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  install_walking_ram_variant();
  korvane::apply_environment_defaults();

  // run_argv further down points into these strings, so args must not be changed once its pointers
  // are taken.
  std::vector<std::string> args(argv, argv + argc);
  // A non-zero result ends the program here with exit code 0, before any run is set up.
  if (game_launcher_preboot(args, options) != 0) return 0;

  std::vector<char*> run_argv;
  run_argv.reserve(args.size() + 1);
  for (std::string& a : args) run_argv.push_back(a.data());
  // The closing null follows the C convention for argv and is not counted in the argument count
  // passed below.
  run_argv.push_back(nullptr);
  return korvane::run_game(static_cast<int>(args.size()), run_argv.data(), options);
}
