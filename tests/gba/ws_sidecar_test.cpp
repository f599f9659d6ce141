// The tile sidecar on a console bus: its function-entry hook and sync mode
// called as translated code would, the active fill calling a block-drawing
// routine that stands in for translated game code (it runs through the
// run-time translation seam of dispatch), the provider's answers and the
// verify report.
#include "gba/ws_sidecar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gba/bus.h"
#include "gba/ws_globals.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

using korvane::WsSidecarConfig;

constexpr uint32_t kRoutine = 0x08000100;
constexpr uint32_t kPtrs = 0x03001000;
constexpr uint32_t kHeader = 0x03001100;
constexpr uint32_t kCoords = 0x03001200;
constexpr uint32_t kMainState = 0x03001300;
constexpr uint32_t kOverworld = 0x08004000;
constexpr uint32_t kMaps[3] = {0x03002000, 0x03002800, 0x03003000};

// The entry the stand-in routine draws for cell d (0-3) of block (bx, by)
// on layer k.
uint16_t block_entry(int k, int32_t bx, int32_t by, int d) {
  return static_cast<uint16_t>((k << 14) | ((bx & 0x3F) << 8) | ((by & 0x3F) << 2) | d);
}

// The stand-in for the game's routine: draws a 2 x 2 block of map entries
// at cell r1 of the three tilemaps the pointer table names, as the game's
// routine does, and returns to LR.
struct Routine {
  struct Call {
    uint32_t r0;
    int32_t bx, by;
    uint32_t cpsr;
    uint32_t maps[3];
  };
  std::vector<Call> calls;
  int suspend_at = -1;  // call number that yields instead of returning
  bool throw_yield = false;
} g_routine;

int run_routine(uint32_t pc, uint32_t thumb) {
  if (pc != kRoutine || !thumb) return 0;
  Routine::Call call{g_cpu.R[0], static_cast<int32_t>(g_cpu.R[2]), static_cast<int32_t>(g_cpu.R[3]), g_cpu.cpsr, {}};
  for (int k = 0; k < 3; ++k) call.maps[k] = bus_read_u32(kPtrs + 4 * k);
  g_routine.calls.push_back(call);
  runtime_tick(500);
  if (static_cast<int>(g_routine.calls.size()) - 1 == g_routine.suspend_at) {
    if (g_routine.throw_yield) throw korvane::RuntimeDispatchYield{};
    korvane::runtime_suspend_dispatch();
    return 1;
  }
  const uint32_t cells[4] = {0, 1, 32, 33};
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 4; ++d)
      bus_write_u16(call.maps[k] + 2 * (g_cpu.R[1] + cells[d]), block_entry(k, call.bx, call.by, d));
  g_cpu.R[0] = 0xDEAD;  // the routine's own use of the registers
  runtime_call_should_return(g_cpu.R[14]);
  return 1;
}

class Sidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = std::make_unique<gba::GbaBus>();
    korvane::set_active_bus(bus.get());
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
    korvane::runtime_call_stack_clear();
    korvane::ws_reset_hooks();
    korvane::ws_sidecar_disarm();
    saved_hooks = g_runtime_overlay_hooks;
    g_runtime_overlay_hooks = {run_routine, nullptr, nullptr, nullptr};
    g_routine = Routine{};
    for (int k = 0; k < 3; ++k) put32(kPtrs + 4 * k, kMaps[k]);
    put32(kHeader, 0x0200ABC0);
  }
  void TearDown() override {
    korvane::ws_sidecar_disarm();
    korvane::ws_reset_hooks();
    g_runtime_overlay_hooks = saved_hooks;
    korvane::runtime_set_return_yield(false);
    korvane::runtime_call_stack_clear();
    korvane::set_active_bus(nullptr);
  }

  void put16(uint32_t addr, uint16_t v) { bus->write16(addr, v); }
  void put32(uint32_t addr, uint32_t v) { bus->write32(addr, v); }
  // Camera at tile (2x, 2y).
  void camera(int16_t x, int16_t y) {
    put16(kCoords, static_cast<uint16_t>(x));
    put16(kCoords + 2, static_cast<uint16_t>(y));
  }
  // The field's three layers scroll together.
  void scroll_field(uint16_t h, uint16_t v) {
    for (uint32_t bg = 1; bg < 4; ++bg) {
      put16(0x04000010 + 4 * bg, h);
      put16(0x04000012 + 4 * bg, v);
    }
  }
  WsSidecarConfig active_config() {
    WsSidecarConfig c;
    c.draw_metatile = kRoutine;
    c.tilemap_ptrs = kPtrs;
    c.mapheader = kHeader;
    c.curcoords = kCoords;
    c.active = true;
    return c;
  }

  std::unique_ptr<gba::GbaBus> bus;
  RuntimeOverlayHooks saved_hooks{};
};

