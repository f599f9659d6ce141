#include "game/surfaces/object_surface.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "game/render/row_workers.h"

namespace velt {

namespace {

int32_t clamp240(int32_t v) { return v < 0 ? 0 : (v > 240 ? 240 : v); }

// A frame's commands are read once each, far apart: between two of them the
// draws pass over so much of the planes that the next command's record and
// packet are no longer in the caches, and each was a miss or two to memory
// at the draw's very start. Asked for two records and one packet ahead.
void prefetch_commands(std::span<const OwnedObjectCommand> commands, size_t next) {
  if (next + 1 < commands.size()) {
    const char* const r = reinterpret_cast<const char*>(&commands[next + 1]);
    for (size_t b = 0; b < sizeof(OwnedObjectCommand); b += 64) __builtin_prefetch(r + b);
    __builtin_prefetch(r + sizeof(OwnedObjectCommand) - 1);
  }
  if (next < commands.size() && !commands[next].packet.empty()) {
    const std::vector<uint8_t>& p = commands[next].packet;
    __builtin_prefetch(p.data());
    __builtin_prefetch(p.data() + p.size() - 1);
  }
}


// Surface rows [begin, end) of the initial bitmap scaled up, `written`
// cleared where the surface keeps it; `starts[x]` is native column x's first
// HD column.
void upscale_rows(RectSurface& s, const uint8_t* bitmap, bool uniform, const std::array<uint32_t, 241>& starts,
                  uint32_t begin, uint32_t end) {
  const size_t w = s.width;
  if (s.marked()) std::memset(s.written.data() + begin * w, 0, (end - begin) * w);
  if (uniform) {
    std::memset(s.pixels.data() + begin * w, bitmap[0], (end - begin) * w);
    return;
  }
  // Native rows whose HD blocks meet the band: the first HD row of each is
  // built, the others copied from it.
  uint32_t y = uint32_t(uint64_t{begin} * kObjectHeight / s.height);
  while (hd_rows_of(y, s.height).end <= begin) ++y;
  while (y > 0 && hd_rows_of(y, s.height).begin > begin) --y;
  for (uint32_t r = begin; r < end; ++y) {
    const uint32_t last = std::min(hd_rows_of(y, s.height).end, end);
    if (r >= last) continue;  // a native row with no HD rows at this height
    uint8_t* const row = s.pixels.data() + r * w;
    const uint8_t* const native = bitmap + (y / 8) * 1920 + (y % 8) * 8;
    // Blocks of at most 16 columns take one 16-byte store each, left to
    // right, every store's tail overwritten by the next block; the blocks
    // at the row's end (or wider ones) are filled exactly.
    for (uint32_t x = 0; x < kObjectWidth; ++x) {
      const uint8_t v = native[(x / 8) * 64 + x % 8];
      const uint32_t at = starts[x], n = starts[x + 1] - at;
      if (n <= 16 && at + 16 <= w) {
        const uint64_t p = v * 0x0101010101010101ull;
        std::memcpy(row + at, &p, 8);
        std::memcpy(row + at + 8, &p, 8);
      } else {
        std::memset(row + at, v, n);
      }
    }
    for (++r; r < last; ++r) std::memcpy(s.pixels.data() + r * w, row, w);
  }
}

}  // namespace

struct ObjectSurface::Upscale {
  const uint8_t* bitmap;
  bool uniform;
  std::array<uint32_t, 241> starts;
  RowWorkers* workers;  // for the whole plane at once

  void rows(RectSurface& s, uint32_t begin, uint32_t end) const { upscale_rows(s, bitmap, uniform, starts, begin, end); }
  void whole(RectSurface& s) const {
    if (s.height > kObjectHeight) {
      workers->for_each_band(s.height, [&](uint32_t begin, uint32_t end) { rows(s, begin, end); });
    } else {
      rows(s, 0, s.height);
    }
  }
};

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height)
    : ObjectSurface(rom, initial_bitmap, width, height, shared_row_workers()) {}

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height, RowWorkers& workers)
    : ObjectSurface(rom, initial_bitmap, width, height, workers, true, nullptr) {}

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height, RowWorkers& workers, WithoutMarks)
    : ObjectSurface(rom, initial_bitmap, width, height, workers, width == kObjectWidth, nullptr) {}

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height, RowWorkers& workers, Replay replay)
    : ObjectSurface(rom, initial_bitmap, width, height, workers, true, &replay) {}

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height, RowWorkers& workers, WithoutMarks, Replay replay)
    : ObjectSurface(rom, initial_bitmap, width, height, workers, width == kObjectWidth, &replay) {}

