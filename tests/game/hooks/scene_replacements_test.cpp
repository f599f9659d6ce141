// The native replacements against the scene cartridge's own guest routines:
// the machine runs to the routine's entry, the guest routine runs to its
// resume pc, and the same start is loaded back and handed to the hook. Over
// a camera path that moves, jumps and turns, every time each leaves what
// the other leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/game_settings.h"
#include "game/hooks/native_ground_cache.h"
#include "game/render/renderer_state.h"
#include "scene_cartridge_machine.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

using velt::test::kGroundEntry;
using velt::test::kGroundResume;
using velt::test::kRectEntry;
using velt::test::kRectResume;
using velt::test::kSceneState;
using velt::test::SceneCartridgeMachine;

// What the ground-window update leaves: the ground's screen map and tile
// slots, the slot records, the free-slot stack, the residence table, r10.
struct GroundOutcome {
  std::vector<uint8_t> vram, slots, stack, residence;
  uint32_t r10, r15;
  bool operator==(const GroundOutcome&) const = default;
  const std::vector<uint8_t>& vram_or_bitmap() const { return vram; }
};
GroundOutcome ground_outcome(const gba::GbaBus& bus) {
  return {{bus.vram + 0xB000, bus.vram + 0x10000},
          {bus.ewram + 0x18000, bus.ewram + 0x18400},
          {bus.ewram + 0x18400, bus.ewram + 0x18500},
          {bus.ewram + 0x1AEFC, bus.ewram + 0x1AEFC + 2 * 64},
          g_cpu.R[10],
          g_cpu.R[15]};
}

// What the rectangle routine leaves: the object bitmap, the flags, r15.
struct RectOutcome {
  std::vector<uint8_t> bitmap;
  uint32_t flags, r15;
  bool operator==(const RectOutcome&) const = default;
  const std::vector<uint8_t>& vram_or_bitmap() const { return bitmap; }
};
RectOutcome rect_outcome(const gba::GbaBus& bus) {
  return {{bus.ewram + 0x36A00, bus.ewram + 0x36A00 + 38400}, g_cpu.cpsr >> 28, g_cpu.R[15]};
}

// From `entry`, the guest routine to `resume` and the hook from the same
// start; the run goes on from the guest's end. `changed` counts the calls
// whose routine changed what it is compared on.
template <class Outcome>
void compare_once(SceneCartridgeMachine& m, uint32_t entry, uint32_t resume, Outcome (*outcome)(const gba::GbaBus&),
                  const std::string& where, int& changed) {
  ASSERT_TRUE(m.run_to(entry)) << where;
  const std::vector<uint8_t> start = m.save();
  const Outcome before = outcome(m.bus);
  ASSERT_TRUE(m.run_to(resume, 40)) << where;
  const Outcome guest = outcome(m.bus);
  changed += guest.vram_or_bitmap() != before.vram_or_bitmap();
  const std::vector<uint8_t> after = m.save();
  ASSERT_TRUE(m.load(start));
  ASSERT_EQ(native_ground_cache(entry), 1) << where;
  EXPECT_TRUE(outcome(m.bus) == guest) << where;
  ASSERT_TRUE(m.load(after));
}

class SceneReplacements : public testing::Test {
 protected:
  void SetUp() override {
    if (isolated_enabled() || !korvane::runtime_resumable_cart_irq()) {
      GTEST_SKIP() << "outside isolated mode, with resumable interrupts";
    }
    selected_camera_zoom = 3;
  }
  void TearDown() override { selected_camera_zoom = 0; }
};

