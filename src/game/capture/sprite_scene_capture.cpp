/*
 * Compares what was captured for each of the 128 sprite slots with the OAM as it stands now, and
 * hands the result on as poses or as a binary record. finalize does the comparison and refreshes
 * the slot words; poses and write both run it first, so they read current attributes. A slot
 * counts as mapped only when the low three bits of word 27 are all set.
 */
#include "game/capture/sprite_scene_capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/render/renderer_state.h"
#include "gba/bus.h"
#include "runtime/env_switch.h"

namespace {

uint16_t oam16(const gba::GbaBus& bus, size_t at) { return uint16_t(bus.oam[at] | bus.oam[at + 1] << 8); }

// Bit 9 hides a sprite only while bit 8 is clear; with bit 8 set it doubles the affine drawing
// area. So 0x200 is hidden and 0x300 is not.
bool hidden(uint32_t a0) { return (a0 & 0x200) && !(a0 & 0x100); }

// Takes visible sprites of priority 3, without the window mode that bit 11 selects. Refusing shape
// 3 also keeps the shape index inside the three rows of kSizes.
bool world_sprite(uint32_t a0, uint32_t a2) {
  return (a0 >> 14) != 3 && !hidden(a0) && !(a0 & 0x800) && ((a2 >> 10) & 3) == 3;
}

// Indexed by shape, then size, giving width and height: shape 1 with size 2 is 32 by 16.
constexpr uint8_t kSizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace

bool SpriteSceneCapture::enabled() {
  // Evaluated once; later changes to the environment have no effect.
  static const bool on = korvane::env::non_empty("VELT_SPRITE_CAPTURE_DIR") || temporal_scene_enabled();
  return on;
}

uint32_t capture_record_limit(const char* value) {
  if (value == nullptr) return 120;
  // Zero, negative numbers and text that is no number all give 1, and 900 gives 512.
  const int n = std::atoi(value);
  return n < 2 ? 1 : (n > 512 ? 512 : uint32_t(n));
}

uint64_t SpriteSceneCapture::finalize(gba::GbaBus& bus) {
  uint64_t world = 0, mapped = 0;
  for (uint32_t i = 0; i < 128; ++i) {
    Record& r = slots[i];
    const uint32_t a0 = oam16(bus, 8 * i), a1 = oam16(bus, 8 * i + 2), a2 = oam16(bus, 8 * i + 4);
    r[0] = i;
    if (r[1] != 0 && r[16] == a0 && r[17] == a1 && r[18] == a2) {
      r[27] |= 4;
    } else {
      // Another sprite has taken the slot, so its actor is dropped. A repeated call finds equal
      // attributes and sets bit 2, but the cleared bit 0 still keeps the slot unmapped.
      r[2] = 0;
      r[27] &= ~1u;
    }
    r[16] = a0;
    r[17] = a1;
    r[18] = a2;
    // Each affine group spans 32 bytes with its four parameters at +6, +14, +22 and +30; group 2
    // is read at 70, 78, 86 and 94. They mean something only for affine sprites, so poses ignores
    // them otherwise.
    const size_t group = 32 * ((a1 >> 9) & 31);
    for (uint32_t k = 0; k < 4; ++k) r[19 + k] = uint32_t(int32_t(int16_t(oam16(bus, group + 6 + 8 * k))));
    // Positions wrap at the screen's edge: x 496 is -16, and y 250 is -6.
    r[23] = uint32_t((a1 & 0x100) ? int32_t(a1 & 0x1FF) - 512 : int32_t(a1 & 0x1FF));
    r[24] = uint32_t((a0 & 0xFF) >= 160 ? int32_t(a0 & 0xFF) - 256 : int32_t(a0 & 0xFF));
    if (world_sprite(a0, a2)) {
      ++world;
      if ((r[27] & 7) == 7) ++mapped;
    }
  }
  return world << 32 | mapped;
}

std::vector<velt::ActorPose> SpriteSceneCapture::poses(gba::GbaBus& bus) {
  finalize(bus);
  std::vector<velt::ActorPose> out;
  for (const Record& r : slots) {
    const uint32_t a0 = r[16], a1 = r[17], a2 = r[18];
    if (r[0] >= 128 || (r[27] & 7) != 7 || r[2] == 0 || r[3] == 0 || !world_sprite(a0, a2)) continue;
    double w = kSizes[a0 >> 14][a1 >> 14][0], h = kSizes[a0 >> 14][a1 >> 14][1];
    const bool affine = a0 & 0x100;
    // The doubled area moves the centre: a sprite 32 wide at x 10 has it at 42 instead of 26.
    if (affine && (a0 & 0x200)) {
      w *= 2;
      h *= 2;
    }
    const int x = (a1 & 0x1FF) > 255 ? int(a1 & 0x1FF) - 512 : int(a1 & 0x1FF);
    const int y = (a0 & 0xFF) > 159 ? int(a0 & 0xFF) - 256 : int(a0 & 0xFF);
    velt::ActorPose p;
    p.key = {r[2], r[3], r[5]};
    p.slot = r[0];
    p.attr0 = uint16_t(a0);
    p.attr1 = uint16_t(a1);
    p.attr2 = uint16_t(a2);
    p.center_x = x + w / 2;
    p.center_y = y + h / 2;
    // The words hold sign-extended values, and the cast brings the sign back. Sprites without
    // affine keep the pose's default identity matrix.
    if (affine) {
      p.pa = int32_t(r[19]);
      p.pb = int32_t(r[20]);
      p.pc = int32_t(r[21]);
      p.pd = int32_t(r[22]);
    }
    p.valid = true;
    out.push_back(p);
  }
  return out;
}

void SpriteSceneCapture::write(gba::GbaBus& bus, uint64_t frame_id, uint32_t width, uint32_t height) {
  // Static, so all capture objects share one file and one scene count. A failed open does not
  // raise the count, and the next call tries again.
  static FILE* file = nullptr;
  static uint32_t scene = 0;
  static const uint32_t limit = capture_record_limit(korvane::env::value("VELT_SPRITE_CAPTURE_LIMIT"));
  const char* dir = korvane::env::value("VELT_SPRITE_CAPTURE_DIR");
  if (dir == nullptr || dir[0] == '\0' || scene >= limit) return;
  if (file == nullptr) {
    file = std::fopen((std::string(dir) + "/sprite-scenes.bin").c_str(), "wb");
    if (file == nullptr) {
      std::fputs("sprite_scene_error: open failed\n", stderr);
      return;
    }
  }
  const uint64_t counts = finalize(bus);
  const uint32_t n = ++scene;
  std::vector<uint8_t> head(64, 0);
  head[0] = 'V', head[1] = 'L', head[2] = 'S', head[3] = 'P';
  const uint32_t fields[] = {1, n, 128};
  for (size_t k = 0; k < 3; ++k) put(head, 4 + 4 * k, fields[k], 4);
  put(head, 16, frame_id, 8);
  // These ten words start at 24, behind the 8-byte frame id at 16, and end exactly at the header's
  // 64 bytes.
  const uint32_t rest[] = {width, height, 128, 0x18000, 0x400, 0x400, 0x400, projected, commits, invalid};
  for (size_t k = 0; k < 10; ++k) put(head, 24 + 4 * k, rest[k], 4);
  std::vector<uint8_t> records(128 * 128);
  for (size_t s = 0; s < 128; ++s) {
    for (size_t w = 0; w < 32; ++w) put(records, 128 * s + 4 * w, slots[s][w], 4);
  }
  // The chain stops at the first short write, so nothing more of this record follows a failed
  // part.
  const bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                  std::fwrite(records.data(), 1, records.size(), file) == records.size() &&
                  std::fwrite(bus.vram, 1, sizeof bus.vram, file) == sizeof bus.vram &&
                  std::fwrite(bus.palette, 1, sizeof bus.palette, file) == sizeof bus.palette &&
                  std::fwrite(bus.oam, 1, sizeof bus.oam, file) == sizeof bus.oam &&
                  std::fwrite(bus.io.regs, 1, sizeof bus.io.regs, file) == sizeof bus.io.regs &&
                  std::fflush(file) == 0;
  if (!ok) std::fputs("sprite_scene_error: write failed\n", stderr);
  if (n <= 4) {
    std::fprintf(stderr, "sprite_scene: n=%u projected=%u commits=%u world=%u mapped=%u invalid=%u\n", n, projected,
                 commits, uint32_t(counts >> 32), uint32_t(counts), invalid);
  }
}
