// Whole native frames of a busy synthetic scene: four text backgrounds with
// holes, scrolled apart, and 128 sprites of 16x16 spread over the screen.
// Reports frames per second (items_per_second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gba/ppu.h"
#include "gba/ppu_kernels.h"
#include "gba/ppu_test_scene.h"

namespace {

using ppu_test::Obj;
using ppu_test::rgb15;
using ppu_test::Scene;

Scene busy_scene(bool effects) {
  Scene s;
  s.dispcnt = 0x1F00 | 0x40;  // mode 0, BG0-3 and sprites, 1D sprite tiles
  for (unsigned i = 0; i < 256; ++i) s.bg_colour(i, rgb15(i * 7, i * 3, i * 5));
  for (unsigned i = 0; i < 256; ++i) s.obj_colour(i, rgb15(i * 5, i * 11, i * 2));
  // 16 background tiles with varied texels and some transparency.
  for (unsigned t = 1; t < 16; ++t)
    s.tile4(0, t,
            [&](int c, int r) { return ((c * 3 + r * 5 + static_cast<int>(t)) % 6 == 0) ? 0 : (c + r + t) % 15 + 1; });
  for (unsigned bg = 0; bg < 4; ++bg) {
    const unsigned block = 28 + bg;
    s.bgcnt(bg, bg & 3, 0, block);
    s.scroll(bg, static_cast<uint16_t>(bg * 37), static_cast<uint16_t>(bg * 11));
    for (unsigned ty = 0; ty < 32; ++ty)
      for (unsigned tx = 0; tx < 32; ++tx) {
        const unsigned v = (tx * 7 + ty * 13 + bg * 3) % 17;
        // Mostly filled; a few empty tiles, flips and banks for variety.
        s.map(block, tx, ty, v == 0 ? 0 : Scene::entry(v % 15 + 1, v % 4, (v & 1) != 0, (v & 2) != 0));
      }
  }
  for (unsigned t = 0; t < 64; ++t)
    s.tile4(Scene::kObjTiles, t, [&](int c, int r) { return (c == r || c + r == 7) ? 0 : (c ^ r ^ t) % 15 + 1; });
  for (unsigned slot = 0; slot < 128; ++slot) {
    Obj o;
    o.x = static_cast<int>((slot * 37) % 256) - 8;
    o.y = static_cast<int>((slot * 53) % 176) - 8;
    o.size = 1;
    o.tile = (slot * 4) % 64;
    o.priority = slot & 3;
    o.bank = slot % 16;
    o.hflip = (slot & 4) != 0;
    o.mode = effects && (slot % 5 == 0) ? 1 : 0;
    s.sprite(slot, o);
  }
  if (effects) {
    s.reg16(ppu_test::kBldCnt, 0x0041 | 0x0E00);  // BG0 first, BG1-3 second, alpha
    s.reg16(ppu_test::kBldAlpha, 0x0A06);
  }
  return s;
}

// The way a game tends to stack its layers: an opaque far background, a
// mostly filled one in front of it, a half-empty one and a sparse text
// layer on top, with the same 128 sprites.
Scene layered_scene() {
  Scene s = busy_scene(false);
  for (unsigned bg = 0; bg < 4; ++bg) {
    const unsigned block = 28 + bg;
    for (unsigned ty = 0; ty < 32; ++ty)
      for (unsigned tx = 0; tx < 32; ++tx) {
        const unsigned v = (tx * 7 + ty * 13 + bg * 3) % 17;
        const unsigned filled[4] = {3, 9, 14, 17};  // of 17 tiles, by layer
        s.map(block, tx, ty, v < filled[bg] ? Scene::entry(v % 15 + 1, v % 4, (v & 1) != 0) : 0);
      }
  }
  s.solid4(0, 16, 5);  // far background: an opaque tile
  for (unsigned ty = 0; ty < 32; ++ty)
    for (unsigned tx = 0; tx < 32; ++tx) s.map(31, tx, ty, Scene::entry(16, tx % 16));
  return s;
}

void native_frames(benchmark::State& state, const Scene& s) {
  gba::GbaPpu ppu;
  std::vector<uint8_t> out(gba::GbaPpu::kNativeFrameBytes);
  for (auto _ : state) {
    ppu.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NativeFrame(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  native_frames(state, variant == 2 ? layered_scene() : busy_scene(variant == 1));
  const char* labels[] = {"busy scene", "busy scene, alpha blending", "layered scene"};
  state.SetLabel(labels[variant]);
}
BENCHMARK(BM_NativeFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The scheduler's way through a moving scene: the busy scene drawn line by
// line while a game rewrites a few OAM slots every 12 lines (four sprites
// step along), as the CPU and DMA do during the visible lines.
void BM_NativeFrameMovingSprites(benchmark::State& state) {
  Scene s = busy_scene(false);
  gba::GbaPpu ppu;
  uint32_t step = 0;
  uint64_t generation = 1;  // as the bus moves it at OAM writes
  for (auto _ : state) {
    for (uint32_t line = 0; line < 160; ++line) {
      if (line % 12 == 0) {
        ++generation;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t slot = (step * 4 + k) % 128;
          Obj o;
          o.x = static_cast<int>((slot * 37 + step) % 256) - 8;
          o.y = static_cast<int>((slot * 53 + step / 2) % 176) - 8;
          o.size = 1;
          o.tile = (slot * 4) % 64;
          o.priority = slot & 3;
          o.bank = slot % 16;
          s.sprite(slot, o);
        }
        ++step;
      }
      ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(), generation, 1);
    }
    ppu.mark_framebuffer_latched();
    benchmark::DoNotOptimize(ppu.presented_framebuffer());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("busy scene, 4 slots rewritten every 12 lines");
}
BENCHMARK(BM_NativeFrameMovingSprites)->Unit(benchmark::kMicrosecond);

// A mode 3 picture, the bitmap one pixel per pixel, nothing else on.
void BM_NativeFrameBitmap(benchmark::State& state) {
  Scene s;
  s.dispcnt = 0x0403;
  s.affine(2, 0x100, 0, 0, 0x100, 0, 0);
  for (uint32_t i = 0; i < 240 * 160; ++i) Scene::put16(s.vram, 2 * i, static_cast<uint16_t>(i * 2654435761u >> 17));
  gba::GbaPpu ppu;
  for (auto _ : state) {
    for (uint32_t line = 0; line < 160; ++line)
      ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    ppu.mark_framebuffer_latched();
    benchmark::DoNotOptimize(ppu.presented_framebuffer());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("mode 3");
}
BENCHMARK(BM_NativeFrameBitmap)->Unit(benchmark::kMicrosecond);

// The busy scene on the baseline build of the line passes, the one a CPU
// without AVX2 runs (the others use the fastest this CPU has).
void BM_NativeFrameBaselineBuild(benchmark::State& state) {
  gba::ppu::use_line_kernels(&gba::ppu::baseline_line_kernels());
  native_frames(state, busy_scene(false));
  gba::ppu::use_line_kernels(nullptr);
  state.SetLabel("busy scene");
}
BENCHMARK(BM_NativeFrameBaselineBuild)->Unit(benchmark::kMicrosecond);

// The scheduler's way: 160 render_scanline calls and the VBlank latch.
void BM_ScanlineFrame(benchmark::State& state) {
  const Scene s = busy_scene(false);
  gba::GbaPpu ppu;
  for (auto _ : state) {
    for (uint32_t line = 0; line < 160; ++line)
      ppu.render_scanline(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    ppu.mark_framebuffer_latched();
    benchmark::DoNotOptimize(ppu.presented_framebuffer());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanlineFrame)->Unit(benchmark::kMicrosecond);

// Whole frames with view margins: the native picture plus side margins
// (and margin rows, black without a provider to author them).
void BM_WideFrame(benchmark::State& state) {
  const Scene s = busy_scene(false);
  const uint32_t side = static_cast<uint32_t>(state.range(0));
  const uint32_t rows = static_cast<uint32_t>(state.range(1));
  gba::GbaPpu ppu;
  ppu.set_view_margins(side, side, rows, rows);
  std::vector<uint8_t> out(ppu.frame_bytes());
  for (auto _ : state) {
    ppu.render(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(ppu.frame_width()) + "x" + std::to_string(ppu.frame_height()));
}
BENCHMARK(BM_WideFrame)->Args({40, 0})->Args({80, 0})->Args({328, 0})->Args({80, 16})->Unit(benchmark::kMicrosecond);

// The high-resolution picture of presentation mode for a mode 1 version of
// the busy scene, without replacements (alpha mode goes through the whole
// composition for every pixel, the others through the colour tables).
void BM_PresentationFrame(benchmark::State& state) {
  Scene s = busy_scene(state.range(2) != 0);
  s.dispcnt = static_cast<uint16_t>((s.dispcnt & ~7u) | 1);
  gba::GbaPpu ppu;
  gba::GbaPpu::PresentationBackgrounds b;
  b.width = static_cast<uint32_t>(state.range(0));
  b.height = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> out(static_cast<size_t>(b.width) * b.height * 3);
  for (auto _ : state) {
    ppu.render_presentation_backgrounds(out.data(), s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.pal.data(),
                                        b);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(b.width) + "x" + std::to_string(b.height) + (state.range(2) ? ", alpha" : ""));
}
BENCHMARK(BM_PresentationFrame)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
