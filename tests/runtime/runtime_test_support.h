// Shared set-up of the runtime tests: a clean runtime before every test, and
// steerable stand-ins for the services of run-time translation and the mods
// that the dispatcher and the fixture program call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "fixtures/translated_fixture.h"

namespace korvane::test {

// Where the fixture program's `bx r8` and returns leave it: no table has it,
// so the dispatch reaches the run-time translation stand-in, which answers
// that compiled code ran there.
inline constexpr uint32_t kExit = 0x08FF0000u;

struct NeighbourStubs {
  // overlay_try_dispatch
  int try_dispatch_answer = 1;
  std::vector<std::pair<uint32_t, uint32_t>> tried;  // (pc, thumb)
  // overlay_ram_dispatch_enabled / overlay_static_ram_dispatch_allowed
  int ram_dispatch_enabled = 0;
  std::set<uint32_t> static_ram_allowed;
  std::vector<uint32_t> static_ram_asked;
  // gba_mod_function_entry
  bool mod_answer = false;
  std::vector<std::pair<uint32_t, uint32_t>> mod_calls;
};

NeighbourStubs& stubs();

// Puts all the runtime state the tests touch back to its start value.
void reset_runtime();

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_runtime(); }
  void TearDown() override { reset_runtime(); }
};

}  // namespace korvane::test