TEST_F(Sidecar, ArmingInstallsTheHookAndTheProvider) {
  EXPECT_FALSE(korvane::ws_sidecar_enabled());
  g_runtime_fn_entry_hook = [](uint32_t) {};
  testing::internal::CaptureStderr();
  korvane::ws_sidecar_arm(active_config());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n"),
            std::string::npos);
  EXPECT_NE(err.find("[ws-sidecar] armed: "), std::string::npos);
  EXPECT_EQ(g_runtime_fn_entry_hook, ws_sidecar_fn_entry_hook);
  EXPECT_EQ(g_ws_tilemap_provider, ws_sidecar_provider_adapter);
  EXPECT_TRUE(korvane::ws_sidecar_enabled());
  EXPECT_TRUE(korvane::ws_sidecar_active_mode());
}

// The hook records the block's four tiles at cells r1, r1 + 1, r1 + 32 and
// r1 + 33 of the ring; a sync copies those cells into the cache.
TEST_F(Sidecar, HookAndSyncFillTheCacheFromTheGamesDrawing) {
  WsSidecarConfig c = active_config();
  c.active = false;
  korvane::ws_sidecar_arm(c);
  for (int k = 0; k < 3; ++k)
    for (uint32_t cell = 0; cell < 1024; ++cell) put16(kMaps[k] + 2 * cell, static_cast<uint16_t>(k * 0x1000 + cell));
  g_cpu.R[1] = 1023;
  g_cpu.R[2] = 7;  // block (7, 3): world tiles (14..15, 6..7)
  g_cpu.R[3] = 3;
  ws_sidecar_fn_entry_hook(kRoutine | 1);
  ws_sidecar_fn_entry_hook(kRoutine + 2);  // another function: ignored
  EXPECT_EQ(korvane::ws_sidecar_counters().draws, 1u);
  korvane::ws_sidecar_sync_frame();
  const korvane::WsSidecarCounters n = korvane::ws_sidecar_counters();
  EXPECT_EQ(n.syncs, 1u);
  EXPECT_EQ(n.cache_fills, 4u);
  // Cells 1023, 0, 31 and 32 hold world tiles (14,6), (15,6), (14,7), (15,7).
  struct Expect {
    int32_t wx, wy;
    uint32_t cell;
  };
  for (const Expect e : {Expect{14, 6, 1023}, Expect{15, 6, 0}, Expect{14, 7, 31}, Expect{15, 7, 32}})
    for (int k = 0; k < 3; ++k) {
      uint16_t entry = 0;
      ASSERT_TRUE(korvane::ws_sidecar_cached_slot(k, (e.wy & 31) * 64 + (e.wx & 63), &entry));
      EXPECT_EQ(entry, k * 0x1000 + e.cell) << e.wx << ", " << e.wy << " layer " << k;
    }
  // In sync mode the camera is never valid: the provider answers nothing.
  uint16_t entry = 0;
  EXPECT_EQ(ws_sidecar_provider_adapter(1, -8, 0, &entry), 0);
  // A sync with the first pointer 0 does nothing.
  put32(kPtrs, 0);
  korvane::ws_sidecar_sync_frame();
  EXPECT_EQ(korvane::ws_sidecar_counters().syncs, 1u);
}

