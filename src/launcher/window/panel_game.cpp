// The Dashboard's game card: picture, verdict, file rows, Browse and the
// picker fallback, the BIOS notice, errors, the MSU-1 offer and the save row.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/panels.h"
#include "launcher/window/pickers.h"

using namespace launcher_panels;

// Draws the game card and picks the file patterns its Browse button offers. The card is built from
// top to bottom: picture, verdict for a cartridge or a disc, file rows, Browse, then the notices
// and save row that apply. The picture comes first but takes what room is left over, so its height
// rests on an estimate of the blocks drawn after it. State lives in the model and in the window
// and picker globals. A chosen file reaches the model through a callback, either during the click
// or in a later frame.
void game_picker_patterns(const LauncherModel* model, const char* const** patterns, int* count, const char** description) {
  *patterns = nullptr;
  *count = 0;
  *description = nullptr;
  if (model->rom_patterns != nullptr && model->rom_pattern_count > 0) {
    *patterns = model->rom_patterns;
    *count = model->rom_pattern_count;
    *description = model->rom_filter_description;
  } else if (model->profile != nullptr && model->profile->rom_patterns != nullptr &&
             model->profile->rom_pattern_count > 0) {
    *patterns = model->profile->rom_patterns;
    *count = model->profile->rom_pattern_count;
    *description = model->profile->rom_pattern_description;
  }
}

