/*
 * Acts on the guest at a few chosen instruction addresses, where the runtime calls
 * native_ground_cache with the pc. In the live game of isolated mode the hook only asks for a
 * render and notes the scene end. Otherwise it marks the scene-drawing stretch, feeds the
 * captures, and may run the rectangle raster or the ground-window update as host code. A result of
 * 0 leaves the instruction to the guest, while the two replacements return 1 after moving R15 past
 * the work they did. They test all their inputs first, so that a refusal leaves guest memory
 * untouched.
 */
#include "game/hooks/native_ground_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>
#include <algorithm>

#include "game/capture/hd_scene.h"
#include "game/capture/scene_command_capture.h"
#include "game/game_settings.h"
#include "game/ground/ground_map.h"
#include "game/hooks/frame_start.h"
#include "game/render/renderer_state.h"
#include "game/scene/native_rasteriser.h"
#include "game/scene/object_layout.h"
#include "gba/bus.h"
#include "runtime/env_switch.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace velt {

uint8_t NativeGroundMemory::read8(uint32_t a) const { return bus.read8(a); }
uint32_t NativeGroundMemory::read16(uint32_t a) const { return bus.read16(a); }
uint32_t NativeGroundMemory::read32(uint32_t a) const { return bus.read32(a); }
void NativeGroundMemory::write16(uint32_t a, uint16_t v) { bus.write16(a, v); }
// Merges the byte into its halfword, because GBA background memory would store a plain byte write
// into both halves. For example, 0xAB written to 0x06000005 over the halfword 0x1234 at 0x06000004
// leaves 0xAB34.
void NativeGroundMemory::write8(uint32_t a, uint8_t v) {
  if (a >= 0x06000000 && a <= 0x06017FFF) {  // video RAM takes halfwords only
    const uint32_t h = a & 0x0601FFFE;
    const uint32_t old = bus.read16(h);
    bus.write16(h, uint16_t((a & 1) ? (old & 0x00FF) | uint32_t{v} << 8 : (old & 0xFF00) | v));
    return;
  }
  bus.write8(a, v);
}

namespace {

// Two byte tables indexed by tile coordinate: the first gives the block a tile lies in, the second
// its place inside that block. Both serve x and y alike.
constexpr uint32_t kBlockCoordinates = 0x08CA3728;
constexpr uint32_t kBlockPlaces = 0x08CA3C28;
// One halfword per world tile: the slot that holds its pixels, or 0xFFFF when it has none.
constexpr uint32_t kResidence = 0x0201AEFC;

// The cache state behind one update. w[0] is the slot records, four bytes each with a use count
// first; w[1] the tile pixels in the source; w[2] the slot pixels; w[3] the 64x64 byte map; w[4]
// the stack of free slots. w[5] to w[8] are the new window's x and y ranges and w[9] to w[12] the
// old one's, with the upper edges excluded.
struct GroundWindow {
  NativeGroundMemory& m;
  uint32_t w[13];
  // The height of the free-slot stack: entries below this index are free, and the next slot taken
  // is at free - 1.
  uint32_t free;
  uint32_t block_map, block_table, shift;

  // The world tile at tile coordinates (x, y).
  uint32_t tile_of(int32_t x, int32_t y) {
    const uint32_t bx = m.read8(kBlockCoordinates + uint32_t(x)), by = m.read8(kBlockCoordinates + uint32_t(y));
    const uint32_t px = m.read8(kBlockPlaces + uint32_t(x)), py = m.read8(kBlockPlaces + uint32_t(y));
    const uint32_t block = m.read16(block_map + 2 * ((by << shift) + bx));
    // A block is 5x5 halfwords, 50 bytes. Block 3 with px 2 and py 1 is read at offset 150 + 10 +
    // 4 = 164.
    return m.read16(block_table + block * 50 + 10 * py + 2 * px);
  }
  // The map wraps every 64 tiles both ways, so a moving window reuses cells: tile (70, 65) lands
  // in cell 1 * 64 + 6 = 70.
  uint32_t cell_of(int32_t x, int32_t y) { return uint32_t(y & 63) * 64 + uint32_t(x & 63); }

