// The widescreen tools' switches, read once per process: each CTest entry
// sets them and tells the test what to expect through KORVANE_TEST_EXPECT_*
// (unset: the tool stays off).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gba/ws_globals.h"
#include "gba/ws_probe.h"
#include "gba/ws_sidecar.h"
#include "runtime/runtime_arm.h"

namespace {

// Runs each tool's start-up from the environment and compares the resulting state, messages and
// hooks with the expectations passed in other variables. An expectation counts as true only when
// its variable is exactly "1"; unset or any other text means false. Configuration and hooks are
// checked only if the tool came up, and each test disarms its tool at the end.
bool expect(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == "1";
}
// Base 0 lets the variable hold decimal or 0x-prefixed hexadecimal; the fallback applies only when
// it is unset.
long expect_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtol(v, nullptr, 0) : fallback;
}

TEST(WsSwitches, Sidecar) {
  testing::internal::CaptureStderr();
  korvane::ws_sidecar_init_from_env();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(korvane::ws_sidecar_enabled(), expect("KORVANE_TEST_EXPECT_ON")) << err;
  EXPECT_EQ(korvane::ws_sidecar_active_mode(), expect("KORVANE_TEST_EXPECT_ACTIVE"));
  // Compares presence with expectation, so an unexpected message fails just as a missing one does.
  EXPECT_EQ(err.find("[ws-sidecar] NOT armed: need ") != std::string::npos, expect("KORVANE_TEST_EXPECT_NOT_ARMED"))
      << err;
  EXPECT_EQ(err.find("is not a number") != std::string::npos, expect("KORVANE_TEST_EXPECT_NOT_A_NUMBER")) << err;
  if (korvane::ws_sidecar_enabled()) {
    const korvane::WsSidecarConfig& c = korvane::ws_sidecar_config();
    EXPECT_EQ(c.draw_metatile, 0x08000100u) << "bit 0 cleared";
    EXPECT_EQ(c.tilemap_ptrs, 0x03001000u);
    // 14 is expected unless the CTest entry names another value; the other centres are fixed.
    EXPECT_EQ(c.center_x, expect_number("KORVANE_TEST_EXPECT_CENTERX", 14));
    EXPECT_EQ(c.center_y, 9);
    EXPECT_EQ(c.center_x_c2, 12);
    EXPECT_EQ(c.center_y_c2, 14);
    EXPECT_EQ(g_runtime_fn_entry_hook, ws_sidecar_fn_entry_hook);
    EXPECT_EQ(g_ws_tilemap_provider, ws_sidecar_provider_adapter);
  } else {
    // A tool that stayed off must not leave a provider behind for the renderer to call.
    EXPECT_EQ(g_ws_tilemap_provider, nullptr);
  }
  korvane::ws_sidecar_disarm();
}

TEST(WsSwitches, Probe) {
  testing::internal::CaptureStderr();
  korvane::ws_provenance_init_from_env();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(korvane::ws_provenance_armed(), expect("KORVANE_TEST_EXPECT_ON")) << err;
  if (korvane::ws_provenance_armed()) {
    EXPECT_EQ(korvane::ws_provenance_config().draw_metatile, 0x08000200u);
    EXPECT_EQ(korvane::ws_provenance_config().camera, 0x03000040u);
    EXPECT_EQ(g_runtime_fn_entry_hook, ws_prov_fn_entry_hook);
  }
  korvane::ws_provenance_disarm();
}

}  // namespace
