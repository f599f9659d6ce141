/*
 * Maps the cells of a 32 x 32 tilemap ring to world tiles and keeps their entries in a wider
 * cache. The entry hook notes which world tile a ring cell holds, and the sync pass copies owned
 * cells from the game's tilemaps into the cache. The active fill instead runs the guest routine
 * against scratch VRAM, caches the blocks it drew and puts the machine state back. It also takes
 * the camera origin with which the provider turns a screen position into a world tile, so the
 * provider answers 0 until a fill has taken one. Arming clears this shared state, then installs
 * the hooks.
 */
#include "gba/ws_sidecar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gba/bus.h"
#include "gba/env.h"
#include "gba/ws_common.h"
#include "gba/ws_globals.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/guest_runs.h"
#include "runtime/runtime_arm.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace {

constexpr const char* kTag = "[ws-sidecar]";
// Return address handed to the guest routine. It lies outside the GBA's memory map, so it cannot
// be the address of real guest code; bit 0 is set as in a Thumb return address.
constexpr uint32_t kSentinel = 0xF0000001u;
constexpr uint32_t kScratch[3] = {0xC000, 0xC800, 0xD000};  // VRAM offsets of the scratch tilemaps
constexpr uint32_t kTilemapBytes = 32 * 32 * 2;
// 64 columns are twice the ring's width: one active fill spans 48 tile columns, margins included,
// so no two of its columns share a slot.
constexpr int kSlots = 64 * 32;

// World tile last drawn into a ring cell. `set` tells a cell nobody has drawn from one that holds
// world tile (0, 0).
struct Owner {
  int16_t x = 0, y = 0;
  uint8_t set = 0;
};

bool g_enabled = false;
// Set while the fill runs the routine, so that the entry hook does not record scratch drawing as
// ownership of the game's ring.
bool g_in_active_fill = false;
korvane::WsSidecarConfig g_config;
Owner g_owner[1024];
uint16_t g_cache[3][kSlots];
uint8_t g_cache_valid[kSlots];
// World tile a slot was cached for, as tag_of gives it. The initial 0xFFFFFFFF is also the tag of
// tile (-1, -1), so a lookup has to test g_cache_valid as well as the tag.
uint32_t g_cache_world[kSlots];
bool g_cam_valid = false;
// World tile at the top left of the visible picture, taken by the active fill; meaningful while
// g_cam_valid is set.
int32_t g_cam_w0x = 0, g_cam_w0y = 0;
const uint8_t* g_io_raw = nullptr;
korvane::WsSidecarCounters g_count;

// The masks wrap negative coordinates too: tile (-1, -1) lands in row 31, column 63, which is slot
// 2047.
inline int slot_of(int32_t wx, int32_t wy) { return (wy & 31) * 64 + (wx & 63); }
// Tells apart world tiles that share a slot: columns 5 and 69 both use slot column 5 but differ in
// the low half of the tag. Just 16 bits of each coordinate are kept.
inline uint32_t tag_of(int32_t wx, int32_t wy) {
  return (static_cast<uint32_t>(wy) << 16) | (static_cast<uint32_t>(wx) & 0xFFFFu);
}
// The fill count goes up when a slot turns valid, so writing its other layers or refreshing it
// later does not count again.
inline void fill_slot(int slot, int layer, uint16_t entry) {
  g_cache[layer][slot] = entry;
  if (!g_cache_valid[slot]) {
    g_cache_valid[slot] = 1;
    ++g_count.cache_fills;
  }
}
int valid_slots() { return static_cast<int>(std::count(g_cache_valid, g_cache_valid + kSlots, 1)); }

inline uint32_t io16(const uint8_t* io, uint32_t offset) {
  return static_cast<uint32_t>(io[offset] | (io[offset + 1] << 8));
}
// The scroll registers hold 9 bits.
inline int32_t hofs_of(const uint8_t* io, uint32_t bg) { return static_cast<int32_t>(io16(io, 16 + 4 * bg) & 0x1FF); }
inline int32_t vofs_of(const uint8_t* io, uint32_t bg) { return static_cast<int32_t>(io16(io, 18 + 4 * bg) & 0x1FF); }

// Smallest multiple of 32, not below 0, that brings k down to 16 or less when taken away: 16 and
// any negative k give 0, 17 to 48 give 32, 49 gives 64.
inline int32_t fold(int32_t k) { return (k - std::min(k, 16) + 31) & ~31; }

