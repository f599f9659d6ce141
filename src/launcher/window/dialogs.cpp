// The launcher's modal dialogs outside netplay. Each belongs to a model flag:
// the popup is opened again from its flag every frame and closes once an
// operation has cleared it, so the flag is the one source of truth.
#include <cstring>

#include "launcher/controls/launcher_controls.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/netplay/launcher_netplay.h"
#include "launcher/window/layout.h"
#include "launcher/window/pickers.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Moves the layout down by h without drawing anything; the zero width keeps it from widening a
// dialog that sizes itself to its contents.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Pushes and pops the text colour around one item, so the colour cannot leak into whatever is
// drawn next. The text is taken as it is, so callers translate it first where that is wanted.
void colored(const LauncherColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A fixed wrap width: wrapping at the edge of a window that sizes itself to
// its contents makes a tall first frame, and the dialog would be centred on
// that height.
void wrapped(const char* text) {
  // The wrap position is measured from the window's left edge, so the cursor's x is added to get
  // 420 units of text from where the text starts.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// Must come directly before the Begin call it is meant for, since ImGui applies it to the next
// window only. The 0.5, 0.5 pivot puts the window's middle, not its corner, on the viewport's
// centre, whatever size the window turns out to have.
void centre_next(ImGuiCond cond) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), cond,
                          ImVec2(0.5f, 0.5f));
}

// Steps 1 to 3 of every flag dialog; true when its body is to be drawn.
bool begin_flag_dialog(bool flag, const char* title) {
  // Asking again every frame is fine: ImGui keeps a popup that is already open under the same
  // title. The title is also the popup's ID, so this call and BeginPopupModal must get the same
  // string.
  if (flag) ImGui::OpenPopup(title);
  // Appearing places the dialog only when it shows up, so the user can drag it afterwards without
  // it jumping back.
  centre_next(ImGuiCond_Appearing);
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Call this only after begin_flag_dialog returned true, and pass the flag as it stands after the
// buttons ran. A flag read before them would keep the popup open for another frame. Closing has to
// happen before EndPopup, while this popup is still the current one.
void end_flag_dialog(bool flag) {
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The first button of both BIOS dialogs: enabled with preparation, or with a
// game file and a disc-preparation callback; the tooltip names what is missing.
bool bios_first_button(const LauncherModel* model) {
  // Preparation alone is enough to enable the button. Without it both a game file and one of the
  // two callbacks are needed: a selected disc with neither callback leaves the button greyed out.
  const bool prepare = launcher_model_bios_prepare_available(model) != 0;
  const bool has_rom = model->rom_selected != 0 && model->rom_path[0] != '\0';
  const bool has_cb = model->cb_prepare_disc != nullptr || model->cb_prepare_disc_ex != nullptr;
  const bool enabled = prepare || (has_rom && has_cb);
  const char* label = prepare ? launcher_model_bios_prepare_button(model) : T("Generate & rebuild\xE2\x80\xA6");
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label, ImVec2(200, 32));
  ImGui::EndDisabled();
  // A disabled item does not count as hovered by default, so the flag is needed for the tooltip to
  // appear at all. The absent callback is reported before the absent disc, because choosing a disc
  // would not enable the button in that case.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const char* why = !has_cb    ? T("Generate is unavailable (project/SDK not found).\nLaunch from Quillon, or run the "
                                     "game from its source tree (src/current).")
                      : !has_rom ? T("Select a disc image first")
                                 : T("Generate is unavailable.");
    ImGui::SetTooltip("%s", why);
  }
  // The caller starts the operation. This function takes a const model and reports the click,
  // which lets the two dialogs react to the same button with different model calls.
  return enabled && clicked;
}

// Shared text part of both BIOS dialogs. When preparation is available the model's own note
// replaces fallback_text, matching the label chosen in bios_first_button. The path picks between
// two labels, and a pending model message is added below in the warning colour. The caller draws
// the buttons afterwards, outside the wrap set here.
void bios_dialog_body(const LauncherModel* model, const LauncherTheme& theme, float wrap, const char* fallback_text,
                      const char* selection_label, const char* openbios_label, const char* path) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(launcher_model_bios_prepare_available(model) != 0 ? launcher_model_bios_prepare_note(model)
                                                                          : T(fallback_text));
  gap(8);
  if (path[0] != '\0') {
    colored(theme.dim, T(selection_label));
    ImGui::TextUnformatted(path);
  } else {
    colored(theme.dim, T(openbios_label));
  }
  if (model->bios_message[0] != '\0') {
    gap(6);
    colored(theme.warn, model->bios_message);
  }
  ImGui::PopTextWrapPos();
  gap(12);
}

void draw_switch_bios(LauncherModel* model, const LauncherTheme& theme) {
  if (!begin_flag_dialog(model->confirm_bios_switch != 0, "Switch BIOS?")) return;
  bios_dialog_body(model, theme, 420,
                   "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                   "BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never "
                   "need this \xE2\x80\x94 use Use OpenBIOS instead.",
                   "Selected:", "Selected: OpenBIOS", model->bios_pending_path);
  if (bios_first_button(model)) launcher_model_bios_confirm_accept(model);
  ImGui::SameLine();
  if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) {
    // The pending switch is cancelled before the new request goes in, so the request has the last
    // word on the model's state. The dialog then closes or stays according to the flag read at the
    // end.
    launcher_model_bios_confirm_cancel(model);
    launcher_model_request_bios_path(model, "");
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_confirm_cancel(model);
  end_flag_dialog(model->confirm_bios_switch != 0);
}