  // Takes one use away from the tile's slot. The map cell keeps its old value, since acquire
  // overwrites cells as they come into the window.
  void release(int32_t x, int32_t y) {
    const uint32_t tile = tile_of(x, y);
    const uint32_t slot = m.read16(kResidence + 2 * tile);
    // A tile without a slot has no count to lower, as after an acquire that found the stack empty.
    if (slot == 0xFFFF) return;
    const uint32_t record = w[0] + slot * 4;
    const uint32_t count = m.read16(record);
    m.write16(record, uint16_t(count - 1));
    // This was the last use, so the slot goes back on the stack and the tile loses its residence.
    // Without the second step a later acquire would share a slot that may hold another tile.
    if (count == 1) {
      m.write8(w[4] + free, uint8_t(slot));
      ++free;
      m.write16(kResidence + 2 * tile, 0xFFFF);
    }
  }

  // Gives the cell a slot for its tile: a resident tile just gains a use, and only a newcomer
  // costs a slot and a pixel copy.
  void acquire(int32_t x, int32_t y) {
    const uint32_t tile = tile_of(x, y);
    uint32_t slot = m.read16(kResidence + 2 * tile);
    if (slot != 0xFFFF) {
      m.write16(w[0] + slot * 4, uint16_t(m.read16(w[0] + slot * 4) + 1));
    } else {
      if (free == 0) {
        // With no slot left the cell shows slot 0, and neither a use nor a residence is recorded
        // for the tile.
        m.write8(w[3] + cell_of(x, y), 0);
        return;
      }
      --free;
      slot = m.read8(w[4] + free);
      // The game moves the tile's pixels with DMA 3, interrupts masked.
      const uint32_t ime = bus_read_u16(0x04000208);
      bus_write_u16(0x04000208, 0);
      bus_write_u32(0x040000D4, w[1] + tile * 64);
      bus_write_u32(0x040000D8, w[2] + slot * 64);
      // The control word starts an immediate copy of 16 words, 64 bytes, which matches the stride
      // of 64 per tile and per slot. It is written last because it sets the channel going with the
      // addresses already in place.
      bus_write_u32(0x040000DC, 0x84000010);
      runtime_tick(1);
      bus_write_u16(0x04000208, uint16_t(ime));
      m.write16(w[0] + slot * 4, 1);
      m.write16(kResidence + 2 * tile, uint16_t(slot));
    }
    m.write8(w[3] + cell_of(x, y), uint8_t(slot));
  }

  // The order of visits matters in both walkers: freed slots are stacked and the last one in is
  // taken first, so another order would give tiles other slot numbers. An empty or reversed range
  // visits nothing.
  template <class Op>
  void columns(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Op op) {
    for (int32_t x = x0; x < x1; ++x)
      for (int32_t y = y0; y < y1; ++y) (this->*op)(x, y);
  }
  template <class Op>
  void rows(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Op op) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) (this->*op)(x, y);
  }
};

}  // namespace

