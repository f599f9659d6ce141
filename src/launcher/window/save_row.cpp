// The battery-save and password rows, under the game card and in the save
// card.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"
#include "launcher/window/settings_panels.h"

using namespace launcher_panels;

namespace {

// Draws the password row and the battery-save row into the card the caller has open. The password
// row comes first when the model has a password path, and the save row follows only when the game
// has a save file. The password editor's open flag and text live at file level, so they last
// between frames. Edits, imports and clears go back through launcher_model_ calls.
bool s_pw_editing = false;
char s_pw_buf[128];

float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

// The later of the two separators ends the folder part, so "a/b\c.srm" gives "c.srm"; with
// neither, the whole path is the name.
const char* file_name(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash > back ? slash : back;
  return cut != nullptr ? cut + 1 : path;
}

// Asks the disk on every call, so the row follows a save that appears or goes. An empty file still
// counts as a save.
bool save_exists(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  const bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

void password_row(LauncherModel* model, const LauncherTheme& theme) {
  // An empty string counts the same as null here, so the caption falls through to the next choice.
  const char* caption = model->password_extra != nullptr && model->password_extra[0] != '\0' ? model->password_extra
                        : model->password_hint != nullptr && model->password_hint[0] != '\0' ? model->password_hint
                                                                                              : "Password";
  const float s = theme.space[1];
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, caption);
  ImGui::SameLine(0, theme.space[3]);
  if (s_pw_editing) {
    // The two 84-wide buttons and their gaps come off the width, but the field never drops below
    // 80.
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * s));
    ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, s);
    if (ImGui::Button(T("Save"), ImVec2(84, 30))) {
      launcher_model_password_commit(model, s_pw_buf);
      s_pw_editing = false;
    }
    ImGui::SameLine(0, s);
    if (ImGui::Button(T("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
    return;
  }
  if (model->password_text[0] != '\0') {
    ImGui::TextUnformatted(model->password_text);
  } else {
    colored(theme.dim, "(Not set)");
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 84));
  if (ImGui::Button(T("Edit"), ImVec2(84, 30))) {
    // Editing starts from a copy, cut to 127 bytes, so Cancel leaves the model as it was.
    std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", model->password_text);
    s_pw_editing = true;
  }
}

}  // namespace

// Drops bytes from the end until the rest plus an ellipsis fits. With no positive space it returns
// the name without fitting it.
std::string launcher_panels::shortened_save_name(const std::string& name, float space,
                                                 float (*width_of)(const std::string&)) {
  // The cap keeps the candidate in bounds: 127 bytes, 3 for the ellipsis and the terminator make
  // 131 of 132.
  std::string shown = name.substr(0, 127);
  if (space <= 0.0f || width_of(shown) <= space) return shown;
  for (size_t n = shown.size(); n >= 1; --n) {
    char candidate[132];
    std::snprintf(candidate, sizeof candidate, "%.*s\xE2\x80\xA6", static_cast<int>(n), shown.c_str());
    if (width_of(candidate) <= space) return candidate;
  }
  return "\xE2\x80\xA6";
}

void draw_save_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model->password_text_path != nullptr || model->password_record_path != nullptr) {
    password_row(model, theme);
    if (model->avail_save_file == 0) return;
    gap(4);
  }
  if (model->avail_save_file == 0) return;
  const float s = theme.space[1];
  const bool exists = save_exists(model->save_path);
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T("Save"));
  ImGui::SameLine(76);
  if (exists) {
    const float space = ImGui::GetContentRegionAvail().x - (s + 168) - theme.space[2];
    const std::string shown = shortened_save_name(file_name(model->save_path), space, text_width);
    ImGui::TextUnformatted(shown.c_str());
  } else {
    colored(theme.dim, "no save yet");
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 168 - s));
  if (ImGui::Button("Import", ImVec2(84, 30))) {
    // The callback holds the model pointer, so the model must outlive the pick. A null path
    // imports nothing.
    ui_pick_file(model, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [model](const char* path) {
      if (path != nullptr) launcher_model_import_sram(model, path);
    });
  }
  ImGui::SameLine(0, s);
  ImGui::BeginDisabled(!exists);
  if (ImGui::Button(T("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(model);
  ImGui::EndDisabled();
}
