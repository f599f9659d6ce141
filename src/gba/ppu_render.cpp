/*
 * Draws the GBA picture's affine and bitmap backgrounds, decodes OAM entries, and keeps a per-line
 * index of sprites. Each background drawer turns registers into an AffineLine, samples it per
 * column and writes candidates that combine a depth key with a palette index or direct colour, or
 * pixel::kNone. The sprite index holds its own copy of OAM and compares it with the live one, so
 * its decoded slots and line sets change only where bytes did. The last functions order a line's
 * backgrounds, build its window mask and choose between the native and the presentation renderer.
 */
#include "gba/ppu_render.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gba/ppu.h"
#include "gba/ppu_present.h"

namespace gba::ppu {

namespace {

// The left shift drops the top four bits and puts bit 27 in the sign position, and the signed
// right shift copies it back down: 0x0FFFFFFF becomes -1.
inline int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }

}  // namespace

// bg must be 2 or 3: the register block is found at 0x20 + (bg - 2) * 16, so a lower number would
// point far outside io. The start point is worked out from the reference registers for each line,
// with no state carried from the line before.
AffineLine decode_affine_line(const uint8_t* io, unsigned bg, int line) {
  AffineLine a;
  a.cnt = load16(io + 8 + 2 * bg);
  const uint8_t* p = io + 0x20 + (bg - 2) * 16;
  a.pa = static_cast<int16_t>(load16(p));
  a.pc = static_cast<int16_t>(load16(p + 4));
  const int32_t pb = static_cast<int16_t>(load16(p + 2));
  const int32_t pd = static_cast<int16_t>(load16(p + 6));
  // Without the mosaic bit the blocks are 1 by 1, so the snap below leaves the line as it is.
  const Mosaic mosaic = (a.cnt & 0x40) ? decode_mosaic(io) : Mosaic{};
  a.mosaic_w = mosaic.bg_w;
  // Every line of a mosaic block uses the block's first line, so they all get the same start
  // point.
  const int ln = mosaic_snap(line, mosaic.bg_h);
  a.x0 = wrapping_madd(sign_extend28(load32(p + 8)), ln, pb);
  a.y0 = wrapping_madd(sign_extend28(load32(p + 12)), ln, pd);
  return a;
}

