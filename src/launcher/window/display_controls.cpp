// The DISPLAY and AUDIO card bodies: one row per option the host offers,
// each passing the user's choice to the model's setter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_profiles.h"
#include "launcher/window/layout.h"
#include "launcher/window/panel_common.h"
#include "launcher/window/pickers.h"
#include "launcher/window/settings_panels.h"
#include "launcher/window/widgets.h"

using namespace launcher_panels;

namespace launcher_panels {
// Each entry pairs the value stored in the settings with its label. The callers in this file pass
// the entry count as a plain number (6, 3 and 5), so a change in a table's length has to be
// repeated there.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kRunAheadChoices[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
}  // namespace launcher_panels

namespace {

// Starts a row with a dim label and leaves the cursor where a control of width w ends at the right
// edge. With 400 units left and w = 150 the cursor moves 250 further. In a narrow card the gap
// never drops below theme.space[2], so the control may run past the edge but will not cover the
// label.
void label_row(const LauncherTheme& theme, const char* label, float w) {
  ImGui::AlignTextToFramePadding();
  colored(theme.dim, T(label));
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space[2], ImGui::GetContentRegionAvail().x - w));
}

// Explains the item drawn just before the call, so nothing else may be drawn in between. The hover
// test comes first, and launcher_window_tooltip_due then decides whether the tooltip is shown yet.
// Pass when_disabled for controls that can be greyed out, as ImGui otherwise reports them as not
// hovered.
void tip(const char* text, bool when_disabled = false) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0) &&
      launcher_window_tooltip_due(ImGui::GetItemID(), false)) {
    // Going through "%s" keeps percent signs in the text from being read as format codes.
    ImGui::SetTooltip("%s", text);
  }
}

// Returns true on the frame the box is clicked, not the box's new state. The local copy takes
// ImGui's change and is dropped, so the setting changes only when the caller invokes the model's
// toggle. A ticked box that is clicked therefore returns true, just as an empty one does.
bool checkbox_row(const LauncherTheme& theme, const char* label, const char* id, bool value) {
  // A checkbox without a visible label is a square one frame high, so that height is also the
  // width to reserve. It relies on the callers' ids starting with "##".
  label_row(theme, label, ImGui::GetFrameHeight());
  bool v = value;
  return ImGui::Checkbox(id, &v);
}

// A row whose button shows the current value and, in most callers, steps to the next one when
// pressed.
bool button_row(const LauncherTheme& theme, const char* label, const char* id, const char* text, float w) {
  label_row(theme, label, w);
  // ImGui derives a button's identity from its text, and here that text is the value. Without this
  // ID two rows that both read "Off" would clash, and a button would change identity whenever its
  // value did.
  ImGui::PushID(id);
  const bool pressed = ImGui::Button(T(text), ImVec2(w, 30));
  ImGui::PopID();
  return pressed;
}

// tip() sets no wrap width, so the newlines inside these texts decide how wide each tooltip
// becomes.
constexpr const char* kTipRenderThread =
    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
    "glitches. Applies at next launch.";
constexpr const char* kTipPresentThread =
    "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
    "thread. Applies at next launch.";
constexpr const char* kTipSmoothMotion =
    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame of "
    "delay. Needs Render thread. Applies at next launch.";
constexpr const char* kTipFrameBlend =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
constexpr const char* kTipRunAhead =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
    "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
    "netplay,\nwhere a peer's input cannot be predicted.";
// For the plain VSync checkbox, which has no Adaptive state to explain; kTipVsyncFull goes with
// the three-way list.
constexpr const char* kTipVsyncBasic =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
    "the game fast.";
constexpr const char* kTipVsyncFull =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
    "fast.";
constexpr const char* kTipInternalRes =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other players are "
    "unaffected.";
constexpr const char* kTipSupersampling =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
constexpr const char* kTipDynamicRes =
    "Steps down when the game misses frame budgets, then returns to full resolution when there is room.";
constexpr const char* kTipPerspective =
    "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
    "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are "
    "left alone.";
constexpr const char* kTipScanlines =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
constexpr const char* kTipRewind =
    "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots in "
    "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that immediately.";
constexpr const char* kTipRewindBuffer =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
    "state.\nTakes effect on the next launch.";
constexpr const char* kTipRewindInterval =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is "
    "sparser.\nTakes effect on the next launch.";

