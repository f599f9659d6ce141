// Every file or folder the launcher asks for goes through one request: the
// desktop's dialog when it can run, else the built-in browser, whose result
// reaches the same callback later.
#include "launcher/window/pickers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "launcher/desktop_dialogs.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_services.h"
#include "launcher/model/launcher_model.h"

namespace fs = std::filesystem;
namespace desktop = korvane::desktop;

// Runs file and folder requests from asking to answer. ui_pick hands a request to the desktop
// dialog when one is available and calls the callback before it returns; if the dialog cannot run,
// open_builtin_picker stores the request in g_picker and the browser, drawn frame by frame, calls
// back later. In both cases a null path means cancelled. The try functions return 1 for a choice,
// 0 for a cancel and -1 when no dialog could serve. A path from the desktop dialog lives in the
// shared g_pick_buf, so a callback that keeps it must copy it.
char g_pick_buf[512] = {};
// Set when a dialog that looked available then failed. ui_pick does not read it and tries the
// dialog again on the next request; the game card uses it to offer the built-in browser.
bool g_native_picker_failed = false;
// There is one browser for the whole launcher. Opening it again replaces the pending request,
// whose callback then never runs.
BuiltinPickerState g_picker;

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Folds ASCII letters only, without the locale, so the bytes of UTF-8 names beyond ASCII pass
// through unchanged.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_regular(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Copies the caller's patterns so the request can outlive them, which the built-in browser needs;
// null entries are dropped and a null list gives an empty one.
std::vector<std::string> pattern_list(const char* const* patterns, int count) {
  std::vector<std::string> out;
  if (patterns == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    if (patterns[i] != nullptr) out.emplace_back(patterns[i]);
  }
  return out;
}

// The chosen path into `out`; a path that does not fit is never cut (a cut
// path can name another file), it counts as a dialog that could not run.
int take_answer(const desktop::Answer& a, char* out, size_t size) {
  if (a.outcome == desktop::Outcome::Failed) return -1;
  if (a.outcome == desktop::Outcome::Cancelled) return 0;
  // The terminator needs a byte too: a buffer of 512 takes a path of 511 bytes, and one of 512 is
  // refused.
  if (a.path.size() >= size) return -1;
  std::memcpy(out, a.path.c_str(), a.path.size() + 1);
  return 1;
}

void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

const char* or_default(const char* text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// The variable is read once and remembered for the process. Unset, empty, "0" and "false" mean
// off; the comparison is exact, so other text, "False" included, means on.
bool selftest_on() {
  static const bool on = [] {
    const char* v = std::getenv("OSTRIK_UI_PICKER_SELFTEST");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0;
  }();
  return on;
}

}  // namespace

extern "C" int launcher_native_file_picker_available(void) {
  return desktop::usable_helper() != desktop::Helper::None ? 1 : 0;
}

// Checks a chosen file by its last extension, ignoring ASCII case. "/games/Disc.CUE" gives the
// name "Disc.CUE" and the extension ".cue", which "*.cue" accepts. A null list allows nothing
// here, so a caller without a filter has to skip the check.
bool picker_name_allowed(const char* path, const char* const* patterns, int count) {
  if (path == nullptr || patterns == nullptr) return false;
  const std::string p = path;
  const size_t slash = p.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot));
  for (int i = 0; i < count; ++i) {
    const char* pat = patterns[i];
    if (pat == nullptr || pat[0] == '\0') continue;
    if (std::strcmp(pat, "*") == 0 || std::strcmp(pat, "*.*") == 0) return true;
    if (dot == std::string::npos) continue;
    if (std::strlen(pat) >= 3 && pat[0] == '*' && pat[1] == '.' && lower(pat + 1) == ext) return true;
  }
  return false;
}

extern "C" int launcher_try_pick_file(const char* title, const char* const* patterns, int count,
                                      const char* description, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  const int n = count > 0 ? count : 0;
  const desktop::Answer a = desktop::open_file(or_default(title, "Select file"), pattern_list(patterns, n),
                                               description != nullptr ? description : "");
  const int r = take_answer(a, out, size);
  // Anything but a choice goes straight back, and so does a choice made without patterns, which
  // picker_name_allowed would refuse.
  if (r != 1 || n == 0 || patterns == nullptr) return r;
  if (picker_name_allowed(out, patterns, n)) return 1;
  desktop::warn(or_default(title, "Select file"),
                "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
                "PlayStation discs, select the .cue sheet).");
  // A refused type counts as a cancel and not as a failure; -1 here would make ui_pick open the
  // built-in browser as well.
  out[0] = '\0';
  return 0;
}