TEST_F(Sidecar, LoggedRoutineEntries) {
  WsSidecarConfig c = active_config();
  c.log_dm = true;
  korvane::ws_sidecar_arm(c);
  g_cpu.R[1] = 0x443;  // cell 67 of the ring
  g_cpu.R[2] = static_cast<uint32_t>(-2);
  g_cpu.R[3] = 5;
  testing::internal::CaptureStderr();
  ws_sidecar_fn_entry_hook(kRoutine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ws-dm] off=67 col=3 row=2 mtx=-2 mty=5 wtileTL=(-4,10)\n");
}

// Camera at world tile (114, 60): visible origin (100, 51), visible blocks
// 50..64, block rows 24..36 around it.
TEST_F(Sidecar, ActiveFillDrawsTheBlocksAroundTheVisibleSpan) {
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  scroll_field(8 * ((100 - 12) & 31), 8 * ((51 - 14) & 31));
  for (int k = 0; k < 3; ++k) put16(0x0600C000 + 0x800 * k + 66, 0x5A5A);
  put32(kMaps[0], 0x11112222);
  g_cpu.R[0] = 0x1234;
  g_cpu.R[13] = 0x03007F00;
  g_cpu.cpsr = 0x1F;
  const ArmCpuState before = g_cpu;
  g_runtime_shadow_cycles = 77;
  const uint32_t depth = g_call_return_depth;

  korvane::ws_sidecar_active_fill();
  ASSERT_EQ(g_routine.calls.size(), 9u * 13u);
  EXPECT_EQ(korvane::ws_sidecar_counters().active_calls, 117u);
  for (const Routine::Call& call : g_routine.calls) {
    EXPECT_TRUE((call.bx >= 46 && call.bx <= 49) || (call.bx >= 65 && call.bx <= 69)) << call.bx;
    EXPECT_GE(call.by, 24);
    EXPECT_LE(call.by, 36);
    EXPECT_EQ(call.r0, 0x0200ABC0u);
    EXPECT_EQ(call.cpsr & (CPSR_T_BIT | CPSR_I_BIT), CPSR_T_BIT | CPSR_I_BIT);
    EXPECT_EQ(call.maps[0], 0x0600C000u);
    EXPECT_EQ(call.maps[1], 0x0600C800u);
    EXPECT_EQ(call.maps[2], 0x0600D000u);
  }
  // Everything the routine touched is back.
  EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
  EXPECT_EQ(g_call_return_depth, depth);
  EXPECT_EQ(g_runtime_shadow_tick, 0);
  EXPECT_EQ(g_runtime_shadow_cycles, 77u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bus->read32(kPtrs + 4 * k), kMaps[k]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bus->read16(0x0600C000 + 0x800 * k + 66), 0x5A5A);
  EXPECT_EQ(bus->read16(0x0600C000), 0);
  EXPECT_EQ(bus->read32(kMaps[0]), 0x11112222u) << "the game's tilemaps are not drawn into";
  EXPECT_EQ(g_ws_pillarbox, 0);

  // The provider answers the margins from the cache: native column -8 is
  // world tile 99 (block 49, right half), row 0 world tile 51 (block 25,
  // lower half).
  uint16_t entry = 0;
  ASSERT_EQ(ws_sidecar_provider_adapter(1, -8, 0, &entry), 1);
  EXPECT_EQ(entry, block_entry(0, 49, 25, 3));
  ASSERT_EQ(ws_sidecar_provider_adapter(3, -8, 0, &entry), 1);
  EXPECT_EQ(entry, block_entry(2, 49, 25, 3));
  ASSERT_EQ(ws_sidecar_provider_adapter(1, 240, 8, &entry), 1);  // world (130, 52): block (65, 26), cell 0
  EXPECT_EQ(entry, block_entry(0, 65, 26, 0));
  EXPECT_EQ(ws_sidecar_provider_adapter(1, 0, 0, &entry), 0) << "the visible span is never filled";
  EXPECT_EQ(ws_sidecar_provider_adapter(0, -8, 0, &entry), 0) << "background 0";
  EXPECT_EQ(ws_sidecar_provider_adapter(1, -8, 0, nullptr), 0);
  const korvane::WsSidecarCounters n = korvane::ws_sidecar_counters();
  EXPECT_EQ(n.provider_calls, 6u);
  EXPECT_EQ(n.provider_hits, 3u);

  // Again: everything is cached with the right tag.
  g_routine.calls.clear();
  korvane::ws_sidecar_active_fill();
  EXPECT_TRUE(g_routine.calls.empty());
  // One block further right: the column of blocks that comes in on the
  // right (70) and the one that leaves the visible span on the left (50).
  camera(58, 30);
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(g_routine.calls.size(), 2u * 13u);
  for (const Routine::Call& call : g_routine.calls) EXPECT_TRUE(call.bx == 50 || call.bx == 70) << call.bx;
}

