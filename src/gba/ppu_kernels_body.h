// The hot passes of the line renderers, included once per instruction set
// by ppu_kernels.cpp and ppu_kernels_avx2.cpp inside a namespace of their
// own, so this file has no include guard. KORVANE_PPU_AVX2 tells which
// build this is; the source is the same, and where the two builds spell an
// operation differently (nibble expansion, lane masks, the RGB888 of
// composed colours) they give the same values.
//
// Eight columns are one vector of 32-bit records: a tile row, a sprite tile
// row, eight pixels of a line. The text and sprite drawers store whole runs
// of 8 that may start up to 7 columns before their span and end up to 7
// after it, with pixel::kNone in the lanes outside, so the record and
// sprite buffers they draw into need kLineSlack entries of room on either
// side (SlackLine); a kNone lane leaves a record as it was.

// Vectors cross no call boundary that is not inlined or internal to this
// file, so the note about the AVX ABI does not apply.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"

namespace {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));

[[gnu::always_inline]] inline u32x8 load8(const uint32_t* p) {
  u32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store8(uint32_t* p, u32x8 v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline u32x8 splat(uint32_t v) { return u32x8{} + v; }
// Eight bytes widened to eight lanes.
[[gnu::always_inline]] inline u32x8 widen8(const uint8_t* p) {
  u8x8 b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(b, u32x8);
}
constexpr u32x8 kLane = {0, 1, 2, 3, 4, 5, 6, 7};

// Records stay below 2^31, so signed order is their order.
[[gnu::always_inline]] inline u32x8 nearer(u32x8 a, u32x8 b) {
  return reinterpret_cast<u32x8>(__builtin_elementwise_min(reinterpret_cast<i32x8>(a), reinterpret_cast<i32x8>(b)));
}
[[gnu::always_inline]] inline u32x8 farther(u32x8 a, u32x8 b) {
  return reinterpret_cast<u32x8>(__builtin_elementwise_max(reinterpret_cast<i32x8>(a), reinterpret_cast<i32x8>(b)));
}
[[gnu::always_inline]] inline uint32_t nearer(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? a : b;
}
[[gnu::always_inline]] inline uint32_t farther(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? b : a;
}
// c where on (all ones or zero per lane), pixel::kNone elsewhere: every
// record is a subset of kNone's bits.
[[gnu::always_inline]] inline u32x8 none_unless(u32x8 on, u32x8 c) { return c | (~on & pixel::kNone); }
[[gnu::always_inline]] inline uint32_t none_unless(bool on, uint32_t c) { return on ? c : pixel::kNone; }
// One bit per lane (all ones or zero), lane k in bit k.
[[gnu::always_inline]] inline uint32_t lane_bits(u32x8 on) {
#if KORVANE_PPU_AVX2
  return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(on)));
#elif defined(__SSE2__)
  typedef uint32_t u32x4 __attribute__((vector_size(16)));
  const u32x4 lo = __builtin_shufflevector(on, on, 0, 1, 2, 3), hi = __builtin_shufflevector(on, on, 4, 5, 6, 7);
  return static_cast<uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(lo)) |
                               (_mm_movemask_ps(reinterpret_cast<__m128>(hi)) << 4));
#else
  uint32_t bits = 0;
  for (int k = 0; k < 8; ++k) bits |= (on[k] >> 31) << k;
  return bits;
#endif
}
// Bit k set where byte k of v is non-zero.
[[gnu::always_inline]] inline uint32_t nonzero_bytes(uint64_t v) {
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  // Gathers bit 0 of every byte into the top byte, byte k onto bit 56 + k.
  return static_cast<uint32_t>(((v & 0x0101010101010101u) * 0x0102040810204080u) >> 56);
}
// All ones in the lanes at span columns 0 .. count - 1, when the run starts
// at x.
[[gnu::always_inline]] inline u32x8 inside(int x, int count) {
  return reinterpret_cast<u32x8>((kLane + static_cast<uint32_t>(x)) < static_cast<uint32_t>(count));
}

// One candidate into a pixel's two records: nearer than the top, the top
// moves down; otherwise nearer than the second, it replaces the second.
template <bool kSecond, class V>
[[gnu::always_inline]] inline void insert_into(V& top, V& second, V candidate) {
  const V old = top;
  top = nearer(old, candidate);
  if constexpr (kSecond) second = nearer(second, farther(old, candidate));
}

// Applies at(i, v) to pixels 0 .. count - 1: eight lanes at a time, then
// one by one; at takes a u32x8 or a uint32_t index set.
template <class At>
[[gnu::always_inline]] inline void each_pixel(int count, At at) {
  int x = 0;
  for (; x + 8 <= count; x += 8) at(x, u32x8{});
  for (; x < count; ++x) at(x, uint32_t{});
}
// Records, mask bytes and per-lane tests of one pixel (uint32_t) or of
// eight (u32x8) at x: from 32-bit records or from mask bytes (widened).
template <class V, class T>
[[gnu::always_inline]] inline V load_at(const T* p, int x) {
  if constexpr (sizeof(V) == sizeof(uint32_t)) {
    return p[x];
  } else if constexpr (sizeof(T) == sizeof(uint32_t)) {
    return load8(p + x);
  } else {
    return widen8(p + x);
  }
}
[[gnu::always_inline]] inline void store_at(uint32_t* p, int x, uint32_t v) { p[x] = v; }
[[gnu::always_inline]] inline void store_at(uint32_t* p, int x, u32x8 v) { store8(p + x, v); }
// Bit `bit` of v set, as a bool or all ones per lane.
[[gnu::always_inline]] inline bool bit_set(uint32_t v, unsigned bit) { return ((v >> bit) & 1u) != 0; }
[[gnu::always_inline]] inline u32x8 bit_set(u32x8 v, unsigned bit) {
  return reinterpret_cast<u32x8>(((v >> bit) & 1u) != 0);
}

// One candidate (or eight) into the records at x.
template <bool kSecond, class V>
[[gnu::always_inline]] inline void insert_at(uint32_t* top, uint32_t* second, int x, V candidate) {
  V t = load_at<V>(top, x);
  V s{};
  if constexpr (kSecond) s = load_at<V>(second, x);
  insert_into<kSecond>(t, s, candidate);
  store_at(top, x, t);
  if constexpr (kSecond) store_at(second, x, s);
}
// A layer's candidate where the window mask m lets it through (its bit
// show_bit), with first (kFirstTarget or 0) where the mask has bit 5.
template <class V>
[[gnu::always_inline]] inline V through_window(V c, V m, unsigned show_bit, uint32_t first) {
  return none_unless(bit_set(m, show_bit), c | ((m << 12) & first));  // mask bit 5 onto bit 17
}