namespace {

const char* noun_of(const LauncherModel* model) {
  return model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
}

bool disc_console(const LauncherModel* model) { return model->profile != nullptr && model->profile->disc_based == 1; }


// Gives the number to print after the noun, with 0 meaning none. A single disc, no selection (a
// negative index) or a number below 1 all give 0, so a one-disc game reads "Browse For ROM" rather
// than "Browse For ROM 1".
int numbered_disc(LauncherModel* model) {
  if (launcher_model_disc_count(model) < 2) return 0;
  const int sel = launcher_model_disc_selected(model);
  if (sel < 0) return 0;
  const int n = launcher_model_disc_number(model, sel);
  return n >= 1 ? n : 0;
}

// Adds up the height of what panel_game_draw puts below the picture, so that draw_picture can size
// itself before any of it exists. The numbers are rough layout heights: a disc console with two
// discs and a save file gives 318 + 62 + 96 = 476. A block added to the card, or made taller,
// needs its share here, or the picture takes room that block needs.
float below_picture_estimate(LauncherModel* model) {
  float h = disc_console(model) ? 318.0f : 198.0f;
  if (launcher_model_disc_count(model) >= 2) h += 62;
  if (model->avail_save_file != 0) h += 96;
  if (model->password_text_path != nullptr || model->password_record_path != nullptr) h += 96;
  if (model->bios_required != nullptr && launcher_model_bios_missing(model) != 0) h += 110;
  if (model->msu1_patch_offer != 0) h += 198;
  if (g_native_picker_failed || launcher_native_file_picker_available() == 0) h += 84;
  if (model->error_text[0] != '\0') {
    // The error is measured instead of guessed, as its height depends on how it wraps at the
    // card's present width; this is why the function must run inside the card.
    h += ImGui::CalcTextSize(model->error_text, nullptr, false, ImGui::GetContentRegionAvail().x).y +
         ImGui::GetStyle().ItemSpacing.y;
  }
  return h;
}

// Paints a plain cartridge from rectangles for a game without a cover. Everything goes to the draw
// list, which leaves the layout cursor alone, so the caller must reserve the space itself.
void draw_cartridge(const LauncherTheme& theme, float pic_h) {
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = std::min(avail, 0.72f * pic_h);
  const ImVec2 c = ImGui::GetCursorScreenPos();
  const ImVec2 a(c.x + (avail - w) * 0.5f, c.y);
  const ImVec2 b(a.x + w, a.y + pic_h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, u32(theme.panel2), 6);
  dl->AddRect(a, b, u32(theme.border), 6, 0, 1);
  const float E = 0.52f * w;
  const float lx = a.x + (w - E) * 0.5f;
  const float ly = a.y + (pic_h - 1.04f * E) * 0.5f;
  const ImVec2 la(lx, ly);
  const ImVec2 lb(lx + E, ly + 1.04f * E);
  dl->AddRectFilled(la, lb, u32(theme.accent_dark), 0.1f * E);
  // Three bars, each 0.12 E wide, straddle the label's top edge. They cover 0.20 to 0.32, 0.44 to
  // 0.56 and 0.68 to 0.80 of its width, which leaves equal margins at the sides.
  for (const float off : {0.2f, 0.44f, 0.68f}) {
    dl->AddRectFilled(ImVec2(lx + off * E, ly - 0.052f * E), ImVec2(lx + (off + 0.12f) * E, ly + 0.104f * E),
                      u32(theme.accent), 0.03f * E);
  }
  dl->AddRectFilled(ImVec2(la.x + 0.16f * E, la.y + 0.312f * E), ImVec2(lb.x - 0.16f * E, lb.y - 0.1664f * E),
                    u32(theme.panel), 0.04f * E);
}

void draw_picture(LauncherModel* model, const LauncherTheme& theme) {
  // The room is the visible card height less its padding and the estimate, capped at 368. With 600
  // visible, padding 12 and an estimate of 198 that is 600 - 24 - 198 = 378, so the cap applies;
  // with 500 visible it is 278.
  const float pic_h = std::min(g_game_visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y -
                                   below_picture_estimate(model),
                               368.0f);
  // Below 96 the picture is dropped altogether, with its gap, which also covers a negative result
  // when the other blocks already overfill the card.
  if (pic_h < 96.0f) return;
  const float avail = ImGui::GetContentRegionAvail().x;
  const LauncherTexture& cover = launcher_window_textures().boxart;
  ImVec2 size(avail, pic_h);
  if (cover.id != 0 && cover.width > 0 && cover.height > 0) {
    // Fit by height first, then by width if that comes out too wide, keeping the proportions. A
    // 400 x 300 cover at a height of 300 wants a width of 400; with 320 available it becomes 320 x
    // 240.
    float w = pic_h * static_cast<float>(cover.width) / static_cast<float>(cover.height);
    float h = pic_h;
    if (w > avail) {
      w = avail;
      h = avail * static_cast<float>(cover.height) / static_cast<float>(cover.width);
    }
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec2 a(c.x + (avail - w) * 0.5f, c.y);
    const ImVec2 b(a.x + w, a.y + h);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(korvane::imgui_compat::texture_id(cover.id), a, b, ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, 4);
    dl->AddRect(a, b, u32(theme.border), 4, 0, 1);
    // A cover limited by width is shorter than pic_h, so the reserved height follows it and leaves
    // no empty band beneath.
    size = ImVec2(avail, h);
  } else {
    draw_cartridge(theme, pic_h);
  }
  // Draw-list shapes take no layout space; this dummy item moves the cursor past them.
  ImGui::Dummy(size);
  gap(10);
}

void draw_verdict_line(LauncherModel* model, const LauncherTheme& theme) {
  const bool verified = model->rom_selected != 0 && launcher_model_rom_verified(model) != 0;
  char line[64];
  // The form is translated before the noun goes in, so a translation has to keep its single %s.
  const char* form = model->rom_selected == 0 ? "No %s loaded" : verified ? "%s verified" : "%s not recognized";
  std::snprintf(line, sizeof line, T(form), noun_of(model));
  // The width allows one line height for the mark and 6 for the gap that SameLine uses below;
  // clamping at zero keeps a line wider than the card at the left edge.
  const float w = ImGui::CalcTextSize(line).x + ImGui::GetTextLineHeight() + 6.0f;
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - w) * 0.5f));
  state_mark(verified, theme);
  ImGui::SameLine(0, 6);
  colored(verified ? theme.ok : theme.warn, line);
}

void set_rom_from(LauncherModel* model, const char* path) {
  if (path != nullptr) launcher_model_set_rom(model, path);
}

