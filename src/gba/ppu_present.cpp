#include "gba/ppu_present.h"

#include <algorithm>
#include <cstring>

namespace gba::ppu {

namespace {

// The replaced sprites' samples of one band into the scratch's fine records.
// Sprites form one layer, as on the native lines: each pixel keeps its
// nearest replaced-sprite sample only.
class FineObjects final : public GbaPpu::PresentationObjectSink {
 public:
  FineObjects(uint32_t width, const uint8_t* oam, PresentationObjectScratch& scratch, bool* covered)
      : width_(width), oam_(oam), scratch_(scratch), covered_(covered) {}

  void set_row_offset(uint32_t offset) { row_offset_ = offset; }

  void sample(uint32_t x, uint32_t slot, uint32_t index, bool semi_transparent) override {
    if (index < 1 || index > 255 || slot > 127 || x >= width_ || !scratch_.replaced[slot]) return;
    covered_[(2 * static_cast<uint64_t>(x) + 1) * kLineWidth / (2 * static_cast<uint64_t>(width_))] = true;
    uint32_t& rec = scratch_.fine[x + row_offset_];
    if (!pixel::is_valid(rec)) scratch_.touched.push_back(x + row_offset_);
    const unsigned priority = (load16(oam_ + slot * 8 + 4) >> 10) & 3u;
    const uint32_t candidate = pixel::depth(pixel::sprite_key(priority, slot)) | (256 + index) |
                               (semi_transparent ? pixel::kSemiTransparent : 0);
    // A second sample of the same sprite at the same pixel is dropped.
    if ((candidate >> pixel::kDepthShift) == (rec >> pixel::kDepthShift)) return;
    rec = candidate < rec ? candidate : rec;
  }

 private:
  uint32_t width_;
  uint32_t row_offset_ = 0;
  const uint8_t* oam_;
  PresentationObjectScratch& scratch_;
  bool* covered_;
};

void prepare(PresentationObjectScratch& scratch, uint32_t width, const GbaPpu::PresentationObjects* objects) {
  if (scratch.width != width) {
    scratch.width = width;
    for (uint32_t x = 0; x <= static_cast<uint32_t>(kLineWidth); ++x)
      scratch.column_begin[x] = (x * width + 119) / kLineWidth;
    scratch.native_of.resize(width);
    for (uint32_t k = 0; k < width; ++k)
      scratch.native_of[k] = static_cast<uint16_t>((2 * k + 1) * kLineWidth / (2 * width));
  }
  scratch.objects = objects;
  for (unsigned slot = 0; slot < 128; ++slot) scratch.replaced[slot] = objects != nullptr && objects->replaces(slot);
}

inline uint32_t rgb_of(uint16_t bgr) {
  return expand5(bgr & 31) | (static_cast<uint32_t>(expand5((bgr >> 5) & 31)) << 8) |
         (static_cast<uint32_t>(expand5((bgr >> 10) & 31)) << 16);
}
inline void put_rgb(uint8_t* p, uint32_t rgb) {
  p[0] = static_cast<uint8_t>(rgb);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb >> 16);
}

// rows output rows of stride bytes from first, each native column x's
// colour over its output columns column_begin[x] .. column_begin[x + 1] - 1.
// The first row is drawn four bytes a pixel (the next pixel overwrites the
// fourth), the others are copies.
void put_native_band(uint8_t* first, size_t stride, uint32_t rows, const uint32_t* native_rgb,
                     const uint32_t* column_begin) {
  const uint32_t last = column_begin[kLineWidth] - 1;
  for (int x = 0; x < kLineWidth; ++x) {
    const uint32_t end = std::min(column_begin[x + 1], last);
    for (uint32_t k = column_begin[x]; k < end; ++k) store32(first + 3 * k, native_rgb[x]);
  }
  put_rgb(first + 3 * last, native_rgb[kLineWidth - 1]);
  for (uint32_t j = 1; j < rows; ++j) std::memcpy(first + j * stride, first, stride);
}

// The brightness change of composition rule 2 on one first-target colour.
uint16_t brighten(uint16_t colour, const Effects& e) {
  const uint32_t first = pixel::kDirect | pixel::kFirstTarget | (colour & 0x7FFFu);
  return compose_pixel(first, pixel::kEmptySecond, e, nullptr);
}

}  // namespace

