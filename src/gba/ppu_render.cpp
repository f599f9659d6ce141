#include "gba/ppu_render.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gba/ppu.h"
#include "gba/ppu_present.h"

namespace gba::ppu {

namespace {

inline int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }
inline int32_t wrapping_madd(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) * static_cast<uint32_t>(c));
}
// Reverses the eight 4-bit texels of a tile row.
inline uint32_t mirror_nibbles(uint32_t bits) {
  bits = __builtin_bswap32(bits);
  return ((bits >> 4) & 0x0F0F0F0Fu) | ((bits & 0x0F0F0F0Fu) << 4);
}

// Eight candidates from one tile row, texel k in nibble k (4-bit) or byte k
// (8-bit): base | texel, or pixel::kNone for texel 0.
inline void expand_row4(uint32_t* dst, uint32_t bits, uint32_t base) {
#if defined(__SSE2__)
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(bits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i even = _mm_and_si128(v, nibble);
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  const __m128i zero = _mm_setzero_si128();
  const __m128i texels = _mm_unpacklo_epi8(_mm_unpacklo_epi8(even, odd), zero);
  const __m128i clear = _mm_cmpeq_epi16(texels, zero);
  const __m128i b = _mm_set1_epi32(static_cast<int>(base));
  const __m128i none = _mm_set1_epi32(static_cast<int>(pixel::kNone));
  const __m128i lo = _mm_or_si128(_mm_or_si128(_mm_unpacklo_epi16(texels, zero), b),
                                  _mm_and_si128(_mm_unpacklo_epi16(clear, clear), none));
  const __m128i hi = _mm_or_si128(_mm_or_si128(_mm_unpackhi_epi16(texels, zero), b),
                                  _mm_and_si128(_mm_unpackhi_epi16(clear, clear), none));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), hi);
#else
  for (int k = 0; k < 8; ++k, bits >>= 4) dst[k] = base | (bits & 15) | transparent_if_zero(bits & 15);
#endif
}

inline void expand_row8(uint32_t* dst, uint64_t bytes, uint32_t base) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i texels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bytes)), zero);
  const __m128i clear = _mm_cmpeq_epi16(texels, zero);
  const __m128i b = _mm_set1_epi32(static_cast<int>(base));
  const __m128i none = _mm_set1_epi32(static_cast<int>(pixel::kNone));
  const __m128i lo = _mm_or_si128(_mm_or_si128(_mm_unpacklo_epi16(texels, zero), b),
                                  _mm_and_si128(_mm_unpacklo_epi16(clear, clear), none));
  const __m128i hi = _mm_or_si128(_mm_or_si128(_mm_unpackhi_epi16(texels, zero), b),
                                  _mm_and_si128(_mm_unpackhi_epi16(clear, clear), none));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), hi);
#else
  for (int k = 0; k < 8; ++k, bytes >>= 8) dst[k] = base | (bytes & 255) | transparent_if_zero(bytes & 255);
#endif
}

inline void fill_none(uint32_t* dst, int n) {
  for (int k = 0; k < n; ++k) dst[k] = pixel::kNone;
}

// Stores runs into a plain layer line.
struct LayerSink {
  uint32_t* layer;
  bool wants(int, int) const { return true; }
  void put(int x, const uint32_t* candidates, int n) { std::memcpy(layer + x, candidates, static_cast<size_t>(n) * 4); }
};

}  // namespace