void draw_browse(LauncherModel* model, const LauncherTheme& theme) {
  const char* noun = noun_of(model);
  const int disc = numbered_disc(model);
  const bool sbi = model->cb_disc_sbi != nullptr;
  char label[48];
  if (disc > 0) {
    std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), noun, disc);
  } else {
    std::snprintf(label, sizeof label, "%s %s", T("Browse For"), noun);
  }
  if (sbi) std::strncat(label, " / SBI", sizeof label - std::strlen(label) - 1);
  const char* const* patterns = nullptr;
  int count = 0;
  const char* description = nullptr;
  game_picker_patterns(model, &patterns, &count, &description);
  if (ImGui::Button(label, ImVec2(ImGui::GetContentRegionAvail().x, 34))) {
    char title[64];
    if (disc > 0) {
      std::snprintf(title, sizeof title, "Select %s %d", noun, disc);
    } else {
      std::snprintf(title, sizeof title, "Select %s%s", noun, sbi ? " / SBI" : "");
    }
    request_rom_picker(model, title, patterns, count, description, false);
  }
  // Read after the button, so a failure during this very click already shows the fallback in the
  // same frame.
  const bool failed = g_native_picker_failed;
  if (!failed && launcher_native_file_picker_available() != 0) return;
  // The desktop's dialog could not serve: the built-in browser instead.
  colored(theme.dim, T(failed ? "The desktop file picker could not run."
                               : "No desktop file picker (zenity/kdialog) found."));
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "%s %s (built-in)", T("Browse For"), noun);
  if (ImGui::Button(fallback, ImVec2(ImGui::GetContentRegionAvail().x, 28))) {
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", noun);
    PickRequest r;
    rom_pick_request(&r, model, title, patterns, count, description, false);
    // The callback runs in a later frame and holds a bare pointer, so the model has to outlive the
    // open browser.
    r.on_done = [model](const char* path) { set_rom_from(model, path); };
    open_builtin_picker(model, std::move(r));
  }
}

void draw_msu1_offer(LauncherModel* model, const LauncherTheme& theme) {
  gap(10);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(theme.panel2));
  ImGui::PushStyleColor(ImGuiCol_Border, v4(theme.warn));
  begin_bordered_card("msu1_patch_block", ImGui::GetContentRegionAvail().x);
  colored(theme.warn, T("MSU-1 patch available"));
  colored_wrapped(theme.dim, model->msu1_hint != nullptr && model->msu1_hint[0] != '\0'
                                 ? model->msu1_hint
                                 : T("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                     "original is never modified)?"));
  gap(8);
  if (ImGui::Button(T("Patch ROM"), ImVec2(ImGui::GetContentRegionAvail().x, 32))) {
    launcher_model_apply_msu1_patch(model);
  }
  gap(theme.space[0]);
  if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(ImGui::GetContentRegionAvail().x, 32))) {
    launcher_model_skip_msu1_patch(model);
  }
  end_bordered_card();
  ImGui::PopStyleColor(2);
}

}  // namespace

