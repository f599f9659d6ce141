/*
 * Drives native_ground_cache, a hook called with the guest's program counter that acts only at
 * certain addresses. Each test prepares what the hook reads there, namely CPU registers, guest
 * memory and global switches, then passes the address and checks the result. A return of 0 lets
 * the game's own code go on, while 1 means that the hook has taken over at that point. The cases
 * cover render requests, the scene drawing bit, cycle profiling, capture of object commands and
 * sprites, and the ground tile cache. The cache is also tested directly through
 * update_ground_cache, where the free count returned by one move is the input of the next.
 */
#include "game/hooks/native_ground_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "game/capture/hd_scene.h"
#include "game/game_settings.h"
#include "game/render/renderer_state.h"
#include "hd_scene_fixture.h"
#include "object_packets.h"
#include "runtime/bus_bridge.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

using velt::test::HdSceneFixture;

// 0x1F is the mode and 0x20 the Thumb bit, so the plain 0x1F used further down is the same mode in
// ARM state, which the hook refuses.
constexpr uint32_t kThumb = 0x3F;  // System mode, Thumb

void put32(gba::GbaBus& bus, uint32_t a, uint32_t v) { bus.write32(a, v); }

// Isolated mode (a CTest entry): the live game's scene entry asks for a
// render once, any other pc re-arms it, the scene end marks a pending image.
TEST(NativeGroundCache, LiveGameInIsolatedMode) {
  if (!isolated_enabled()) GTEST_SKIP() << "runs in isolated mode";
  selected_camera_zoom = 0;
  selected_resolution = 0;
  // Zoom 0 and resolution 0 leave nothing to render separately, so even the scene entry asks for
  // nothing.
  EXPECT_EQ(native_ground_cache(0x08009386), 0);
  EXPECT_FALSE(isolated_pending);
  EXPECT_EQ(native_ground_cache(0x08000100), 0);
  selected_camera_zoom = 3;
  const uint32_t reads = camera_update_reads;
  EXPECT_EQ(native_ground_cache(0x08009E26), 1);
  EXPECT_TRUE(isolated_pending);
  EXPECT_EQ(native_ground_cache(0x08009E26), 0);  // the same entry again: the live game goes on
  // One count for the two calls above: repeating the entry must not count a second camera read.
  EXPECT_EQ(camera_update_reads, reads + 1);
  EXPECT_EQ(native_ground_cache(0x08000102), 0);
  EXPECT_EQ(native_ground_cache(0x08009386), 1);
  // The scene end marks the scene finished for the image left pending here, and the frame start
  // later commits on that mark.
  isolated_pending_rgb.assign(115200, 1);
  EXPECT_EQ(native_ground_cache(0x0800D53E), 0);
  EXPECT_TRUE(isolated_scene_finished);
  selected_camera_zoom = 0;
  isolated_pending = false;
  isolated_pending_rgb.clear();
  isolated_scene_finished = false;
}

TEST(NativeGroundCache, SceneDrawBit) {
  if (isolated_enabled()) GTEST_SKIP() << "outside isolated mode";
  // The low bits hold the cycle remainder of scene_draw_tick, and bit 0x100 says that the scene is
  // being drawn. Start and end may touch only that bit: 3 becomes 0x103 and then 3 again. Losing
  // the remainder would lose cycles from the scene clock.
  g_runtime_tick_adjust_state = 3;
  native_ground_cache(0x0800D3D4);
  EXPECT_EQ(g_runtime_tick_adjust_state, 0x103u);
  native_ground_cache(0x0800D500);
  EXPECT_EQ(g_runtime_tick_adjust_state, 0x103u);
  native_ground_cache(0x0800D53A);
  EXPECT_EQ(g_runtime_tick_adjust_state, 3u);
  g_runtime_tick_adjust_state = 0;
}

