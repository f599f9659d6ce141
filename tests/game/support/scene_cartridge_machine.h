// The scene cartridge (tests/cartridges/scene) on a console as the run
// driver builds it, with whole-machine saves and loads and runs to a pc:
// for the tests and benchmarks of the native replacements.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "game/render/renderer_state.h"
#include "gba/sha1.h"
#include "runtime/boot_console.h"

namespace velt::test {

// The routines the hook replaces, and where they resume.
inline constexpr uint32_t kGroundEntry = 0x08010712, kGroundResume = 0x0801124C;
inline constexpr uint32_t kRectEntry = 0x030006F0, kRectResume = 0x030007B0;
// The cartridge's frame counter, camera and ground window (EWRAM offset).
inline constexpr uint32_t kSceneState = 0x22600;

// camera_bus is the machine's bus while it lives.
class SceneCartridgeMachine : public korvane::test::Console {
 public:
  SceneCartridgeMachine() : Console("scene", gba::BiosHleMode::Lle) {
    digest = gba::sha1(rom.data(), rom.size()).hex();
    for (char& c : digest) c = char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    camera_bus = &bus;
  }
  ~SceneCartridgeMachine() {
    camera_bus = nullptr;
    g_runtime_break_pc = 0;
  }
  korvane::debug::SnapshotContext context() {
    korvane::debug::SnapshotContext c;
    c.bus = &bus;
    c.ppu = &ppu;
    c.rom_sha1_hex = digest.c_str();
    c.counter_a = &counters[0];
    c.counter_b = &counters[1];
    c.counter_c = &counters[2];
    return c;
  }
  std::vector<uint8_t> save() {
    std::vector<uint8_t> out;
    std::string error;
    if (!korvane::debug::save_state_bytes(&out, context(), &error)) out.clear();
    return out;
  }
  bool load(const std::vector<uint8_t>& image) {
    std::string error;
    return korvane::debug::load_state_bytes(image.data(), image.size(), context(), &error);
  }
  // Slices until the guest stands at pc; false when `frames` frames pass first.
  bool run_to(uint32_t pc, uint64_t frames = 60) {
    g_runtime_break_pc = pc;
    const uint64_t end = g_runtime_vblank_starts + frames;
    do {
      slice();
    } while (g_cpu.R[15] != pc && g_runtime_vblank_starts < end);
    g_runtime_break_pc = 0;
    return g_cpu.R[15] == pc;
  }
  uint32_t ewram32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, bus.ewram + offset, 4);
    return v;
  }

  std::string digest;
  uint64_t counters[3] = {};
};

}  // namespace velt::test
