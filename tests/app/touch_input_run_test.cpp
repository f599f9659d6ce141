// The touch-handler road, which this game never takes, with a test
// description that has a touch handler: a headless run drains the touch hub
// every frame, a tap script queued on the hub reaches the handler as a Tap,
// the handler's keys reach the key register ANDed with the host's (the walk
// pattern holds Right), the hub keeps each frame's keys, and the diagnostics
// record carries the hub's JSON. Its own CTest entry sets the switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/game_description.h"
#include "app/run_game.h"
#include "app/run_options.h"
#include "app/touch_input.h"
#include "gba/bus.h"
#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "cartridge_run.h"
#include "runtime/bus_bridge.h"
#include "runtime/ram_variants.h"
#include "runtime/runtime_arm.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
  uint64_t frame;
  uint16_t key_register;  // KEYINPUT as the guest reads it at this call
  uint16_t host;
  std::vector<korvane::GestureKind> gestures;
  float vx;
};
std::vector<Seen> g_seen;
bool g_tapped = false;

uint16_t handler(const korvane::TouchFrameInput* in, int) {
  Seen s{in->frame, 0, in->host_keys, {}, 0};
  const uint8_t* io = korvane::g_active_bus->io.regs;
  s.key_register = static_cast<uint16_t>(io[0x130] | (io[0x131] << 8));
  for (size_t i = 0; i < in->gesture_count; ++i) s.gestures.push_back(in->gestures[i].kind);
  if (in->event_count > 0) s.vx = in->events[0].vx;
  for (korvane::GestureKind k : s.gestures) g_tapped = g_tapped || k == korvane::GestureKind::Tap;
  g_seen.push_back(s);
  return g_tapped ? 0x3FD : 0x3FF;  // B held from the tap on
}

TEST(TouchHandlerRun, TapReachesTheHandlerAndItsKeysTheRegister) {
  const char* diag = std::getenv("KORVANE_SESSION_DIAGNOSTICS");
  if (diag == nullptr || std::getenv("KORVANE_DEMO_INPUT") == nullptr) GTEST_SKIP() << "runs as its own CTest entry";
  app_test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  generated_register_symbol_tables();
  install_walking_ram_variant();
  korvane::apply_environment_defaults();
  korvane::RunOptions options{};
  korvane::fill_run_options(options);
  options.touch_handler = handler;
  options.touch_claims = 0x22;
  korvane::TouchHub::instance().reset_for_tests();
  std::string reply;
  ASSERT_TRUE(korvane::touch_tcp_command("{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}", reply));
  std::vector<std::string> args = app_test::cartridge_command("demo", dir.path(), {"--no-window", "--frames", "12"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = korvane::run_game(static_cast<int>(args.size()), argv.data(), options);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  fs::current_path(before);
  ASSERT_EQ(code, 0) << err;
  EXPECT_NE(out.find("touch_policy=ENABLED claims=0x22\n"), std::string::npos) << out;

  ASSERT_GE(g_seen.size(), 8u);
  // Down at the first drain, up four frames later: the Tap in that frame's batch.
  size_t tap = 0;
  while (tap < g_seen.size() && g_seen[tap].gestures.empty()) ++tap;
  ASSERT_LT(tap, g_seen.size());
  EXPECT_EQ(g_seen[tap].gestures, std::vector<korvane::GestureKind>{korvane::GestureKind::Tap});
  EXPECT_EQ(g_seen[tap].frame, g_seen[0].frame + 4);
  EXPECT_FLOAT_EQ(g_seen[0].vx, 120.0f);
  // The next frame's register: the handler's B with the walk's Right.
  ASSERT_LT(tap + 1, g_seen.size());
  EXPECT_EQ(g_seen[tap + 1].key_register & 0x3FF, g_seen[tap + 1].host & 0x3FD);
  EXPECT_EQ(g_seen[tap + 1].key_register & 0x12, 0u) << std::hex << g_seen[tap + 1].key_register;

  const std::string synth = korvane::TouchHub::instance().key_synth_json(g_seen[tap].frame, 1);
  char expected[160];
  std::snprintf(expected, sizeof expected, "{\"frame\":%llu,\"host\":%u,\"synth\":1021,\"composed\":%u}",
                static_cast<unsigned long long>(g_seen[tap].frame), g_seen[tap].host,
                static_cast<unsigned>(g_seen[tap].host & 0x3FD));
  EXPECT_NE(synth.find(expected), std::string::npos) << synth << "\nwanted " << expected;

  std::vector<fs::path> records;
  for (const auto& e : fs::directory_iterator(dir / "diagnostics")) records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  const std::string record = app_test::read_text(records[0].string());
  EXPECT_NE(record.find(",\"touch\":{\"status\":{\"ok\":true,\"claims\":34,"), std::string::npos) << record.substr(0, 300);
  EXPECT_NE(record.find("\"kind\":\"tap\""), std::string::npos);
  EXPECT_NE(record.find(",\"key_synth\":{\"ok\":true,\"total\":"), std::string::npos);
  korvane::TouchHub::instance().reset_for_tests();
}

}  // namespace
