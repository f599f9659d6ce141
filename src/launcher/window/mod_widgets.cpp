// The Mods page's shared parts: searching and ordering, the integer grid,
// author links, option widgets, diagnostics, and the provider actions with
// their status texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/pickers.h"

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Provider fields are fixed arrays that the code later reads with strlen, strcmp and snprintf, so
// the last byte is forced to be a terminator. A shorter text is unchanged; one that fills all N
// bytes loses its last character.
template <size_t N>
void cut(char (&text)[N]) {
  text[N - 1] = '\0';
}


// The search text is lower-cased once per field in bulk (a loop the compiler
// vectorises), fields joined by single spaces.
void append_lower(std::string* out, const char* text, bool first = false) {
  // For a field after the first, the text starts one past the old end, and resize fills that gap
  // with the joining space. "abc" plus "De" gives at = 4 and size 6, so the result is "abc de". An
  // empty field still adds its space.
  const size_t n = std::strlen(text);
  const size_t at = out->size() + (first ? 0 : 1);
  out->resize(at + n, ' ');
  char* d = out->data() + at;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // Just A to Z are folded. Bytes of multi-byte UTF-8 characters pass through unchanged, so
    // accented letters match in the same case only.
    d[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// The query is the same for every row of a frame: lower-cased once.
bool contains_lower(const std::string& hay, const char* query) {
  // Both strings keep their contents between calls, so a new query costs one conversion and the
  // following rows one comparison. Being per thread, they need no lock.
  thread_local std::string raw;
  thread_local std::string needle;
  if (raw != query) {
    raw = query;
    needle.clear();
    append_lower(&needle, query, true);
  }
  // The fields were joined into one string, so a needle containing a space can match across the
  // end of one field and the start of the next.
  return hay.find(needle) != std::string::npos;
}

// The format must take exactly one string argument. Texts from the provider or the user go in as
// arg, where a percent sign in them is harmless; text too long for mod_status is cut.
void set_status(LauncherModel* m, const char* format, const char* arg) {
  std::snprintf(m->mod_status, sizeof m->mod_status, format, arg);
}

// Integer options' edit values, under their ImGui ids.
struct IntegerEdit {
  // This is the number the widget edits, and derived_from is the option text it was parsed from.
  // When the option's text no longer equals derived_from, the number is parsed again, so a change
  // made elsewhere replaces a stale edit.
  int64_t value = 0;
  std::string derived_from;
};
std::unordered_map<ImGuiID, IntegerEdit> g_integer_edits;

// The one text option being edited.
char g_text_edit[128];
// Zero means that no option is being edited, and each text option then loads its own value before
// it is drawn.
ImGuiID g_text_edit_id = 0;

}  // namespace

// Call this right after a successful read and before any field is used as a string. The link count
// also comes from the provider and serves as a loop bound over author_links, hence the limit to 0
// through 8.
void mod_terminate(OstrikLauncherCModFeature* f) {
  cut(f->id);
  cut(f->package_id);
  cut(f->package_version);
  cut(f->package_name);
  cut(f->title);
  cut(f->authors);
  for (auto& link : f->author_links) {
    cut(link.name);
    cut(link.url);
  }
  if (f->author_link_count < 0) f->author_link_count = 0;
  if (f->author_link_count > 8) f->author_link_count = 8;
  cut(f->description);
  cut(f->source_label);
  cut(f->source_url);
  cut(f->group);
  cut(f->status);
}

// The same treatment for a package: texts are ended inside their arrays, and the link count is
// held to 0 through 8 before the drawing code loops over it.
void mod_terminate(OstrikLauncherCModPackage* p) {
  cut(p->id);
  cut(p->version);
  cut(p->name);
  cut(p->authors);
  for (auto& link : p->author_links) {
    cut(link.name);
    cut(link.url);
  }
  if (p->author_link_count < 0) p->author_link_count = 0;
  if (p->author_link_count > 8) p->author_link_count = 8;
  cut(p->description);
  cut(p->license);
  cut(p->source_label);
  cut(p->source_url);
  cut(p->warning_text);
}

void mod_terminate(OstrikLauncherCModOption* o) {
  cut(o->id);
  cut(o->label);
  cut(o->description);
  cut(o->section);
  cut(o->value);
}

void mod_terminate(OstrikLauncherCModChoice* c) {
  cut(c->value);
  cut(c->label);
}

void mod_terminate(OstrikLauncherCModVersion* v) { cut(v->version); }

void mod_terminate(OstrikLauncherCModResource* r) {
  cut(r->id);
  cut(r->label);
  cut(r->description);
  cut(r->path);
  cut(r->display);
  cut(r->patterns);
  cut(r->pattern_description);
  cut(r->kind);
}

void mod_terminate(OstrikLauncherCModDiagnostic* d) {
  cut(d->subject);
  cut(d->message);
  cut(d->involved_a);
  cut(d->involved_b);
}

// An empty or null query lets everything through. The buffer is reused from call to call to save
// allocations, so it has to be cleared first. The package option list also calls this with a
// copied record whose name and description are replaced by an option's.
bool mod_text_matches(const char* query, const OstrikLauncherCModPackage& p) {
  if (query == nullptr || query[0] == '\0') return true;
  thread_local std::string hay;
  hay.clear();
  append_lower(&hay, p.name, true);
  append_lower(&hay, p.id);
  append_lower(&hay, p.authors);
  append_lower(&hay, p.description);
  return contains_lower(hay, query);
}

bool mod_feature_matches(const char* query, const OstrikLauncherCModFeature& f) {
  if (query == nullptr || query[0] == '\0') return true;
  thread_local std::string hay;
  hay.clear();
  append_lower(&hay, f.title, true);
  // The order of the fields does not affect a one-word query; it only decides which field ends
  // meet for a query with a space in it.
  for (const char* text : {f.id, f.group, f.authors, f.description, f.package_name, f.package_id, f.status}) {
    append_lower(&hay, text);
  }
  // Maturity is a number in the record, so its word is added by hand, with the joining space and
  // already in lower case. Typing "experimental" then finds these features even if no text
  // mentions it.
  if (f.maturity == 1) hay += " experimental";
  if (f.maturity == 2) hay += " developer";
  return contains_lower(hay, query);
}

// Sorts by group, then title, then package id, with the feature id as the last resort. Comparison
// is by bytes, so "Zeta" comes before "alpha". Two records equal in all four fields give false
// both ways, as a sort predicate must.
bool mod_feature_less(const OstrikLauncherCModFeature& a, const OstrikLauncherCModFeature& b) {
  for (const auto& [x, y] : {std::pair{a.group, b.group}, std::pair{a.title, b.title},
                              std::pair{a.package_id, b.package_id}}) {
    const int c = std::strcmp(x, y);
    if (c != 0) return c < 0;
  }
  return std::strcmp(a.id, b.id) < 0;
}

bool mod_find_author_link(const char* text, size_t from, const OstrikLauncherCModAuthorLink* links, int count,
                          size_t* at, int* which) {
  bool found = false;
  const size_t length = std::strlen(text);
  // This has to come before text + from is formed, since a start beyond the terminator would
  // search outside the string. Starting exactly at the end is allowed and finds nothing.
  if (from > length) return false;
  for (int i = 0; i < count; ++i) {
    if (links[i].name[0] == '\0' || links[i].url[0] == '\0') continue;
    const char* hit = std::strstr(text + from, links[i].name);
    if (hit == nullptr) continue;
    const size_t pos = static_cast<size_t>(hit - text);
    // *at is read only once a hit has been stored, so the caller need not initialise it. In "ab,
    // cd" with the links cd and ab, cd is found at 4, then ab at 0 replaces it. If nothing is
    // found, both outputs keep what they held.
    if (!found || pos < *at) {
      *at = pos;
      *which = i;
      found = true;
    }
  }
  return found;
}

int64_t mod_integer_value(const OstrikLauncherCModOption& o, const char* text) {
  // strtoll sets errno on overflow but does not clear it on success, so a value left over from an
  // earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  int64_t v = o.minimum;
  // All three tests are needed: no digits at all, trailing characters, and overflow. With a range
  // of 0 to 100, "250" becomes 100 by clamping, while "12x" and a number too large for 64 bits
  // both give 0.
  if (end != text && *end == '\0' && errno == 0) v = parsed;
  // With an empty range there is no value to clamp to, so the parsed number is returned as it is.
  if (o.minimum <= o.maximum) {
    if (v < o.minimum) v = o.minimum;
    if (v > o.maximum) v = o.maximum;
  }
  return v;
}

bool mod_integer_snap(const OstrikLauncherCModOption& o, int64_t value, int64_t* out) {
  if (o.minimum > o.maximum) return false;
  int64_t v = value < o.minimum ? o.minimum : value > o.maximum ? o.maximum : value;
  // A positive step is also what keeps the remainder below from dividing by zero.
  const int64_t step = o.step > 0 ? o.step : 1;
  // The distance fits: both ends lie in range.
  const uint64_t distance = static_cast<uint64_t>(v) - static_cast<uint64_t>(o.minimum);
  // The subtraction is done unsigned because the distance can exceed the signed maximum when the
  // range spans negative and positive values. With minimum 5, maximum 20 and step 4, the value 16
  // has distance 11 and remainder 3, giving 13. The value 99 is first clamped to 20 and then gives
  // 17, so a maximum that is off the grid cannot be reached.
  v = static_cast<int64_t>(static_cast<uint64_t>(v) - distance % static_cast<uint64_t>(step));
  *out = v;
  return true;
}

// Call this directly after the failed provider call, since it asks for the last error at that
// moment. It also covers a missing provider or callback, where the default text is shown.
void mod_note_error(LauncherModel* m) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  const char* why = p != nullptr && p->last_error != nullptr ? p->last_error(p->user_data) : nullptr;
  set_status(m, "%s", why != nullptr && why[0] != '\0' ? why : T("The mod operation failed."));
}

