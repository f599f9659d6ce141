/*
 * Feeds raw request lines to handle_debug_command and compares the replies with exact text, so a
 * changed word or field order in a reply fails here. Requests go through ask, which also checks
 * the form of the answer; the tests set the renderer's global settings, images and counters
 * directly and ask again. Those globals outlive a test, so the fixture resets settings and images
 * around it, and the order of steps inside a test matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "debug/json_check.h"
#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/render/image_hash.h"
#include "game/hooks/frame_start.h"
#include "game/render/renderer_state.h"
#include "hd_scene_fixture.h"

namespace {

// The number of calls is kept apart from the text, which alone could not tell a reply sent whole
// from one sent in pieces, or an empty reply from none.
struct Answer {
  int handled = 0;
  int calls = 0;
  std::string text;
};

// `user` is the Answer that ask passed along; the text is taken by its length, so no terminator is
// relied on.
void collect(void* user, const char* text, size_t length) {
  auto* a = static_cast<Answer*>(user);
  ++a->calls;
  a->text.append(text, length);
}

// Holds every request to one contract: handled means exactly one callback carrying a well-formed
// JSON document, not handled means no callback at all.
Answer ask(const char* line) {
  Answer a;
  a.handled = handle_debug_command(line, collect, &a);
  if (a.handled) {
    EXPECT_EQ(a.calls, 1) << line;
    EXPECT_TRUE(json_check::Parser(a.text).document()) << a.text;
  } else {
    EXPECT_EQ(a.calls, 0) << line;
  }
  return a;
}

// Two lower-case digits a byte with the leading zero kept (10 gives "0a"), as in the screenshot
// reply's data field.
std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

struct DebugCommands : ::testing::Test {
  velt::test::HdSceneFixture f;
  void SetUp() override {
    selected_camera_zoom = 0;
    selected_resolution = 0;
    selected_frame_rate = 0;
    hd_draws = hd_failures = 0;  // other tests in this process may have drawn
    camera_bus = f.bus.get();  // the game's world view: mode 1, BG2 at 0xB68D
  }
  // The bus belongs to `f`, which is destroyed with the test, so the global pointer must not
  // outlive it.
  void TearDown() override {
    camera_bus = nullptr;
    isolated_active_rgb.clear();
    isolated_active_hd.clear();
    isolated_hd_width = isolated_hd_height = 0;
    selected_camera_zoom = 0;
    selected_resolution = 0;
    selected_frame_rate = 0;
    isolated_native_height = isolated_render_height = last_render_native_height = last_render_height = 0;
  }
};

// The rows run in order on one fixture, so accepted values stay set: frame rate 2 and zoom 2 are
// still there after the loop. A missing or unreadable value gets the same answer as one out of
// range.
TEST_F(DebugCommands, Table) {
  struct Case {
    const char* line;
    const char* reply;  // null: not the game's
  } cases[] = {
      {"{\"cmd\":\"velt_frame_rate\",\"value\":3}", "{\"ok\":false,\"error\":\"frame rate must be 0..2\"}"},
      {"{\"cmd\":\"velt_frame_rate\",\"value\":-1}", "{\"ok\":false,\"error\":\"frame rate must be 0..2\"}"},
      {"{\"cmd\":\"velt_frame_rate\"}", "{\"ok\":false,\"error\":\"frame rate must be 0..2\"}"},
      {"{\"cmd\":\"velt_frame_rate\",\"value\":2}", "{\"ok\":true}"},
      {"{\"cmd\":\"velt_hd_resolution\",\"value\":5}", "{\"ok\":false,\"error\":\"resolution must be 0..4\"}"},
      {"{\"cmd\":\"velt_hd_resolution\",\"value\":x}", "{\"ok\":false,\"error\":\"resolution must be 0..4\"}"},
      {"{\"cmd\":\"velt_camera_zoom\",\"value\":-1}", "{\"ok\":false,\"error\":\"zoom must be 0..3\"}"},
      {"{\"cmd\":\"velt_camera_zoom\"}", "{\"ok\":false,\"error\":\"zoom must be 0..3\"}"},
      {"{\"cmd\":\"velt_camera_zoom\",\"value\":4}", "{\"ok\":false,\"error\":\"zoom must be 0..3\"}"},
      {"{\"cmd\":\"velt_camera_zoom\",\"value\":2}", "{\"ok\":true,\"velt_camera_zoom\":2}"},
      {"{\"cmd\":\"velt_isolated_scene\",\"zoom\":3}",
       "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}"},
      {"{\"cmd\":\"velt_isolated_scene\"}",
       "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}"},
      {"{\"cmd\":\"velt_temporal_probe\"}", "{\"ok\":true,\"ready\":false}"},
      {"{\"cmd\":\"screenshot\"}", nullptr},  // no isolated image: the server's own
      {"{\"cmd\":\"run_frames\",\"n\":1}", nullptr},
      {"velt_hd_status", nullptr},  // only the quoted name counts
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const Answer a = ask(c.line);
    EXPECT_EQ(a.handled, c.reply ? 1 : 0) << c.line;
    if (c.reply) EXPECT_EQ(a.text, c.reply) << c.line;
  }
  EXPECT_EQ(selected_frame_rate.load(), 2);
  EXPECT_EQ(selected_camera_zoom.load(), 2);
  EXPECT_EQ(selected_resolution.load(), 0);  // refused values change nothing
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_resolution\",\"value\":4}").text, "{\"ok\":true}");
  EXPECT_EQ(selected_resolution.load(), 4);
  // A null line is treated as not the game's: 0 is returned and the callback is not run.
  Answer none;
  EXPECT_EQ(handle_debug_command(nullptr, collect, &none), 0);
  EXPECT_EQ(none.calls, 0);
}

// The request naming both commands shows the order of precedence: the screenshot answers when it
// has an image to offer, otherwise the HD status does.
TEST_F(DebugCommands, ScreenshotAndHdStatus) {
  const char* both = "{\"cmd\":\"screenshot\",\"then\":\"velt_hd_status\"}";
  // HD off, no image: "active" false, 0 by 0, the offset basis; the request
  // naming both commands is the HD status then.
  const std::string off =
      "{\"ok\":true,\"active\":false,\"w\":0,\"h\":0,\"draws\":0,\"failures\":0,\"hash\":\"CBF29CE484222325\"}";
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_status\"}").text, off);
  EXPECT_EQ(ask(both).text, off);
  std::vector<uint8_t> native(240 * 160 * 3);
  // i * 7 alone repeats every 256 bytes; the i / 300 term shifts the pattern, so misplaced bytes
  // are more likely to show.
  for (size_t i = 0; i < native.size(); ++i) native[i] = uint8_t(i * 7 + i / 300);
  isolated_active_rgb = native;
  EXPECT_EQ(ask("{\"cmd\":\"screenshot\"}").handled, 0);  // zoom and resolution 0: none offered
  // The hooks drop images made under other settings: the zoom first, then
  // the picture made with it.
  selected_camera_zoom = 3;
  isolated_sync_settings();
  isolated_active_rgb = native;
  const std::string shot = "{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"" + hex_of(native) + "\"}";
  EXPECT_EQ(ask("{\"cmd\":\"screenshot\"}").text, shot);
  EXPECT_EQ(ask(both).text, shot);
  // 240 * 160 * 3 = 115200 bytes at two digits each: the whole picture is in the reply.
  EXPECT_EQ(hex_of(native).size(), 230400u);
  // Another display mode (a menu): the picture unit's frame, not ours.
  f.io16(0x00, 0x1540);
  EXPECT_EQ(ask("{\"cmd\":\"screenshot\"}").handled, 0);
  // Back to mode 1 for the HD checks; the two values differ only in the lowest mode bit.
  f.io16(0x00, 0x1541);
  // An HD image handed out with resolution 1.
  selected_resolution = 1;
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_status\"}").text, off);  // none committed yet
  EXPECT_EQ(isolated_active_rgb, native);  // a resolution change keeps it
  isolated_active_hd.assign(1080 * 720 * 3, 0);
  // 97 is not a multiple of 3, so the marks fall on all three colour channels in turn (bytes 0,
  // 97, 194 are channels 0, 1, 2).
  for (size_t i = 0; i < isolated_active_hd.size(); i += 97) isolated_active_hd[i] = uint8_t(i);
  isolated_hd_width = 1080;
  isolated_hd_height = 720;
  hd_draws = 5;
  hd_failures = 1;
  // Sixteen digits and the terminator; the padding keeps leading zeros of the hash.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llX",
                static_cast<unsigned long long>(velt::fnv1a64(isolated_active_hd.data(), isolated_active_hd.size())));
  EXPECT_EQ(ask("{\"cmd\":\"velt_hd_status\"}").text,
            std::string("{\"ok\":true,\"active\":true,\"w\":1080,\"h\":720,\"draws\":5,\"failures\":1,\"hash\":\"") +
                hash + "\"}");
  // TearDown does not touch these two counters.
  hd_draws = hd_failures = 0;
}

TEST_F(DebugCommands, CameraStatus) {
  // 0x1234 is 4660, the native_height expected below.
  const uint32_t height = 0x1234;
  std::memcpy(f.bus->iwram + 0x1C, &height, 4);
  // Four different heights, so the reply shows which pair was chosen.
  isolated_native_height = 300;
  isolated_render_height = 400;
  last_render_native_height = 100;
  last_render_height = 200;
  camera_update_reads = 7;
  isolated_draws = 9;
  isolated_failures = 2;
  selected_camera_zoom = 2;
  // The isolated heights while isolated mode renders a zoom, else the last live ones.
  const bool isolated = isolated_enabled();
  const std::string expect = std::string("{\"ok\":true,\"native_height\":4660,\"render_native_height\":") +
                             (isolated ? "300" : "100") + ",\"render_height\":" + (isolated ? "400" : "200") +
                             ",\"camera_update_reads\":7,\"isolated_draws\":9,\"isolated_failures\":2}";
  EXPECT_EQ(ask("{\"cmd\":\"velt_camera_status\"}").text, expect);
  // Without a zoom the live pair is reported even in isolated mode.
  selected_camera_zoom = 0;
  EXPECT_NE(ask("{\"cmd\":\"velt_camera_status\"}").text.find("\"render_native_height\":100,\"render_height\":200"),
            std::string::npos);
  isolated_native_height = 0;  // nothing rendered isolated yet: the live values
  selected_camera_zoom = 2;
  EXPECT_NE(ask("{\"cmd\":\"velt_camera_status\"}").text.find("\"render_native_height\":100,"), std::string::npos);
  camera_bus = nullptr;
  // The quote before native_height keeps the search from matching render_native_height.
  EXPECT_NE(ask("{\"cmd\":\"velt_camera_status\"}").text.find("\"native_height\":0,"), std::string::npos);
  camera_update_reads = 0;
  isolated_draws = isolated_failures = 0;
}

}  // namespace
