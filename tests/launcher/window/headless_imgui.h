// An ImGui context without a display for the page tests and benches: the
// built-in font, a 1100 x 880 display and the theme the pages read.
#pragma once

#include "launcher/imgui_compat.h"
#include "launcher/launcher_theme.h"

struct HeadlessImGui {
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    theme = launcher_theme_by_name("gba");
    g_th = &theme;
  }
  ~HeadlessImGui() {
    ImGui::DestroyContext();
    g_th = nullptr;
  }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;
  // One frame with `draw` inside the window "launcher".
  template <class Draw>
  void frame(Draw&& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 880));
    ImGui::Begin("launcher");
    draw();
    ImGui::End();
    ImGui::Render();
  }
  LauncherTheme theme{};
};