void mod_disable_all(LauncherModel* m) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->feature_count == nullptr || p->feature_at == nullptr || p->set_feature_enabled == nullptr) {
    return;
  }
  // The whole list is read before the first write. A record that cannot be read therefore ends the
  // action with nothing changed, and a negative count is treated as an empty list.
  const int n = p->feature_count(p->user_data);
  std::vector<OstrikLauncherCModFeature> features(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    std::memset(&features[static_cast<size_t>(i)], 0, sizeof features[0]);
    if (p->feature_at(p->user_data, i, &features[static_cast<size_t>(i)]) == 0) {
      mod_note_error(m);
      return;
    }
    mod_terminate(&features[static_cast<size_t>(i)]);
  }
  // These pointers refer to elements of the vector above, which must not grow or shrink from here
  // on.
  std::vector<const OstrikLauncherCModFeature*> done;
  for (const OstrikLauncherCModFeature& f : features) {
    // Features already off need no call, and concealed ones are left alone because the user cannot
    // see them to turn them back on.
    if (f.enabled == 0 || launcher_mod_feature_concealed(p, &f) != 0) continue;
    if (p->set_feature_enabled(p->user_data, f.package_id, f.id, 0) != 0) {
      done.push_back(&f);
      continue;
    }
    const char* why = p->last_error != nullptr ? p->last_error(p->user_data) : nullptr;
    // The error is copied before the rollback, because the calls below may replace the provider's
    // last error or the text behind the pointer.
    const std::string kept = why != nullptr ? why : "";
    // Undoes the work in reverse order. If A and B were switched off and C is refused, B is
    // switched on again first and then A.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      p->set_feature_enabled(p->user_data, (*it)->package_id, (*it)->id, 1);
    }
    if (!kept.empty()) {
      set_status(m, "%s", kept.c_str());
    } else {
      mod_note_error(m);
    }
    return;
  }
  set_status(m, "%s", T("All mod features disabled. Changes apply on PLAY."));
}

