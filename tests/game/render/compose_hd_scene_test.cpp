/*
 * Composes captured scenes and checks the picture bytes, the lines on stderr and the object
 * surface kept for the next picture. HdSceneFixture supplies the memory, registers and captures;
 * captured_compose() runs the composition and hands back its stderr text. The retained surface and
 * the environment variables outlive a single composition, so tests that depend on them clear the
 * history and set the variables just around the calls concerned.
 */
#include "game/render/compose_hd_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "game/render/renderer_state.h"
#include "game/snapshot/freeze_hd_scene.h"
#include "hd_scene_fixture.h"

namespace velt {
namespace {

using test::HdSceneFixture;

// Scales 1, 2, 4.5 and 6.75 of the native 240x160, so whole and fractional scales are both
// covered.
constexpr std::pair<uint32_t, uint32_t> kSizes[] = {{240, 160}, {480, 320}, {1080, 720}, {1620, 1080}};

// Returns the stderr text and leaves the picture in out. GoogleTest allows one stderr capture at a
// time, so it is closed on a throw as well, or the next capture would abort. The text is dropped
// then, and out keeps its earlier contents.
std::string captured_compose(HdSceneFixture& f, HdScene& scene, std::vector<uint8_t>& out) {
  testing::internal::CaptureStderr();
  try {
    out = compose_hd_scene(scene, *f.bus, f.ppu);
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  return testing::internal::GetCapturedStderr();
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The two roads, one scene: composed at once, and frozen (the same capture
// drawn again) then rendered from the snapshot. With sprites sampled on
// both roads the pictures agree byte for byte at every size.
TEST(ComposeHdScene, EqualsTheSnapshotRoadAtEverySize) {
  ::setenv("VELT_SPRITE_FINE_RASTER", "1", 1);
  for (auto [w, h] : kSizes) {
    clear_hd_object_history();
    HdSceneFixture f(w);
    f.random_sprites(w + 1, 40);
    HdScene live = f.capture(w, h, 300, w);
    // The freeze needs the same frame captured again: replay it on a copy.
    HdScene again = f.empty_scene(w, h);
    // Taken before live is composed, so the replay holds the capture whatever composing does to
    // live.
    again.base_bitmap = live.base_bitmap;
    again.command_count = live.command_count;
    again.commands = live.commands;
    std::vector<uint8_t> composed;
    const std::string err = captured_compose(f, live, composed);
    ASSERT_EQ(composed.size(), size_t{w} * h * 3) << err;
    // Without this the freeze could find the surface that composing just left in the history, and
    // the two roads would not start alike.
    clear_hd_object_history();
    auto world = freeze_hd_scene(again, *f.bus);
    ASSERT_NE(world, nullptr);
    EXPECT_TRUE(world->render() == composed) << w << "x" << h;
    if (owned_scene_verify()) EXPECT_EQ(count_of(err, "owned_scene_verified: n="), 1u) << err;
  }
  ::unsetenv("VELT_SPRITE_FINE_RASTER");
  clear_hd_object_history();
}

// Under VELT_HD_VALIDATE_NATIVE=1 (a CTest entry of its own): the layers at
// native size reproduce the picture unit's frame; only two lines printed.
TEST(ComposeHdScene, NativeCheck) {
  if (!std::getenv("VELT_HD_VALIDATE_NATIVE")) GTEST_SKIP() << "runs with VELT_HD_VALIDATE_NATIVE";
  clear_hd_object_history();
  HdSceneFixture f;
  f.random_sprites(3, 30);
  std::string err;
  for (int k = 0; k < 3; ++k) {
    HdScene scene = f.capture(1080, 720, 100, 10 + k);
    std::vector<uint8_t> out;
    err += captured_compose(f, scene, out);
    ASSERT_FALSE(out.empty());
  }
  // Three pictures are composed but the line is expected twice. 115200 is 240 * 160 * 3, the whole
  // native frame.
  EXPECT_EQ(count_of(err, "hd_native_check: exact_bytes=115200\n"), 2u) << err;
  // A ground that does not match the frame's own background 2.
  f.bus->vram[0xC000 + 64 * 3] ^= 0x11;
  // BG2's control value 0xB68F puts its map at 22 * 0x800 = 0xB000, 64 tiles to a row, and its
  // tiles at 0xC000. This sets row 20, column 26 to tile 3, whose first pixel was altered just
  // above.
  f.bus->vram[0xB000 + 64 * 20 + 26] = 3;
  HdScene scene = f.capture(1080, 720, 10, 20);
  std::vector<uint8_t> out;
  try {
    captured_compose(f, scene, out);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HD composition differs at original resolution");
  }
  clear_hd_object_history();
}

TEST(ComposeHdScene, ForcedBlankIsWhite) {
  clear_hd_object_history();
  HdSceneFixture f;
  HdScene scene = f.capture(480, 320, 20, 1);
  // Bit 7 is forced blank. It is set after the capture, so the white picture has to come from the
  // register as it stands when composing.
  f.io16(0x00, 0x1541 | 0x80);
  std::vector<uint8_t> out;
  captured_compose(f, scene, out);
  ASSERT_EQ(out.size(), 480u * 320 * 3);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xFF; }));
  clear_hd_object_history();
}

TEST(ComposeHdScene, Failures) {
  clear_hd_object_history();
  HdSceneFixture f;
  {  // the live surface drew something the game's bitmap does not hold
    HdScene scene = f.capture(480, 320, 20, 1);
    f.bus->ewram[0x36A00 + 99] ^= 1;
    std::vector<uint8_t> out;
    try {
      captured_compose(f, scene, out);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Native object commands differ from completed game bitmap");
    }
  }
  {  // a size the picture unit refuses after every check passed
    HdScene scene = f.capture(6, 4, 0, 2);
    std::vector<uint8_t> out;
    ::setenv("VELT_HD_DIAGNOSTICS", "1", 1);
    const std::string err = captured_compose(f, scene, out);
    ::unsetenv("VELT_HD_DIAGNOSTICS");
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("hd_skip: reason=ppu-layout commands=0 objects=1 dispcnt=1541 bg0=1580 bg2=B68F scroll=0,0"),
              std::string::npos)
        << err;
    EXPECT_NE(scene.objects, nullptr);  // the surface stays in the scene
    // Neither the throw above nor this skip may leave a surface in the history, or a later picture
    // could reuse it.
    EXPECT_EQ(hd_retained_objects, nullptr);
  }
  clear_hd_object_history();
}

TEST(ComposeHdScene, RetainedSurfaceIsReusedWithoutCommands) {
  clear_hd_object_history();
  HdSceneFixture f;
  HdScene first = f.capture(480, 320, 50, 3);
  std::vector<uint8_t> a, b;
  captured_compose(f, first, a);
  ASSERT_NE(hd_retained_objects, nullptr);
  // The address is kept to show below that the second picture used this very surface, not an equal
  // one drawn again.
  const ObjectSurface* kept = hd_retained_objects.get();
  HdScene second = f.empty_scene(480, 320);
  ::setenv("VELT_HD_DIAGNOSTICS", "1", 1);
  const std::string err = captured_compose(f, second, b);
  ::unsetenv("VELT_HD_DIAGNOSTICS");
  EXPECT_NE(err.find("hd_objects: reused=1 commands=0\n"), std::string::npos) << err;
  EXPECT_EQ(hd_retained_objects.get(), kept);
  EXPECT_EQ(a, b);
  clear_hd_object_history();
}

TEST(ComposeHdScene, TracesTheFirstTwoPictures) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("velt-hd-trace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("VELT_HD_TRACE_DIR", dir.c_str(), 1);
  clear_hd_object_history();
  HdSceneFixture f;
  std::string err;
  for (int k = 0; k < 3; ++k) {
    HdScene scene = f.capture(480, 320, 10, 30 + k);
    std::vector<uint8_t> out;
    err += captured_compose(f, scene, out);
  }
  ::unsetenv("VELT_HD_TRACE_DIR");
  EXPECT_EQ(count_of(err, "hd_scene: rendered=480x320 commands="), 2u) << err;
  EXPECT_EQ(count_of(err, "hd_committed_pixels: "), 2u);
  std::ifstream first(dir / "hd-1.ppm", std::ios::binary);
  std::string head;
  std::getline(first, head);
  EXPECT_EQ(head, "P6");
  // The header takes 3 + 8 + 4 = 15 bytes and the pixels 460800, so the file has 460815.
  EXPECT_EQ(std::filesystem::file_size(dir / "hd-2.ppm"), std::string("P6\n480 320\n255\n").size() + 480 * 320 * 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "hd-3.ppm"));
  std::filesystem::remove_all(dir);
  clear_hd_object_history();
}