// Takes one of three paths: a stepped loop when there is neither provider nor mosaic, the
// provider's run form in chunks, or one sample per column. The mask only decides whether the
// provider is asked; a masked column still gets its video RAM texel.
void draw_affine_background(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram, int x_begin,
                            int count, const uint8_t* mask, bool ask_provider) {
  const AffineLine a = decode_affine_line(io, bg, line);
  const uint16_t cnt = a.cnt;
  const AffineMap map = affine_map(cnt);
  const uint32_t base = pixel::depth(pixel::background_key(cnt & 3u, bg));
  const GbaAffineGroundProvider provider = ask_provider ? g_affine_ground_provider : nullptr;

  if (!provider && a.mosaic_w == 1) {
    // The common line: the sampling point steps by (PA, PC) per column.
    int32_t sx, sy;
    // Only the first column is sampled in full. Adding PA and PC per column gives the same values
    // as sample(), because both wrap modulo 2^32.
    a.sample(x_begin, sx, sy);
    // The wrap flag is passed as a type, so the choice is made once per line and not per pixel.
    auto each = [&](auto wrap) {
      for (int i = 0; i < count; ++i, sx = wrapping_madd(sx, 1, a.pa), sy = wrapping_madd(sy, 1, a.pc)) {
        // Coordinates have 8 fraction bits. The cast turns a negative one into a huge unsigned
        // value, so the single comparison with side rejects both ends.
        uint32_t tx = static_cast<uint32_t>(sx >> 8), ty = static_cast<uint32_t>(sy >> 8);
        const uint32_t side = static_cast<uint32_t>(map.side);
        if constexpr (decltype(wrap)::value) {
          // side is a power of two from 128 to 1024, so the mask is a modulo for negative values
          // too: -1 becomes 127 on a 128 map.
          tx &= side - 1;
          ty &= side - 1;
        } else if (tx >= side || ty >= side) {  // negative ones too
          layer[i] = pixel::kNone;
          continue;
        }
        // The map has one byte per tile. With side 256 (map_shift 5), texel (20, 9) reads map
        // entry 32 + 2 = 34, then byte 8 + 4 = 12 of that tile's 64.
        const uint32_t tile = vram[map.screen_base + ((ty >> 3) << map.map_shift) + (tx >> 3)];
        const uint32_t index = vram[map.char_base + tile * 64 + (ty & 7) * 8 + (tx & 7)];
        layer[i] = base | index | transparent_if_zero(index);
      }
    };
    if (map.wrap)
      each(std::true_type{});
    else
      each(std::false_type{});
    return;
  }
  // The run form must belong to the provider in force; otherwise the loop at the end asks that
  // provider point by point.
  if (provider && g_affine_ground_run.owner == provider && g_affine_ground_run.run != nullptr) {
    // The provider's run form, a chunk of columns a call: the point steps by
    // (PA, PC) along the line, or stands still over each mosaic block.
    constexpr int kChunk = 256;
    // Neither buffer is cleared, so the run has to write hit for all the columns it is given, and
    // out wherever hit is not zero.
    uint8_t out[kChunk], hit[kChunk];
    for (int from = 0; from < count; from += kChunk) {
      const int n = std::min(kChunk, count - from);
      // The mask is indexed from the span's first column, so it moves on with from just as layer
      // does.
      const uint8_t* asked = mask ? mask + from : nullptr;
      if (a.mosaic_w == 1) {
        int32_t sx, sy;
        a.sample(x_begin + from, sx, sy);
        g_affine_ground_run.run(bg, cnt, sx, sy, a.pa, a.pc, asked, n, out, hit);
      } else {
        for (int i = 0; i < n;) {
          const int x = x_begin + from + i;
          // Columns left in this mosaic block, cut at the chunk's end. With blocks of 4 and x = 6
          // the block starts at 4, so 4 + 4 - 6 = 2 columns remain.
          const int block = std::min(n - i, mosaic_snap(x, a.mosaic_w) + a.mosaic_w - x);
          int32_t sx, sy;
          a.sample(x, sx, sy);
          g_affine_ground_run.run(bg, cnt, sx, sy, 0, 0, asked ? asked + i : nullptr, block, out + i, hit + i);
          i += block;
        }
      }
      uint32_t* to = layer + from;
      for (int i = 0; i < n; ++i) {
        // A hit with index 0 is a transparent answer and stays so; only a miss falls back to the
        // map in video RAM.
        if (hit[i] != 0) {
          to[i] = base | out[i] | transparent_if_zero(out[i]);
          continue;
        }
        int32_t sx, sy;
        a.sample(x_begin + from + i, sx, sy);
        const int index = map.texel(vram, sx >> 8, sy >> 8);
        to[i] = index < 0 ? pixel::kNone
                          : base | static_cast<uint32_t>(index) | transparent_if_zero(static_cast<uint32_t>(index));
      }
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    int32_t sx, sy;
    a.sample(x_begin + i, sx, sy);
    // A column whose mask has bit bg clear skips the provider and goes on to the map lookup below.
    if (provider && (!mask || ((mask[i] >> bg) & 1))) {
      uint8_t index = 0;
      if (provider(bg, cnt, sx >> 8, sy >> 8, &index) != 0) {
        layer[i] = base | index | transparent_if_zero(index);
        continue;
      }
    }
    const int index = map.texel(vram, sx >> 8, sy >> 8);
    layer[i] = index < 0 ? pixel::kNone
                         : base | static_cast<uint32_t>(index) | transparent_if_zero(static_cast<uint32_t>(index));
  }
}

// Expects modes 3 to 5. All of them use background 2's transform, so a bitmap can be scaled,
// rotated and given mosaic like an affine layer, but it never wraps: samples outside the bitmap
// are transparent.
void draw_bitmap_background(uint32_t* layer, int line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                            int x_begin, int count) {
  const unsigned mode = dispcnt & 7;
  const AffineLine a = decode_affine_line(io, 2, line);
  const int32_t width = mode == 5 ? 160 : 240;
  const int32_t height = mode == 5 ? 128 : 160;
  // Modes 4 and 5 have a second frame at 0xA000, chosen by bit 4 of dispcnt; mode 3 ignores that
  // bit.
  const uint32_t frame = (mode != 3 && (dispcnt & 0x10)) ? 0xA000u : 0u;
  const uint32_t base = pixel::depth(pixel::bitmap_key(a.cnt & 3u));

  for (int i = 0; i < count; ++i) {
    int32_t sx, sy;
    a.sample(x_begin + i, sx, sy);
    const int32_t tx = sx >> 8;
    const int32_t ty = sy >> 8;
    if (tx < 0 || ty < 0 || tx >= width || ty >= height) {
      layer[i] = pixel::kNone;
      continue;
    }
    // A pixel number, not yet a byte address: in mode 5, (10, 2) is pixel 330. Mode 4 uses it as
    // it is, the 16-bit modes double it to byte 660.
    const uint32_t at = static_cast<uint32_t>(ty * width + tx);
    if (mode == 4) {
      const uint32_t addr = frame + at;
      const uint32_t index = addr <= 0x17FFF ? vram[addr] : 0;
      layer[i] = base | index | transparent_if_zero(index);
    } else {
      const uint32_t addr = frame + at * 2;
      // The limit is one lower than in mode 4 because two bytes are read. The value is a colour
      // and not a palette index, so 0 is drawn and not treated as transparent.
      layer[i] = addr <= 0x17FFE ? (base | pixel::kDirect | load16(vram + addr)) : pixel::kNone;
    }
  }
}

// On false only affine and mode have been written and the other fields keep their old values, so
// callers must check the result before using them.
bool decode_sprite(SpriteAttrs& s, const uint8_t* oam, unsigned slot) {
  const uint16_t a0 = load16(oam + slot * 8);
  s.affine = (a0 & 0x100) != 0;
  s.mode = (a0 >> 10) & 3;
  const unsigned shape = a0 >> 14;
  // Bit 9 has two meanings: it hides a sprite that is not affine and doubles the box of one that
  // is. Rejecting shape 3 here also keeps the kSpriteWH lookup within its three rows.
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
  // X is a signed 9-bit value: 511 becomes -1, which lets a box start left of the screen.
  if (s.x >= 256) s.x -= 512;
  s.mosaic = (a0 & 0x1000) != 0;
  s.c256 = (a0 & 0x2000) != 0;
  // For affine sprites these bits are part of the parameter group number, so they must not be read
  // as flips.
  s.hflip = !s.affine && (a1 & 0x1000);
  s.vflip = !s.affine && (a1 & 0x2000);
  s.tile = a2 & 0x3FF;
  s.priority = (a2 >> 10) & 3;
  s.bank = a2 >> 12;
  if (s.affine) {
    // A group's four words are spread over four OAM slots, 8 bytes apart: group 3 starts at byte
    // 96 and has its PA at 102.
    const uint8_t* group = oam + ((a1 >> 9) & 31) * 32;
    s.pa = static_cast<int16_t>(load16(group + 6));
    s.pb = static_cast<int16_t>(load16(group + 14));
    s.pc = static_cast<int16_t>(load16(group + 22));
    s.pd = static_cast<int16_t>(load16(group + 30));
  }
  s.plain = !s.affine && !s.mosaic && s.mode != 2;
  s.record = pixel::depth(pixel::sprite_key(s.priority, slot)) | (s.mode == 1 ? pixel::kSemiTransparent : 0);
  // Sprite colours are the palette's second 256 entries. Bank 3 gives 256 | 48 = 304, ready for a
  // 4-bit texel to be OR-ed in.
  s.texel_base = 256 | (s.c256 ? 0 : s.bank << 4);
  s.first_addr = 0x10000 + s.tile * 32;
  s.row_bytes = s.c256 ? 8 : 4;
  s.tile_bytes = s.c256 ? 64 : 32;
  // A sprite 32 wide with 4-bit texels has 4 tiles of 32 bytes per band, so 128.
  s.band_1d = static_cast<uint32_t>(s.w / 8) * s.tile_bytes;
  s.flip_rows = s.vflip ? static_cast<uint32_t>(s.h - 1) : 0;  // h is a power of two: h - 1 - row = row ^ (h - 1)
  // A mirrored sprite 32 wide draws its tile columns at offsets 24, 16, 8 and 0.
  s.first_left = s.hflip ? s.w - 8 : 0;
  s.step_left = s.hflip ? -8 : 8;
  return true;
}

// Compares the live OAM with the copy in oam_ and re-decodes only what differs. The first call, or
// a new sprite mosaic height, rebuilds everything, since that height changes the coverage of every
// mosaic sprite.
void SpriteLineIndex::update(const uint8_t* oam, uint16_t mosaic, uint64_t generation) {
  const uint8_t obj_h = obj_height(mosaic);
  const bool same_source = built_ && obj_h == obj_h_;
  // Generation 0 means unknown and never matches, so OAM is then compared byte by byte.
  if (same_source && generation != 0 && generation == generation_ && oam == source_) return;
  source_ = oam;
  generation_ = generation;
  if (!same_source) {
    std::memcpy(oam_, oam, sizeof oam_);
    obj_h_ = obj_h;
    built_ = true;
    for (unsigned slot = 0; slot < 128; ++slot) {
      drawn_[slot] = decode_sprite(attrs_[slot], oam, slot);
      note_semi(slot);
    }
    rebuild_lines();
    return;
  }
  // The slots whose attributes changed (bit slot of changed), and the
  // parameter groups that did (a group's four words sit in the fourth
  // halfword of its four slots): four 64-bit compares per group.
  uint64_t changed[2] = {};
  uint32_t changed_groups = 0;
  uint32_t touched = 0;  // groups of four slots with any byte changed
  for (unsigned group = 0; group < 32; ++group) {
    // Bit k of `differs` for byte k of the group's 32 that changed.
    uint32_t differs;
#if defined(__SSE2__)
    // Equal halfwords give two set bits, which the XOR turns to 0. A change marks both bytes of
    // its halfword, which does no harm as attributes and parameter words start on halfword
    // borders.
    const auto halfwords_differ = [&](unsigned at) {
      const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam_ + group * 32 + at));
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + group * 32 + at));
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(was, now))) ^ 0xFFFFu;
    };
    differs = halfwords_differ(0) | halfwords_differ(16) << 16;