void mod_set_feature_enabled(LauncherModel* m, const char* pkg, const char* feat, bool enabled) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  // A missing provider, a missing callback and a refusal take the same way out. The file prompts
  // come only after the provider has accepted the change, so a refused feature does not ask for
  // files.
  if (p == nullptr || p->set_feature_enabled == nullptr || p->set_feature_enabled(p->user_data, pkg, feat, enabled ? 1 : 0) == 0) {
    mod_note_error(m);
    return;
  }
  if (enabled) prompt_missing_mod_resources(m, pkg, feat, 0);
}

// Opens a picker for one resource and hands the chosen path to the provider, which accepts or
// rejects it. The continuation runs after the picker's result with the path, null if nothing was
// chosen, and whether the provider took it. If this returns early for want of a provider, the
// continuation is not called.
void pick_mod_feature_resource(LauncherModel* m, const char* pkg, const char* feat,
                               const OstrikLauncherCModResource& r,
                               std::function<void(const char* path, bool ok)> continuation) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->set_resource == nullptr) return;
  PickRequest pick;
  pick.kind = std::strcmp(r.kind, "directory") == 0 || std::strcmp(r.kind, "folder") == 0 ? PICK_FOLDER : PICK_OPEN;
  pick.title = r.label;
  if (pick.kind == PICK_OPEN) {
    std::string piece;
    // Splits the list at commas and includes the terminator in the loop, so the last piece is
    // stored too. "*.bin,*.dat" gives two patterns; empty pieces are dropped, and spaces around a
    // comma stay part of the pattern.
    for (const char* c = r.patterns;; ++c) {
      if (*c == ',' || *c == '\0') {
        if (!piece.empty()) pick.patterns.push_back(piece);
        piece.clear();
        if (*c == '\0') break;
      } else {
        piece.push_back(*c);
      }
    }
    pick.filter_description = r.pattern_description;
  }
  // The ids and label are copied into the callback because it can run after the caller's record
  // and strings are gone. The model is held by pointer and must outlive the picker.
  pick.on_done = [m, pkg = std::string(pkg), feat = std::string(feat), id = std::string(r.id),
               label = std::string(r.label), continuation](const char* path) {
    bool ok = false;
    // The provider is read from the model again rather than captured, so the callback works with
    // whichever one is set when the picker finishes.
    const OstrikLauncherCModProvider* now = m->mod_provider;
    if (path != nullptr && now != nullptr && now->set_resource != nullptr) {
      ok = now->set_resource(now->user_data, pkg.c_str(), feat.c_str(), id.c_str(), path) != 0;
      if (ok) {
        // The label fills the single %s of the format, so a translation of this text has to keep
        // exactly one.
        set_status(m, T("%s verified. Changes apply on PLAY."), label.c_str());
      } else {
        mod_note_error(m);
      }
    }
    if (continuation) continuation(path, ok);
  };
  ui_pick(m, std::move(pick));
}

