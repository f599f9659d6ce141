// The presentation row pass alone, each build the CPU runs: every row of a
// 1620x1080 or 3240x2160 picture of busy world lines (two replacement
// layers, the ground under every pixel, object pixels on half, replaced
// sprites on a third); with the third argument 1, the blocks of 16 pixels
// that the object layer covers whole handed on as the front layer's, as a
// band finds them (its record one value over the row, as a band without
// windows tells).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "gba/ppu_present_kernels.h"
#include "gba/ppu_present.h"

namespace {

using namespace gba::ppu;

const PresentKernels* build_of(int64_t k) {
  switch (k) {
    case 0: return &baseline_present_kernels();
    case 1: return avx2_present_kernels();
    case 2: return avx512_present_kernels();
    default: return avx512_vbmi_present_kernels();
  }
}

void BM_PresentRowPass(benchmark::State& state) {
  const PresentKernels* kernels = build_of(state.range(0));
  if (kernels == nullptr) {
    state.SkipWithError("this CPU lacks the build");
    return;
  }
  const uint32_t width = uint32_t(state.range(1));
  const bool front = state.range(2) != 0;
  std::mt19937 rng(35);
  std::vector<uint32_t> top(width), base(width), sprites(width, pixel::kNone), first(width), gate(width), native(width);
  std::vector<uint32_t> record0(width), record2(width), fine(width);
  // A whole picture's layers and output, as a frame streams them.
  const uint32_t height = width * 2 / 3;
  std::vector<uint8_t> layer0(size_t{width} * height), layer2(size_t{width} * height);
  const uint32_t bg1 = pixel::depth(pixel::background_key(1, 1)) | 0x40u;
  for (uint32_t k = 0; k < width; ++k) {
    top[k] = base[k] = bg1 | (k / 7 % 3 == 0 ? 0u : 0x20u);
    first[k] = pixel::kFirstTarget;
    gate[k] = 0;
    native[k] = rng() & 0xFFFFFF;
    record0[k] = pixel::depth(pixel::background_key(0, 0));
    record2[k] = pixel::depth(pixel::background_key(3, 2));
    fine[k] = (k / 60) % 3 == 0 ? pixel::depth(pixel::sprite_key(3, 5)) | 256u | (1 + k % 200) : pixel::kNone;
  }
  for (size_t p = 0; p < layer0.size(); ++p) {
    const uint32_t k = uint32_t(p % width);
    layer0[p] = (k / 40 + p / width / 30) % 2 ? uint8_t(1 + rng() % 255) : 0;
    layer2[p] = uint8_t(1 + (k / 6 + p / width / 6) % 250);
  }
  std::vector<uint64_t> front_blocks(size_t{height} * kMaxHiddenWords);
  const uint64_t every_block[kMaxHiddenWords] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  for (uint32_t y = 0; y < height; ++y)
    presentation_hidden_blocks(front_blocks.data() + size_t{y} * kMaxHiddenWords, layer0.data() + size_t{y} * width,
                               every_block, width / 16);
  PresentationColourTables tables;
  for (int i = 0; i < 1024; ++i) {
    tables.colours[i] = rng() & 0xFFFFFF;
    for (int c = 0; c < 3; ++c) tables.planes[c][i] = uint8_t(tables.colours[i] >> (8 * c));
  }
  PresentRowInputs in;
  in.top = top.data();
  in.base_top = base.data();
  in.sprites = sprites.data();
  in.first_gate = first.data();
  in.fine_gate = gate.data();
  in.native_rgb = native.data();
  in.layer_record[0] = record0.data();
  in.layer_record[1] = record2.data();
  in.layer_count = 2;
  in.colours = tables.colours;
  in.colour_planes = tables.planes[0];
  std::vector<uint8_t> out(size_t{width} * height * 3 + 64);
  std::vector<uint32_t> rgb(width), slow(width);
  for (auto _ : state) {
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* layers[4] = {layer0.data() + size_t{y} * width, layer2.data() + size_t{y} * width, nullptr, nullptr};
      in.front_blocks = front ? front_blocks.data() + size_t{y} * kMaxHiddenWords : nullptr;
      in.front_record_uniform = front;
      benchmark::DoNotOptimize(kernels->row_packed(out.data() + size_t{y} * width * 3, rgb.data(), fine.data(), layers,
                                                   width, in, slow.data()));
    }
    benchmark::ClobberMemory();
  }
  state.SetLabel(kernels->name);
}

BENCHMARK(BM_PresentRowPass)->ArgsProduct({{0, 1, 2, 3}, {1620, 3240}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