// Eight 4-bit texels of a tile row (texel k in nibble k), mirrored when
// hflip is set, one per lane.
[[gnu::always_inline]] inline u32x8 nibbles(uint32_t bits, bool hflip) {
#if KORVANE_PPU_AVX2 || !defined(__SSE2__)
  static constexpr u32x8 kShift[2] = {{0, 4, 8, 12, 16, 20, 24, 28}, {28, 24, 20, 16, 12, 8, 4, 0}};
  return (splat(bits) >> kShift[hflip ? 1 : 0]) & 15u;
#else
  // Without per-lane shifts: the nibbles interleaved bytewise, then widened.
  const uint32_t swapped = __builtin_bswap32(bits);
  const uint32_t mirrored = ((swapped >> 4) & 0x0F0F0F0Fu) | ((swapped & 0x0F0F0F0Fu) << 4);
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(hflip ? mirrored : bits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words =
      _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_and_si128(v, nibble), _mm_and_si128(_mm_srli_epi16(v, 4), nibble)), zero);
  typedef uint32_t u32x4 __attribute__((vector_size(16)));
  const u32x4 lo = reinterpret_cast<u32x4>(_mm_unpacklo_epi16(words, zero));
  const u32x4 hi = reinterpret_cast<u32x4>(_mm_unpackhi_epi16(words, zero));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
// Eight 8-bit texels from p, mirrored when hflip is set.
[[gnu::always_inline]] inline u32x8 bytes(const uint8_t* p, bool hflip) {
  u8x8 b;
  std::memcpy(&b, p, sizeof b);
  const u8x8 mirrored = __builtin_shufflevector(b, b, 7, 6, 5, 4, 3, 2, 1, 0);
  return __builtin_convertvector(hflip ? mirrored : b, u32x8);
}
// base | texel, pixel::kNone for texel 0.
[[gnu::always_inline]] inline u32x8 candidates(u32x8 texels, uint32_t base) {
  return none_unless(reinterpret_cast<u32x8>(texels != 0u), texels | base);
}

// ---------------------------------------------------------------------------
// Text backgrounds.

// Where a layer's candidates go: the records, gated by the window mask
// when kMasked, keeping second records when kSecond.
template <bool kMasked, bool kSecond>
struct RecordTarget {
  uint32_t* top;
  uint32_t* second;
  const uint8_t* mask;
  unsigned show_bit;  // the mask bit the layer needs
  uint32_t first;     // kFirstTarget or 0, given where the mask has bit 5 (kMasked only)
  uint32_t limit;     // records above it are farther than this layer

  // Which of the eight records at x can no longer show this layer, one bit
  // each: asked that way round (limit + 1 above the record), the record is
  // the compare's second operand and is read by the compare itself.
  // far points at x in the records the layer is tested against
  // (far_records).
  uint32_t settled(const uint32_t* far, int x) const {
    u32x8 off = reinterpret_cast<u32x8>(static_cast<int32_t>(limit + 1) > reinterpret_cast<i32x8>(load8(far)));
    if constexpr (kMasked) off |= ~bit_set(widen8(mask + x), show_bit);
    return lane_bits(off);
  }
  const uint32_t* far_records() const { return kSecond ? second : top; }
  // c: base | flags | texel, or kNone; V is u32x8 or uint32_t.
  template <class V>
  void put(int x, V c) const {
    if constexpr (kMasked) c = through_window(c, load_at<V>(mask, x), show_bit, first);
    insert_at<kSecond>(top, second, x, c);
  }
};

// pixel::depth of a background's key, which is never the backdrop's or the
// empty record's: its rank is the key itself.
[[gnu::always_inline]] inline uint32_t layer_depth(int32_t key) {
  return static_cast<uint32_t>(key) << pixel::kDepthShift;
}

// What the runs of one text background line share.
struct TextLine {
  // The map row where it stands in video RAM, tile columns 0-31 and 32-63
  // (a 256-pixel map's one block twice). Read there rather than from a
  // copy: a run's entry read from a copy just stored waits for the copy's
  // stores to finish, and every run of the line starts with one.
  const uint8_t* halves[2];
  uint32_t rows[2];  // video RAM byte of the line's row of tile 0, upright and flipped
};

// A 4-bit tile's palette bank as texel bits, by bank: one table for every
// layer and line, so a line sets up nothing per bank.
constexpr u32x8 kBankBits[16] = {
    u32x8{} + 0x00u, u32x8{} + 0x10u, u32x8{} + 0x20u, u32x8{} + 0x30u, u32x8{} + 0x40u, u32x8{} + 0x50u,
    u32x8{} + 0x60u, u32x8{} + 0x70u, u32x8{} + 0x80u, u32x8{} + 0x90u, u32x8{} + 0xA0u, u32x8{} + 0xB0u,
    u32x8{} + 0xC0u, u32x8{} + 0xD0u, u32x8{} + 0xE0u, u32x8{} + 0xF0u,
};