// Asks for one missing file at a time. Each call opens at most one picker, and its continuation
// resumes at the next index. If resources 1 and 3 are missing, the picker for 1 opens, the search
// resumes at 2, and then 3 is asked for.
void prompt_missing_mod_resources(LauncherModel* m, const char* pkg, const char* feat, int first_index) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr || p->resource_count == nullptr || p->resource_at == nullptr || p->set_resource == nullptr) return;
  const int n = p->resource_count(p->user_data, pkg, feat);
  OstrikLauncherCModResource r;
  for (int i = first_index < 0 ? 0 : first_index; i < n; ++i) {
    std::memset(&r, 0, sizeof r);
    if (p->resource_at(p->user_data, pkg, feat, i, &r) == 0) continue;
    mod_terminate(&r);
    // Optional resources and those that already have a path are passed over, so enabling a fully
    // configured feature opens no picker.
    if (r.required == 0 || r.path[0] != '\0') continue;
    pick_mod_feature_resource(m, pkg, feat, r,
                              [m, pkg = std::string(pkg), feat = std::string(feat), next = i + 1,
                               label = std::string(r.label)](const char* path, bool ok) {
                                // Choosing nothing ends the chain and leaves a reminder. A path
                                // the provider rejected ends it too, but the status then already
                                // holds the error written by pick_mod_feature_resource.
                                if (path == nullptr) {
                                  set_status(m, T("%s not selected. Select it under Files before PLAY."),
                                             label.c_str());
                                } else if (ok) {
                                  prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), next);
                                }
                              });
    return;
  }
}

void mod_install_package(LauncherModel* m) {
  const OstrikLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr) return;
  const char* ext = p->package_extension != nullptr && p->package_extension[0] != '\0' ? p->package_extension
                                                                                        : ".trellpak";
  const char* description = p->package_description != nullptr && p->package_description[0] != '\0'
                                ? p->package_description
                                : T("Dunmarsh mod package (.trellpak)");
  // The extension carries its own dot, so ".trellpak" becomes the pattern "*.trellpak". Closing
  // the picker without a choice leaves the status as it was.
  ui_pick_file(m, T("Install Mod Package"), {std::string("*") + ext}, description, [m](const char* path) {
    if (path == nullptr) return;
    const OstrikLauncherCModProvider* now = m->mod_provider;
    if (now != nullptr && now->install_package != nullptr && now->install_package(now->user_data, path) != 0) {
      set_status(m, "%s", T("Package installed. Changes apply when you press PLAY."));
    } else {
      mod_note_error(m);
    }
  });
}

