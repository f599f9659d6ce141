#include "game/hooks/camera_hooks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "game/game_settings.h"
#include "game/ground/ground_map.h"
#include "game/render/renderer_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/env_switch.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"

namespace {

constexpr uint32_t kCameraWord = 0x0300001C;
constexpr uint32_t kCameraHalf = 0x0300001E;
constexpr uint32_t kKeyRegister = 0x04000130;
constexpr uint32_t kNumerator[4] = {1, 4, 2, 4};
constexpr uint32_t kDenominator[4] = {1, 3, 1, 1};

bool audited_pc(uint32_t pc) {
  return pc == 0x08009388 || pc == 0x08009420 || pc == 0x0800A5F6 || pc == 0x0800A61E || pc == 0x0800D306;
}

bool scaled_pc(uint32_t pc) {
  return pc == 0x080095B2 || pc == 0x08009634 || pc == 0x08009E34 || pc == 0x08009EB2 || pc == 0x0800D306 ||
         pc == 0x0800E052 || pc == 0x0800E500;
}

}  // namespace

bool camera_timing_audit_enabled() {
  static const bool on = [] {
    const char* v = korvane::env::value("VELT_CAMERA_TIMING_TRACE");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

void install_camera_read_override() {
  RuntimeReadFilter filter = {{kCameraWord}, 1};
  if (camera_timing_audit_enabled()) filter.words[filter.count++] = kKeyRegister;
  g_runtime_bus_read_filter = filter;
  g_runtime_bus_read_override = camera_render_read;
}

int camera_render_read(uint32_t pc, uint32_t address, uint32_t size, uint32_t value, uint32_t* out) {
  static uint32_t audit_lines = 0;
  if (camera_timing_audit_enabled() && audit_lines < 1500 &&
      (address == kKeyRegister || (address == kCameraWord && audited_pc(pc)))) {
    ++audit_lines;
    std::fprintf(stderr,
                 "camera_timing: cycles=%llu pc=%08X addr=%08X value=%08X r0=%08X r1=%08X r2=%08X r3=%08X lr=%08X "
                 "zoom=%d\n",
                 static_cast<unsigned long long>(g_runtime_cycles), pc, address, value, g_cpu.R[0], g_cpu.R[1],
                 g_cpu.R[2], g_cpu.R[3], g_cpu.R[14], int(selected_camera_zoom.load(std::memory_order_relaxed)));
  }
  if (size == 4 && address == kCameraWord && pc == 0x08009388 && !isolated_enabled()) ++camera_update_reads;
  bool half = false;
  if (size == 2 && address == kCameraHalf && pc == 0x0800D2DC) {
    half = true;
  } else if (size != 4 || address != kCameraWord || !scaled_pc(pc)) {
    return 0;
  }
  if (out == nullptr || camera_bus == nullptr) return 0;
  uint32_t distance = value;
  if (half) std::memcpy(&distance, camera_bus->iwram + (kCameraWord & 0x7FFF), 4);
  if (distance < 0x00400000 || distance > 0x00FF0000) return 0;
  const int32_t zoom = isolated_enabled() ? (isolated_busy ? isolated_render_zoom : 0)
                                          : selected_camera_zoom.load(std::memory_order_relaxed);
  if (zoom < 0 || zoom > 3) return 0;
  const uint64_t scaled = (uint64_t{distance} * kNumerator[zoom] + kDenominator[zoom] / 2) / kDenominator[zoom];
  last_render_native_height = distance;
  last_render_height = uint32_t(scaled);
  if (zoom == 0) return 0;
  *out = half ? uint32_t(scaled >> 16) : uint32_t(scaled);
  return 1;
}

uint32_t scene_draw_tick(uint32_t cycles) {
  if (!(g_runtime_tick_adjust_state & 0x100) || selected_camera_zoom.load(std::memory_order_relaxed) == 0 ||
      (g_cpu.cpsr & 0x80)) {
    return cycles;
  }
  // The remainder is carried in bits 0 to 2, so no cycle is lost.
  const uint64_t total = uint64_t{g_runtime_tick_adjust_state & 7} + cycles;
  g_runtime_tick_adjust_state = (g_runtime_tick_adjust_state & ~7u) | uint32_t(total % 7);
  return uint32_t(total / 7);
}

namespace {

// The picture unit asks for every ground pixel of every line: the world map
// is read from work RAM again only when the descriptor bytes it comes from
// or the ROM image changed, and the tiles found are kept in a table of 128
// by 128 tiles. A zoomed frame crosses about 120 by 80 of them, so the next
// line and the next render find them again (with four rows of tiles, every
// new row of tiles was looked up anew, about one tile change in two).
struct GroundSampler {
  static constexpr uint32_t kDescriptor = velt::kWorldDescriptor - 0x02000000;
  static constexpr uint32_t kSide = 128;
  static constexpr uint32_t kNoTile = ~0u;
  // Both coordinates in one key (a world is at most 1280 tiles a side), the
  // pixels as an offset into the ROM.
  struct Tile {
    uint32_t key, offset;
  };
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  std::array<uint8_t, 32> descriptor{};
  bool read = false;
  std::optional<velt::GroundMap> map;
  // Coordinates from here on (and every tile of an image too large for the
  // offsets) are looked up without the table.
  uint32_t keyed_below = 0;
  std::unique_ptr<Tile[]> tiles;

  const velt::GroundMap* map_of(const gba::GbaBus& bus) {
    const uint8_t* d = bus.ewram + kDescriptor;
    if (!read || rom != bus.rom || rom_size != bus.rom_size || std::memcmp(descriptor.data(), d, 32) != 0) {
      map = velt::GroundMap::from_ram({bus.rom, size_t(bus.rom_size)}, {bus.ewram, sizeof bus.ewram});
      rom = bus.rom;
      rom_size = bus.rom_size;
      std::memcpy(descriptor.data(), d, 32);
      read = true;
      keyed_below = bus.rom_size < kNoTile ? 0xFFFF : 0;
      if (!tiles) tiles.reset(new Tile[kSide * kSide]);
      std::fill_n(tiles.get(), kSide * kSide, Tile{kNoTile, kNoTile});
    }
    return map ? &*map : nullptr;
  }

  // Out of line, so that the table's answer stays small enough to inline.
  [[gnu::noinline]] static const uint8_t* unkeyed(const velt::GroundMap& m, int32_t x, int32_t y) {
    return m.tile_pixels(x, y);
  }
  [[gnu::noinline]] static Tile look_up(const velt::GroundMap& m, int32_t x, int32_t y, uint32_t key) {
    const uint8_t* p = m.tile_pixels(x, y);
    return Tile{key, p != nullptr ? uint32_t(p - m.rom.data()) : kNoTile};
  }

  // Tile (x, y) of the map map_of gave, x and y not negative.
  [[gnu::always_inline]] const uint8_t* pixels(const velt::GroundMap& m, int32_t x, int32_t y) {
    if (uint32_t(std::max(x, y)) >= keyed_below) [[unlikely]]
      return unkeyed(m, x, y);
    Tile& t = tiles[size_t(x & int32_t(kSide - 1)) | size_t(y & int32_t(kSide - 1)) * kSide];
    const uint32_t key = uint32_t(x) | uint32_t(y) << 16;
    if (t.key != key) [[unlikely]]
      t = look_up(m, x, y, key);
    return t.offset != kNoTile ? m.rom.data() + t.offset : nullptr;
  }
};

static_assert(velt::kWorldDescriptor - 0x02000000 + 32 <= sizeof(gba::GbaBus::ewram));

}  // namespace

namespace {

bool ground_announced = false;

void announce_ground() {
  if (ground_announced) return;
  ground_announced = true;
  std::fputs("velt_ground: extended world sampling enabled\n", stderr);
}

bool ground_asked(uint32_t bg, uint32_t bgcnt) {
  return bg == 2 && (bgcnt & 0xFFFC) == 0xB68C && camera_bus != nullptr;
}

thread_local GroundSampler t_sampler;

// sample_ground over a run of columns of one line: the map looked up once (no
// guest code runs inside one line's drawing, so the descriptor cannot
// change), the point stepped along the line, a tile taken again while the
// columns stay on it.
template <bool kMasked>
bool sample_ground_columns(const velt::GroundMap& map, uint32_t bg, uint32_t x, uint32_t y, uint32_t pa, uint32_t pc,
                           const uint8_t* mask, int first, int count, uint8_t* out, uint8_t* hit) {
  bool any = false;
  int32_t tile_x = -1, tile_y = -1;
  const uint8_t* tile = nullptr;
  for (int i = first; i < count; ++i, x += pa, y += pc) {
    const int32_t tx = int32_t(x) >> 8, ty = int32_t(y) >> 8;
    if ((kMasked && ((mask[i] >> bg) & 1) == 0) || (tx | ty) < 0) continue;
    if ((tx >> 3) != tile_x || (ty >> 3) != tile_y) {
      tile_x = tx >> 3;
      tile_y = ty >> 3;
      tile = t_sampler.pixels(map, tile_x, tile_y);
    }
    if (tile == nullptr) continue;
    out[i] = tile[(ty & 7) * 8 + (tx & 7)];
    hit[i] = 1;
    any = true;
  }
  return any;
}

void sample_ground_run(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, int32_t pa, int32_t pc, const uint8_t* mask,
                       int count, uint8_t* out, uint8_t* hit) {
  std::memset(hit, 0, size_t(count));
  if (!ground_asked(bg, bgcnt)) return;
  int first = 0;
  if (mask != nullptr) {
    while (first < count && ((mask[first] >> bg) & 1) == 0) ++first;
  }
  if (first == count) return;
  const velt::GroundMap* map = t_sampler.map_of(*camera_bus);
  if (map == nullptr) return;
  const uint32_t step_x = uint32_t(pa), step_y = uint32_t(pc);
  const uint32_t at_x = uint32_t(x) + uint32_t(first) * step_x, at_y = uint32_t(y) + uint32_t(first) * step_y;
  const bool any =
      mask != nullptr
          ? sample_ground_columns<true>(*map, bg, at_x, at_y, step_x, step_y, mask, first, count, out, hit)
          : sample_ground_columns<false>(*map, bg, at_x, at_y, step_x, step_y, mask, first, count, out, hit);
  if (any) announce_ground();
}

// The run form stands in for sample_ground wherever that is installed.
[[maybe_unused]] const bool kRunInstalled = [] {
  g_affine_ground_run = GbaAffineGroundRun{sample_ground, sample_ground_run};
  return true;
}();

}  // namespace

bool extended_ground_announced() { return ground_announced; }

int32_t sample_ground(uint32_t bg, uint32_t bgcnt, int32_t x, int32_t y, uint8_t* out) {
  if (!ground_asked(bg, bgcnt) || out == nullptr) return 0;
  const velt::GroundMap* map = t_sampler.map_of(*camera_bus);
  if (map == nullptr || x < 0 || y < 0) return 0;
  const uint8_t* tile = t_sampler.pixels(*map, x >> 3, y >> 3);
  if (tile == nullptr) return 0;
  *out = tile[(y & 7) * 8 + (x & 7)];
  announce_ground();
  return 1;
}
