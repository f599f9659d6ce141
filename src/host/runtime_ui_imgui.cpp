// The settings menu drawn with Dear ImGui inside the window's frame: a
// centred window over a dimmed game, sections beside the page when there is
// room, and the toast. Navigation comes from the menu's own input handling.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/imgui_compat.h"
#include "host/runtime_ui_state.h"
#include "launcher/launcher_theme.h"

using namespace korvane::runtime_ui;

namespace {

// What the menu reads of the launcher theme, in the theme's own terms.
struct Look {
  // look_of fills these fields by position, so reordering them here without reordering its
  // initializer would swap colours and still compile.
  ImVec4 background, panel, panel_alt, frame, hovered, border, accent_dark, link, text, text_dim;
  float space_sm, space_md, space_lg, radius_sm, radius_lg, row_height;
};

ImVec4 col(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// space[1] to space[3] become the small, medium and large gaps; space[0] is not read.
Look look_of(const LauncherTheme& t) {
  return Look{col(t.bg),     col(t.panel),       col(t.panel2), col(t.frame), col(t.hovered),
              col(t.border), col(t.accent_dark), col(t.link),   col(t.text),  col(t.dim),
              t.space[1],    t.space[2],         t.space[3],    t.radius,     t.window_radius,
              t.row_height};
}

// Replaces the alpha instead of scaling it, so callers that want to keep a theme colour's own
// transparency multiply its w into the argument.
ImVec4 with_alpha(ImVec4 c, float a) { return ImVec4(c.x, c.y, c.z, a); }

// Passed to the section and item painters for one render call. It borrows ui but copies the Look,
// so it must be built after touch scaling.
struct Frame {
  OstrikRuntimeUi* ui;
  Look th;
  bool touch;
};

// Formats the right-hand text of a row into out. Text and action items are answered first because
// they have no number to read; the other kinds go through one int32 read, and a failed read shows
// as "Unavailable".
void value_text(OstrikRuntimeUi* ui, const OstrikRuntimeUiItem* it, char* out, size_t cap) {
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_TEXT) {
    ostrik_runtime_ui_current_text(ui, it, out, cap);
    if (!out[0]) snprintf(out, cap, "(not set)");
    return;
  }
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_ACTION) {
    snprintf(out, cap, "OPEN");
    return;
  }
  int32_t v = 0;
  if (!ostrik_runtime_ui_current_value(ui, it, &v)) {
    snprintf(out, cap, "Unavailable");
    return;
  }
  if (it->kind == OSTRIK_RUNTIME_UI_KIND_TOGGLE) {
    snprintf(out, cap, "%s", v ? "On" : "Off");
  } else if (it->kind == OSTRIK_RUNTIME_UI_KIND_CHOICE) {
    if (!it->choices) {
      snprintf(out, cap, "%d", v);
      return;
    }
    // Without an explicit count, the inclusive range gives it: min 1 and max 4 make 4 choices.
    const long n = it->choice_count ? static_cast<long>(it->choice_count) : static_cast<long>(it->max) - it->min + 1;
    long index = -1;
    // With a value table the label index is the position of v, not v itself: values {0, 2} and v =
    // 2 give index 1. The first match wins if a value is repeated.
    if (it->choice_values) {
      for (long i = 0; i < n && index < 0; ++i)
        if (it->choice_values[i] == v) index = i;
    } else if (static_cast<long>(v) - it->min >= 0 && static_cast<long>(v) - it->min < n) {
      // Without a table, labels start at min, so v = 3 with min = 1 picks choices[2]. The range
      // test above keeps a value outside the list from indexing past it.
      index = static_cast<long>(v) - it->min;
    }
    snprintf(out, cap, "%s", index >= 0 && it->choices[index] ? it->choices[index] : "Unavailable");
  } else if (it->key && strcmp(it->key, "input.gyro_sensitivity") == 0) {
    // This setting is stored in hundredths, so 150 is shown as "1.50x".
    snprintf(out, cap, "%.2fx", v / 100.0);
  } else {
    snprintf(out, cap, "%d", v);
  }
}