// Draws the author text as a row of pieces, plain text and links in turn, each placed with zero
// spacing so that they read as one line. With "ab, cd" and a link for cd, the plain piece is "ab,
// " and the link follows at 4.
void draw_linkified_mod_author(const char* authors, const OstrikLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme) {
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
  ImGui::TextUnformatted(T("by: "));
  size_t pos = 0;
  const size_t length = std::strlen(authors);
  size_t at = 0;
  int which = -1;
  while (mod_find_author_link(authors, pos, links, count, &at, &which)) {
    if (at > pos) {
      ImGui::SameLine(0, 0);
      ImGui::TextUnformatted(authors + pos, authors + at);
    }
    ImGui::SameLine(0, 0);
    korvane::imgui_compat::link_text(links[which].name, links[which].url, v4(theme.link));
    // Links with an empty name are skipped by the search, so this moves forward on each pass and
    // the loop ends.
    pos = at + std::strlen(links[which].name);
  }
  if (pos < length) {
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(authors + pos, authors + length);
  }
  ImGui::PopStyleColor();
}

bool draw_mod_text_option(const OstrikLauncherCModOption& o, char value_out[128]) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  // The id depends on the ImGui id stack, so the caller must push something of the option's own
  // first; otherwise two text options in one window would share it.
  const ImGuiID id = ImGui::GetID("##text");
  // The shared buffer is loaded with this option's value until the field is activated. Reloading
  // after that would overwrite what is being typed.
  if (g_text_edit_id != id) std::snprintf(g_text_edit, sizeof g_text_edit, "%s", o.value);
  ImGui::InputText("##text", g_text_edit, sizeof g_text_edit);
  if (ImGui::IsItemActivated()) g_text_edit_id = id;
  bool changed = false;
  // The new text is reported once, when the field loses focus after an edit, and not for each key.
  // Text typed back to the old value counts as no change.
  if (ImGui::IsItemDeactivatedAfterEdit() && std::strcmp(g_text_edit, o.value) != 0) {
    std::snprintf(value_out, 128, "%s", g_text_edit);
    changed = true;
  }
  // Released after the commit test above. The id is compared so that a field which has meanwhile
  // become the edited one keeps its claim.
  if (ImGui::IsItemDeactivated() && g_text_edit_id == id) g_text_edit_id = 0;
  return changed;
}

bool draw_mod_integer_option(const OstrikLauncherCModOption& o, char value_out[128]) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(o.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
  if (o.minimum > o.maximum) {
    // No value lies in the range: shown as it is, never written.
    char shown[256];
    std::snprintf(shown, sizeof shown, "%s", o.value);
    ImGui::BeginDisabled();
    ImGui::InputText("##integer", shown, sizeof shown, ImGuiInputTextFlags_ReadOnly);
    ImGui::EndDisabled();
    return false;
  }
  const ImGuiID id = ImGui::GetID("##integer");
  // The entry is created on first use and stays in the map between frames, because ImGui edits the
  // number in place.
  IntegerEdit& edit = g_integer_edits[id];
  if (edit.derived_from != o.value) {
    edit.derived_from = o.value;
    edit.value = mod_integer_value(o, o.value);
  }
  // The same step is passed for normal and fast stepping, so holding Ctrl does not make the
  // buttons jump further.
  const int64_t step = o.step > 1 ? o.step : 1;
  const bool stepped = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, &step, &step, "%lld");
  const bool typing = ImGui::IsItemActive() && ImGui::GetIO().WantTextInput;
  // The step buttons commit at once, while typed digits wait until the field is left. Otherwise
  // typing 150 would write 1 and then 15 on the way.
  if (!(ImGui::IsItemDeactivatedAfterEdit() || (stepped && !typing))) return false;
  int64_t v = 0;
  if (!mod_integer_snap(o, edit.value, &v)) return false;
  // The field shows the snapped number from the next frame on, even when the result equals the
  // stored value and false is returned. With minimum 0 and step 5, a typed 7 turns into 5.
  edit.value = v;
  std::snprintf(value_out, 128, "%lld", static_cast<long long>(v));
  return std::strcmp(value_out, o.value) != 0;
}