// VELT_SCENE_CYCLE_PROFILE=1 (a CTest entry): cycles per code page between
// the scene drawing's start and end, largest first.
TEST(NativeGroundCache, CycleProfile) {
  if (isolated_enabled() || !std::getenv("VELT_SCENE_CYCLE_PROFILE")) GTEST_SKIP() << "runs with the cycle profile";
  selected_camera_zoom = 1;
  testing::internal::CaptureStderr();
  // Time is charged to the page of the address seen before, not of the one just reached: the 10
  // cycles up to 0800D400 belong to page 0800D300, the next 300 to 0800D400 and the last 50 to
  // 0800E000. A page is the address with its low 8 bits cleared. The end address closes the sum at
  // 360 and gets no page of its own.
  g_runtime_cycles = 1000;
  native_ground_cache(0x0800D3D4);
  g_runtime_cycles += 10;
  native_ground_cache(0x0800D400);
  g_runtime_cycles += 300;
  native_ground_cache(0x0800E010);
  g_runtime_cycles += 50;
  native_ground_cache(0x0800D53A);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "velt_scene_profile: total=360 buckets=3\n"
            "velt_scene_profile: page=0800D400 cycles=300\n"
            "velt_scene_profile: page=0800E000 cycles=50\n"
            "velt_scene_profile: page=0800D300 cycles=10\n");
  selected_camera_zoom = 0;
  g_runtime_tick_adjust_state = 0;
}

// Sets up the hook's view of one object command: r4 points at the packet and r13 at the stack
// frame. The scene belongs to the fixture and hd_scene only borrows it, so TearDown must clear the
// pointer before the scene is destroyed.
struct Capture : ::testing::Test {
  HdSceneFixture f;
  HdScene scene;
  static constexpr uint32_t kPacket = 0x02010000, kFrame = 0x03007000;
  void SetUp() override {
    if (isolated_enabled()) GTEST_SKIP() << "outside isolated mode";
    scene.width = 480;
    scene.height = 320;
    camera_bus = f.bus.get();
    hd_scene = &scene;
    isolated_busy = true;
    hd_failures = 0;
    g_cpu.cpsr = kThumb;
    g_cpu.R[4] = kPacket;
    g_cpu.R[13] = kFrame;
  }
  void TearDown() override {
    camera_bus = nullptr;
    hd_scene = nullptr;
    isolated_busy = false;
  }
  // Writes the packet where r4 points and its texture address at +0x30 of the stack frame, the two
  // places from which the hook takes a command.
  void packet(const std::vector<uint8_t>& bytes, uint32_t texture = 0) {
    for (size_t k = 0; k < bytes.size(); ++k) f.bus->write8(kPacket + uint32_t(k), bytes[k]);
    put32(*f.bus, kFrame + 0x30, texture);
  }
  // Capturing only watches: the hook returns 0 even when it fails, so the game's own drawing goes
  // on. The captured stderr text is the failure message, or empty.
  std::string run() {
    testing::internal::CaptureStderr();
    EXPECT_EQ(native_ground_cache(0x0800DBD4), 0);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Capture, CommandsDrawnOnTheScenesSurface) {
  const auto flat = velt::test::flat_triangle_packet({10, 10, 60, 20, 30, 70}, 7);
  packet(flat);
  EXPECT_EQ(run(), "");
  EXPECT_FALSE(scene.capture_failed);
  EXPECT_EQ(scene.command_count, 1u);
  ASSERT_NE(scene.objects, nullptr);
  EXPECT_EQ(scene.objects->surface.width, 480u);
  // The expected picture is drawn without the hook, from the same ROM, the same starting bitmap in
  // work RAM and the same packet, so a difference comes from the capture.
  velt::NativeObjectScene expect(f.rom, std::span<const uint8_t>(f.bus->ewram + 0x36A00, 38400));
  velt::ObjectSceneCommand c;
  c.packet = flat;
  expect.draw(c);
  EXPECT_EQ(scene.objects->scene.object_bitmap, expect.object_bitmap);
  // Copies of the commands are kept only when something will replay them later; otherwise drawing
  // on the surface is enough.
  EXPECT_EQ(scene.commands.size(), owned_scene_verify() || asynchronous_scene_enabled() ? 1u : 0u);
  // A textured quad without a texture is captured without a source.
  auto quad = flat;
  // Byte 0 is the kind of packet and byte 3 its length in bytes, so the length must be set to 72
  // along with the resize. Texture address 0 counts as no texture, not as an address outside RAM.
  quad[0] = velt::kTexturedQuadPacket;
  quad.resize(72, 0);
  quad[3] = 72;
  packet(quad, 0);
  EXPECT_EQ(run(), "");
  EXPECT_FALSE(scene.capture_failed);
  EXPECT_EQ(scene.command_count, 2u);
}

// Lengths 3 and 73 lie just outside what is accepted; the others fail on ARM state and on a
// texture in video memory. Messages stop after the fourth failure, so the fifth case repeats the
// first and expects silence.
TEST_F(Capture, FailuresStopTheFramesCapture) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t texture;
    uint32_t cpsr;
    const char* text;
  } cases[] = {
      {{3, 0, 0, 3}, 0, kThumb, "hd_scene: Unsupported HD command length\n"},
      {{3, 0, 0, 73}, 0, kThumb, "hd_scene: Unsupported HD command length\n"},
      {{3, 0, 0, 32}, 0, 0x1F, "hd_scene: HD command context outside RAM\n"},
      {{28, 0, 0, 72}, 0x06000000, kThumb, "hd_scene: HD texture outside supported RAM\n"},
      {{3, 0, 0, 3}, 0, kThumb, ""},  // the fifth failure prints nothing
  };
  for (const Case& c : cases) {
    // A failed capture stays failed, so each case needs a new scene. The failure total is not
    // reset and must reach 5 over the whole loop.
    scene = HdScene{};
    scene.width = 480;
    scene.height = 320;
    auto bytes = c.bytes;
    bytes.resize(c.bytes[3] == 72 ? 72 : 4, 0);
    packet(bytes, c.texture);
    g_cpu.cpsr = c.cpsr;
    EXPECT_EQ(run(), c.text);
    EXPECT_TRUE(scene.capture_failed);
    // Back in Thumb state, so that the correct command below can be turned away only because the
    // capture has already failed.
    g_cpu.cpsr = kThumb;
    // Later commands of the frame are not captured.
    const uint32_t count = scene.command_count;
    packet(velt::test::flat_triangle_packet({10, 10, 60, 20, 30, 70}, 7));
    EXPECT_EQ(run(), "");
    EXPECT_EQ(scene.command_count, count);
  }
  // Five, not ten: the commands ignored after a failure are not counted as failures themselves.
  EXPECT_EQ(hd_failures, 5u);
}