#else
    differs = 0;
    for (unsigned k = 0; k < 32; ++k) differs |= static_cast<uint32_t>(oam_[group * 32 + k] != oam[group * 32 + k]) << k;
#endif
    // Bytes 0-5 of each slot are its attributes, 6-7 its word of the group:
    // bit 6 of byte k set where slot k's attributes changed.
    const uint32_t attrs = ((differs & 0x3F3F3F3Fu) + 0x3F3F3F3Fu) & 0x40404040u;
    // The multiplication moves bits 0, 8, 16 and 24 to 24, 25, 26 and 27, with no carries from the
    // other products. Slots 0 and 2 changed gives 5.
    const uint32_t slots = (((attrs >> 6) * 0x01020408u) >> 24) & 0xFu;  // byte k onto bit k
    // Group 17 lands at bit 4 of word 1, which stands for slots 68 to 71.
    changed[group >> 4] |= static_cast<uint64_t>(slots) << ((group & 15) * 4);
    changed_groups |= static_cast<uint32_t>((differs & 0xC0C0C0C0u) != 0) << group;
    touched |= static_cast<uint32_t>(differs != 0) << group;
  }
  if (touched == 0) return;
  // Only the groups that changed are copied; the others are equal already.
  for (uint32_t groups = touched; groups != 0; groups &= groups - 1) {
    const unsigned group = static_cast<unsigned>(__builtin_ctz(groups));
    std::memcpy(oam_ + group * 32, oam + group * 32, 32);
  }
  // An affine slot whose group changed is re-decoded too.
  if (changed_groups != 0) {
    // Slots are tested with the new attributes; one that has just switched to another group is
    // already marked by its own changed bytes.
    for (unsigned slot = 0; slot < 128; ++slot) {
      const uint16_t a0 = load16(oam + slot * 8);
      const uint16_t a1 = load16(oam + slot * 8 + 2);
      if ((a0 & 0x100) != 0 && ((changed_groups >> ((a1 >> 9) & 31u)) & 1u) != 0)
        changed[slot >> 6] |= uint64_t{1} << (slot & 63);
    }
  }
  for (unsigned half = 0; half < 2; ++half) {
    for (uint64_t bits = changed[half]; bits != 0; bits &= bits - 1) {
      const unsigned slot = half * 64 + static_cast<unsigned>(__builtin_ctzll(bits));
      // Has to be taken before the decode, which overwrites the attributes and the drawn flag it
      // is computed from.
      const Coverage was = coverage(slot);
      drawn_[slot] = decode_sprite(attrs_[slot], oam, slot);
      note_semi(slot);
      const Coverage now = coverage(slot);
      // A change of tile, X or priority alone leaves the listed lines as they were.
      if (was == now) continue;
      // The old lines are cleared before the new ones are set. The other way round, lines common
      // to both would lose their bit.
      mark_lines(was, slot, false);
      mark_lines(now, slot, true);
    }
  }
}

