// The Mods view: the ROM PATCH card, the packages that failed to load, the
// Features / Installed packages switch and the installed packages with their
// versions, removal and options.
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/pickers.h"
#include "launcher/window/widgets.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The Features tab needs all five callbacks. If one is missing, the page falls back to the package
// list with its own switches and options.
bool has_features(const OstrikLauncherCModProvider* p) {
  return p->feature_count != nullptr && p->feature_at != nullptr && p->feature_option_at != nullptr &&
         p->set_feature_enabled != nullptr && p->set_feature_option != nullptr;
}

// The caller must have checked that package_at is set. The record is zeroed first so that fields
// the provider leaves alone read as empty or 0, and its texts may be used only when this returns
// true.
bool read_package(const OstrikLauncherCModProvider* p, int index, OstrikLauncherCModPackage* out) {
  std::memset(out, 0, sizeof *out);
  if (index < 0 || p->package_at(p->user_data, index, out) == 0) return false;
  mod_terminate(out);
  return true;
}

void draw_load_errors(const OstrikLauncherCModProvider* p, const LauncherTheme& theme) {
  if (p->load_error_count == nullptr || p->load_error_at == nullptr) return;
  const int n = p->load_error_count(p->user_data);
  if (n < 1) return;
  char header[128];
  // The count is part of the header's label and so of its ImGui id. When the number changes, the
  // header counts as a new one and starts open again. Translations must keep the single %d.
  std::snprintf(header, sizeof header,
                T(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
  if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s",
                        T("These are not installed. Fix the manifest and restart, or run: trellpak validate <path>"));
    OstrikLauncherCModDiagnostic d;
    for (int i = 0; i < n; ++i) {
      std::memset(&d, 0, sizeof d);
      // A record that cannot be read is skipped, so fewer entries than the header's count may
      // appear.
      if (p->load_error_at(p->user_data, i, &d) == 0) continue;
      mod_terminate(&d);
      ImGui::TextColored(v4(theme.warn), "%s", d.message);
      if (d.subject[0] != '\0') ImGui::TextUnformatted(d.subject);
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
  }
  ImGui::Separator();
  ImGui::Spacing();
}

void draw_package_option(LauncherModel* m, const OstrikLauncherCModPackage& pkg, const OstrikLauncherCModOption& o) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // The option widgets use fixed ids such as "##text" and "##integer". The option's id on the
  // stack keeps them apart, and with them the edit state that is stored under those ids.
  ImGui::PushID(o.id);
  char value[128];
  const bool changed = draw_mod_option_control(o, [&](int i, OstrikLauncherCModChoice* c) {
    return p->package_option_choice_at != nullptr && p->package_option_choice_at(p->user_data, &pkg, &o, i, c) != 0;
  }, value);
  // A missing setter is reported like a refusal. The options are read from the provider on each
  // frame, so its own value decides what is drawn next.
  if (changed && (p->set_package_option == nullptr || p->set_package_option(p->user_data, &pkg, &o, value) == 0)) {
    mod_note_error(m);
  }
  ImGui::PopID();
}

