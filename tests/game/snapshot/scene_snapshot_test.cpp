#include "game/snapshot/scene_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "game/render/renderer_state.h"
#include "game/render/row_workers.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "game/surfaces/plane_pool.h"
#include "game/surfaces/rect_surface_rows.h"
#include "game/surfaces/surface_kernels.h"
#include "gba/ppu_kernels.h"
#include "gba/ppu_present.h"
#include "hd_scene_fixture.h"

namespace velt {
namespace {

using test::HdSceneFixture;

TEST(SceneSnapshot, ConstructorsValidate) {
  const std::vector<uint8_t> vram(98304), k1(1024), small(100), full(240 * 160);
  struct Case {
    uint32_t w, h;
    size_t vram_size;
    const std::vector<uint8_t>* background;
    const char* error;
  } cases[] = {
      {240, 160, 98304, nullptr, nullptr},
      {240, 160, 98304, &full, nullptr},
      {239, 160, 98304, nullptr, "Invalid snapshot dimensions"},
      {240, 4097, 98304, nullptr, "Invalid snapshot dimensions"},
      {4096, 4096, 98304, nullptr, nullptr},
      {240, 160, 98303, nullptr, "Wrong snapshot resource size"},
      {240, 160, 98304, &small, "Wrong snapshot background size"},
  };
  for (const Case& c : cases) {
    std::array<std::span<const uint8_t>, 4> layers{};
    if (c.background) layers[1] = *c.background;
    try {
      PresentationSnapshot p(c.w, c.h, std::span(vram).first(c.vram_size), k1, k1, k1, layers);
      EXPECT_EQ(c.error, nullptr) << c.w << "x" << c.h;
      EXPECT_EQ(p.backgrounds[1].size(), c.background ? c.background->size() : 0u);
    } catch (const std::invalid_argument& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  const RomCopy rom = std::make_shared<const std::vector<uint8_t>>(16, 1);
  const std::vector<uint8_t> bitmap(38400);
  const std::vector<uint8_t> packet = {3, 0, 0, 4};
  ObjectSceneCommand command;
  command.packet = packet;
  const OwnedObjectCommand one(command, ObjectMotionIdentity{});
  for (size_t n : {10000u, 10001u}) {
    std::vector<OwnedObjectCommand> commands(n, one);
    if (n == 10000) {
      EXPECT_NO_THROW(ObjectSceneSnapshot(rom, bitmap, bitmap, bitmap, std::move(commands)));
    } else {
      EXPECT_THROW(ObjectSceneSnapshot(rom, bitmap, bitmap, bitmap, std::move(commands)), std::invalid_argument);
    }
  }
  EXPECT_THROW(ObjectSceneSnapshot(nullptr, bitmap, bitmap, bitmap, {}), std::invalid_argument);
  EXPECT_THROW(ObjectSceneSnapshot(rom, bitmap, std::span(bitmap).first(100), bitmap, {}), std::invalid_argument);
  auto objects = std::make_shared<const ObjectSceneSnapshot>(rom, bitmap, bitmap, bitmap, std::vector<OwnedObjectCommand>{});
  PresentationSnapshot p(240, 160, vram, k1, k1, k1);
  EXPECT_THROW(WorldSceneSnapshot(rom, GroundMap{}, GroundCamera{}, std::move(p), nullptr, bitmap, {}),
               std::invalid_argument);
  PresentationSnapshot q(240, 160, vram, k1, k1, k1);
  EXPECT_THROW(WorldSceneSnapshot(rom, GroundMap{}, GroundCamera{}, std::move(q), objects, small, {}),
               std::invalid_argument);
}

struct Freeze : ::testing::Test {
  void SetUp() override { clear_hd_object_history(); }
  void TearDown() override { clear_hd_object_history(); }
  HdSceneFixture f;
  // The fixture's scene at w x h with `commands` commands, frozen.
  std::shared_ptr<const WorldSceneSnapshot> frozen(uint32_t w, uint32_t h, size_t commands) {
    HdScene scene = f.capture(w, h, commands, 5);
    return freeze_hd_scene(scene, *f.bus);
  }
  // The levels the effect cases blend and brighten by, and window 0 over
  // the middle of the view letting only background 2 and sprites through.
  void effect_levels_and_window_0() {
    f.io16(0x52, 0x0808);  // alpha 8/16 + 8/16
    f.io16(0x54, 0x0009);  // brightness 9/16
    f.io16(0x40, 0x3CB4);  // window 0: columns 60-179
    f.io16(0x44, 0x2880);  // lines 40-127
    f.io16(0x48, 0x0014);  // inside: background 2 and sprites
    f.io16(0x4A, 0x003F);  // outside: everything
  }
  // Actors, background 1 and a rotated camera over 200 commands.
  std::shared_ptr<const WorldSceneSnapshot> busy_world(uint32_t w, uint32_t h) {
    f.actors(3, 16);
    f.show_background_1();
    f.set_camera(180 * 256, 140 * 256, 181, -181, 181, 181);
    return frozen(w, h, 200);
  }
  std::shared_ptr<const WorldSceneSnapshot> refused(HdScene& scene, const char* reason) {
    ::setenv("VELT_HD_DIAGNOSTICS", "1", 1);
    testing::internal::CaptureStderr();
    auto world = freeze_hd_scene(scene, *f.bus);
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("VELT_HD_DIAGNOSTICS");
    EXPECT_NE(err.find(std::string("hd_skip: reason=") + reason + " "), std::string::npos) << err;
    return world;
  }
};

TEST_F(Freeze, RefusesInOrder) {
  HdScene scene = f.capture(480, 320, 20, 1);
  const auto commands = scene.commands.size();
  scene.capture_failed = true;
  f.io16(0x00, 0x1540 | 3);  // no camera either
  EXPECT_EQ(refused(scene, "capture-failed"), nullptr);
  scene.capture_failed = false;
  f.bus->ewram[kWorldDescriptor - 0x02000000] = 1;  // width 1: no map
  EXPECT_EQ(refused(scene, "ground-map"), nullptr);
  f.bus->ewram[kWorldDescriptor - 0x02000000] = 0;
  EXPECT_EQ(refused(scene, "ground-camera"), nullptr);
  f.io16(0x00, 0x1541);
  f.io16(0x10, 1);
  EXPECT_EQ(refused(scene, "background-layout"), nullptr);
  f.io16(0x10, 0);
  f.bus->iwram[0x38] = 4;
  f.bus->vram[0xA800 + 2 * (32 * 19 + 29)] = 0;  // entry (19, 29) no longer 599
  EXPECT_EQ(refused(scene, "object-bitmap-base"), nullptr);
  f.bus->iwram[0x38] = 0;
  EXPECT_EQ(refused(scene, "object-tile-map"), nullptr);
  f.bus->vram[0xA800 + 2 * (32 * 19 + 29)] = uint8_t(599);
  f.bus->vram[0xA800 + 2 * (32 * 19 + 30)] = 7;  // columns 30 and 31 are not looked at
  EXPECT_EQ(scene.commands.size(), commands);  // a refusal takes nothing
  EXPECT_TRUE(hd_retained_bitmap.empty());
  EXPECT_NE(freeze_hd_scene(scene, *f.bus), nullptr);
  EXPECT_TRUE(scene.commands.empty());
}

TEST_F(Freeze, FramesWithoutCommandsShareTheObjectSnapshot) {
  HdScene first = f.capture(480, 320, 30, 2);
  auto a = freeze_hd_scene(first, *f.bus);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->objects->commands.size(), first.command_count);
  const std::vector<uint8_t> marks = a->commit_history;
  EXPECT_GT(std::count(marks.begin(), marks.end(), 1), 0);
  // Every byte the bitmap and the display differ in is marked, and no other.
  for (size_t i = 0; i < marks.size(); ++i) {
    ASSERT_EQ(marks[i], a->objects->completed_bitmap[i] != a->committed_tiles[i] ? 1 : 0) << i;
  }
  // The display commits more of the bitmap: new marks, the old ones kept.
  // Bytes in every place of an 8-byte word and at the bitmap's ends.
  for (size_t i : {size_t{0}, size_t{100}, size_t{101}, size_t{103}, size_t{106}, size_t{107}, size_t{108},
                   size_t{115}, size_t{4097}, size_t{38398}, size_t{38399}}) {
    f.bus->vram[i] ^= uint8_t(0x55 + i);
  }
  HdScene second = f.empty_scene(480, 320);
  auto b = freeze_hd_scene(second, *f.bus);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->objects, a->objects);
  EXPECT_EQ(b->commit_history[100], 1);
  for (size_t i = 0; i < marks.size(); ++i) {
    ASSERT_EQ(b->commit_history[i], marks[i] || a->committed_tiles[i] != b->committed_tiles[i] ? 1 : 0) << i;
  }
  HdScene third = f.empty_scene(480, 320);
  auto c = freeze_hd_scene(third, *f.bus);
  EXPECT_EQ(c->objects, a->objects);
  EXPECT_EQ(c->commit_history, b->commit_history);
}

TEST_F(Freeze, ChangedBitmapWithoutCommandsMakesANewSnapshot) {
  HdScene first = f.capture(480, 320, 30, 3);
  auto a = freeze_hd_scene(first, *f.bus);
  f.bus->ewram[0x36A00 + 5] ^= 1;
  HdScene second = f.empty_scene(480, 320);
  auto b = freeze_hd_scene(second, *f.bus);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->objects, a->objects);
  EXPECT_TRUE(b->objects->commands.empty());
  EXPECT_EQ(b->objects->initial_bitmap, b->objects->completed_bitmap);
  EXPECT_EQ(hd_retained_snapshot, b->objects);
}

TEST_F(Freeze, MissingRetainedCommitLeavesTheHistory) {
  HdScene first = f.capture(480, 320, 10, 4);
  ASSERT_NE(freeze_hd_scene(first, *f.bus), nullptr);
  hd_retained_committed.clear();
  const auto snapshot = hd_retained_snapshot;
  const auto writes = hd_retained_writes, bitmap = hd_retained_bitmap;
  HdScene second = f.empty_scene(480, 320);
  try {
    freeze_hd_scene(second, *f.bus);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing retained display commit");
  }
  EXPECT_EQ(hd_retained_snapshot, snapshot);
  EXPECT_EQ(hd_retained_writes, writes);
  EXPECT_EQ(hd_retained_bitmap, bitmap);
  EXPECT_TRUE(hd_retained_committed.empty());
}

TEST_F(Freeze, SnapshotOutlivesTheBusAndRendersAlikeOnTwoThreads) {
  f.random_sprites(5, 24);
  const auto world = frozen(1080, 720, 200);
  ASSERT_NE(world, nullptr);
  const std::vector<uint8_t> before = world->render();
  // Nothing of the machine is read again.
  std::fill(f.bus->vram, f.bus->vram + sizeof f.bus->vram, 0xAA);
  std::fill(f.bus->ewram, f.bus->ewram + sizeof f.bus->ewram, 0xAA);
  f.bus.reset();
  std::vector<uint8_t> one, two;
  std::thread a([&] { one = world->render(); });
  std::thread b([&] { two = world->render(); });
  a.join();
  b.join();
  EXPECT_EQ(one, before);
  EXPECT_EQ(two, before);
  EXPECT_EQ(world->render(), before);
}

// The world render's object layer keeps no marks above native size: over
// the busy world it draws the marked surface's pixels on every road (the
// pool's bands, one thread in one pass and band after band, each kernel
// build and row road), the committed tiles laid over it too.
TEST_F(Freeze, ObjectLayerWithoutMarksDrawsTheMarkedPixels) {
  const auto world = busy_world(1620, 1080);
  ASSERT_NE(world, nullptr);
  const ObjectSceneSnapshot& objects = *world->objects;
  ASSERT_GT(objects.commands.size(), size_t{100});
  struct Rows {
    const char* name;
    FlatRows flat;
    TableRows table;
  };
  std::vector<Rows> rows{{"baseline rows", &flat_rows_baseline, &table_rows_baseline}};
  if (flat_rows_avx512() && table_rows_avx512()) rows.push_back({"avx512 rows", flat_rows_avx512(), table_rows_avx512()});
  std::vector<const SurfaceKernels*> kernels{&baseline_surface_kernels()};
  if (const SurfaceKernels* k = avx2_surface_kernels()) kernels.push_back(k);
  if (const SurfaceKernels* k = avx512_surface_kernels()) kernels.push_back(k);
  RowWorkers one(1);
  for (auto [w, h] : {std::pair{240u, 160u}, {1080u, 720u}, {1620u, 1080u}, {3240u, 2160u}}) {
    for (RowWorkers* workers : {&shared_row_workers(), &one}) {
      for (const Rows& r : rows) {
        for (const SurfaceKernels* k : kernels) {
          use_flat_rows(r.flat);
          use_table_rows(r.table);
          use_surface_kernels(k);
          auto draw = [&](ObjectSurface& s) {
            s.draw_ordinary_all(objects.commands, *workers);
            s.apply_committed_tiles(world->committed_tiles, world->commit_history);
          };
          ObjectSurface marked(*objects.rom, objects.initial_bitmap, w, h, *workers);
          ObjectSurface bare(*objects.rom, objects.initial_bitmap, w, h, *workers, ObjectSurface::WithoutMarks{});
          draw(marked);
          draw(bare);
          const std::string at = std::to_string(w) + " threads " + std::to_string(workers->threads()) + " " +
                                 r.name + " " + k->name;
          EXPECT_EQ(bare.surface.written.empty(), w != 240) << at;
          EXPECT_GT(std::count(marked.surface.written.begin(), marked.surface.written.end(), 1), 0) << at;
          EXPECT_TRUE(bare.surface.pixels == marked.surface.pixels) << at;
          EXPECT_EQ(bare.scene.object_bitmap, marked.scene.object_bitmap) << at;
        }
      }
    }
  }
  use_flat_rows(nullptr);
  use_table_rows(nullptr);
  use_surface_kernels(nullptr);
  // The snapshot's own road without marks: the same pixels as with them.
  const auto marked = objects.render(1620, 1080, world->committed_tiles, world->commit_history);
  const auto bare = objects.render(1620, 1080, world->committed_tiles, world->commit_history, false);
  EXPECT_FALSE(marked->surface.written.empty());
  EXPECT_TRUE(bare->surface.written.empty());
  EXPECT_TRUE(bare->surface.pixels == marked->surface.pixels);
}

// A render into a buffer of earlier bytes writes every byte of the picture
// and of its thread's ground, whatever the buffer held or its size.
TEST_F(Freeze, RenderIntoAUsedBufferWritesEveryByte) {
  const auto world = busy_world(1080, 720);
  ASSERT_NE(world, nullptr);
  const std::vector<uint8_t> plain = world->render();
  for (const size_t size : {plain.size(), plain.size() / 2, plain.size() * 2}) {
    std::vector<uint8_t> used(size, uint8_t(0xA5 ^ size));
    world->render_into(used);
    EXPECT_EQ(used, plain) << size;
  }
  for (const GroundCamera camera : {world->camera, GroundCamera{100 * 256, 90 * 256, 128, 0, 0, 128}}) {
    GroundSurface used{7, 7, std::vector<uint8_t>(1080 * 720 + 99, 0xA5)};
    world->ground_into(used, camera);
    const GroundSurface fresh = world->ground(camera);
    EXPECT_EQ(used.width, fresh.width);
    EXPECT_EQ(used.height, fresh.height);
    EXPECT_EQ(used.pixels, fresh.pixels);
  }
}

// A picture's buffer goes back to the plane pool when the picture is
// dropped and serves the next one of about its size: whatever that buffer
// held, the next render is its own picture, for the world and for the
// presentation alone.
TEST_F(Freeze, ARecycledPictureCarriesNothingOfThePreviousOne) {
  const auto world = busy_world(1080, 720);
  ASSERT_NE(world, nullptr);
  std::vector<uint8_t> plain(size_t{1080} * 720 * 3, 0);
  world->render_into(plain);
  const auto surface = world->objects->render(1080, 720, world->committed_tiles, world->commit_history);
  const GroundSurface floor = world->ground(world->camera);
  const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
  std::vector<uint8_t> presented(plain.size(), 0);
  world->presentation.render_into(presented, nullptr, &layers);
  for (const size_t size : {plain.size(), plain.size() * 3 / 2}) {
    drop_surface_planes();
    std::vector<uint8_t> used(size, uint8_t(0xA5 ^ size));
    const uint8_t* const buffer = used.data();
    give_surface_plane(std::move(used));
    {
      const ScenePicture picture = world->render();
      EXPECT_EQ(picture.data(), buffer) << size;
      EXPECT_TRUE(picture == plain) << size;
    }
    {
      const ScenePicture again = world->presentation.render(nullptr, &layers);
      EXPECT_EQ(again.data(), buffer) << size;
      EXPECT_TRUE(again == presented) << size;
    }
    // Kept as a vector, a picture no longer goes back.
    const std::vector<uint8_t> kept = world->render();
    EXPECT_EQ(kept.data(), buffer) << size;
    EXPECT_EQ(kept, plain) << size;
    EXPECT_NE(world->render().data(), buffer) << size;
  }
}

// A render's stages draw in bands on the shared row pool. Called from inside
// a band of that pool (every stage nesting), a render stays on its thread
// and gives the same picture.
TEST_F(Freeze, RenderInsideABandOfTheRowPoolStaysOnItsThread) {
  const auto world = busy_world(720, 480);
  ASSERT_NE(world, nullptr);
  const std::vector<uint8_t> plain = world->render();
  RowWorkers& pool = shared_row_workers();
  std::vector<std::vector<uint8_t>> nested(4);
  std::atomic<int> moved{0};
  pool.for_each_band(4, [&](uint32_t begin, uint32_t end) {
    const auto me = std::this_thread::get_id();
    for (uint32_t k = begin; k < end; ++k) {
      nested[k] = world->render();
      pool.for_each_band(10, [&](uint32_t, uint32_t) { moved += std::this_thread::get_id() != me; });
    }
  });
  EXPECT_EQ(moved.load(), 0);
  for (const std::vector<uint8_t>& picture : nested) EXPECT_EQ(picture, plain);
}

// With no more cores in the row pool than world renders at once (here one
// core left to the pool), a render's object layer is drawn on its one-thread
// road instead of in bands: the picture is the one the bands give.
TEST_F(Freeze, RenderWithNoCoreToSpareGivesTheBandsPicture) {
  const auto world = busy_world(720, 480);
  ASSERT_NE(world, nullptr);
  RowWorkers& pool = shared_row_workers();
  const std::vector<uint8_t> banded = world->render();
  pool.reserve_cores(RowWorkers::kMaxBands);
  const std::vector<uint8_t> alone = world->render();
  const unsigned limit = pool.working_limit();
  pool.reserve_cores(0);
  EXPECT_EQ(limit, 1u);
  EXPECT_TRUE(alone == banded);
}

// With no more cores in the row pool than world renders at once, the whole
// render takes one stage after the other on its thread, as inside a band:
// nothing is offered to a pool thread beside it, and the picture is the one
// the pool's road gives, where the object layer takes its one-thread road
// and where it is drawn in bands (past about 4 Mi pixels).
TEST_F(Freeze, RenderWithNoCoreToSpareTakesOneStageAfterTheOther) {
  RowWorkers& pool = shared_row_workers();
  const std::pair<uint32_t, uint32_t> sizes[] = {{720, 480}, {2700, 1800}};
  for (const auto& [w, h] : sizes) {
    const auto world = busy_world(w, h);
    ASSERT_NE(world, nullptr) << w;
    const uint64_t before = RowWorkers::thread_waits().sides;
    const std::vector<uint8_t> pooled = world->render();
    const uint64_t between = RowWorkers::thread_waits().sides;
    pool.reserve_cores(RowWorkers::kMaxBands);
    const std::vector<uint8_t> alone = world->render();
    pool.reserve_cores(0);
    // The pool's road offers its object layer to a pool thread.
    EXPECT_EQ(between - before, pool.threads() > 1 ? 1u : 0u) << w;
    EXPECT_EQ(RowWorkers::thread_waits().sides, between) << w;
    EXPECT_TRUE(alone == pooled) << w;
  }
}

// One stage after the other (a render inside a band of the row pool, or
// with no thread for the object layer), the ground's rows are made line by
// line as the presentation reaches them: the picture equals the stages'
// own, the whole ground made first, rotated, scaled and beyond the ground
// cache's reach, at sizes whose lines cover unequal numbers of rows.
TEST_F(Freeze, GroundMadeLineByLineGivesTheStagesPicture) {
  f.actors(3, 16);
  f.show_background_1();
  struct Case {
    const char* name;
    GroundCamera camera;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"rotated", {180 * 256, 140 * 256, 181, -181, 181, 181}, 1080, 720},
      {"rotated other", {90 * 256, 200 * 256, 230, 97, -97, 230}, 612, 408},
      {"scaled", {100 * 256, 90 * 256, 128, 0, 0, 128}, 1620, 1080},
      {"native", {100 * 256, 90 * 256, 256, 0, 0, 256}, 240, 160},
      {"beyond the cache", {100 * 256, 90 * 256, 32767, 0, 0, 256}, 480, 320},
  };
  for (const Case& c : cases) {
    f.set_camera(c.camera.x, c.camera.y, c.camera.pa, c.camera.pb, c.camera.pc, c.camera.pd);
    const auto world = frozen(c.width, c.height, 200);
    ASSERT_NE(world, nullptr) << c.name;
    ASSERT_EQ(world->camera, c.camera) << c.name;
    const auto surface = world->objects->render(c.width, c.height, world->committed_tiles, world->commit_history);
    const GroundSurface floor = render_ground_surface(world->ground_map, world->camera, c.width, c.height);
    const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
    const std::vector<uint8_t> staged = world->presentation.render(nullptr, &layers);
    std::vector<uint8_t> banded;
    shared_row_workers().for_each_band(1, [&](uint32_t, uint32_t) { banded = world->render(); });
    EXPECT_TRUE(banded == staged) << c.name;
    // Again with the ground cache of that thread warm, into a used buffer.
    shared_row_workers().for_each_band(1, [&](uint32_t, uint32_t) {
      std::fill(banded.begin(), banded.end(), 0x5A);
      world->render_into(banded);
    });
    EXPECT_TRUE(banded == staged) << c.name;
  }
}

