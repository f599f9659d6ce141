// The Shader row: presets found under "assets/shaders" beside the program,
// rescanned every frame the row is drawn, with Browse, Folder and Clear.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/pickers.h"
#include "launcher/window/settings_panels.h"

namespace fs = std::filesystem;
using namespace launcher_panels;

// Holds the result of the latest scan only: refresh_shader_presets empties and refills it, so a
// label pointer, reference or index taken from it is good only until the next refresh.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

// Resolved on the first call and kept for the rest of the run, so the scan, the stored text and
// the Folder button agree on one directory.
const fs::path& presets_root() {
  static const fs::path root = launcher_window::asset("assets/shaders");
  return root;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Changes A-Z only, so the bytes of UTF-8 names pass through and the locale plays no part.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Compares the files on disk, not the spelling of their paths, so a relative path, an absolute one
// and a link to the same file agree. A path that cannot be resolved makes the answer false instead
// of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// Open a folder in the desktop's file manager: SDL starts xdg-open with an
// argument vector; a failure does nothing.
void open_in_shell(const std::string& folder) { SDL_OpenURL(folder.c_str()); }

}  // namespace

// Drops the extension, turns separators, '-' and '_' into spaces and capitalises each word:
// "crt/soft-glow_v2.glslp" becomes "Crt Soft Glow V2". slashes has to run first, since the loop
// knows only '/' as a separator.
std::string launcher_panels::shader_label(const std::string& relative) {
  std::string label = slashes(fs::path(relative).replace_extension().string());
  for (char& c : label) {
    if (c == '-' || c == '/' || c == '_') c = ' ';
  }
  bool start = true;
  for (char& c : label) {
    if (c == ' ') {
      start = true;
    } else if (start) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      start = false;
    }
  }
  return label;
}

// Rebuilds the list from disk. A missing or unreadable root leaves it empty, and an error on one
// file skips that file alone.
void refresh_shader_presets() {
  g_shader_presets.clear();
  const fs::path& root = presets_root();
  std::error_code ec;
  if (!fs::exists(root, ec) || ec) return;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return;
  // The error_code form of increment does not throw; when a step fails, the scan ends and the
  // presets found so far stay.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;
    const std::string ext = lower(it->path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    std::error_code rec;
    const fs::path rel = fs::relative(it->path(), root, rec);
    if (rec || rel.empty()) continue;
    // A leading '.' or '_' in any part of the relative path hides the preset, so "_lib/blur.glsl"
    // is left out. Testing the relative path keeps folders above the root from counting.
    // fs::relative resolves links, so a link leading outside the root starts with ".." and is
    // hidden too.
    bool hidden = false;
    for (const fs::path& part : rel) {
      const std::string name = part.string();
      if (!name.empty() && (name[0] == '.' || name[0] == '_')) hidden = true;
    }
    if (hidden) continue;
    g_shader_presets.push_back({shader_label(rel.string()), slashes(it->path().string())});
  }
  // Labels can tie, as "crt.glsl" and "crt.glslp" both give "Crt"; tied entries keep the order of
  // the scan.
  std::stable_sort(g_shader_presets.begin(), g_shader_presets.end(),
                   [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

// Tries the stored text as it stands, which for a relative path means from the current directory,
// then as an asset path. Both are needed because shader_stored_text writes either form. Null or
// empty text matches no preset.
bool shader_path_matches(const std::string& preset_path, const char* stored) {
  if (stored == nullptr || stored[0] == '\0') return false;
  if (same_file(preset_path, stored)) return true;
  return same_file(preset_path, launcher_window::asset(stored));
}

std::string launcher_panels::shader_stored_text(const LauncherModel* model, const std::string& preset_path) {
  const bool snes = model->machine_name != nullptr && std::strcmp(model->machine_name, "SUPER NINTENDO") == 0;
  std::error_code ec;
  const fs::path base = snes ? presets_root() : fs::current_path(ec);
  if (ec) return preset_path;
  const fs::path rel = fs::relative(preset_path, base, ec);
  if (ec || rel.empty()) return preset_path;
  return slashes(snes ? (fs::path("assets/shaders") / rel).string() : rel.string());
}

void draw_shader_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model == nullptr || model->avail_shader != 1) return;
  const char* stored = model->settings.shader;
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T("Shader"));
  ImGui::SameLine(0, theme.space[2]);
  const float A = ImGui::GetContentRegionAvail().x;
  const float s = theme.space[1];
  refresh_shader_presets();
  // Points into a label of g_shader_presets, so it must not be read after the open combo refreshes
  // the list.
  const char* preview = nullptr;
  for (const ShaderPresetEntry& e : g_shader_presets) {
    if (shader_path_matches(e.path, stored)) {
      preview = e.label.c_str();
      break;
    }
  }
  // A path is stored but no listed preset is that file, for instance one browsed from elsewhere or
  // since deleted.
  const bool custom = preview == nullptr && stored[0] != '\0';
  std::string preview_text = preview != nullptr ? preview : T(custom ? "Custom" : "None");
  // The combo takes what the three buttons and their gaps leave: with A = 600 and s = 8 that is
  // 600 - 214 - 24 = 362. A narrow row stops at 120.
  ImGui::SetNextItemWidth(std::max(120.0f, A - 78 - 72 - 64 - 3 * s));
  if (ImGui::BeginCombo("##shader_preset", preview_text.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(T("None"), stored[0] == '\0')) launcher_model_clear_shader_path(model);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry& e = g_shader_presets[i];
      // The index tells entries with equal labels apart for ImGui.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e.label.c_str(), shader_path_matches(e.path, stored))) {
        const std::string text = shader_stored_text(model, e.path);
        launcher_model_set_shader_path(model, text.c_str());
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    if (custom) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  if (stored[0] != '\0' && ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::SetTooltip("%s", stored);
  }
  ImGui::SameLine(0, s);
  if (ImGui::Button(T("Browse"), ImVec2(78, 30))) {
    // A null path leaves the setting alone. A picked path is stored as received, without going
    // through shader_stored_text.
    ui_pick_file(model, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                 [model](const char* path) {
                   if (path != nullptr) launcher_model_set_shader_path(model, path);
                 });
  }
  ImGui::SameLine(0, s);
  if (ImGui::Button(T("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    // Makes the folder first so that there is something to open; an error here is ignored.
    fs::create_directories(presets_root(), ec);
    open_in_shell(presets_root().string());
  }
  if (ImGui::IsItemHovered() && launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    ImGui::SetTooltip("%s", "Open assets/shaders to add presets.");
  }
  ImGui::SameLine(0, s);
  ImGui::BeginDisabled(stored[0] == '\0');
  if (ImGui::Button(T("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(model);
  ImGui::EndDisabled();
}
