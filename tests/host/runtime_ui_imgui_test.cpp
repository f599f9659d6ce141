// The settings menu drawn in a headless Dear ImGui context: font atlas
// built, nothing rendered, the windows read back after each frame.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "host/runtime_ui.h"
#include "host/runtime_ui_state.h"

namespace {

// Answers 1 for every key, so each item has a value to show.
int get_value(void*, const OstrikRuntimeUiItem*, int32_t* v) {
  *v = 1;
  return 1;
}

// Gives each test a fresh ImGui context and menu, without a window or renderer. Tests set the
// menu's state, call frame() and then read ImGui's own window list and draw data.
class RuntimeUiImgui : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null name stops ImGui from loading or saving window positions, which would let one run
    // change the layout of the next.
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which a renderer would normally do before the
    // first NewFrame(); the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    OstrikRuntimeUiStandardConfig sc{};
    sc.base.title = "Korvane";
    sc.base.subtitle = "Game Boy Dudediz runtime settings";
    sc.base.theme = "gba";
    sc.base.get = get_value;
    sc.standard_items = 0x7C23;
    ui_ = ostrik_runtime_ui_create_standard(&sc);
  }
  void TearDown() override {
    ostrik_runtime_ui_destroy(ui_);
    ImGui::DestroyContext(ctx_);
  }
  // Runs one whole ImGui frame. Display size and time step are inputs to NewFrame(), so they are
  // set before it, and Render() closes the frame without drawing to a screen.
  void frame(float w, float h) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ostrik_runtime_ui_render_imgui(ui_);
    ImGui::Render();
  }
  static ImGuiWindow* window(const char* name) {
    ImGuiWindow* win = ImGui::FindWindowByName(name);
    // ImGui keeps windows in its list after they stop being submitted; Active tells whether this
    // one was part of the latest frame.
    return win && win->Active ? win : nullptr;
  }
  // Child windows are named after their parent and id.
  static ImGuiWindow* child(const char* id) {
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (win->Active && (win->Flags & ImGuiWindowFlags_ChildWindow) && strstr(win->Name, id)) return win;
    return nullptr;
  }
  static ImU32 backdrop_colour() {
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // The first background vertex carries the dim colour. With no vertices the result is 0, which
    // also reads as fully transparent.
    return dl->VtxBuffer.Size ? dl->VtxBuffer[0].col : 0u;
  }
  ImGuiContext* ctx_ = nullptr;
  OstrikRuntimeUi* ui_ = nullptr;
};

TEST_F(RuntimeUiImgui, LayoutByDisplaySize) {
  ostrik_runtime_ui_open(ui_);
  struct Case {
    float w, h;
    float win_w, win_h;
    bool two_panes;
  } cases[] = {{800, 600, 752, 552, true}, {600, 600, 552, 552, false}, {1920, 1080, 780, 680, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    frame(c.w, c.h);  // the first frame places, the second settles the children
    frame(c.w, c.h);
    ImGuiWindow* win = window("##ostrik-runtime-ui");
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->Size.x, c.win_w);
    EXPECT_FLOAT_EQ(win->Size.y, c.win_h);
    EXPECT_FLOAT_EQ(win->Pos.x, (c.w - c.win_w) / 2);
    EXPECT_FLOAT_EQ(win->Pos.y, (c.h - c.win_h) / 2);
    // The context is shared by all the cases, so the panes of the 800 wide case are still listed
    // at 600; child() skips them because they are no longer active.
    EXPECT_EQ(child("##sections") != nullptr, c.two_panes);
    EXPECT_EQ(child("##items") != nullptr, c.two_panes);
    EXPECT_EQ(child("##content") != nullptr, !c.two_panes);
    if (c.two_panes) {
      EXPECT_FLOAT_EQ(child("##sections")->Size.x, 190.0f);
    }
  }
}

TEST_F(RuntimeUiImgui, BackdropDim) {
  ostrik_runtime_ui_open(ui_);
  frame(800, 600);
  EXPECT_EQ(backdrop_colour(), IM_COL32(0, 0, 0, 150));
  ostrik_runtime_ui_set_backdrop(ui_, 0.0f, 1.0f);
  frame(800, 600);
  EXPECT_EQ(backdrop_colour() >> IM_COL32_A_SHIFT, 0u);
}

TEST_F(RuntimeUiImgui, StatusLasts180DrawnFrames) {
  ostrik_runtime_ui_open(ui_);
  ostrik_runtime_ui_set_status(ui_, "Hello");
  for (int i = 0; i < 179; ++i) frame(800, 600);
  EXPECT_EQ(ui_->status_ticks, 1);
  frame(800, 600);
  EXPECT_EQ(ui_->status_ticks, 0);
  // One more frame shows that the counter stops at 0 and does not go below it.
  frame(800, 600);
  EXPECT_EQ(ui_->status_ticks, 0);
}

TEST_F(RuntimeUiImgui, ClosedMenuDrawsOnlyTheToast) {
  frame(800, 600);
  EXPECT_EQ(window("##ostrik-runtime-ui"), nullptr);
  EXPECT_EQ(window("##ostrik-runtime-ui-toast"), nullptr);
  ostrik_runtime_ui_set_toast(ui_, "Saved", "Slot 1");
  ostrik_runtime_ui_set_status(ui_, "kept");
  // Two frames, as ImGui needs one to measure an auto-sized window before it can be centred by its
  // size.
  frame(800, 600);
  frame(800, 600);
  EXPECT_EQ(window("##ostrik-runtime-ui"), nullptr);
  ImGuiWindow* toast = window("##ostrik-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  // One pixel of slack, since ImGui puts windows on whole pixels and half of an odd width is not
  // whole.
  EXPECT_NEAR(toast->Pos.x + toast->Size.x / 2, 400.0f, 1.0f);
  EXPECT_FLOAT_EQ(toast->Pos.y, 24.0f);
  EXPECT_EQ(backdrop_colour(), 0u);
  EXPECT_EQ(ui_->status_ticks, 180);  // a closed menu counts nothing down
}

TEST_F(RuntimeUiImgui, PagesAndOnePaneNavigation) {
  ostrik_runtime_ui_open(ui_);
  // DOWN moves from Display, section 0, to Graphics, section 1; CONFIRM then enters it.
  ostrik_runtime_ui_handle_input(ui_, OSTRIK_RUNTIME_UI_INPUT_DOWN, 1, 0);
  ostrik_runtime_ui_handle_input(ui_, OSTRIK_RUNTIME_UI_INPUT_CONFIRM, 1, 0);  // Graphics
  frame(600, 600);
  frame(600, 600);
  EXPECT_NE(child("##content"), nullptr);
  EXPECT_EQ(ui_->section_index, 1u);
  EXPECT_EQ(ui_->in_section, 1);
  // A null ImGui context is refused quietly.
  ImGuiContext* keep = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(nullptr);
  ostrik_runtime_ui_render_imgui(ui_);
  // The context must be current again before other ImGui calls are made, which work on the current
  // one.
  ImGui::SetCurrentContext(keep);
}

}  // namespace
