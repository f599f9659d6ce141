// The popups open in the launcher window, for the netplay hosts' pump notes:
// a test driving the window from outside (xdotool) waits for the menu or
// dialog it is about to click instead of sleeping. Modal dialogs read as
// their titles, other popups as ImGui's "##Popup_..." names.
#pragma once

#include <string>

#include "imgui_internal.h"

namespace probe_popups {

// The open popups from the bottom of the stack, joined by "|"; empty when
// none is open (or outside a frame).
inline std::string open_popups() {
  std::string names;
  const ImGuiContext* g = ImGui::GetCurrentContext();
  if (g == nullptr) return names;
  for (const ImGuiPopupData& p : g->OpenPopupStack) {
    if (!names.empty()) names += '|';
    names += p.Window != nullptr ? p.Window->Name : "?";
  }
  return names;
}

}  // namespace probe_popups
