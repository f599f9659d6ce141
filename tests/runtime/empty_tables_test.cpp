// With the generated tables empty, as in this tree, every dispatch misses:
// the program's own stand-ins for run-time translation answer "nothing" and
// the miss reaches the bridge.
#include <gtest/gtest.h>

#include "runtime/dispatch.h"
#include "runtime/runtime_arm.h"
#include "selfheal/overlay_dispatch.h"

namespace {

TEST(EmptyGeneratedTables, NothingHasATranslation) {
  const uint32_t addresses[] = {0x00000000, 0x00000008, 0x02000000, 0x03000000, 0x080000C0};
  for (uint32_t pc : addresses) {
    EXPECT_FALSE(runtime_has_static_entry(pc, 0)) << std::hex << pc;
    EXPECT_FALSE(runtime_has_static_entry(pc, 1)) << std::hex << pc;
  }
}

TEST(EmptyGeneratedTables, NeighbourServicesAnswerNothing) {
  EXPECT_EQ(overlay_try_dispatch(0x080000C0, 0), 0);
  EXPECT_EQ(overlay_ram_dispatch_enabled(), 0);
  EXPECT_EQ(overlay_static_ram_dispatch_allowed(0x03000000), 0);
  EXPECT_FALSE(gba_mod_function_entry(0x080000C0, 0, &g_cpu));
}

TEST(EmptyGeneratedTables, DispatchReachesTheMissBridge) {
  EXPECT_DEATH(runtime_dispatch(0x080000C0), "runtime_arm: bridge interpret for pc=0x080000C0 with no active bus");
}

}  // namespace
