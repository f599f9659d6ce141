// The Mods page's Features tab: the install and "Disable all" row, the
// searchable grouped list, and the selected feature's details, files,
// diagnostics and options.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/mod_preparation.h"
#include "launcher/window/mods_page.h"

namespace {

// Each frame draw_mod_features rebuilds the tab from the mod provider. collect reads every feature
// into file-scope vectors, filters and sorts them and settles which one is selected; draw_list
// then shows the rows and draw_detail reads the selected feature again in full. Because those
// vectors are shared, collect has to run before either pane is drawn. Clicks go straight to the
// provider or into the model, and the list shows their effect once a later frame collects again.
// Results and errors of folder and file actions are left in mod_status, which the top row prints.
const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// What the list keeps of a listed feature: its flags and the texts a row and
// the order need, as offsets into one text arena. Each record is read into
// one scratch buffer that stays in cache; the list and the arena keep their
// capacity between frames, so a frame allocates nothing once the provider's
// count has been seen.
struct ListedFeature {
  // The provider's own index, not a position in g_listed. mod_feature_selected holds the same kind
  // of number, so sorting or searching does not move the selection.
  int index;
  // Offsets, not pointers, because g_text may reallocate while later features are still being
  // added.
  uint32_t id, package_id, package_name, package_version, title, group, status;
  int32_t enabled, warning, maturity;
};
OstrikLauncherCModFeature g_scratch;
// Holds the features hidden by the search too, so that an empty list can be told from a search
// without hits.
std::vector<ListedFeature> g_listed;
// Texts lie back to back, each with its terminating NUL.
std::vector<char> g_text;
std::vector<int> g_shown;  // indices into g_listed

// Appends the text with its NUL and returns where it starts. On an empty arena "ab" is kept at 0
// and the next text at 3.
uint32_t keep_text(const char* text) {
  const uint32_t at = static_cast<uint32_t>(g_text.size());
  g_text.insert(g_text.end(), text, text + std::strlen(text) + 1);
  return at;
}

// The pointer is good only until the next keep_text, which may move the arena. The drawing code
// uses it after collect has finished adding.
const char* text_at(uint32_t at) { return g_text.data() + at; }

// The order of `mod_feature_less` over kept texts.
bool listed_less(const ListedFeature& a, const ListedFeature& b) {
  // Group is compared first, which puts rows of one group side by side; draw_list relies on that
  // to print each header once. strcmp orders by byte, so an empty group comes first and "Zoom"
  // goes before "audio".
  for (const auto& [x, y] : {std::pair{a.group, b.group}, std::pair{a.title, b.title},
                              std::pair{a.package_id, b.package_id}, std::pair{a.id, b.id}}) {
    const int c = std::strcmp(text_at(x), text_at(y));
    if (c != 0) return c < 0;
  }
  return false;
}

// Refers to the last item submitted, so it must directly follow the widget it explains.
void tooltip(const char* text) {
  if (ImGui::IsItemHovered() && text != nullptr && text[0] != '\0') ImGui::SetTooltip("%s", text);
}

void wrapped(const char* text, const ImVec4* color = nullptr) {
  if (color != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *color);
  // A wrap position of 0 wraps at the right edge of the window's content. The text is drawn
  // unformatted, so a percent sign in provider text stays literal.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  if (color != nullptr) ImGui::PopStyleColor();
}

// Values other than 1 and 2 have no label. The null result tells draw_detail to leave the badge
// out.
const char* maturity_label(int maturity) {
  return maturity == 1 ? "EXPERIMENTAL" : maturity == 2 ? "DEVELOPER" : nullptr;
}

// Covers the same two values as maturity_label, so a badge and its explanation appear together.
const char* maturity_text(int maturity) {
  if (maturity == 1) {
    return "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks "
           "wrong.";
  }
  if (maturity == 2) {
    return "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
           "seeing it because this is a local build.";
  }
  return nullptr;
}

void draw_top_row(LauncherModel* m, const LauncherTheme& theme) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // Only the button's caption depends on this; a provider without an extension gets the default
  // one.
  const char* ext = p->package_extension != nullptr && p->package_extension[0] != '\0' ? p->package_extension
                                                                                        : ".trellpak";
  char install[96];
  std::snprintf(install, sizeof install, "%s %s", T("Install"), ext);
  if (ImGui::Button(install)) mod_install_package(m);
  ImGui::SameLine();
  // Disabling everything needs to count, read and switch features, so the button is greyed out
  // when one of these callbacks is absent.
  const bool can_disable = p->feature_count != nullptr && p->feature_at != nullptr && p->set_feature_enabled != nullptr;
  ImGui::BeginDisabled(!can_disable);
  if (ImGui::Button(T("Disable all"))) mod_disable_all(m);
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given, and the tooltip should
  // show in both states.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  // Edits the model's buffer in place. As this row is drawn before collect runs, a typed letter
  // filters the list in the same frame.
  ImGui::InputTextWithHint("##mod_search", T("Search features, groups, packages..."), m->mod_search,
                           sizeof m->mod_search);
  if (m->mod_status[0] != '\0') {
    const ImVec4 warn = v4(theme.warn);
    wrapped(m->mod_status, &warn);
  }
}