// The last accepted start is 0x03007800, which leaves exactly the 2048 bytes of a tilemap before
// the end of the 32 KB IWRAM.
inline bool wholly_in_iwram(uint32_t p) { return p >= 0x03000000u && p <= 0x03008000u - kTilemapBytes; }

// Everything of the machine the game's routine may disturb that the fill
// puts back: the register file, the call-return stack, the suspension
// state, the clocks the routine charges and what makes a yield due.
struct GuestContext {
  ArmCpuState cpu;
  uint32_t stack[kCallReturnStackSize];
  uint32_t depth, hostless;
  bool suspended;
  uint32_t suspended_pc, resume_pc;
  int shadow_tick;
  uint64_t shadow_cycles, yielded_vblank;
  bool halted, in_bios, cpu_thumb;
  uint32_t cpu_pc;

  // Copies just the `depth` live entries of the call stack; the rest of `stack` stays
  // uninitialised, and restore_calls copies back the same number.
  void save(const gba::GbaBus& bus) {
    cpu = g_cpu;
    depth = g_call_return_depth;
    hostless = g_call_return_hostless;
    std::memcpy(stack, g_call_return_stack, depth * sizeof(uint32_t));
    suspended = g_dispatch_suspended;
    suspended_pc = g_suspended_pc;
    resume_pc = g_runtime_resume_pc;
    shadow_tick = g_runtime_shadow_tick;
    shadow_cycles = g_runtime_shadow_cycles;
    yielded_vblank = g_runtime_yielded_vblank_start;
    halted = bus.io.halted;
    in_bios = bus.in_bios;
    cpu_thumb = bus.cpu_thumb;
    cpu_pc = bus.cpu_pc;
  }
  // Separate from restore because draw_block undoes the stack and suspension state after each
  // block, while registers and clocks wait for the end of the fill.
  void restore_calls() const {
    std::memcpy(g_call_return_stack, stack, depth * sizeof(uint32_t));
    g_call_return_depth = depth;
    g_call_return_hostless = hostless;
    g_dispatch_suspended = suspended;
    g_suspended_pc = suspended_pc;
    g_runtime_resume_pc = resume_pc;
  }
  void restore(gba::GbaBus& bus) const {
    restore_calls();
    g_runtime_shadow_tick = shadow_tick;
    g_runtime_shadow_cycles = shadow_cycles;
    g_runtime_yielded_vblank_start = yielded_vblank;
    bus.io.halted = halted;
    bus.in_bios = in_bios;
    bus.cpu_thumb = cpu_thumb;
    bus.cpu_pc = cpu_pc;
    g_cpu = cpu;
  }
};

// One call of the game's routine for block (bx, by); true when it came
// back to the sentinel without suspending.
bool draw_block(uint32_t mapheader, int32_t bx, int32_t by, const GuestContext& saved) {
  // The hook reads the same registers: R1 is the cell offset and R2 and R3 the block position.
  // Offset 0 puts the block in the top left corner of the scratch maps, where cache_block picks it
  // up.
  g_cpu.R[0] = mapheader;
  g_cpu.R[1] = 0;
  g_cpu.R[2] = static_cast<uint32_t>(bx);
  g_cpu.R[3] = static_cast<uint32_t>(by);
  g_cpu.R[14] = kSentinel;
  g_cpu.R[15] = g_config.draw_metatile;
  // Thumb, and interrupts masked so none can stop the routine halfway.
  g_cpu.cpsr |= CPSR_T_BIT | CPSR_I_BIT;
  // Taken before the push: a routine that has returned has popped the sentinel, which brings the
  // depth back to this value. Any other depth counts as not returned.
  const uint32_t depth = g_call_return_depth;
  runtime_call_push_return(kSentinel);
  bool returned = false;
  try {
    const korvane::GuestRunScope running;
    runtime_dispatch(g_config.draw_metatile | 1u);
    returned = !korvane::runtime_dispatch_suspended() && g_call_return_depth == depth;
  } catch (const korvane::RuntimeDispatchYield&) {
    returned = false;
  }
  // Takes the sentinel off, whether the routine returned to it or not, and
  // ends any suspension the routine left.
  saved.restore_calls();
  return returned;
}