template <class Sink>
void draw_text_background_runs(Sink& into, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                               int count) {
  // A local copy keeps the sink's fields in registers: the record stores
  // could alias them for all the compiler knows.
  Sink sink = into;
  const uint16_t cnt = load16(io + 8 + 2 * bg);
  const uint32_t hofs = load16(io + 16 + 4 * bg);
  const uint32_t vofs = load16(io + 18 + 4 * bg);
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000u;
  const bool c256 = (cnt & 0x80) != 0;
  const bool wide = (cnt & 0x4000) != 0;
  const uint32_t wmask = wide ? 511 : 255;
  const uint32_t hmask = (cnt & 0x8000) ? 511 : 255;
  const Mosaic mosaic = (cnt & 0x40) ? decode_mosaic(io) : Mosaic{};
  const uint32_t y = (vofs + static_cast<uint32_t>(mosaic_snap(line, mosaic.bg_h))) & hmask;
  const uint32_t ty = y & 7;
  const uint8_t* map_row = text_map_row(vram, cnt, y);
  const uint32_t base = pixel::depth(pixel::background_key(cnt & 3u, bg));
  auto map_entry = [&](uint32_t xx) { return text_map_entry(map_row, xx); };

  if (mosaic.bg_w > 1) {
    for (int i = 0; i < count; ++i) {
      const uint32_t xx = (hofs + static_cast<uint32_t>(mosaic_snap(x_begin + i, mosaic.bg_w))) & wmask;
      const uint32_t c = text_texel(vram, map_entry(xx), xx, ty, char_base, c256, base);
      sink.put(i, &c, 1);
    }
    return;
  }

  // Tile segment by tile segment: one map entry and one tile row per run
  // of up to 8 pixels, and none for a run the sink does not want. Only the
  // first and the last run can be short.
  uint32_t row[8];
  auto fetch = [&](uint32_t xx) -> bool {
    const uint16_t entry = map_entry(xx);
    const uint32_t tile = entry & 0x3FF;
    const uint32_t r = (entry & 0x800) ? 7 - ty : ty;
    if (!c256) {
      uint32_t bits = load32(vram + char_base + tile * 32 + r * 4);  // always inside video RAM
      if (bits == 0) return false;
      const uint32_t mirrored = mirror_nibbles(bits);
      bits = (entry & 0x400) ? mirrored : bits;
      expand_row4(row, bits, base | (static_cast<uint32_t>(entry >> 12) << 4));
    } else {
      const uint32_t addr = char_base + tile * 64 + r * 8;
      uint64_t bytes = addr < kVramSize ? load64(vram + addr) : 0;
      if (bytes == 0) return false;
      const uint64_t mirrored = __builtin_bswap64(bytes);
      bytes = (entry & 0x400) ? mirrored : bytes;
      expand_row8(row, bytes, base);
    }
    return true;
  };
  auto partial = [&](int at, uint32_t xx, int c0, int run) {
    if (sink.wants(at, run) && fetch(xx)) sink.put(at, row + c0, run);
  };
  int i = 0;
  uint32_t xx = (hofs + static_cast<uint32_t>(x_begin)) & wmask;
  if (const int c0 = static_cast<int>(xx & 7); c0 != 0) {
    const int run = std::min(8 - c0, count);
    partial(0, xx, c0, run);
    i = run;
    xx = (xx + static_cast<uint32_t>(run)) & wmask;
  }
  for (; i + 8 <= count; i += 8, xx = (xx + 8) & wmask)
    if (sink.wants(i, 8) && fetch(xx)) sink.put(i, row, 8);
  if (i < count) partial(i, xx, 0, count - i);
}

template void draw_text_background_runs(RecordSink<false, false>&, unsigned, int, const uint8_t*, const uint8_t*, int,
                                        int);
template void draw_text_background_runs(RecordSink<false, true>&, unsigned, int, const uint8_t*, const uint8_t*, int,
                                        int);
template void draw_text_background_runs(RecordSink<true, false>&, unsigned, int, const uint8_t*, const uint8_t*, int,
                                        int);
template void draw_text_background_runs(RecordSink<true, true>&, unsigned, int, const uint8_t*, const uint8_t*, int,
                                        int);

void draw_text_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                          int count) {
  fill_none(layer, count);
  LayerSink sink{layer};
  draw_text_background_runs(sink, bg, line, io, vram, x_begin, count);
}

