#include "game/hooks/camera_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/game_settings.h"
#include "game/ground/ground_map.h"
#include "game/render/renderer_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "hd_scene_fixture.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

struct CameraHooks : ::testing::Test {
  std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
  void SetUp() override {
    camera_bus = bus.get();
    selected_camera_zoom = 0;
  }
  void TearDown() override {
    camera_bus = nullptr;
    selected_camera_zoom = 0;
  }
  void camera_word(uint32_t v) { std::memcpy(bus->iwram + 0x1C, &v, 4); }
};

TEST_F(CameraHooks, CameraReadsScaledAtTheGamesPcs) {
  if (isolated_enabled()) GTEST_SKIP() << "outside isolated mode";
  struct Case {
    int zoom;
    uint32_t pc, address, size, value, word;
    int replaced;
    uint32_t out;
  } cases[] = {
      {3, 0x080095B2, 0x0300001C, 4, 0x00400000, 0, 1, 0x01000000},
      {3, 0x0800E500, 0x0300001C, 4, 0x00FF0000, 0, 1, 0x03FC0000},
      {3, 0x080095B2, 0x0300001C, 4, 0x003FFFFF, 0, 0, 0},  // out of range
      {3, 0x080095B2, 0x0300001C, 4, 0x00FF0001, 0, 0, 0},
      {1, 0x08009634, 0x0300001C, 4, 0x00300000, 0, 0, 0},
      {1, 0x08009634, 0x0300001C, 4, 0x00600000, 0, 1, 0x00800000},
      {2, 0x0800D306, 0x0300001C, 4, 0x00500000, 0, 1, 0x00A00000},
      {3, 0x080095B2, 0x0300001C, 1, 0x00, 0, 0, 0},          // byte read
      {3, 0x080095B4, 0x0300001C, 4, 0x00400000, 0, 0, 0},    // another pc
      {3, 0x08009388, 0x0300001C, 4, 0x00400000, 0, 0, 0},    // the camera update is only counted
      {0, 0x080095B2, 0x0300001C, 4, 0x00400000, 0, 0, 0},    // zoom 0
      // The half read answers the scaled word's integer part, whatever its low half held.
      {3, 0x0800D2DC, 0x0300001E, 2, 0x0040, 0x0040ABCD, 1, 0x0102},
      {1, 0x0800D2DC, 0x0300001E, 2, 0x0060, 0x00600000, 1, 0x0080},
      {3, 0x0800D2DE, 0x0300001E, 2, 0x0040, 0x00400000, 0, 0},
  };
  for (const Case& c : cases) {
    selected_camera_zoom = c.zoom;
    camera_word(c.word);
    uint32_t out = 0xDEAD;
    EXPECT_EQ(camera_render_read(c.pc, c.address, c.size, c.value, &out), c.replaced) << std::hex << c.pc << " " << c.value;
    if (c.replaced) EXPECT_EQ(out, c.out) << std::hex << c.value;
  }
  selected_camera_zoom = 3;
  last_render_height = 0;
  uint32_t out = 0;
  EXPECT_EQ(camera_render_read(0x080095B2, 0x0300001C, 4, 0x00400000, nullptr), 0);
  camera_bus = nullptr;
  EXPECT_EQ(camera_render_read(0x080095B2, 0x0300001C, 4, 0x00400000, &out), 0);
  camera_bus = bus.get();
  const uint32_t before = camera_update_reads;
  camera_render_read(0x08009388, 0x0300001C, 4, 0x00400000, &out);
  EXPECT_EQ(camera_update_reads, before + 1);
  camera_render_read(0x080095B2, 0x0300001C, 4, 0x00500000, &out);
  EXPECT_EQ(last_render_native_height, 0x00500000u);
  EXPECT_EQ(last_render_height, 0x01400000u);
}

// Isolated mode (a CTest entry): the live game keeps its camera, the render
// on the copy sees the render's zoom.
TEST_F(CameraHooks, IsolatedModeScalesOnlyTheRender) {
  if (!isolated_enabled()) GTEST_SKIP() << "runs in isolated mode";
  selected_camera_zoom = 3;
  uint32_t out = 0;
  const uint32_t counted = camera_update_reads;
  EXPECT_EQ(camera_render_read(0x08009388, 0x0300001C, 4, 0x00400000, &out), 0);
  EXPECT_EQ(camera_update_reads, counted);  // the scene hook counts in isolated mode
  EXPECT_EQ(camera_render_read(0x080095B2, 0x0300001C, 4, 0x00400000, &out), 0);
  isolated_busy = true;
  isolated_render_zoom = 2;
  EXPECT_EQ(camera_render_read(0x080095B2, 0x0300001C, 4, 0x00400000, &out), 1);
  EXPECT_EQ(out, 0x00800000u);
  isolated_busy = false;
  isolated_render_zoom = 0;
}