void quality_rows(LauncherModel* model, const LauncherTheme& theme) {
  // Runs before anything here reads quality_preset, so the row shows the state this call leaves
  // behind.
  launcher_model_quality_track(model);
  OstrikLauncherCSettings& s = model->settings;
  label_row(theme, "Graphics preset", 150);
  ImGui::SetNextItemWidth(90);
  // Preset 0 means none is chosen yet and shows as "Detected"; 1 to 4 are the real presets and 5
  // is Custom.
  const char* preview = s.quality_preset == 0 ? T("Detected") : T(launcher_model_quality_label(s.quality_preset));
  if (ImGui::BeginCombo("##quality_preset", preview)) {
    for (int i = 1; i <= 4; ++i) {
      // Bit i - 1 of the mask stands for preset i. A mask of 5, binary 101, offers presets 1 and 3
      // and leaves out 2 and 4.
      if ((model->quality_preset_mask & (1u << (i - 1))) == 0) continue;
      char label[96];
      // The preset that detection suggested is marked in the list, even while another one is
      // selected. snprintf cuts a long translation to fit the buffer instead of overrunning it.
      if (i == model->quality_detected) {
        std::snprintf(label, sizeof label, "%s (%s)", T(launcher_model_quality_label(i)), T("detected"));
      } else {
        std::snprintf(label, sizeof label, "%s", T(launcher_model_quality_label(i)));
      }
      ImGui::PushID(i);
      if (ImGui::Selectable(label, i == s.quality_preset)) launcher_model_quality_select(model, i);
      ImGui::PopID();
    }
    // Custom is listed only while it is in force, and disabled, because it results from changing
    // single options and cannot be picked.
    if (s.quality_preset == 5) ImGui::Selectable(T("Custom"), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  tip(T("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\nyour "
        "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame runs "
        "late."));
  ImGui::SameLine(0, theme.space[1]);
  // Detection needs the host's callback. Without it the button stays visible but greyed out, and
  // its tooltip still appears because tip() is told to accept a disabled item.
  ImGui::BeginDisabled(model->cb_quality_detect == nullptr);
  if (ImGui::Button(T("Re-detect"), ImVec2(92, 0))) launcher_model_quality_redetect(model);
  ImGui::EndDisabled();
  tip(T("Detect this computer again and apply the preset it suits."), true);
  if (model->quality_detect_text != nullptr && model->quality_detect_text[0] != '\0') {
    char line[320];
    // The preset name is put in front only for a detected value from 1 to 4; anything else shows
    // the detection text alone.
    if (model->quality_detected >= 1 && model->quality_detected <= 4) {
      std::snprintf(line, sizeof line, "%s %s: %s", T("Detected"), T(launcher_model_quality_label(model->quality_detected)),
                    model->quality_detect_text);
    } else {
      std::snprintf(line, sizeof line, "%s", model->quality_detect_text);
    }
    colored_wrapped(theme.dim, line);
    // Names the preset the custom settings started from, provided that one was recorded. The line
    // buffer can be reused because the text above has already been drawn.
    if (s.quality_preset == 5 && s.quality_last_preset >= 1 && s.quality_last_preset <= 4) {
      std::snprintf(line, sizeof line, "%s %s", T("Custom, based on"), T(launcher_model_quality_label(s.quality_last_preset)));
      colored_wrapped(theme.dim, line);
    }
  }
}

void window_scale_row(LauncherModel* model, const LauncherTheme& theme) {
  // The setter runs on every frame, not just after a pick, since settings_combo_row hands back the
  // current value when nothing was chosen. A stored scale below 1 is raised first, so 0 shows as
  // 1x and reaches the setter as 1.
  launcher_model_set_scale(model, settings_combo_row("Window scale", theme, "##window_scale", kScaleChoices, 6,
                                                     std::max(model->settings.window_scale, 1)));
}

void integer_scale_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model->avail_integer_scale == 0) return;
  if (checkbox_row(theme, "Integer scaling", "##intscale", model->settings.integer_scale != 0)) {
    launcher_model_toggle_integer_scale(model);
  }
}