void draw_affine_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                            int count, const uint8_t* mask, bool ask_provider) {
  const uint16_t cnt = load16(io + 8 + 2 * bg);
  const uint8_t* p = io + 0x20 + (bg - 2) * 16;
  const int32_t pa = static_cast<int16_t>(load16(p));
  const int32_t pb = static_cast<int16_t>(load16(p + 2));
  const int32_t pc = static_cast<int16_t>(load16(p + 4));
  const int32_t pd = static_cast<int16_t>(load16(p + 6));
  const Mosaic mosaic = (cnt & 0x40) ? decode_mosaic(io) : Mosaic{};
  const int ln = mosaic_snap(line, mosaic.bg_h);
  const int32_t x0 = wrapping_madd(sign_extend28(load32(p + 8)), ln, pb);
  const int32_t y0 = wrapping_madd(sign_extend28(load32(p + 12)), ln, pd);
  const int32_t side = 128 << ((cnt >> 14) & 3);
  const bool wrap = (cnt & 0x2000) != 0;
  const uint32_t char_base = ((cnt >> 2) & 3u) * 0x4000u;
  const uint32_t screen_base = ((cnt >> 8) & 31u) * 2048u;
  const int map_shift = 4 + ((cnt >> 14) & 3);  // log2(side / 8)
  const uint32_t base = pixel::depth(pixel::background_key(cnt & 3u, bg));
  const GbaAffineGroundProvider provider = ask_provider ? g_affine_ground_provider : nullptr;

  for (int i = 0; i < count; ++i) {
    const int xs = mosaic.bg_w > 1 ? mosaic_snap(x_begin + i, mosaic.bg_w) : x_begin + i;
    const int32_t sx = wrapping_madd(x0, xs, pa);
    const int32_t sy = wrapping_madd(y0, xs, pc);
    if (provider && (!mask || ((mask[i] >> bg) & 1))) {
      uint8_t index = 0;
      if (provider(bg, cnt, sx >> 8, sy >> 8, &index) != 0) {
        layer[i] = base | index | transparent_if_zero(index);
        continue;
      }
    }
    int32_t tx = sx >> 8;
    int32_t ty = sy >> 8;
    if (wrap) {
      tx &= side - 1;
      ty &= side - 1;
    } else if (sx < 0 || sy < 0 || tx >= side || ty >= side) {
      layer[i] = pixel::kNone;
      continue;
    }
    const uint32_t tile =
        vram[screen_base + (static_cast<uint32_t>(ty >> 3) << map_shift) + static_cast<uint32_t>(tx >> 3)];
    const uint32_t index =
        vram[char_base + tile * 64 + static_cast<uint32_t>(ty & 7) * 8 + static_cast<uint32_t>(tx & 7)];
    layer[i] = base | index | transparent_if_zero(index);
  }
}

void draw_bitmap_background(uint32_t* layer, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                            int x_begin, int count) {
  const unsigned mode = dispcnt & 7;
  const uint16_t cnt = load16(io + 0x0C);
  const uint8_t* p = io + 0x20;
  const int32_t pa = static_cast<int16_t>(load16(p));
  const int32_t pb = static_cast<int16_t>(load16(p + 2));
  const int32_t pc = static_cast<int16_t>(load16(p + 4));
  const int32_t pd = static_cast<int16_t>(load16(p + 6));
  const Mosaic mosaic = (cnt & 0x40) ? decode_mosaic(io) : Mosaic{};
  const int ln = mosaic_snap(line, mosaic.bg_h);
  const int32_t x0 = wrapping_madd(sign_extend28(load32(p + 8)), ln, pb);
  const int32_t y0 = wrapping_madd(sign_extend28(load32(p + 12)), ln, pd);
  const int32_t width = mode == 5 ? 160 : 240;
  const int32_t height = mode == 5 ? 128 : 160;
  const uint32_t frame = (mode != 3 && (dispcnt & 0x10)) ? 0xA000u : 0u;
  const uint32_t base = pixel::depth(pixel::bitmap_key(cnt & 3u));

  for (int i = 0; i < count; ++i) {
    const int xs = mosaic.bg_w > 1 ? mosaic_snap(x_begin + i, mosaic.bg_w) : x_begin + i;
    const int32_t sx = wrapping_madd(x0, xs, pa);
    const int32_t sy = wrapping_madd(y0, xs, pc);
    const int32_t tx = sx >> 8;
    const int32_t ty = sy >> 8;
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) {
      layer[i] = pixel::kNone;
      continue;
    }
    const uint32_t at = static_cast<uint32_t>(ty * width + tx);
    if (mode == 4) {
      const uint32_t addr = frame + at;
      const uint32_t index = addr <= 0x17FFF ? vram[addr] : 0;
      layer[i] = base | index | transparent_if_zero(index);
    } else {
      const uint32_t addr = frame + at * 2;
      layer[i] = addr <= 0x17FFE ? (base | pixel::kDirect | load16(vram + addr)) : pixel::kNone;
    }
  }
}

