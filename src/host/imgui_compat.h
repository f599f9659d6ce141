// Dear ImGui back-end names across versions. This system is built against
// the distribution's 1.86, whose SDL2 platform back end and SDL renderer back
// end carry older names and signatures than the later releases; the window
// code calls the names below and this header maps them.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <cfloat>

#if IMGUI_VERSION_NUM < 18900
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace korvane::imgui_compat {
inline bool platform_init(SDL_Window* window, SDL_Renderer*) { return ImGui_ImplSDL2_InitForSDLRenderer(window); }
inline bool renderer_init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer_Init(renderer); }
inline void renderer_new_frame() { ImGui_ImplSDLRenderer_NewFrame(); }
inline void renderer_draw(ImDrawData* data, SDL_Renderer*) { ImGui_ImplSDLRenderer_RenderDrawData(data); }
inline void renderer_shutdown() { ImGui_ImplSDLRenderer_Shutdown(); }
// Later releases take child flags; 1.86 takes a border switch.
inline bool begin_bordered_child(const char* id, ImVec2 size, ImGuiWindowFlags flags) {
  return ImGui::BeginChild(id, size, true, flags);
}
inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
inline bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)); }
}  // namespace korvane::imgui_compat
#else
#include <imgui_impl_sdl2.h>
#include <imgui_impl_sdlrenderer2.h>

namespace korvane::imgui_compat {
inline bool platform_init(SDL_Window* window, SDL_Renderer* renderer) {
  return ImGui_ImplSDL2_InitForSDLRenderer(window, renderer);
}
inline bool renderer_init(SDL_Renderer* renderer) { return ImGui_ImplSDLRenderer2_Init(renderer); }
inline void renderer_new_frame() { ImGui_ImplSDLRenderer2_NewFrame(); }
inline void renderer_draw(ImDrawData* data, SDL_Renderer* renderer) {
  ImGui_ImplSDLRenderer2_RenderDrawData(data, renderer);
}
inline void renderer_shutdown() { ImGui_ImplSDLRenderer2_Shutdown(); }
inline bool begin_bordered_child(const char* id, ImVec2 size, ImGuiWindowFlags flags) {
  return ImGui::BeginChild(id, size, ImGuiChildFlags_Borders, flags);
}
inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowOverlap;
inline bool escape_pressed() { return ImGui::IsKeyPressed(ImGuiKey_Escape); }
}  // namespace korvane::imgui_compat
#endif

namespace korvane::imgui_compat {
// Forget the mouse (buttons, position, wheel) of the current context, so a
// touch that opened the menu does not click in it. 1.86 has no
// ImGuiIO::ClearInputMouse, and its SDL back end reads the mouse state at
// every new frame: called after the platform's new frame, before NewFrame.
inline void clear_input_mouse() {
  ImGuiIO& io = ImGui::GetIO();
  for (bool& down : io.MouseDown) down = false;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  io.MouseWheel = 0;
  io.MouseWheelH = 0;
}
inline void platform_new_frame() { ImGui_ImplSDL2_NewFrame(); }
inline void platform_shutdown() { ImGui_ImplSDL2_Shutdown(); }
inline bool process_event(const SDL_Event* event) { return ImGui_ImplSDL2_ProcessEvent(event); }
}  // namespace korvane::imgui_compat
