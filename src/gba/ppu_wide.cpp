/*
 * Draws one RGB row of the wide picture, three bytes per column. render_scanline_wide settles
 * where the native columns lie, builds a window mask and a sprite layer for the full width, and
 * turns them into a top and a second record per column. The backgrounds are then inserted into
 * those records, and compose_line turns the records into colours. Text layers touched by hooks go
 * through draw_text_pixels, filtered affine layers through draw_affine_filtered, and the rest
 * through the native renderer's draw_line_backgrounds. The sprite layer must be finished before
 * the records are set up, and margins are blacked out last, over the composed bytes.
 */
#include "gba/ppu_wide.h"

#include <algorithm>
#include <cstring>

#include "gba/ws_globals.h"

namespace gba::ppu {

namespace {

// Sizes the row buffers on the stack. render_scanline_wide turns wider rows away before it touches
// one of them.
constexpr int kMax = kWideMaxColumns;

// Moves bit 27 into the sign bit and shifts back arithmetically, so 0x0FFFFFFF becomes -1 and bits
// 28-31 of the input are dropped.
inline int32_t sign_extend28(uint32_t v) { return static_cast<int32_t>(v << 4) >> 4; }
inline bool native_column(int d) { return d >= 0 && d < kLineWidth; }

// The window state of one row, for the masks of output columns and of
// native coordinates other providers remap pixels to.
struct RowWindows {
  Windows w;
  int row = 0;
  bool native_row = false;
  const bool* obj_flags = nullptr;  // 240 flags of this row, or null