TEST_F(Capture, TheTenThousandFirstCommandFails) {
  packet(velt::test::flat_triangle_packet({10, 10, 11, 10, 10, 11}, 7));
  // The count is set by hand instead of being reached by drawing, so the surface is supplied by
  // hand too. The first run is command 10,000 and is accepted; the second is over the limit and
  // reports the same message as a bad length.
  scene.command_count = 9999;
  scene.objects = std::make_unique<velt::ObjectSurface>(f.rom, std::vector<uint8_t>(38400), 480, 320);
  EXPECT_EQ(run(), "");
  EXPECT_FALSE(scene.capture_failed);
  EXPECT_EQ(run(), "hd_scene: Unsupported HD command length\n");
  EXPECT_TRUE(scene.capture_failed);
}

TEST_F(Capture, SpritesAndActors) {
  if (!SpriteSceneCapture::enabled()) GTEST_SKIP() << "runs with sprite capture";
  auto& c = scene.sprites;
  // A leftover mark in a slot other than 0, there to show that the copy to the first entry clears
  // them all.
  c.slots[5][0] = 99;
  // An actor projected: r6 its record, r7 its sprite record, linked at +0x18.
  const uint32_t actor = 0x02020000, sprite = 0x02021000, p = 0x02022000;
  put32(*f.bus, actor, p);
  put32(*f.bus, actor + 0xC, 0x1234);
  // This link ties the two records together: the hook accepts the pair only if the word at +0x18
  // of the actor equals r7.
  put32(*f.bus, actor + 0x18, sprite);
  put32(*f.bus, p, 0xAA);
  g_cpu.R[6] = actor;
  g_cpu.R[7] = sprite;
  native_ground_cache(0x08014A76);
  EXPECT_EQ(c.projected, 1u);
  ASSERT_EQ(c.actors.count(sprite), 1u);
  EXPECT_EQ(c.actors[sprite][27], 3u);
  // 0xAA was written at p, so the hook has followed the pointer in the actor's first word instead
  // of only copying the record.
  EXPECT_EQ(c.actors[sprite][10], 0xAAu);
  g_cpu.R[7] = sprite + 4;  // not the linked record
  native_ground_cache(0x08014A76);
  EXPECT_EQ(c.invalid, 1u);
  // The OAM copy to the first entry clears every slot before filling slot 0.
  f.bus->write16(sprite, 0x1234);
  // r2 is the source sprite record and r3 the OAM entry written. The slot finds its actor by the
  // source address, under which the projection above has stored it.
  g_cpu.R[2] = sprite;
  g_cpu.R[3] = 0x07000000;
  native_ground_cache(0x08012804);
  EXPECT_EQ(c.commits, 1u);
  EXPECT_EQ(c.slots[5][0], 0u);
  EXPECT_EQ(c.slots[0][1], sprite);
  EXPECT_EQ(c.slots[0][2], actor);
  EXPECT_EQ(c.slots[0][5], 0x1234u);
  EXPECT_EQ(c.slots[0][16], 0x1234u);
  // OAM entries are 8 bytes apart, so +4 falls inside one. This and the source in video memory
  // below each add one to the mismatched link, which makes 3.
  g_cpu.R[3] = 0x07000004;  // not an entry
  native_ground_cache(0x08012804);
  g_cpu.R[3] = 0x07000008;
  g_cpu.R[2] = 0x06000000;  // not work RAM
  native_ground_cache(0x08012804);
  EXPECT_EQ(c.invalid, 3u);
}

}  // namespace