bool decode_sprite(SpriteAttrs& s, const uint8_t* oam, unsigned slot) {
  const uint16_t a0 = load16(oam + slot * 8);
  s.affine = (a0 & 0x100) != 0;
  s.mode = (a0 >> 10) & 3;
  const unsigned shape = a0 >> 14;
  if ((!s.affine && (a0 & 0x200)) || s.mode == 3 || shape == 3) return false;
  const uint16_t a1 = load16(oam + slot * 8 + 2);
  const uint16_t a2 = load16(oam + slot * 8 + 4);
  const SpriteSize size = kSpriteWH[shape][a1 >> 14];
  s.w = size.w;
  s.h = size.h;
  const bool doubled = s.affine && (a0 & 0x200);
  s.bw = doubled ? 2 * s.w : s.w;
  s.bh = doubled ? 2 * s.h : s.h;
  s.y = a0 & 0xFF;
  s.x = a1 & 0x1FF;
  if (s.x >= 256) s.x -= 512;
  s.mosaic = (a0 & 0x1000) != 0;
  s.c256 = (a0 & 0x2000) != 0;
  s.hflip = !s.affine && (a1 & 0x1000);
  s.vflip = !s.affine && (a1 & 0x2000);
  s.tile = a2 & 0x3FF;
  s.priority = (a2 >> 10) & 3;
  s.bank = a2 >> 12;
  if (s.affine) {
    const uint8_t* group = oam + ((a1 >> 9) & 31) * 32;
    s.pa = static_cast<int16_t>(load16(group + 6));
    s.pb = static_cast<int16_t>(load16(group + 14));
    s.pc = static_cast<int16_t>(load16(group + 22));
    s.pd = static_cast<int16_t>(load16(group + 30));
  }
  return true;
}

void SpriteLineIndex::refresh(const uint8_t* oam, uint16_t mosaic) {
  const uint8_t obj_h = decode_mosaic(mosaic).obj_h;
  if (built_ && obj_h == obj_h_ && std::memcmp(oam_, oam, sizeof oam_) == 0) return;
  std::memcpy(oam_, oam, sizeof oam_);
  obj_h_ = obj_h;
  built_ = true;
  std::memset(count_, 0, sizeof count_);
  for (unsigned slot = 0; slot < 128; ++slot) {
    SpriteAttrs& a = attrs_[slot];
    if (!decode_sprite(a, oam, slot)) continue;
    // A mosaic sprite shows on a line when its block's first line is in
    // the box, so it reaches up to obj_h - 1 lines past it.
    const int span = a.bh + (a.mosaic ? obj_h - 1 : 0);
    for (int k = 0; k < span; ++k) {
      const int line = (a.y + k) & 0xFF;
      if (line < kLineCount) slots_[line][count_[line]++] = static_cast<uint8_t>(slot);
    }
  }
}

