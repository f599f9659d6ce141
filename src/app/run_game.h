// The run driver: from the argument list to a running game and back out.
#pragma once

#include "app/run_options.h"

namespace korvane {

// The process exit code: 0 after a normal end, 1 for every set-up failure.
int run_game(int argc, char** argv, const RunOptions& options);

}  // namespace korvane