extern "C" int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                                  char* out, size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

extern "C" int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count,
                                           const char* description, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  const desktop::Answer a = desktop::save_file(or_default(title, "Save file"),
                                               pattern_list(patterns, count > 0 ? count : 0),
                                               description != nullptr ? description : "");
  return take_answer(a, out, size);
}

extern "C" int launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                                       const char* description, char* out, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, description, out, size) == 1 ? 1 : 0;
}

extern "C" int launcher_try_pick_folder(const char* title, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  return take_answer(desktop::select_folder(or_default(title, "Select folder")), out, size);
}

extern "C" int launcher_pick_folder(const char* title, char* out, size_t size) {
  return launcher_try_pick_folder(title, out, size) == 1 ? 1 : 0;
}

extern "C" int launcher_pick_rom(char* out, size_t size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, out, size);
}

// Returns 0 at once unless the environment switches it on, and 1 after a run, whatever the pick
// gave. The first line is flushed before the dialog opens, so the output shows availability even
// while it waits.
extern "C" int launcher_file_picker_selftest(void) {
  if (!selftest_on()) return 0;
  const int available = launcher_native_file_picker_available();
  std::printf("[picker-selftest] native_available=%d\n", available);
  std::fflush(stdout);
  static char path[4096];
  path[0] = '\0';
  const int chosen = available != 0 && launcher_pick_rom(path, sizeof path) != 0 ? 1 : 0;
  std::printf("[picker-selftest] result=%d path=[%s]\n", chosen, chosen != 0 ? path : "");
  std::printf("[picker-selftest] builtin_fallback=%s\n", available != 0 ? "no" : "yes");
  std::fflush(stdout);
  return 1;
}

void ui_pick(LauncherModel* model, PickRequest request) {
  if (launcher_native_file_picker_available() != 0) {
    // These pointers borrow the strings in request, so request must stay untouched until the
    // dialog returns; it is moved only at the end, for the built-in browser.
    std::vector<const char*> patterns;
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const int count = static_cast<int>(patterns.size());
    const char* description = request.filter_description.empty() ? nullptr : request.filter_description.c_str();
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    int r = -1;
    bool known = true;
    if (request.kind == PICK_FOLDER) {
      r = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf);
    } else if (request.kind == PICK_SAVE) {
      r = launcher_try_pick_save_file(title, list, count, description, g_pick_buf, sizeof g_pick_buf);
    } else if (request.kind == PICK_OPEN) {
      r = launcher_try_pick_file(title, list, count, description, g_pick_buf, sizeof g_pick_buf);
    } else {
      known = false;
    }
    // A choice and a cancel are both final, so a user who cancels is not asked twice. A failed
    // dialog falls through to the built-in browser.
    if (known && (r == 0 || r == 1)) {
      if (request.on_done) request.on_done(r == 1 ? g_pick_buf : nullptr);
      return;
    }
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  PickDone on_done) {
  PickRequest r;
  r.kind = PICK_OPEN;
  if (title != nullptr) r.title = title;
  r.patterns = std::move(patterns);
  if (description != nullptr) r.filter_description = description;
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, PickDone on_done) {
  PickRequest r;
  r.kind = PICK_FOLDER;
  if (title != nullptr) r.title = title;
  r.on_done = std::move(on_done);
  ui_pick(model, std::move(r));
}