// Reads, filters and orders the provider's features; settles the selection.
void collect(LauncherModel* m) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  const int n = p->feature_count(p->user_data);
  // All three are emptied together, since g_shown points into g_listed and g_listed into g_text.
  g_listed.clear();
  g_text.clear();
  g_shown.clear();
  const bool searching = m->mod_search[0] != '\0';
  bool selected_listed = false;
  for (int i = 0; i < n; ++i) {
    OstrikLauncherCModFeature& f = g_scratch;
    // The scratch record is reused, so without clearing it a field the provider leaves unset would
    // show the previous feature's value.
    std::memset(&f, 0, sizeof f);
    if (p->feature_at(p->user_data, i, &f) == 0) continue;
    mod_terminate(&f);
    if (launcher_mod_feature_listed(p, &f) == 0) continue;
    // Noted before the search filter, so a selected feature that the search hides stays selected
    // and its details remain on screen.
    selected_listed = selected_listed || i == m->mod_feature_selected;
    if (searching && !mod_feature_matches(m->mod_search, f)) {
      // A feature the search rejects still counts as listed but keeps no texts. Its zero offsets
      // are placeholders and must not be read; leaving it out of g_shown keeps the sort and the
      // rows away from them.
      g_listed.push_back(ListedFeature{i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      continue;
    }
    // Taken before the push, so the size is the position the new entry is about to get.
    g_shown.push_back(static_cast<int>(g_listed.size()));
    // Braced initialisation evaluates from left to right, so the texts enter the arena in field
    // order.
    g_listed.push_back(ListedFeature{i, keep_text(f.id), keep_text(f.package_id), keep_text(f.package_name),
                                     keep_text(f.package_version), keep_text(f.title), keep_text(f.group),
                                     keep_text(f.status), f.enabled, f.warning, f.maturity});
  }
  const int listed = static_cast<int>(g_listed.size());
  // The selection is clamped to the listed count before it is looked for.
  const int clamped = std::max(std::min(m->mod_feature_selected, listed - 1), 0);
  if (clamped != m->mod_feature_selected) {
    m->mod_feature_selected = clamped;
    selected_listed = false;
    // The flag was worked out for the old index, so it is looked up again for the clamped one,
    // among hidden entries as well.
    for (const ListedFeature& e : g_listed) selected_listed = selected_listed || e.index == m->mod_feature_selected;
  }
  // Only positions are sorted; the records stay where they are. Features equal in all four keys
  // keep the provider's order.
  std::stable_sort(g_shown.begin(), g_shown.end(), [](int a, int b) {
    return listed_less(g_listed[static_cast<size_t>(a)], g_listed[static_cast<size_t>(b)]);
  });
  if (listed == 0) return;
  if (!selected_listed) {
    // Prefers the first row on screen, in sorted order. When the search hides everything it takes
    // the first listed feature, so the detail pane still has something to read.
    m->mod_feature_selected = !g_shown.empty() ? g_listed[static_cast<size_t>(g_shown.front())].index
                                               : g_listed.front().index;
  }
}

void draw_list(LauncherModel* m, const LauncherTheme& theme) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // Nothing installed and nothing matching are separate cases with their own messages.
  if (g_listed.empty()) {
    ImGui::TextDisabled("%s", T("No mod features installed."));
    return;
  }
  if (g_shown.empty()) {
    ImGui::TextDisabled("%s", T("No matching features."));
    return;
  }
  const bool searching = m->mod_search[0] != '\0';
  // Carries the state of the latest header over to the rows below it.
  bool open = true;
  const char* group = nullptr;
  for (int shown : g_shown) {
    const ListedFeature& f = g_listed[static_cast<size_t>(shown)];
    const int i = f.index;
    const char* f_group = text_at(f.group);
    // A change of group text starts a new header. This works because the rows arrive sorted by
    // group.
    if (group == nullptr || std::strcmp(group, f_group) != 0) {
      group = f_group;
      // Repeated each frame while a search is active, so a collapsed group cannot hide matches.
      if (searching) ImGui::SetNextItemOpen(true);
      char header[128];
      // ImGui hides what follows "##" but uses it for the id. A feature without a group gets
      // "General##group_", which stays distinct from a group really named "General", whose header
      // is "General##group_General".
      std::snprintf(header, sizeof header, "%s##group_%s", f_group[0] != '\0' ? f_group : T("General"), f_group);
      open = ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen);
    }
    if (!open) continue;
    // Rows out of sight keep their place only: long lists cost what shows.
    if (!ImGui::IsRectVisible(ImVec2(ImGui::GetContentRegionAvail().x, 44.0f))) {
      // The placeholder has the height of the Selectable below, 44, so the scroll range and the
      // positions of later rows hold still. Change both heights together.
      ImGui::Dummy(ImVec2(1.0f, 44.0f));
      continue;
    }
    // Every row has a checkbox called "##enabled"; the provider index keeps their ids apart and
    // does not change with the sort order.
    ImGui::PushID(i);
    // A local copy for the checkbox to flip. The kept record is left alone, and the next collect
    // picks up what the provider then reports.
    bool enabled = f.enabled != 0;
    const char* title = text_at(f.title);
    if (ImGui::Checkbox("##enabled", &enabled)) mod_set_feature_enabled(m, text_at(f.package_id), text_at(f.id), enabled);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", T(enabled ? "Disable" : "Enable"), title);
    if (f.warning != 0) {
      ImGui::SameLine();
      ImGui::TextColored(v4(theme.warn), "!");
      tooltip(text_at(f.status));
    }
    // Also guards the calls below, as maturity_label and maturity_text give null for other values.
    if (f.maturity == 1 || f.maturity == 2) {
      ImGui::SameLine();
      ImGui::TextColored(v4(f.maturity == 1 ? theme.warn : theme.link), "%s", f.maturity == 1 ? "EXP" : "DEV");
      if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(T(maturity_label(f.maturity)));
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24.0f);
        ImGui::TextUnformatted(T(maturity_text(f.maturity)));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
    }
    ImGui::SameLine();
    char row[384];
    const char* package_name = text_at(f.package_name);
    const char* version = text_at(f.package_version);
    // Two lines in one label: the title, then the package and version, as in "Better Fog" over
    // "Fog Pack  1.2". A package without a name shows its id, and one without a version drops the
    // two spaces.
    std::snprintf(row, sizeof row, "%s\n%s%s%s", title, package_name[0] != '\0' ? package_name : text_at(f.package_id),
                  version[0] != '\0' ? "  " : "", version);
    if (ImGui::Selectable(row, m->mod_feature_selected == i, 0, ImVec2(0, 44))) m->mod_feature_selected = i;
    ImGui::PopID();
  }
  (void)p;
}