void draw_bios_play_prompt(LauncherModel* model, const LauncherTheme& theme) {
  if (!begin_flag_dialog(model->bios_play_prompt != 0, "BIOS not ready to Play")) return;
  // This dialog shows the BIOS path already stored in the settings, where the switch dialog shows
  // the pending one.
  bios_dialog_body(model, theme, 440,
                   "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                   "and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                   "selection.",
                   "Current selection:", "Current selection: OpenBIOS", model->settings.bios_path);
  if (bios_first_button(model)) launcher_model_bios_play_generate(model);
  ImGui::SameLine();
  if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(model);
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) launcher_model_bios_play_cancel(model);
  end_flag_dialog(model->bios_play_prompt != 0);
}

// Texts and button width that set the two FMV dialogs apart. The title doubles as the popup ID and
// is used untranslated; the other texts go through T() when drawn, so they are stored here in
// their source wording.
struct FmvDialog {
  const char* title;
  const char* text;
  const char* warning;
  const char* note;
  const char* accept;
  float accept_w;
};

constexpr FmvDialog kPgo = {
    "Optimize FMV Playback?",
    "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \xE2\x80\x94 "
    "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; "
    "the setup wizard is not run.",
    "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches.",
    "Each peer may run this independently for rollback netplay. Digests must still match.",
    "Start training",
    160,
};

constexpr FmvDialog kFmvTiming = {
    "Apply FMV Timing Opt?",
    "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does not "
    "disable load-delay and does not run PGO training.",
    "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
    "Both peers need the same load_charge_batch setting for matching rollback digests.",
    "Generate & rebuild",
    180,
};

// Draws either FMV dialog from its table. The flag comes in by value and serves only to open the
// popup; accept and cancel are the model calls behind the two buttons. The table must be kPgo or
// kFmvTiming itself, not a copy, because its address decides which flag is read at the end.
void draw_fmv_dialog(LauncherModel* model, const LauncherTheme& theme, const FmvDialog& d, uint8_t flag,
                     void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
  if (!begin_flag_dialog(flag != 0, d.title)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextUnformatted(T(d.text));
  gap(8);
  colored(theme.warn, T(d.warning));
  gap(6);
  colored(theme.dim, T(d.note));
  ImGui::PopTextWrapPos();
  gap(12);
  if (ImGui::Button(T(d.accept), ImVec2(d.accept_w, 32))) accept(model);
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) cancel(model);
  // The operations changed the flag in place; read it again.
  end_flag_dialog((&d == &kPgo ? model->confirm_pgo : model->confirm_fmv_timing) != 0);
}

void draw_picker_dialog(LauncherModel* model, const LauncherTheme& theme) {
  // The picker can also belong to the wizard, and then this modal stays out of the way. Its state
  // lives in g_picker rather than in a model flag, so the flag helpers are not used.
  if (!g_picker.open || g_picker.in_wizard) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  centre_next(ImGuiCond_Always);
  // The width is fixed at 720, while a height of 0 lets ImGui fit the contents. As the height can
  // change with them, the window is centred again on every frame.
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
  }
}

void draw_skip_launcher(LauncherModel* model) {
  if (model->confirm_skip_launcher != 0) ImGui::OpenPopup("Skip the launcher on boot?");
  centre_next(ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Skip the launcher on boot?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Only hosts with the settings table read "SkipLauncher"; this game's seam
  // reads skip_launcher in [Launcher].
  const bool settings_table = model->profile == &kSystemProfileSnes;
  wrapped(T(settings_table ? "The launcher will no longer appear - the game boots straight in. Run with "
                             "\"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back."
                           : "The launcher will no longer appear - the game boots straight in. Run with "
                             "\"--launcher\" or set \"skip_launcher = 0\" in the [Launcher] section of config.ini to "
                             "bring it back."));
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    // The model call comes first and the popup is closed by hand, because this dialog does not go
    // through end_flag_dialog.
    launcher_model_skip_cancel(model);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) {
    launcher_model_skip_confirm(model);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_restore_defaults(LauncherModel* model) {
  if (model->confirm_restore_defaults != 0) ImGui::OpenPopup("Restore default settings?");
  centre_next(ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Restore default settings?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  wrapped(T("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
            "are not changed."));
  ImGui::Spacing();
  if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
    launcher_model_cancel_restore_defaults(model);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) {
    launcher_model_restore_defaults(model);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Call once per frame, after the flags have been set. The dialogs here are siblings on one popup
// level, where ImGui holds a single popup, so the flags are meant to be raised one at a time.
void draw_launcher_dialogs(LauncherModel* model, const LauncherTheme& theme) {
  draw_switch_bios(model, theme);
  draw_bios_play_prompt(model, theme);
  draw_fmv_dialog(model, theme, kPgo, model->confirm_pgo, launcher_model_pgo_confirm_accept,
                  launcher_model_pgo_confirm_cancel);
  draw_fmv_dialog(model, theme, kFmvTiming, model->confirm_fmv_timing, launcher_model_fmv_timing_confirm_accept,
                  launcher_model_fmv_timing_confirm_cancel);
  draw_picker_dialog(model, theme);
  draw_skip_launcher(model);
  np_draw_window_dialogs(model, theme);
  draw_restore_defaults(model);
}