// Leaves on_done for the caller to set. The browser is to start at the loaded ROM, or else at the
// file named by the environment hint; if neither is a regular file the start path stays empty and
// open_builtin_picker decides.
void rom_pick_request(PickRequest* request, const LauncherModel* model, const char* title,
                      const char* const* patterns, int count, const char* description, bool in_wizard) {
  *request = PickRequest{};
  request->kind = PICK_OPEN;
  request->title = or_default(title, "Select game file");
  request->patterns = pattern_list(patterns, count);
  if (description != nullptr) request->filter_description = description;
  request->in_wizard = in_wizard;
  if (model != nullptr && is_regular(model->rom_path)) {
    request->start_path = model->rom_path;
  } else if (const char* hint = std::getenv("OSTRIK_DISC_HINT"); hint != nullptr && is_regular(hint)) {
    request->start_path = hint;
  }
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_wizard) {
  PickRequest r;
  rom_pick_request(&r, model, title, patterns, count, description, in_wizard);
  r.on_done = [model](const char* path) {
    if (path != nullptr) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

PickRequest bios_pick_request(const LauncherModel* model, const char* title, bool in_wizard) {
  PickRequest r;
  r.kind = PICK_OPEN;
  r.title = or_default(title, "Select BIOS file");
  r.in_wizard = in_wizard;
  if (model != nullptr && model->bios_patterns != nullptr && model->bios_pattern_count > 0) {
    r.patterns = pattern_list(model->bios_patterns, model->bios_pattern_count);
    r.filter_description = or_default(model->bios_filter_description, "BIOS image");
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_description = "BIOS image (.bin .rom)";
  }
  // Not checked here: open_builtin_picker passes over a start path that no longer exists.
  if (model != nullptr && model->settings.bios_path[0] != '\0') r.start_path = model->settings.bios_path;
  return r;
}

void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard) {
  PickRequest r = bios_pick_request(model, title, in_wizard);
  r.on_done = [model](const char* path) {
    if (path != nullptr) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}

void open_builtin_picker(const LauncherModel* model, PickRequest request) {
  // A full reset clears the message, the typed name and the overwrite step of an earlier pick
  // before the new request moves in.
  g_picker = BuiltinPickerState{};
  g_picker.open = true;
  g_picker.kind = request.kind;
  g_picker.in_wizard = request.in_wizard;
  g_picker.patterns = std::move(request.patterns);
  g_picker.filter_description = std::move(request.filter_description);
  g_picker.on_done = std::move(request.on_done);
  const char* fallback = request.kind == PICK_FOLDER ? "Select folder"
                         : request.kind == PICK_SAVE ? "Save file"
                                                     : "Select file";
  copy_text(g_picker.title, sizeof g_picker.title, request.title.empty() ? fallback : request.title);

  std::string start;
  std::error_code ec;
  const char* appimage = std::getenv("OSTRIK_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  // The first usable place wins: the request's path, the loaded ROM, the folder of the AppImage,
  // the home folder, then the working directory.
  if (!request.start_path.empty() && (is_regular(request.start_path) || is_folder(request.start_path))) {
    start = request.start_path;
  } else if (model != nullptr && is_regular(model->rom_path)) {
    start = model->rom_path;
  } else if (appimage != nullptr && appimage[0] != '\0' && is_folder(fs::path(appimage).parent_path().string())) {
    start = fs::path(appimage).parent_path().string();
  } else if (home != nullptr) {
    start = home;
  } else {
    start = fs::current_path(ec).string();
  }
  // A file is split into the folder to show and the name to preselect. Starting from
  // "/games/a.cue" the browser lists "/games" and its file field holds the full path; a folder
  // pick drops the file. fs::absolute gives a bare name a parent to split off.
  if (is_regular(start)) {
    const fs::path full = fs::absolute(start, ec);
    if (request.kind != PICK_FOLDER) copy_text(g_picker.file, sizeof g_picker.file, full.string());
    start = full.parent_path().string();
  }
  if (!is_folder(start)) start = fs::current_path(ec).string();
  copy_text(g_picker.directory, sizeof g_picker.directory, start);
  g_picker.focus = true;
}

namespace {

// The browser's pattern rule over a lower-cased name and lower-cased patterns.
bool name_matches(const std::string& name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  for (const std::string& pat : patterns) {
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat[0] == '*') {
      // After the star the rest is compared as a suffix: "*.cue" gives n = 4, and "disc.cue" is
      // compared from position 4. The length test comes first because the subtraction would wrap
      // for a shorter name.
      const size_t n = pat.size() - 1;
      if (name.size() >= n && name.compare(name.size() - n, n, pat, 1, n) == 0) return true;
    }
    if (name == pat) return true;
  }
  return false;
}

std::vector<std::string> lowered_patterns() {
  std::vector<std::string> out;
  out.reserve(g_picker.patterns.size());
  for (const std::string& p : g_picker.patterns) out.push_back(lower(p));
  return out;
}

}  // namespace

bool builtin_picker_matches(const fs::path& path) {
  return name_matches(lower(path.filename().string()), lowered_patterns());
}

void builtin_picker_finish(const char* path) {
  // The callback is moved out before the reset, because it may open another pick whose state a
  // later reset would wipe. It also means that path must not point into g_picker, which is already
  // empty when done runs.
  PickDone done = std::move(g_picker.on_done);
  g_picker = BuiltinPickerState{};
  if (done) done(path);
}

namespace {

// Entries put in order by their lower-cased names (`keys`, one per entry):
// folders first, then byte order, a prefix before what extends it.
void sort_by_keys(std::vector<PickerEntry>* entries, const std::vector<std::string>& keys) {
  // Sorting indices leaves entries and keys lined up while comparing. With the keys "b.cue",
  // "roms" (a folder) and "a.cue" the order becomes 1, 2, 0, and the entries are then moved once
  // each.
  std::vector<uint32_t> order(entries->size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [entries, &keys](uint32_t a, uint32_t b) {
    const bool fa = (*entries)[a].folder;
    const bool fb = (*entries)[b].folder;
    if (fa != fb) return fa;
    return keys[a] < keys[b];
  });
  std::vector<PickerEntry> sorted;
  sorted.reserve(entries->size());
  for (uint32_t i : order) sorted.push_back(std::move((*entries)[i]));
  *entries = std::move(sorted);
}

}  // namespace

void builtin_picker_sort(std::vector<PickerEntry>* entries) {
  std::vector<std::string> keys;
  keys.reserve(entries->size());
  for (const PickerEntry& e : *entries) keys.push_back(lower(e.path.filename().string()));
  sort_by_keys(entries, keys);
}

// Fills out with the folder's entries, sorted. False means the folder could not be opened; an
// empty folder is a success with no entries. The browser calls this on each draw, so the work per
// entry has to stay small.
bool builtin_picker_list(const char* directory, int32_t kind, std::vector<PickerEntry>* out) {
  out->clear();
  DIR* dir = opendir(directory);
  if (dir == nullptr) return false;
  const std::vector<std::string> patterns = lowered_patterns();
  std::string base = directory;
  if (base.empty() || base.back() != '/') base.push_back('/');
  // One string is reused for the full paths: it is cut back to this length, the folder with its
  // slash, before each name is added.
  const size_t base_size = base.size();
  std::vector<std::string> keys;
  std::string key;
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The type comes from the listing itself; only links and unknown types
    // cost a stat (a dangling link does not exist and is left out).
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      // Flag 0 follows links, so a link to a folder counts as a folder and can be opened like one.
      if (fstatat(dirfd(dir), name, &st, 0) != 0) continue;
      folder = S_ISDIR(st.st_mode);
    }
    if (kind == PICK_FOLDER && !folder) continue;
    key.assign(name);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Folders skip the patterns, or there would be no way to move to a file deeper down.
    if (!folder && !name_matches(key, patterns)) continue;
    base.resize(base_size);
    base.append(name);
    out->push_back({fs::path(base), folder});
    keys.push_back(key);
  }
  closedir(dir);
  sort_by_keys(out, keys);
  return true;
}