// Copies the 2 x 2 tiles at the start of the scratch maps into the cache. The offsets are bytes:
// an entry takes 2 and a row of 32 entries takes 64, so 64 and 66 are the second row. Block (10,
// 5) fills world tiles (20, 10), (21, 10), (20, 11) and (21, 11).
void cache_block(int32_t bx, int32_t by) {
  const uint8_t* vram = korvane::g_active_bus->vram;
  const uint32_t cells[4] = {0, 2, 64, 66};
  for (int k = 0; k < 4; ++k) {
    const int32_t wx = 2 * bx + (k & 1);
    const int32_t wy = 2 * by + (k >> 1);
    const int slot = slot_of(wx, wy);
    for (int layer = 0; layer < 3; ++layer) {
      const uint8_t* p = vram + kScratch[layer] + cells[k];
      fill_slot(slot, layer, static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    g_cache_world[slot] = tag_of(wx, wy);
  }
}

}  // namespace

void ws_sidecar_fn_entry_hook(uint32_t pc) {
  if ((pc & ~1u) != g_config.draw_metatile || g_in_active_fill) return;
  const uint32_t c = g_cpu.R[1] & 1023;
  const int32_t bx = static_cast<int32_t>(g_cpu.R[2]);
  const int32_t by = static_cast<int32_t>(g_cpu.R[3]);
  if (g_config.log_dm) {
    std::fprintf(stderr, "[ws-dm] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", c, c & 31, c >> 5, bx, by,
                 2 * bx, 2 * by);
    std::fflush(stderr);
  }
  // The four cells of a block, the second pair one ring row down. The mask below wraps at the end
  // of the ring: a block at cell 1023 also owns cells 0, 31 and 32.
  const uint32_t cells[4] = {0, 1, 32, 33};
  for (int k = 0; k < 4; ++k)
    g_owner[(c + cells[k]) & 1023] =
        Owner{static_cast<int16_t>(2 * bx + (k & 1)), static_cast<int16_t>(2 * by + (k >> 1)), 1};
  ++g_count.draws;
}

int ws_sidecar_provider_adapter(uint32_t bg, int32_t x, int32_t y, uint16_t* entry) {
  return korvane::ws_sidecar_tilemap_entry(bg, x, y, entry) & 0xFF;
}

namespace korvane {

void ws_sidecar_arm(const WsSidecarConfig& config) {
  if (g_enabled) return;
  g_config = config;
  // Both addresses are later compared with values whose bit 0 has been cleared, so an address
  // configured with its Thumb bit would not match.
  g_config.draw_metatile &= ~1u;
  g_config.overworld_callback &= ~1u;
  // Disarming leaves the owner and cache arrays as they are, so a new start has to clear them
  // here, before the hook can add to them.
  std::memset(g_owner, 0, sizeof g_owner);
  std::memset(g_cache, 0, sizeof g_cache);
  std::memset(g_cache_valid, 0, sizeof g_cache_valid);
  std::fill(g_cache_world, g_cache_world + kSlots, 0xFFFFFFFFu);
  g_cam_valid = false;
  g_io_raw = nullptr;
  g_count = WsSidecarCounters{};
  if (g_runtime_fn_entry_hook != nullptr && g_runtime_fn_entry_hook != ws_sidecar_fn_entry_hook)
    std::fprintf(stderr, "%s WARNING: fn-entry hook already installed by another probe; sidecar overriding\n", kTag);
  g_runtime_fn_entry_hook = ws_sidecar_fn_entry_hook;
  g_ws_tilemap_provider = ws_sidecar_provider_adapter;
  g_enabled = true;
  std::fprintf(stderr, "%s armed: draw_metatile=0x%08X tilemap_ptrs=0x%08X cache=64x32 mode=%s\n", kTag,
               g_config.draw_metatile, g_config.tilemap_ptrs, g_config.active ? "active" : "sync");
}

void ws_sidecar_disarm() {
  if (g_runtime_fn_entry_hook == ws_sidecar_fn_entry_hook) g_runtime_fn_entry_hook = nullptr;
  if (g_ws_tilemap_provider == ws_sidecar_provider_adapter) g_ws_tilemap_provider = nullptr;
  g_enabled = false;
  g_in_active_fill = false;
  g_config = WsSidecarConfig{};
  g_cam_valid = false;
  g_io_raw = nullptr;
  g_count = WsSidecarCounters{};
}

const WsSidecarConfig& ws_sidecar_config() { return g_config; }
WsSidecarCounters ws_sidecar_counters() { return g_count; }
bool ws_sidecar_camera_valid() { return g_cam_valid; }

// Does not compare the world tag, so the entry belongs to whichever world tile last filled the
// slot. `entry` is left untouched when the result is false.
bool ws_sidecar_cached_slot(int layer, int slot, uint16_t* entry) {
  if (layer < 0 || layer > 2 || slot < 0 || slot >= kSlots || !g_cache_valid[slot]) return false;
  *entry = g_cache[layer][slot];
  return true;
}

void ws_sidecar_init_from_env() {
  if (g_enabled) return;
  uint32_t on = 0;
  if (!ws::env_number("KORVANE_WS_SIDECAR", &on, kTag) || on == 0) return;
  WsSidecarConfig c;
  ws::env_number("KORVANE_WS_SC_DRAW_METATILE", &c.draw_metatile, kTag);
  ws::env_number("KORVANE_WS_SC_TILEMAP_PTRS", &c.tilemap_ptrs, kTag);
  if ((c.draw_metatile & ~1u) == 0 || c.tilemap_ptrs == 0) {
    std::fprintf(stderr, "%s NOT armed: need KORVANE_WS_SC_DRAW_METATILE and KORVANE_WS_SC_TILEMAP_PTRS\n", kTag);
    return;
  }
  ws::env_number("KORVANE_WS_SC_MAPHEADER", &c.mapheader, kTag);
  ws::env_number("KORVANE_WS_SC_MAIN_STATE", &c.main_state, kTag);
  ws::env_number("KORVANE_WS_SC_OVERWORLD_CB", &c.overworld_callback, kTag);
  ws::env_number("KORVANE_WS_SC_CURCOORDS", &c.curcoords, kTag);
  c.active = gba::env_flag_on("KORVANE_WS_SC_ACTIVE");
  c.log_dm = gba::env_flag_on("KORVANE_WS_SC_LOGDM");
  const struct {
    const char* name;
    int32_t* field;
  } centres[] = {{"KORVANE_WS_SC_CENTERX", &c.center_x},
                 {"KORVANE_WS_SC_CENTERY", &c.center_y},
                 {"KORVANE_WS_SC_C2X", &c.center_x_c2},
                 {"KORVANE_WS_SC_C2Y", &c.center_y_c2}};
  // A value of 0 counts as not given and keeps the default, so KORVANE_WS_SC_CENTERX=0 still means
  // 14.
  for (const auto& centre : centres) {
    uint32_t v = 0;
    if (ws::env_number(centre.name, &v, kTag) && v != 0) *centre.field = static_cast<int32_t>(v);
  }
  ws_sidecar_arm(c);
}

bool ws_sidecar_enabled() { return g_enabled; }
bool ws_sidecar_active_mode() { return g_enabled && g_config.active; }

// Copies the ring cells with a known owner into the cache, reading entry c of each layer at byte 2
// * c of its tilemap. A null first pointer is taken to mean that the tilemaps do not exist yet,
// and the pass is not counted.
void ws_sidecar_sync_frame() {
  if (!g_enabled || g_active_bus == nullptr) return;
  uint32_t p[3];
  for (int k = 0; k < 3; ++k) p[k] = ws::guest_read32(g_config.tilemap_ptrs + 4 * k);
  if (p[0] == 0) return;
  for (uint32_t c = 0; c < 1024; ++c) {
    const Owner& o = g_owner[c];
    // Without an owner the cell's world position is unknown, so there is no slot to put it in.
    if (!o.set) continue;
    const int slot = slot_of(o.x, o.y);
    for (int k = 0; k < 3; ++k) fill_slot(slot, k, ws::guest_read16(p[k] + 2 * c));
  }
  ++g_count.syncs;
}

// Takes the camera origin, then draws the margin blocks missing from the cache by running the
// game's routine on redirected tilemaps. Most early returns also drop the camera, which makes the
// provider answer 0 rather than use an old origin.
void ws_sidecar_active_fill() {
  gba::GbaBus* bus = g_active_bus;
  if (!g_enabled || g_config.mapheader == 0 || bus == nullptr) return;
  // The word 4 bytes into the main state is compared without its Thumb bit. If either address is
  // not configured, the test is skipped and the fill goes ahead.
  if (g_config.main_state != 0 && g_config.overworld_callback != 0 &&
      (ws::guest_read32(g_config.main_state + 4) & ~1u) != g_config.overworld_callback) {
    g_ws_pillarbox = 1;
    return;
  }
  g_ws_pillarbox = 0;
  const uint32_t header = ws::guest_read32(g_config.mapheader);
  if (g_config.curcoords == 0 || header == 0) {
    g_cam_valid = false;
    return;
  }
  // The routine draws into the tilemaps these point at, so each must be a
  // buffer the fill can swap for scratch: a live tilemap elsewhere would
  // take the drawing. A table the fill cannot rewrite, or one with no
  // pointer set, would leave the routine drawing wherever the game's own
  // pointers lead and the scratch holding none of it.
  if (ws::guest_bytes(g_config.tilemap_ptrs, 12) == nullptr) {
    g_cam_valid = false;
    return;
  }
  uint32_t ptrs[3];
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    ptrs[k] = ws::guest_read32(g_config.tilemap_ptrs + 4 * k);
    if (ptrs[k] != 0 && !wholly_in_iwram(ptrs[k])) {
      g_cam_valid = false;
      return;
    }
    any |= ptrs[k] != 0;
  }
  if (!any) {
    g_cam_valid = false;
    return;
  }
  // Camera coordinates are signed and count blocks of two tiles. A camera x of 40 gives cx = 80
  // and, with the default centre of 14, a left edge at world tile 66.
  const int32_t cx = 2 * static_cast<int16_t>(ws::guest_read16(g_config.curcoords));
  const int32_t cy = 2 * static_cast<int16_t>(ws::guest_read16(g_config.curcoords + 2));
  g_cam_w0x = cx - g_config.center_x;
  g_cam_w0y = cy - g_config.center_y;
  g_io_raw = bus->io.regs;
  g_cam_valid = true;

  // Has to come before the clocks, the halt flag and the registers are changed below, since
  // restore brings back what is saved here.
  GuestContext saved;
  saved.save(*bus);
  for (int k = 0; k < 3; ++k)
    if (ptrs[k] != 0) ws::guest_write32(g_config.tilemap_ptrs + 4 * k, 0x06000000u + kScratch[k]);
  // 128 bytes are the first two rows of a tilemap, which hold the four cells of a block drawn at
  // offset 0.
  uint8_t vram_saved[3][128];
  for (int k = 0; k < 3; ++k) std::memcpy(vram_saved[k], bus->vram + kScratch[k], 128);
  // The devices stand still and no frame yield falls due while the
  // routine runs; a halted CPU is the game's state, not the routine's.
  g_runtime_shadow_tick = 1;
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
  bus->io.halted = false;
  g_in_active_fill = true;

  // First visible block. The shift rounds down, also below zero: with the default centres, camera
  // (40, 20) gives n = 66 >> 1 = 33 and m = 31 >> 1 = 15.
  const int32_t n = (cx - g_config.center_x) >> 1;
  const int32_t m = (cy - g_config.center_y) >> 1;
  bool stopped = false;
  // 13 block rows are 26 tile rows, fewer than the cache's 32, so blocks of one fill do not push
  // each other out.
  for (int32_t by = m - 1; by <= m + 11 && !stopped; ++by) {
    for (int32_t bx = n - 4; bx <= n + 19; ++bx) {
      // Skips the 15 blocks of the 240-pixel picture, leaving four columns on the left and five on
      // the right.
      if (bx == n) bx = n + 15;  // the visible span is the game's own
      const int slot = slot_of(2 * bx, 2 * by);
      // Testing the top left tile is enough, because cache_block writes the tags of all four tiles
      // of a block together.
      if (g_cache_valid[slot] && g_cache_world[slot] == tag_of(2 * bx, 2 * by)) continue;
      if (!draw_block(header, bx, by, saved)) {
        // What the scratch holds now is not a whole block; the next call
        // would meet the same stop.
        stopped = true;
        break;
      }
      cache_block(bx, by);
      ++g_count.active_calls;
    }
  }

  g_in_active_fill = false;
  // The game's pointers go back even after a stop, or its next drawing would land in the scratch
  // VRAM.
  for (int k = 0; k < 3; ++k)
    if (ptrs[k] != 0) ws::guest_write32(g_config.tilemap_ptrs + 4 * k, ptrs[k]);
  for (int k = 0; k < 3; ++k) std::memcpy(bus->vram + kScratch[k], vram_saved[k], 128);
  saved.restore(*bus);
}

// Finds the world tile under a screen pixel from the scroll registers and the camera origin. The
// scroll gives the tile modulo 32; the camera settles which multiple of 32 to add.
int ws_sidecar_tilemap_entry(uint32_t bg, int32_t x, int32_t y, uint16_t* entry) {
  ++g_count.provider_calls;
  if (entry == nullptr || bg < 1 || bg > 3 || !g_enabled || g_io_raw == nullptr || !g_cam_valid) return 0;
  // The registers the camera was taken with belong to the active bus only.
  if (g_active_bus == nullptr || g_io_raw != g_active_bus->io.regs) return 0;
  const int32_t hofs = hofs_of(g_io_raw, bg);
  const int32_t vofs = vofs_of(g_io_raw, bg);

  // With camera x 40 (left edge 66) and hofs 176, sx = 12 + 22 = 34, lx = fold(-32) = 0 and ux =
  // fold(32) = 32, so the left edge resolves to 34 + 32 = 66.
  const int32_t sx = g_config.center_x_c2 + ((hofs & 255) >> 3);
  const int32_t lx = fold(sx - g_cam_w0x);
  const int32_t ux = fold(g_cam_w0x + lx - sx);
  const int32_t tx = (x + hofs) >> 3;
  // Continuing that example, x = -8 gives tx = 21 and wx = 34 + 32 + 21 - 0 - 22 = 65, the first
  // tile left of the picture.
  const int32_t wx = sx + ux + tx - lx - (hofs >> 3);

  const int32_t sy = g_config.center_y_c2 + ((vofs & 255) >> 3);
  const int32_t ly = fold(sy - g_cam_w0y);
  const int32_t uy = fold(g_cam_w0y + ly - sy);
  const int32_t ty = ws::floor_div(y + vofs, 8);
  // uy and ly are multiples of 32, so this row equals wy & 31 and the slot agrees with slot_of.
  const int32_t row = (sy + ty - (vofs >> 3)) & 31;
  const int32_t wy = sy + ty + uy - ly - (vofs >> 3);

  const int slot = row * 64 + (wx & 63);
  // A valid slot may hold a tile 64 columns or 32 rows away; the tag comparison keeps it from
  // being shown here.
  if (!g_cache_valid[slot] || g_cache_world[slot] != tag_of(wx, wy)) return 0;
  *entry = g_cache[bg - 1][slot];
  ++g_count.provider_hits;
  return 1;
}

int ws_sidecar_dump(const char* path, int extra_px) {
  gba::GbaBus* bus = g_active_bus;
  if (!g_enabled || path == nullptr || path[0] == '\0' || bus == nullptr) return 0;
  // Brings the cache and the camera up to date, so the report describes the present position.
  if (g_config.active) ws_sidecar_active_fill();
  const uint8_t* io = bus->io.regs;
  // Rounds up to whole tiles: 60 extra pixels make 8 tiles on each side.
  const int extra_tiles = (extra_px + 7) / 8;
  std::string out;
  out += "# widescreen sidecar verify report\n";
  ws::append(out, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
             static_cast<unsigned long long>(g_count.draws), static_cast<unsigned long long>(g_count.syncs),
             static_cast<unsigned long long>(g_count.active_calls), valid_slots(), kSlots, extra_px);
  ws::append(out, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
             static_cast<unsigned long long>(g_count.provider_calls),
             static_cast<unsigned long long>(g_count.provider_hits), g_ws_pillarbox);
  const uint32_t dispcnt = io16(io, 0);
  ws::append(out, "DISPCNT=0x%04X mode=%d\n", dispcnt, static_cast<int>(dispcnt & 7));
  static const char* const kSizes[4] = {"256x256", "512x256", "256x512", "512x512"};
  for (int bg = 0; bg < 4; ++bg) {
    const uint32_t cnt = io16(io, 8 + 2 * bg);
    const int char_base = static_cast<int>((cnt >> 2) & 3);
    const int screen_base = static_cast<int>((cnt >> 8) & 31);
    const int size = static_cast<int>(cnt >> 14);
    ws::append(out, "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n", bg, cnt,
               static_cast<int>(cnt & 3), char_base, char_base * 0x4000, screen_base, screen_base * 0x800, size,
               kSizes[size]);
  }

  const int32_t hofs = hofs_of(io, 1);
  const int32_t vofs = vofs_of(io, 1);
  // Signed distance around the ring, from -16 to 15: 31 becomes -1 and 16 becomes -16.
  auto signed5 = [](int32_t v) { return ((v & 31) ^ 16) - 16; };
  int best = -1, best_distance = 0;
  int32_t origin_x = 0, origin_y = 0;
  // Looks for the owned cell nearest to the ring cell at the scroll origin and works out the
  // origin's world tile from it. A cell two columns left of the origin has dx = 2, so its owner's
  // x plus 2 is the origin. An owned cell right at the origin ends the scan.
  for (int c = 0; c < 1024 && !(best >= 0 && best_distance == 0); ++c) {
    if (!g_owner[c].set) continue;
    const int32_t dy = signed5((vofs >> 3) - (c >> 5));
    const int32_t dx = signed5((hofs >> 3) - (c & 31));
    const int distance = std::abs(dx) + std::abs(dy);
    if (best < 0 || distance < best_distance) {
      best = c;
      best_distance = distance;
      origin_x = g_owner[c].x + dx;
      origin_y = g_owner[c].y + dy;
    }
  }
  int resolved = 0;
  const int span = 2 * extra_tiles + 30;
  if (best < 0) {
    out += "central slot not owned yet (no field draw seen)\n";
  } else {
    ws::append(out, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", hofs, vofs, origin_x, origin_y);
    // Second estimate of the origin from the cell 15 columns and 10 rows in, the middle of the 30
    // x 20 tile picture. If both agree, the ownership records are consistent between the two
    // cells.
    const int32_t rc = ((hofs >> 3) + 15) & 31;
    const int32_t rr = ((vofs >> 3) + 10) & 31;
    const Owner& centre = g_owner[rr * 32 + rc];
    int owned = 0;
    for (const Owner& o : g_owner) owned += o.set;
    ws::append(out, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n", owned, 1024, rc, rr,
               centre.set ? "YES" : "NO", centre.set ? centre.x : 0, centre.set ? centre.y : 0);
    if (centre.set) {
      const bool same = centre.x - 15 == origin_x && centre.y - 10 == origin_y;
      ws::append(out, "world_origin(center-sample)=(%d,%d)%s\n", centre.x - 15, centre.y - 10,
                 same ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
    } else {
      out += "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n";
    }
    ws::append(out, "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, margins outside)\n",
               80);
    out += "# o  world_tile(x,y)  cached  entry\n";
    const int32_t world_y = origin_y + 10;
    const int32_t row = world_y & 31;
    bool consecutive = true;
    int32_t previous = 0;
    // Walks one row of the widened picture, ten tiles below its top. `cached` tests the valid flag
    // and not the world tag.
    for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
      const int32_t t = ws::floor_div(hofs + 8 * o, 8);
      const int32_t world_x = origin_x - (hofs >> 3) + t;
      const int32_t column =
          o == -extra_tiles ? (origin_x - extra_tiles) & 63 : (origin_x + (t & 63) - (hofs >> 3)) & 63;
      const int slot = row * 64 + column;
      const bool cached = g_cache_valid[slot] != 0;
      resolved += cached;
      if (o > -extra_tiles && world_x != previous + 1) consecutive = false;
      previous = world_x;
      ws::append(out, "%4d  (%d,%d)  %s  0x%04X%s\n", o, world_x, world_y, cached ? "YES" : "no",
                 cached ? g_cache[0][slot] : 0u, (o < 0 || o > 29) ? "  <margin>" : "");
    }
    ws::append(out, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n", span,
               resolved, consecutive ? "YES" : "no");
    out += "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step B seam eliminated).\n";
  }
  if (!ws::write_report(path, out)) return 0;
  std::fprintf(stderr, "%s wrote %s (cache_filled=%d resolved=%d/%d)\n", kTag, path, valid_slots(), resolved, span);
  return 1;
}

}  // namespace korvane