SpriteLineIndex::Coverage SpriteLineIndex::coverage(unsigned slot) const {
  if (!drawn_[slot]) return Coverage{};
  const SpriteAttrs& a = attrs_[slot];
  // A mosaic sprite shows on a line when its block's first line is in the
  // box, so it reaches up to obj_h - 1 lines past it.
  return Coverage{a.y, a.bh + (a.mosaic ? obj_h_ - 1 : 0), a.plain};
}

// Changes the bit in one set only, the one c.plain names, so a slot that moves between the sets
// must be cleared with its old coverage first.
void SpriteLineIndex::mark_lines(const Coverage& c, unsigned slot, bool on) {
  uint64_t(*sets)[2] = c.plain ? plain_ : other_;
  const unsigned half = slot >> 6;
  const uint64_t bit = uint64_t{1} << (slot & 63);
  // The lines y .. y + span - 1 modulo 256 that are below 160: at most two
  // runs, the second from line 0 when the box crosses line 255.
  const int runs[2][2] = {{c.y, std::min(c.y + c.span, 256)}, {0, c.y + c.span - 256}};
  for (const auto& run : runs) {
    const int end = std::min(run[1], kLineCount);
    if (on)
      for (int line = run[0]; line < end; ++line) sets[line][half] |= bit;
    else
      for (int line = run[0]; line < end; ++line) sets[line][half] &= ~bit;
  }
}