void fullscreen_layout_aspect(LauncherModel* model, const LauncherTheme& theme) {
  // Like the window scale, this passes a value to the setter each frame, but without any limit: a
  // value outside the table is handed back as it came.
  launcher_model_set_fullscreen(model, settings_combo_row("Fullscreen", theme, "##fullscreen", kFullscreenChoices, 3,
                                                          model->settings.fullscreen));
  // The count is tested first, so the button is not even drawn when the host has no layouts to
  // step through.
  if (model->display_layout_count > 0 &&
      button_row(theme, "Screen layout", "screen_layout", launcher_model_display_layout_label(model), 180)) {
    launcher_model_cycle_display_layout(model);
  }
  draw_aspect_row(model, theme);
}

void linear_filter_row(LauncherModel* model, const LauncherTheme& theme) {
  if (checkbox_row(theme, "Linear filtering", "##filter", model->settings.linear_filtering != 0)) {
    launcher_model_toggle_filter(model);
  }
}

void affine_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model->avail_affine_filter != 0 &&
      checkbox_row(theme, "Affine background smoothing", "##affine_filter", model->settings.affine_filter != 0)) {
    launcher_model_toggle_affine_filter(model);
  }
}

void frame_blend_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model->avail_frame_blend == 0) return;
  if (checkbox_row(theme, "Frame blending", "##frame_blend", model->settings.frame_blend != 0)) {
    launcher_model_toggle_frame_blend(model);
  }
  // Stays directly after the checkbox row, whose box is the item this tooltip belongs to.
  tip(kTipFrameBlend);
}

void run_ahead_row(LauncherModel* model, const LauncherTheme& theme) {
  if (model->avail_run_ahead == 0) return;
  launcher_model_set_run_ahead(
      model, settings_combo_row("Run-ahead", theme, "##run_ahead", kRunAheadChoices, 5, model->settings.run_ahead));
  tip(kTipRunAhead);
}

// Finishes a row that the caller has begun: it continues on the same line with the shortened
// folder and a Browse button. An empty dir shows empty_text instead, and set receives the folder
// the user picks.
void folder_row(LauncherModel* model, const LauncherTheme& theme, const char* dir, const char* empty_text,
                const char* picker_title, void (*set)(LauncherModel*, const char*)) {
  ImGui::SameLine(0, 14);
  char cut[192];
  // Room for the 78-wide button and a gap is taken off before shortening. With 400 units left and
  // a gap of 8 the path gets 314. The lower limit of 50 keeps the width positive in a narrow card.
  colored(theme.dim, elide_left(dir[0] != '\0' ? dir : T(empty_text),
                                std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - theme.space[1]), cut,
                                sizeof cut));
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
  // Several rows have a button reading "Browse", so the picker title tells them apart for ImGui.
  // Two folder rows must not share a title.
  ImGui::PushID(picker_title);
  if (ImGui::Button(T("Browse"), ImVec2(78, 30))) {
    // The model pointer and the setter are captured by value, so the callback depends on nothing
    // from this stack frame. A null path means no folder was chosen, and the old one is kept.
    ui_pick_folder(model, picker_title, [model, set](const char* path) {
      if (path != nullptr) set(model, path);
    });
  }
  ImGui::PopID();
}

