// The game's world map in ROM, described in work RAM, and the ground
// picture sampled from it through the frame's affine camera at any size.
#pragma once

#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "game/ground/ground_rows.h"

namespace velt {

inline constexpr uint32_t kWorldDescriptor = 0x0201CE58;

struct GroundMap {
  std::span<const uint8_t> rom;
  uint64_t block_map = 0;
  uint64_t block_defs = 0;
  uint64_t tiles = 0;
  uint32_t blocks_wide = 0;
  uint32_t blocks_high = 0;

  // The map the world descriptor in work RAM (from guest 0x02000000)
  // describes, when it is valid and its tables lie in the ROM.
  static std::optional<GroundMap> from_ram(std::span<const uint8_t> rom, std::span<const uint8_t> ram);

  // The 64 pixels (8 rows of 8) of world tile (x, y) in the ROM; null
  // outside the world or when a table entry lies past the ROM's end.
  const uint8_t* tile_pixels(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= 5 * int64_t{blocks_wide} || y >= 5 * int64_t{blocks_high}) return nullptr;
    const uint64_t at = block_map + 2 * (uint64_t{blocks_wide} * uint64_t(y / 5) + uint64_t(x / 5));
    if (at + 2 > rom.size()) return nullptr;
    const uint32_t block = uint32_t{rom[at]} | uint32_t{rom[at + 1]} << 8;
    const uint64_t cell = block_defs + uint64_t{block} * 50 + 2 * uint64_t(x % 5 + 5 * (y % 5));
    if (cell + 2 > rom.size()) return nullptr;
    const uint32_t tile = uint32_t{rom[cell]} | uint32_t{rom[cell + 1]} << 8;
    const uint64_t t = tiles + uint64_t{tile} * 64;
    if (t + 64 > rom.size()) return nullptr;
    return rom.data() + t;
  }

  // Palette index of world texel (tx, ty); none outside the world or when a
  // table entry lies past the ROM's end.
  std::optional<uint8_t> texel(int64_t tx, int64_t ty) const {
    if (tx < 0 || ty < 0) return std::nullopt;
    const uint8_t* t = tile_pixels(tx / 8, ty / 8);
    if (t == nullptr) return std::nullopt;
    return t[(ty % 8) * 8 + tx % 8];
  }

  bool operator==(const GroundMap& o) const {
    return rom.data() == o.rom.data() && rom.size() == o.rom.size() && block_map == o.block_map &&
           block_defs == o.block_defs && tiles == o.tiles && blocks_wide == o.blocks_wide &&
           blocks_high == o.blocks_high;
  }
};

// The affine camera of background 2: texel of screen point (sx, sy) is
// ((x + pa*sx + pb*sy) / 256, (y + pc*sx + pd*sy) / 256).
struct GroundCamera {
  int32_t x = 0;
  int32_t y = 0;
  int16_t pa = 256;
  int16_t pb = 0;
  int16_t pc = 0;
  int16_t pd = 256;
  bool operator==(const GroundCamera&) const = default;
};

// The camera of a frame from its I/O registers (from guest 0x04000000):
// only in display mode 1 with background 2 on and laid out as the game's
// 512x512 wrapping ground map.
std::optional<GroundCamera> ground_camera_from_io(std::span<const uint8_t> io);

struct GroundSurface {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // palette indices, 0 where the world has none
};

namespace ground_detail {

inline int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline void check_size(uint32_t width, uint32_t height) {
  if (width < 1 || width > 4096 || height < 1 || height > 4096) {
    throw std::invalid_argument("Unsupported ground surface size");
  }
}

// q = floor(n / d) stepped by a fixed numerator increment (d > 0).
struct Stepper {
  int64_t q, r, dq, dr, d;
  Stepper(int64_t n, int64_t step, int64_t den) : d(den) {
    q = floor_div(n, d);
    r = n - q * d;
    dq = floor_div(step, d);
    dr = step - dq * d;
  }
  // With the step's quotient and remainder already known.
  Stepper(int64_t n, int64_t step_q, int64_t step_r, int64_t den) : dq(step_q), dr(step_r), d(den) {
    q = floor_div(n, d);
    r = n - q * d;
  }
  void next() {  // without a branch: the carry pattern is not predictable
    r += dr;
    const bool carry = r >= d;
    r -= carry ? d : 0;
    q += dq + int64_t{carry};
  }
};

// The largest factor of the rotated rows' denominator, their steps and
// every row's numerators (those of draw_rows: a + b * i for row i) of a
// width x height picture through camera c.
inline int64_t rotated_rows_divisor(const GroundCamera& c, int64_t width, int64_t height) {
  const int64_t W = width, H = height;
  int64_t g = 512 * W * H;
  for (const int64_t v : {int64_t{c.pa} * H * 480, int64_t{c.pc} * H * 480,
                          2 * W * H * c.x + c.pa * H * (240 - W) + c.pb * W * (160 - H), 320 * c.pb * W,
                          2 * W * H * c.y + c.pc * H * (240 - W) + c.pd * W * (160 - H), 320 * c.pd * W})
    g = std::gcd(g, v);
  return g;
}

}  // namespace ground_detail