// VELT_CAMERA_TIMING_TRACE=1 (a CTest entry): at most 1,500 lines.
TEST_F(CameraHooks, AuditLines) {
  if (!camera_timing_audit_enabled()) GTEST_SKIP() << "runs with VELT_CAMERA_TIMING_TRACE=1";
  uint32_t out = 0;
  testing::internal::CaptureStderr();
  camera_render_read(0x08009420, 0x0300001C, 4, 0x00400000, &out);
  camera_render_read(0x08009421, 0x0300001C, 4, 0x00400000, &out);  // not an audited pc
  for (int k = 0; k < 2000; ++k) camera_render_read(0x08000000, 0x04000130, 2, 0x3FF, &out);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 1500u);
  EXPECT_EQ(err.find("camera_timing: cycles="), 0u);
  EXPECT_NE(err.find(" pc=08009420 addr=0300001C value=00400000 "), std::string::npos);
}

TEST_F(CameraHooks, SceneClockChargesOneCycleInSeven) {
  selected_camera_zoom = 2;
  g_cpu.cpsr = 0x1F;
  g_runtime_tick_adjust_state = 0x100;
  EXPECT_EQ(scene_draw_tick(3), 0u);
  EXPECT_EQ(scene_draw_tick(3), 0u);
  EXPECT_EQ(scene_draw_tick(1), 1u);
  EXPECT_EQ(g_runtime_tick_adjust_state, 0x100u);
  EXPECT_EQ(scene_draw_tick(20), 2u);
  EXPECT_EQ(g_runtime_tick_adjust_state, 0x106u);
  g_cpu.cpsr = 0x9F;  // interrupts off: uncut
  EXPECT_EQ(scene_draw_tick(20), 20u);
  g_cpu.cpsr = 0x1F;
  g_runtime_tick_adjust_state = 0x000;  // not drawing
  EXPECT_EQ(scene_draw_tick(20), 20u);
  g_runtime_tick_adjust_state = 0x100;
  selected_camera_zoom = 0;
  EXPECT_EQ(scene_draw_tick(20), 20u);
  g_runtime_tick_adjust_state = 0;
}

TEST(SampleGround, WorldTexelsForTheGroundBackgroundOnly) {
  velt::test::HdSceneFixture f;
  camera_bus = f.bus.get();
  uint8_t out = 0xEE;
  testing::internal::CaptureStderr();
  ASSERT_EQ(sample_ground(2, 0xB68C, 123, 456, &out), 1);
  EXPECT_EQ(out, velt::test::HdSceneFixture::world_texel(123, 456));
  EXPECT_EQ(sample_ground(2, 0xB68F, 0, 0, &out), 1);
  EXPECT_EQ(out, velt::test::HdSceneFixture::world_texel(0, 0));
  EXPECT_EQ(sample_ground(1, 0xB68C, 0, 0, &out), 0);
  EXPECT_EQ(sample_ground(2, 0xB68C & ~0x2000u, 0, 0, &out), 0);
  EXPECT_EQ(sample_ground(2, 0xB68C, -1, 0, &out), 0);
  EXPECT_EQ(sample_ground(2, 0xB68C, 640, 0, &out), 0);
  EXPECT_EQ(sample_ground(2, 0xB68C, 0, 0, nullptr), 0);
  // W = 0x80 with S = 2: refused.
  const size_t d = velt::kWorldDescriptor - 0x02000000;
  uint8_t keep[32];
  std::memcpy(keep, f.bus->ewram + d, 32);
  f.bus->ewram[d] = 0x80;
  f.bus->ewram[d + 1] = 0;
  f.bus->ewram[d + 28] = 2;
  EXPECT_EQ(sample_ground(2, 0xB68C, 0, 0, &out), 0);
  std::memcpy(f.bus->ewram + d, keep, 32);
  camera_bus = nullptr;
  EXPECT_EQ(sample_ground(2, 0xB68C, 0, 0, &out), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "velt_ground: extended world sampling enabled\n");
}

