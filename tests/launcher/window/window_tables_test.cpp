// The launcher window's pure pieces: sizes, boot-timing switch, asset paths,
// the panel registry and the widgets read back from ImGui's draw lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <imgui_internal.h>

#include "launcher/imgui_compat.h"
#include "launcher/model/model_test_support.h"
#include "launcher/window/headless_imgui.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/layout.h"
#include "launcher/window/widgets.h"

namespace lw = launcher_window;

TEST(LauncherPlatformSizes, PresizeCapsToTheUsableArea) {
  int w = 1100;
  int h = 880;
  lw::presize(1280, 800, &w, &h);
  // min(1216 / 1100, 736 / 880) = 0.836..., the height held at 600 at least.
  EXPECT_EQ(w, 919);  // 1100 x 0.8363..., truncated
  EXPECT_EQ(h, 736);
  const int no_borders[4] = {0, 0, 0, 0};
  const lw::FitResult fit = lw::fit_to_area({0, 0, 1280, 800}, 1100, 880, no_borders, 1.0f);
  EXPECT_TRUE(fit.maximise);
  EXPECT_EQ(fit.w, 1100);
  EXPECT_EQ(fit.h, 768);
  EXPECT_EQ(fit.x, 90);
  EXPECT_EQ(fit.y, 16);

  int fw = 1100;
  int fh = 880;
  lw::presize(2400, 1800, &fw, &fh);
  EXPECT_EQ(fw, 1100);
  EXPECT_EQ(fh, 880);
  const lw::FitResult room = lw::fit_to_area({0, 0, 2400, 1800}, 1100, 880, no_borders, 1.0f);
  EXPECT_FALSE(room.maximise);
  EXPECT_EQ(room.x, 650);
  EXPECT_EQ(room.y, 460);
}

TEST(LauncherPlatformSizes, ForcedScaleAndMetrics) {
  EXPECT_FLOAT_EQ(lw::parse_force_scale("2"), 2.0f);
  EXPECT_FLOAT_EQ(lw::parse_force_scale("4"), 4.0f);
  for (const char* bad : {"1", "5", "abc", "", "0.5"}) EXPECT_EQ(lw::parse_force_scale(bad), 0.0f) << bad;
  EXPECT_EQ(lw::parse_force_scale(nullptr), 0.0f);
  // "4.5" is above the limit of 4.
  EXPECT_EQ(lw::parse_force_scale("4.5"), 0.0f);

  // A forced 2 on a window of 2200 x 1760 reporting pixels: 1100 x 880 units.
  const lw::Metrics m = lw::metrics_from(2200, 1760, 2200, 1760, 96.0f, 2.0f);
  EXPECT_EQ(m.layout_w, 1100);
  EXPECT_EQ(m.layout_h, 880);
  EXPECT_FLOAT_EQ(m.scale, 2.0f);
  EXPECT_FLOAT_EQ(m.window_ratio, 2.0f);
  const lw::Metrics plain = lw::metrics_from(1100, 880, 1100, 880, 96.0f, 0.0f);
  EXPECT_EQ(plain.layout_w, 1100);
  EXPECT_FLOAT_EQ(plain.scale, 1.0f);
  EXPECT_FLOAT_EQ(plain.window_ratio, 1.0f);
  // A 192 DPI display with a drawable as large as the window: pixels reported.
  const lw::Metrics dpi = lw::metrics_from(2000, 1600, 2000, 1600, 192.0f, 0.0f);
  EXPECT_EQ(dpi.layout_w, 1000);
  EXPECT_FLOAT_EQ(dpi.window_ratio, 2.0f);
}