// The short list of rows, drawn when display_full_set() finds none of the larger options. Optional
// rows test their own availability, and the order of the calls is the order on screen.
void basic_set(LauncherModel* model, const LauncherTheme& theme) {
  OstrikLauncherCSettings& s = model->settings;
  window_scale_row(model, theme);
  if (launcher_model_render_pipeline_offered(model) != 0) {
    label_row(theme, "Render thread", 150);
    bool v = s.render_thread != 0;
    // The three pipeline options are written straight into the settings as 0 or 1, without a model
    // setter. The local v is loaded again before each box.
    if (ImGui::Checkbox("##render_thread", &v)) s.render_thread = v ? 1 : 0;
    tip(kTipRenderThread);
    // Asked after the Render thread box, so switching that box enables or greys out the two
    // dependents in the same frame. Their stored values are left alone while they are disabled.
    const bool children = launcher_model_render_pipeline_children_enabled(model) != 0;
    ImGui::BeginDisabled(!children);
    label_row(theme, "Present thread", 150);
    v = s.present_thread != 0;
    if (ImGui::Checkbox("##present_thread", &v)) s.present_thread = v ? 1 : 0;
    tip(kTipPresentThread, true);
    label_row(theme, "Smooth motion", 150);
    v = s.smooth_motion != 0;
    if (ImGui::Checkbox("##frame_generation", &v)) s.smooth_motion = v ? 1 : 0;
    tip(kTipSmoothMotion, true);
    ImGui::EndDisabled();
  }
  fullscreen_layout_aspect(model, theme);
  integer_scale_row(model, theme);
  // The scaling filter button takes the place of the linear filtering box; the two are never shown
  // together.
  if (model->avail_sharp_filter != 0) {
    if (button_row(theme, "Scaling filter", "scaling_filter", launcher_model_scaling_filter_label(model), 180)) {
      launcher_model_cycle_scaling_filter(model);
    }
  } else {
    linear_filter_row(model, theme);
  }
  affine_row(model, theme);
  frame_blend_row(model, theme);
  run_ahead_row(model, theme);
  if (model->avail_vsync != 0) {
    // Only the value 2 means off, so the box is ticked for every other value, including 3, which
    // the full list calls Adaptive.
    if (checkbox_row(theme, "VSync", "##vsync", s.vsync != 2)) launcher_model_toggle_vsync(model);
    tip(kTipVsyncBasic);
  }
  draw_shader_row(model, theme);
  if (model->avail_hdpack != 0) {
    bool v = s.hdpack != 0;
    if (ImGui::Checkbox(T("HD texture pack"), &v)) launcher_model_toggle_hdpack(model);
    // folder_row begins with SameLine, so it has to follow the checkbox directly to share its
    // line.
    folder_row(model, theme, s.hdpack_dir, "(not set)", "Select HD pack folder (contains hires.txt)",
               launcher_model_set_hdpack_dir);
  }
}

// The last component of a folder, a trailing separator kept with it.
const char* last_component(const char* dir) {
  const char* best = dir;
  for (const char* p = dir; *p != '\0'; ++p) {
    // A separator counts only if something follows it. In "packs/hd/" the first slash moves the
    // result to "hd/" and the last one is ignored, where otherwise the result would be empty. Both
    // slash styles are accepted, and a name without a separator comes back whole. The result
    // points into dir, so it lives only as long as dir does.
    if ((*p == '/' || *p == '\\') && p[1] != '\0') best = p + 1;
  }
  return best;
}