// The runs of one text background line from x (the tile edge at or left
// of span column 0) on; col is the map's tile column there. Only the first
// and the last run can reach outside the span.
// all_wanted: every run is drawn without asking (the nearest layer, which
// little can hide, draws its runs sooner than it tests them).
template <bool kC256, class Target>
[[gnu::always_inline]] inline void text_runs(const Target& sink, const uint8_t* vram, const TextLine& t, uint32_t col,
                                             uint32_t base, int x, int count, bool all_wanted) {
  const u32x8 base8 = splat(base);
  // A run lies wholly inside the span when 0 <= at <= count - 8, that is
  // when at, unsigned, is below this.
  const uint32_t whole_below = static_cast<uint32_t>(std::max(count - 7, 0));
  auto run = [&](int at, uint32_t entry) __attribute__((always_inline)) {
    const bool hflip = (entry & 0x400) != 0;
    const uint32_t addr = t.rows[(entry >> 11) & 1] + (entry & 0x3FFu) * (kC256 ? 64 : 32);
    u32x8 v;
    // A clear tile row gives kNone everywhere, so it needs no test.
    if constexpr (!kC256) {
      const u32x8 texels = nibbles(load32(vram + addr), hflip);  // always inside video RAM
      v = none_unless(reinterpret_cast<u32x8>(texels != 0u), texels | kBankBits[entry >> 12] | base8);
    } else {
      if (addr >= kVramSize) return;
      v = candidates(bytes(vram + addr, hflip), base);
    }
    if (static_cast<uint32_t>(at) >= whole_below) v = none_unless(inside(at, count), v);
    sink.put(at, v);
  };
  // Which runs could still show, for up to 64 at a time, before any is
  // drawn (runs do not overlap): then only those, without a branch per run
  // on what the line holds.
  for (; x < count; x += 64 * 8, col += 64) {
    const int n = std::min(64, (count - x + 7) / 8);
    uint64_t wanted = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    if (!all_wanted) {
      const uint32_t* far = sink.far_records() + x;
      // Runs k .. k + 7, a bit each.
      auto eight = [&](int k) __attribute__((always_inline)) {
        const uint32_t* f = far + 8 * k;
        uint64_t lanes = 0;  // a byte per run
        for (int j = 0; j < 8; ++j)
          lanes |= static_cast<uint64_t>(sink.settled(f + 8 * j, x + 8 * (k + j))) << 8 * j;
        return static_cast<uint64_t>(nonzero_bytes(~lanes));
      };
      if (n >= 8) {
        uint64_t asked = 0;
        int k = 0;
        for (; k + 8 <= n; k += 8) asked |= eight(k) << k;
        // The last few runs within a last eight that overlaps the one
        // before: the runs asked twice give the same answer, as nothing is
        // drawn in between.
        if (k < n) asked |= eight(n - 8) << (n - 8);
        wanted = asked;
      } else {
        uint64_t asked = 0;
        for (int k = 0; k < n; ++k) asked |= static_cast<uint64_t>(sink.settled(far + 8 * k, x + 8 * k) != 0xFFu) << k;
        wanted = asked;
      }
    }
    for (; wanted != 0; wanted &= wanted - 1) {
      const int r = __builtin_ctzll(wanted);
      const uint32_t c = (col + static_cast<uint32_t>(r)) & 63;
      run(x + 8 * r, load16(t.halves[c >> 5] + (c & 31) * 2));
    }
  }
}

template <bool kMasked, bool kSecond>
void text_background(const RecordTarget<kMasked, kSecond>& target, unsigned bg, uint32_t flags, int line,
                     const uint8_t* io, const uint8_t* vram, int x_begin, int count, bool all_wanted) {
  const RecordTarget<kMasked, kSecond> sink = target;
  const TextLayer layer = decode_text_layer(io, bg);
  const uint32_t y = (layer.vofs + static_cast<uint32_t>(mosaic_snap(line, layer.mosaic.bg_h))) & layer.hmask;
  const uint32_t ty = y & 7;
  const uint8_t* map_row = text_map_row(vram, layer.cnt, y);
  const uint32_t base = layer_depth(pixel::background_key(layer.cnt & 3u, bg)) | flags;

  if (layer.mosaic.bg_w > 1) {
    for (int i = 0; i < count; ++i) {
      const uint32_t xx =
          (layer.hofs + static_cast<uint32_t>(mosaic_snap(x_begin + i, layer.mosaic.bg_w))) & layer.wmask;
      sink.put(i, text_texel(vram, text_map_entry(map_row, xx), xx, ty, layer.char_base, layer.c256, base));
    }
    return;
  }
  // Tile by tile: one map entry and one tile row per run of 8, none for a
  // run every record of which is nearer already.
  TextLine t;
  t.halves[0] = map_row;
  t.halves[1] = map_row + ((layer.cnt & 0x4000) ? 2048 : 0);
  // Row r of a tile's upright or vertically flipped image: 7 - r = r ^ 7.
  t.rows[0] = layer.char_base + ty * (layer.c256 ? 8 : 4);
  t.rows[1] = layer.char_base + (ty ^ 7) * (layer.c256 ? 8 : 4);
  const uint32_t xx = (layer.hofs + static_cast<uint32_t>(x_begin)) & layer.wmask;
  const int x = -static_cast<int>(xx & 7);
  if (layer.c256) {
    text_runs<true>(sink, vram, t, xx >> 3, base, x, count, all_wanted);
  } else {
    text_runs<false>(sink, vram, t, xx >> 3, base, x, count, all_wanted);
  }
}

// ---------------------------------------------------------------------------
// Sprites.

enum class SpriteKind { kVisible, kObjWindow };

// The row of the decoded slot's bounding box that the line cuts through,
// or -1 when it does not show on the line as the kind asked for.
[[gnu::always_inline]] inline int sprite_row(const SpriteAttrs& a, int line, bool bitmap_mode, Mosaic mosaic,
                                             SpriteKind kind) {
  if (kind == SpriteKind::kVisible ? a.mode == 2 : a.mode != 2) return -1;
  const int ln = a.mosaic ? mosaic_snap(line, mosaic.obj_h) : line;
  // Rows count modulo 256, so a sprite crossing line 255 goes on at the top.
  const int row = (ln - a.y) & 0xFF;
  if (row >= a.bh || (bitmap_mode && a.tile < 512)) return -1;
  return row;
}

// Byte address of a texel row's first byte in its tile unit.
[[gnu::always_inline]] inline uint32_t sprite_row_addr(const SpriteAttrs& s, bool one_d, int col, int row) {
  const uint32_t k = s.c256 ? 2 : 1;
  const uint32_t unit =
      one_d ? s.tile + (static_cast<uint32_t>(col >> 3) + static_cast<uint32_t>(row >> 3) * (s.w / 8)) * k
            : s.tile + static_cast<uint32_t>(col >> 3) * k + static_cast<uint32_t>(row >> 3) * 32;
  return 0x10000 + unit * 32 + static_cast<uint32_t>(row & 7) * (s.c256 ? 8 : 4);
}

// Sprite palette entry (256-511) of one texel, 0 for transparent.
[[gnu::always_inline]] inline uint32_t sprite_texel(const SpriteAttrs& s, const uint8_t* vram, bool one_d, int col,
                                                    int row) {
  const uint32_t addr = sprite_row_addr(s, one_d, col, row) + static_cast<uint32_t>(s.c256 ? (col & 7) : (col & 7) / 2);
  if (addr >= kVramSize) return 0;
  if (s.c256) return vram[addr] ? 256 + vram[addr] : 0;
  const uint32_t nibble = (col & 1) ? vram[addr] >> 4 : vram[addr] & 15u;
  return nibble ? 256 + ((s.bank << 4) | nibble) : 0;
}