namespace {

// The ground window over the fixture's world: the game's coordinate tables
// in ROM, the residence table, slot records and free stack in work RAM.
struct GroundWindowTest : ::testing::Test {
  HdSceneFixture f;
  static constexpr uint32_t kArgs = 0x03007000, kSlots = 0x02030000, kStack = 0x02030400;
  void SetUp() override {
    // The tables split a tile coordinate into its block and its place in the block, 5 tiles to a
    // side: 37 gives block 7 and place 2. The last coordinate, 1279, gives block 255, the largest
    // that fits a byte.
    for (uint32_t t = 0; t < 1280; ++t) {
      f.rom[0xCA3728 + t] = uint8_t(t / 5);
      f.rom[0xCA3C28 + t] = uint8_t(t % 5);
    }
    // 0xFFFF marks a tile that has no slot yet. The stack below lists all 256 slots as free, which
    // matches the starting free_count.
    for (uint32_t t = 0; t < 200; ++t) f.bus->write16(0x0201AEFC + 2 * t, 0xFFFF);
    for (uint32_t s = 0; s < 256; ++s) f.bus->write8(kStack + s, uint8_t(s));
    korvane::g_active_bus = f.bus.get();
    korvane::g_active_ppu = &f.ppu;
    f.bus->io.ppu = &f.ppu;
    f.bus->io.bus = f.bus.get();
    f.bus->write16(0x04000208, 1);
    // The first five argument words are the slot records, the tile pixels in ROM, the slots'
    // pixels and the tile map in video memory, and the free stack. The two windows follow from +20
    // on.
    const uint32_t w[5] = {kSlots, f.bus->read32(0x0201CE68), 0x0600C000, 0x0600B000, kStack};
    for (uint32_t k = 0; k < 5; ++k) f.bus->write32(kArgs + 4 * k, w[k]);
  }
  void TearDown() override {
    korvane::g_active_bus = nullptr;
    korvane::g_active_ppu = nullptr;
  }
  uint32_t free_count = 256;
  // The upper bounds are exclusive, so equal x0 and x1 make a window without cells and the first
  // move has nothing to release.
  int32_t x0 = 10, x1 = 10, y0 = 5, y1 = 26;  // the old window, empty at first
  // Passes the new window followed by the old one, then keeps the new one as the old one of the
  // next call. The bounds and free_count must be carried along together, or the update would
  // release cells that it never acquired.
  void move(int32_t nx0, int32_t nx1, int32_t ny0, int32_t ny1) {
    const int32_t w[8] = {nx0, nx1, ny0, ny1, x0, x1, y0, y1};
    for (uint32_t k = 0; k < 8; ++k) f.bus->write32(kArgs + 20 + 4 * k, uint32_t(w[k]));
    velt::NativeGroundMemory memory{*f.bus};
    free_count = velt::update_ground_cache(memory, kArgs, free_count);
    x0 = nx0, x1 = nx1, y0 = ny0, y1 = ny1;
  }
  // Works out the tile number independently of the cache. Blocks lie 16 to a row, each 25
  // little-endian halfwords or 50 bytes: tile (12, 7) is in block 1 * 16 + 2 = 18, at halfword 2 +
  // 5 * 2 = 12. Coordinates must not be negative.
  uint32_t world_tile(int32_t x, int32_t y) const {
    const uint32_t block = uint32_t(y / 5) * 16 + uint32_t(x / 5);
    return f.rom[0x410000 + 50 * block + 2 * uint32_t(x % 5 + 5 * (y % 5))] |
           uint32_t(f.rom[0x410000 + 50 * block + 2 * uint32_t(x % 5 + 5 * (y % 5)) + 1]) << 8;
  }
  // Every cell of the window names a slot holding its tile's pixels, the
  // counts add up to the cells, and the free stack holds the rest.
  void check_window() {
    std::vector<uint32_t> uses(256, 0);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        const uint32_t tile = world_tile(x, y);
        // The map is 64 by 64 cells and wraps both ways, so world column 70 is found in map column
        // 6.
        const uint32_t slot = f.bus->vram[0xB000 + (y & 63) * 64 + (x & 63)];
        ASSERT_EQ(f.bus->read16(0x0201AEFC + 2 * tile), slot) << x << "," << y;
        ASSERT_EQ(std::memcmp(f.bus->vram + 0xC000 + 64 * slot, f.rom.data() + 0x420000 + 64 * tile, 64), 0);
        // Cells that show the same tile share its slot, and the slot's record counts them. This is
        // how the 651 cells of a 31 by 21 window fit into 256 slots.
        ++uses[slot];
      }
    }
    uint32_t resident = 0;
    for (uint32_t s = 0; s < 256; ++s) {
      EXPECT_EQ(f.bus->read16(kSlots + 4 * s), uses[s]) << s;
      resident += uses[s] != 0;
    }
    EXPECT_EQ(resident + free_count, 256u);
  }
};