// Rows row_begin to row_end - 1 of render_ground_surface_samples into
// pixels, the whole surface's bytes.
template <class Sampler>
void render_ground_rows(const GroundCamera& c, uint32_t width, uint32_t height, uint32_t row_begin, uint32_t row_end,
                        uint8_t* pixels, Sampler&& sampler) {
  const int64_t W = width, H = height, D = 512 * W * H;
  for (int64_t i = row_begin; i < int64_t{row_end}; ++i) {
    const int64_t row = 320 * i + 160 - H;
    ground_detail::Stepper tx(2 * W * H * c.x + c.pa * H * (240 - W) + c.pb * W * row, c.pa * H * 480, D);
    ground_detail::Stepper ty(2 * W * H * c.y + c.pc * H * (240 - W) + c.pd * W * row, c.pc * H * 480, D);
    uint8_t* px = pixels + size_t(i * W);
    for (int64_t j = 0; j < W; ++j) {
      px[j] = sampler(tx.q, ty.q);
      tx.next();
      ty.next();
    }
  }
}

// Output pixel (j, i) takes sampler(tx, ty) for the texel under the centre of
// the native screen point it covers:
//   tx = floor((2WHx + pa*H*(480j + 240 - W) + pb*W*(320i + 160 - H)) / 512WH), ty alike,
// stepped along each row with quotient and remainder.
template <class Sampler>
GroundSurface render_ground_surface_samples(const GroundCamera& c, uint32_t width, uint32_t height,
                                            Sampler&& sampler) {
  ground_detail::check_size(width, height);
  GroundSurface out{width, height, std::vector<uint8_t>(size_t{width} * height)};
  render_ground_rows(c, width, height, 0, height, out.pixels.data(), sampler);
  return out;
}

// The ground sampled straight from the map.
GroundSurface render_ground_surface(const GroundMap& map, const GroundCamera& camera, uint32_t width,
                                    uint32_t height);

// Texels sampled around the camera, kept while the native screen stays
// inside them; one thread at a time calls it, and with split a render's rows
// are drawn in bands on the renderer's row pool (the texels only read
// meanwhile).
struct GroundSurfaceCache {
  std::optional<GroundMap> map;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  int32_t cache_width = 0;
  int32_t cache_height = 0;
  std::vector<uint8_t> texels;
  uint64_t rebuilds = 0;

  // True when the cached texels cover every texel the native screen reaches.
  // With split a rebuild fills its rows in bands on the renderer's row pool.
  bool prepare(const GroundMap& ground, const GroundCamera& camera, bool split = false);
  GroundSurface render(const GroundMap& ground, const GroundCamera& camera, uint32_t width, uint32_t height,
                       bool split = false);
  // The same picture into `out`, whose buffer is reused when large enough
  // (every pixel is written, nothing cleared first).
  void render_into(GroundSurface& out, const GroundMap& ground, const GroundCamera& camera, uint32_t width,
                   uint32_t height, bool split = false);

  // render_into in two steps, for a caller that wants the rows a few at a
  // time just before it reads them: start_rows sizes `out` and prepares the
  // texels; when it returns false the camera reaches too far for a cache
  // and `out` already holds the whole picture. Otherwise draw_rows then
  // draws rows [begin, end) of `out` for that camera, on any thread and in
  // any order, while nothing calls start_rows, prepare or render again.
  bool start_rows(GroundSurface& out, const GroundMap& ground, const GroundCamera& camera, uint32_t width,
                  uint32_t height, bool split = false);
  // cover: null, or a plane of out's size; where all of a row's 16 pixels
  // from a multiple of 16 have a non-zero cover byte, a nearer layer hides
  // them and they keep whatever they held (rotated cameras only).
  // cover_blocks: null, or with a cover, four words a row of out
  // (gba::ppu::kMaxHiddenWords) given each drawn row's blocks of 16 whose
  // cover bytes are all set, as presentation_hidden_blocks finds them with
  // every block open, so that the presentation need not scan them again.
  void draw_rows(GroundSurface& out, const GroundCamera& camera, uint32_t begin, uint32_t end,
                 const uint8_t* cover = nullptr, uint64_t* cover_blocks = nullptr) const;

  // Output column -> cached texel column of the unrotated camera start_rows
  // was last given.
  std::vector<int32_t> columns;

  // For the rotated rows that take their texels a window at a time: the
  // window of the steps start_rows was last given (and those steps), and
  // the texels as blocks, from blocks_offset (a cache line's start), as of
  // rebuild blocks_made (0: none).
  RotatedGroundWindow window;
  int64_t window_sx = 0, window_sy = 0, window_d = 0;
  std::vector<uint8_t> blocks;
  size_t blocks_offset = 0;
  uint64_t blocks_made = 0;

  // For the rotated rows that take sixteen pixels from a window of 4x4
  // texels: the windows of the steps start_rows was last given (and those
  // steps), and whether that camera's texels lie far enough inside the
  // cache for every window its rows read.
  // The steps are those of the camera divided by quads_divisor, as its
  // rows' numerators are (see draw_rows).
  RotatedGroundQuads quads;
  int64_t quads_sx = 0, quads_sy = 0, quads_d = 0, quads_divisor = 1;
  bool quads_inside = false;
  GroundCamera quads_camera;
  // The texels the camera prepare was last given reaches, as prepare
  // found them.
  int64_t reach_x0 = 0, reach_x1 = 0, reach_y0 = 0, reach_y1 = 0;
};

}  // namespace velt
