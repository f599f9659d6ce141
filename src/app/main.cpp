// Program entry. The run driver is not built yet: this answers --help and
// says so for everything else.
#include <cstdio>
#include <cstring>

#include "runtime/runtime_arm.h"

int main(int argc, char** argv) {
  generated_register_symbol_tables();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("VeltAdvanceOstrik: runs the translated game on the emulated console.\n"
                  "This build has no run driver yet; it only answers --help.\n");
      return 0;
    }
  }
  std::fprintf(stderr, "[korvane:runtime] this build cannot run a game yet (try --help)\n");
  return 1;
}
