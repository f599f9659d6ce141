// The fake provider's packages and features: a small catalogue held in
// memory, changed by the launcher's calls, with a log of those calls.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/probe/fake_mods.h"

namespace fake_mods {

namespace {

// Keeps a made-up set of mod packages and features in one global and serves it through the C
// function table of a mod provider. fill_catalog rebuilds the data and fills the slots; from then
// on the reading calls copy records into the caller's fixed-size fields and return 0 for an
// unknown id or index. The changing calls first log themselves, then edit the records and advance
// the token behind state_token, so a caller can notice the change. The mode picked at fill time
// makes certain calls throw or refuse. Records refer to each other by id and are looked up again
// on each call, so callers hold copies and not pointers into the catalogue.
struct Option {
  std::string id, label, description, section, value;
  // In the sample options 0 is a boolean, 1 a choice, 2 an integer and 3 a text. It has no
  // default, so each initialiser must reach at least this far.
  int kind;
  int64_t minimum = 0, maximum = 0, step = 1;
  std::vector<std::pair<std::string, std::string>> choices = {};  // value, label
};

// An empty path means that nothing has been chosen yet; resource_at derives its verified flag from
// that. Patterns are one comma-separated string.
struct Resource {
  std::string id, label, description, path, patterns, pattern_description, kind;
  bool required;
};

// reset_catalog fills this by position, so a field added in the middle shifts the values after it.
// package_id is the only tie to the owning package, and a feature stays in the catalogue when that
// package is removed.
struct Feature {
  std::string id, package_id, title, group, description, status, authors;
  std::vector<std::pair<std::string, std::string>> links = {};
  int maturity = 0;
  bool enabled = false, warning = false, camera = false;
  std::vector<Option> options = {};
  std::vector<Resource> resources = {};
  std::vector<std::pair<int, std::string>> diagnostics = {};  // severity, message
};

// version is the selected one and versions the list to choose from; the two are matched by text. A
// non-empty warning_text is also what raises the warning flag in package_at.
struct Package {
  std::string id, name, version, authors, description, license, source_url, warning_text;
  std::vector<std::pair<std::string, std::string>> links = {};
  std::vector<std::string> versions = {};
  bool enabled = false, removable = false;
  std::vector<Option> options = {};
};

struct Catalog {
  std::vector<Package> packages;
  std::vector<Feature> features;
  std::vector<std::string> log;
  int token = 0;
  int load_errors = 1;
  Mode mode = Mode::kPackages;
};

// One catalogue for the whole process: the slots ignore their user pointer, so two provider tables
// filled here would show the same data.
Catalog g_cat;

// Takes the array by reference so that N is its real size; a bare pointer would not compile.
// Longer text is cut to N - 1 characters and still terminated: "violet" in a field of 4 becomes
// "vio". The "%s" keeps a percent sign in the text from being read as a format.
template <size_t N>
void put(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

void note(const std::string& line) { g_cat.log.push_back(line); }

void changed() { ++g_cat.token; }

// Called from package_at and feature_count only. In the throwing mode package_count therefore
// still answers 3, and the exception comes out of the first package_at, in the middle of a
// listing.
void maybe_throw() {
  if (g_cat.mode == Mode::kPackagesThrow) throw std::runtime_error("fake mods: the catalogue broke");
}

// The pointer leads into the vector, so it holds only until a package is installed or removed; the
// callers here use it within one call.
const Package* package_of(const char* id) {
  for (const Package& p : g_cat.packages) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Both ids must match, since a feature id need only be unique within its package.
Feature* feature_of(const char* pkg, const char* feat) {
  for (Feature& f : g_cat.features) {
    if (f.package_id == pkg && f.id == feat) return &f;
  }
  return nullptr;
}

// Only the number of choices goes out; the caller fetches each one through the choice slots by
// index.
void fill_option(const Option& o, OstrikLauncherCModOption* out) {
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->description, o.description);
  put(out->section, o.section);
  put(out->value, o.value);
  out->kind = o.kind;
  out->minimum = o.minimum;
  out->maximum = o.maximum;
  out->step = o.step;
  out->choice_count = static_cast<int32_t>(o.choices.size());
}

std::vector<Option> sample_options() {
  Option boolean{"bloom", "Bloom", "Soft glow around lights.", "Look", "true", 0};
  // The value "violet" is not among the choices added below, and the choice "cold" has an empty
  // label, so a reader of this option meets both cases.
  Option choice{"palette", "Palette", "Colour set for the night sky.", "Look", "violet", 1};
  choice.choices = {{"warm", "Warm"}, {"cold", ""}};
  Option text{"motto", "Motto", "Shown on the title screen.", "Text", "Hello", 3};
  Option integer{"brightness", "Brightness", "Percent.", "Text", "40", 2};
  // The steps from 10 by 15 are 10, 25, 40, 55, 70, 85 and 100, so the value 40 lies on a step and
  // the last step meets the maximum exactly.
  integer.minimum = 10;
  integer.maximum = 100;
  integer.step = 15;
  Option capital{"vsync", "Sync to display", "Only \"true\" counts as on.", "Look", "True", 0};
  // Options of one section stay next to each other: three under Look, then two under Text.
  return {boolean, capital, choice, text, integer};
}

void reset_catalog(Mode mode, int load_errors) {
  // Replaces everything, so edits, the call log and the token from an earlier fill are gone before
  // the new mode is set.
  g_cat = Catalog{};
  g_cat.mode = mode;
  g_cat.load_errors = load_errors;
  Package nights{"nights", "Brighter Nights", "1.2.0", "Ana Ruiz and Bo Chen", "Lifts the darkness of night stages.",
                 "MIT", "https://example.org/nights", ""};
  // Bo comes first here although the authors text names Ana first, so the links do not line up
  // with that text by position.
  nights.links = {{"Bo Chen", "https://example.org/bo"}, {"Ana Ruiz", "https://example.org/ana"}};
  nights.versions = {"1.2.0", "1.1.0"};
  nights.enabled = true;
  nights.removable = true;
  nights.options = sample_options();
  // The counterpart to nights: switched off, not removable, with a warning text but no options and
  // no version list.
  Package timer{"timer", "Speedrun Timer", "0.3.1", "Cy", "An on-screen timer.", "", "", "Needs the 1.1 save format"};
  timer.enabled = false;
  timer.removable = false;
  Package camera{"camera", "Camera Kit", "2.0.0", "Dee", "A free camera.", "", "", ""};
  camera.enabled = true;
  camera.removable = true;
  g_cat.packages = {nights, timer, camera};

  Feature sky{"sky", "nights", "Night sky", "Visual", "Stars over every night stage.", "", "Ana Ruiz", {}, 0,
              true, false, false};
  sky.options = sample_options();
  // The star map is required and has no path, so it reads as unverified; the optional music folder
  // has one and reads as verified. The trailing comma in the patterns leaves an empty last entry
  // for whoever splits them.
  sky.resources = {{"stars", "Star map", "A picture of the night sky.", "", "*.png,*.bmp,", "Pictures", "file", true},
                   {"music", "Music folder", "Songs to play at night.", "/music/night", "", "", "directory", false}};
  sky.diagnostics = {{2, "The star map is missing."}, {1, "Palette falls back to violet."}};
  Feature glow{"glow", "nights", "Lamp glow", "Visual", "Lamps light their surroundings.", "Heavy on old machines",
               "", {}, 1, true, true, false};
  Feature split{"split", "timer", "Split times", "Gameplay", "Shows split times.", "", "Cy", {}, 2, false, false, false};
  // Enabled although its package is not: the two flags are stored apart, and neither setter
  // touches the other.
  Feature pause{"pause", "timer", "Pause timer", "Gameplay", "Stops the timer in menus.", "", "Cy", {}, 0, true,
                false, false};
  Feature cam{"freecam", "camera", "Free camera", "", "Move the camera with the right stick.", "", "Dee", {}, 0, true,
              false, true};
  // This order gives the indexes that feature_at answers to, from sky at 0 to freecam at 4.
  g_cat.features = {sky, glow, split, pause, cam};
}

int package_count(void*) { return static_cast<int>(g_cat.packages.size()); }

int package_at(void*, int i, OstrikLauncherCModPackage* out) {
  maybe_throw();
  if (i < 0 || i >= static_cast<int>(g_cat.packages.size())) return 0;
  const Package& p = g_cat.packages[static_cast<size_t>(i)];
  put(out->id, p.id);
  put(out->version, p.version);
  put(out->name, p.name);
  put(out->authors, p.authors);
  for (size_t k = 0; k < p.links.size() && k < 8; ++k) {
    put(out->author_links[k].name, p.links[k].first);
    put(out->author_links[k].url, p.links[k].second);
  }
  out->author_link_count = static_cast<int32_t>(p.links.size());
  put(out->description, p.description);
  put(out->license, p.license);
  put(out->source_url, p.source_url);
  put(out->warning_text, p.warning_text);
  out->enabled = p.enabled ? 1 : 0;
  out->option_count = static_cast<int32_t>(p.options.size());
  out->removable = p.removable ? 1 : 0;
  out->warning = p.warning_text.empty() ? 0 : 1;
  return 1;
}

// Only the id of the caller's record is used, so an old copy still finds the current options, and
// one of a removed package gets 0.
int package_option_at(void*, const OstrikLauncherCModPackage* pkg, int i, OstrikLauncherCModOption* out) {
  const Package* p = package_of(pkg->id);
  if (p == nullptr || i < 0 || i >= static_cast<int>(p->options.size())) return 0;
  fill_option(p->options[static_cast<size_t>(i)], out);
  return 1;
}

int package_option_choice_at(void*, const OstrikLauncherCModPackage* pkg, const OstrikLauncherCModOption* option,
                             int i, OstrikLauncherCModChoice* out) {
  const Package* p = package_of(pkg->id);
  if (p == nullptr) return 0;
  for (const Option& o : p->options) {
    // An index out of range skips the matching option too, and the loop then runs out into the
    // final return 0.
    if (o.id != option->id || i < 0 || i >= static_cast<int>(o.choices.size())) continue;
    put(out->value, o.choices[static_cast<size_t>(i)].first);
    put(out->label, o.choices[static_cast<size_t>(i)].second);
    return 1;
  }
  return 0;
}

int package_version_count(void*, const OstrikLauncherCModPackage* pkg) {
  const Package* p = package_of(pkg->id);
  return p != nullptr ? static_cast<int>(p->versions.size()) : 0;
}

int package_version_at(void*, const OstrikLauncherCModPackage* pkg, int i, OstrikLauncherCModVersion* out) {
  const Package* p = package_of(pkg->id);
  if (p == nullptr || i < 0 || i >= static_cast<int>(p->versions.size())) return 0;
  put(out->version, p->versions[static_cast<size_t>(i)]);
  // For nights the flags start as 1, 0; after select_package_version with 1.1.0 they are 0, 1.
  out->current = p->versions[static_cast<size_t>(i)] == p->version ? 1 : 0;
  return 1;
}

// The file is never opened: the id and name come from the path alone, so "/tmp/aurora.trellpak"
// becomes "aurora". The new package has no options or version list, and the failing mode refuses
// it after logging the call.
int install_package(void*, const char* path) {
  note(std::string("install ") + path);
  if (g_cat.mode == Mode::kPackagesFail) return 0;
  Package p{};
  p.id = std::filesystem::path(path).stem().string();
  p.name = p.id;
  p.version = "1.0.0";
  p.enabled = true;
  p.removable = true;
  g_cat.packages.push_back(p);
  changed();
  return 1;
}

// The version is only logged; the package goes as a whole. Its features remain, and feature_at
// then reports them with an empty package name and version.
int remove_package(void*, const OstrikLauncherCModPackage* pkg, const char* version) {
  note(std::string("remove ") + pkg->id + " " + version);
  for (size_t i = 0; i < g_cat.packages.size(); ++i) {
    if (g_cat.packages[i].id == pkg->id) {
      g_cat.packages.erase(g_cat.packages.begin() + static_cast<long>(i));
      changed();
      return 1;
    }
  }
  return 0;
}

// Unlike set_feature_enabled, this returns 1 and advances the token even when no package has the
// id.
int set_package_enabled(void*, const OstrikLauncherCModPackage* pkg, int enabled) {
  note(std::string("package ") + pkg->id + (enabled != 0 ? " on" : " off"));
  for (Package& p : g_cat.packages) {
    if (p.id == pkg->id) p.enabled = enabled != 0;
  }
  changed();
  return 1;
}

int select_package_version(void*, const OstrikLauncherCModPackage* pkg, const OstrikLauncherCModVersion* v) {
  note(std::string("version ") + pkg->id + " " + v->version);
  for (Package& p : g_cat.packages) {
    if (p.id == pkg->id) p.version = v->version;
  }
  changed();
  return 1;
}

// The value is stored as the text given, whatever the option's kind; minimum, maximum and step are
// not applied here.
int set_package_option(void*, const OstrikLauncherCModPackage* pkg, const OstrikLauncherCModOption* o,
                       const char* value) {
  note(std::string("package option ") + pkg->id + " " + o->id + "=" + value);
  for (Package& p : g_cat.packages) {
    if (p.id != pkg->id) continue;
    for (Option& x : p.options) {
      if (x.id == o->id) x.value = value;
    }
  }
  changed();
  return 1;
}

// Depends on the mode alone, not on whether a call has just failed. The texts are literals, so the
// pointer stays valid after the return.
const char* last_error(void*) {
  switch (g_cat.mode) {
    case Mode::kPackagesFail: return "fake mods: the provider refused";
    default: return "";
  }
}

int feature_count(void*) {
  maybe_throw();
  return static_cast<int>(g_cat.features.size());
}

int feature_at(void*, int i, OstrikLauncherCModFeature* out) {
  if (i < 0 || i >= static_cast<int>(g_cat.features.size())) return 0;
  const Feature& f = g_cat.features[static_cast<size_t>(i)];
  // May be null once the package has been removed, hence the empty fallbacks below.
  const Package* p = package_of(f.package_id.c_str());
  put(out->id, f.id);
  put(out->package_id, f.package_id);
  put(out->package_version, p != nullptr ? p->version : "");
  put(out->package_name, p != nullptr ? p->name : "");
  put(out->title, f.title);
  put(out->authors, f.authors);
  put(out->description, f.description);
  put(out->group, f.group);
  put(out->status, f.status);
  if (p != nullptr) put(out->source_url, p->source_url);
  out->enabled = f.enabled ? 1 : 0;
  out->option_count = static_cast<int32_t>(f.options.size());
  out->warning = f.warning ? 1 : 0;
  out->has_camera_input = f.camera ? 1 : 0;
  out->maturity = f.maturity;
  return 1;
}

int feature_option_at(void*, const char* pkg, const OstrikLauncherCModFeature* feature, int i,
                      OstrikLauncherCModOption* out) {
  const Feature* f = feature_of(pkg, feature->id);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
  fill_option(f->options[static_cast<size_t>(i)], out);
  return 1;
}

int feature_option_choice_at(void*, const char* pkg, const OstrikLauncherCModFeature* feature,
                             const OstrikLauncherCModOption* option, int i, OstrikLauncherCModChoice* out) {
  const Feature* f = feature_of(pkg, feature->id);
  if (f == nullptr) return 0;
  for (const Option& o : f->options) {
    if (o.id != option->id || i < 0 || i >= static_cast<int>(o.choices.size())) continue;
    put(out->value, o.choices[static_cast<size_t>(i)].first);
    put(out->label, o.choices[static_cast<size_t>(i)].second);
    return 1;
  }
  return 0;
}

int set_feature_enabled(void*, const char* pkg, const char* feat, int enabled) {
  // Logged before the lookup and the refusal, so calls() shows the attempt even when 0 is returned
  // and the token stays put.
  note(std::string("feature ") + pkg + "/" + feat + (enabled != 0 ? " on" : " off"));
  Feature* f = feature_of(pkg, feat);
  if (f == nullptr) return 0;
  // The failing catalogue refuses to switch off its fourth feature (the third
  // enabled one).
  if (g_cat.mode == Mode::kPackagesFail && enabled == 0 && f->id == "pause") return 0;
  f->enabled = enabled != 0;
  changed();
  return 1;
}

int set_feature_option(void*, const char* pkg, const OstrikLauncherCModFeature* feature,
                       const OstrikLauncherCModOption* o, const char* value) {
  note(std::string("option ") + pkg + "/" + feature->id + " " + o->id + "=" + value);
  Feature* f = feature_of(pkg, feature->id);
  if (f == nullptr) return 0;
  for (Option& x : f->options) {
    if (x.id == o->id) x.value = value;
  }
  changed();
  return 1;
}

int diagnostic_count(void*, const char* pkg, const OstrikLauncherCModFeature* feature) {
  const Feature* f = feature_of(pkg, feature->id);
  return f != nullptr ? static_cast<int>(f->diagnostics.size()) : 0;
}

int diagnostic_at(void*, const char* pkg, const OstrikLauncherCModFeature* feature, int i,
                  OstrikLauncherCModDiagnostic* out) {
  const Feature* f = feature_of(pkg, feature->id);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->diagnostics.size())) return 0;
  out->severity = f->diagnostics[static_cast<size_t>(i)].first;
  put(out->message, f->diagnostics[static_cast<size_t>(i)].second);
  // Only an entry of severity 2 gets a subject; for others the field keeps whatever the caller had
  // in it.
  if (out->severity == 2) put(out->subject, "Star map");
  return 1;
}

int resource_count(void*, const char* pkg, const char* feat) {
  const Feature* f = feature_of(pkg, feat);
  return f != nullptr ? static_cast<int>(f->resources.size()) : 0;
}

int resource_at(void*, const char* pkg, const char* feat, int i, OstrikLauncherCModResource* out) {
  const Feature* f = feature_of(pkg, feat);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->resources.size())) return 0;
  const Resource& r = f->resources[static_cast<size_t>(i)];
  put(out->id, r.id);
  put(out->label, r.label);
  put(out->description, r.description);
  put(out->path, r.path);
  put(out->patterns, r.patterns);
  put(out->pattern_description, r.pattern_description);
  put(out->kind, r.kind);
  out->required = r.required ? 1 : 0;
  // Any non-empty path counts as verified, with no look at the disk; setting an empty path through
  // set_resource turns the flag off again.
  out->verified = r.path.empty() ? 0 : 1;
  return 1;
}

