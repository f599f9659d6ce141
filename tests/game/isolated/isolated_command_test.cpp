// The renderer's "velt_isolated_scene" command at the scene entry: the
// render's native picture, with the live machine unchanged.
#include <gtest/gtest.h>

#include <string>

#include "game/game_hooks.h"
#include "game/game_settings.h"
#include "game/hooks/frame_start.h"
#include "game/render/renderer_state.h"
#include "scene_machine.h"

namespace {

// Reply callback for both commands; `user` is the string handed over with it, and assign replaces
// the text of the reply before.
void collect(void* user, const char* text, size_t length) { static_cast<std::string*>(user)->assign(text, length); }

TEST(IsolatedCommand, RendersAtTheSceneEntryAndRefusesAwayFromIt) {
  if (!isolated_enabled()) GTEST_SKIP() << "runs with VELT_ISOLATED_SCENE_RENDER=1";
  selected_camera_zoom = 3;
  selected_resolution = 0;
  isolated_sync_settings();
  velt::test::SceneMachine m;
  m.to_scene_entry();
  // The frame's own render is dropped, so the picture comes from the command alone.
  isolated_pending = false;
  const std::vector<uint8_t> live = m.save();
  std::string reply;
  ASSERT_EQ(handle_debug_command("{\"cmd\":\"velt_isolated_scene\",\"zoom\":3}", collect, &reply), 1);
  const std::string head = "{\"ok\":true,\"state_unchanged\":true,\"draw_cycles\":";
  EXPECT_EQ(reply.rfind(head, 0), 0u) << reply.substr(0, 120);
  const size_t data = reply.find("\"data\":\"");
  ASSERT_NE(data, std::string::npos);
  // The 8 skips `"data":"` and the 2 the closing quote and brace. What is left is two characters
  // for each of the 240 * 160 * 3 = 115200 picture bytes.
  EXPECT_EQ(reply.size() - (data + 8) - 2, 230400u);
  EXPECT_EQ(m.save(), live);
  g_cpu.R[15] += 2;  // away from the entry
  ASSERT_EQ(handle_debug_command("{\"cmd\":\"velt_isolated_scene\"}", collect, &reply), 1);
  EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"isolated scene failed boundary, completion or state-preservation check\"}");
  // The pc is put back because g_cpu is shared by the whole process.
  g_cpu.R[15] -= 2;
  selected_camera_zoom = 0;
}

}  // namespace