namespace {

// One OAM slot as it stands on one line.
struct SpriteLine : SpriteAttrs {
  int row = 0;  // row within the bounding box on the (mosaic) line
};

enum class SpriteKind { kVisible, kObjWindow };

// Whether the decoded slot shows on the line as the kind asked for.
bool place_on_line(SpriteLine& s, const SpriteAttrs& a, int line, bool bitmap_mode, Mosaic mosaic, SpriteKind kind) {
  if (kind == SpriteKind::kVisible ? a.mode == 2 : a.mode != 2) return false;
  const int ln = a.mosaic ? mosaic_snap(line, mosaic.obj_h) : line;
  // Rows count modulo 256, so a sprite crossing line 255 goes on at the top.
  const int row = (ln - a.y) & 0xFF;
  if (row >= a.bh || (bitmap_mode && a.tile < 512)) return false;
  static_cast<SpriteAttrs&>(s) = a;
  s.row = row;
  return true;
}

// Byte address of a texel row's first byte in its tile unit.
inline uint32_t sprite_row_addr(const SpriteLine& s, bool one_d, int col, int row) {
  const uint32_t k = s.c256 ? 2 : 1;
  const uint32_t unit =
      one_d ? s.tile + (static_cast<uint32_t>(col >> 3) + static_cast<uint32_t>(row >> 3) * (s.w / 8)) * k
            : s.tile + static_cast<uint32_t>(col >> 3) * k + static_cast<uint32_t>(row >> 3) * 32;
  return 0x10000 + unit * 32 + static_cast<uint32_t>(row & 7) * (s.c256 ? 8 : 4);
}

// Sprite palette entry (256-511) of one texel, 0 for transparent.
inline uint32_t sprite_texel(const SpriteLine& s, const uint8_t* vram, bool one_d, int col, int row) {
  const uint32_t addr = sprite_row_addr(s, one_d, col, row) + static_cast<uint32_t>(s.c256 ? (col & 7) : (col & 7) / 2);
  if (addr >= kVramSize) return 0;
  if (s.c256) return vram[addr] ? 256 + vram[addr] : 0;
  const uint32_t nibble = (col & 1) ? vram[addr] >> 4 : vram[addr] & 15u;
  return nibble ? 256 + ((s.bank << 4) | nibble) : 0;
}

// Hands the texels of span columns i to target.plot(i, candidate), whole
// rows of 8 to target.plot8(i, candidates); transparent ones are
// pixel::kNone.
// Inlined into each caller: the sprite loops are the hot part of a line.
template <class Target>
[[gnu::always_inline]] inline void rasterize_sprite(const SpriteLine& s, const uint8_t* vram, bool one_d, Mosaic mosaic,
                                                    int x_begin, int count, uint32_t base, Target& target) {
  const int mw = s.mosaic ? mosaic.obj_w : 1;
  if (!s.affine && mw == 1) {
    // Whole tile rows: one fetch per 8 texels.
    const int trow = s.vflip ? s.h - 1 - s.row : s.row;
    const uint32_t row_base = base | 256 | (s.c256 ? 0 : s.bank << 4);
    uint32_t texels[8];
    for (int tc = 0; tc < s.w; tc += 8) {
      const int left = s.x + (s.hflip ? s.w - 8 - tc : tc) - x_begin;
      const int from = std::max(0, -left);
      const int to = std::min(8, count - left);
      if (from >= to) continue;
      const uint32_t addr = sprite_row_addr(s, one_d, tc, trow);
      if (addr >= kVramSize) continue;
      if (s.c256) {
        uint64_t bytes = load64(vram + addr);
        if (bytes == 0) continue;
        if (s.hflip) bytes = __builtin_bswap64(bytes);
        expand_row8(texels, bytes, row_base);
      } else {
        uint32_t bits = load32(vram + addr);
        if (bits == 0) continue;
        if (s.hflip) bits = mirror_nibbles(bits);
        expand_row4(texels, bits, row_base);
      }
      if (from == 0 && to == 8) {
        target.plot8(left, texels);
      } else {
        for (int c = from; c < to; ++c) target.plot(left + c, texels[c]);
      }
    }
    return;
  }
  // Per pixel: affine sampling and mosaic blocks. With mosaic a column
  // shows what the sprite shows at its block's first column, so the covered
  // span reaches up to mw - 1 columns past the box.
  const int from = std::max(s.x, x_begin);
  const int to = std::min(s.x + s.bw + mw - 1, x_begin + count);
  const int iy = s.row - s.bh / 2;
  for (int x = from; x < to; ++x) {
    const int j = (mw > 1 ? mosaic_snap(x, mw) : x) - s.x;
    if (j < 0 || j >= s.bw) continue;
    int col, row;
    if (s.affine) {
      const int ix = j - s.bw / 2;
      col = ((iy * s.pb + ix * s.pa) >> 8) + s.w / 2;
      row = ((iy * s.pd + ix * s.pc) >> 8) + s.h / 2;
      if (col < 0 || col >= s.w || row < 0 || row >= s.h) continue;
    } else {
      col = s.hflip ? s.w - 1 - j : j;
      row = s.vflip ? s.h - 1 - s.row : s.row;
    }
    const uint32_t entry = sprite_texel(s, vram, one_d, col, row);
    if (entry) target.plot(x - x_begin, base | entry);
  }
}

// Calls each(slot, sprite) for the slots that show on the line as kind.
template <class Each>
void for_each_line_sprite(int line, const SpriteLineIndex* index, const uint8_t* oam, bool bitmap_mode, Mosaic mosaic,
                          SpriteKind kind, Each&& each) {
  SpriteLine s;
  if (index && line >= 0 && line < kLineCount) {
    const uint8_t* list;
    const int n = index->slots(line, list);
    for (int k = 0; k < n; ++k)
      if (place_on_line(s, index->attrs(list[k]), line, bitmap_mode, mosaic, kind)) each(list[k], s);
    return;
  }
  SpriteAttrs a;
  for (unsigned slot = 0; slot < 128; ++slot)
    if (decode_sprite(a, oam, slot) && place_on_line(s, a, line, bitmap_mode, mosaic, kind)) each(slot, s);
}

}  // namespace