// The long list of rows, used once the host offers at least one option that only this list draws.
// Several rows depend on a setting changed further up, such as the renderer, and read it again at
// their own turn, so moving a row can delay its reaction by a frame.
void full_set(LauncherModel* model, const LauncherTheme& theme) {
  OstrikLauncherCSettings& s = model->settings;
  if (model->avail_window_size != 0) {
    if (button_row(theme, "Window size", "window_size", launcher_model_window_size_label(model), 150)) {
      launcher_model_cycle_window_size(model);
    }
  } else {
    window_scale_row(model, theme);
  }
  integer_scale_row(model, theme);
  if (launcher_model_renderer_offered(model) != 0) {
    label_row(theme, "Renderer", 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##renderer", T(launcher_model_renderer_label(model)))) {
      const int n = launcher_model_renderer_count(model);
      for (int i = 0; i < n; ++i) {
        const char* label = launcher_model_renderer_label_at(model, i);
        // Entries without a label are skipped, but i still counts them, so the index given to the
        // setter is the renderer's own and not its place in the visible list.
        if (label == nullptr || label[0] == '\0') continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(T(label), i == s.renderer_index)) launcher_model_set_renderer(model, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // Repeats the current choice in a tooltip, since a long renderer name may not fit the 150-wide
    // box.
    tip(T(launcher_model_renderer_label(model)));
    const char* note = launcher_model_renderer_note(model);
    if (note != nullptr && note[0] != '\0') colored(theme.dim, T(note));
  }
  if (launcher_model_internal_resolution_offered(model) != 0) {
    label_row(theme, "Internal resolution", 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##internal_resolution", T(launcher_model_internal_resolution_label(model)))) {
      const int n = launcher_model_internal_resolution_count(model);
      const int cur = launcher_model_internal_resolution_index(model);
      for (int i = 0; i < n; ++i) {
        const char* label = launcher_model_internal_resolution_label_at(model, i);
        if (label == nullptr || label[0] == '\0') continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(T(label), i == cur)) launcher_model_set_internal_resolution(model, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tip(T(kTipInternalRes));
    const char* note = launcher_model_internal_resolution_note(model);
    if (note != nullptr && note[0] != '\0') colored_wrapped(theme.dim, T(note));
  } else if (model->avail_internal_res != 0) {
    if (button_row(theme, "Supersampling", "supersampling", launcher_model_supersampling_label(model), 150)) {
      launcher_model_cycle_supersampling(model);
    }
    tip(kTipSupersampling);
  }
  // Shown only for renderer index 1, and not while the internal resolution is 1. The choice itself
  // stays stored when the row disappears.
  if (model->avail_dynamic_resolution != 0 && s.renderer_index == 1 && s.internal_resolution != 1) {
    label_row(theme, "Dynamic resolution", 150);
    bool v = s.dynamic_resolution != 0;
    if (ImGui::Checkbox("##dynamic_resolution", &v)) s.dynamic_resolution = v ? 1 : 0;
    tip(kTipDynamicRes);
    if (s.dynamic_resolution != 0) {
      label_row(theme, "Lowest resolution", 150);
      ImGui::SetNextItemWidth(150);
      const int m = s.dynamic_resolution_min;
      // Any minimum other than 1, 1080 and 1440 is shown as 720p. A stored 0 reads "720p" and
      // stays 0 until the user picks an entry.
      const char* preview = m == 1 ? "Native" : m == 1080 ? "1080p" : m == 1440 ? "1440p" : "720p";
      if (ImGui::BeginCombo("##dynamic_resolution_min", T(preview))) {
        const struct {
          int value;
          const char* label;
        } items[4] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}};
        for (const auto& it : items) {
          // Applies the same fallback as the preview, so the highlighted entry and the text in the
          // closed box agree: with a stored 0, the 720p entry is the one selected.
          const bool sel = it.value == 720 ? (m != 1 && m != 1080 && m != 1440) : m == it.value;
          if (ImGui::Selectable(T(it.label), sel)) s.dynamic_resolution_min = it.value;
        }
        ImGui::EndCombo();
      }
    }
  }
  fullscreen_layout_aspect(model, theme);
  // One filter row is drawn out of three possible ones: the scaling filter comes first, then the
  // texture filter, and linear filtering is what remains when neither is available.
  if (model->avail_sharp_filter != 0) {
    if (button_row(theme, "Scaling filter", "scaling_filter", launcher_model_scaling_filter_label(model), 150)) {
      launcher_model_cycle_scaling_filter(model);
    }
  } else if (model->avail_texture_filter != 0) {
    if (button_row(theme, "Texture filtering", "texture_filter", launcher_model_texture_filter_label(model), 150)) {
      launcher_model_toggle_texture_filter(model);
    }
  } else {
    linear_filter_row(model, theme);
  }
  frame_blend_row(model, theme);
  if (model->avail_aa != 0 && button_row(theme, "Antialiasing", "antialiasing", launcher_model_aa_label(model), 150)) {
    launcher_model_cycle_aa(model);
  }
  if (model->avail_fmv_filter != 0) {
    // With antialiasing offered but set to 0, video filtering has no say. The button then reads
    // "Nearest" and is disabled, while the stored filter is untouched and shows again once
    // antialiasing is back on.
    const bool hard = model->avail_aa != 0 && s.antialias == 0;
    ImGui::BeginDisabled(hard);
    if (button_row(theme, "FMV filtering", "fmv_filter", hard ? "Nearest" : launcher_model_fmv_filter_label(model),
                   150)) {
      launcher_model_cycle_fmv_filter(model);
    }
    ImGui::EndDisabled();
    // The button is still the last item after EndDisabled, which draws nothing, so the explanation
    // attaches to it.
    if (hard) tip("Antialiasing is off, so video is presented with hard pixels.", true);
  }
  affine_row(model, theme);
  draw_shader_row(model, theme);
  if (model->avail_perspective != 0) {
    if (checkbox_row(theme, "Perspective textures (no delay)", "##persptex", s.perspective_texturing != 0)) {
      launcher_model_toggle_perspective_texturing(model);
    }
    tip(kTipPerspective);
  }
  if (model->avail_screen_kind != 0 &&
      button_row(theme, "Screen model", "screen_kind", launcher_model_screen_kind_label(model), 220)) {
    launcher_model_cycle_screen_kind(model);
  }
  if (model->avail_scanlines != 0) {
    // These two rows keep their control right behind the label instead of using label_row, which
    // would push it to the right edge.
    ImGui::AlignTextToFramePadding();
    colored(theme.dim, T("Scanlines"));
    ImGui::SameLine(0, theme.space[2]);
    bool v = s.scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &v)) launcher_model_toggle_scanlines(model);
    tip(kTipScanlines);
    // Read after the checkbox, so the slider can appear in the same frame as the tick if the
    // toggle has updated the setting.
    if (s.scanlines != 0) {
      ImGui::AlignTextToFramePadding();
      colored(theme.dim, T("Scanline strength"));
      ImGui::SameLine(0, theme.space[2]);
      ImGui::PushID("scanline_strength");
      ImGui::SetNextItemWidth(150);
      int pct = launcher_model_scanline_strength_pct(model);
      // SliderInt returns true while the value is being dragged, so the setter is called for each
      // change and not just on release. The range starts at 1; switching scanlines off is the
      // checkbox's job.
      if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) {
        launcher_model_set_scanline_strength_pct(model, pct);
      }
      ImGui::PopID();
    }
  }
  // Renderer index 0 gets no interpolation rows at all, and the target rate shows only while
  // interpolation is on.
  if (model->avail_frame_interp != 0 && s.renderer_index != 0) {
    if (checkbox_row(theme, "Frame interpolation", "##fi", s.frame_interp != 0)) launcher_model_toggle_frame_interp(model);
    if (s.frame_interp != 0 &&
        button_row(theme, "Presentation target", "interp_fps", launcher_model_interp_fps_label(model), 150)) {
      launcher_model_cycle_interp_fps(model);
    }
  }
  if (model->avail_vsync != 0) {
    label_row(theme, "VSync", 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##vsync_mode", T(launcher_model_vsync_label(model)))) {
      // The list runs Off, On, Adaptive, while the stored values are 2, 1 and 3, so position and
      // value must not be mixed up. With any other stored value no entry is highlighted.
      if (ImGui::Selectable(T("Off"), s.vsync == 2)) launcher_model_set_vsync(model, 2);
      if (ImGui::Selectable(T("On"), s.vsync == 1)) launcher_model_set_vsync(model, 1);
      if (ImGui::Selectable(T("Adaptive"), s.vsync == 3)) launcher_model_set_vsync(model, 3);
      ImGui::EndCombo();
    }
    tip(kTipVsyncFull);
  }
  if (model->avail_skip_fmv != 0 && checkbox_row(theme, "Skip FMVs", "##skipfmv", s.skip_fmv != 0)) {
    launcher_model_toggle_skip_fmv(model);
  }
  if (model->avail_rewind != 0) {
    if (checkbox_row(theme, "Rewind", "##rewind_enabled", s.rewind_enabled != 0)) {
      launcher_model_toggle_rewind_enabled(model);
    }
    tip(kTipRewind);
    // The two rows stay visible while rewind is off, so the user can see what it would offer, and
    // their tooltips are told to work on disabled buttons. BeginDisabled and EndDisabled must stay
    // paired around both.
    ImGui::BeginDisabled(s.rewind_enabled == 0);
    if (button_row(theme, "Rewind buffer", "rewind_depth", launcher_model_rewind_depth_label(model), 150)) {
      launcher_model_cycle_rewind_depth(model);
    }
    tip(kTipRewindBuffer, true);
    if (button_row(theme, "Rewind interval", "rewind_interval", launcher_model_rewind_interval_label(model), 150)) {
      launcher_model_cycle_rewind_interval(model);
    }
    tip(kTipRewindInterval, true);
    ImGui::EndDisabled();
  }
  // Drawn through the same helper as in basic_set, only at a later place in the list.
  run_ahead_row(model, theme);
  if (model->avail_hdpack != 0) {
    bool v = s.hdpack != 0;
    if (ImGui::Checkbox(T("HD textures"), &v)) launcher_model_toggle_hdpack(model);
    ImGui::SameLine(0, 14);
    char cut[192];
    // Only the folder's own name is shown here, so the whole path is offered as a tooltip on the
    // text. This version has no Browse button, unlike the row in basic_set.
    colored(theme.dim, elide_left(s.hdpack_dir[0] != '\0' ? last_component(s.hdpack_dir) : T("(none selected)"),
                                  ImGui::GetContentRegionAvail().x, cut, sizeof cut));
    if (s.hdpack_dir[0] != '\0' && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.hdpack_dir);
  }
}

}  // namespace