// Updates only the strips by which the two windows differ and returns the new free count. If x
// moves from 10..20 to 11..21 with y unchanged, column 10 is released, column 20 is acquired and
// the rest stays as it is.
uint32_t update_ground_cache(NativeGroundMemory& memory, uint32_t args, uint32_t free_count) {
  GroundWindow g{memory, {}, free_count, memory.read32(0x0201CE60), memory.read32(0x0201CE64),
                 memory.read32(0x0201CE74)};
  for (uint32_t k = 0; k < 13; ++k) g.w[k] = memory.read32(args + 4 * k);
  const auto s = [&](int k) { return int32_t(g.w[k]); };
  const int32_t nx0 = s(5), nx1 = s(6), ny0 = s(7), ny1 = s(8), ox0 = s(9), ox1 = s(10), oy0 = s(11), oy1 = s(12);
  // The row strips cover only the x range shared by both windows. The column strips take the full
  // height, so a corner tile is not counted twice.
  const int32_t ix0 = std::max(ox0, nx0), ix1 = std::min(ox1, nx1);
  // All releases come before the first acquire, so that the slots just freed can serve the
  // incoming tiles.
  g.columns(ox0, nx0, oy0, oy1, &GroundWindow::release);
  g.columns(nx1, ox1, oy0, oy1, &GroundWindow::release);
  g.rows(ix0, ix1, oy0, ny0, &GroundWindow::release);
  g.rows(ix0, ix1, ny1, oy1, &GroundWindow::release);
  g.rows(ix0, ix1, ny0, oy0, &GroundWindow::acquire);
  g.rows(ix0, ix1, oy1, ny1, &GroundWindow::acquire);
  g.columns(nx0, ox0, ny0, ny1, &GroundWindow::acquire);
  g.columns(ox1, nx1, ny0, ny1, &GroundWindow::acquire);
  return g.free;
}

uint32_t draw_object_rect(NativeGroundMemory& memory, uint32_t texels, const std::array<int32_t, 4>& coordinates,
                          const std::array<int32_t, 4>& positions) {
  return draw_object_rect<NativeGroundMemory>(memory, texels, coordinates, positions);
}

}  // namespace velt

