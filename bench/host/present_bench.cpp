// Cost of one present, on whatever SDL video driver the environment names:
// SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software for the software
// renderer, or under tests/host/with_xvfb.sh for X11 and SDL's GL renderer.
// The native frame at scale 3, and a 3240x2160 HD surface with upload reuse
// off and on, raw and through a screen model; the native frame again with
// the settings menu open over it. The menu's software renderer into a
// 1280x720 buffer needs no window.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "host/host_backend.h"
#include "host/host_window.h"
#include "host/picture_upload.h"
#include "host/runtime_ui.h"

namespace {

using korvane::HostWindow;

std::vector<uint8_t> g_hd_pixels;
uint64_t g_hd_revision = 1;

const uint8_t* hd_surface(uint32_t* w, uint32_t* h) {
  *w = 3240;
  *h = 2160;
  return g_hd_pixels.data();
}
uint64_t hd_revision() { return g_hd_revision; }

std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return p;
}

// The window at scale 3 (false and the case skipped without one).
bool open_window(benchmark::State& state, HostWindow& w, const char* screen) {
  std::fflush(stderr);
  if (w.open(3, 240, 160, "bench", screen, false, false, false, false)) return true;
  state.SkipWithError("no window");
  return false;
}

std::string renderer_name(HostWindow& w) {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(w.backend()->gfx.renderer, &info) == 0 ? info.name : "unknown";
}

// Arguments: 0 native / 1 HD; reuse on; 0 raw / 1 frontlit.
void BM_Present(benchmark::State& state) {
  const bool hd = state.range(0) != 0;
  const bool reuse = state.range(1) != 0;
  const char* screen = state.range(2) != 0 ? "frontlit" : nullptr;
  HostWindow w;
  if (!open_window(state, w, screen)) return;
  const std::vector<uint8_t> frame = picture(240, 160);
  if (hd) {
    g_hd_pixels = picture(3240, 2160);
    korvane::g_host_presentation_surface = hd_surface;
    korvane::g_host_presentation_revision = hd_revision;
  }
  w.backend()->hd.upload_reuse = reuse;
  const std::string renderer = renderer_name(w);
  for (auto _ : state) {
    w.present(frame.data());
    SDL_PumpEvents();
  }
  state.SetLabel(renderer + (hd ? " hd3240x2160" : " native") + (reuse ? " reuse" : "") +
                 (screen != nullptr ? " frontlit" : " raw"));
  korvane::g_host_presentation_surface = nullptr;
  korvane::g_host_presentation_revision = nullptr;
}
BENCHMARK(BM_Present)
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

OstrikRuntimeUi* bench_menu() {
  OstrikRuntimeUiStandardConfig sc{};
  sc.base.title = "bench";
  sc.base.subtitle = "runtime settings";
  sc.base.theme = "gba";
  sc.standard_items = 0x7C23;
  return ostrik_runtime_ui_create_standard(&sc);
}

// The native frame at scale 3 with the menu attached, closed (the overlay
// layer skipped) and open (ImGui frame and draw lists every present).
void BM_PresentMenu(benchmark::State& state) {
  const bool open = state.range(0) != 0;
  HostWindow w;
  if (!open_window(state, w, nullptr)) return;
  OstrikRuntimeUi* menu = bench_menu();
  w.set_runtime_ui(menu);
  if (open) ostrik_runtime_ui_open(menu);
  const std::vector<uint8_t> frame = picture(240, 160);
  const std::string renderer = renderer_name(w);
  for (auto _ : state) {
    w.present(frame.data());
    SDL_PumpEvents();
  }
  state.SetLabel(renderer + (open ? " menu open" : " menu closed"));
  w.set_runtime_ui(nullptr);
  ostrik_runtime_ui_destroy(menu);
}
BENCHMARK(BM_PresentMenu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One open page drawn by the software renderer into 1280x720 pixels.
void BM_MenuArgb1280x720(benchmark::State& state) {
  OstrikRuntimeUi* menu = bench_menu();
  ostrik_runtime_ui_open(menu);
  std::vector<uint32_t> px(1280u * 720u);
  for (auto _ : state) {
    std::fill(px.begin(), px.end(), 0xFF203040u);
    ostrik_runtime_ui_render_argb8888(menu, px.data(), 1280, 720, 1280 * 4);
    benchmark::DoNotOptimize(px.data());
  }
  ostrik_runtime_ui_destroy(menu);
}
BENCHMARK(BM_MenuArgb1280x720)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The fill alone: one 3240x2160 picture into XRGB8888 rows, raw and mapped.
void BM_FillXrgb8888(benchmark::State& state) {
  const int w = 3240, h = 2160;
  const std::vector<uint8_t> src = picture(w, h);
  std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 4);
  korvane::runtime::ColorSettings settings;
  settings.kind = state.range(0) != 0 ? korvane::runtime::ScreenKind::Frontlit : korvane::runtime::ScreenKind::Raw;
  const std::vector<uint32_t> packed = korvane::pack_color_table(korvane::runtime::ColorLut(settings));
  for (auto _ : state) {
    korvane::fill_xrgb8888(src.data(), w, h, dst.data(), w * 4, packed.empty() ? nullptr : packed.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetLabel(packed.empty() ? "raw" : "frontlit");
}
BENCHMARK(BM_FillXrgb8888)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
