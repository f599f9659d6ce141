// The overlay loader started with run-time translation switched off, for
// in-process harnesses whose tests count interpreted work or compare runs:
// compiles finishing in the background would make those depend on timing.
#pragma once

#include <cstdlib>
#include <string>

#include "selfheal/overlay_loader.h"

namespace korvane::test {

inline void start_loader_interpreter_only(const std::string& cache_base, const std::string& game_folder,
                                          const gba::GbaBios* bios) {
  const char* was = std::getenv("KORVANE_SELFHEAL_RECOMPILE");
  const std::string kept = was != nullptr ? was : "";
  setenv("KORVANE_SELFHEAL_RECOMPILE", "0", 1);
  overlay_loader_init(cache_base, game_folder, bios);
  if (was != nullptr)
    setenv("KORVANE_SELFHEAL_RECOMPILE", kept.c_str(), 1);
  else
    unsetenv("KORVANE_SELFHEAL_RECOMPILE");
}

}  // namespace korvane::test