namespace {

bool cycle_profile_enabled();  // VELT_SCENE_CYCLE_PROFILE exactly "1", read once

// The end is computed in 64 bits so that an address near the top of the range cannot wrap past the
// test. Eight bytes at 0x0203FFFC end at 0x02040004 and are refused.
bool in_work_ram(uint32_t a, uint32_t n) {
  return (a >= 0x02000000 && uint64_t{a} + n <= 0x02040000) || (a >= 0x03000000 && uint64_t{a} + n <= 0x03008000);
}
bool aligned_in_work_ram(uint32_t a, uint32_t n) { return (a & 3) == 0 && in_work_ram(a, n); }
bool in_rom(const gba::GbaBus& bus, uint32_t a, uint32_t n) {
  return a >= 0x08000000 && uint64_t{a - 0x08000000} + n <= bus.rom_size;
}

int32_t active_zoom() {
  // During an isolated render the zoom is the render's own, so a change of the setting meanwhile
  // does not reach these hooks.
  return isolated_busy ? isolated_render_zoom : selected_camera_zoom.load(std::memory_order_relaxed);
}

bool thumb() { return (g_cpu.cpsr & 0x20) != 0; }

// Expects r6 to have been checked for 0x38 readable bytes. Words that cannot be read stay 0, and
// r[27] tells whether the three words at p were read (3) or not (1).
SpriteSceneCapture::Record actor_record(gba::GbaBus& bus, uint32_t r6, uint32_t r7) {
  SpriteSceneCapture::Record r{};
  r[1] = r7;
  r[2] = r6;
  const uint32_t p = bus.read32(r6), q = bus.read32(r6 + 4);
  r[3] = p;
  r[4] = q;
  r[5] = bus.read32(r6 + 0xC);
  r[6] = bus.read32(r6 + 0x10);
  r[7] = bus.read32(r6 + 0x1C);
  r[8] = bus.read16(r6 + 0x20);
  r[9] = bus.read32(r6 + 0x30);
  // p and q come from guest memory and may hold anything, so each is followed only when it points
  // into work RAM.
  const bool p_read = aligned_in_work_ram(p, 12);
  if (p_read) {
    for (uint32_t k = 0; k < 3; ++k) r[10 + k] = bus.read32(p + 4 * k);
  }
  if (aligned_in_work_ram(q, 4)) r[13] = bus.read32(q);
  r[14] = bus.read32(r6 + 8);
  r[25] = uint32_t(g_runtime_cycles);
  r[26] = uint32_t(g_runtime_cycles >> 32);
  r[27] = p_read ? 3 : 1;
  return r;
}

// Joins two moments of the game by address: the later pc in the code files an actor record under
// r7, and the sprite copy looks its source address up among those records.
void capture_sprites(uint32_t pc, gba::GbaBus& bus, SpriteSceneCapture& c) {
  if (pc == 0x08012804) {
    const uint32_t src = g_cpu.R[2], dst = g_cpu.R[3];
    if ((dst & 7) != 0 || dst < 0x07000000 || dst > 0x070003F8 || !aligned_in_work_ram(src, 16)) {
      ++c.invalid;
      return;
    }
    // Writing the first sprite entry begins a new pass, so all slots are emptied and an entry not
    // written this time does not show old data.
    if (dst == 0x07000000) {
      for (auto& s : c.slots) s.fill(0);
      ++c.commits;
    }
    // Sprite entries are 8 bytes apart, so destination 0x07000010 is slot 2. The range test above
    // keeps the slot between 0 and 127.
    const uint32_t slot = (dst - 0x07000000) / 8;
    SpriteSceneCapture::Record r{};
    // A sprite without a known actor is still recorded, with only its slot, source and three
    // attribute halfwords filled in.
    const auto actor = c.actors.find(src);
    if (actor != c.actors.end()) r = actor->second;
    r[0] = slot;
    r[1] = src;
    for (uint32_t k = 0; k < 3; ++k) r[16 + k] = bus.read16(src + 2 * k);
    c.slots[slot] = r;
  } else if (pc == 0x08014A76) {
    const uint32_t r6 = g_cpu.R[6], r7 = g_cpu.R[7];
    if (!aligned_in_work_ram(r6, 0x38) || !aligned_in_work_ram(r7, 16) || bus.read32(r6 + 0x18) != r7) {
      ++c.invalid;
      return;
    }
    c.actors[r7] = actor_record(bus, r6, r7);
    ++c.projected;
  }
}

// Gathers the drawing frame's words and the command into one fixed record. With an unusable r13
// the whole record stays 0, and m[46] is 1 only when the eight words at m[0] were read.
std::array<uint32_t, 48> motion_record(gba::GbaBus& bus, uint32_t r13, const uint8_t* packet, uint32_t length) {
  std::array<uint32_t, 48> m{};
  if ((r13 & 3) != 0 || !in_work_ram(r13, 0x58)) return m;
  const auto fw = [&](uint32_t n) { return bus.read32(r13 + n); };
  m[0] = fw(0x44);
  m[1] = fw(0x54);
  m[2] = fw(0x28);
  m[3] = fw(0x2C);
  m[4] = fw(0x30);
  m[5] = fw(0x20);
  m[6] = fw(0x24);
  m[7] = length;
  if (aligned_in_work_ram(m[0], 32)) {
    for (uint32_t k = 0; k < 8; ++k) m[8 + k] = bus.read32(m[0] + 4 * k);
    m[46] = 1;
  }
  if ((m[8] & 3) == 0 && (in_work_ram(m[8], 16) || in_rom(bus, m[8], 16))) {
    for (uint32_t k = 0; k < 4; ++k) m[16 + k] = bus.read32(m[8] + 4 * k);
  }
  // Packet bytes are packed low byte first: byte 5 goes to bits 8 to 15 of m[21]. The limit of 72
  // bytes ends at m[37], just before the frame words.
  for (uint32_t k = 0; k < length && k < 72; ++k) m[20 + k / 4] |= uint32_t{packet[k]} << (8 * (k % 4));
  for (uint32_t k = 0; k < 4; ++k) m[38 + k] = fw(0x44 + 4 * k);
  for (uint32_t k = 0; k < 4; ++k) m[42 + k] = fw(0x10 + 4 * k);
  m[47] = g_cpu.R[12];
  return m;
}

// Takes one object command from the guest's registers and stack, records it, draws it, or both. A
// context it cannot handle is thrown to native_ground_cache, which then stops the HD capture of
// this scene.
void draw_hd_command(HdScene& scene, gba::GbaBus& bus) {
  static const bool host_profile = korvane::env::exactly_one("VELT_SCENE_HOST_PROFILE");
  const uint32_t r4 = g_cpu.R[4], r13 = g_cpu.R[13];
  if (!thumb() || !aligned_in_work_ram(r4, 4) || !aligned_in_work_ram(r13, 0x38)) {
    throw std::runtime_error("HD command context outside RAM");
  }
  const uint32_t length = bus.read8(r4 + 3);
  if (length < 4 || length > 72 || !in_work_ram(r4, length) || (r4 >> 24) != ((r4 + length - 1) >> 24)) {
    throw std::runtime_error("Unsupported HD command length");
  }
  if (++scene.command_count > 10000) throw std::runtime_error("Unsupported HD command length");
  const bool owned = owned_scene_verify() || asynchronous_scene_enabled();
  // The first command fixes the scene's starting bitmap. The guest's pointer must be 0x02036A00,
  // because the host address below is that same place, 0x36A00 bytes into EWRAM.
  if (scene.command_count == 1) {
    if (bus.read32(0x03000038) != 0x02036A00) throw std::runtime_error("Unsupported HD bitmap base");
    const uint8_t* bitmap = bus.ewram + 0x36A00;
    if (owned) scene.base_bitmap.assign(bitmap, bitmap + velt::kObjectBitmapSize);
    // The asynchronous road creates no surface here, so its commands are only collected.
    if (!asynchronous_scene_enabled()) {
      scene.objects = std::make_unique<velt::ObjectSurface>(
          std::span<const uint8_t>(bus.rom, size_t(bus.rom_size)), std::span<const uint8_t>(bitmap, velt::kObjectBitmapSize),
          scene.width, scene.height);
    }
  }
  uint8_t packet[72] = {};
  for (uint32_t k = 0; k < length; ++k) packet[k] = bus.read8(r4 + k);
  std::array<uint32_t, 48> motion{};
  if (motion_trace_enabled() || temporal_scene_enabled()) motion = motion_record(bus, r13, packet, length);
  if (motion_trace_enabled()) scene.motion_rows.push_back(motion);
  velt::ObjectSceneCommand command;
  command.packet = {packet, length};
  command.rect_orientation = bus.read32(r13 + 0x20);
  command.rect_mirror_mode = bus.read32(r13 + 0x24);
  command.rect_texture_table = bus.read32(r13 + 0x2C);
  command.texture = bus.read32(r13 + 0x30);
  // Only textured packets need source pixels. The source is the whole RAM region holding the
  // texture, with its base address beside it, and a texture of 0 leaves the source unset.
  if (packet[0] == velt::kTexturedTrianglePacket || packet[0] == velt::kTexturedQuadPacket) {
    const uint32_t t = command.texture;
    if (t >= 0x02000000 && t <= 0x0203FFFF) {
      command.source_base = 0x02000000;
      command.source = {bus.ewram, sizeof bus.ewram};
    } else if (t >= 0x03000000 && t <= 0x03007FFF) {
      command.source_base = 0x03000000;
      command.source = {bus.iwram, sizeof bus.iwram};
    } else if (t != 0) {
      throw std::runtime_error("HD texture outside supported RAM");
    }
  }
  if (owned) {
    const auto start = std::chrono::steady_clock::now();
    scene.commands.emplace_back(command, velt::ObjectMotionIdentity::capture(motion));
    if (host_profile) {
      scene.copy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      scene.texture_bytes += command.source.size();
    }
  }
  if (scene.objects) {
    velt::ObjectSurface& objects = *scene.objects;
    // Native writes are mirrored only at the GBA's own width of 240; at other widths the fine
    // drawing runs as well.
    objects.mirror_native_writes = objects.surface.width == 240;
    objects.draw(command);
    if (!objects.mirror_native_writes) objects.draw_fine(command);
  }
}

// Guest cycles per 256-byte code page while the scene is drawn.
void profile_scene_cycles(uint32_t pc) {
  static const bool profile = cycle_profile_enabled();
  static bool recording = false;
  static uint32_t previous_pc = 0;
  static uint64_t previous_cycles = 0, total_cycles = 0;
  static std::unordered_map<uint32_t, uint64_t> buckets;
  if (!profile || active_zoom() == 0) return;
  const uint64_t now = g_runtime_cycles;
  // The time since the last call belongs to the previous pc: 0x0800D3D4 at cycle 1000 and the next
  // call at 1012 add 12 to page 0x0800D300. The comparison skips a clock that went backwards,
  // where the unsigned difference would be huge.
  if (recording && now >= previous_cycles) {
    buckets[previous_pc & 0xFFFFFF00] += now - previous_cycles;
    total_cycles += now - previous_cycles;
  }
  if (pc == 0x0800D3D4 && !recording) {
    recording = true;
    buckets.clear();
    total_cycles = 0;
  } else if (pc == 0x0800D53A && recording) {
    recording = false;
    std::vector<std::pair<uint32_t, uint64_t>> pages(buckets.begin(), buckets.end());
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::fprintf(stderr, "velt_scene_profile: total=%llu buckets=%zu\n", static_cast<unsigned long long>(total_cycles),
                 pages.size());
    // The pages are sorted dearest first, so the 24 printed are the costliest; the total still
    // includes the others.
    for (size_t k = 0; k < pages.size() && k < 24; ++k) {
      std::fprintf(stderr, "velt_scene_profile: page=%08X cycles=%llu\n", pages[k].first,
                   static_cast<unsigned long long>(pages[k].second));
    }
  }
  previous_pc = pc;
  previous_cycles = now;
}

// The game's rectangle raster as host code, for its one caller in the
// object drawing. Every check comes before the first write: the routine's
// copy in IWRAM unchanged but for its row instruction, the arguments inside
// the bounds the raster accepts, so nothing it does can fail.
int native_rectangle_raster(gba::GbaBus& bus) {
  static const bool enabled = korvane::env::exactly_one("VELT_NATIVE_RECT_RASTER");
  static bool announced = false;
  // The raster is ARM code called from Thumb, hence the refusal in Thumb state and the set low bit
  // in the expected return address.
  if (!enabled || active_zoom() == 0 || thumb() || g_cpu.R[14] != 0x0800DFEF) return 0;
  const uint32_t r0 = g_cpu.R[0], r1 = g_cpu.R[1], r2 = g_cpu.R[2], r13 = g_cpu.R[13];
  if ((r13 & 3) != 0 || r13 < 0x03000000 || r13 > 0x03007F80) return 0;
  if (!aligned_in_work_ram(r1, 16) || !aligned_in_work_ram(r2, 16) || g_cpu.R[11] != r1 || g_cpu.R[10] != r2 ||
      !in_rom(bus, r0, 0x4100)) {
    return 0;
  }
  const uint32_t row = bus.read32(velt::kRowInstructionAddress);
  // Bits 7 to 11 are the shift amount of the ARM instruction. That field may be 5, 6 or 7, and the
  // other bits must match exactly.
  const uint32_t shift = (row >> 7) & 0x1F;
  // The ROM size limit is the end of the second comparison below, 0x69530 + 0xCD8 = 0x6A208, so
  // neither comparison reads past the ROM.
  if (bus.read32(0x03000038) != velt::kObjectBitmapBase || bus.read32(0x030006D8) != velt::kReciprocalTable ||
      (row & ~(0x1Fu << 7)) != velt::kRowInstruction || shift < 5 || shift > 7 || bus.rom_size < 0x6A208) {
    return 0;
  }
  // The copy from ROM 0x08069404 (0xE0C bytes) on both sides of the patched word.
  if (std::memcmp(bus.iwram + 0x6D4, bus.rom + 0x69404, 0x128) != 0 ||
      std::memcmp(bus.iwram + 0x800, bus.rom + 0x69530, 0xCD8) != 0) {
    return 0;
  }
  std::array<int32_t, 4> coordinates, positions;
  for (uint32_t k = 0; k < 4; ++k) {
    coordinates[k] = int32_t(bus.read32(r1 + 4 * k));
    positions[k] = int32_t(bus.read32(r2 + 4 * k));
    // The unsigned casts refuse negative values too: -1 becomes 0xFFFFFFFF, which is above both
    // limits.
    if (uint32_t(coordinates[k]) > 128 || uint32_t(positions[k]) > 240) return 0;
  }
  if (positions[3] < positions[1]) return 0;
  velt::NativeGroundMemory memory{bus};
  velt::draw_object_rect(memory, r0, coordinates, positions);
  // The flags the routine leaves: Z and C, but N and C for a rectangle
  // wholly below the picture.
  const bool zc = positions[1] == positions[3] || positions[0] == positions[2] || positions[1] < 160;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | (zc ? 0x60000000u : 0xA0000000u);
  // This address is still inside the routine's IWRAM copy, so the guest runs the rest of the
  // routine from there.
  g_cpu.R[15] = 0x030007B0;
  if (!announced) {
    announced = true;
    std::fputs("velt_objects: native rectangle raster enabled\n", stderr);
  }
  return 1;
}

// The game's ground-window update as host code; every check comes before
// the first write.
int native_ground_window(gba::GbaBus& bus) {
  static bool announced = false;
  const uint32_t r13 = g_cpu.R[13], r10 = g_cpu.R[10];
  // R10 is the free count, and it may not exceed 0x100 because slot numbers are bytes and the
  // stack has 256 places.
  if (!thumb() || active_zoom() == 0 || (r13 & 3) != 0 || r13 < 0x03000000 || r13 > 0x03007F80 || r10 > 0x100) return 0;
  // A DMA 3 transfer still enabled means the channel is in use, and acquire would overwrite its
  // registers.
  if (bus_read_u32(0x040000DC) & 0x80000000u) return 0;
  if (!velt::GroundMap::from_ram({bus.rom, size_t(bus.rom_size)}, {bus.ewram, sizeof bus.ewram})) return 0;
  uint32_t w[13];
  for (uint32_t k = 0; k < 13; ++k) w[k] = bus.read32(r13 + 4 * k);
  // The sizes follow from 256 slots: 0x400 bytes of four-byte records and 0x100 bytes of stack.
  // The 64x64 map at 0x0600B000 ends exactly where the slot pixels begin.
  if (!in_work_ram(w[0], 0x400) || !in_work_ram(w[4], 0x100) || w[1] != bus.read32(0x0201CE68) || w[2] != 0x0600C000 ||
      w[3] != 0x0600B000) {
    return 0;
  }
  for (uint32_t k = 5; k <= 12; ++k) {
    // Being unsigned, this also refuses negative window edges.
    if (w[k] > 0x500) return 0;
  }
  velt::NativeGroundMemory memory{bus};
  // The guest goes on with the new free count in R10, at the address set next.
  g_cpu.R[10] = velt::update_ground_cache(memory, r13, r10);
  g_cpu.R[15] = 0x0801124C;
  if (!announced) {
    announced = true;
    std::fputs("velt_ground: native incremental cache enabled\n", stderr);
  }
  return 1;
}

}  // namespace