TEST_F(Sidecar, ActiveFillCallsNothingWhenATilemapIsOutsideIwram) {
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  put32(kPtrs + 8, 0x02001000);  // layer 3 in EWRAM
  korvane::ws_sidecar_active_fill();
  EXPECT_TRUE(g_routine.calls.empty());
  EXPECT_FALSE(korvane::ws_sidecar_camera_valid());
  EXPECT_EQ(bus->read32(kPtrs + 8), 0x02001000u);
  uint16_t entry = 0;
  EXPECT_EQ(ws_sidecar_provider_adapter(1, -8, 0, &entry), 0);
  // Running past IWRAM's end counts as outside too; a null pointer is left
  // alone.
  put32(kPtrs + 8, 0x03007C00);
  korvane::ws_sidecar_active_fill();
  EXPECT_TRUE(g_routine.calls.empty());
  put32(kPtrs + 8, 0);
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(g_routine.calls.size(), 117u);
  EXPECT_EQ(g_routine.calls[0].maps[2], 0u);
}

// Without a pointer table the fill can rewrite, or with no pointer in it,
// the routine would draw through the game's own pointers and the scratch
// would hold none of it.
TEST_F(Sidecar, ActiveFillCallsNothingWithoutAPointerTableToSwap) {
  WsSidecarConfig in_rom = active_config();
  in_rom.tilemap_ptrs = 0x08000200;
  WsSidecarConfig unset = active_config();
  for (const WsSidecarConfig& c : {in_rom, unset}) {
    korvane::ws_sidecar_disarm();
    korvane::ws_sidecar_arm(c);
    camera(57, 30);
    if (c.tilemap_ptrs == kPtrs)
      for (int k = 0; k < 3; ++k) put32(kPtrs + 4 * k, 0);
    g_routine.calls.clear();
    korvane::ws_sidecar_active_fill();
    EXPECT_TRUE(g_routine.calls.empty()) << std::hex << c.tilemap_ptrs;
    EXPECT_FALSE(korvane::ws_sidecar_camera_valid());
    EXPECT_EQ(korvane::ws_sidecar_counters().cache_fills, 0u);
  }
}

// A routine that yields or suspends has not drawn its block: nothing of it
// is cached, no further block is asked for, and the machine is as before.
TEST_F(Sidecar, ActiveFillRecordsOnlyBlocksThatReturned) {
  for (bool throw_yield : {false, true}) {
    korvane::ws_sidecar_disarm();
    korvane::ws_sidecar_arm(active_config());
    korvane::runtime_set_return_yield(!throw_yield);
    g_routine = Routine{};
    g_routine.suspend_at = 2;
    g_routine.throw_yield = throw_yield;
    camera(57, 30);
    g_cpu.R[5] = 0x55;
    const ArmCpuState before = g_cpu;
    korvane::ws_sidecar_active_fill();
    EXPECT_EQ(g_routine.calls.size(), 3u) << throw_yield;
    EXPECT_EQ(korvane::ws_sidecar_counters().active_calls, 2u);
    EXPECT_EQ(korvane::ws_sidecar_counters().cache_fills, 8u);
    EXPECT_FALSE(g_dispatch_suspended);
    EXPECT_EQ(g_call_return_depth, 0u);
    EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
    EXPECT_EQ(g_runtime_shadow_tick, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bus->read32(kPtrs + 4 * k), kMaps[k]);
  }
}

TEST_F(Sidecar, ActiveFillPillarboxesOutsideTheOverworld) {
  WsSidecarConfig c = active_config();
  c.main_state = kMainState;
  c.overworld_callback = kOverworld | 1;
  korvane::ws_sidecar_arm(c);
  camera(57, 30);
  put32(kMainState + 4, 0x08005001);  // another callback
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(g_ws_pillarbox, 1);
  EXPECT_TRUE(g_routine.calls.empty());
  put32(kMainState + 4, kOverworld | 1);
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(g_ws_pillarbox, 0);
  EXPECT_EQ(g_routine.calls.size(), 117u);
}