// Row trow of the image of a sprite that is neither affine nor mosaic, its
// first drawn tile column at span column left, as whole tile rows to
// target.plot8(i, candidates), pixel::kNone in the lanes outside
// 0 .. count - 1 and at transparent texels. A clear row is not tested
// for: it gives kNone everywhere.
template <class Target>
[[gnu::always_inline]] inline void sprite_tile_rows(const SpriteAttrs& s, uint32_t trow, int left, const uint8_t* vram,
                                                    bool one_d, int count, uint32_t base, Target& target) {
  uint32_t addr = s.first_addr + (trow >> 3) * (one_d ? s.band_1d : 1024) + (trow & 7) * s.row_bytes;
  const uint32_t row_base = base | s.texel_base;
  // The slot's fields in locals: the target's stores could alias them.
  const int w = s.w, step = s.step_left;
  const uint32_t tile_bytes = s.tile_bytes;
  const bool c256 = s.c256, hflip = s.hflip;
  // A tile row shows when -8 < left < count, and lies wholly inside the
  // span when 0 <= left <= count - 8: both one unsigned compare.
  const uint32_t shown_below = static_cast<uint32_t>(count + 7);
  const uint32_t whole_below = static_cast<uint32_t>(std::max(count - 7, 0));
  for (int tc = 0; tc < w; tc += 8, left += step, addr += tile_bytes) {
    if (static_cast<uint32_t>(left + 7) >= shown_below || addr >= kVramSize) continue;
    u32x8 c = candidates(c256 ? bytes(vram + addr, hflip) : nibbles(load32(vram + addr), hflip), row_base);
    if (static_cast<uint32_t>(left) >= whole_below) c = none_unless(inside(left, count), c);
    target.plot8(left, c);
  }
}

// Hands the texels of row `row` of sprite s, its box's left edge at native
// column sx, to target.plot(i, candidate) by span column, whole tile rows
// to target.plot8(i, candidates) with pixel::kNone in the lanes outside
// 0 .. count - 1 and at transparent texels.
template <class Target>
[[gnu::always_inline]] inline void rasterize_sprite(const SpriteAttrs& s, int row, int sx, const uint8_t* vram,
                                                    bool one_d, Mosaic mosaic, int x_begin, int count, uint32_t base,
                                                    Target& target) {
  const int mw = s.mosaic ? mosaic.obj_w : 1;
  if (!s.affine && mw == 1) {
    sprite_tile_rows(s, static_cast<uint32_t>(row) ^ s.flip_rows, sx - x_begin + s.first_left, vram, one_d, count, base,
                     target);
    return;
  }
  // Per pixel: affine sampling and mosaic blocks. With mosaic a column
  // shows what the sprite shows at its block's first column, so the covered
  // span reaches up to mw - 1 columns past the box.
  const int from = std::max(sx, x_begin);
  const int to = std::min(sx + s.bw + mw - 1, x_begin + count);
  const int iy = row - s.bh / 2;
  for (int x = from; x < to; ++x) {
    const int j = (mw > 1 ? mosaic_snap(x, mw) : x) - sx;
    if (j < 0 || j >= s.bw) continue;
    int col, trow;
    if (s.affine) {
      const int ix = j - s.bw / 2;
      col = ((iy * s.pb + ix * s.pa) >> 8) + s.w / 2;
      trow = ((iy * s.pd + ix * s.pc) >> 8) + s.h / 2;
      if (col < 0 || col >= s.w || trow < 0 || trow >= s.h) continue;
    } else {
      col = s.hflip ? s.w - 1 - j : j;
      trow = s.vflip ? s.h - 1 - row : row;
    }
    const uint32_t entry = sprite_texel(s, vram, one_d, col, trow);
    if (entry) target.plot(x - x_begin, base | entry);
  }
}

// Calls each(slot) for the slots of a line's set (SpriteLineIndex::line_slots),
// in rising order.
template <class Each>
[[gnu::always_inline]] inline void for_each_slot(const uint64_t* bits, Each&& each) {
  for (unsigned half = 0; half < 2; ++half)
    for (uint64_t b = bits[half]; b != 0; b &= b - 1) each(half * 64 + static_cast<unsigned>(__builtin_ctzll(b)));
}

// Calls each(slot, attrs, row) for the slots that show on the line as kind,
// the index's plain slots left out.
template <class Each>
[[gnu::always_inline]] inline void for_each_line_sprite(int line, const SpriteLineIndex* index, const uint8_t* oam,
                                                        bool bitmap_mode, Mosaic mosaic, SpriteKind kind, Each&& each) {
  if (index && line >= 0 && line < kLineCount) {
    for_each_slot(index->line_slots(line, false), [&](unsigned slot) __attribute__((always_inline)) {
      const SpriteAttrs& a = index->attrs(slot);
      const int row = sprite_row(a, line, bitmap_mode, mosaic, kind);
      if (row >= 0) each(slot, a, row);
    });
    return;
  }
  SpriteAttrs a;
  for (unsigned slot = 0; slot < 128; ++slot) {
    if (!decode_sprite(a, oam, slot)) continue;
    const int row = sprite_row(a, line, bitmap_mode, mosaic, kind);
    if (row >= 0) each(slot, a, row);
  }
}

// Sprite pixels into the sprite layer, the nearest kept.
struct SpriteLayerTarget {
  uint32_t* sprites;
  void plot(int i, uint32_t candidate) { plot_sprite(sprites, i, candidate); }
  void plot8(int i, u32x8 candidates) { store8(sprites + i, nearer(load8(sprites + i), candidates)); }
};

// Object-window sprite pixels into per-column flags.
struct WindowFlagTarget {
  bool* flags;
  void plot(int i, uint32_t candidate) {
    if (candidate != pixel::kNone) flags[i] = true;
  }
  void plot8(int i, u32x8 candidates) {
    for (int k = 0; k < 8; ++k) plot(i + k, candidates[k]);
  }
};