TEST(LauncherPlatformSizes, UsableBounds) {
  int w = 0;
  int h = 0;
  EXPECT_TRUE(lw::parse_usable_bounds("800x600", &w, &h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  for (const char* bad : {"800x", "axb", "-5x600", "", "800"}) {
    w = h = 7;
    EXPECT_FALSE(lw::parse_usable_bounds(bad, &w, &h)) << bad;
    EXPECT_EQ(w, 7);
  }
  int pw = 1100;
  int ph = 880;
  lw::presize(800, 600, &pw, &ph);
  EXPECT_EQ(pw, 670);  // 1100 x 536 / 880; the area is below 884 wide, no floor
  EXPECT_EQ(ph, 536);
}

TEST(LauncherBootTiming, Switches) {
  EXPECT_FALSE(lw::boot_timing_wanted(nullptr, nullptr));
  EXPECT_FALSE(lw::boot_timing_wanted(nullptr, "0"));
  EXPECT_FALSE(lw::boot_timing_wanted(nullptr, ""));
  EXPECT_TRUE(lw::boot_timing_wanted(nullptr, "1"));
  EXPECT_TRUE(lw::boot_timing_wanted("", "1"));
  EXPECT_FALSE(lw::boot_timing_wanted("0", "1"));
  EXPECT_TRUE(lw::boot_timing_wanted("yes", nullptr));
}

TEST(LauncherAsset, Paths) {
  EXPECT_EQ(lw::asset_path("C:\\games\\pad.tga", "/opt/x/"), "C:/games/pad.tga");
  EXPECT_EQ(lw::asset_path("/usr/share/x.tga", "/opt/x/"), "/usr/share/x.tga");
  EXPECT_EQ(lw::asset_path("", "/opt/x/"), "/opt/x/");
  EXPECT_EQ(lw::asset_path(nullptr, "/opt/x"), "/opt/x");
  EXPECT_EQ(lw::asset_path("assets/img/pad.tga", "/opt/x"), "/opt/x/assets/img/pad.tga");
  EXPECT_EQ(lw::asset_path("assets\\img\\pad.tga", "/opt/x/"), "/opt/x/assets/img/pad.tga");
}

TEST(LauncherPanels, Registry) {
  const LauncherPanel* p = launcher_panel_find("controller_config");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->view, 2);
  EXPECT_EQ(p->column, 2);
  EXPECT_EQ(launcher_panel_find("nope"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), nullptr), 1);
  int rows = 0;
  for (const LauncherPanel* r = launcher_panels_all(); r->id != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 12);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

namespace {

// An ImGui frame without a display: the default font, a fixed display size.
class ImGuiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    theme_ = launcher_theme_by_name("gba");
    theme_.scanlines = 1;
    g_th = &theme_;
    ImGui::NewFrame();
  }
  void TearDown() override {
    ImGui::EndFrame();
    ImGui::DestroyContext();
    g_th = nullptr;
  }
  LauncherTheme theme_{};
};

}  // namespace

TEST_F(ImGuiFrame, ElideLeft) {
  char out[64];
  const char* path = "/home/user/games/velt_dudediz.gba";
  const float ellipsis = ImGui::CalcTextSize("\xE2\x80\xA6").x;
  const float six = ImGui::CalcTextSize("iz.gba").x;
  EXPECT_STREQ(elide_left(path, 1000.0f, out, sizeof out), path);
  EXPECT_STREQ(elide_left(path, ellipsis + six, out, sizeof out), "\xE2\x80\xA6iz.gba");
  EXPECT_STREQ(elide_left(path, ellipsis + 1.0f, out, sizeof out), "\xE2\x80\xA6");
  EXPECT_STREQ(elide_left("a", 0.0f, out, sizeof out), "\xE2\x80\xA6");
  // Never half of "é": the tail either holds both bytes or starts after them.
  const char* accented = "caf\xC3\xA9s";
  for (float w = ellipsis; w < ImGui::CalcTextSize(accented).x; w += 0.5f) {
    elide_left(accented, w, out, sizeof out);
    const size_t n = std::strlen(out);
    ASSERT_GE(n, 3u);
    EXPECT_NE(static_cast<unsigned char>(out[3]) & 0xC0u, 0x80u) << w;
    (void)n;
  }
  char tiny[4];
  EXPECT_STREQ(elide_left(path, 1000.0f, tiny, sizeof tiny), "/ho");
}

TEST_F(ImGuiFrame, ScanlinesOfATenPixelBackdrop) {
  ImGui::Begin("probe");
  draw_crt_background(ImVec2(0, 100), ImVec2(50, 10));
  ImGui::End();
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  std::vector<float> rows;
  for (int i = 0; i + 3 < fg->VtxBuffer.Size; i += 4) rows.push_back(fg->VtxBuffer[i].pos.y);
  EXPECT_EQ(rows, (std::vector<float>{100, 103, 106, 109}));
}