// On that road the ground under the object layer is not drawn where the
// object layer hides it: the picture stays the stages' own with the
// thread's ground buffer holding another world's ground, whether the
// object layer hides the ground (no effects, brightness) or not (alpha
// blending with the ground second, a window taking the object layer away,
// the object layer behind the ground, the object layer off).
TEST_F(Freeze, GroundUnderTheObjectLayerLeftOnlyWhereItIsHidden) {
  f.actors(3, 16);
  f.show_background_1();
  struct Case {
    const char* name;
    uint16_t dispcnt_more, bldcnt, bg0cnt, bg2cnt;
  };
  const uint16_t dispcnt = f.io_read(0x00), bg0 = f.io_read(0x08), bg2 = f.io_read(0x0C);
  const Case cases[] = {
      {"no effects", 0, 0, bg0, bg2},
      {"brighter", 0, 0x0081, bg0, bg2},
      {"darker, ground first", 0, 0x00C4, bg0, bg2},
      {"alpha, ground second", 0, 0x0441, bg0, bg2},
      {"window without the object layer", 0x2000, 0, bg0, bg2},
      {"object layer behind", 0, 0, uint16_t(bg0 | 3), uint16_t((bg2 & ~3) | 1)},
      {"object layer off", 0, 0, bg0, bg2},
  };
  effect_levels_and_window_0();
  for (const Case& c : cases) {
    f.io16(0x00, uint16_t(dispcnt | c.dispcnt_more));
    if (std::string(c.name) == "object layer off") f.io16(0x00, uint16_t(dispcnt & ~0x100));
    f.io16(0x50, c.bldcnt);
    f.io16(0x08, c.bg0cnt);
    f.io16(0x0C, c.bg2cnt);
    f.set_camera(90 * 256, 200 * 256, 230, 97, -97, 230);
    const auto other = frozen(1080, 720, 150);
    f.set_camera(180 * 256, 140 * 256, 181, -181, 181, 181);
    const auto world = frozen(1080, 720, 300);
    ASSERT_NE(other, nullptr) << c.name;
    ASSERT_NE(world, nullptr) << c.name;
    const auto surface = world->objects->render(1080, 720, world->committed_tiles, world->commit_history);
    const GroundSurface floor = render_ground_surface(world->ground_map, world->camera, 1080, 720);
    const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
    const std::vector<uint8_t> staged = world->presentation.render(nullptr, &layers);
    std::vector<uint8_t> banded;
    shared_row_workers().for_each_band(1, [&](uint32_t, uint32_t) {
      other->render_into(banded);
      world->render_into(banded);
    });
    EXPECT_TRUE(banded == staged) << c.name;
  }
  f.io16(0x00, dispcnt);
  f.io16(0x08, bg0);
  f.io16(0x0C, bg2);
}