// kOptions: slots may be left out or moved; the native lines go without,
// so their loop stays as it was. extra: bits OR-ed into every candidate.
template <bool kOptions>
[[gnu::always_inline]] inline bool draw_sprites(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram,
                                                const uint8_t* oam, Mosaic mosaic, int x_begin, int count,
                                                const SpriteLineIndex* index, const SpriteSlotOptions* options,
                                                uint32_t extra = 0) {
  const unsigned mode = dispcnt & 7;
  const bool bitmap_mode = mode >= 3 && mode <= 5;
  const bool one_d = (dispcnt & 0x40) != 0;
  SpriteLayerTarget target{sprites};
  bool semi = false;
  // Where a slot's box's left edge stands, or false when it is left out.
  auto place = [&](unsigned slot, const SpriteAttrs& s, int& sx) __attribute__((always_inline)) {
    sx = s.x;
    if constexpr (kOptions) {
      if (options->skip != nullptr && options->skip[slot]) return false;
      if (options->x != nullptr) sx = options->x[slot];
    }
    semi |= s.mode == 1;
    return true;
  };
  if (index && line >= 0 && line < kLineCount) {
    for_each_slot(index->line_slots(line, true), [&](unsigned slot) __attribute__((always_inline)) {
      const SpriteAttrs& s = index->attrs(slot);
      int sx;
      if ((bitmap_mode && s.tile < 512) || !place(slot, s, sx)) return;
      // The box covers the line: row = line - y, modulo 256.
      const uint32_t trow = static_cast<uint32_t>((line - s.y) & 0xFF) ^ s.flip_rows;
      sprite_tile_rows(s, trow, sx - x_begin + s.first_left, vram, one_d, count, s.record | extra, target);
    });
  }
  for_each_line_sprite(line, index, oam, bitmap_mode, mosaic, SpriteKind::kVisible,
                       [&](unsigned slot, const SpriteAttrs& s, int row) {
                         int sx;
                         if (place(slot, s, sx))
                           rasterize_sprite(s, row, sx, vram, one_d, mosaic, x_begin, count, s.record | extra,
                                            target);
                       });
  return semi;
}

bool sprite_layer(uint32_t* sprites, int line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam, Mosaic mosaic,
                  int x_begin, int count, const SpriteLineIndex* index, const SpriteSlotOptions* options) {
  if (options != nullptr)
    return draw_sprites<true>(sprites, line, dispcnt, vram, oam, mosaic, x_begin, count, index, options);
  return draw_sprites<false>(sprites, line, dispcnt, vram, oam, mosaic, x_begin, count, index, nullptr);
}

void obj_window(bool* flags, uint32_t line, uint16_t dispcnt, const uint8_t* vram, const uint8_t* oam, uint32_t width,
                uint32_t height, uint16_t mosaic_reg, const SpriteLineIndex* index) {
  if (!(dispcnt & 0x8000) || line >= height) return;
  const unsigned mode = dispcnt & 7;
  const bool bitmap_mode = mode >= 3 && mode <= 5;
  const bool one_d = (dispcnt & 0x40) != 0;
  const Mosaic mosaic = decode_mosaic(mosaic_reg);
  const int count = static_cast<int>(std::min<uint32_t>(width, 1u << 16));
  const int y = static_cast<int>(std::min<uint32_t>(line, 1u << 16));
  WindowFlagTarget target{flags};
  for_each_line_sprite(y, index, oam, bitmap_mode, mosaic, SpriteKind::kObjWindow,
                       [&](unsigned, const SpriteAttrs& s, int row) {
                         rasterize_sprite(s, row, s.x, vram, one_d, mosaic, 0, count, 0, target);
                       });
}

// ---------------------------------------------------------------------------
// Records.

// A sprite layer's pixel as a record: it shows where the mask has bit 4;
// it is a first target where the mask has bit 5 and it is semi-transparent
// or BLDCNT bit 4 is set.
struct SpriteRecords {
  uint32_t flags, first;
  explicit SpriteRecords(const Effects& e)
      : flags((e.second_mask & 0x10) ? pixel::kSecondTarget : 0),
        first((e.first_mask & 0x10) ? pixel::kFirstTarget : 0) {}
  template <class V>
  V operator()(V c, V m) const {
    // Semi-transparent (bit 19) moved onto the first-target bit (17).
    const V f = (first | ((c >> 2) & pixel::kFirstTarget)) & (m << 12);
    return none_unless(bit_set(m, 4), c | flags | f);
  }
};

// The mask at x, all layers on without windows.
template <bool kMasked, class V>
[[gnu::always_inline]] inline V window_mask(const uint8_t* mask, int x) {
  if constexpr (kMasked) {
    return load_at<V>(mask, x);
  } else {
    return V{} + 0x3Fu;
  }
}

// Calls f(std::bool_constant<a>, std::bool_constant<b>), so each pair of
// line-wide conditions gets a loop of its own.
template <class F>
[[gnu::always_inline]] inline void with_flags(bool a, bool b, F f) {
  if (a) {
    if (b)
      f(std::true_type{}, std::true_type{});
    else
      f(std::true_type{}, std::false_type{});
  } else {
    if (b)
      f(std::false_type{}, std::true_type{});
    else
      f(std::false_type{}, std::false_type{});
  }
}

// The backdrop in every top record (palette entry 0), the second records
// empty, then the sprite layer (may be null) merged in.
void line_records(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t) {
  const Effects& e = t.effects;
  const uint32_t backdrop = pixel::depth(pixel::kBackdropKey) | ((e.second_mask & 0x20) ? pixel::kSecondTarget : 0);
  const uint32_t backdrop_first = (e.first_mask & 0x20) ? pixel::kFirstTarget : 0;
  const SpriteRecords sprite(e);
  const uint8_t* mask = t.mask;
  with_flags(mask != nullptr, sprites != nullptr, [&](auto masked, auto with_sprites) {
    each_pixel(count, [&](int x, auto v) {
      using V = decltype(v);
      const V m = window_mask<decltype(masked)::value, V>(mask, x);
      V top_rec = (V{} + backdrop) | ((m << 12) & backdrop_first);  // mask bit 5 onto bit 17
      V second_rec = V{} + pixel::kEmptySecond;
      if constexpr (decltype(with_sprites)::value)
        insert_into<true>(top_rec, second_rec, sprite(load_at<V>(sprites, x), m));
      store_at(top, x, top_rec);
      store_at(second, x, second_rec);
    });
  });
}

// The sprite layer into records that hold the backgrounds already.
void merge_sprites(uint32_t* top, uint32_t* second, const uint32_t* sprites, int count, const LineTargets& t) {
  const SpriteRecords sprite(t.effects);
  const uint8_t* mask = t.mask;
  with_flags(mask != nullptr, t.keep_second, [&](auto masked, auto keep_second) {
    constexpr bool kSecond = decltype(keep_second)::value;
    each_pixel(count, [&](int x, auto v) {
      using V = decltype(v);
      const V m = window_mask<decltype(masked)::value, V>(mask, x);
      insert_at<kSecond>(top, second, x, sprite(load_at<V>(sprites, x), m));
    });
  });
}