namespace {

// Sprite pixels into the sprite layer, the nearest kept.
struct SpriteLayerTarget {
  uint32_t* sprites;
  void plot(int i, uint32_t candidate) { plot_sprite(sprites, i, candidate); }
  void plot8(int i, const uint32_t* candidates) {
#if defined(__SSE2__)
    for (int k = 0; k < 8; k += 4) {
      __m128i* p = reinterpret_cast<__m128i*>(sprites + i + k);
      const __m128i old = _mm_loadu_si128(p);
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidates + k));
      const __m128i nearer = _mm_cmpgt_epi32(old, c);  // records stay below 2^31
      _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(nearer, c), _mm_andnot_si128(nearer, old)));
    }
#else
    for (int k = 0; k < 8; ++k) plot_sprite(sprites, i + k, candidates[k]);
#endif
  }
};

// Object-window sprite pixels into per-column flags.
struct WindowFlagTarget {
  bool* flags;
  void plot(int i, uint32_t candidate) {
    if (candidate != pixel::kNone) flags[i] = true;
  }
  void plot8(int i, const uint32_t* candidates) {
    for (int k = 0; k < 8; ++k) plot(i + k, candidates[k]);
  }
};

}  // namespace

namespace {

// kOptions: slots may be left out or moved; the native lines go without,
// so their loop stays as it was.
template <bool kOptions>
[[gnu::always_inline]] inline bool draw_sprites(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram,
                                                const uint8_t* oam, Mosaic mosaic, int x_begin, int count,
                                                const SpriteLineIndex* index, const SpriteSlotOptions* options) {
  const unsigned mode = dispcnt & 7;
  const bool bitmap_mode = mode >= 3 && mode <= 5;
  const bool one_d = (dispcnt & 0x40) != 0;
  SpriteLayerTarget target{sprites};
  bool semi = false;
  for_each_line_sprite(
      line, index, oam, bitmap_mode, mosaic, SpriteKind::kVisible, [&](unsigned slot, const SpriteLine& s) {
        if constexpr (kOptions) {
          if (options->skip != nullptr && options->skip[slot]) return;
        }
        const bool semi_transparent = s.mode == 1;
        semi |= semi_transparent;
        const uint32_t base =
            pixel::depth(pixel::sprite_key(s.priority, slot)) | (semi_transparent ? pixel::kSemiTransparent : 0);
        if constexpr (kOptions) {
          SpriteLine placed = s;
          if (options->x != nullptr) placed.x = options->x[slot];
          rasterize_sprite(placed, vram, one_d, mosaic, x_begin, count, base, target);
        } else {
          rasterize_sprite(s, vram, one_d, mosaic, x_begin, count, base, target);
        }
      });
  return semi;
}

}  // namespace

