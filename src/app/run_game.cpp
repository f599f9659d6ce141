#include "app/run_game.h"

#include <cstdio>

namespace korvane {

int run_game(int, char**, const RunOptions&) {
  std::fprintf(stderr, "[korvane:runtime] running the game is not built yet\n");
  return 1;
}

}  // namespace korvane