void select_section(OstrikRuntimeUi* ui, size_t s) {
  // Choosing the current section again must not reset the page, or it would throw the user out of
  // an open folder.
  if (s == ui->section_index) return;
  ui->section_index = s;
  ui->entry_index = 0;
  // Folder and depth describe a place inside the old section, so they are cleared together with
  // the entry index.
  ui->folder[0] = '\0';
  ui->depth = 0;
}

// In the two-pane layout navigation is false and a click just swaps the page beside the list. In
// the single-pane layout it is true, and a click has to enter the section because the list and the
// page share one area.
void draw_sections(const Frame& f, bool navigation) {
  OstrikRuntimeUi* ui = f.ui;
  for (size_t s = 0; s < ui->section_count; ++s) {
    // Using the index as the ID keeps two sections with the same label from colliding in ImGui.
    ImGui::PushID(static_cast<int>(s));
    const bool sel = s == ui->section_index;
    if (ImGui::Selectable(ui->sections[s], sel, 0, ImVec2(0, f.th.row_height))) {
      if (navigation) {
        ostrik_runtime_ui_enter_section(ui, s);
      } else {
        select_section(ui, s);
      }
    } else if (ImGui::IsItemHovered() && !sel && ImGui::GetIO().MouseDelta.x + ImGui::GetIO().MouseDelta.y != 0) {
      select_section(ui, s);
    }
    ImGui::PopID();
  }
}