// Reports each outcome through mod_status, success included, so an older message is replaced.
void open_folder(LauncherModel* m, const OstrikLauncherCModResource& r) {
  std::string url;
  std::string error;
  if (!launcher_directory_url(r.path, &url, &error)) {
    std::snprintf(m->mod_status, sizeof m->mod_status, T("Could not open folder: %s"), error.c_str());
    return;
  }
  // SDL returns 0 on success here, unlike the provider callbacks, where 0 means failure.
  if (SDL_OpenURL(url.c_str()) != 0) {
    const char* why = SDL_GetError();
    std::snprintf(m->mod_status, sizeof m->mod_status, T("Could not open folder: %s"),
                  why != nullptr && why[0] != '\0' ? why : T("The system folder opener failed."));
    return;
  }
  std::snprintf(m->mod_status, sizeof m->mod_status, T("%s opened."), r.label);
}

void draw_files(LauncherModel* m, const LauncherTheme& theme, const OstrikLauncherCModFeature& f) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // The whole section is left out unless resources can be counted, read and set, so the later
  // calls need no checks of their own.
  if (p->resource_count == nullptr || p->resource_at == nullptr || p->set_resource == nullptr) return;
  const int n = p->resource_count(p->user_data, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::Spacing();
  ImGui::TextColored(v4(theme.accent), "%s", T("Files"));
  ImGui::Separator();
  OstrikLauncherCModResource r;
  for (int i = 0; i < n; ++i) {
    // One record serves all resources, so it is cleared before each read.
    std::memset(&r, 0, sizeof r);
    if (p->resource_at(p->user_data, f.package_id, f.id, i, &r) == 0) continue;
    mod_terminate(&r);
    ImGui::PushID(i);
    if (r.required != 0) {
      ImGui::TextUnformatted(r.label);
    } else {
      ImGui::Text("%s %s", r.label, T("(optional)"));
    }
    if (r.description[0] != '\0') {
      const ImVec4 dim = v4(theme.dim);
      wrapped(r.description, &dim);
    }
    const bool set = r.path[0] != '\0';
    // Verified files get the link colour. Unverified ones get the warning colour if they are
    // required or already chosen, so an optional file with no choice is merely dim.
    const ImVec4 color = v4(r.verified != 0 ? theme.link : (r.required != 0 || set) ? theme.warn : theme.dim);
    ImGui::TextColored(color, "%s", r.display[0] != '\0' ? r.display : T("Not selected"));
    if (set) {
      // Both separators are searched because a path may mix them: "C:\mods/pack\a.bin" shows as
      // "a.bin". A path with no separator is shown whole, and the tooltip has the full path.
      const char* slash = std::strrchr(r.path, '/');
      const char* back = std::strrchr(r.path, '\\');
      const char* last = slash > back ? slash : back;
      ImGui::TextDisabled("%s", last != nullptr ? last + 1 : r.path);
      tooltip(r.path);
    }
    // Providers may use either word for a folder; other kinds are treated as files.
    const bool folder = std::strcmp(r.kind, "directory") == 0 || std::strcmp(r.kind, "folder") == 0;
    const char* pick_label = folder ? (set ? "Change folder" : "Select folder") : (set ? "Change file" : "Select file");
    if (ImGui::Button(T(pick_label))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
    // Only optional resources can be cleared; a required one can just be changed.
    if (r.required == 0 && set) {
      ImGui::SameLine();
      if (ImGui::Button(T("Clear selection"))) {
        if (p->set_resource(p->user_data, f.package_id, f.id, r.id, "") != 0) {
          std::snprintf(m->mod_status, sizeof m->mod_status, T("%s selection cleared. Changes apply on PLAY."),
                        r.label);
        } else {
          mod_note_error(m);
        }
      }
    }
    if (folder && set) {
      ImGui::SameLine();
      if (ImGui::Button(T("Open folder"))) open_folder(m, r);
    }
    ImGui::PopID();
    ImGui::Spacing();
  }
}

void draw_option(LauncherModel* m, const OstrikLauncherCModFeature& f, const OstrikLauncherCModOption& o) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // The option's id scopes the widgets, so controls of different options do not collide.
  ImGui::PushID(o.id);
  ImGui::BeginDisabled(o.disabled != 0);
  char value[128];
  // Choices are fetched from the provider on demand. Without the callback the lambda answers
  // false, meaning there is no such choice. The text in value is used only when the control
  // reports a change.
  const bool changed = draw_mod_option_control(o, [&](int i, OstrikLauncherCModChoice* c) {
    return p->feature_option_choice_at != nullptr && p->feature_option_choice_at(p->user_data, f.package_id, &f, &o, i, c) != 0;
  }, value);
  ImGui::EndDisabled();
  if (changed) {
    // A missing setter is handled like a refused change, so the user gets an error rather than
    // silence.
    if (p->set_feature_option == nullptr || p->set_feature_option(p->user_data, f.package_id, &f, &o, value) == 0) {
      mod_note_error(m);
    }
  }
  ImGui::PopID();
}