namespace {

void set_message(const char* text) { copy_text(g_picker.message, sizeof g_picker.message, T(text)); }

void go_to(const std::string& dir) {
  copy_text(g_picker.directory, sizeof g_picker.directory, dir);
  g_picker.file[0] = '\0';
  g_picker.message[0] = '\0';
}

// The parent of the folder shown; "/" keeps "/".
std::string parent_of(const char* dir) {
  // A trailing slash has to go first: "/games/snes/" becomes "/games/snes" and then "/games". A
  // single relative name has an empty parent, which the Up button ignores.
  fs::path p(dir);
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p.parent_path().string();
}

// CloseCurrentPopup acts on the popup being drawn, so close_popup may be true only when the
// browser is drawn inside one.
void finish(bool close_popup, const char* path) {
  if (close_popup) ImGui::CloseCurrentPopup();
  builtin_picker_finish(path);
}

// Accepts the current choice, or explains in the message why not and leaves the browser open. Each
// accepted path is copied to a local string first, since finish clears g_picker before the
// callback gets the path.
void confirm(bool close_popup) {
  std::error_code ec;
  const fs::path dir = g_picker.directory;
  if (g_picker.kind == PICK_FOLDER) {
    if (is_folder(g_picker.directory)) {
      const std::string chosen = g_picker.directory;
      finish(close_popup, chosen.c_str());
    } else {
      set_message("Open an existing folder first.");
    }
    return;
  }
  const fs::path typed = g_picker.file;
  // A relative name is taken from the folder shown, not the program's own.
  const fs::path target = typed.is_absolute() ? typed : dir / typed;
  if (g_picker.kind == PICK_SAVE) {
    if (typed.empty() || !typed.has_filename()) {
      set_message("Type a file name to save as.");
      return;
    }
    const fs::path parent = target.has_parent_path() ? target.parent_path() : dir;
    if (!is_folder(parent.string())) {
      set_message("That folder does not exist.");
      return;
    }
    const bool exists = fs::exists(target, ec);
    // Replacing a file takes two presses: the first sets overwrite_confirm and changes the
    // button's label, the second passes this test.
    if (ec || !exists || g_picker.overwrite_confirm) {
      const std::string chosen = target.string();
      finish(close_popup, chosen.c_str());
      return;
    }
    g_picker.overwrite_confirm = true;
    set_message("That file already exists. Press Overwrite to replace it.");
    return;
  }
  if (!typed.empty() && is_regular(target.string()) && builtin_picker_matches(target)) {
    const std::string chosen = target.string();
    finish(close_popup, chosen.c_str());
    return;
  }
  if (!g_picker.filter_description.empty()) {
    std::snprintf(g_picker.message, sizeof g_picker.message, T("Select an existing file matching: %s"),
                  g_picker.filter_description.c_str());
  } else {
    set_message("Select an existing file of the right type.");
  }
}

}  // namespace