void draw_items(const Frame& f) {
  OstrikRuntimeUi* ui = f.ui;
  const Look& th = f.th;
  const size_t count = ostrik_runtime_ui_page_entry_count(ui);
  for (size_t i = 0; i < count; ++i) {
    ImGui::PushID(static_cast<int>(i));
    char name[192];
    // A null item means the entry is a folder, and name then supplies its label.
    const OstrikRuntimeUiItem* it = ostrik_runtime_ui_page_entry(ui, i, name, sizeof name);
    const bool sel = ui->in_section && i == ui->entry_index;
    // Hover selects a row just in frames where the mouse moved. Otherwise a resting pointer would
    // pull the selection back after each keyboard or gamepad step.
    const bool moved = ImGui::GetIO().MouseDelta.x != 0 || ImGui::GetIO().MouseDelta.y != 0;
    if (!it) {
      char label[200];
      snprintf(label, sizeof label, "%s  >", name);
      if (ImGui::Selectable(label, sel, 0, ImVec2(0, th.row_height))) {
        ui->entry_index = i;
        ui->in_section = 1;
        ostrik_runtime_ui_enter_folder(ui, i);
      } else if (ImGui::IsItemHovered() && moved) {
        ui->entry_index = i;
        ui->in_section = 1;
      }
      ImGui::PopID();
      continue;
    }
    const bool has_help = it->help && it->help[0];
    const float h = th.row_height + (has_help ? th.space_sm : 0.0f);
    // Read once per row, so BeginDisabled and EndDisabled stay paired even if a click on this row
    // changes the answer.
    const bool enabled = ostrik_runtime_ui_item_enabled(ui, it) != 0;
    const bool is_int = it->kind == OSTRIK_RUNTIME_UI_KIND_INT;
    const bool editing_this = ui->editing && sel && it->kind == OSTRIK_RUNTIME_UI_KIND_TEXT;
    // The row is one selectable with its text and controls laid over it. They are placed relative
    // to this corner, and the cursor is put back to the row's end afterwards so the next row
    // follows normally.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    if (!enabled) ImGui::BeginDisabled();
    // Rows with buttons or an edit field on top must allow overlap, or the selectable would take
    // the clicks meant for those controls.
    const ImGuiSelectableFlags flags =
        (is_int || it->kind == OSTRIK_RUNTIME_UI_KIND_TEXT) ? korvane::imgui_compat::kSelectableAllowOverlap : 0;
    if (ImGui::Selectable("##setting", sel, flags, ImVec2(0, h))) {
      // ostrik_runtime_ui_adjust_current is given no item, so the clicked row has to become the
      // current entry before the call.
      ui->entry_index = i;
      ui->in_section = 1;
      // A click on a number row just selects it; its value changes through the - and + buttons.
      if (!is_int) ostrik_runtime_ui_adjust_current(ui, 1, 1, 0);
    } else if (ImGui::IsItemHovered() && moved) {
      ui->entry_index = i;
      ui->in_section = 1;
    }
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec4 label_col = enabled ? th.text : with_alpha(th.text_dim, th.text_dim.w * 0.65f);
    dl->AddText(ImVec2(top.x + th.space_md, top.y + th.space_sm), ImGui::GetColorU32(label_col),
                it->label ? it->label : "");
    const float button_w = f.touch ? std::max(0.9f * h, 76.0f) : 38.0f;
    const float gap = f.touch ? 12.0f : 6.0f;
    // Room kept for the buttons so that the value ends space_md to their left. On desktop it is 2
    // * 38 + 6 = 82 plus space_sm.
    const float buttons_room = (is_int && enabled) ? 2 * button_w + gap + th.space_sm : 0.0f;
    // While the row is being edited the input field takes the place of the value.
    if (!editing_this) {
      char value[160];
      value_text(ui, it, value, sizeof value);
      const float vw = ImGui::CalcTextSize(value).x;
      const ImVec4 vc = (sel && enabled) ? th.link : th.text_dim;
      dl->AddText(ImVec2(top.x + row_w - th.space_md - vw - buttons_room, top.y + th.space_sm),
                  ImGui::GetColorU32(vc), value);
    }
    if (has_help)
      dl->AddText(ImVec2(top.x + th.space_md, top.y + th.space_sm + ImGui::GetTextLineHeight() + 2),
                  ImGui::GetColorU32(th.text_dim), it->help);
    if (is_int && enabled) {
      const float bh = f.touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      const float bx = top.x + row_w - th.space_sm - 2 * button_w - gap;
      // Centres the buttons vertically in the row, which is taller when it has a help line.
      const float by = top.y + (h - bh) * 0.5f;
      ImGui::SetCursorScreenPos(ImVec2(bx, by));
      if (ImGui::Button("-", ImVec2(button_w, bh))) {
        ui->entry_index = i;
        ui->in_section = 1;
        ostrik_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(bx + button_w + gap, by));
      if (ImGui::Button("+", ImVec2(button_w, bh))) {
        ui->entry_index = i;
        ui->in_section = 1;
        ostrik_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
    }
    // The edit field lives as long as ui->editing is set and its row stays selected. Enter is the
    // one path here that commits the buffer.
    if (editing_this) {
      const float ew = f.touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      ImGui::SetCursorScreenPos(
          ImVec2(top.x + row_w - th.space_md - ew, top.y + (h - ImGui::GetFrameHeight()) * 0.5f));
      ImGui::SetNextItemWidth(ew);
      // Gives a newly opened field the keyboard without a click. The test avoids taking focus from
      // an item that is already active.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      const bool enter = ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                                          ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
      if (enter) {
        ostrik_runtime_ui_commit_text(ui, it, ui->edit_buffer);
        ui->editing = 0;
      } else if (korvane::imgui_compat::escape_pressed() ||
                 (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
        ui->editing = 0;
      }
    }
    ImGui::SetCursorScreenPos(after);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// Pinned to the top centre by its pivot, sized by its content, and without input or focus, so it
// can appear over the game or the menu without taking clicks from either.
void draw_toast(OstrikRuntimeUi* ui, const Look& th) {
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, th.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  // Overrides the alpha of the panel colour pushed below: a backdrop_opacity of 0.5 gives 0.46.
  ImGui::SetNextWindowBgAlpha(0.92f * ui->backdrop_opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_lg, th.space_md));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, th.panel);
  ImGui::PushStyleColor(ImGuiCol_Border, with_alpha(th.link, th.link.w * 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Text, th.text);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##ostrik-runtime-ui-toast", nullptr, flags)) {
    if (ui->toast_title[0]) ImGui::TextColored(th.link, "%s", ui->toast_title);
    if (ui->toast_title[0] && ui->toast_body[0]) ImGui::Separator();
    if (ui->toast_body[0]) ImGui::TextUnformatted(ui->toast_body);
  }
  // ImGui requires End even when Begin returned false, so it stays outside the if.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

}  // namespace

// Draws one frame of the menu, or just the toast while the menu is closed. It must run between
// ImGui's NewFrame and Render; without a context it does nothing.
extern "C" void ostrik_runtime_ui_render_imgui(OstrikRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  // A fresh copy for each call, so the touch scaling below does not build up from frame to frame.
  Look th = look_of(launcher_theme_by_name(ui->config.theme));
  if (!ui->open) {
    if (ostrik_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 display = io.DisplaySize;
  if (display.x <= 0 || display.y <= 0) return;

  // Rounds to the nearest alpha step: 0.5 becomes 128. backdrop_dim is expected in 0 to 1, since
  // IM_COL32 does not clamp its arguments.
  const int dim = static_cast<int>(ui->backdrop_dim * 255.0f + 0.5f);
  // The background list is drawn behind ImGui's windows, so this darkens the game and not the
  // menu.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, dim));

  const bool touch = (ui->config.flags & OSTRIK_RUNTIME_UI_FLAG_TOUCH) != 0;
  const float m = std::min(display.x, display.y);
  ImVec2 size;
  float threshold;
  if (touch) {
    // Touch sizes follow the shorter screen side. With m = 1200 a row is 102 high; if the theme's
    // row height is 34, k is 3 and gaps and radii grow threefold with it. The theme's row height
    // must not be zero.
    const float row = std::clamp(0.085f * m, 92.0f, 124.0f);
    const float k = row / th.row_height;
    th.space_sm *= k;
    th.space_md *= k;
    th.space_lg *= k;
    th.radius_sm *= k;
    th.radius_lg *= k;
    th.row_height = row;
    const float margin = std::max(0.025f * m, 20.0f);
    size = ImVec2(display.x - 2 * margin, display.y - 2 * margin);
    threshold = 900.0f;
  } else {
    // Leaves at least 24 on each side: a 1280 x 720 display gives a window of 780 x 672.
    size = ImVec2(std::min(display.x - 48.0f, 780.0f), std::min(display.y - 48.0f, 680.0f));
    threshold = 640.0f;
  }
  const Frame f{ui, th, touch};

  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, th.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_lg, th.space_lg));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(th.space_sm, th.space_sm));
  const float bar = std::max(1.5f * th.space_lg, 30.0f);
  // Desktop pushes the current style value back unchanged, so both modes push the same number of
  // variables and the pop count at the end holds.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, touch ? bar : ImGui::GetStyle().ScrollbarSize);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, touch ? bar : ImGui::GetStyle().GrabMinSize);
  const float op = ui->backdrop_opacity;
  ImGui::PushStyleColor(ImGuiCol_WindowBg, with_alpha(th.background, 0.98f * op * th.background.w));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, with_alpha(th.panel, 0.96f * op * th.panel.w));
  ImGui::PushStyleColor(ImGuiCol_Border, th.border);
  ImGui::PushStyleColor(ImGuiCol_Text, th.text);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, th.text_dim);
  ImGui::PushStyleColor(ImGuiCol_Header, th.hovered);
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, th.panel_alt);
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, th.accent_dark);
  ImGui::PushStyleColor(ImGuiCol_Button, th.frame);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th.hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, th.accent_dark);
  ImGuiWindowFlags wflags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  // The menu handles navigation itself, so ImGui's own is switched off to keep one press from
  // acting twice. It is left on while a text field is being edited.
  if (!ui->editing) wflags |= ImGuiWindowFlags_NoNavInputs;
  if (ImGui::Begin("##ostrik-runtime-ui", nullptr, wflags)) {
    if (touch) {
      // Sets the font scale before anything is measured, because the heights and widths below
      // depend on it. With m = 1200 the target is 43.2, so a base size of 18 gives a scale of 2.4;
      // the scale never goes below 1.
      const float want = std::clamp(0.036f * m, 34.0f, 48.0f);
      const float base = ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * io.FontGlobalScale;
      ImGui::SetWindowFontScale(std::clamp(want / std::max(base, 1.0f), 1.0f, 4.0f));
    }
    ImGui::TextColored(th.link, "%s", ui->config.title ? ui->config.title : "Settings");
    if (ui->config.subtitle && ui->config.subtitle[0]) {
      const float w = ImGui::CalcTextSize(ui->config.subtitle).x;
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - w);
      ImGui::TextDisabled("%s", ui->config.subtitle);
    }
    ImGui::Separator();

    float button_h = 0.0f;
    float footer;
    if (touch) {
      button_h = std::max(0.82f * th.row_height, ImGui::GetFrameHeight());
      footer = 2 * th.space_sm + button_h;
    } else {
      footer = ImGui::GetTextLineHeightWithSpacing() + th.space_lg + 2;
    }
    // Keeps the footer's height free below the panes. The floor of 1 matters on tiny displays,
    // because ImGui reads a child size of zero or less as relative to the remaining space.
    const float body_h = std::max(ImGui::GetContentRegionAvail().y - footer, 1.0f);
    const float win_w = ImGui::GetWindowWidth();
    char title[256];
    ostrik_runtime_ui_page_title(ui, title, sizeof title);
    // Below the threshold there is no room for two panes, so the section list and the page take
    // turns in one child, switched by in_section.
    if (win_w >= threshold) {
      const float left_w = touch ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
      if (korvane::imgui_compat::begin_bordered_child("##sections", ImVec2(left_w, body_h), 0)) draw_sections(f, false);
      // EndChild is called whatever the begin call returned, as ImGui requires for children.
      ImGui::EndChild();
      ImGui::SameLine();
      if (korvane::imgui_compat::begin_bordered_child("##items", ImVec2(0, body_h), 0)) {
        // Back is needed here just inside folders, since the section list stays visible beside the
        // page.
        if (ui->depth > 0 && ImGui::SmallButton("< Back")) ostrik_runtime_ui_leave_folder(ui);
        if (ui->depth > 0) ImGui::SameLine();
        ImGui::TextColored(th.link, "%s", title);
        ImGui::Separator();
        draw_items(f);
      }
      ImGui::EndChild();
    } else {
      if (korvane::imgui_compat::begin_bordered_child("##content", ImVec2(0, body_h), 0)) {
        if (ui->in_section) {
          // One button climbs both levels: when leave_folder returns zero, the section itself is
          // left.
          if (ImGui::SmallButton("< Back") && !ostrik_runtime_ui_leave_folder(ui)) ostrik_runtime_ui_leave_section(ui);
          ImGui::SameLine();
          ImGui::TextUnformatted(title);
          ImGui::Separator();
          draw_items(f);
        } else {
          draw_sections(f, true);
        }
      }
      ImGui::EndChild();
    }

    ImGui::Separator();
    if (touch) {
      ImGui::TextDisabled("Tap a section or setting");
    } else {
      ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->config.select_label ? ui->config.select_label : "Select",
                          ui->config.back_label ? ui->config.back_label : "Back");
    }
    if (ui->status_ticks) {
      ImGui::SameLine();
      ImGui::TextColored(th.link, "%s", ui->status);
      // Counts drawn frames, not time, so 120 ticks last two seconds at 60 frames per second and
      // stand still while the menu is closed.
      --ui->status_ticks;
    }
    float resume_w = ImGui::CalcTextSize("Resume").x + 2 * th.space_lg;
    if (touch) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - resume_w);
    // Closing here does not cut the frame short; End and the pops below still run. A button_h of 0
    // on desktop lets ImGui choose the height.
    if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) ostrik_runtime_ui_close(ui);
  }
  ImGui::End();
  // These counts must match the pushes above, 11 colours and 7 variables, so adding a push means
  // changing them.
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
  if (ostrik_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
}
