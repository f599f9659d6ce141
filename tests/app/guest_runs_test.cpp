// The run driver's slice holds a guest run while guest code is on the host
// stack: a hook the scheduler calls from inside the guest (the host-service
// hook) sees it, the after-dispatch hook and the loop between slices do not.
#include <gtest/gtest.h>

#include <chrono>

#include "app/state_run.h"
#include "runtime/guest_runs.h"

namespace {

using state_run::StateRun;

std::vector<bool>* g_after_dispatch_seen = nullptr;
bool record_after_dispatch() {
  g_after_dispatch_seen->push_back(korvane::runtime_guest_running());
  return false;
}

TEST(GuestRuns, NonzeroInsideASliceAndItsHostServiceHookZeroBetween) {
  korvane::RunOptions options{};
  app_test::TempDir dir;
  StateRun s(dir.path(), options);
  ASSERT_TRUE(s.bios_ok);
  std::vector<bool> service_seen, after_seen;
  runtime_set_host_service_hook([&] { service_seen.push_back(korvane::runtime_guest_running()); });
  g_after_dispatch_seen = &after_seen;
  g_runtime_after_dispatch_hook = record_after_dispatch;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int slices = 0;
  while ((service_seen.empty() || slices < 200) && std::chrono::steady_clock::now() < until) {
    korvane::run_guest_slice(s.run);
    ++slices;
    ASSERT_FALSE(korvane::runtime_guest_running()) << "between slices";
  }
  g_runtime_after_dispatch_hook = nullptr;
  runtime_set_host_service_hook({});
  ASSERT_FALSE(service_seen.empty());
  for (const bool inside : service_seen) EXPECT_TRUE(inside);
  ASSERT_FALSE(after_seen.empty());
  for (const bool inside : after_seen) EXPECT_FALSE(inside);
}

}  // namespace