TEST_F(ImGuiFrame, DisabledCallToActionNeverFires) {
  ImGuiIO& io = ImGui::GetIO();
  bool fired = false;
  for (int frame = 0; frame < 4; ++frame) {
    io.MousePos = ImVec2(60, 40);
    io.MouseDown[0] = frame == 1;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("cta", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    fired = neon_cta("##off", "PLAY", ImVec2(210, 46), false, true) || fired;
    ImGui::SetCursorScreenPos(ImVec2(10, 100));
    ImGui::End();
    ImGui::EndFrame();
    ImGui::NewFrame();
  }
  EXPECT_FALSE(fired);
  // The same clicks on an enabled one do fire.
  bool enabled_fired = false;
  for (int frame = 0; frame < 4; ++frame) {
    io.MousePos = ImVec2(60, 40);
    io.MouseDown[0] = frame == 1;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("cta", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    enabled_fired = neon_cta("##on", "PLAY", ImVec2(210, 46), true, true) || enabled_fired;
    ImGui::End();
    ImGui::EndFrame();
    ImGui::NewFrame();
  }
  EXPECT_TRUE(enabled_fired);
}

namespace {

// The whole interface of this game's model drawn without a display. The
// script names views 0 to 9 only, so other values are set here.
class LayoutViews : public model_test::ModelFolders {
 protected:
  void SetUp() override {
    ModelFolders::SetUp();
    OstrikLauncherCHostInfo host = model_test::gba_host();
    OstrikLauncherCSettings settings = model_test::zero_settings();
    launcher_model_init(model.get(), &settings, &host, nullptr);
  }
  struct Drawn {
    int body = -1;   // vertices of the body child
    int footer = 0;  // vertices of the launcher window in its last 100 rows
  };
  Drawn draw(int view) {
    model->view = view;
    Drawn d;
    for (int frame = 0; frame < 2; ++frame) {  // the second frame has the sizes settled
      ImGui::NewFrame();
      draw_ui(model.get(), imgui_.theme, 1100);
      ImGui::Render();
    }
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (!w->WasActive) continue;
      const std::string name = w->Name;
      if (name == "##launcher") {
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) d.footer += v.pos.y >= 780.0f ? 1 : 0;
      }
      if (name.rfind("##launcher/body_", 0) == 0) d.body = w->DrawList->VtxBuffer.Size;
    }
    return d;
  }
  HeadlessImGui imgui_;
};

}  // namespace

TEST_F(LayoutViews, AViewOutsideZeroToNineDrawsAnEmptyBodyAndTheStandardFooter) {
  // Credits (6) has the standard footer with nothing on its left, as every
  // view but Dashboard, Settings and the two netplay lists.
  const Drawn credits = draw(6);
  ASSERT_GT(credits.footer, 0);
  EXPECT_GT(credits.body, 0);
  EXPECT_GT(draw(0).body, 0);
  for (const int view : {10, 42, -1}) {
    const Drawn d = draw(view);
    EXPECT_EQ(d.body, 0) << view;
    EXPECT_EQ(d.footer, credits.footer) << view;
    EXPECT_EQ(model->view, view);  // drawing leaves it alone
  }
}

// Two Settings columns once half the width less the spacing meets the widest
// row's need; exactly equal counts. The display is tall enough for no
// scrollbar, so the body is the window less its padding.
TEST_F(LayoutViews, SettingsColumnsSplitAtExactEquality) {
  model->view = 1;
  float text = 0.0f;
  imgui_.frame([&] { text = ImGui::CalcTextSize("Affine background smoothing").x; });
  const float S = imgui_.theme.space[2];
  const float need = text + 150.0f + 3.0f * S;
  const float edge = 2.0f * need + S + 2.0f * ImGui::GetStyle().WindowPadding.x;
  auto two_at = [&](float width) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 3000);
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::NewFrame();
      draw_ui(model.get(), imgui_.theme, static_cast<int>(width));
      ImGui::Render();
    }
    return g_settings_two_col;
  };
  EXPECT_TRUE(two_at(edge));
  EXPECT_FALSE(two_at(edge - 0.25f));
  EXPECT_TRUE(two_at(edge + 0.25f));
  EXPECT_FALSE(two_at(edge - 40.0f));
}