// Draws the disc verdict with its icon, the disc chooser and the checklist at the width the caller
// gives, so another page can reuse it. Codes 1, 2 and 3 are good, good with warnings and failed;
// any other code reads as not recognized, and the code is looked at only once a ROM is selected.
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float w) {
  const LauncherWindowTextures& tex = launcher_window_textures();
  const char* headline = "No disc selected";
  LauncherColor colour = theme.dim;
  const LauncherTexture* icon = &tex.verdict_none;
  const bool have = model->rom_selected != 0;
  if (have) {
    switch (model->disc_verdict) {
      case 1:
        headline = "Disc verified", colour = theme.ok, icon = &tex.verdict_ok;
        break;
      case 2:
        headline = "Disc verified (warnings)", colour = theme.warn, icon = &tex.verdict_warn;
        break;
      case 3:
        headline = "Disc verification failed", colour = LauncherColor{0.945f, 0.322f, 0.322f, 1.0f};
        icon = &tex.verdict_bad;
        break;
      default:
        headline = "Disc not recognized", colour = theme.warn, icon = &tex.verdict_none;
        break;
    }
  }
  headline = T(headline);
  const float d = 1.35f * ImGui::GetTextLineHeight();
  // The texture must have an id and a height before the division below. A 64 x 32 icon at d = 20
  // is drawn 40 wide; without a texture the slot is a square of d.
  const bool icon_loaded = icon->id != 0 && icon->height > 0;
  const float iw = icon_loaded ? d * static_cast<float>(icon->width) / static_cast<float>(icon->height) : d;
  const float total = iw + 6.0f + ImGui::CalcTextSize(headline).x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - total) * 0.5f));
  if (icon_loaded) {
    ImGui::Image(korvane::imgui_compat::texture_id(icon->id), ImVec2(iw, d));
  } else if (have) {
    state_mark(model->disc_verdict == 1, theme);
  } else {
    ImGui::Dummy(ImVec2(d, d));
  }
  ImGui::SameLine(0, 6);
  colored(colour, headline);
  gap(8);

  const int discs = launcher_model_disc_count(model);
  if (discs >= 2) {
    colored(theme.dim, T("Disc Selection"));
    gap(4);
    const int sel = launcher_model_disc_selected(model);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(model, sel) : "")) {
      for (int i = 0; i < discs; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_model_disc_label(model, i), i == sel)) launcher_model_select_disc(model, i);
        if (i == sel) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    gap(10);
  }

  // The host's check record: recognised = ISO header matches, verdict_detail
  // = SBI state, extra = track count, netplay_ready = tracks match.
  const LauncherDiscCheck& dc = model->disc_check;
  const char* dash = "\xE2\x80\x94";
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                            std::max(ImGui::CalcTextSize(T("ISO header")).x + 18.0f, 96.0f));
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    if (have) {
      kv_row("Serial", dc.serial[0] != '\0' ? dc.serial : dash, theme, true, dc.serial[0] != '\0');
      kv_row("Region", dc.region[0] != '\0' ? dc.region : dash, theme, true, dc.region[0] != '\0');
      kv_row("ISO header", T(dc.recognised != 0 ? "OK" : "Mismatch"), theme, true, dc.recognised != 0);
      const int sbi = dc.verdict_detail;
      // The SBI state has three readings: 2 is present, 1 is missing and 0 does not apply. Both
      // row flags are off for 0, as in the rows drawn without a disc.
      kv_row("SBI File", T(sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A"), theme, sbi != 0, sbi == 2);
      if (model->avail_netplay != 0) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", dc.extra);
        // A positive count is shown as a number. Otherwise the row appears with a dash only if the
        // host left a note; with neither there is no Tracks row.
        if (dc.extra > 0) {
          kv_row("Tracks", tracks, theme, true, dc.netplay_ready != 0);
        } else if (model->netplay_disc_note[0] != '\0') {
          kv_row("Tracks", dash, theme, true, dc.netplay_ready != 0);
        }
      }
    } else {
      kv_row("Serial", dash, theme, false, false);
      kv_row("Region", dash, theme, false, false);
      kv_row("ISO header", dash, theme, false, false);
      kv_row("SBI File", dash, theme, false, false);
    }
    ImGui::EndTable();
  }
  if (have && model->avail_netplay != 0 && model->netplay_disc_note[0] != '\0' && dc.netplay_ready == 0) {
    gap(4);
    // The wrap position is measured from the window's left edge, not from the cursor, so the width
    // is added to the cursor's x.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    colored(theme.warn, model->netplay_disc_note);
    ImGui::PopTextWrapPos();
  }
}

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme_ptr) {
  const LauncherTheme& theme = *theme_ptr;
  if (!begin_bordered_card("game", 0, g_game_fill_h)) {
    end_bordered_card();
    return;
  }
  draw_picture(model, theme);
  if (disc_console(model)) {
    draw_verdict_block(model, theme, ImGui::GetContentRegionAvail().x);
  } else {
    draw_verdict_line(model, theme);
  }
  gap(10);
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    // A disc console already has a Region row in its checklist, so the subtitle is shown for the
    // others only.
    if (!disc_console(model) && model->subtitle != nullptr && model->subtitle[0] != '\0') {
      kv_row("Region", model->subtitle, theme, false, false);
    }
    kv_row("File", model->rom_display_name, theme, false, false);
    ImGui::EndTable();
  }
  gap(12);
  draw_browse(model, theme);
  if (model->bios_required != nullptr && launcher_model_bios_missing(model) != 0) {
    gap(10);
    ImGui::PushTextWrapPos(0.0f);
    char notice[192];
    std::snprintf(notice, sizeof notice, "%s %s", model->bios_required, T("required"));
    colored(theme.warn, notice);
    if (model->bios_message[0] != '\0') colored(theme.dim, model->bios_message);
    colored(theme.dim, T("Select it in Settings > System."));
    ImGui::PopTextWrapPos();
  }
  if (model->error_text[0] != '\0') colored_wrapped(theme.warn, model->error_text);
  if (model->msu1_patch_offer == 1) draw_msu1_offer(model, theme);
  // The separator belongs to the save row, so both wait for a save file or a password path;
  // below_picture_estimate counts the same conditions and must change with them.
  if (model->avail_save_file != 0 || model->password_text_path != nullptr || model->password_record_path != nullptr) {
    gap(8);
    ImGui::PushStyleColor(ImGuiCol_Separator, v4(theme.border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    gap(6);
    draw_save_row(model, theme);
  }
  end_bordered_card();
}