TEST_F(GroundWindowTest, MovesKeepTheWindowInStep) {
  move(10, 41, 5, 26);
  check_window();
  EXPECT_EQ(f.bus->read16(0x04000208), 1u);  // interrupts unmasked again
  // Shifts in x and y, applied to both edges so that the size stays the same. They cover single
  // axes, diagonals and both signs, and each leaves an overlap with the old window, where a cell
  // released or acquired by mistake would upset the counts.
  const int32_t path[][2] = {{1, 0}, {0, 1}, {3, 2}, {-2, -3}, {-1, 0}, {5, 5}, {0, -4}};
  for (const auto& step : path) {
    move(x0 + step[0], x1 + step[0], y0 + step[1], y1 + step[1]);
    check_window();
  }
  // A window that did not move releases and acquires nothing.
  const std::vector<uint8_t> vram(f.bus->vram, f.bus->vram + sizeof f.bus->vram);
  const uint32_t before = free_count;
  move(x0, x1, y0, y1);
  EXPECT_EQ(free_count, before);
  EXPECT_TRUE(std::equal(vram.begin(), vram.end(), f.bus->vram));
}

TEST_F(GroundWindowTest, AnEmptyStackLeavesTheCellZero) {
  free_count = 0;
  // The 9 makes the write visible: without a free slot the cell must be set to 0, not left with
  // its old tile. The free count must also stay at 0 instead of wrapping below it.
  f.bus->vram[0xB000 + 5 * 64 + 10] = 9;
  const uint32_t dma_source = f.bus->read32(0x040000D4);
  move(10, 11, 5, 6);
  EXPECT_EQ(free_count, 0u);
  EXPECT_EQ(f.bus->vram[0xB000 + 5 * 64 + 10], 0);
  EXPECT_EQ(f.bus->read32(0x040000D4), dma_source);  // no transfer
}