// The run form installed beside sample_ground answers each column of a line
// as a call of sample_ground would at that column's point: lines across
// tiles and back, turned, standing still, outside the world on every side,
// wrapping past 32 bits, with columns not asked and with none left out, and
// the refusals of the whole run.
TEST(SampleGround, RunFormAnswersAsOneCallAColumn) {
  ASSERT_EQ(g_affine_ground_run.owner, &sample_ground);
  ASSERT_NE(g_affine_ground_run.run, nullptr);
  velt::test::HdSceneFixture f;
  constexpr int kCount = 300;
  uint8_t mask[kCount];
  // Bit 2 asks: the first columns and every seventh not asked.
  for (int i = 0; i < kCount; ++i) mask[i] = i < 5 || i % 7 == 3 ? 0xFB : (i % 5 == 0 ? 0x04 : 0xFF);
  struct Line {
    const char* name;
    int32_t x, y, pa, pc;
  };
  // The points in 8.8 fixed point, as the picture unit steps them.
  const Line lines[] = {
      {"across tiles", -10 * 256, 40 * 256, 3 * 256 + 77, 0},
      {"back across tiles", 620 * 256, 300 * 256, -2 * 256 - 13, 0},
      {"turned", 100 * 256, 50 * 256, 181, -181},
      {"turned down", 30 * 256, -20 * 256, 200, 150},
      {"standing still", 77 * 256 + 100, 91 * 256 + 5, 0, 0},
      {"past the top", 50 * 256, -1, 256, 0},
      {"past the left", -1, 50 * 256, 0, 256},
      {"past the bottom right", 1200 * 256, 1200 * 256, 5 * 256, 3 * 256},
      {"wrapping past 32 bits", 0x7FFF0000, 20 * 256, 0x7FFF, 0},
      {"wrapping back from negative", int32_t(0x80000100u), 8 * 256, -0x7FFF, 64},
  };
  struct Case {
    const char* name;
    uint32_t bg, bgcnt;
    bool bus;
  };
  const Case cases[] = {{"ground", 2, 0xB68C, true},
                        {"ground, size bits", 2, 0xB68F, true},
                        {"other background", 3, 0xB68C, true},
                        {"other control", 2, 0xB68C & ~0x2000u, true},
                        {"no camera bus", 2, 0xB68C, false}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    int hits = 0;
    for (const Line& l : lines) {
      for (const uint8_t* m : {static_cast<const uint8_t*>(mask), static_cast<const uint8_t*>(nullptr)}) {
        SCOPED_TRACE(std::string(c.name) + ", " + l.name + (m ? ", masked" : ""));
        camera_bus = c.bus ? f.bus.get() : nullptr;
        uint8_t out[kCount], hit[kCount];
        std::memset(out, 0xEE, sizeof out);
        std::memset(hit, 0xEE, sizeof hit);
        g_affine_ground_run.run(c.bg, c.bgcnt, l.x, l.y, l.pa, l.pc, m, kCount, out, hit);
        for (int i = 0; i < kCount; ++i) {
          const int32_t px = int32_t(uint32_t(l.x) + uint32_t(i) * uint32_t(l.pa)) >> 8;
          const int32_t py = int32_t(uint32_t(l.y) + uint32_t(i) * uint32_t(l.pc)) >> 8;
          uint8_t one = 0xEE;
          const bool asked = m == nullptr || ((m[i] >> c.bg) & 1) != 0;
          const int32_t answer = asked ? sample_ground(c.bg, c.bgcnt, px, py, &one) : 0;
          ASSERT_EQ(hit[i], answer != 0 ? 1 : 0) << "column " << i;
          if (answer != 0) {
            ASSERT_EQ(out[i], one) << "column " << i;
            ++hits;
          } else {
            ASSERT_EQ(out[i], 0xEE) << "column " << i << " written";
          }
        }
      }
    }
    EXPECT_EQ(hits > 0, std::string(c.name).rfind("ground", 0) == 0) << c.name;
  }
  camera_bus = nullptr;
  testing::internal::GetCapturedStderr();
}