TEST_F(Sidecar, ActiveFillNeedsTheCameraAndTheMapHeader) {
  WsSidecarConfig c = active_config();
  c.curcoords = 0;
  korvane::ws_sidecar_arm(c);
  korvane::ws_sidecar_active_fill();
  EXPECT_TRUE(g_routine.calls.empty());
  EXPECT_FALSE(korvane::ws_sidecar_camera_valid());
  korvane::ws_sidecar_disarm();
  korvane::ws_sidecar_arm(active_config());
  put32(kHeader, 0);
  korvane::ws_sidecar_active_fill();
  EXPECT_TRUE(g_routine.calls.empty());
  EXPECT_FALSE(korvane::ws_sidecar_camera_valid());
}

// Through the widescreen renderer: the margins of BG1 come from the cache.
TEST_F(Sidecar, ProviderFeedsTheRendererMargins) {
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  scroll_field(8 * ((100 - 12) & 31), 8 * ((51 - 14) & 31));
  korvane::ws_sidecar_active_fill();
  uint16_t entry = 0;
  ASSERT_EQ(g_ws_tilemap_provider(1, -1, 3, &entry), 1);
  EXPECT_EQ(entry, block_entry(0, 49, 25, 3));
  ASSERT_EQ(g_ws_tilemap_provider(1, -9, 3, &entry), 1);
  EXPECT_EQ(entry, block_entry(0, 49, 25, 2));
  ASSERT_EQ(g_ws_tilemap_provider(2, -17, 3, &entry), 1);
  EXPECT_EQ(entry, block_entry(1, 48, 25, 3));
  // Once the bus whose registers the camera was taken with is gone, no
  // more answers.
  auto other = std::make_unique<gba::GbaBus>();
  korvane::set_active_bus(other.get());
  EXPECT_EQ(g_ws_tilemap_provider(1, -1, 3, &entry), 0);
  korvane::set_active_bus(bus.get());
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The routine of a test cartridge, without a translation: each call runs
// through the dispatch-miss bridge on the interpreter.
TEST_F(Sidecar, ActiveFillRunsTheCartridgeRoutineOnTheInterpreter) {
  const std::vector<uint8_t> rom = read_bytes(std::string(KORVANE_CARTRIDGE_DIR) + "/ws_fill.gba");
  ASSERT_FALSE(rom.empty());
  bus->set_rom(rom.data(), rom.size());
  g_runtime_overlay_hooks = {};
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  scroll_field(8 * ((100 - 12) & 31), 8 * ((51 - 14) & 31));
  g_cpu.R[4] = 0x44;
  const ArmCpuState before = g_cpu;
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(korvane::ws_sidecar_counters().active_calls, 117u);
  EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
  EXPECT_EQ(g_call_return_depth, 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bus->read32(kPtrs + 4 * k), kMaps[k]);
  EXPECT_EQ(bus->read32(kMaps[0]), 0u) << "the game's tilemaps are not drawn into";
  uint16_t entry = 0;
  ASSERT_EQ(g_ws_tilemap_provider(1, -8, 0, &entry), 1);
  EXPECT_EQ(entry, block_entry(0, 49, 25, 3));
  ASSERT_EQ(g_ws_tilemap_provider(3, 279, 159, &entry), 1);  // world (134, 70): block (67, 35)
  EXPECT_EQ(entry, block_entry(2, 67, 35, 0));
}

// With an interrupt pending the routine still runs to its end: the fill
// masks interrupts for its calls. (Run with KORVANE_RESUMABLE_CART_IRQ=1
// too, where the bridge checks for interrupts at every instruction.)
TEST_F(Sidecar, ActiveFillWithAPendingInterrupt) {
  const std::vector<uint8_t> rom = read_bytes(std::string(KORVANE_CARTRIDGE_DIR) + "/ws_fill.gba");
  ASSERT_FALSE(rom.empty());
  bus->set_rom(rom.data(), rom.size());
  g_runtime_overlay_hooks = {};
  put16(0x04000200, gba::GbaIo::kIrqVBlank);  // IE
  put16(0x04000208, 1);                       // IME
  bus->io.request_irq(gba::GbaIo::kIrqVBlank);
  ASSERT_TRUE(bus->io.irq_line);
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  const ArmCpuState before = g_cpu;  // System mode, interrupts enabled
  korvane::ws_sidecar_active_fill();
  EXPECT_EQ(korvane::ws_sidecar_counters().active_calls, 117u);
  EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
  EXPECT_TRUE(bus->io.irq_line) << "still pending for the game";
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(Sidecar, VerifyReport) {
  const std::string path = testing::TempDir() + "ws_sidecar_report_" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(korvane::ws_sidecar_dump(path.c_str(), 16), 0) << "not enabled";
  korvane::ws_sidecar_arm(active_config());
  camera(57, 30);
  scroll_field(8 * ((100 - 12) & 31), 8 * ((51 - 14) & 31));  // HOFS 192, VOFS 40
  EXPECT_EQ(korvane::ws_sidecar_dump("", 16), 0);
  EXPECT_EQ(korvane::ws_sidecar_dump((testing::TempDir() + "no/such/dir/report.txt").c_str(), 16), 0);
  put16(0x04000000, 0x1F00);
  put16(0x0400000A, 0x4D05);  // BG1CNT: priority 1, char block 1, screen block 13, 512x256
  testing::internal::CaptureStderr();
  ASSERT_EQ(korvane::ws_sidecar_dump(path.c_str(), 16), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string report = read_file(path);
  // No game drawing seen: the report ends after the registers.
  const char* expected_head =
      "# widescreen sidecar verify report\n"
      "draws=0 syncs=0 active_calls=117 cache_filled=468/2048 extra_px=16\n"
      "provider_calls=0 provider_hits=0 pillarbox=0\n"
      "DISPCNT=0x1F00 mode=0\n"
      "BG0CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
      "BG1CNT=0x4D05 prio=1 charBase=1(0x04000) scrBase=13(0x06800) size=1(512x256)\n"
      "BG2CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
      "BG3CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
      "central slot not owned yet (no field draw seen)\n";
  EXPECT_EQ(report, expected_head);
  EXPECT_EQ(err, "[ws-sidecar] wrote " + path + " (cache_filled=468 resolved=0/34)\n");

  // The game draws its visible blocks 50..64 of block row 25 into the ring
  // at the columns its scroll shows them.
  for (int32_t bx = 50; bx <= 64; ++bx) {
    g_cpu.R[1] = static_cast<uint32_t>(((50 - 14) & 31) * 32 + ((2 * bx - 12) & 31));
    g_cpu.R[2] = static_cast<uint32_t>(bx);
    g_cpu.R[3] = 25;
    ws_sidecar_fn_entry_hook(kRoutine);
  }
  ASSERT_EQ(korvane::ws_sidecar_dump(path.c_str(), 16), 1);
  const std::string full = read_file(path);
  EXPECT_NE(full.find("BG1 hofs=192 vofs=40  world_origin(scan)=(100,51)\n"), std::string::npos) << full;
  EXPECT_NE(full.find("# expanded-span resolution at screen_y=80 (o = output tile col; central 0..29, margins "
                      "outside)\n# o  world_tile(x,y)  cached  entry\n"),
            std::string::npos);
  EXPECT_NE(full.find("  -2  (98,61)  "), std::string::npos) << full;
  EXPECT_NE(full.find("   0  (100,61)  no  0x0000\n"), std::string::npos) << full;
  EXPECT_NE(full.find("  31  (131,61)  YES  0x"), std::string::npos) << full;
  EXPECT_NE(full.find("<margin>\n"), std::string::npos);
  EXPECT_NE(full.find("\nSUMMARY: span=34  resolved_from_cache=4  "), std::string::npos) << full;
  EXPECT_NE(full.find("world_tiles_consecutive(no-alias)=YES\n  resolved==span AND consecutive == sidecar supplies "
                      "the TRUE extended world (Step B seam eliminated).\n"),
            std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