// Draws one frame of the browser and works directly on g_picker. The two buttons that end the pick
// come last, because finishing resets the state that the code above them reads.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& theme, bool close_popup) {
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.accent));
  ImGui::TextUnformatted(g_picker.title);
  ImGui::PopStyleColor();
  ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.dim));
  ImGui::TextUnformatted(T("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.filter_description.empty()) {
    const std::string showing = std::string(T("Showing: ")) + g_picker.filter_description;
    ImGui::TextUnformatted(showing.c_str());
  }
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(T("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  // Enter only checks the folder and sets the message; the list below reads the same buffer on
  // each draw without waiting for it.
  if (ImGui::InputText("##builtin_picker_directory", g_picker.directory, sizeof g_picker.directory,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(g_picker.directory)) {
      g_picker.message[0] = '\0';
    } else {
      set_message("That folder does not exist or cannot be opened.");
    }
  }
  if (ImGui::Button(T("Up"), ImVec2(82, 30))) {
    const std::string up = parent_of(g_picker.directory);
    if (!up.empty()) go_to(up);
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Home"), ImVec2(82, 30))) {
    if (const char* home = std::getenv("HOME"); home != nullptr) go_to(home);
  }

  std::vector<PickerEntry> entries;
  if (!builtin_picker_list(g_picker.directory, g_picker.kind, &entries) && g_picker.message[0] == '\0') {
    set_message("Unable to open this folder.");
  }
  korvane::imgui_compat::begin_bordered_child("##builtin_picker_entries", ImVec2(0, 300), 0);
  // Clicks are noted here and applied after the list, so the folder and file fields stay the same
  // while the rows are drawn.
  std::string clicked_folder;
  std::string clicked_file;
  for (const PickerEntry& e : entries) {
    const std::string full = e.path.string();
    // ImGui hides what follows "##" but counts it in the ID: "[Folder] snes##/games/snes" shows as
    // "[Folder] snes", while the full path tells the rows apart.
    const std::string label =
        (e.folder ? std::string(T("[Folder] ")) : std::string()) + e.path.filename().string() + "##" + full;
    const bool selected = !e.folder && full == g_picker.file;
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
      (e.folder ? clicked_folder : clicked_file) = full;
    }
  }
  ImGui::EndChild();
  if (!clicked_folder.empty()) go_to(clicked_folder);
  if (!clicked_file.empty()) {
    copy_text(g_picker.file, sizeof g_picker.file, clicked_file);
    g_picker.message[0] = '\0';
  }

  if (g_picker.kind != PICK_FOLDER) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(g_picker.kind == PICK_SAVE ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focus goes to the next widget, so the call sits right before the field, and the flag limits
    // it to one frame; set every frame, it would hold the keyboard there.
    if (g_picker.focus) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", g_picker.file, sizeof g_picker.file)) {
      g_picker.overwrite_confirm = false;
    }
  }
  if (g_picker.message[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.warn));
    ImGui::TextUnformatted(g_picker.message);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 6));

  const char* label = g_picker.kind == PICK_FOLDER ? "Use this folder"
                      : g_picker.kind == PICK_SAVE ? (g_picker.overwrite_confirm ? "Overwrite" : "Save here")
                                                   : "Use selected file";
  if (ImGui::Button(T(label), ImVec2(180, 34))) confirm(close_popup);
  ImGui::SameLine();
  if (ImGui::Button(T("Cancel"), ImVec2(110, 34))) finish(close_popup, nullptr);
}