// One background's line of candidates (pixel::kNone where transparent),
// gated by the mask's bit bg; the first-target flag needs the mask's bit 5.
void insert_layer(uint32_t* top, uint32_t* second, const uint32_t* layer, int count, unsigned bg,
                  const LineTargets& t) {
  const Effects& e = t.effects;
  const uint32_t flags = ((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0;
  const uint32_t first = ((e.first_mask >> bg) & 1) ? pixel::kFirstTarget : 0;
  const uint8_t* mask = t.mask;
  with_flags(mask != nullptr, t.keep_second, [&](auto masked, auto keep_second) {
    constexpr bool kSecond = decltype(keep_second)::value;
    each_pixel(count, [&](int x, auto v) {
      using V = decltype(v);
      const V c = load_at<V>(layer, x) | flags;
      if constexpr (decltype(masked)::value)
        insert_at<kSecond>(top, second, x, through_window(c, load_at<V>(mask, x), bg, first));
      else
        insert_at<kSecond>(top, second, x, c | first);
    });
  });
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
        const uint32_t first = ((e.first_mask >> bg) & 1) ? pixel::kFirstTarget : 0;
        const uint32_t flags = (((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0) | (kMasked ? 0 : first);
        const RecordTarget<kMasked, kSecond> target{top,
                                                    second,
                                                    targets.mask,
                                                    bg,
                                                    kMasked ? first : 0,
                                                    layer_depth(passes[p].key) | ((1u << pixel::kDepthShift) - 1)};
        // The first pass meets only the backdrop and the sprites in the
        // records.
        text_background(target, bg, flags, line, io, vram, x_begin, count, p == 0);
        break;
      }
      case BackgroundPass::kAffine:
        draw_affine_background(layer, bg, line, io, vram, x_begin, count, targets.mask, ask_provider);
        insert_layer(top, second, layer, count, bg, targets);
        break;
      case BackgroundPass::kBitmap:
        draw_bitmap_background(layer, line, dispcnt, io, vram, x_begin, count);
        insert_layer(top, second, layer, count, 2, targets);
        break;
    }
  }
}

void line_backgrounds(uint32_t* top, uint32_t* second, const LineTargets& targets, const BackgroundPass* passes, int n,
                      int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, int x_begin, int count,
                      uint32_t* layer, bool ask_provider) {
  with_flags(targets.mask != nullptr, targets.keep_second, [&](auto masked, auto keep_second) {
    draw_backgrounds<decltype(masked)::value, decltype(keep_second)::value>(
        top, second, targets, passes, n, line, dispcnt, io, vram, x_begin, count, layer, ask_provider);
  });
}

// ---------------------------------------------------------------------------
// Composition.

// The composed colours of n pixels (n at most 256) at once: gathered first,
// then plain 16-bit arithmetic without branches, which the compiler turns
// into vector code. Gives what compose_pixel gives, pixel by pixel.
// kDarken: brightness mode 3 rather than 2.
template <bool kDarken>
void effect_colours(uint16_t* result, const uint32_t* top, const uint32_t* second, int n, const Effects& e,
                    const uint8_t* palette) {
  using namespace pixel;
  uint16_t ct[256], cs[256], alpha[256], bright[256];
  const uint32_t alpha_mode = e.mode == 1 ? 1 : 0;
  const uint32_t brightness = e.brightness ? 1 : 0;
  for (int x = 0; x < n; ++x) {
    const uint32_t t = top[x], s = second[x];
    const uint32_t first = (t >> 17) & 1;
    const uint32_t both_sprites = ~((t | s) >> (kDepthShift + 7)) & 1;
    const uint32_t valid = ((s >> kDepthShift) + 1) >> 10 ^ 1;  // rank 0x3FF is the empty record
    const uint32_t a = first & (alpha_mode | ((t >> 19) & 1)) & ((s >> 18) & 1) & valid & (both_sprites ^ 1);
    alpha[x] = static_cast<uint16_t>(0u - a);
    bright[x] = static_cast<uint16_t>(0u - ((a ^ 1) & first & brightness));
  }
  uint32_t direct = 0;
  for (int x = 0; x < n; ++x) direct |= top[x] | second[x];
  if (direct & kDirect) {
    for (int x = 0; x < n; ++x) {
      ct[x] = record_colour(top[x], palette);
      cs[x] = record_colour(second[x], palette);
    }
  } else {
    for (int x = 0; x < n; ++x) {
      ct[x] = load16(palette + 2 * (top[x] & 0x1FFu));
      cs[x] = load16(palette + 2 * (second[x] & 0x1FFu));
    }
  }
  const uint16_t eva = e.eva, evb = e.evb, evy = e.evy;
  for (int x = 0; x < n; ++x) {
    const uint16_t c = ct[x], d = cs[x];
    const uint16_t r = c & 31, g = static_cast<uint16_t>(((c >> 4) & 0x3E) | (c >> 15)), b = (c >> 10) & 31;
    const uint16_t dr = d & 31, dg = static_cast<uint16_t>(((d >> 4) & 0x3E) | (d >> 15)), db = (d >> 10) & 31;
    const uint16_t ar = std::min<uint16_t>(31, static_cast<uint16_t>((r * eva + dr * evb + 8) >> 4));
    const uint16_t ag = std::min<uint16_t>(63, static_cast<uint16_t>((g * eva + dg * evb + 8) >> 4));
    const uint16_t ab = std::min<uint16_t>(31, static_cast<uint16_t>((b * eva + db * evb + 8) >> 4));
    uint16_t yr, yg, yb;
    if constexpr (kDarken) {
      yr = static_cast<uint16_t>(r - ((r * evy + 7) >> 4));
      yg = static_cast<uint16_t>(g - ((g * evy + 7) >> 4));
      yb = static_cast<uint16_t>(b - ((b * evy + 7) >> 4));
    } else {
      yr = static_cast<uint16_t>(r + (((31 - r) * evy + 8) >> 4));
      yg = static_cast<uint16_t>(g + (((63 - g) * evy + 8) >> 4));
      yb = static_cast<uint16_t>(b + (((31 - b) * evy + 8) >> 4));
    }
    const uint16_t blended = static_cast<uint16_t>(ar | ((ag >> 1) << 5) | (ab << 10));
    const uint16_t lit = static_cast<uint16_t>(yr | ((yg >> 1) << 5) | (yb << 10));
    const uint16_t plain = c & 0x7FFF;
    result[x] = static_cast<uint16_t>((alpha[x] & blended) | (bright[x] & lit) | (~(alpha[x] | bright[x]) & plain));
  }
}

// RGB888 of n BGR555 colours (bit 15 clear), four bytes stored per pixel
// (the byte after the last pixel is written too).
[[gnu::always_inline]] inline void put_rgb555(uint8_t* __restrict out, const uint16_t* colours, int n) {
  int x = 0;
#if KORVANE_PPU_AVX2
  // Worked out rather than looked up, eight at a time; 32 bytes stored per
  // 8 pixels stay within those 4 bytes per pixel while 11 pixels are left.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (; x + 11 <= n; x += 8) {
    const u32x8 c =
        reinterpret_cast<u32x8>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + x))));
    // The channels in bytes 0-2, each widened as expand5 does.
    const u32x8 spread = (c & 31u) | ((c << 3) & 0x1F00u) | ((c << 6) & 0x1F0000u);
    const u32x8 rgb = (spread << 3) | ((spread >> 2) & 0x070707u);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(reinterpret_cast<__m256i>(rgb), pack), join));
  }