bool draw_sprite_layer(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                       Mosaic mosaic, int x_begin, int count, const SpriteLineIndex* index,
                       const SpriteSlotOptions* options) {
  if (options != nullptr)
    return draw_sprites<true>(sprites, line, dispcnt, vram, oam, mosaic, x_begin, count, index, options);
  return draw_sprites<false>(sprites, line, dispcnt, vram, oam, mosaic, x_begin, count, index, nullptr);
}

void mark_obj_window_scanline(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam,
                              uint32_t width, uint32_t height, uint16_t mosaic_reg, const SpriteLineIndex* index) {
  if (!(dispcnt & 0x8000) || line >= height) return;
  const unsigned mode = dispcnt & 7;
  const bool bitmap_mode = mode >= 3 && mode <= 5;
  const bool one_d = (dispcnt & 0x40) != 0;
  const Mosaic mosaic = decode_mosaic(mosaic_reg);
  const int count = static_cast<int>(std::min<uint32_t>(width, 1u << 16));
  const int y = static_cast<int>(std::min<uint32_t>(line, 1u << 16));
  WindowFlagTarget target{flags};
  for_each_line_sprite(y, index, oam, bitmap_mode, mosaic, SpriteKind::kObjWindow, [&](unsigned, const SpriteLine& s) {
    rasterize_sprite(s, vram, one_d, mosaic, 0, count, 0, target);
  });
}

namespace {

// Inlined into the native line renderer; the wider renderers call the
// public wrappers below.
[[gnu::always_inline]] inline int line_background_passes(uint16_t dispcnt, const uint8_t* io, BackgroundPass* out) {
  int n = 0;
  auto add = [&](unsigned bg, BackgroundPass::Kind kind) {
    if (!(dispcnt & (0x100u << bg))) return;
    const unsigned priority = load16(io + 8 + 2 * bg) & 3u;
    const int32_t key =
        kind == BackgroundPass::kBitmap ? pixel::bitmap_key(priority) : pixel::background_key(priority, bg);
    int k = n++;
    for (; k > 0 && out[k - 1].key > key; --k) out[k] = out[k - 1];
    out[k] = BackgroundPass{bg, key, kind};
  };
  switch (dispcnt & 7) {
    case 0:
      for (unsigned bg = 0; bg < 4; ++bg) add(bg, BackgroundPass::kText);
      break;
    case 1:
      add(0, BackgroundPass::kText);
      add(1, BackgroundPass::kText);
      add(2, BackgroundPass::kAffine);
      break;
    case 2:
      add(2, BackgroundPass::kAffine);
      add(3, BackgroundPass::kAffine);
      break;
    case 3:
    case 4:
    case 5:
      add(2, BackgroundPass::kBitmap);
      break;
    default:
      break;
  }
  return n;
}

template <bool kMasked, bool kSecond>
void draw_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes, int n,
                      int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin, int count,
                      uint32_t* layer, bool ask_provider) {
  const Effects& e = targets.effects;
  for (int p = 0; p < n; ++p) {
    const unsigned bg = passes[p].bg;
    switch (passes[p].kind) {
      case BackgroundPass::kText: {
        RecordSink<kMasked, kSecond> sink(top, second, targets, bg,
                                          ((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0,
                                          ((e.first_mask >> bg) & 1) ? pixel::kFirstTarget : 0, passes[p].key);
        draw_text_background_runs(sink, bg, line, io, vram, x_begin, count);
        break;
      }
      case BackgroundPass::kAffine:
        draw_affine_background(layer, bg, line, io, vram, x_begin, count, targets.mask, ask_provider);
        insert_background(top, second, layer, count, bg, targets);
        break;
      case BackgroundPass::kBitmap:
        draw_bitmap_background(layer, line, dispcnt, io, vram, x_begin, count);
        insert_background(top, second, layer, count, 2, targets);
        break;
    }
  }
}

[[gnu::always_inline]] inline void draw_any_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets,
                                                        const BackgroundPass* passes, int n, int line, uint16_t dispcnt,
                                                        const uint8_t* io, const uint8_t* vram, int x_begin, int count,
                                                        uint32_t* layer, bool ask_provider) {
  if (targets.mask) {
    if (targets.keep_second)
      draw_backgrounds<true, true>(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer,
                                   ask_provider);
    else
      draw_backgrounds<true, false>(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer,
                                    ask_provider);
  } else {
    if (targets.keep_second)
      draw_backgrounds<false, true>(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer,
                                    ask_provider);
    else
      draw_backgrounds<false, false>(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer,
                                     ask_provider);
  }
}

}  // namespace

