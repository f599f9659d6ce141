/*
 * Checks that C++ lays out the launcher's records just as C does. Fixed numbers are asserted at
 * compile time, and the test then compares sizes and offsets obtained from functions compiled as
 * C. The header comes first, so it has to compile without help from other includes.
 */
#include "launcher/launcher_c_api.h"

#include <gtest/gtest.h>

#include <cstddef>

// C linkage is needed here, since a mangled C++ name would not link to a function compiled as C.
extern "C" size_t launcher_c_settings_size(void);
extern "C" size_t launcher_c_host_info_size(void);
extern "C" size_t launcher_c_host_info_config_offset(void);
extern "C" size_t launcher_c_settings_quality_offset(void);
extern "C" size_t launcher_c_netplay_relay_offset(void);
extern "C" size_t launcher_c_mod_token_offset(void);

static_assert(sizeof(OstrikLauncherCNetplayMatch) == 248);
static_assert(offsetof(OstrikLauncherCNetplayMatch, seat_slot) == 4);
static_assert(offsetof(OstrikLauncherCNetplayMatch, session_number) == 8);
static_assert(sizeof(OstrikLauncherCBiosVerify::message) == 160);
static_assert(sizeof(OstrikLauncherCSettings::netplay_match) == 248);
static_assert(sizeof(OstrikLauncherCSettings::key_binds) == 8 * 24 * sizeof(int32_t));
// The offset of a late member moves if anything before it is added, removed or resized.
static_assert(offsetof(OstrikLauncherCNetplayCallbacks, netplay_opened) == 992);
static_assert(offsetof(OstrikLauncherCModProvider, hide_concealed) == 240);
static_assert(offsetof(OstrikLauncherCModFeature, reveal) == 4412);

TEST(LauncherCApi, CAndCppSeeTheSameRecords) {
  EXPECT_EQ(launcher_c_settings_size(), sizeof(OstrikLauncherCSettings));
  EXPECT_EQ(launcher_c_host_info_size(), sizeof(OstrikLauncherCHostInfo));
  EXPECT_EQ(launcher_c_host_info_config_offset(), offsetof(OstrikLauncherCHostInfo, config_path));
  EXPECT_EQ(launcher_c_settings_quality_offset(), offsetof(OstrikLauncherCSettings, quality_last_preset));
  EXPECT_EQ(launcher_c_netplay_relay_offset(), offsetof(OstrikLauncherCNetplayCallbacks, relay_flag));
  EXPECT_EQ(launcher_c_mod_token_offset(), offsetof(OstrikLauncherCModProvider, state_token));
}
