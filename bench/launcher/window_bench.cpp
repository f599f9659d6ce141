// The launcher window's per-frame work without a display: the built-in
// browser's listing and sort of a large folder (done every frame it is
// drawn), and the ImGui time of whole frames (the picker modal, the
// Settings view) with a font atlas but no GL; Xvfb's rasterising comes on top.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_compat.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_theme.h"
#include "launcher/model/launcher_model.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/layout.h"
#include "launcher/window/pickers.h"

namespace fs = std::filesystem;

namespace {

// 2,000 files (half of them ".gba") and 200 folders.
fs::path big_folder() {
  // Built on the first call and then shared by the listing and the modal benchmark, which both ask
  // for it before their timing starts. The process id in the name keeps parallel runs apart.
  static const fs::path dir = [] {
    const fs::path d = fs::path("/tmp") / ("launcher-bench-picker-" + std::to_string(::getpid()));
    fs::create_directories(d);
    for (int i = 0; i < 2000; ++i) {
      // The unnamed stream creates an empty file and closes it at the end of the statement. Even
      // numbers get ".gba", so 1,000 files match the pattern.
      std::ofstream(d / ("Game " + std::to_string(i) + (i % 2 == 0 ? ".gba" : ".txt")));
    }
    for (int i = 0; i < 200; ++i) fs::create_directories(d / ("Folder " + std::to_string(i)));
    return d;
  }();
  return dir;
}

void BM_PickerListing(benchmark::State& state) {
  const std::string dir = big_folder().string();
  // g_picker is a global that other cases change, so it is reset before the pattern is set.
  g_picker = BuiltinPickerState{};
  g_picker.patterns = {"*.gba"};
  // One vector serves all iterations, so its storage can be reused as it would be from frame to
  // frame.
  std::vector<PickerEntry> entries;
  for (auto _ : state) {
    builtin_picker_list(dir.c_str(), PICK_OPEN, &entries);
    benchmark::DoNotOptimize(entries.data());
  }
  // Taken from the last listing, to show how many entries passed the filter.
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_PickerListing)->Unit(benchmark::kMillisecond);

// One ImGui context at 1100 x 880 with its font atlas built.
struct Frames {
  Frames() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    // Gives the atlas a nonzero id although no texture was uploaded. Nothing here rasterises the
    // draw data, so the id is never looked up.
    io.Fonts->SetTexID(korvane::imgui_compat::texture_id(1));
  }
  ~Frames() { ImGui::DestroyContext(); }
  template <class F>
  void frame(F draw) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
};

// Makes a model for the Settings view, either with the few offers set at the top or with the long
// list of options and labels added. The difference between the two timings is the cost of those
// extra controls.
std::unique_ptr<LauncherModel> gba_model(bool all_offers) {
  auto model = std::make_unique<LauncherModel>();
  OstrikLauncherCSettings settings{};
  settings.window_scale = 3;
  settings.volume = 100;
  OstrikLauncherCHostInfo info{};
  info.title = "Bench Game";
  info.machine_name = "GAME BOY ADVANCE";
  info.system_id = "gba";
  info.max_players = 1;
  info.avail_screen_kind = 1;
  info.avail_bios = 1;
  info.media_noun = "ROM";
  // The label arrays are static, so pointers to them stay valid after info and this function are
  // gone.
  static const char* const kRenderers[] = {"Software", "OpenGL"};
  static const char* const kLanguages[] = {"English", "Deutsch"};
  if (all_offers) {
    info.avail_renderer = 1;
    info.renderer_labels = kRenderers;
    info.renderer_count = 2;
    info.avail_aa = info.avail_fmv_filter = info.avail_scanlines = info.avail_vsync = info.avail_rewind = 1;
    info.avail_run_ahead = info.avail_integer_scale = info.avail_frame_blend = info.avail_affine_filter = 1;
    info.avail_shader = info.avail_hdpack = info.avail_msu1 = info.avail_solar = info.avail_spu_hq = 1;
    info.language_labels = kLanguages;
    info.language_count = 2;
  }
  launcher_model_init(model.get(), &settings, &info, nullptr);
  // The view is chosen after the init, which would otherwise be free to overwrite it.
  launcher_model_set_view(model.get(), 1);
  return model;
}

void BM_PickerModalFrame(benchmark::State& state) {
  const std::string dir = big_folder().string();
  Frames f;
  PickRequest r;
  r.patterns = {"*.gba"};
  r.start_path = dir;
  // The request is complete before the picker opens, and opening happens once, outside the timed
  // loop.
  open_builtin_picker(nullptr, r);
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  for (auto _ : state) {
    f.frame([&] {
      // A height of 0 leaves that axis to ImGui's automatic fit.
      ImGui::SetNextWindowSize(ImVec2(720, 0));
      ImGui::Begin("##builtin_picker_modal", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
      draw_builtin_rom_picker_contents(nullptr, theme, false);
      ImGui::End();
    });
  }
}
BENCHMARK(BM_PickerModalFrame)->Unit(benchmark::kMillisecond);

// Shared body of the two Settings benchmarks. Model, theme and preset files are ready before the
// loop, so only draw_ui and the frame around it are timed.
void settings_frames(benchmark::State& state, bool all_offers) {
  g_picker = BuiltinPickerState{};  // no browser left open by the cases before
  Frames f;
  auto model = gba_model(all_offers);
  // 40 presets under "assets/shaders" beside the program for the full set.
  const fs::path shaders = launcher_window::asset("assets/shaders");
  if (all_offers) {
    for (int i = 0; i < 40; ++i) {
      // The folder has to exist first, since ofstream creates files but no folders. i % 4 puts ten
      // presets in each of four packs: pack0 gets 0, 4, 8 and so on to 36.
      fs::create_directories(shaders / ("pack" + std::to_string(i % 4)));
      std::ofstream(shaders / ("pack" + std::to_string(i % 4)) / ("preset-" + std::to_string(i) + ".glslp"));
    }
  }
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  for (auto _ : state) f.frame([&] { draw_ui(model.get(), theme, 1100); });
  // Removes the presets after the loop, so a later plain case doesn't find them.
  if (all_offers) fs::remove_all(shaders);
}

void BM_SettingsFrameThisGame(benchmark::State& state) { settings_frames(state, false); }
void BM_SettingsFrameAllOffersAndShaders(benchmark::State& state) { settings_frames(state, true); }
BENCHMARK(BM_SettingsFrameThisGame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsFrameAllOffersAndShaders)->Unit(benchmark::kMicrosecond);

}  // namespace