// A world of 320 by 320 tiles, wider than the sampler's table of 128 by 128
// in both directions: tiles that share a slot of the table, tiles past the
// world and far past it, and the same tiles again after the map moved, each
// answer as the map's own texel lookup gives it (one call a column and the
// run form alike).
TEST(SampleGround, TilesSharingATableSlotKeepTheirOwnTexels) {
  constexpr uint32_t kBlocks = 64, kKinds = 997;
  constexpr size_t kMapAt = 0x100000, kDefsAt = 0x110000, kTilesAt = 0x150000;
  std::vector<uint8_t> rom(0x200000, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    rom[at] = uint8_t(v);
    rom[at + 1] = uint8_t(v >> 8);
  };
  for (uint32_t b = 0; b < kBlocks * kBlocks; ++b) {
    put16(kMapAt + 2 * b, b);
    for (uint32_t k = 0; k < 25; ++k) put16(kDefsAt + 50 * b + 2 * k, (b * 31 + k * 7) % kKinds);
  }
  for (uint32_t t = 0; t < kKinds + 1; ++t) {
    for (uint32_t p = 0; p < 64; ++p) rom[kTilesAt + 64 * t + p] = uint8_t((t * 13 + p * 5) % 251 + 1);
  }
  auto bus = std::make_unique<gba::GbaBus>();
  bus->set_rom(rom.data(), rom.size());
  const size_t d = velt::kWorldDescriptor - 0x02000000;
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bus->ewram + d + at, &v, 4); };
  put32(0, 64 * kBlocks);
  put32(4, 64 * kBlocks);
  put32(8, 0x08000000 + kMapAt);
  put32(12, 0x08000000 + kDefsAt);
  put32(16, 0x08000000 + kTilesAt);
  put32(28, 6);
  camera_bus = bus.get();

  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> tiles;  // visited in this order
  };
  const Case cases[] = {
      {"rows 128 apart", {{5, 3}, {5, 131}, {5, 3}, {5, 259}, {5, 131}, {5, 3}}},
      {"columns 128 apart", {{7, 9}, {135, 9}, {263, 9}, {7, 9}, {135, 9}}},
      {"both 128 apart", {{1, 1}, {129, 129}, {1, 129}, {129, 1}, {1, 1}, {257, 257}, {129, 129}}},
      {"past the world in the same slot", {{10, 10}, {10, 394}, {394, 10}, {10, 10}, {319, 319}, {447, 319}}},
      {"far past the world", {{3, 65539}, {3, 3}, {65535, 65535}, {127, 127}, {65535, 3}, {3, 65535}, {3, 3}}},
  };
  testing::internal::CaptureStderr();
  for (int moved = 0; moved < 2; ++moved) {
    // The second time the map's tiles start one tile further on: every
    // tile kept from the first map is stale.
    if (moved) put32(16, 0x08000000 + kTilesAt + 64);
    const auto map = velt::GroundMap::from_ram({rom.data(), rom.size()}, {bus->ewram, sizeof bus->ewram});
    ASSERT_TRUE(map.has_value());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (moved ? ", moved" : ""));
      // Each tile a line of three columns within it, at (0, 0), (3, 1) and
      // (7, 3) of its texels.
      std::vector<int32_t> xs, ys;
      std::vector<uint8_t> out, hit;
      for (const auto& [tx, ty] : c.tiles) {
        uint8_t three[3], three_hit[3];
        std::memset(three, 0xEE, sizeof three);
        std::memset(three_hit, 0xEE, sizeof three_hit);
        g_affine_ground_run.run(2, 0xB68C, tx * 8 * 256, ty * 8 * 256, 0x380, 0x180, nullptr, 3, three, three_hit);
        for (const auto& [dx, dy] : {std::pair{0, 0}, {3, 1}, {7, 3}}) {
          xs.push_back(tx * 8 + dx);
          ys.push_back(ty * 8 + dy);
        }
        out.insert(out.end(), three, three + 3);
        hit.insert(hit.end(), three_hit, three_hit + 3);
      }
      const int n = int(xs.size());
      for (int i = 0; i < n; ++i) {
        const std::optional<uint8_t> want = map->texel(xs[i], ys[i]);
        uint8_t one = 0xEE;
        ASSERT_EQ(sample_ground(2, 0xB68C, xs[i], ys[i], &one), want ? 1 : 0) << "column " << i;
        ASSERT_EQ(hit[i], want ? 1 : 0) << "column " << i;
        if (want) {
          ASSERT_EQ(one, *want) << "column " << i;
          ASSERT_EQ(out[i], *want) << "column " << i;
        }
      }
    }
  }
  camera_bus = nullptr;
  testing::internal::GetCapturedStderr();
}

}  // namespace