// One CTest entry per VELT_HD_DIAGNOSTICS setting: only exactly "1" prints.
TEST(ComposeHdScene, SkipLines) {
  const char* v = std::getenv("VELT_HD_DIAGNOSTICS");
  const bool on = v && std::string(v) == "1";
  HdSceneFixture f;
  HdScene scene = f.capture(480, 320, 5, 40);
  // Each case spoils one thing and mend restores it, so the next case is skipped for its own
  // reason. Register 0x12 is BG0's vertical scroll and 0x0C is BG2's control. 0xA800 is the first
  // entry of BG0's map: 0x1580 selects screen block 21, and 21 * 0x800 = 0xA800.
  struct Case {
    std::function<void()> spoil, mend;
    const char* line;
  } cases[] = {
      {[&] { scene.capture_failed = true; }, [&] { scene.capture_failed = false; },
       "hd_skip: reason=capture-failed commands=5 objects=1"},
      {[&] { f.io16(0x12, 3); }, [&] { f.io16(0x12, 0); },
       "hd_skip: reason=background-layout commands=5 objects=1 dispcnt=1541 bg0=1580 bg2=B68F scroll=0,3"},
      {[&] { f.bus->vram[0xA800] = 1; }, [&] { f.bus->vram[0xA800] = 0; }, "hd_skip: reason=object-tile-map"},
      {[&] { f.io16(0x0C, 0x0000); }, [&] { f.io16(0x0C, 0xB68F); }, "hd_skip: reason=ground-camera"},
  };
  for (const Case& c : cases) {
    c.spoil();
    // Starts non-empty, so the check below proves that a skip clears the output.
    std::vector<uint8_t> out{1};
    const std::string err = captured_compose(f, scene, out);
    c.mend();
    EXPECT_TRUE(out.empty());
    // The line must be there when on and missing when off.
    EXPECT_EQ(err.find(c.line) != std::string::npos, on) << err;
    if (!on) EXPECT_EQ(err, "");
  }
  // Without objects drawn, the bitmap's base is looked at during the surface choice.
  HdScene bare = f.empty_scene(480, 320);
  f.bus->iwram[0x39] = 0;
  std::vector<uint8_t> out{1};
  const std::string err = captured_compose(f, bare, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err.find("hd_skip: reason=object-bitmap-base commands=0 objects=0") != std::string::npos, on) << err;
}

}  // namespace
}  // namespace velt
