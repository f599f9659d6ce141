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
// 1.86 reads the pointer from the desktop's global state, which an X server
// stops updating for us while our window holds the pointer for a drag; the
// position SDL keeps from the window's own motion events goes on moving, and
// is what later releases take, so a held button uses that.
inline void platform_new_frame() {
  ImGui_ImplSDL2_NewFrame();
  int x = 0, y = 0;
  SDL_Window* over = SDL_GetMouseFocus();
  if (over != nullptr && over == SDL_GetKeyboardFocus() && SDL_GetMouseState(&x, &y) != 0) {
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
}
inline void platform_shutdown() { ImGui_ImplSDL2_Shutdown(); }
inline bool process_event(const SDL_Event* event) { return ImGui_ImplSDL2_ProcessEvent(event); }
}  // namespace korvane::imgui_compat

// The launcher window's gaps between 1.86 and the later releases it was laid
// out against.
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cstdint>

static_assert(sizeof(ImWchar) == 2, "the distribution's Dear ImGui has 16-bit glyphs; never define IMGUI_USE_WCHAR32");

namespace korvane::imgui_compat {
inline bool gl_init(SDL_Window* window, void* context) {
  return ImGui_ImplSDL2_InitForOpenGL(window, context) && ImGui_ImplOpenGL3_Init("#version 330");
}
inline void gl_new_frame() { ImGui_ImplOpenGL3_NewFrame(); }
inline void gl_render(ImDrawData* data) { ImGui_ImplOpenGL3_RenderDrawData(data); }
inline void gl_shutdown() { ImGui_ImplOpenGL3_Shutdown(); }
inline void gl_recreate_font_texture() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}
inline ImTextureID texture_id(uint32_t gl_name) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(gl_name)); }
// 1.91's NavCursor colour is 1.86's NavHighlight.
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;
// Keeps the navigation highlight showing (QRV_NAV_ALWAYS).
inline void keep_nav_highlight() { ImGui::GetCurrentContext()->NavDisableHighlight = false; }
// Key presses by 1.86's key index.
inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }
// A card sized to its contents in height (1.91's AutoResizeY): the child
// takes the height its contents had in the frame before.
inline ImVector<ImGuiID>& card_keys() {
  static ImVector<ImGuiID> keys;
  return keys;
}
inline bool begin_card(const char* id, float width) {
  const ImGuiID key = ImGui::GetID(id);
  const float height = ImGui::GetStateStorage()->GetFloat(key, 1.0f);
  card_keys().push_back(key);
  return ImGui::BeginChild(id, ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
}
inline void end_card() {
  const ImGuiID key = card_keys().back();
  card_keys().pop_back();
  const float height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  ImGui::EndChild();
  ImGui::GetStateStorage()->SetFloat(key, height > 1.0f ? height : 1.0f);
}
// Only web addresses are links (compared without case); any other address
// is drawn as plain text. 1.86 has no text link of its own.
inline bool link_opens(const char* url) {
  if (url == nullptr) return false;
  auto starts = [url](const char* scheme) {
    size_t i = 0;
    for (; scheme[i] != '\0'; ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}
// A coloured, underlined label with a hand cursor and the address as its
// tooltip; a click opens the address in the system browser.
inline void link_text(const char* label, const char* url, ImVec4 color) {
  if (!link_opens(url)) {
    ImGui::TextUnformatted(label);
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  const ImVec2 lo = ImGui::GetItemRectMin();
  const ImVec2 hi = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 1.0f), ImVec2(hi.x, hi.y - 1.0f),
                                      ImGui::GetColorU32(color), 1.0f);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url);
  }
  if (ImGui::IsItemClicked(0)) SDL_OpenURL(url);
}
// 1.91 draws an indeterminate bar for a negative fraction; 1.86 has none: a
// segment a third of the width sweeps across once a second and a half.
inline void indeterminate_progress_bar(ImVec2 size) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = size.x > 0.0f ? size.x : ImGui::GetContentRegionAvail().x;
  ImGui::Dummy(ImVec2(w, size.y));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = ImGui::GetStyle().FrameRounding;
  dl->AddRectFilled(p, ImVec2(p.x + w, p.y + size.y), ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
  const float t = static_cast<float>(ImGui::GetTime() / 1.5);
  const float phase = t - static_cast<float>(static_cast<int>(t));
  const float seg = w / 3.0f;
  const float x0 = p.x - seg + phase * (w + seg);
  const float left = x0 < p.x ? p.x : x0;
  const float right = x0 + seg > p.x + w ? p.x + w : x0 + seg;
  if (right > left) {
    dl->AddRectFilled(ImVec2(left, p.y), ImVec2(right, p.y + size.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                      rounding);
  }
}
}  // namespace korvane::imgui_compat
