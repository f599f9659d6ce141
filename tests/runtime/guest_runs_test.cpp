/*
 * Checks that nested GuestRunScope objects are counted in g_runtime_guest_runs, and that a scope
 * gives its count back when it closes, also when an exception unwinds it.
 */
#include "runtime/guest_runs.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(GuestRuns, ScopesNestAndCloseOnUnwind) {
  EXPECT_FALSE(korvane::runtime_guest_running());
  {
    const korvane::GuestRunScope outer;
    EXPECT_TRUE(korvane::runtime_guest_running());
    try {
      const korvane::GuestRunScope inner;
      EXPECT_EQ(g_runtime_guest_runs, 2u);
      throw std::runtime_error("unwound");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(g_runtime_guest_runs, 1u);
  }
  EXPECT_FALSE(korvane::runtime_guest_running());
}

}  // namespace