#endif
  const uint32_t* rgb = rgb555_to_rgb888();
  for (; x < n; ++x) store32(out + 3 * x, rgb[colours[x]]);
}

void compose_pixels(uint8_t* __restrict out, const uint32_t* top, const uint32_t* second, int count,
                    const Effects& effects, const uint8_t* palette, const PaletteRgb* palette_rgb) {
  if (count <= 0) return;
  // A local copy: stores through the byte pointer out could otherwise
  // alias it.
  const Effects e = effects;
  const int last = count - 1;  // four bytes are stored per pixel, so the last one comes apart
  uint32_t seen = 0;
  for (int x = 0; x < count; ++x) seen |= top[x];
  const uint32_t* rgb = rgb555_to_rgb888();
  // Without alpha mode or a brightness change only semi-transparent sprites
  // can alter a pixel.
  const uint32_t effect_flag = (e.mode == 1 || e.brightness) ? pixel::kFirstTarget : pixel::kSemiTransparent;
  if (seen & effect_flag) {
    uint16_t colours[256];
    for (int from = 0; from < last; from += 256) {
      const int n = std::min(256, last - from);
      if (e.mode == 3)
        effect_colours<true>(colours, top + from, second + from, n, e, palette);
      else
        effect_colours<false>(colours, top + from, second + from, n, e, palette);
      put_rgb555(out + 3 * from, colours, n);
    }
  } else if (palette_rgb && !(seen & pixel::kDirect)) {
    const uint32_t* entry_rgb = palette_rgb->rgb();
    // Without a direct colour a record's low half is its palette entry
    // (below 512), read as it stands.
#pragma clang loop unroll_count(8)
    for (int x = 0; x < last; ++x) store32(out + 3 * x, entry_rgb[static_cast<uint16_t>(top[x])]);
  } else {
    for (int x = 0; x < last; ++x) store32(out + 3 * x, rgb[record_colour(top[x], palette) & 0x7FFF]);
  }
  write_rgb(out + 3 * last, compose_pixel(top[last], second[last], e, palette));
}

// ---------------------------------------------------------------------------
// The native line.

// A line of 15-bit colours (bit 15 ignored) as RGB888, expand5 on each
// field.
[[gnu::always_inline]] inline void rgb555_row(uint8_t* __restrict out, const uint8_t* source) {
#if KORVANE_PPU_AVX2
  // Sixteen at a time in 16-bit lanes: red and green widened into one
  // lane's two bytes, blue into the next vector's low bytes, then
  // interleaved to R G B 0 words and packed to 12 bytes per four pixels.
  // Each 16-byte store reaches 4 bytes past its pixels; the next store
  // covers them, and the line's last four pixels go through a copy.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                        9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i red_scale = _mm256_set1_epi16(264), green5 = _mm256_set1_epi16(0x3E0),
                green_scale = _mm256_set1_epi16(66), high8 = _mm256_set1_epi16(static_cast<short>(0xFF00)),
                blue5 = _mm256_set1_epi16(0x7C00), blue_scale = _mm256_set1_epi16(528);
  // Pixels i..i+15 as R G B words in lane 0 (lo: 0-3, hi: 4-7) and lane 1
  // (lo: 8-11, hi: 12-15), 12 bytes each.
  auto convert = [&](int i, __m256i& lo, __m256i& hi) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
    // expand5 of each field by a multiply, v * 33 / 4 being
    // (v << 3) | (v >> 2): red (r << 11) * 264 >> 16 and blue
    // (b << 10) * 528 >> 16 in the low byte, green (g << 5) * 66, that is
    // (g * 33) << 6, in the high byte over two bits cleared below it.
    const __m256i r = _mm256_mulhi_epu16(_mm256_slli_epi16(c, 11), red_scale);
    const __m256i g = _mm256_and_si256(_mm256_mullo_epi16(_mm256_and_si256(c, green5), green_scale), high8);
    const __m256i rg = _mm256_or_si256(r, g);
    const __m256i b = _mm256_mulhi_epu16(_mm256_and_si256(c, blue5), blue_scale);
    lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(rg, b), pack);
    hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(rg, b), pack);
  };
  // Stores pixels i..i+11 and hands back the vector holding 12-15.
  auto put_twelve = [&](int i) {
    __m256i lo, hi;
    convert(i, lo, hi);
    uint8_t* o = out + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_extracti128_si256(lo, 1));
    return _mm256_extracti128_si256(hi, 1);
  };
  // The whole line unrolled (a loop's count and pointers cost a tenth of
  // it); its last group (240 = 15 * 16) ends in an 8- and a 4-byte store.
  constexpr int kLast = kLineWidth - 16;
#pragma clang loop unroll(full)
  for (int i = 0; i < kLast; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 36), put_twelve(i));
  const __m128i last = put_twelve(kLast);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * kLast + 36), last);
  store32(out + 3 * kLast + 44, static_cast<uint32_t>(_mm_extract_epi32(last, 2)));
#else
  // Eight at a time (expand5 on each field), the three bytes of each lane
  // packed together.
  typedef uint16_t u16x8 __attribute__((vector_size(16)));
  typedef uint8_t u8x32 __attribute__((vector_size(32)));
  for (int i = 0; i < kLineWidth; i += 8) {
    u16x8 half;
    std::memcpy(&half, source + 2 * i, sizeof half);
    const u32x8 c = __builtin_convertvector(half, u32x8);
    const u32x8 r = c & 31u, g = (c >> 5) & 31u, b = (c >> 10) & 31u;
    const u32x8 px = ((r << 3) | (r >> 2)) | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2)) << 16;
    const u8x32 bytes = (u8x32)px;
    const u8x32 packed = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                                 21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
    std::memcpy(out + 3 * i, &packed, 24);
  }
#endif
}

// A mode 3 row as it stands in video RAM, to RGB888.
void straight_bitmap_row(uint8_t* __restrict row_out, const uint8_t* source) { rgb555_row(row_out, source); }