// 110 passes of the routine: the camera moves two pixels a frame, jumps at
// pass 97 (the window following two columns and two rows a pass) and turns
// from pass 40 on.
TEST_F(SceneReplacements, GroundWindowLeavesWhatTheGuestLeaves) {
  SceneCartridgeMachine m;
  int moved = 0;
  for (int pass = 0; pass < 110; ++pass) {
    compare_once(m, kGroundEntry, kGroundResume, ground_outcome, "pass " + std::to_string(pass), moved);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(moved, 25);  // a tile column or row every four passes, the jump, the first fill
  EXPECT_GE(m.ewram32(kSceneState), 110u);         // passes
  EXPECT_NE(m.ewram32(kSceneState + 12), 0u);      // turned
}

// VELT_NATIVE_RECT_RASTER=1 (a CTest entry): every rectangle of 30 passes,
// four variants of the commands among them.
TEST_F(SceneReplacements, RectangleLeavesWhatTheGuestLeaves) {
  if (!std::getenv("VELT_NATIVE_RECT_RASTER")) GTEST_SKIP() << "runs with the native rectangle raster";
  SceneCartridgeMachine m;
  int drawn = 0;
  for (int call = 0; call < 4 * 30; ++call) {
    compare_once(m, kRectEntry, kRectResume, rect_outcome, "rectangle " + std::to_string(call), drawn);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(drawn, 4);  // each variant's first frame draws its rectangles anew
}

// Rectangles the cartridge never draws, written into the routine's
// arguments: empty, clipped away below the picture (N and C), clipped at its
// last row, mirrored.
TEST_F(SceneReplacements, RectangleEdgesLeaveWhatTheGuestLeaves) {
  if (!std::getenv("VELT_NATIVE_RECT_RASTER")) GTEST_SKIP() << "runs with the native rectangle raster";
  SceneCartridgeMachine m;
  ASSERT_TRUE(m.run_to(kRectEntry));
  const std::vector<uint8_t> start = m.save();
  const struct {
    std::array<uint32_t, 4> positions, coordinates;
  } cases[] = {
      {{10, 40, 10, 60}, {0, 0, 64, 64}},     // x0 = x1
      {{10, 40, 50, 40}, {0, 0, 64, 64}},     // y0 = y1
      {{10, 170, 50, 200}, {0, 0, 64, 64}},   // wholly below
      {{10, 159, 50, 200}, {0, 0, 64, 64}},   // nothing left after the cut
      {{10, 150, 50, 175}, {0, 10, 64, 80}},  // cut at row 158
      {{90, 20, 40, 70}, {64, 0, 0, 64}},     // right to left
      {{0, 0, 240, 159}, {0, 0, 128, 128}},   // the whole picture
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m.load(start));
    for (uint32_t k = 0; k < 4; ++k) {
      m.bus.write32(g_cpu.R[2] + 4 * k, c.positions[k]);
      m.bus.write32(g_cpu.R[1] + 4 * k, c.coordinates[k]);
    }
    const std::vector<uint8_t> prepared = m.save();
    ASSERT_TRUE(m.run_to(kRectResume, 40));
    const RectOutcome guest = rect_outcome(m.bus);
    ASSERT_TRUE(m.load(prepared));
    ASSERT_EQ(native_ground_cache(kRectEntry), 1);
    EXPECT_TRUE(rect_outcome(m.bus) == guest) << c.positions[0] << "," << c.positions[1] << " flags " << guest.flags;
  }
}

// Each refused check leaves the machine as it was (the guest routine runs),
// and nothing throws.
TEST_F(SceneReplacements, EachFailedRectangleCheckLeavesTheGuestRoutineToRun) {
  if (!std::getenv("VELT_NATIVE_RECT_RASTER")) GTEST_SKIP() << "runs with the native rectangle raster";
  SceneCartridgeMachine m;
  ASSERT_TRUE(m.run_to(kRectEntry));
  const std::vector<uint8_t> start = m.save();
  const auto poke = [&m](uint32_t a, uint32_t v) { m.bus.write32(a, v); };
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"no zoom", [] { selected_camera_zoom = 0; }},
      {"Thumb state", [] { g_cpu.cpsr |= 0x20; }},
      {"another caller", [] { g_cpu.R[14] = 0x0800DFED; }},
      {"stack outside IWRAM", [] { g_cpu.R[13] = 0x02001000; }},
      {"stack unaligned", [] { g_cpu.R[13] += 2; }},
      {"coordinates unaligned", [] { g_cpu.R[1] += 2, g_cpu.R[11] += 2; }},
      {"coordinates outside RAM", [] { g_cpu.R[1] = g_cpu.R[11] = 0x06000000; }},
      {"r11 not r1", [] { g_cpu.R[11] += 4; }},
      {"r10 not r2", [] { g_cpu.R[10] += 4; }},
      {"texels below ROM", [] { g_cpu.R[0] = 0x03000000; }},
      {"texels at the ROM's end", [&m] { g_cpu.R[0] = 0x08000000 + uint32_t(m.bus.rom_size) - 0x40FF; }},
      {"bitmap base", [&] { poke(0x03000038, 0x02036A04); }},
      {"reciprocal literal", [&] { poke(0x030006D8, 0x08C9A52A); }},
      {"row instruction", [&] { poke(0x030007FC, 0xE0813001 | 5u << 7); }},
      {"row shift 4", [&] { poke(0x030007FC, 0xE0813000 | 4u << 7); }},
      {"row shift 8", [&] { poke(0x030007FC, 0xE0813000 | 8u << 7); }},
      {"routine changed before the row word", [&m] { m.bus.iwram[0x6F8] ^= 1; }},
      {"routine changed after the row word", [&m] { m.bus.iwram[0x14D7] ^= 1; }},
      {"coordinate 129", [&] { poke(g_cpu.R[1] + 8, 129); }},
      {"position 241", [&] { poke(g_cpu.R[2], 241); }},
      {"bottom above top", [&] { poke(g_cpu.R[2] + 4, 100), poke(g_cpu.R[2] + 12, 99); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m.load(start));
    selected_camera_zoom = 3;
    c.change();
    const std::vector<uint8_t> before = m.save();
    const uint32_t cpsr = g_cpu.cpsr, pc = g_cpu.R[15];
    EXPECT_EQ(native_ground_cache(kRectEntry), 0) << c.name;
    EXPECT_TRUE(m.save() == before) << c.name;
    EXPECT_EQ(g_cpu.cpsr, cpsr) << c.name;
    EXPECT_EQ(g_cpu.R[15], pc) << c.name;
  }
  // A word beyond the copy (0x030014D8 on) is not the routine's.
  ASSERT_TRUE(m.load(start));
  m.bus.iwram[0x14D8] ^= 1;
  EXPECT_EQ(native_ground_cache(kRectEntry), 1);
}

}  // namespace