// Needs all 128 slots decoded and obj_h_ set, as coverage() reads both.
void SpriteLineIndex::rebuild_lines() {
  std::memset(plain_, 0, sizeof plain_);
  std::memset(other_, 0, sizeof other_);
  for (unsigned slot = 0; slot < 128; ++slot) mark_lines(coverage(slot), slot, true);
}

// out needs room for four entries. Modes 6 and 7 give no passes at all.
int background_passes(uint16_t dispcnt, const uint8_t* io, BackgroundPass* out) {
  int n = 0;
  auto add = [&](unsigned bg, BackgroundPass::Kind kind) {
    if (!(dispcnt & (0x100u << bg))) return;
    const unsigned priority = load16(io + 8 + 2 * bg) & 3u;
    const int32_t key =
        kind == BackgroundPass::kBitmap ? pixel::bitmap_key(priority) : pixel::background_key(priority, bg);
    int k = n++;
    // Insertion sort by ascending key: adding 3 to 1, 5 moves 5 up one place and puts 3 between
    // them.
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

const uint8_t* line_window_mask(uint8_t* mask, bool* obj_flags, const Windows& w, int line, uint16_t dispcnt,
                                const uint8_t* vram, const uint8_t* oam, uint16_t mosaic,
                                const SpriteLineIndex* index) {
  if (!w.any) return nullptr;
  if (w.obj) {
    // Marking only ever sets flags, so those of the previous line have to be cleared first.
    std::memset(obj_flags, 0, kLineWidth);
    mark_obj_window_scanline(obj_flags, static_cast<uint32_t>(line), dispcnt, vram, oam, kLineWidth, kLineCount, mosaic,
                             index);
  }
  // Without an object window the flags were not filled for this line, so null is passed in their
  // place.
  build_window_mask(mask, w, line, w.obj ? obj_flags : nullptr);
  return mask;
}

// The two paths treat out differently: the presentation renderer gets the start of the picture,
// the native one the start of its row.
void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette,
                              const GbaPpu::PresentationBackgrounds* presentation, PresentationObjectScratch* scratch) {
  if (line >= static_cast<uint32_t>(kLineCount)) return;
  if (presentation != nullptr) {
    if (scratch != nullptr) {
      render_presentation_line(out, line, dispcnt, io, vram, oam, palette, *presentation, *scratch);
    } else {
      // Lives for this one line only; a caller drawing a whole picture can pass its own scratch
      // and have it reused.
      PresentationObjectScratch own;
      render_presentation_line(out, line, dispcnt, io, vram, oam, palette, *presentation, own);
    }
    return;
  }
  render_native_line(out + line * kLineWidth * 3, line, dispcnt, io, vram, oam, palette, nullptr);
}

}  // namespace gba::ppu