  // The mask at native (x, y).
  uint8_t at(int x, int y) const {
    // With no window enabled everything shows: bits 0-3 are the backgrounds, bit 4 the sprites and
    // bit 5 the colour effects.
    if (!w.any) return 0x3F;
    // x may lie outside 0..239 after a remap, so the range is tested before the flags are indexed.
    if (y == row) return window_mask_at(w, x, y, obj_flags != nullptr && native_column(x) && obj_flags[x]);
    // Window 0 is asked first, so it wins where the two windows overlap.
    if (window_covers(w, 0, x, y)) return w.inside[0];
    if (window_covers(w, 1, x, y)) return w.inside[1];
    // Object-window flags exist only for the row being drawn.
    return w.obj ? 0 : w.outside;
  }
};

// What the per-pixel text path needs of the hook globals for one row.
struct TextHooks {
  // Return codes as draw_text_pixels reads them. For tilemap, 1 takes the supplied entry, 2 keeps
  // the one from video memory and other values leave the pixel empty. For xy and x, a negative
  // result drops the pixel, 0 keeps the normal position and a positive one takes the written
  // coordinates.
  int (*tilemap)(uint32_t, int32_t, int32_t, uint16_t*);
  int (*xy)(uint32_t, int32_t, int32_t, int32_t*, int32_t*);
  int (*x)(uint32_t, int32_t, int32_t, int32_t*);
  // One bit per background; a provider is asked only for layers whose bit is set.
  uint32_t xy_layers, x_layers;
  bool authored;
};

// Text background bg, per output column from `from` to `to`, with every
// provider rule: remapped sampling points, provider map entries, the
// authored margin area.
void draw_text_pixels(uint32_t* top, uint32_t* second, const LineTargets& t, const RowWindows& rw,
                      const TextHooks& hooks, unsigned bg, int row, int left, int from, int to, const uint8_t* io,
                      const uint8_t* vram) {
  const TextLayer layer = decode_text_layer(io, bg);
  const uint32_t base = pixel::depth(pixel::background_key(layer.cnt & 3u, bg));
  const Effects& e = t.effects;
  const uint32_t second_flag = ((e.second_mask >> bg) & 1) ? pixel::kSecondTarget : 0;
  const bool first_bit = ((e.first_mask >> bg) & 1) != 0;
  const uint32_t show = 1u << bg;
  const bool ask_xy = hooks.xy != nullptr && ((hooks.xy_layers >> bg) & 1);
  const bool ask_x = hooks.x != nullptr && ((hooks.x_layers >> bg) & 1);

  for (int i = from; i < to; ++i) {
    // i counts output columns and d native ones: with left 93, output column 85 is native column
    // -8.
    const int d = i - left;
    const bool margin = !rw.native_row || !native_column(d);
    const uint8_t m = t.mask ? t.mask[i] : 0x3F;
    int32_t sx = d, sy = row;
    bool remapped = false;
    if (ask_xy) {
      int32_t x = d, y = row;
      const int r = hooks.xy(bg, d, row, &x, &y);
      if (r < 0) continue;
      if (r > 0) {
        sx = x;
        sy = y;
        remapped = true;
      }
    }
    // Authored margins ignore the window mask of the output column. Remapped pixels skip it too,
    // because the mask at their sampling point decides for them further down.
    const bool authored_area = hooks.authored && margin;
    if (!remapped && !authored_area && !(m & show)) continue;
    bool moved_margin = false;
    if (!remapped && ask_x) {
      int32_t x = d;
      // This provider gets the output column i, while x starts out as the native column d.
      const int r = hooks.x(bg, i, row, &x);
      if (r < 0) continue;
      if (r != 0) {
        sx = x;
        moved_margin = r > 0 && !native_column(d);
      }
    }
    // A pixel fetched from elsewhere obeys the window at its source: if margin column -8 is moved
    // to sx 100, the mask at (100, row) decides. Points right of column 239 are not tested again.
    // A native column moved by the x provider has already passed its own mask.
    if ((remapped || moved_margin) && sx <= 239 && !(rw.at(sx, sy) & show)) continue;

    // Mosaic snaps the screen position before the scroll is added, so the blocks stay fixed on
    // screen while the map scrolls.
    const int32_t fx = layer.mosaic.bg_w > 1 ? mosaic_snap(sx, layer.mosaic.bg_w) : sx;
    const int32_t fy = layer.mosaic.bg_h > 1 ? mosaic_snap(sy, layer.mosaic.bg_h) : sy;
    // Negative columns wrap through unsigned arithmetic: scroll 4 and column -8 give -4, which a
    // mask of 255 turns into map column 252.
    const uint32_t xx = (layer.hofs + static_cast<uint32_t>(fx)) & layer.wmask;
    const uint32_t yy = (layer.vofs + static_cast<uint32_t>(fy)) & layer.hmask;
    uint16_t entry = text_map_entry(text_map_row(vram, layer.cnt, yy), xx);
    // The unsigned casts make negative coordinates count as too large, so one comparison per axis
    // finds points outside the native picture. Inside it the provider is never asked.
    if (hooks.tilemap != nullptr && (static_cast<uint32_t>(fy) >= static_cast<uint32_t>(kLineCount) ||
                                     static_cast<uint32_t>(fx) >= static_cast<uint32_t>(kLineWidth))) {
      uint16_t supplied = entry;
      const int r = hooks.tilemap(bg, fx, fy, &supplied);
      if (r == 1)
        entry = supplied;
      else if (r != 2)
        continue;
    }
    // A supplied entry replaces the tile, but the pixel inside it still follows from the scrolled
    // xx and yy.
    const uint32_t texel = text_texel(vram, entry, xx, yy & 7, layer.char_base, layer.c256, base);
    if (texel == pixel::kNone) continue;
    // Colour effects follow the same window as visibility: the source point for a pixel remapped
    // in x and y, the output column otherwise.
    const uint8_t effects_mask = remapped ? rw.at(sx, sy) : m;
    const uint32_t first = (first_bit && (effects_mask & 0x20)) ? pixel::kFirstTarget : 0;
    pixel::insert(top[i], second[i], texel | second_flag | first);
  }
}

inline uint32_t bilinear_channel(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t w0, uint32_t w1,
                                 uint32_t w2, uint32_t w3) {
  // The weights add up to 65536, and 32768 rounds to nearest: 31 and 0 at half weight each give
  // (31 x 32768 + 32768) >> 16 = 16.
  return (c0 * w0 + c1 * w1 + c2 * w2 + c3 * w3 + 32768) >> 16;
}

// An affine background with bilinear filtering over the output columns
// x_begin .. x_begin + count - 1, into layer: a texel with an opaque right,
// lower and lower-right neighbour becomes their weighted mix (a direct
// colour), any other opaque texel keeps its own colour.
void draw_affine_filtered(uint32_t* layer, unsigned bg, int line, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* palette, int x_begin, int count) {
  const AffineLine a = decode_affine_line(io, bg, line);
  const AffineMap map = affine_map(a.cnt);
  const uint32_t base = pixel::depth(pixel::background_key(a.cnt & 3u, bg));

  for (int i = 0; i < count; ++i) {
    int32_t sx, sy;
    a.sample(x_begin + i, sx, sy);
    // Positions carry 8 fraction bits: sx 0x180 is texel 1 plus 128/256. The arithmetic shift
    // rounds down, so -1 lands in texel -1, not 0.
    const int32_t tx = sx >> 8;
    const int32_t ty = sy >> 8;
    // Without wrap-around a negative accumulator is outside the map.
    const int t0 = (!map.wrap && (sx < 0 || sy < 0)) ? -1 : map.texel(vram, tx, ty);
    // Zero is the transparent index and a negative value means no texel, so both leave the column
    // empty.
    if (t0 <= 0) {
      layer[i] = pixel::kNone;
      continue;
    }
    const int t1 = map.texel(vram, tx + 1, ty);
    const int t2 = map.texel(vram, tx, ty + 1);
    const int t3 = map.texel(vram, tx + 1, ty + 1);
    // A transparent neighbour has no colour to mix. Blending with palette entry 0 would put a
    // fringe around shapes, so the texel stays a plain palette index.
    if (t1 <= 0 || t2 <= 0 || t3 <= 0) {
      layer[i] = base | static_cast<uint32_t>(t0);
      continue;
    }
    const uint32_t c[4] = {load16(palette + 2 * t0), load16(palette + 2 * t1), load16(palette + 2 * t2),
                           load16(palette + 2 * t3)};
    const uint32_t fx = static_cast<uint32_t>(sx) & 255, fy = static_cast<uint32_t>(sy) & 255;
    // The weights are the areas of the opposite rectangles: fx 64 and fy 0 give 49152, 16384, 0
    // and 0, a quarter of the right neighbour.
    const uint32_t w0 = (256 - fx) * (256 - fy), w1 = fx * (256 - fy), w2 = (256 - fx) * fy, w3 = fx * fy;
    uint32_t colour = 0;
    // The three 5-bit channels are mixed apart. A weighted mean of values up to 31 stays within
    // 31, so no channel spills into the next.
    for (int shift = 0; shift <= 10; shift += 5) {
      const uint32_t v = bilinear_channel((c[0] >> shift) & 31, (c[1] >> shift) & 31, (c[2] >> shift) & 31,
                                          (c[3] >> shift) & 31, w0, w1, w2, w3);
      colour |= v << shift;
    }
    // The mix is a colour and not a palette index, and kDirect marks it as such.
    layer[i] = base | pixel::kDirect | colour;
  }
}

// Sprite X of every OAM slot from the X providers.
void provider_sprite_x(int32_t* xs, const uint8_t* oam) {
  // The attribute provider goes first and the plain X provider second. A nonzero return accepts
  // the written x, and when both decline the hardware value is used.
  for (unsigned slot = 0; slot < 128; ++slot) {
    const uint16_t a0 = load16(oam + slot * 8);
    const uint16_t a1 = load16(oam + slot * 8 + 2);
    const uint16_t a2 = load16(oam + slot * 8 + 4);
    const int32_t x9 = a1 & 0x1FF;
    int32_t x = x9;
    if (g_ws_obj_attr_x_provider != nullptr && g_ws_obj_attr_x_provider(slot, a0, a1, a2, &x) != 0) {
      xs[slot] = x;
      continue;
    }
    // Undoes whatever the attribute provider may have written before it declined.
    x = x9;
    if (g_ws_obj_x_provider != nullptr && g_ws_obj_x_provider(static_cast<uint32_t>(x9), &x) != 0) {
      xs[slot] = x;
      continue;
    }
    // The 9-bit field is read as signed: 500 becomes -12, while 0..255 stay as they are.
    xs[slot] = x9 >= 256 ? x9 - 512 : x9;
  }
}

// The margin provider's ready-made sprite pixels of a row into the sprite
// layer; won marks the columns where one of them is the nearest sprite.
// True when one of them is semi-transparent.
bool plot_margin_sprites(uint32_t* sprites, bool* won, int row, bool native_row, int left, int width,
                         const uint8_t* mask, bool authored) {
  int32_t start = 0, count = 0;
  const uint8_t* px = g_ws_obj_margin_provider(row, &start, &count);
  // Bounding start and count also keeps start + k + left far from integer overflow.
  if (px == nullptr || count < 1 || count > kMax || start < -kMax || start > kMax) return false;
  bool semi = false;
  for (int k = 0; k < count; ++k) {
    // Six bytes per pixel: the colour low byte first, the priority, the order among sprites in 7
    // bits, and a semi-transparency flag that counts only when it is 1. The last byte is not read.
    const uint8_t* e = px + 6 * k;
    const int d = start + k;
    const int i = d + left;
    // On native rows the OAM sprites own the native columns. On margin rows the provider may fill
    // the whole width.
    if (native_row && native_column(d)) continue;
    if (i < 0 || i >= width) continue;
    const int16_t colour = static_cast<int16_t>(e[0] | (e[1] << 8));
    // Bit 15 of the colour marks an empty pixel, which reads as negative here.
    if (colour < 0 || e[2] > 3) continue;
    // Authored pixels skip the sprite window bit here; the caller opens that bit for the winning
    // columns.
    if (!authored && mask != nullptr && !(mask[i] & 0x10)) continue;
    const bool semi_transparent = e[4] == 1;
    const uint32_t c = pixel::depth(pixel::sprite_key(e[2], e[3] & 0x7Fu)) | pixel::kDirect |
                       static_cast<uint32_t>(colour) | (semi_transparent ? pixel::kSemiTransparent : 0);
    // A smaller record is nearer, so a provider pixel replaces an OAM sprite only when it lies in
    // front of it.
    if (c < sprites[i]) {
      sprites[i] = c;
      won[i] = true;
      semi |= semi_transparent;
    }
  }
  return semi;
}

}  // namespace

void render_scanline_wide(uint8_t* out, int32_t row, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                          const uint8_t* oam, const uint8_t* palette, uint32_t width_in, uint32_t left_in,
                          uint32_t top_in, const LineCaches* caches) {
  if (width_in < static_cast<uint32_t>(kLineWidth) || width_in > static_cast<uint32_t>(kMax)) return;
  const int width = static_cast<int>(width_in);
  // Computed in 64 bits because row may be negative: row -10 with top 10 is picture row 0, and row
  // -11 is skipped.
  const int64_t at_row = static_cast<int64_t>(top_in) + row;
  if (at_row < 0) return;
  uint8_t* dst = out + static_cast<size_t>(at_row) * static_cast<size_t>(width) * 3;
  // The native columns must fit whole: in a 426-column picture a left of 300 becomes 186. A
  // non-negative g_ws_native_view_left replaces the argument under the same limit.
  int left = static_cast<int>(std::min<uint32_t>(left_in, width_in - kLineWidth));
  if (g_ws_native_view_left >= 0) left = std::min(g_ws_native_view_left, width - kLineWidth);

  const bool native_row = row >= 0 && row < kLineCount;
  const bool authored = g_ws_authored_margin_layers != 0;
  const auto tilemap = g_ws_tilemap_provider;
  // Only an authored tile map can fill rows above or below the native picture, and a full
  // pillarbox suppresses even that. Such rows end here in black, before the forced-blank test, so
  // they stay black while native rows turn white.
  if (!native_row && !(authored && tilemap != nullptr && g_ws_pillarbox == 0)) {
    std::memset(dst, 0, static_cast<size_t>(width) * 3);
    return;
  }
  if (dispcnt & 0x80) {
    std::memset(dst, 0xFF, static_cast<size_t>(width) * 3);
    return;
  }
  const SpriteLineIndex* index = caches ? &caches->sprites : nullptr;
  const uint16_t mosaic_reg = load16(io + 0x4C);
  const int right_from = left + kLineWidth;  // first column of the right margin

  // Window masks: the native rule on the native columns, the margin rule
  // on the others.
  RowWindows rw;
  rw.w = decode_windows(dispcnt, io);
  rw.row = row;
  rw.native_row = native_row;
  bool obj_flags[kLineWidth];
  uint8_t native_mask[kLineWidth];
  SlackLine<uint8_t, kMax> mask_line;
  uint8_t* mask = mask_line.get(width);
  bool uniform = true;
  LineTargets targets;
  targets.effects = decode_effects(io);
  if (line_window_mask(native_mask, obj_flags, rw.w, row, dispcnt, vram, oam, mosaic_reg, index)) {
    // Off the native rows the flags stay clear, as if there were none.
    if (rw.w.obj) rw.obj_flags = obj_flags;
    // With a tile map provider but no authored margins, one mask shared by all native columns is
    // extended into the margins. If the columns differ, no single mask fits: the margins get 0 and
    // are blacked out at the end.
    if (tilemap != nullptr)
      uniform = std::all_of(native_mask + 1, native_mask + kLineWidth, [&](uint8_t m) { return m == native_mask[0]; });
    // Outside the native columns the native rule gives WINOUT's low byte.
    const uint8_t margin_mask = (tilemap != nullptr && !authored) ? (uniform ? native_mask[0] : 0) : rw.w.outside;
    std::memset(mask, margin_mask, static_cast<size_t>(left));
    std::memcpy(mask + left, native_mask, kLineWidth);
    std::memset(mask + right_from, margin_mask, static_cast<size_t>(width - right_from));
    targets.mask = mask;
  }

  // The sprite layer: OAM sprites on native rows, the margin provider's
  // pixels on every row.
  const bool sprites_on = (dispcnt & 0x1000) != 0;
  SlackLine<uint32_t, kMax> sprite_line;
  uint32_t* sprites = sprite_line.get(width);
  bool margin_won[kMax];
  bool any_margin_sprite = false;
  bool semi = false;
  if (sprites_on) {
    std::fill(sprites, sprites + width, pixel::kNone);
    if (native_row) {
      int32_t xs[128];
      SpriteSlotOptions options;
      if (g_ws_obj_attr_x_provider != nullptr || g_ws_obj_x_provider != nullptr) {
        provider_sprite_x(xs, oam);
        options.x = xs;
      }
      semi = draw_sprite_layer(sprites, row, dispcnt, vram, oam, decode_mosaic(mosaic_reg), -left, width, index,
                               options.x != nullptr ? &options : nullptr);
      // Clipping comes after the OAM sprites and before the margin provider, so it removes only
      // the former from the margins.
      if (g_ws_obj_native_clip != 0) {
        std::fill(sprites, sprites + left, pixel::kNone);
        std::fill(sprites + right_from, sprites + width, pixel::kNone);
      }
    }
    if (g_ws_obj_margin_provider != nullptr && g_ws_pillarbox == 0) {
      std::memset(margin_won, 0, static_cast<size_t>(width));
      semi |= plot_margin_sprites(sprites, margin_won, row, native_row, left, width, targets.mask, authored);
      any_margin_sprite = authored && std::any_of(margin_won, margin_won + width, [](bool b) { return b; });
    }
  }
  // The second record is needed for alpha blending, and semi-transparent sprites blend whatever
  // the effect mode is, so this has to wait for the sprite layer.
  targets.keep_second = targets.effects.mode == 1 || semi;

  SlackLine<uint32_t, kMax> top_line, second_line;
  uint32_t* top = top_line.get(width);
  uint32_t* second = second_line.get(width);
  if (sprites_on && any_margin_sprite && targets.mask != nullptr) {
    // Authored margin sprites show whatever the window says there; the
    // backdrop needs only mask bit 5, which stays as it was.
    uint8_t sprite_mask[kMax];
    for (int i = 0; i < width; ++i) sprite_mask[i] = margin_won[i] ? (mask[i] | 0x10) : mask[i];
    // Only the sprite step sees the widened mask; the backgrounds below keep using the original
    // one.
    LineTargets st = targets;
    st.mask = sprite_mask;
    init_records_with_sprites(top, second, sprites, width, st);
  } else {
    init_records_with_sprites(top, second, sprites_on ? sprites : nullptr, width, targets);
  }

  // Backgrounds, nearest first.
  TextHooks hooks{
      tilemap, g_ws_bg_xy_provider, g_ws_bg_x_provider, g_ws_bg_xy_provider_layers, g_ws_bg_x_provider_layers,
      authored};
  const bool margins_per_pixel = tilemap != nullptr || authored;
  BackgroundPass passes[4];
  const int n = background_passes(dispcnt, io, passes);
  uint32_t layer[kMax];
  for (int p = 0; p < n; ++p) {
    const BackgroundPass& pass = passes[p];
    const unsigned bg = pass.bg;
    if (pass.kind == BackgroundPass::kText) {
      const bool remaps = (hooks.xy != nullptr && ((hooks.xy_layers >> bg) & 1)) ||
                          (hooks.x != nullptr && ((hooks.x_layers >> bg) & 1));
      // A remap may move any column, and a margin row lies outside the native picture throughout,
      // so both take the per-pixel path over the full width.
      if (remaps || (margins_per_pixel && !native_row)) {
        draw_text_pixels(top, second, targets, rw, hooks, bg, row, left, 0, width, io, vram);
      } else if (margins_per_pixel) {
        draw_text_pixels(top, second, targets, rw, hooks, bg, row, left, 0, left, io, vram);
        LineTargets nt = targets;
        // The native part is drawn as a line of its own, so index 0 of records and mask must be
        // native column 0.
        if (nt.mask) nt.mask += left;
        draw_line_backgrounds(top + left, second + left, nt, &pass, 1, row, dispcnt, io, vram, 0, kLineWidth, layer,
                              false);
        draw_text_pixels(top, second, targets, rw, hooks, bg, row, left, right_from, width, io, vram);
      } else {
        draw_line_backgrounds(top, second, targets, &pass, 1, row, dispcnt, io, vram, -left, width, layer, false);
      }
      continue;
    }
    // Affine and bitmap layers have no content on margin rows.
    if (!native_row) continue;
    if (pass.kind == BackgroundPass::kAffine && g_ws_affine_filter_enabled != 0 &&
        g_ws_affine_filter_provider != nullptr) {
      // Affine registers start at 0x20 for background 2 and 0x30 for background 3. Offset 12 holds
      // the 28-bit signed vertical reference point, and offset 6 the low byte of the vertical
      // scale.
      const uint8_t* p2 = io + 0x20 + (bg - 2) * 16;
      const int32_t y_reference = sign_extend28(load32(p2 + 12));
      if (g_ws_affine_filter_provider(bg, row, p2[6], y_reference) != 0) {
        draw_affine_filtered(layer, bg, row, io, vram, palette, -left, width);
        insert_background(top, second, layer, width, bg, targets);
        continue;
      }
    }
    draw_line_backgrounds(top, second, targets, &pass, 1, row, dispcnt, io, vram, -left, width, layer, false);
  }

  compose_line(dst, top, second, width, targets.effects, palette, caches ? &caches->palette : nullptr);

  // Blacked-out margins.
  const bool mixed_windows = tilemap != nullptr && rw.w.any && !authored && !uniform;
  const bool any_bg = (dispcnt & 0x0F00) != 0;
  const bool black_left = mixed_windows || (any_bg && (g_ws_pillarbox != 0 || g_ws_pillarbox_left != 0));
  const bool black_right = mixed_windows || (any_bg && (g_ws_pillarbox != 0 || g_ws_pillarbox_right != 0));
  // With width 426 and left 93 this clears 279 bytes, and the right side clears 279 more from byte
  // 999.
  if (black_left) std::memset(dst, 0, static_cast<size_t>(left) * 3);
  if (black_right) std::memset(dst + right_from * 3, 0, static_cast<size_t>(width - right_from) * 3);
}

}  // namespace gba::ppu