ObjectSurface::ObjectSurface(std::span<const uint8_t> rom, std::span<const uint8_t> initial_bitmap, uint32_t width,
                             uint32_t height, RowWorkers& workers, bool marks, const Replay* replay)
    : scene(rom, initial_bitmap),
      mirror_native_writes(true),
      surface(marks ? RectSurface(width, height, RectSurface::Uncleared{})
                    : RectSurface(width, height, RectSurface::Uncleared{}, RectSurface::Unmarked{})) {
  // The caller's bytes (of the size the scene checked): the replay's native
  // draws change the scene's copy before the last band is scaled up.
  Upscale up{initial_bitmap.data(), false, {}, &workers};
  up.uniform = std::memcmp(up.bitmap, up.bitmap + 1, kObjectBitmapSize - 1) == 0;
  for (uint32_t x = 0; x <= kObjectWidth; ++x) up.starts[x] = x < kObjectWidth ? hd_columns_of(x, width).begin : width;
  observe_native_writes(true);
  if (replay) {
    draw_ordinary_all(replay->commands, *replay->workers, &up);
  } else {
    up.whole(surface);
  }
}

void ObjectSurface::observe_native_writes(bool on) {
  if (on == observed_) return;
  observed_ = on;
  if (!on) {
    scene.write_observer = nullptr;
    return;
  }
  scene.write_observer = [this](uint32_t a, uint8_t v) {
    if (!mirror_native_writes) return;
    const ObjectPixel p = object_pixel_at(a - kObjectBitmapBase);
    surface.fill_block(p.x, p.y, v, true);
  };
}

void ObjectSurface::draw_fine(const ObjectSceneCommand& command) {
  scene.source = command.source;
  scene.source_base = command.source_base;
  draw_fine_rows(command, scene, {});
}

void ObjectSurface::draw_ordinary_all(std::span<const OwnedObjectCommand> commands, RowWorkers& workers) {
  draw_ordinary_all(commands, workers, nullptr);
}

void ObjectSurface::draw_ordinary_all(std::span<const OwnedObjectCommand> commands, RowWorkers& workers,
                                      const Upscale* pending) {
  prefetch_commands(commands, 0);
  // On one thread a large surface is still drawn band after band: a band's
  // rows stay in the caches while every command draws into them, which past
  // about 4 Mi pixels gains more than setting each command up again for
  // every band costs (below that the one pass is the faster).
  constexpr size_t kBandedAloneAbove = size_t{4} << 20;  // pixels
  // Bands of up to 1.8 M pixels (four at 3240x2160): a band, scaled up and
  // then drawn, stays in the shared cache, and each band more sets every
  // command up once more.
  constexpr size_t kBandAlonePixels = 1800000;
  const size_t pixels = size_t{surface.width} * surface.height;
  const uint32_t bands_alone = uint32_t((pixels + kBandAlonePixels - 1) / kBandAlonePixels);
  const bool alone = workers.threads() == 1;
  const bool banded_alone = alone && pixels > kBandedAloneAbove;
  if (surface.width == kObjectWidth || (alone && !banded_alone)) {
    if (pending) pending->whole(surface);
    for (size_t k = 0; k < commands.size(); ++k) {
      prefetch_commands(commands, k + 1);
      draw_ordinary(commands[k].view());
    }
    return;
  }
  // The native draws go first, in order; each command's HD draw reads what
  // the scene read right after its native draw (the vertex bytes written
  // back, the rectangle's row shift, its source).
  mirror_native_writes = false;
  fine_reads_.clear();
  fine_reads_.reserve(commands.size());
  fine_commands_.clear();
  fine_commands_.reserve(commands.size());
  std::exception_ptr native_error;
  for (size_t k = 0; k < commands.size(); ++k) {
    const OwnedObjectCommand& c = commands[k];
    prefetch_commands(commands, k + 1);
    fine_commands_.push_back(c.view());
    try {
      draw(fine_commands_.back());
    } catch (...) {
      fine_commands_.pop_back();
      native_error = std::current_exception();
      break;
    }
    fine_reads_.push_back(static_cast<const ObjectSceneMemory&>(scene));
    fine_reads_.back().source = c.source;
    fine_reads_.back().source_base = c.source_base;
  }
  // A band stops at its first failing command. The sequential draw would
  // have failed at the lowest such command, on its topmost failing row, and
  // any HD failure comes before the native one (which stopped the list).
  struct BandError {
    size_t command = SIZE_MAX;
    std::exception_ptr error;
  };
  std::array<BandError, RowWorkers::kMaxBands> errors{};
  const uint32_t height = surface.height;
  auto band_rows = [&](uint32_t band, uint32_t begin, uint32_t end) {
    if (pending) pending->rows(surface, begin, end);
    for (size_t k = 0; k < fine_reads_.size(); ++k) {
      try {
        draw_fine_rows(fine_commands_[k], fine_reads_[k], {begin, end});
      } catch (...) {
        errors[band] = {k, std::current_exception()};
        return;
      }
    }
  };
  if (banded_alone) {
    for (uint32_t band = 0; band < bands_alone; ++band)
      band_rows(band, uint32_t(uint64_t{height} * band / bands_alone), uint32_t(uint64_t{height} * (band + 1) / bands_alone));
  } else {
    workers.for_each_band(height, [&](uint32_t begin, uint32_t end) {
      const uint32_t n = workers.bands(height);
      uint32_t band = 0;
      while (band + 1 < n && workers.band_begin(height, band + 1) <= begin) ++band;
      band_rows(band, begin, end);
    });
  }
  const BandError* first = nullptr;
  for (const BandError& e : errors) {
    if (e.error && (!first || e.command < first->command)) first = &e;
  }
  if (first) std::rethrow_exception(first->error);
  if (native_error) std::rethrow_exception(native_error);
}

