#include "game/ground/ground_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "game/ground/ground_rows.h"
#include "game/render/row_chunks.h"
#include "game/render/row_workers.h"
#include "gba/ppu_present.h"

namespace velt {

namespace {

constexpr uint32_t kRam = 0x02000000;
constexpr uint32_t kRom = 0x08000000;
// Output rows a pool thread takes at a time.
constexpr uint32_t kRowChunk = 32;

uint32_t word_at(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

uint32_t half_at(std::span<const uint8_t> b, size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; }

}  // namespace

std::optional<GroundMap> GroundMap::from_ram(std::span<const uint8_t> rom, std::span<const uint8_t> ram) {
  const size_t d = kWorldDescriptor - kRam;
  if (ram.size() <= 0x1CE77) return std::nullopt;
  const uint32_t w = word_at(ram, d), h = word_at(ram, d + 4), s = word_at(ram, d + 28);
  if (w == 0 || w % 64 != 0 || h == 0 || h % 64 != 0 || h > 16384 || s >= 9 || w / 64 != (1u << s)) {
    return std::nullopt;
  }
  uint64_t offsets[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = word_at(ram, d + 8 + 4 * size_t(k));
    if (a < kRom || a - kRom >= rom.size()) return std::nullopt;
    offsets[k] = a - kRom;
  }
  if (rom.size() - offsets[0] < uint64_t{h / 64} * (w / 32)) return std::nullopt;
  return GroundMap{rom, offsets[0], offsets[1], offsets[2], w / 64, h / 64};
}

std::optional<GroundCamera> ground_camera_from_io(std::span<const uint8_t> io) {
  if (io.size() < 0x30) return std::nullopt;
  const uint32_t dispcnt = half_at(io, 0x00);
  if ((dispcnt & 7) != 1 || !(dispcnt & (1u << 10)) || (half_at(io, 0x0C) & 0xFFFC) != 0xB68C) return std::nullopt;
  auto reference = [&](size_t at) {  // 28 bits, sign-extended from bit 27
    return static_cast<int32_t>(word_at(io, at) << 4) >> 4;
  };
  GroundCamera c;
  c.x = reference(0x28);
  c.y = reference(0x2C);
  c.pa = static_cast<int16_t>(half_at(io, 0x20));
  c.pb = static_cast<int16_t>(half_at(io, 0x22));
  c.pc = static_cast<int16_t>(half_at(io, 0x24));
  c.pd = static_cast<int16_t>(half_at(io, 0x26));
  return c;
}

GroundSurface render_ground_surface(const GroundMap& map, const GroundCamera& camera, uint32_t width,
                                    uint32_t height) {
  return render_ground_surface_samples(camera, width, height,
                                       [&](int64_t tx, int64_t ty) { return map.texel(tx, ty).value_or(0); });
}

bool GroundSurfaceCache::prepare(const GroundMap& ground, const GroundCamera& c, bool split) {
  using ground_detail::floor_div;
  int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;
  for (int64_t sx2 : {-1, 479}) {
    for (int64_t sy2 : {-1, 319}) {
      const int64_t tx = floor_div(2 * int64_t{c.x} + c.pa * sx2 + c.pb * sy2, 512);
      const int64_t ty = floor_div(2 * int64_t{c.y} + c.pc * sx2 + c.pd * sy2, 512);
      min_x = std::min(min_x, tx);
      max_x = std::max(max_x, tx);
      min_y = std::min(min_y, ty);
      max_y = std::max(max_y, ty);
    }
  }
  reach_x0 = min_x;
  reach_x1 = max_x;
  reach_y0 = min_y;
  reach_y1 = max_y;
  if (map && *map == ground && min_x >= origin_x && min_y >= origin_y && max_x < int64_t{origin_x} + cache_width &&
      max_y < int64_t{origin_y} + cache_height) {
    return true;
  }
  const int64_t x0 = 64 * floor_div(min_x - 64, 64), x1 = 64 * floor_div(max_x + 128, 64);
  const int64_t y0 = 64 * floor_div(min_y - 64, 64), y1 = 64 * floor_div(max_y + 128, 64);
  const int64_t w = x1 - x0, h = y1 - y0;
  if (w < 1 || w > 8192 || h < 1 || h > 8192 || w * h > 0x1000000) return false;
  // Forgotten first: a render told to stop leaves the texels half written.
  map.reset();
  // The span starts and ends on tile edges: each tile is looked up once and
  // its eight rows of eight texels copied (texel() of each, 0 where none).
  texels.resize(size_t(w * h));  // every byte is written below
  uint8_t* const out = texels.data();
  const int64_t tiles_wide = w / 8, tx0 = x0 / 8, ty0 = y0 / 8;
  auto tile_rows = [&, out, w, tiles_wide, tx0, ty0](uint32_t begin, uint32_t end) {
    for (int64_t r = begin; r < int64_t{end}; ++r) {
      uint8_t* row = out + size_t(r * 8 * w);
      for (int64_t k = 0; k < tiles_wide; ++k) {
        const uint8_t* tile = ground.tile_pixels(tx0 + k, ty0 + r);
        uint8_t* to = row + 8 * k;
        for (int line = 0; line < 8; ++line, to += w) {
          if (tile)
            std::memcpy(to, tile + 8 * line, 8);
          else
            std::memset(to, 0, 8);
        }
      }
    }
  };
  if (split)
    shared_row_workers().for_each_band(uint32_t(h / 8), tile_rows);
  else
    tile_rows(0, uint32_t(h / 8));
  map = ground;
  origin_x = int32_t(x0);
  origin_y = int32_t(y0);
  cache_width = int32_t(w);
  cache_height = int32_t(h);
  ++rebuilds;
  return true;
}

GroundSurface GroundSurfaceCache::render(const GroundMap& ground, const GroundCamera& c, uint32_t width,
                                         uint32_t height, bool split) {
  GroundSurface out;
  render_into(out, ground, c, width, height, split);
  return out;
}

void GroundSurfaceCache::render_into(GroundSurface& out, const GroundMap& ground, const GroundCamera& c,
                                     uint32_t width, uint32_t height, bool split) {
  if (!start_rows(out, ground, c, width, height, split)) return;
  auto rows = [&](uint32_t begin, uint32_t end) { draw_rows(out, c, begin, end); };
  if (split)
    for_each_row_chunk(shared_row_workers(), height, kRowChunk, rows);
  else
    rows(0u, height);
}

bool GroundSurfaceCache::start_rows(GroundSurface& out, const GroundMap& ground, const GroundCamera& c,
                                    uint32_t width, uint32_t height, bool split) {
  ground_detail::check_size(width, height);
  if (!prepare(ground, c, split)) {
    out = render_ground_surface(ground, c, width, height);
    return false;
  }
  const int64_t W = width;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height);
  if (c.pb == 0 && c.pc == 0) {
    // Pure scaling: every row takes its texels through one column table.
    columns.resize(size_t(W));
    ground_detail::Stepper col(2 * W * c.x + c.pa * (240 - W), 480 * int64_t{c.pa}, 512 * W);
    for (int64_t j = 0; j < W; ++j, col.next()) columns[size_t(j)] = int32_t(col.q - origin_x);
    return true;
  }
  const int64_t H = height, sx = c.pa * H * 480, sy = c.pc * H * 480, D = 512 * W * H;
  if (avx2_rotated_ground_row() != nullptr) {
    // The denominator, the steps and every row's numerators share a factor:
    // divided out, the remainders fit in 16 bits (at 1620x1080 and
    // 3240x2160 whatever the camera) and each group's carries take half the
    // compares. Not where the AVX-512 rows' windows take the steps as they
    // are.
    const int64_t g = avx512_rotated_ground_row() == nullptr ? ground_detail::rotated_rows_divisor(c, W, H) : 1;
    if (quads_sx != sx / g || quads_sy != sy / g || quads_d != D / g) {
      quads = rotated_ground_quads(sx / g, sy / g, D / g);
      quads_sx = sx / g;
      quads_sy = sy / g;
      quads_d = D / g;
    }
    quads_divisor = g;
    // A window reaches 3 texels past the ones sampled, and a short last
    // group's as far again past the row's end: 8 to spare on every side.
    const int64_t spare = std::min(std::min(reach_x0 - origin_x, int64_t{origin_x} + cache_width - 1 - reach_x1),
                                   std::min(reach_y0 - origin_y, int64_t{origin_y} + cache_height - 1 - reach_y1));
    quads_inside = spare >= 8;
    quads_camera = c;
  }
  if (avx512_rotated_ground_row() == nullptr) return true;
  if (window_sx != sx || window_sy != sy || window_d != D) {
    window = rotated_ground_window(sx, sy, D);
    window_sx = sx;
    window_sy = sy;
    window_d = D;
  }
  if (window.group != 0 && blocks_made != rebuilds) {
    blocks.resize(ground_blocks_size(cache_width, cache_height) + 63);
    blocks_offset = size_t(-reinterpret_cast<uintptr_t>(blocks.data()) & 63);
    make_ground_blocks(blocks.data() + blocks_offset, texels.data(), cache_width, cache_height);
    blocks_made = rebuilds;
  }
  return true;
}

void GroundSurfaceCache::draw_rows(GroundSurface& out, const GroundCamera& c, uint32_t begin, uint32_t end,
                                   const uint8_t* cover, uint64_t* cover_blocks) const {
  using ground_detail::floor_div;
  const int64_t W = out.width, H = out.height;
  const uint64_t every_block[gba::ppu::kMaxHiddenWords] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  uint64_t* const blocks_kept = cover != nullptr ? cover_blocks : nullptr;
  uint8_t* pixels = out.pixels.data();
  const uint8_t* t = texels.data();
  const int64_t ox = origin_x, oy = origin_y, cw = cache_width;
  if (c.pb != 0 || c.pc != 0) {
    // render_ground_rows over the cached texels, the texel's offset stepped
    // along with the two quotients: each carry moves it one texel or one
    // cached row.
    const int64_t D = 512 * W * H;
    const RotatedGroundRowFn draw_row = rotated_ground_row();
    // The window start_rows made for these steps, with the blocks of these
    // texels; none otherwise.
    const bool windowed = window.group != 0 && blocks_made == rebuilds && window_sx == c.pa * H * 480 &&
                          window_sy == c.pc * H * 480 && window_d == D;
    // And the windows of 4x4 texels start_rows made for this camera.
    const int64_t g = quads_divisor;
    const bool quads_fit = quads.fits && quads_inside && quads_camera == c && quads_sx * g == c.pa * H * 480 &&
                           quads_sy * g == c.pc * H * 480 && quads_d * g == D;
    // Those rows take every value divided by the windows' common factor
    // (the same quotients, the remainders divided by it); the others take
    // them as they are.
    const int64_t f = quads_fit ? g : 1;
    // A row's numerators are a + b * i: each of a and b divides by f.
    const int64_t ax = (2 * W * H * c.x + c.pa * H * (240 - W) + c.pb * W * (160 - H)) / f, bx = 320 * c.pb * W / f;
    const int64_t ay = (2 * W * H * c.y + c.pc * H * (240 - W) + c.pd * W * (160 - H)) / f, by = 320 * c.pd * W / f;
    const int64_t sx = c.pa * H * 480 / f, sy = c.pc * H * 480 / f, d = D / f;
    // The steps are the same on every row: divided once here.
    const RotatedGroundSteps steps = rotated_ground_steps(sx, sy, d);
    uint64_t row_hidden[gba::ppu::kMaxHiddenWords];
    for (int64_t i = begin; i < int64_t{end}; ++i) {
      const RotatedGroundRow r{ax + bx * i, sx, ay + by * i, sy, d, ox, oy, cw, &steps, nullptr,
                               windowed ? &window : nullptr, windowed ? blocks.data() + blocks_offset : nullptr,
                               quads_fit ? &quads : nullptr, i + 1 < H ? W : 0};
      if (cover == nullptr) {
        draw_row(pixels + size_t(i * W), W, t, r);
        continue;
      }
      // The blocks the cover hides, found by the presentation's own rule,
      // are left out as the row is stepped: one row, not a run at a time,
      // since the runs are short (three blocks on the busy world) and each
      // would begin again from divisions and a lane set-up.
      uint64_t* const hidden =
          blocks_kept != nullptr ? blocks_kept + size_t(i) * gba::ppu::kMaxHiddenWords : row_hidden;
      gba::ppu::presentation_hidden_blocks(hidden, cover + size_t(i * W), every_block, uint32_t(W / 16));
      RotatedGroundRow covered = r;
      covered.hidden = hidden;
      draw_row(pixels + size_t(i * W), W, t, covered);
    }
    return;
  }
  // Whole rows copied while they fall on the same texel row.
  const int32_t* column = columns.data();
  int64_t previous = 0;
  for (int64_t i = begin; i < int64_t{end}; ++i) {
    // Nothing is left out here, but the blocks are still asked for.
    if (blocks_kept != nullptr)
      gba::ppu::presentation_hidden_blocks(blocks_kept + size_t(i) * gba::ppu::kMaxHiddenWords, cover + size_t(i * W),
                                           every_block, uint32_t(W / 16));
    const int64_t r = floor_div(2 * H * c.y + c.pd * (320 * i + 160 - H), 512 * H);
    uint8_t* px = pixels + size_t(i * W);
    if (i > begin && r == previous) {
      std::memcpy(px, px - W, size_t(W));
      continue;
    }
    const uint8_t* src = t + size_t((r - oy) * cw);
    for (int64_t j = 0; j < W; ++j) px[j] = src[column[j]];
    previous = r;
  }
}

}  // namespace velt