// The presentation leaves out the replaced sprites' samples that the front
// replacement layer (the object layer) or native background 1 hides. Its
// picture equals the one made the long way, on the fastest build and on the
// baseline one, with and without effects, under windows, alpha blending, a
// native sprite in front of the object layer, with the sprites in front of
// the object layer or of background 1, without the object layer, and with
// semi-transparent sprites.
TEST_F(Freeze, SpritesThatNearerLayersHideAreLeftOutOnlyThere) {
  f.actors(3, 64);
  f.show_background_1();
  struct Case {
    const char* name;
    uint16_t dispcnt_more, bldcnt, bg0cnt, bg1cnt;
    bool native_sprite, semi_transparent;
    uint16_t dispcnt_less = 0;
  };
  const uint16_t dispcnt = f.io_read(0x00), bg0 = f.io_read(0x08), bg1 = f.io_read(0x0A);
  const Case cases[] = {
      {"no effects", 0, 0, bg0, bg1, false, false},
      {"brighter", 0, 0x0081, bg0, bg1, false, false},
      {"darker, background 1 first", 0, 0x00C2, bg0, bg1, false, false},
      {"alpha, sprites second", 0, 0x1041, bg0, bg1, false, false},
      {"alpha, background 1 first", 0, 0x1042, bg0, bg1, false, false},
      {"window without the object layer", 0x2000, 0, bg0, bg1, false, false},
      {"native sprite in front", 0, 0, bg0, bg1, true, false},
      {"sprites in front", 0, 0, uint16_t(bg0 | 3), bg1, false, false},
      {"semi-transparent sprites", 0, 0x0400, bg0, bg1, false, true},
      {"object layer off", 0, 0, bg0, bg1, false, false, 0x0100},
      {"object layer off, background 1 behind", 0, 0, bg0, uint16_t(bg1 | 3), false, false, 0x0100},
  };
  effect_levels_and_window_0();
  f.set_camera(180 * 256, 140 * 256, 181, -181, 181, 181);
  for (const Case& c : cases) {
    f.io16(0x00, uint16_t((dispcnt | c.dispcnt_more) & ~c.dispcnt_less));
    f.io16(0x50, c.bldcnt);
    f.io16(0x08, c.bg0cnt);
    f.io16(0x0A, c.bg1cnt);
    // Slot 100: a 64x64 sprite of priority 0, not taken over, over the middle.
    const uint16_t attrs[3] = {uint16_t(c.native_sprite ? 0x2030 : 0x0200), 0xC050, 0x0000};
    for (int k = 0; k < 3; ++k) {
      f.bus->oam[800 + 2 * k] = uint8_t(attrs[k]);
      f.bus->oam[801 + 2 * k] = uint8_t(attrs[k] >> 8);
    }
    // Every other actor semi-transparent: its pixels over the ground go
    // through the composer.
    for (int slot = 0; slot < 64; slot += 2)
      f.bus->oam[8 * slot + 1] = uint8_t((f.bus->oam[8 * slot + 1] & ~0x0C) | (c.semi_transparent ? 0x04 : 0));
    const auto world = frozen(1620, 1080, 600);
    ASSERT_NE(world, nullptr) << c.name;
    const auto surface = world->objects->render(1620, 1080, world->committed_tiles, world->commit_history);
    const GroundSurface floor = world->ground(world->camera);
    const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
    for (const bool baseline : {false, true}) {
      gba::ppu::use_line_kernels(baseline ? &gba::ppu::baseline_line_kernels() : nullptr);
      gba::ppu::use_presentation_hiding(false);
      const std::vector<uint8_t> want = world->presentation.render(nullptr, &layers);
      gba::ppu::use_presentation_hiding(true);
      const std::vector<uint8_t> picture = world->presentation.render(nullptr, &layers);
      EXPECT_TRUE(picture == want) << c.name << (baseline ? " (baseline)" : "");
    }
    gba::ppu::use_line_kernels(nullptr);
  }
  f.io16(0x00, dispcnt);
  f.io16(0x08, bg0);
  f.io16(0x0A, bg1);
  f.io16(0x50, 0);
  for (int k = 0; k < 6; ++k) f.bus->oam[800 + k] = 0;
  f.bus->oam[801] = 0x02;
}

