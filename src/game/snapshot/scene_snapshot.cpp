#include "game/snapshot/scene_snapshot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "game/render/row_chunks.h"
#include "game/render/row_workers.h"
#include "game/scene/object_layout.h"
#include "gba/ppu.h"
#include "gba/ppu_present.h"

namespace velt {

namespace {

template <size_t N>
void copy_exact(std::array<uint8_t, N>& to, std::span<const uint8_t> from) {
  std::memcpy(to.data(), from.data(), N);
}

// Each rendering thread keeps one ground cache, emptied when it is asked for
// the ground of another ROM copy (the texels and the map view belong to it).
struct ThreadGroundCache {
  RomCopy rom;
  GroundSurfaceCache cache;
};

GroundSurfaceCache& thread_ground_cache(const RomCopy& rom) {
  thread_local ThreadGroundCache local;
  if (local.rom != rom) {
    local.cache = GroundSurfaceCache{};
    local.rom = rom;
  }
  return local.cache;
}

// World renders in progress in the process, on any thread.
std::atomic<unsigned> world_renders_running{0};

constexpr size_t kOneThreadObjectsUpTo = size_t{4} << 20;  // pixels

// Whether a world render's stages can get no help from the row pool: inside
// a band of it every call runs on this thread, and with no more cores in
// the pool than world renders at once a band of this one could only take a
// core from another.
bool no_help_from(const RowWorkers& pool) {
  return pool.running_band() || pool.threads() == 1 ||
         world_renders_running.load(std::memory_order_relaxed) >= pool.working_limit();
}

// A pool without threads of its own: its calls run on the caller.
RowWorkers& one_thread_workers() {
  static RowWorkers* const workers = new RowWorkers(1);  // never destroyed, as the shared pool
  return *workers;
}

struct LineSplit {
  RowWorkers* pool;
  uint32_t height;
  PresentationSnapshot::RowsFirst first;
};

// The picture unit's native lines on the renderer's row pool, one at a time
// to whichever band thread is free, each line's output rows handed to
// `first` just before.
void lines_on_pool(void* owner, uint32_t lines, gba::GbaPpu::PresentationLineSplit::Band band, void* context) {
  const LineSplit& split = *static_cast<const LineSplit*>(owner);
  for_each_row_chunk(*split.pool, lines, 1, [&](uint32_t begin, uint32_t end) {
    // The rows native line k covers start at (k x H + 79) / 160.
    if (split.first.fn != nullptr)
      split.first.fn(split.first.context, (begin * split.height + 79) / 160, (end * split.height + 79) / 160);
    band(context, begin, end);
  });
}

// Whether, where the object layer (background 0) shows a pixel, the
// ground's (background 2) pixel there changes nothing: the object layer is
// in front, so the ground is never the top record, and without alpha
// blending and without windows the second record counts only under a
// semi-transparent sprite, which is then nearer still and leaves the object
// layer's record second.
bool objects_hide_ground(const PresentationSnapshot& p) {
  const uint32_t dispcnt = p.dispcnt();
  const uint32_t blend_mode = (p.io[0x50] >> 6) & 3u;
  return !(dispcnt & 0xE000) && (dispcnt & 0x100) && blend_mode != 1 && (p.io[0x08] & 3u) <= (p.io[0x0C] & 3u);
}

}  // namespace

PresentationSnapshot::PresentationSnapshot(uint32_t w, uint32_t h, std::span<const uint8_t> vram_bytes,
                                           std::span<const uint8_t> oam_bytes, std::span<const uint8_t> palette_bytes,
                                           std::span<const uint8_t> io_bytes,
                                           const std::array<std::span<const uint8_t>, 4>& layers)
    : width(w), height(h) {
  if (w < 240 || w > 4096 || h < 160 || h > 4096) throw std::invalid_argument("Invalid snapshot dimensions");
  if (vram_bytes.size() != vram.size() || oam_bytes.size() != oam.size() || palette_bytes.size() != palette.size() ||
      io_bytes.size() != io.size()) {
    throw std::invalid_argument("Wrong snapshot resource size");
  }
  for (const auto& layer : layers) {
    if (!layer.empty() && layer.size() != size_t{w} * h) throw std::invalid_argument("Wrong snapshot background size");
  }
  copy_exact(vram, vram_bytes);
  copy_exact(oam, oam_bytes);
  copy_exact(palette, palette_bytes);
  copy_exact(io, io_bytes);
  for (size_t k = 0; k < 4; ++k) backgrounds[k].assign(layers[k].begin(), layers[k].end());
}

ScenePicture PresentationSnapshot::render(const ActorTransforms* transforms,
                                          const std::array<std::span<const uint8_t>, 4>* given) const {
  std::vector<uint8_t> out = take_surface_plane_uncleared(size_t{width} * height * 3);
  render_into(out, transforms, given);
  return ScenePicture(std::move(out));
}

void PresentationSnapshot::render_into(std::vector<uint8_t>& out, const ActorTransforms* transforms,
                                       const std::array<std::span<const uint8_t>, 4>* given) const {
  render_into(out, transforms, given, RowsFirst{});
}

void PresentationSnapshot::render_into(std::vector<uint8_t>& out, const ActorTransforms* transforms,
                                       const std::array<std::span<const uint8_t>, 4>* given, RowsFirst first) const {
  const SpritePresentation sprites(vram, oam, dispcnt(), transforms);
  gba::GbaPpu::PresentationBackgrounds record;
  record.width = width;
  record.height = height;
  record.objects = &sprites;
  record.suppress_providers = 1;
  if (first.fn != nullptr) {
    record.scanned_layer = first.scanned_layer;
    record.scanned_blocks = first.scanned_blocks;
  }
  for (size_t k = 0; k < 4; ++k) {
    const std::span<const uint8_t> layer = given ? (*given)[k] : std::span<const uint8_t>(backgrounds[k]);
    if (layer.empty()) continue;
    if (layer.size() != size_t{width} * height) throw std::invalid_argument("Wrong replacement background size");
    record.layers[k] = layer.data();
  }
  out.resize(size_t{width} * height * 3);
  // One picture unit per rendering thread: the call reads only its
  // arguments (the unit's line caches are refreshed from them), and a fresh
  // unit would allocate and clear two frame buffers every picture.
  thread_local const gba::GbaPpu ppu;
  LineSplit lines{&shared_row_workers(), height, first};
  const gba::GbaPpu::PresentationLineSplit split{lines_on_pool, &lines};
  if (!ppu.render_presentation_backgrounds(out.data(), uint16_t(dispcnt()), io.data(), vram.data(), oam.data(),
                                           palette.data(), record, &split)) {
    throw std::runtime_error("Unsupported frozen presentation layout");
  }
}

ObjectSceneSnapshot::ObjectSceneSnapshot(RomCopy rom_copy, std::span<const uint8_t> initial,
                                         std::span<const uint8_t> completed, std::span<const uint8_t> committed,
                                         std::vector<OwnedObjectCommand> owned)
    : rom(std::move(rom_copy)),
      initial_bitmap(initial.begin(), initial.end()),
      completed_bitmap(completed.begin(), completed.end()),
      committed_tiles(committed.begin(), committed.end()),
      commands(std::move(owned)) {
  if (!rom || rom->empty() || initial_bitmap.size() != kObjectBitmapSize ||
      completed_bitmap.size() != kObjectBitmapSize || committed_tiles.size() != kObjectBitmapSize ||
      commands.size() > 10000) {
    throw std::invalid_argument("Invalid owned object scene");
  }
}

std::unique_ptr<ObjectSurface> ObjectSceneSnapshot::render(uint32_t width, uint32_t height,
                                                           std::span<const uint8_t> committed,
                                                           std::span<const uint8_t> history, bool marks) const {
  // With no help to be had, up to about 2160x1440 the object layer's
  // one-thread road is the faster (it sets each command up once, not again
  // for every band of rows); on larger surfaces the bands' rows staying in
  // the caches gain more than that costs.
  RowWorkers& pool = shared_row_workers();
  const bool one_road = no_help_from(pool) && size_t{width} * height <= kOneThreadObjectsUpTo;
  const ObjectSurface::Replay replay{commands, one_road ? &one_thread_workers() : &pool};
  auto surface = marks ? std::make_unique<ObjectSurface>(*rom, initial_bitmap, width, height, pool, replay)
                       : std::make_unique<ObjectSurface>(*rom, initial_bitmap, width, height, pool,
                                                         ObjectSurface::WithoutMarks{}, replay);
  if (surface->scene.object_bitmap != completed_bitmap) {
    throw std::runtime_error("Deferred commands differ from completed game bitmap");
  }
  surface->apply_committed_tiles(committed.empty() ? std::span<const uint8_t>(committed_tiles) : committed, history);
  return surface;
}

WorldSceneSnapshot::WorldSceneSnapshot(RomCopy rom_copy, const GroundMap& map, const GroundCamera& cam,
                                       PresentationSnapshot&& picture,
                                       std::shared_ptr<const ObjectSceneSnapshot> object_scene,
                                       std::span<const uint8_t> committed, std::span<const uint8_t> history,
                                       std::vector<ActorPose> poses)
    : rom(std::move(rom_copy)),
      ground_map(map),
      camera(cam),
      presentation(std::move(picture)),
      objects(std::move(object_scene)),
      committed_tiles(committed.begin(), committed.end()),
      commit_history(history.begin(), history.end()),
      actor_poses(std::move(poses)) {
  if (!rom || !objects || committed_tiles.size() != kObjectBitmapSize) {
    throw std::invalid_argument("Invalid complete scene snapshot");
  }
}

ScenePicture WorldSceneSnapshot::render() const {
  std::vector<uint8_t> out = take_surface_plane_uncleared(size_t{presentation.width} * presentation.height * 3);
  render_into(out);
  return ScenePicture(std::move(out));
}

void WorldSceneSnapshot::render_into(std::vector<uint8_t>& out) const {
  struct Running {
    Running() { world_renders_running.fetch_add(1, std::memory_order_relaxed); }
    ~Running() { world_renders_running.fetch_sub(1, std::memory_order_relaxed); }
  } running;
  // The ground is only read by the presentation: each rendering thread
  // keeps its buffer from picture to picture instead of clearing a new one.
  thread_local GroundSurface floor;
  auto object_layer = [&] {
    // Only the surface's pixels are read here: it keeps no marks.
    return objects->render(presentation.width, presentation.height, committed_tiles, commit_history,
                           /*marks=*/false);
  };
  std::unique_ptr<ObjectSurface> surface;
  // The object layer and the ground need nothing of each other: the object
  // layer is drawn on a thread of the row pool meanwhile (its serial parts
  // leave the pool's other threads free for the ground's bands; a pool
  // thread rather than one of its own, so that two renders at once never
  // have more threads working than there are processors). The ground stays
  // on this thread, whose cache it keeps. An object error comes first, as
  // when one stage follows the other. With no help to be had (inside a band
  // of the pool, or as many renders at once as the pool may run threads)
  // both run here, one after the other: the object layer on a pool thread
  // would only share a core with this one or with another render.
  RowWorkers& pool = shared_row_workers();
  if (no_help_from(pool)) {
    surface = object_layer();
    // One stage after the other: the ground's rows are made line by line
    // just before the presentation reads them, while they are still in this
    // core's cache, instead of the whole plane written first and read back
    // from memory later. Same rows, same bytes, but for ground the object
    // layer hides, which is not drawn at all.
    GroundSurfaceCache& cache = thread_ground_cache(rom);
    // The cover's blocks the ground finds on its rows, which the
    // presentation then need not find again: kept a thread, as the ground.
    thread_local std::vector<uint64_t> cover_blocks;
    struct GroundRows {
      const GroundSurfaceCache* cache;
      GroundSurface* floor;
      const GroundCamera* camera;
      const uint8_t* cover;
      uint64_t* cover_blocks;
    } rows{&cache, &floor, &camera, objects_hide_ground(presentation) ? surface->surface.pixels.data() : nullptr,
           nullptr};
    PresentationSnapshot::RowsFirst first;
    if (cache.start_rows(floor, ground_map, camera, presentation.width, presentation.height, true)) {
      first.fn = [](const void* context, uint32_t begin, uint32_t end) {
        const GroundRows& r = *static_cast<const GroundRows*>(context);
        r.cache->draw_rows(*r.floor, *r.camera, begin, end, r.cover, r.cover_blocks);
      };
      first.context = &rows;
      if (rows.cover != nullptr) {
        cover_blocks.resize(size_t{presentation.height} * gba::ppu::kMaxHiddenWords);
        rows.cover_blocks = cover_blocks.data();
        first.scanned_layer = rows.cover;
        first.scanned_blocks = rows.cover_blocks;
      }
    }
    const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
    presentation.render_into(out, nullptr, &layers, first);
    return;
  }
  pool.run_beside([&] { surface = object_layer(); }, [&] { ground_into(floor, camera); });
  const std::array<std::span<const uint8_t>, 4> layers = {surface->surface.pixels, {}, floor.pixels, {}};
  presentation.render_into(out, nullptr, &layers);
}

GroundSurface WorldSceneSnapshot::ground(const GroundCamera& cam) const {
  GroundSurface out;
  ground_into(out, cam);
  return out;
}

void WorldSceneSnapshot::ground_into(GroundSurface& out, const GroundCamera& cam) const {
  thread_ground_cache(rom).render_into(out, ground_map, cam, presentation.width, presentation.height, true);
}

}  // namespace velt