namespace {

// Every pc at which the hook acts; the runtime asks it nowhere else while
// its filter holds no `all`.
constexpr uint32_t kHookPcs[] = {0x08009386, 0x08009E26, 0x0800D53E, 0x0800D3D4, 0x0800D53A, 0x08012804,
                                 0x08014A76, 0x0800DBD4, 0x0800DE9C, 0x030006F0, 0x08010712};

bool cycle_profile_enabled() {
  static const bool on = korvane::env::exactly_one("VELT_SCENE_CYCLE_PROFILE");
  return on;
}

// The first arrival at a capture pc asks for a render and returns 1. The render leaves the guest
// at that pc, so the second arrival finds isolated_skip_capture set and returns 0 to let the
// instruction run. The next other pc clears the flag.
int live_scene_hook(uint32_t pc) {
  isolated_sync_settings();
  if (pc == 0x08009386 || pc == 0x08009E26) {
    if (isolated_skip_capture) return 0;
    ++camera_update_reads;
    isolated_skip_capture = true;
    // With zoom and resolution both at 0 no render is asked for, and the instruction runs at once.
    if (selected_camera_zoom.load(std::memory_order_relaxed) == 0 &&
        selected_resolution.load(std::memory_order_relaxed) == 0) {
      return 0;
    }
    isolated_pending = true;  // the render runs after the slice, from this pc
    return 1;
  }
  isolated_skip_capture = false;
  // A scene end counts only when pictures are waiting; the next frame start then commits them.
  if (pc == 0x0800D53E && !isolated_pending_rgb.empty()) isolated_scene_finished = true;
  return 0;
}

}  // namespace