// Draws the right-hand pane for one package. With features set, the enable box and the options are
// left out, and only the description, version choice and removal remain.
void draw_package_detail(LauncherModel* m, const LauncherTheme& theme, const OstrikLauncherCModPackage& pkg,
                         bool features) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  ImGui::TextColored(v4(theme.link), "%s", pkg.name);
  ImGui::SameLine();
  ImGui::TextDisabled("%s", pkg.version);
  if (pkg.authors[0] != '\0') draw_linkified_mod_author(pkg.authors, pkg.author_links, pkg.author_link_count, theme);
  if (pkg.description[0] != '\0') {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(pkg.description);
    ImGui::PopTextWrapPos();
  }
  if (pkg.source_url[0] != '\0') {
    ImGui::TextDisabled("%s", T("Source: "));
    ImGui::SameLine(0, 0);
    korvane::imgui_compat::link_text(pkg.source_label[0] != '\0' ? pkg.source_label : T("Project page"),
                                     pkg.source_url, v4(theme.link));
  }
  if (pkg.license[0] != '\0') ImGui::TextDisabled(T("License: %s"), pkg.license);
  ImGui::Spacing();
  // Records whether the line already holds a control. SameLine is called only then; otherwise the
  // first control would be pulled up beside the text above it.
  bool row = false;
  if (!features) {
    bool enabled = pkg.enabled != 0;
    if (ImGui::Checkbox(T("Enabled"), &enabled)) {
      if (p->set_package_enabled == nullptr || p->set_package_enabled(p->user_data, &pkg, enabled ? 1 : 0) == 0) {
        mod_note_error(m);
      }
    }
    row = true;
  }
  // With fewer than two installed versions there is nothing to switch between, so the box is not
  // shown.
  if (p->package_version_count != nullptr && p->package_version_at != nullptr && p->select_package_version != nullptr &&
      p->package_version_count(p->user_data, &pkg) >= 2) {
    if (row) ImGui::SameLine();
    row = true;
    ImGui::SetNextItemWidth(170);
    if (ImGui::BeginCombo("##mod_version", pkg.version)) {
      const int n = p->package_version_count(p->user_data, &pkg);
      OstrikLauncherCModVersion v;
      for (int i = 0; i < n; ++i) {
        std::memset(&v, 0, sizeof v);
        if (p->package_version_at(p->user_data, &pkg, i, &v) == 0) continue;
        mod_terminate(&v);
        ImGui::PushID(i);
        // The selection call is made only on a click, and its result matters only when it fails.
        if (ImGui::Selectable(v.version, v.current != 0) && p->select_package_version(p->user_data, &pkg, &v) == 0) {
          mod_note_error(m);
        }
        if (v.current != 0) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select an installed version (rollback)"));
  }
  if (pkg.removable != 0) {
    if (row) ImGui::SameLine();
    if (ImGui::Button(T("Remove"))) ImGui::OpenPopup(T("Remove mod package?"));
  }
  // Stands outside the button's branch because the dialog has to be submitted on each frame it is
  // open, not just the one with the click. The title is also its id, so it must be the same text
  // as in OpenPopup, at the same level of the id stack.
  if (ImGui::BeginPopupModal(T("Remove mod package?"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ImGui::Text(T("Remove %s %s from this installation?"), pkg.name, pkg.version);
    ImGui::PopTextWrapPos();
    if (ImGui::Button(T("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(T("Remove"), ImVec2(110, 0))) {
      if (p->remove_package != nullptr && p->remove_package(p->user_data, &pkg, pkg.version) != 0) {
        // Moves the selection to the entry before the removed one, from 3 to 2 for instance, and
        // leaves 0 alone. The record in pkg is the caller's own copy, so the rest of this frame
        // can still read it.
        if (m->mod_selected > 0) --m->mod_selected;
      } else {
        mod_note_error(m);
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::Separator();
  if (features || pkg.option_count < 1 || p->package_option_at == nullptr) return;
  OstrikLauncherCModOption o;
  char section[96] = {};
  bool first = true;
  for (int i = 0; i < pkg.option_count; ++i) {
    std::memset(&o, 0, sizeof o);
    if (p->package_option_at(p->user_data, &pkg, i, &o) == 0) continue;
    mod_terminate(&o);
    if (m->mod_search[0] != '\0') {
      // The search function takes a package, so the option's texts are put into a copy of one. The
      // id and authors stay the package's: a query that matches those shows its whole option list,
      // while one that matches only the package's name hides options that do not contain it
      // themselves.
      OstrikLauncherCModPackage probe = pkg;
      std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
      std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description, o.section);
      if (!mod_text_matches(m->mod_search, probe)) continue;
    }
    // The first flag is needed because section starts out empty, and an option without a section
    // would otherwise get no "General" heading. Only the previously shown option is compared, so
    // sections in the order A, B, A give three headings.
    if (first || std::strcmp(o.section, section) != 0) {
      ImGui::Spacing();
      ImGui::TextColored(v4(theme.accent), "%s", o.section[0] != '\0' ? o.section : T("General"));
      ImGui::Separator();
      std::snprintf(section, sizeof section, "%s", o.section);
      first = false;
    }
    draw_package_option(m, pkg, o);
  }
}

// Where the page began: what a callback that throws leaves open is closed
// back to this.
struct Depth {
  int windows, colors, vars, ids, wraps, widths, disabled;
  // Must be called while the page's own window is current, because the id, wrap and item width
  // stacks belong to the window and the others to the whole context.
  static Depth now() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* w = g.CurrentWindow;
    return {g.CurrentWindowStack.Size, g.ColorStack.Size, g.StyleVarStack.Size, w->IDStack.Size,
            w->DC.TextWrapPosStack.Size, w->DC.ItemWidthStack.Size, g.DisabledStackSize};
  }
  // Windows are closed first, because each has its own id, wrap and width stacks and only the
  // innermost one is current. Popping before that would act on the wrong window.
  void restore() const {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    while (g.CurrentWindowStack.Size > windows) {
      // Closes what is still open inside the current window, since ImGui expects that to be
      // balanced before the window itself ends.
      ImGui::ErrorCheckEndWindowRecover(nullptr);
      if ((g.CurrentWindow->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
          (g.CurrentWindow->Flags & ImGuiWindowFlags_Popup) == 0) {
        // ImGui requires child windows to be ended with EndChild and others with End. Popups are
        // ended with End, even when they carry the child flag.
        ImGui::EndChild();
      } else {
        ImGui::End();
      }
    }
    // Read only after the loop, when the window the page began in is current again.
    ImGuiWindow* w = g.CurrentWindow;
    while (g.DisabledStackSize > disabled) ImGui::EndDisabled();
    // These two take a count, so one call removes just the surplus; colours pushed before the page
    // began stay in place.
    if (g.ColorStack.Size > colors) ImGui::PopStyleColor(g.ColorStack.Size - colors);
    if (g.StyleVarStack.Size > vars) ImGui::PopStyleVar(g.StyleVarStack.Size - vars);
    while (w->IDStack.Size > ids) ImGui::PopID();
    while (w->DC.TextWrapPosStack.Size > wraps) ImGui::PopTextWrapPos();
    while (w->DC.ItemWidthStack.Size > widths) ImGui::PopItemWidth();
  }
};

void draw_mods_body(LauncherModel* m, const LauncherTheme& theme);

}  // namespace

void draw_rom_patch(LauncherModel* m) {
  if (m->avail_rom_patch == 0 || g_th == nullptr) return;
  const LauncherTheme& theme = *g_th;
  // EndChild below has to run whatever this returns, which is why the card's contents are drawn
  // without a test.
  korvane::imgui_compat::begin_bordered_child("##rom_patch", ImVec2(0, 170), 0);
  eyebrow_tracked(T("ROM PATCH"));
  bool on = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(T("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
  // Moves the two buttons to the right edge: 95 and 70 are their widths and 8 the gap between
  // them. With 600 available, Browse starts at 427.
  ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95.0f - 70.0f - 8.0f);
  if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
    ui_pick_file(m, T("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, T("ROM patches"), [m](const char* path) {
      if (path != nullptr) launcher_model_set_rom_patch(m, path);
    });
  }
  ImGui::SameLine(0, 8);
  // The condition is evaluated once here, and EndDisabled follows unconditionally, so clearing the
  // path inside does not unbalance the pair.
  ImGui::BeginDisabled(m->settings.rom_patch_path[0] == '\0');
  if (ImGui::Button(T("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  ImGui::EndDisabled();
  char shown[384];
  // Read after the Clear button, so the text below follows the path as it stands at this point of
  // the frame.
  const bool set = m->settings.rom_patch_path[0] != '\0';
  elide_left(set ? m->settings.rom_patch_path : T("No patch selected"), ImGui::GetContentRegionAvail().x, shown,
             sizeof shown);
  ImGui::TextDisabled("%s", shown);
  // The line may show a shortened path, so the tooltip gives the full one.
  if (set && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
  if (m->rom_patch_note != nullptr && m->rom_patch_note[0] != '\0') {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(m->rom_patch_note);
    ImGui::PopTextWrapPos();
  }
  if (m->rom_patch_status[0] != '\0') ImGui::TextColored(v4(theme.accent), "%s", m->rom_patch_status);
  ImGui::EndChild();
  // Adds space below the card only when there is a mod provider, and so a package page to separate
  // it from.
  if (m->mod_provider != nullptr) ImGui::Dummy(ImVec2(0, 8));
}

void draw_mod_packages(LauncherModel* m) {
  if (m->mod_provider == nullptr || g_th == nullptr) return;
  // Taken before the try block, so that the handlers can compare against the state from before any
  // drawing.
  const Depth depth = Depth::now();
  try {
    // Provider callbacks run inside this call and may throw in the middle of a child window or
    // popup. Both handlers first close what was left open, as ImGui needs balanced stacks to
    // finish the frame, and then put the reason in mod_status, which the package list shows when
    // it is next drawn.
    draw_mods_body(m, *g_th);
  } catch (const std::exception& e) {
    depth.restore();
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                  e.what() != nullptr && e.what()[0] != '\0' ? e.what() : T("The mod operation failed."));
  } catch (...) {
    depth.restore();
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s", T("The mod preparation callback raised an exception."));
  }
}

namespace {

void draw_mods_body(LauncherModel* m, const LauncherTheme& theme) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // Comes before the callback checks below, so load failures are shown even when the provider
  // cannot list packages.
  draw_load_errors(p, theme);
  const bool features = has_features(p);
  if (features) {
    if (ImGui::RadioButton(T("Features"), m->mods_tab == 0)) m->mods_tab = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(T("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
    ImGui::Spacing();
    // Any value other than 1 shows the features, so an unexpected one still leads to a usable tab.
    if (m->mods_tab != 1) {
      draw_mod_features(m, theme);
      return;
    }
  } else {
    // Without the feature callbacks there is no switch to draw, and the stored tab is set to the
    // one that is really shown.
    m->mods_tab = 1;
  }
  if (p->package_count == nullptr || p->package_at == nullptr) return;

  const char* ext = p->package_extension != nullptr && p->package_extension[0] != '\0' ? p->package_extension
                                                                                        : ".trellpak";
  char install[96];
  std::snprintf(install, sizeof install, "%s %s", T("Install"), ext);
  if (ImGui::Button(install)) mod_install_package(m);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
  if (m->mod_status[0] != '\0') {
    ImGui::SameLine();
    ImGui::TextColored(v4(theme.warn), "%s", m->mod_status);
  }
  ImGui::Spacing();

  const int n = p->package_count(p->user_data);
  korvane::imgui_compat::begin_bordered_child("##mod_list", ImVec2(300, 0), 0);
  OstrikLauncherCModPackage pkg;
  int first_listed = -1;
  bool selected_listed = false;
  bool drew = false;
  for (int i = 0; i < n; ++i) {
    // Entries that cannot be read or are not to be listed are skipped, but i stays the provider's
    // index. mod_selected holds that index, not the row's position on screen.
    if (!read_package(p, i, &pkg) || launcher_mod_package_listed(p, pkg.name) == 0) continue;
    if (first_listed < 0) first_listed = i;
    if (i == m->mod_selected) selected_listed = true;
    if (!mod_text_matches(m->mod_search, pkg)) continue;
    char label[196];
    // The enabled state is added only when packages are switched as a whole; with features, each
    // feature has its own switch.
    if (features) {
      std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
    } else {
      std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                    T(pkg.enabled != 0 ? "[enabled]" : "[disabled]"));
    }
    // The label already holds the package's name and version, but the index keeps the row ids
    // distinct if two entries have the same text.
    ImGui::PushID(i);
    if (ImGui::Selectable(label, i == m->mod_selected, 0, ImVec2(0, 52))) m->mod_selected = i;
    if (pkg.warning != 0) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(v4(theme.warn), "%s", pkg.warning_text);
      ImGui::PopTextWrapPos();
    }
    ImGui::PopID();
    drew = true;
  }
  // Covers both an empty list and a search that matches nothing.
  if (!drew) ImGui::TextDisabled("%s", T("No matching packages."));
  if (!selected_listed && first_listed >= 0) {
    m->mod_selected = first_listed;
    selected_listed = true;
  }
  ImGui::EndChild();
  ImGui::SameLine();
  korvane::imgui_compat::begin_bordered_child("##mod_detail", ImVec2(0, 0), 0);
  // The record is read again because pkg still holds whichever entry the loop above read last, not
  // the selected one. The checks are repeated so that a stale index leads to the hint below.
  if (selected_listed && read_package(p, m->mod_selected, &pkg) && launcher_mod_package_listed(p, pkg.name) != 0) {
    draw_package_detail(m, theme, pkg, features);
  } else {
    ImGui::TextDisabled("%s", T("Install or select a package to configure it."));
  }
  // Ends the detail pane for both branches, since the child was begun before the choice between
  // them.
  ImGui::EndChild();
}

}  // namespace