int background_passes(uint16_t dispcnt, const uint8_t* io, BackgroundPass* out) {
  return line_background_passes(dispcnt, io, out);
}

void draw_line_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes,
                           int n, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin,
                           int count, uint32_t* layer, bool ask_provider) {
  draw_any_backgrounds(top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer, ask_provider);
}

void render_native_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                        const uint8_t* oam, const uint8_t* palette, const LineCaches* caches) {
  const SpriteLineIndex* index = caches ? &caches->sprites : nullptr;
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  if (dispcnt & 0x80) {
    std::memset(row_out, 0xFF, kLineWidth * 3);
    return;
  }
  const int y = static_cast<int>(line);
  const Windows windows = decode_windows(dispcnt, io);
  const uint16_t mosaic_reg = load16(io + 0x4C);
  uint8_t mask[kLineWidth];
  LineTargets targets;
  targets.effects = decode_effects(io);
  if (windows.any) {
    bool obj_flags[kLineWidth];
    if (windows.obj) {
      std::memset(obj_flags, 0, sizeof obj_flags);
      mark_obj_window_scanline(obj_flags, line, dispcnt, vram, oam, kLineWidth, kLineCount, mosaic_reg, index);
    }
    build_window_mask(mask, windows, y, windows.obj ? obj_flags : nullptr);
    targets.mask = mask;
  }

  // Sprites first: whether any of them is semi-transparent decides if the
  // line needs second records at all, and in the records they let the
  // backgrounds behind them skip what they hide.
  uint32_t sprites[kLineWidth];
  const bool sprites_on = (dispcnt & 0x1000) != 0;
  bool semi = false;
  if (sprites_on) {
    fill_none(sprites, kLineWidth);
    semi = draw_sprite_layer(sprites, y, dispcnt, vram, oam, decode_mosaic(mosaic_reg), 0, kLineWidth, index);
  }
  targets.keep_second = targets.effects.mode == 1 || semi;

  uint32_t top[kLineWidth];
  uint32_t second[kLineWidth];
  init_records(top, second, kLineWidth, targets);
  if (sprites_on) merge_sprite_layer(top, second, sprites, kLineWidth, targets);

  BackgroundPass passes[4];
  const int n = line_background_passes(dispcnt, io, passes);
  uint32_t layer[kLineWidth];
  draw_any_backgrounds(top, second, targets, passes, n, y, dispcnt, io, vram, 0, kLineWidth, layer, true);
  compose_line(row_out, top, second, kLineWidth, targets.effects, palette, caches ? &caches->palette : nullptr);
}

void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds* presentation, PresentationObjectScratch* scratch) {
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  if (presentation != nullptr) {
    if (scratch != nullptr) {
      render_presentation_line(out, line, dispcnt, io, vram, oam, palette, *presentation, *scratch);
    } else {
      PresentationObjectScratch own;
      render_presentation_line(out, line, dispcnt, io, vram, oam, palette, *presentation, own);
    }
    return;
  }
  render_native_line(out + line * kLineWidth * 3, line, dispcnt, io, vram, oam, palette, nullptr);
}

}  // namespace gba::ppu
