// There is no launcher window yet, so the seam always lets the game run. It
// still consumes its own two words: the run driver would refuse them as
// unknown arguments.
#include "launcher/launcher_seam.h"

#include <algorithm>

int game_launcher_preboot(std::vector<std::string>& args, const korvane::RunOptions&) {
  if (args.empty()) return 0;
  auto first_option = args.begin() + 1;  // the program path is always kept
  args.erase(std::remove_if(first_option, args.end(),
                            [](const std::string& a) { return a == "--launcher" || a == "--no-launcher"; }),
             args.end());
  return 0;
}