int set_resource(void*, const char* pkg, const char* feat, const char* id, const char* path) {
  note(std::string("resource ") + pkg + "/" + feat + " " + id + "=" + path);
  Feature* f = feature_of(pkg, feat);
  // The failing mode refuses every resource change, where set_feature_enabled refuses just one
  // feature.
  if (f == nullptr || g_cat.mode == Mode::kPackagesFail) return 0;
  for (Resource& r : f->resources) {
    if (r.id == id) r.path = path;
  }
  changed();
  return 1;
}

int load_error_count(void*) { return g_cat.load_errors; }

int load_error_at(void*, int i, OstrikLauncherCModDiagnostic* out) {
  if (i < 0 || i >= g_cat.load_errors) return 0;
  char message[64];
  // Numbered from 1 for the reader: index 0 gives "package 1" and "/mods/broken-1.trellpak".
  std::snprintf(message, sizeof message, "manifest.toml: missing \"version\" (package %d)", i + 1);
  put(out->message, message);
  char subject[64];
  std::snprintf(subject, sizeof subject, "/mods/broken-%d.trellpak", i + 1);
  put(out->subject, subject);
  return 1;
}

const void* state_token(const OstrikLauncherCModProvider*) {
  // A counter dressed as a pointer, to be compared and never dereferenced. The 1 added keeps the
  // first token from being null: 0 becomes address 1, and one change later it is 2.
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(g_cat.token) + 1);
}

}  // namespace