// Finds the label for a stored value; the first match wins. An unknown value gives an empty string
// and not null, so callers can test the first character directly. The returned text belongs to the
// table and must not be freed or changed.
const char* launcher_panels::settings_choice_preview(const SettingsChoice* table, int count, int current) {
  for (int i = 0; i < count; ++i) {
    if (table[i].value == current) return table[i].label;
  }
  return "";
}

// Draws a labelled drop-down and returns the value to store: the picked one on the frame of the
// click, otherwise current unchanged. Callers can therefore pass the result to a setter without
// checking for a change. The table holds values, not positions, so they need not start at 0 or be
// consecutive.
int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id, const SettingsChoice* table,
                       int count, int current) {
  label_row(theme, label, 150);
  ImGui::SetNextItemWidth(150);
  int result = current;
  const char* preview = settings_choice_preview(table, count, current);
  // A value missing from the table leaves the closed box blank. With the fullscreen table and a
  // stored 7 nothing is highlighted, and 7 is returned until the user picks an entry.
  if (ImGui::BeginCombo(id, preview[0] != '\0' ? T(preview) : "")) {
    for (int i = 0; i < count; ++i) {
      // The index keeps entries apart for ImGui even if a translation gives two of them the same
      // text.
      ImGui::PushID(i);
      if (ImGui::Selectable(T(table[i].label), table[i].value == current)) result = table[i].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return result;
}

// Draws the aspect button if the host supplies either a list of labels or a mask, and nothing at
// all otherwise. It is not limited to this file's anonymous namespace, and both row sets reach it
// through fullscreen_layout_aspect.
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme) {
  const bool list = model->aspect_labels != nullptr && model->aspect_count > 0;
  if (!list && model->aspect_mask == 0) return;
  float w = 180;
  // The tag's width and its gap of 8 are added to the button's 180, so that button and tag
  // together end at the right edge. The same 8 is used when the tag is placed.
  if (model->aspect_labels_given != 0) w += ImGui::CalcTextSize("EXPERIMENTAL").x + 8;
  ImGui::AlignTextToFramePadding();
  // A caption from the host is shown as given; only the built-in one is translated.
  colored(theme.dim, model->aspect_caption != nullptr && model->aspect_caption[0] != '\0' ? model->aspect_caption
                                                                                          : T("Aspect ratio"));
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space[2], ImGui::GetContentRegionAvail().x - w));
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_model_aspect_label(model), ImVec2(180, 30))) launcher_model_cycle_aspect(model);
  ImGui::PopID();
  if (model->aspect_labels_given != 0) {
    ImGui::SameLine(0, 8);
    colored(theme.warn, "EXPERIMENTAL");
  }
  if (model->aspect_tooltip != nullptr && model->aspect_tooltip[0] != '\0') tip(model->aspect_tooltip);
}