TEST_F(GroundWindowTest, TheHookChecksBeforeItWrites) {
  if (isolated_enabled()) GTEST_SKIP() << "outside isolated mode";
  camera_bus = f.bus.get();
  g_cpu.cpsr = kThumb;
  g_cpu.R[13] = kArgs;
  g_cpu.R[10] = 256;
  // Four bounds of the new window, then four of the old one, which is empty because its x bounds
  // are equal.
  const int32_t w[8] = {10, 41, 5, 26, 10, 10, 5, 26};
  for (uint32_t k = 0; k < 8; ++k) f.bus->write32(kArgs + 20 + 4 * k, uint32_t(w[k]));
  const std::vector<uint8_t> vram(f.bus->vram, f.bus->vram + sizeof f.bus->vram);
  // Each case breaks one condition and then repairs it, so a refusal has a single cause. The free
  // count 0x101 is one more than the 256 slots, and the window bound 0x501 is 1281, beyond the
  // 1,280 coordinates in the tables.
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"zoom 0", [] { selected_camera_zoom = 0; }, [] { selected_camera_zoom = 3; }},
      {"ARM state", [] { g_cpu.cpsr = 0x1F; }, [] { g_cpu.cpsr = kThumb; }},
      {"free count", [] { g_cpu.R[10] = 0x101; }, [] { g_cpu.R[10] = 256; }},
      {"stack", [] { g_cpu.R[13] = 0x03007F84; }, [] { g_cpu.R[13] = kArgs; }},
      {"tile map", [&] { f.bus->write32(kArgs + 12, 0x0600B800); }, [&] { f.bus->write32(kArgs + 12, 0x0600B000); }},
      {"window", [&] { f.bus->write32(kArgs + 20, 0x501); }, [&] { f.bus->write32(kArgs + 20, 10); }},
      {"world", [&] { f.bus->write32(0x0201CE58, 65); }, [&] { f.bus->write32(0x0201CE58, 1024); }},
  };
  selected_camera_zoom = 3;
  for (const Case& c : cases) {
    c.spoil();
    // On a refusal the program counter must stay here, since the game's own routine then does the
    // work. Video memory must be untouched too, because that routine starts from the old window.
    g_cpu.R[15] = 0x08010712;
    EXPECT_EQ(native_ground_cache(0x08010712), 0) << c.what;
    EXPECT_EQ(g_cpu.R[15], 0x08010712u);
    c.mend();
    EXPECT_TRUE(std::equal(vram.begin(), vram.end(), f.bus->vram)) << c.what;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(native_ground_cache(0x08010712), 1);
  // After doing the update the hook moves the program counter to the end of the work it replaced
  // and leaves the new free count in r10.
  EXPECT_EQ(g_cpu.R[15], 0x0801124Cu);
  EXPECT_LT(g_cpu.R[10], 256u);
  // Offset 40 holds the old window's x1; with 41 there, old and new are equal. The second call
  // therefore changes nothing, and the message must still appear only once.
  f.bus->write32(kArgs + 40, 41);  // the window as it now stands: no move
  native_ground_cache(0x08010712);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "velt_ground: native incremental cache enabled\n");
  // The hook was called without move(), so the fixture's bounds and free count are brought up to
  // date by hand before the check; the y bounds already match.
  x0 = 10, x1 = 41;
  free_count = g_cpu.R[10];
  check_window();
  selected_camera_zoom = 0;
  camera_bus = nullptr;
}

}  // namespace
