/*
 * Checks the frames drawn between two world snapshots, from the camera rules down to single
 * sprites and shapes. The scenes are built in memory, and the expected values are whole pictures,
 * index lists or numbers worked out by hand. The rules are tested apart: which cameras may blend,
 * which shapes pair up, how two sprite poses mix and which sprite slots get a transform. The last
 * test runs them together through render_between on a busy scene at two sizes. A pair that may not
 * blend falls back to the earlier frame, while a fraction out of range makes the render calls
 * throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "game/snapshot/scene_snapshot.h"
#include "game/temporal/motion_matching.h"
#include "object_packets.h"
#include "object_rom.h"
#include "temporal_world.h"

namespace velt {
namespace {

using test::HdSceneFixture;

// Turns an outcome into text, so one comparison covers both that the call throws and what it says.
// A call that returns normally gives "none"; anything not derived from std::exception passes
// through and fails the test.
std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "none";
}

// The members are built in the order they stand: base needs f, and none takes its ROM from base.
// at() varies just the camera over the same ground and the same empty object frame, so two of its
// frames differ in nothing else. Positions carry 8 fraction bits, so 200 * 256 is texel 200, and a
// matrix entry of 256 is a scale of 1.
struct Frames : ::testing::Test {
  HdSceneFixture f;
  std::shared_ptr<const WorldSceneSnapshot> base = test::base_world(f, 1080, 720);
  std::shared_ptr<const ObjectSceneSnapshot> none =
      test::object_frame(base->rom, {}, std::vector<uint8_t>(kObjectBitmapSize, 0));
  std::shared_ptr<const WorldSceneSnapshot> at(int32_t x, int32_t y, int16_t pa = 256, int16_t pb = 0,
                                               int16_t pc = 0, int16_t pd = 256) {
    return test::world_frame(*base, GroundCamera{x, y, pa, pb, pc, pd}, none);
  }
};

TEST_F(Frames, RenderBetweenEndpointsAndFractions) {
  const auto a = at(200 * 256, 150 * 256), b = at(232 * 256, 150 * 256);
  const auto own_a = a->render(), own_b = b->render();
  // The endpoint checks below would prove nothing if both cameras gave the same picture.
  ASSERT_NE(own_a, own_b);
  EXPECT_EQ(a->render_between(*a, 0.5), own_a);
  EXPECT_EQ(a->render_between(*b, 0.0), own_a);
  // Negative zero compares equal to 0.0, so it counts as the earlier endpoint and not as a
  // fraction below the range.
  EXPECT_EQ(a->render_between(*b, -0.0), own_a);
  EXPECT_EQ(a->render_between(*b, 1.0), own_b);
  // NaN compares false with both bounds, so a check of the form t < 0 || t > 1 would let it
  // through; it must be refused like 1.5.
  for (double t : {1.5, -0.25, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(thrown([&] { a->render_between(*b, t); }), "Invalid scene fraction") << t;
  }
  // A pan of 32 texels shows the ground 16 texels on halfway: the picture
  // of the camera at 216, and in it the ground is that of 200 moved.
  const auto half = a->render_between(*b, 0.5);
  EXPECT_EQ(half, at(216 * 256, 150 * 256)->render());
  const GroundSurface g0 = a->ground(a->camera);
  const GroundSurface g = a->ground(GroundCamera{216 * 256, 150 * 256, 256, 0, 0, 256});
  const uint32_t shift = 16 * 1080 / 240;  // 72 HD pixels
  size_t compared = 0;
  // Samples the picture instead of reading it whole: x stops before 1008 to keep x + shift inside
  // the row, which leaves 103 rows of 202 columns, 20806 comparisons.
  for (uint32_t y = 0; y < 720; y += 7) {
    for (uint32_t x = 0; x + shift < 1080; x += 5) {
      ASSERT_EQ(g.pixels[y * 1080 + x], g0.pixels[y * 1080 + x + shift]) << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000u);
  // A pair that may not be blended gives the earlier frame.
  const auto far = at(300 * 256, 150 * 256);
  // The pan is 100 texels here, past the limit of 64 that Continuity pins down.
  EXPECT_EQ(a->render_between(*far, 0.5), own_a);
}

TEST_F(Frames, Continuity) {
  const auto a = at(200 * 256, 150 * 256);
  // Each camera is compared with a, at texel 200, 150 and scale 1. The pan limit is on the
  // distance, not on each axis: 48 and 48 give sqrt(4608) = 67.9. Drift counts at the screen
  // centre, 120 across and 80 down. Turning about the corner moves that point by (222 - 256) * 120
  // - 128 * 80 = -14320 and 128 * 120 + (222 - 256) * 80 = 12640, or 74.6 texels; the offsets in
  // the row about the centre cancel exactly this.
  struct Case {
    const char* name;
    GroundCamera camera;
    bool continuous;
  } cases[] = {
      {"same", {200 * 256, 150 * 256, 256, 0, 0, 256}, true},
      {"pan 64", {264 * 256, 150 * 256, 256, 0, 0, 256}, true},
      {"pan 65", {265 * 256, 150 * 256, 256, 0, 0, 256}, false},
      {"pan 64 down", {200 * 256, 214 * 256, 256, 0, 0, 256}, true},
      {"pan 48, 48", {248 * 256, 198 * 256, 256, 0, 0, 256}, false},  // 67.9
      {"mirrored", {200 * 256, 150 * 256, -256, 0, 0, 256}, false},
      {"flipped vertically", {200 * 256, 150 * 256, 256, 0, 0, -256}, false},
      {"zoom 1.25", {200 * 256, 150 * 256, 320, 0, 0, 320}, true},
      {"zoom 1.3", {200 * 256, 150 * 256, 333, 0, 0, 333}, false},
      {"zoom 0.8", {200 * 256, 150 * 256, 205, 0, 0, 205}, true},
      {"turned 45", {200 * 256, 150 * 256, 181, -181, 181, 181}, false},  // matrices too far apart
      {"turned 30 about the centre", {200 * 256 + 14320, 150 * 256 - 12640, 222, -128, 128, 222}, true},
      {"turned 30 about the corner", {200 * 256, 150 * 256, 222, -128, 128, 222}, false},  // the centre drifts 75
  };
  for (const Case& c : cases) {
    // Zoom 1.3 shifts the centre by only about 43 texels, within the pan limit, so that row is
    // refused for its scale.
    EXPECT_EQ(a->continuous_with(*test::world_frame(*base, c.camera, none)), c.continuous) << c.name;
  }
  // Another size or ground map never blends.
  HdSceneFixture g;
  const auto other_size = test::base_world(g, 1620, 1080);
  // The camera is a's own, so this refusal cannot come from the pan, zoom or turn limits.
  EXPECT_FALSE(a->continuous_with(*test::world_frame(*other_size, a->camera, none)));
}

TEST(MotionMatching, Table) {
  using Box = std::array<double, 4>;
  // Identities made here agree in all but object, sub key and bounds, so nothing else can keep a
  // row of the table from pairing.
  auto id = [](uint32_t object, std::optional<Box> box, uint32_t sub_key = 0) {
    ObjectMotionIdentity i;
    i.object = object;
    i.sub_key = sub_key;
    i.head = 7;
    i.tracked = true;
    i.bounds = box;
    return i;
  };
  // b1 and b2 share just the edge at x = 20, while b3 is clear of both.
  const Box b1{10, 10, 20, 20}, b2{20, 10, 30, 20}, b3{100, 100, 110, 110};
  using M = std::vector<std::optional<uint64_t>>;
  struct Case {
    const char* name;
    std::vector<ObjectMotionIdentity> first, second;
    M expect;
  } cases[] = {
      {"in order", {id(1, b1), id(2, b3)}, {id(1, b1), id(2, b3)}, {0, 1}},
      {"key twice in first", {id(1, b1), id(1, b3), id(2, b3)}, {id(1, b1), id(2, b3)}, {{}, {}, 1}},
      {"key twice in second", {id(1, b1), id(2, b3)}, {id(1, b1), id(1, b1), id(2, b3)}, {{}, 2}},
      {"sub key tells them apart", {id(1, b1, 0), id(1, b3, 1)}, {id(1, b3, 1), id(1, b1, 0)}, {1, 0}},
      {"swapped, boxes touching", {id(1, b1), id(2, b2)}, {id(2, b2), id(1, b1)}, {{}, {}}},
      {"swapped, boxes apart", {id(1, b1), id(2, b3)}, {id(2, b3), id(1, b1)}, {1, 0}},
      {"swapped, no bounds", {id(1, b1), id(2, std::nullopt)}, {id(2, b3), id(1, b1)}, {{}, {}}},
      {"swapped with a third kept", {id(1, b1), id(2, b2), id(3, b3)}, {id(2, b2), id(1, b1), id(3, b3)},
       {{}, {}, 2}},
      {"missing in second", {id(1, b1), id(5, b3)}, {id(1, b1)}, {0, {}}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(match_object_motion(c.first, c.second), c.expect) << c.name;
  }
  // Any differing record word, or an untracked identity, is no match.
  for (int field = 0; field < 5; ++field) {
    auto a = id(1, b1), b = id(1, b1);
    switch (field) {
      case 0: b.head = 8; break;
      case 1: b.frame_word = 1; break;
      case 2: b.texture_table = 1; break;
      case 3: b.object_words[2] = 1; break;
      default: b.tracked = false; break;
    }
    const std::vector<ObjectMotionIdentity> first{a}, second{b};
    // M{std::nullopt} is a list with one empty entry, for the one identity in first, not an empty
    // list.
    EXPECT_EQ(match_object_motion(first, second), M{std::nullopt}) << field;
  }
}

// Builds a turn with one scale for both axes, so pa = pd and pb = -pc; 30 degrees at 300 gives pa
// = 259.8 and pc = 150. Key and slot are fixed, so two poses match until a test changes one. The
// matrix is filled in even when the affine bit 0x100 is off.
ActorPose pose(double x, double y, double degrees, bool affine, double scale = 256) {
  ActorPose p;
  p.key = {0x02003000, 1, 2};
  p.slot = 5;
  p.attr0 = affine ? 0x100 : 0;
  p.center_x = x;
  p.center_y = y;
  const double a = degrees * std::numbers::pi / 180;
  p.pa = p.pd = std::cos(a) * scale;
  p.pc = std::sin(a) * scale;
  p.pb = -p.pc;
  p.valid = true;
  return p;
}

TEST(ActorInterpolation, Table) {
  // 170 to -170 degrees turns the short way, through 180.
  const auto turn = interpolate_matched_actor(pose(10, 10, 170, true), pose(20, 30, -170, true), 0.5);
  ASSERT_TRUE(turn);
  // Averaging the angles 170 and -170 as plain numbers would give 0 degrees and pa = 256, and
  // averaging the matrix entries would give 256 * cos 170 = -252.1. Turning through 180 gives
  // -256.
  EXPECT_NEAR(turn->pa, -256, 1e-9);
  EXPECT_NEAR(turn->pc, 0, 1e-9);
  EXPECT_DOUBLE_EQ(turn->center_x, 15);
  EXPECT_DOUBLE_EQ(turn->center_y, 20);
  // Scale blends too.
  const auto grown = interpolate_matched_actor(pose(0, 0, 0, true, 256), pose(0, 0, 0, true, 512), 0.25);
  ASSERT_TRUE(grown);
  // The scale blends linearly: 256 + (512 - 256) * 0.25 = 320.
  EXPECT_NEAR(grown->pa, 320, 1e-9);
  // A regular sprite's matrix is the identity, whatever its poses held.
  const auto plain = interpolate_matched_actor(pose(0, 0, 30, false, 300), pose(4, 0, 60, false, 200), 0.5);
  ASSERT_TRUE(plain);
  const std::array<double, 4> identity{256, 0, 0, 256};
  EXPECT_EQ((std::array<double, 4>{plain->pa, plain->pb, plain->pc, plain->pd}), identity);
  // The endpoints are the poses themselves.
  const auto end = interpolate_matched_actor(pose(0, 0, 30, false, 300), pose(4, 0, 60, false, 200), 1.0);
  ASSERT_TRUE(end);
  EXPECT_DOUBLE_EQ(end->center_x, 4);
  // At 1.0 the second pose comes back with its own matrix, 200 * cos 60 = 100; the identity rule
  // for regular sprites holds between the endpoints.
  EXPECT_NEAR(end->pa, 100, 1e-9);
  // No blend.
  auto sheared = pose(0, 0, 0, true);
  // With pc at 0, pb = 10 is no longer -pc, so the matrix is not a plain turn and scale.
  sheared.pb = 10;
  auto other_key = pose(0, 0, 0, true);
  other_key.key[2] = 9;
  auto other_shape = pose(0, 0, 0, true);
  other_shape.attr1 = 0x4000;
  auto nan_centre = pose(std::numeric_limits<double>::quiet_NaN(), 0, 0, true);
  auto invalid = pose(0, 0, 0, true);
  invalid.valid = false;
  // Scale 0 makes all four entries 0, which leaves no angle to read.
  auto zero = pose(0, 0, 0, true, 0);
  for (const ActorPose& bad : {sheared, other_key, other_shape, nan_centre, invalid, zero}) {
    EXPECT_FALSE(interpolate_matched_actor(pose(0, 0, 0, true), bad, 0.5));
  }
  // A bad fraction gives an empty result here, where the render calls throw.
  EXPECT_FALSE(interpolate_matched_actor(pose(0, 0, 0, true), pose(0, 0, 0, true), 1.5));
}

// Keys pair the poses, and the slot of the earlier pose picks the table entry.
TEST_F(Frames, ActorTransformTable) {
  auto with_slot = [](ActorPose p, uint32_t slot, uint32_t key) {
    p.slot = slot;
    p.key[0] = key;
    return p;
  };
  // Slot 130 lies past the GBA's 128 sprites. Key 5 stands still and would otherwise pair, so the
  // final count shows that it leaves no entry.
  const std::vector<ActorPose> first = {
      with_slot(pose(10, 10, 0, false), 1, 1),   with_slot(pose(10, 10, 0, false), 2, 2),
      with_slot(pose(10, 10, 0, false), 3, 3),   with_slot(pose(10, 10, 0, false), 4, 4),
      with_slot(pose(10, 10, 0, false), 4, 44),  with_slot(pose(10, 10, 0, false), 130, 5),
      with_slot(pose(10, 10, 0, true), 6, 6),
  };
  const std::vector<ActorPose> second = {
      with_slot(pose(74, 10, 0, false), 1, 1),   // 64 away: kept
      with_slot(pose(75, 10, 0, false), 2, 2),   // over 64: no entry
      with_slot(pose(12, 10, 0, false), 9, 3),   // slot may change; the earlier frame's slot counts
      with_slot(pose(12, 10, 0, false), 4, 4),   with_slot(pose(12, 10, 0, false), 4, 4),  // key twice
      with_slot(pose(12, 10, 0, false), 4, 44),  with_slot(pose(10, 10, 0, false), 5, 5),
      with_slot(pose(10, 10, 0, false), 6, 6),   // no longer affine: attr0 differs, nothing
  };
  // Both frames use one camera, so the missing entries come from the poses alone.
  const auto a = test::world_frame(*base, base->camera, none, first);
  const auto b = test::world_frame(*base, base->camera, none, second);
  const ActorTransforms table = a->intermediate_actor_transforms(*b, 0.5);
  EXPECT_TRUE(table[1]);
  // Halfway from 10 to 74.
  EXPECT_DOUBLE_EQ(table[1]->center_x, 42);
  EXPECT_FALSE(table[2]);
  ASSERT_TRUE(table[3]);
  EXPECT_DOUBLE_EQ(table[3]->center_x, 11);
  ASSERT_TRUE(table[4]);  // key 4 is ambiguous, key 44 then writes slot 4
  EXPECT_DOUBLE_EQ(table[4]->center_x, 11);
  EXPECT_FALSE(table[6]);
  EXPECT_FALSE(table[9]);
  // The three are slots 1, 3 and 4.
  EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& e) { return e.has_value(); }), 3);
}

TEST_F(Frames, IntermediateObjects) {
  const RomCopy rom = base->rom;
  const std::vector<uint8_t> initial(kObjectBitmapSize, 0);
  auto cmd = [&](uint32_t object, std::array<int32_t, 6> xy) {
    ObjectSceneCommand c;
    const auto packet = test::flat_triangle_packet(xy, 0x05050505);
    c.packet = packet;
    return OwnedObjectCommand(c, test::tracked_identity(object, packet));
  };
  // Object 1 moves by 20, 20. Object 3 in b has the very triangle that object 2 has in a, yet the
  // two do not pair, since identity decides and not shape; hence one match.
  const auto a = test::object_frame(rom, {cmd(1, {10, 10, 50, 20, 20, 60}), cmd(2, {100, 10, 140, 20, 110, 60})},
                                    initial);
  const auto b = test::object_frame(rom, {cmd(1, {30, 30, 70, 40, 40, 80}), cmd(3, {100, 10, 140, 20, 110, 60})},
                                    initial);
  EXPECT_EQ(a->matched_shapes(*b), 1u);
  EXPECT_EQ(a->matched_shapes(*a), 2u);
  const auto mid = a->render_intermediate(*b, 1080, 720, 0.5, {}, {});
  // Only the HD surface is blended; the native bitmap stays that of the earlier frame.
  EXPECT_EQ(mid->scene.object_bitmap, a->completed_bitmap);
  EXPECT_NE(mid->surface.pixels, a->render(1080, 720, {}, {})->surface.pixels);
  EXPECT_EQ(a->render_intermediate(*a, 1080, 720, 0.5, {}, {})->surface.pixels,
            a->render(1080, 720, {}, {})->surface.pixels);
  // Unlike render_between, which answers 0 and 1 with the endpoint pictures, this call refuses
  // them.
  for (double t : {0.0, 1.0, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(thrown([&] { a->render_intermediate(*b, 1080, 720, t, {}, {}); }),
              "Intermediate object fraction must be between endpoints");
  }
  // A frame whose replay does not give its completed bitmap.
  std::vector<uint8_t> wrong = a->completed_bitmap;
  // One flipped bit is enough: replaying the commands over initial still gives a's bitmap, which
  // no longer equals the stored one.
  wrong[77] ^= 1;
  // A copy to move from, so that a keeps its commands.
  std::vector<OwnedObjectCommand> copies = a->commands;
  const ObjectSceneSnapshot spoiled(rom, initial, wrong, wrong, std::move(copies));
  EXPECT_EQ(thrown([&] { spoiled.render_intermediate(*b, 1080, 720, 0.5, {}, {}); }),
            "Intermediate rendering altered native object reference");
}

TEST(MovingWorld, BlendsAtEverySize) {
  for (auto [w, h] : {std::pair{240u, 160u}, {1080u, 720u}}) {
    HdSceneFixture f(3);
    const auto world = test::moving_world(f, w, h, 40, 8);
    ASSERT_TRUE(world.first->continuous_with(*world.second));
    EXPECT_GT(world.first->objects->matched_shapes(*world.second->objects), 30u);
    const auto table = world.first->intermediate_actor_transforms(*world.second, 0.5);
    // Each of the 8 actors asked for in moving_world gets a transform.
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const auto& e) { return e.has_value(); }), 8);
    const std::vector<uint8_t> a = world.first->render(), b = world.second->render();
    const std::vector<uint8_t> mid = world.first->render_between(*world.second, 0.5);
    EXPECT_EQ(world.first->render_between(*world.second, 0), a);
    EXPECT_EQ(world.first->render_between(*world.second, 1), b);
    EXPECT_NE(mid, a);
    EXPECT_NE(mid, b);
    // Pure over the snapshots: two threads at once give the same picture.
    std::vector<uint8_t> on[2];
    // Each thread fills its own element, and both are joined before the reads, so the test adds no
    // data race of its own.
    std::thread one([&] { on[0] = world.first->render_between(*world.second, 0.5); });
    std::thread two([&] { on[1] = world.first->render_between(*world.second, 0.5); });
    one.join();
    two.join();
    EXPECT_EQ(on[0], mid);
    EXPECT_EQ(on[1], mid);
  }
}

}  // namespace
}  // namespace velt
