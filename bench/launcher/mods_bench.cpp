// ImGui time of the Mods page over a large provider (300 packages, 2,000
// features, a search typed) and of the setup wizard's progress modal with a
// status as long as the model holds (255 bytes); no display, no rendering.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/layout.h"
#include "launcher/window/mods_page.h"
#include "launcher/window/headless_imgui.h"
#include "launcher/window/setup_wizard.h"

namespace {

// With 2,000 features dealt over 300 packages by i % kPackages, packages 0 to 199 own seven
// features each and the other hundred own six.
constexpr int kPackages = 300;
constexpr int kFeatures = 2000;

int package_count(void*) { return kPackages; }
// The index is used unchecked, so the caller has to stay below package_count. Unlike feature_at,
// this formats the record afresh on each call, so its snprintf cost is part of the timed frame.
int package_at(void*, int i, OstrikLauncherCModPackage* out) {
  std::snprintf(out->id, sizeof out->id, "pkg%03d", i);
  std::snprintf(out->name, sizeof out->name, "Package %d", i);
  std::snprintf(out->version, sizeof out->version, "1.%d.0", i % 7);
  std::snprintf(out->description, sizeof out->description, "Changes part %d of the game.", i);
  return 1;
}
int feature_count(void*) { return kFeatures; }
// A provider hands out records it keeps: built once, copied per call.
int make_feature(int i, OstrikLauncherCModFeature* out);
// The table is a function static, so the first call pays for all 2,000 records and later calls
// cost one memcpy. An index outside 0 to 1999 returns 0 and leaves out untouched.
int feature_at(void*, int i, OstrikLauncherCModFeature* out) {
  static std::vector<OstrikLauncherCModFeature> table = [] {
    std::vector<OstrikLauncherCModFeature> t(kFeatures);
    for (int k = 0; k < kFeatures; ++k) make_feature(k, &t[static_cast<size_t>(k)]);
    return t;
  }();
  if (i < 0 || i >= kFeatures) return 0;
  std::memcpy(out, &table[static_cast<size_t>(i)], sizeof *out);
  return 1;
}
// Fills only the fields named here and relies on the vector in feature_at to have zeroed the rest.
// For i = 307 it gives feat0307 in pkg007, "Group 7", disabled (307 % 3 is 1) and maturity 0 (307
// % 5 is 2).
int make_feature(int i, OstrikLauncherCModFeature* out) {
  std::snprintf(out->id, sizeof out->id, "feat%04d", i);
  std::snprintf(out->package_id, sizeof out->package_id, "pkg%03d", i % kPackages);
  std::snprintf(out->package_name, sizeof out->package_name, "Package %d", i % kPackages);
  std::snprintf(out->title, sizeof out->title, "Feature %d", i);
  std::snprintf(out->group, sizeof out->group, "Group %d", i % 20);
  std::snprintf(out->description, sizeof out->description, "Does thing %d.", i);
  out->enabled = i % 3 == 0;
  out->maturity = i % 5 == 0 ? 1 : 0;
  return 1;
}
int option_at(void*, const char*, const OstrikLauncherCModFeature*, int, OstrikLauncherCModOption*) { return 0; }
// Reports success but changes nothing, so the shared feature table stays the same for every frame.
int set_enabled(void*, const char*, const char*, int) { return 1; }
int set_option(void*, const char*, const OstrikLauncherCModFeature*, const OstrikLauncherCModOption*, const char*) {
  return 1;
}

void BM_ModsPageFeatures(benchmark::State& state) {
  HeadlessImGui frame;
  OstrikLauncherCModProvider p{};
  p.package_count = package_count;
  p.package_at = package_at;
  p.feature_count = feature_count;
  p.feature_at = feature_at;
  p.feature_option_at = option_at;
  p.set_feature_enabled = set_enabled;
  p.set_feature_option = set_option;
  auto m = std::make_unique<LauncherModel>();
  // The model holds a bare pointer to the local p, so p has to outlive the last draw.
  m->mod_provider = &p;
  // A search that keeps two groups of twenty (7 and 17).
  std::snprintf(m->mod_search, sizeof m->mod_search, "%s", "group 7");
  // Three untimed frames let ImGui settle its window sizes, which it measures from the frame
  // before, and keep first-use work out of the timed loop.
  for (int i = 0; i < 3; ++i) frame.frame([&] { draw_mod_packages(m.get()); });
  for (auto _ : state) frame.frame([&] { draw_mod_packages(m.get()); });
}

void BM_ModsPagePackages(benchmark::State& state) {
  HeadlessImGui frame;
  // The feature callbacks stay null here, which leaves the package list as the provider's only
  // content.
  OstrikLauncherCModProvider p{};
  p.package_count = package_count;
  p.package_at = package_at;
  auto m = std::make_unique<LauncherModel>();
  m->mod_provider = &p;
  // Apart from case, this text occurs in the names of packages 1, 10 to 19 and 100 to 199, so in
  // 111 of the 300.
  std::snprintf(m->mod_search, sizeof m->mod_search, "%s", "package 1");
  for (int i = 0; i < 3; ++i) frame.frame([&] { draw_mod_packages(m.get()); });
  for (auto _ : state) frame.frame([&] { draw_mod_packages(m.get()); });
}

void BM_SetupProgressModal(benchmark::State& state) {
  HeadlessImGui frame;
  auto m = std::make_unique<LauncherModel>();
  m->avail_setup = 1;
  m->job_running = 1;
  // The progress never advances, so each frame draws the same bar and the timings stay comparable.
  m->job_progress = 0.4f;
  const std::string status(255, 'w');
  // snprintf cuts the text to the field, terminator included; all 255 letters fit only if the
  // field has at least 256 bytes.
  std::snprintf(m->job_status, sizeof m->job_status, "%s", status.c_str());
  for (int i = 0; i < 3; ++i) frame.frame([&] { draw_setup_wizard_modal(m.get()); });
  for (auto _ : state) frame.frame([&] { draw_setup_wizard_modal(m.get()); });
}

BENCHMARK(BM_ModsPageFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModsPagePackages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetupProgressModal)->Unit(benchmark::kMillisecond);

}  // namespace