bool draw_mod_option_control(const OstrikLauncherCModOption& o,
                             const std::function<bool(int, OstrikLauncherCModChoice*)>& choice_at,
                             char value_out[128]) {
  // Filled with the current value first, so the buffer is a valid string even when nothing
  // changed.
  std::snprintf(value_out, 128, "%s", o.value);
  bool changed = false;
  if (o.kind == 0) {
    // Only the exact text "true" counts as on; any other value shows an empty box, and a click
    // then writes "true".
    bool on = std::strcmp(o.value, "true") == 0;
    if (ImGui::Checkbox(o.label, &on)) {
      std::snprintf(value_out, 128, "%s", on ? "true" : "false");
      changed = true;
    }
  } else if (o.kind == 1) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
    OstrikLauncherCModChoice c;
    char preview[128];
    // The raw value is the fallback, so a stored value that matches none of the choices is still
    // visible in the closed box.
    std::snprintf(preview, sizeof preview, "%s", o.value);
    for (int i = 0; i < o.choice_count; ++i) {
      std::memset(&c, 0, sizeof c);
      if (!choice_at(i, &c)) continue;
      mod_terminate(&c);
      if (std::strcmp(c.value, o.value) == 0) {
        std::snprintf(preview, sizeof preview, "%s", c.label[0] != '\0' ? c.label : c.value);
        break;
      }
    }
    if (ImGui::BeginCombo("##choice", preview)) {
      for (int i = 0; i < o.choice_count; ++i) {
        std::memset(&c, 0, sizeof c);
        if (!choice_at(i, &c)) continue;
        mod_terminate(&c);
        // Labels may repeat between choices, so the index keeps the ids of the rows apart.
        ImGui::PushID(i);
        const bool current = std::strcmp(c.value, o.value) == 0;
        if (ImGui::Selectable(c.label[0] != '\0' ? c.label : c.value, current)) {
          std::snprintf(value_out, 128, "%s", c.value);
          changed = true;
        }
        if (current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  } else if (o.kind == 3) {
    changed = draw_mod_text_option(o, value_out);
  } else {
    changed = draw_mod_integer_option(o, value_out);
  }
  // Tests the item drawn last by the branch above, so nothing may be drawn in between. The flag
  // lets the tooltip appear for an integer option shown disabled because its range is empty.
  if (o.description[0] != '\0' && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420.0f);
    ImGui::TextUnformatted(o.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return changed;
}

void draw_mod_feature_diagnostics(const OstrikLauncherCModProvider* p, const LauncherTheme& theme,
                                  const OstrikLauncherCModFeature& f) {
  // The status line stands apart from the diagnostics and is drawn even if there is no provider or
  // it offers no diagnostic callbacks.
  if (f.status[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(f.warning != 0 ? theme.warn : theme.dim));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(f.status);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  if (p == nullptr || p->diagnostic_count == nullptr || p->diagnostic_at == nullptr) return;
  const int n = p->diagnostic_count(p->user_data, f.package_id, &f);
  if (n <= 0) return;
  ImGui::TextColored(v4(theme.accent), "%s", T("Validation"));
  ImGui::Separator();
  OstrikLauncherCModDiagnostic d;
  for (int i = 0; i < n; ++i) {
    std::memset(&d, 0, sizeof d);
    if (p->diagnostic_at(p->user_data, f.package_id, &f, i, &d) == 0) continue;
    mod_terminate(&d);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(d.severity == 2 ? theme.warn : theme.dim));
    ImGui::TextUnformatted(d.message);
    ImGui::PopStyleColor();
    if (d.subject[0] != '\0') ImGui::TextDisabled(T("Resource: %s"), d.subject);
    // The pair is shown only when the second name is set. "a" and "b" give "a / b", and an empty
    // first name gives just "b" without the slash.
    if (d.involved_b[0] != '\0') {
      ImGui::TextDisabled(T("Also involved: %s%s%s"), d.involved_a, d.involved_a[0] != '\0' ? " / " : "",
                          d.involved_b);
    }
    ImGui::PopTextWrapPos();
  }
}

// Clearing the id makes the next text option drawn load its value afresh, so the buffer itself
// needs no clearing.
void mod_widgets_reset() {
  g_integer_edits.clear();
  g_text_edit_id = 0;
}