void draw_detail(LauncherModel* m, const LauncherTheme& theme) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  if (g_listed.empty()) {
    ImGui::TextDisabled("%s", T("Install or select a feature to configure it."));
    return;
  }
  // Read again in full, because the list keeps only what a row needs and not the description,
  // authors, links or options.
  OstrikLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  if (p->feature_at(p->user_data, m->mod_feature_selected, &f) == 0) {
    ImGui::TextDisabled("%s", T("Install or select a feature to configure it."));
    return;
  }
  mod_terminate(&f);
  ImGui::TextColored(v4(theme.link), "%s", f.title);
  if (const char* label = maturity_label(f.maturity)) {
    ImGui::SameLine();
    ImGui::TextColored(v4(f.maturity == 1 ? theme.warn : theme.link), "%s", T(label));
  }
  if (f.group[0] != '\0') ImGui::TextDisabled("%s", f.group);
  // The package id stands in for a missing name, and the space before the version appears only if
  // there is one.
  ImGui::TextDisabled("%s %s%s%s", T("From"), f.package_name[0] != '\0' ? f.package_name : f.package_id,
                      f.package_version[0] != '\0' ? " " : "", f.package_version);
  if (f.authors[0] != '\0') draw_linkified_mod_author(f.authors, f.author_links, f.author_link_count, theme);
  if (f.source_url[0] != '\0') {
    ImGui::TextDisabled("%s", T("Source: "));
    ImGui::SameLine(0, 0);
    korvane::imgui_compat::link_text(f.source_label[0] != '\0' ? f.source_label : T("Project page"), f.source_url,
                                     v4(theme.link));
  }
  if (const char* text = maturity_text(f.maturity)) {
    const ImVec4 color = v4(f.maturity == 1 ? theme.warn : theme.dim);
    wrapped(T(text), &color);
  }
  if (f.description[0] != '\0') wrapped(f.description);
  if (f.has_camera_input != 0) {
    ImGui::Spacing();
    ImGui::TextColored(v4(theme.accent), "%s", T("3D camera controls"));
    // The bindings button is offered only while the feature is on; otherwise a hint says to enable
    // it first.
    if (f.enabled != 0) {
      wrapped(T("This mod adds live camera input. Review the current right-stick and keyboard bindings before "
                "playing."));
      if (ImGui::Button(T("Review Camera Bindings"))) launcher_model_open_config(m, 0);
    } else {
      const ImVec4 dim = v4(theme.dim);
      wrapped(T("Enable this feature to expose its camera bindings on the Controller page."), &dim);
    }
  }
  draw_files(m, theme, f);
  draw_mod_feature_diagnostics(p, theme, f);
  if (f.option_count > 0) {
    ImGui::Separator();
    OstrikLauncherCModOption o;
    // Remembers the last heading in a copy, because the option record is overwritten on each pass.
    char section[96] = {};
    for (int i = 0; i < f.option_count; ++i) {
      std::memset(&o, 0, sizeof o);
      if (p->feature_option_at(p->user_data, f.package_id, &f, i, &o) == 0) continue;
      // A heading is drawn only where the section changes. Sections "", "Video", "Video", "" give
      // two headings: "Video" before the second option and "Configuration" before the last.
      mod_terminate(&o);
      // The first option is compared with an empty section.
      if (std::strcmp(o.section, section) != 0) {
        ImGui::TextColored(v4(theme.accent), "%s", o.section[0] != '\0' ? o.section : T("Configuration"));
        ImGui::Separator();
        std::snprintf(section, sizeof section, "%s", o.section);
      }
      draw_option(m, f, o);
    }
  }
}

}  // namespace

void draw_mod_features(LauncherModel* m, const LauncherTheme& theme) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // collect and draw_detail call these two callbacks unchecked and rely on this test.
  if (p == nullptr || p->feature_count == nullptr || p->feature_at == nullptr) return;
  draw_top_row(m, theme);
  collect(m);
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  draw_list(m, theme);
  // ImGui wants EndChild after every BeginChild, whatever BeginChild returned.
  ImGui::EndChild();
  ImGui::SameLine();
  // A size of 0 takes the space left beside the 330 wide list.
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  draw_detail(m, theme);
  ImGui::EndChild();
}