void render_presentation_line(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds& backgrounds, PresentationObjectScratch& scratch,
                              const LineCaches* caches) {
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  const uint32_t width = backgrounds.width;
  const uint32_t height = backgrounds.height;
  if (line == 0 || scratch.width != width || scratch.objects != backgrounds.objects)
    prepare(scratch, width, backgrounds.objects);
  const uint32_t row_begin = (line * height + 79) / kLineCount;
  const uint32_t row_end = ((line + 1) * height + 79) / kLineCount;
  const size_t stride = static_cast<size_t>(width) * 3;
  if (dispcnt & 0x80) {
    for (uint32_t j = row_begin; j < row_end; ++j) std::memset(out + j * stride, 0xFF, stride);
    return;
  }
  const SpriteLineIndex* index = caches ? &caches->sprites : nullptr;
  const int y = static_cast<int>(line);
  const uint16_t mosaic_reg = load16(io + 0x4C);
  SlackLine<uint8_t, kLineWidth> mask_line;
  uint8_t* mask = mask_line.get();
  bool obj_flags[kLineWidth];
  LineTargets targets;
  targets.effects = decode_effects(io);
  const Effects& e = targets.effects;
  targets.mask =
      line_window_mask(mask, obj_flags, decode_windows(dispcnt, io), y, dispcnt, vram, oam, mosaic_reg, index);
  auto mask_at = [&](int x) -> uint8_t { return targets.mask ? mask[x] : 0x3F; };

  // The native layers, without the replaced ones. The records are kept
  // once without sprites, for pixels where a replaced sprite joins the
  // sprite layer, and once with them.
  const bool sprites_on = (dispcnt & 0x1000) != 0;
  SlackLine<uint32_t, kLineWidth> sprite_line;
  uint32_t* sprites = sprite_line.get();
  if (sprites_on) {
    std::fill(sprites, sprites + kLineWidth, pixel::kNone);
    SpriteSlotOptions options;
    options.skip = scratch.replaced;
    draw_sprite_layer(sprites, y, dispcnt, vram, oam, decode_mosaic(mosaic_reg), 0, kLineWidth, index,
                      backgrounds.objects != nullptr ? &options : nullptr);
  }
  SlackLine<uint32_t, kLineWidth> base_top_line, base_second_line;
  uint32_t* base_top = base_top_line.get();
  uint32_t* base_second = base_second_line.get();
  init_records(base_top, base_second, kLineWidth, targets);
  BackgroundPass passes[4];
  BackgroundPass kept[4];
  const int all = background_passes(dispcnt, io, passes);
  int n = 0;
  for (int p = 0; p < all; ++p)
    if (backgrounds.layers[passes[p].bg] == nullptr) kept[n++] = passes[p];
  uint32_t layer[kLineWidth];
  draw_line_backgrounds(base_top, base_second, targets, kept, n, y, dispcnt, io, vram, 0, kLineWidth, layer,
                        backgrounds.suppress_providers == 0);
  uint32_t top[kLineWidth], second[kLineWidth];
  std::memcpy(top, base_top, sizeof top);
  std::memcpy(second, base_second, sizeof second);
  if (sprites_on) merge_sprite_layer(top, second, sprites, kLineWidth, targets);

  // Replaced sprites of this band.
  const bool fine_on = backgrounds.objects != nullptr && sprites_on;
  bool covered[kLineWidth] = {};
  if (fine_on) {
    for (uint32_t i : scratch.touched) scratch.fine[i] = pixel::kNone;
    scratch.touched.clear();
    const size_t need = static_cast<size_t>(row_end - row_begin) * width;
    if (scratch.fine.size() < need) scratch.fine.resize(need, pixel::kNone);
    FineObjects sink(width, oam, scratch, covered);
    for (uint32_t j = row_begin; j < row_end; ++j) {
      sink.set_row_offset((j - row_begin) * width);
      backgrounds.objects->row(j, width, height, sink);
    }
  }

  // Replacement layers shown on this line: enabled and present.
  unsigned shown[4];
  int shown_count = 0;
  for (unsigned bg = 0; bg < 4; ++bg)
    if (backgrounds.layers[bg] != nullptr && (dispcnt & (0x100u << bg))) shown[shown_count++] = bg;

  // The native colour of every column.
  uint8_t native_row[kLineWidth * 3];
  compose_line(native_row, top, second, kLineWidth, e, palette, caches ? &caches->palette : nullptr);
  uint32_t native_rgb[kLineWidth];
  for (int x = 0; x < kLineWidth; ++x)
    native_rgb[x] = native_row[3 * x] | static_cast<uint32_t>(native_row[3 * x + 1]) << 8 |
                    static_cast<uint32_t>(native_row[3 * x + 2]) << 16;

  // One output pixel through the whole composition: the native records, the
  // replaced sprite joining the sprite layer, the replacement layers.
  // The replaced sprite at output pixel (k, j) where it may show, else
  // pixel::kNone.
  auto fine_at = [&](uint32_t k, uint32_t j, uint8_t m) -> uint32_t {
    return fine_on && (m & 0x10) ? scratch.fine[(j - row_begin) * width + k] : pixel::kNone;
  };
  // Whether anything finer than the native column shows at (k, j).
  auto finer = [&](uint32_t k, uint32_t j, int x) -> bool {
    const uint8_t m = mask_at(x);
    if (pixel::is_valid(fine_at(k, j, m))) return true;
    const size_t at = static_cast<size_t>(j) * width + k;
    for (int q = 0; q < shown_count; ++q)
      if (((m >> shown[q]) & 1) && backgrounds.layers[shown[q]][at] != 0) return true;
    return false;
  };
  auto compose = [&](uint32_t k, uint32_t j, int x) -> uint32_t {
    if (!finer(k, j, x)) return native_rgb[x];
    const size_t at = static_cast<size_t>(j) * width + k;
    const uint32_t fine = fine_at(k, j, mask_at(x));
    LineTargets at_x = targets;
    at_x.keep_second = true;
    if (at_x.mask) at_x.mask = mask + x;
    uint32_t t = top[x], s = second[x];
    if (pixel::is_valid(fine)) {
      t = base_top[x];
      s = base_second[x];
      const uint32_t nearest = sprites_on ? std::min(sprites[x], fine) : fine;
      merge_sprite_layer(&t, &s, &nearest, 1, at_x);
    }
    for (int q = 0; q < shown_count; ++q) {
      const unsigned bg = shown[q];
      const uint8_t byte = backgrounds.layers[bg][at];
      if (byte == 0) continue;
      const unsigned priority = load16(io + 8 + 2 * bg) & 3u;
      const uint32_t candidate = pixel::depth(pixel::background_key(priority, bg)) | byte;
      insert_background(&t, &s, &candidate, 1, bg, at_x);
    }
    return rgb_of(compose_pixel(t, s, e, palette));
  };

  // Without replaced sprites or replacement layers every output pixel
  // takes its native column's colour (the composer gives just that), so
  // the band's rows are alike.
  if (!fine_on && shown_count == 0) {
    if (row_begin < row_end)
      put_native_band(out + row_begin * stride, stride, row_end - row_begin, native_rgb, scratch.column_begin);
    return;
  }

  if (e.mode == 1) {
    for (uint32_t j = row_begin; j < row_end; ++j) {
      uint8_t* dst = out + j * stride;
      for (uint32_t k = 0; k < width; ++k) put_rgb(dst + 3 * k, compose(k, j, scratch.native_of[k]));
    }
    return;
  }

  // Without alpha mode only columns with a sprite that may blend or change
  // need the composer; the others take the nearest opaque replacement
  // layer in front of the native top, from per-line colour tables.
  uint32_t plain[256], lit[256];
  const bool brightness = e.brightness;
  if (shown_count > 0) {
    for (int i = 0; i < 256; ++i) {
      const uint16_t c = load16(palette + 2 * i) & 0x7FFF;
      plain[i] = rgb_of(c);
      lit[i] = brightness ? rgb_of(brighten(c, e)) : plain[i];
    }
  }
  for (int x = 0; x < kLineWidth; ++x) {
    const uint32_t k_begin = scratch.column_begin[x];
    const uint32_t k_end = scratch.column_begin[x + 1];
    const uint8_t m = mask_at(x);
    const bool sprite_effects = pixel::is_sprite(top[x]) && (top[x] & pixel::kFirstTarget);
    if (sprite_effects || (covered[x] && (m & 0x10))) {
      for (uint32_t j = row_begin; j < row_end; ++j)
        for (uint32_t k = k_begin; k < k_end; ++k) put_rgb(out + j * stride + 3 * k, compose(k, j, x));
      continue;
    }
    // The replacement layers nearer than the native top, in key order.
    const uint8_t* nearer[4];
    const uint32_t* table[4];
    int count = 0;
    int32_t keys[4];
    for (int q = 0; q < shown_count; ++q) {
      const unsigned bg = shown[q];
      if (!((m >> bg) & 1)) continue;
      const int32_t key = pixel::background_key(load16(io + 8 + 2 * bg) & 3u, bg);
      if (key >= pixel::key(top[x])) continue;
      int at = count++;
      for (; at > 0 && keys[at - 1] > key; --at) {
        keys[at] = keys[at - 1];
        nearer[at] = nearer[at - 1];
        table[at] = table[at - 1];
      }
      keys[at] = key;
      nearer[at] = backgrounds.layers[bg];
      table[at] = ((e.first_mask >> bg) & 1) && (m & 0x20) ? lit : plain;
    }
    const uint32_t native = native_rgb[x];
    for (uint32_t j = row_begin; j < row_end; ++j) {
      uint8_t* dst = out + j * stride;
      const size_t row_at = static_cast<size_t>(j) * width;
      for (uint32_t k = k_begin; k < k_end; ++k) {
        uint32_t rgb = native;
        for (int q = 0; q < count; ++q) {
          const uint8_t byte = nearer[q][row_at + k];
          if (byte != 0) {
            rgb = table[q][byte];
            break;
          }
        }
        put_rgb(dst + 3 * k, rgb);
      }
    }
  }
}

}  // namespace gba::ppu