// A sprite's error thrown in a band on any pool thread reaches the caller;
// the next render of the same thread is whole again.
TEST_F(Freeze, ASpriteErrorInABandReachesTheCaller) {
  f.actors(3, 16);
  const auto world = frozen(1080, 720, 100);
  ASSERT_NE(world, nullptr);
  const std::vector<uint8_t> plain = world->render();
  const auto surface = world->objects->render(1080, 720, world->committed_tiles, world->commit_history);
  const GroundSurface floor = world->ground(world->camera);
  const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
  ActorTransforms bad;
  for (size_t slot = 0; slot < 16; ++slot) bad[slot] = ActorTransform{std::nan(""), 4, 256, 0, 0, 256};
  for (int round = 0; round < 3; ++round) {
    try {
      world->presentation.render(&bad, &layers);
      FAIL();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid sprite center");
    }
    EXPECT_EQ(world->render(), plain);
  }
}

TEST(SnapshotRender, ErrorsOfTheSnapshotRoad) {
  HdSceneFixture f;
  HdScene scene = f.capture(480, 320, 40, 6);
  clear_hd_object_history();
  auto world = freeze_hd_scene(scene, *f.bus);
  ASSERT_NE(world, nullptr);
  const PresentationSnapshot& p = world->presentation;
  const std::vector<uint8_t> short_layer(480 * 320 - 1);
  const std::array<std::span<const uint8_t>, 4> wrong = {short_layer, {}, {}, {}};
  try {
    p.render(nullptr, &wrong);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Wrong replacement background size");
  }
  PresentationSnapshot mode0 = p;
  mode0.io[0] = 0x40;
  try {
    mode0.render(nullptr, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported frozen presentation layout");
  }
  // A replay that does not end in the completed bitmap.
  std::vector<uint8_t> completed = world->objects->completed_bitmap;
  completed[7] ^= 1;
  const ObjectSceneSnapshot wrong_objects(world->objects->rom, world->objects->initial_bitmap, completed,
                                          world->objects->committed_tiles,
                                          std::vector<OwnedObjectCommand>(world->objects->commands));
  try {
    wrong_objects.render(480, 320, {}, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Deferred commands differ from completed game bitmap");
  }
  // The same through a world render, whose object layer is drawn beside
  // its ground: the object layer's error comes out, and the thread's ground
  // and buffers serve the next render as before.
  const auto wrong_layer = std::make_shared<const ObjectSceneSnapshot>(
      world->objects->rom, world->objects->initial_bitmap, completed, world->objects->committed_tiles,
      std::vector<OwnedObjectCommand>(world->objects->commands));
  const WorldSceneSnapshot wrong_world(world->rom, world->ground_map, world->camera,
                                       PresentationSnapshot(world->presentation), wrong_layer, world->committed_tiles,
                                       world->commit_history, world->actor_poses);
  const std::vector<uint8_t> good = world->render();
  for (int round = 0; round < 2; ++round) {
    try {
      wrong_world.render();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Deferred commands differ from completed game bitmap");
    }
    EXPECT_EQ(world->render(), good);
  }
  clear_hd_object_history();
}

}  // namespace
}  // namespace velt