// Decides between the two row sets: one option from this list is enough for the full one. Options
// both sets can draw, such as VSync, run-ahead or frame blending, are left out on purpose of the
// test, as they do not need it. A new row that only full_set draws needs its flag here, or a host
// offering nothing else would get the basic set without it.
bool launcher_panels::display_full_set(const LauncherModel* m) {
  return m->avail_window_size != 0 || launcher_model_renderer_offered(m) != 0 || m->avail_internal_res != 0 ||
         m->avail_aa != 0 || m->avail_texture_filter != 0 || m->avail_fmv_filter != 0 || m->avail_screen_kind != 0 ||
         m->avail_scanlines != 0 || m->avail_frame_interp != 0 || m->avail_skip_fmv != 0 ||
         m->avail_perspective != 0 || m->avail_rewind != 0;
}

// Tells whether the host offers optional display rows beyond the plain ones. The two aspect
// conditions repeat the test at the top of draw_aspect_row, so a change to one belongs in the
// other as well.
bool video_card_grows(const LauncherModel* m) {
  return display_full_set(m) || (m->aspect_labels != nullptr && m->aspect_count > 0) || m->aspect_mask != 0 ||
         m->avail_shader != 0 || m->avail_sharp_filter != 0 || m->avail_affine_filter != 0 ||
         m->avail_frame_blend != 0 || m->avail_vsync != 0 || m->avail_run_ahead != 0 ||
         m->display_layout_count > 0 || m->avail_integer_scale != 0 || m->avail_hdpack != 0;
}

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme) {
  eyebrow_tracked(T("DISPLAY"));
  // The preset comes first because it drives the options below it.
  if (launcher_model_quality_offered(model) != 0) quality_rows(model, theme);
  if (display_full_set(model)) {
    full_set(model, theme);
  } else {
    basic_set(model, theme);
  }
}

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme) {
  OstrikLauncherCSettings& s = model->settings;
  eyebrow_tracked(T("AUDIO"));
  // The row is left out only when a profile exists and fixes the rate; a null profile counts as
  // free to choose. The null test has to come first.
  if (model->profile == nullptr || model->profile->fixed_sample_rate == 0) {
    if (button_row(theme, "Sample rate", "freq", launcher_model_freq_label(model), 150)) launcher_model_cycle_freq(model);
  }
  // The 150 is the exact width of the control: two buttons of 32, a number field of 74 and two
  // gaps of 6.
  label_row(theme, "Volume", 150);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(model, -5);
  ImGui::SameLine(0, 6);
  char vol[16];
  // The percent sign is passed as an argument, so a volume of 80 prints as "80%".
  std::snprintf(vol, sizeof vol, "%d%s", s.volume, "%");
  const float x = ImGui::GetCursorPosX();
  // Centres the number in its field: a text 30 wide starts (74 - 30) / 2 = 22 units in.
  ImGui::SetCursorPosX(x + (74 - ImGui::CalcTextSize(vol).x) * 0.5f);
  ImGui::TextUnformatted(vol);
  // The position counts from the field's left edge rather than the end of the text, so the plus
  // button stays put when the number goes from 95% to 100%.
  ImGui::SameLine(x + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_volume_delta(model, 5);
  ImGui::PopID();
  if (model->audio_devices != nullptr && model->audio_device_count > 0) {
    ImGui::AlignTextToFramePadding();
    colored(theme.dim, T("Output device"));
    ImGui::SameLine(0, theme.space[2]);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##audiodev", T(launcher_model_audio_device_label(model)))) {
      // An empty stored name stands for the system default, and picking this entry passes null to
      // the setter.
      if (ImGui::Selectable(T("(system default)"), s.audio_device[0] == '\0')) {
        launcher_model_set_audio_device(model, nullptr);
      }
      for (int i = 0; i < model->audio_device_count; ++i) {
        const char* name = model->audio_devices[i];
        // Nameless entries are skipped; an empty name would also look the same as the system
        // default.
        if (name == nullptr || name[0] == '\0') continue;
        ImGui::PushID(i);
        // Devices are matched by name, not by index, so the choice holds if the list's order
        // changes. The names are shown untranslated. If the stored device is not in the list, no
        // entry is highlighted.
        if (ImGui::Selectable(name, std::strcmp(name, s.audio_device) == 0)) launcher_model_set_audio_device(model, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (model->avail_spu_hq != 0 && checkbox_row(theme, "High-quality SPU", "##spuhq", s.spu_hq != 0)) {
    launcher_model_toggle_spu_hq(model);
  }
  if (model->avail_msu1 != 0) {
    bool v = s.msu1_enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &v)) launcher_model_toggle_msu1(model);
    if (model->msu1_hint != nullptr && model->msu1_hint[0] != '\0') {
      ImGui::SameLine(0, 6);
      colored(theme.accent, "(?)");
      if (ImGui::IsItemHovered()) {
        // Built by hand instead of through tip(), because the hint comes from the host at any
        // length and needs the wrap width of 360.
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(model->msu1_hint);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    // Continues on the line of the checkbox, or of the hint mark when there is one.
    folder_row(model, theme, s.msu1_dir, "(not set)", "Select MSU-1 music folder", launcher_model_set_msu1_dir);
  }
  // The language row sits in the audio card under its own heading, and both vanish when the host
  // offers no languages.
  if (model->language_count > 0) {
    gap(6);
    eyebrow_tracked(T("LOCALIZATION"));
    if (button_row(theme, "Language", "language", launcher_model_language_label(model), 150)) {
      launcher_model_cycle_language(model);
    }
  }
}