// The other plain bitmap lines: each column is the bitmap's colour where
// the sampling point falls inside it (and, in mode 4, on a non-zero index),
// else the backdrop; background 2 off, the backdrop throughout.
[[gnu::noinline]] void sampled_bitmap_line(uint8_t* row_out, uint16_t dispcnt, const uint8_t* vram,
                                           const uint8_t* palette, const AffineLine& a) {
  const unsigned mode = dispcnt & 7;
  const uint16_t backdrop = load16(palette) & 0x7FFF;
  uint16_t colour[kLineWidth];
  if ((dispcnt & 0x400) == 0) {
    std::fill(colour, colour + kLineWidth, backdrop);
  } else {
    const int32_t width = mode == 5 ? 160 : 240;
    const int32_t height = mode == 5 ? 128 : 160;
    const uint32_t frame = (mode != 3 && (dispcnt & 0x10)) ? 0xA000u : 0u;
    int32_t sx = a.x0, sy = a.y0;
    for (int i = 0; i < kLineWidth; ++i, sx = wrapping_madd(sx, 1, a.pa), sy = wrapping_madd(sy, 1, a.pc)) {
      const int32_t tx = sx >> 8, ty = sy >> 8;
      uint16_t c = backdrop;
      if (tx >= 0 && ty >= 0 && tx < width && ty < height) {
        const uint32_t at = static_cast<uint32_t>(ty * width + tx);
        if (mode == 4) {
          const uint32_t addr = frame + at;
          const uint32_t index = addr <= 0x17FFF ? vram[addr] : 0;
          if (index != 0) c = load16(palette + 2 * index);
        } else {
          const uint32_t addr = frame + at * 2;
          if (addr <= 0x17FFE) c = load16(vram + addr);
        }
      }
      colour[i] = c;
    }
  }
  rgb555_row(row_out, reinterpret_cast<const uint8_t*>(colour));
}

// A bitmap mode line with nothing but background 2 over the backdrop: no
// sprites, windows, colour effects or mosaic, as the records and
// composition would draw it. Only for lines of that kind
// (is_plain_bitmap_line) outside forced blank.
[[gnu::noinline]] void plain_bitmap_line(uint8_t* row_out, uint16_t dispcnt, const uint8_t* vram,
                                         const uint8_t* palette, const AffineLine& a) {
  if (const uint8_t* source = straight_bitmap_source(dispcnt, a, vram)) return straight_bitmap_row(row_out, source);
  sampled_bitmap_line(row_out, dispcnt, vram, palette, a);
}

// A line through the records and composition: any mode, layers, sprites,
// windows and effects. Out of line, so that the plain lines in front of it
// set up none of its scratch.
[[gnu::noinline]] void composed_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                     const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                                     const LineCaches* caches) {
  const int y = static_cast<int>(line);
  const SpriteLineIndex* index = caches ? &caches->sprites : nullptr;
  const uint16_t mosaic_reg = load16(io + 0x4C);
  SlackLine<uint8_t, kLineWidth> mask;
  LineTargets targets;
  targets.effects = decode_effects(io);
  bool obj_flags[kLineWidth];
  // Without a window on the line has no mask; their registers are read
  // only when one is.
  targets.mask = (dispcnt & 0xE000) == 0 ? nullptr
                                         : line_window_mask(mask.get(), obj_flags, decode_windows(dispcnt, io), y,
                                                            dispcnt, vram, oam, mosaic_reg, index);

  SlackLine<uint32_t, kLineWidth> top, second;
  const bool sprites_on = (dispcnt & 0x1000) != 0;
  if (sprites_on && targets.mask == nullptr && targets.effects.mode != 1 && index != nullptr &&
      !index->may_show_semi(y)) {
    // No window, alpha mode or semi-transparent sprite: the line keeps no
    // second records, and each sprite pixel is its candidate with the
    // sprites' target flags, so the sprites go straight into the top
    // records (the nearest stays, as in a layer of their own).
    targets.keep_second = false;
    line_records(top.get(), second.get(), nullptr, kLineWidth, targets);
    const SpriteRecords sprite(targets.effects);
    draw_sprites<false>(top.get(), y, dispcnt, vram, oam, decode_mosaic(mosaic_reg), 0, kLineWidth, index, nullptr,
                        sprite.flags | sprite.first);
  } else {
    // Sprites first: whether any of them is semi-transparent decides if the
    // line needs second records at all, and in the records they let the
    // backgrounds behind them skip what they hide.
    SlackLine<uint32_t, kLineWidth> sprites;
    bool semi = false;
    if (sprites_on) {
      std::fill(sprites.get(), sprites.get() + kLineWidth, pixel::kNone);
      semi =
          sprite_layer(sprites.get(), y, dispcnt, vram, oam, decode_mosaic(mosaic_reg), 0, kLineWidth, index, nullptr);
    }
    targets.keep_second = targets.effects.mode == 1 || semi;
    line_records(top.get(), second.get(), sprites_on ? sprites.get() : nullptr, kLineWidth, targets);
  }

  BackgroundPass passes[4];
  const int n = background_passes(dispcnt, io, passes);
  uint32_t layer[kLineWidth];
  line_backgrounds(top.get(), second.get(), targets, passes, n, y, dispcnt, io, vram, 0, kLineWidth, layer, true);
  compose_pixels(row_out, top.get(), second.get(), kLineWidth, targets.effects, palette,
                 caches ? &caches->palette : nullptr);
}

void native_line(uint8_t* row_out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                 const uint8_t* oam, const uint8_t* palette, const LineCaches* caches) {
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  const bool blank = (dispcnt & 0x80) != 0;
  if (!blank && !is_plain_bitmap_line(dispcnt, io)) {
#if __has_cpp_attribute(clang::musttail)
    [[clang::musttail]]
#endif
    return composed_line(row_out, line, dispcnt, io, vram, oam, palette, caches);
  }
  // Both out of line, so that this stays a switch without a frame of its own.
  if (blank)
    std::memset(row_out, 0xFF, kLineWidth * 3);
  else
    plain_bitmap_line(row_out, dispcnt, vram, palette,
                      plain_affine_line(io, load32(io + 0x28), load32(io + 0x2C), line));
}

}  // namespace

extern const LineKernels kKernels = {
    kKernelsName, native_line,   straight_bitmap_row, sprite_layer,     obj_window,
    line_records, merge_sprites, insert_layer,        line_backgrounds, compose_pixels,
};

#pragma clang diagnostic pop