// Sets only the slots listed, so others in the table keep what the caller put there. The functions
// are local to this unit and are reached from outside through these slots.
void fill_catalog(OstrikLauncherCModProvider* t, Mode mode, int load_errors) {
  reset_catalog(mode, load_errors);
  t->package_count = package_count;
  t->package_at = package_at;
  t->package_option_at = package_option_at;
  t->package_option_choice_at = package_option_choice_at;
  t->package_version_count = package_version_count;
  t->package_version_at = package_version_at;
  t->install_package = install_package;
  t->remove_package = remove_package;
  t->set_package_enabled = set_package_enabled;
  t->select_package_version = select_package_version;
  t->set_package_option = set_package_option;
  t->last_error = last_error;
  t->feature_count = feature_count;
  t->feature_at = feature_at;
  t->feature_option_at = feature_option_at;
  t->feature_option_choice_at = feature_option_choice_at;
  t->set_feature_enabled = set_feature_enabled;
  t->set_feature_option = set_feature_option;
  t->diagnostic_count = diagnostic_count;
  t->diagnostic_at = diagnostic_at;
  t->resource_count = resource_count;
  t->resource_at = resource_at;
  t->set_resource = set_resource;
  t->load_error_count = load_error_count;
  t->load_error_at = load_error_at;
  t->state_token = state_token;
}

// Refers to the live log: it grows with later calls and is emptied by the next fill_catalog, so
// copy it to compare before and after.
const std::vector<std::string>& calls() { return g_cat.log; }

}  // namespace fake_mods
