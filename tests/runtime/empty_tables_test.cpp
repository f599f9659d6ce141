// With the generated tables empty, as in this tree, every dispatch misses:
// the program's own stand-ins for run-time translation answer "nothing" and
// the miss reaches the bridge.
#include <gtest/gtest.h>

#include "runtime/dispatch.h"
#include "runtime/runtime_arm.h"
#include "debug/mods.h"
#include "runtime/miss_bridge.h"
#include "selfheal/overlay_dispatch.h"
#include "selfheal/overlay_loader.h"

namespace {

// Takes addresses from the BIOS, EWRAM, IWRAM and ROM, each in both modes, so that no region's
// lookup can find a row.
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

  EXPECT_FALSE(korvane::overlay_request_compile(0x080000C0, false));
  // A value the query could not produce by clearing, which shows that a failed query leaves the
  // caller's count alone.
  uint64_t calls = 7;
  EXPECT_FALSE(korvane::overlay_query(0x080000C0, true, &calls));
  EXPECT_EQ(calls, 7u);
  // Nonzero at the start, so the zeros below must have been written by the call. The second call
  // shows that null pointers are accepted for counters the caller does not want.
  uint64_t counters[4] = {1, 2, 3, 4};
  korvane::overlay_counters(&counters[0], &counters[1], &counters[2], &counters[3]);
  korvane::overlay_counters(nullptr, nullptr, nullptr, nullptr);
  for (uint64_t c : counters) EXPECT_EQ(c, 0u);
  EXPECT_EQ(korvane::overlay_game_thread_compile_ns(), 0u);
  korvane::overlay_drain_ready();
  EXPECT_FALSE(korvane::overlay_enabled());
  EXPECT_FALSE(korvane::overlay_was_enabled());

  int16_t samples[4] = {1, -2, 3, -4};
  gba_mod_audio_mix(samples, 4);
  EXPECT_EQ(samples[1], -2);
  EXPECT_EQ(g_runtime_mod_function_entry, nullptr);
}

// Starting the loader connects the runtime to run-time translation's
// answers; stopping it leaves them connected and harmless.
TEST(EmptyGeneratedTables, LoaderInstallsTheRuntimesHooks) {
  // Emptied first, so that the pointers checked below can only come from the init call.
  g_runtime_overlay_hooks = {};
  korvane::g_runtime_self_heal_hooks = {};
  korvane::overlay_loader_init("ostrik_cache", "0123", nullptr);
  EXPECT_EQ(g_runtime_overlay_hooks.try_dispatch, overlay_try_dispatch);
  EXPECT_EQ(g_runtime_overlay_hooks.ram_dispatch_enabled, overlay_ram_dispatch_enabled);
  EXPECT_EQ(g_runtime_overlay_hooks.static_ram_dispatch_allowed, overlay_static_ram_dispatch_allowed);
  EXPECT_EQ(korvane::g_runtime_self_heal_hooks.request_compile, korvane::overlay_request_compile);
  EXPECT_EQ(korvane::g_runtime_self_heal_hooks.query, korvane::overlay_query);
  EXPECT_EQ(korvane::g_runtime_self_heal_hooks.counters, korvane::overlay_counters);
  EXPECT_EQ(korvane::g_runtime_self_heal_hooks.was_enabled, korvane::overlay_was_enabled);
  korvane::overlay_loader_shutdown();
  // Stopping twice must do no harm, and the hooks stay set, so a dispatch after shutdown still
  // gets an answer.
  korvane::overlay_loader_shutdown();
  EXPECT_EQ(g_runtime_overlay_hooks.try_dispatch, overlay_try_dispatch);
}

// Nothing is stubbed here: the tables have no row and overlay_try_dispatch answers 0, so the miss
// goes all the way to the bridge, which aborts without a bus. EXPECT_DEATH matches the message in
// a child process.
TEST(EmptyGeneratedTables, DispatchReachesTheMissBridge) {
  EXPECT_DEATH(runtime_dispatch(0x080000C0), "runtime_arm: bridge interpret for pc=0x080000C0 with no active bus");
}

}  // namespace