void install_native_ground_cache_filter() {
  RuntimeInstructionFilter f{};
  f.owner = native_ground_cache;
  for (const uint32_t pc : kHookPcs) {
    // The filter has 256 bits indexed by pc bits 1 to 8: 0x0800D3D4 gives 234, which is bit 42 of
    // word 3. Addresses 512 bytes apart share a bit, so the hook still has to compare the full pc.
    const uint32_t bit = (pc >> 1) & 255u;
    f.bits[bit >> 6] |= uint64_t{1} << (bit & 63u);
  }
  // The cycle profile counts at every pc; a skipped entry waits for the
  // next pc, whichever it is, to be armed again.
  f.all = cycle_profile_enabled() || (isolated_skip_capture && !isolated_busy);
  g_runtime_native_instruction_filter = f;
}

int native_ground_cache(uint32_t pc) {
  if (isolated_enabled() && !isolated_busy) {  // the live game
    const int answer = live_scene_hook(pc);
    // Set after the call because live_scene_hook changes the flag: while it is up the hook must
    // see the very next pc.
    g_runtime_native_instruction_filter.all = isolated_skip_capture || cycle_profile_enabled();
    return answer;
  }
  g_runtime_native_instruction_filter.all = cycle_profile_enabled();
  if (pc == 0x0800D3D4) {
    // Bit 0x100 stays up between the two scene addresses, the same stretch that
    // profile_scene_cycles measures.
    g_runtime_tick_adjust_state |= 0x100;
  } else if (pc == 0x0800D53A) {
    g_runtime_tick_adjust_state &= ~0x100u;
  }
  profile_scene_cycles(pc);
  if (hd_scene != nullptr && camera_bus != nullptr && isolated_busy) {
    if ((pc == 0x08012804 || pc == 0x08014A76) && SpriteSceneCapture::enabled() && thumb()) {
      capture_sprites(pc, *camera_bus, hd_scene->sprites);
    }
    // After one failed command the rest of the scene is left out, since a picture lacking a
    // command would be wrong.
    if (pc == 0x0800DBD4 && !hd_scene->capture_failed) {
      try {
        draw_hd_command(*hd_scene, *camera_bus);
      } catch (const std::exception& e) {
        // The game draws the command itself; the frame has no HD capture.
        hd_scene->capture_failed = true;
        // Only the first four failures are printed, but the count goes on.
        if (++hd_failures <= 4) std::fprintf(stderr, "hd_scene: %s\n", e.what());
      }
    }
  }
  if (scene_command_capture != nullptr && camera_bus != nullptr) {
    try {
      scene_command_capture->capture(pc, *camera_bus);
    } catch (const std::exception&) {
      scene_command_capture->truncated = true;  // out of memory: the trace misses this one
    }
  }
  // The replacements come last, so the captures above have seen the pc before R15 moves.
  if (pc == 0x030006F0 && camera_bus != nullptr) return native_rectangle_raster(*camera_bus);
  if (pc == 0x08010712 && camera_bus != nullptr) return native_ground_window(*camera_bus);
  return 0;
}