void ObjectSurface::draw_fine_rows(const ObjectSceneCommand& command, const ObjectSceneMemory& memory,
                                   SurfaceRows rows) {
  const auto& pk = command.packet;
  if (pk.empty()) throw std::runtime_error("Empty surface packet");
  const uint8_t kind = pk[0];
  const size_t need = kind == kFlatTrianglePacket        ? 32
                      : kind == kTexturedTrianglePacket ? 56
                      : kind == kRectanglePacket        ? 72
                      : kind == kTexturedQuadPacket     ? 72
                                                        : 0;
  if (need == 0) return;  // the game's routine ignores other kinds
  if (pk.size() < need) throw std::runtime_error("Truncated surface command");
  switch (kind) {
    case kFlatTrianglePacket: {
      std::array<int32_t, 6> v{};
      for (uint32_t k = 0; k < 6; ++k) v[k] = clamp240(packet_word(pk, 8 + 4 * k));
      draw_flat_triangle_surface(surface, memory, v, static_cast<uint32_t>(packet_word(pk, 4)), rows);
      return;
    }
    case kTexturedTrianglePacket: {
      std::array<int32_t, 12> v{};
      for (uint32_t k = 0; k < 12; ++k) {
        const int32_t w = packet_word(pk, 8 + 4 * k);
        v[k] = k % 4 < 2 ? clamp240(w) : w;
      }
      draw_textured_triangle_surface(surface, memory, command.texture, v, rows);
      return;
    }
    case kRectanglePacket: {
      const ObjectRectSelection s = prepare_object_rect(command, surface.width);
      const uint32_t texels =
          memory.read32(static_cast<uint32_t>(s.level) * 8 + command.rect_texture_table + s.variant * 4);
      const std::array<int32_t, 8> r = {s.positions[0],   s.positions[1],   s.positions[2],   s.positions[3],
                                        s.coordinates[0], s.coordinates[1], s.coordinates[2], s.coordinates[3]};
      draw_rect_surface(surface, memory, texels, 7 - s.level, r, rows);
      return;
    }
    default: {
      std::array<int32_t, 16> v{};
      for (uint32_t k = 0; k < 16; ++k) v[k] = packet_word(pk, 8 + 4 * k);
      draw_textured_quad_surface(surface, memory, command.texture, v, (pk[1] & 1) == 0, rows);
      return;
    }
  }
}

int ObjectSurface::apply_committed_tiles(std::span<const uint8_t> committed, std::span<const uint8_t> history) {
  if (committed.size() != kObjectBitmapSize) throw std::invalid_argument("Wrong committed bitmap size");
  if (!history.empty() && history.size() != kObjectBitmapSize) {
    throw std::invalid_argument("Wrong commit history size");
  }
  mirror_native_writes = true;
  // Most of a frame's bitmap is as committed: whole runs of 64 bytes with
  // nothing to apply are passed over by one comparison each.
  constexpr uint32_t kRun = 64;
  static_assert(kObjectBitmapSize % kRun == 0);
  static constexpr uint8_t kNoHistory[kRun] = {};
  int changed = 0;
  for (uint32_t at = 0; at < kObjectBitmapSize; at += kRun) {
    if (std::memcmp(committed.data() + at, scene.object_bitmap.data() + at, kRun) == 0 &&
        (history.empty() || std::memcmp(history.data() + at, kNoHistory, kRun) == 0)) {
      continue;
    }
    for (uint32_t i = at; i < at + kRun; ++i) {
      if (committed[i] == scene.object_bitmap[i] && (history.empty() || history[i] == 0)) continue;
      const ObjectPixel p = object_pixel_at(i);
      surface.fill_block(p.x, p.y, committed[i], true);
      scene.object_bitmap[i] = committed[i];
      ++changed;
    }
  }
  return changed;
}

}  // namespace velt
