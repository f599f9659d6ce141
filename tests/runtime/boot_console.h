// A console as the run driver builds it, reset into the stand-in BIOS, with a
// small slice loop in place of the run driver's frame loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/bios_hle.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/rom_header.h"
#include "runtime/bus_bridge.h"
#include "runtime/call_return_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/scheduler.h"
#include "runtime/self_heal.h"
#include "runtime/yield.h"
#include "selfheal/interpreter_only.h"
#include "selfheal/overlay_loader.h"

namespace korvane::test {

// The cartridge reports through IWRAM: its verdict word sits here and, after a failure, the number
// of the failed check in the word above it.
inline constexpr uint32_t kMailbox = 0x03007E00u;
inline constexpr uint32_t kDetail = 0x03007E04u;
inline constexpr uint32_t kPass = 0x53534150u;
inline constexpr uint32_t kFail = 0x4C494146u;
inline constexpr uint32_t kFrameCycles = 280896;

// A file that cannot be opened gives an empty vector, not an error; the demo test skips itself on
// an empty rom.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The console as the run driver builds it, reset into the BIOS.
class Console {
 public:
  Console(const std::string& cartridge, gba::BiosHleMode mode) : rom(read_file(cart_path(cartridge + ".gba"))) {
    std::string error;
    bios_ok = bios.load_from_file(cart_path("standin_bios.bin"), "", &error);
    bus.bios = &bios;
    bus.set_rom(rom.data(), rom.size());
    bus.io.ppu = &ppu;
    bus.io.bus = &bus;
    // The active bus and PPU, like the counters and g_cpu below, are process-wide, so keep only
    // one Console alive at a time.
    korvane::set_active_bus(&bus);
    korvane::set_active_ppu(&ppu);
    runtime_init(&bus);
    korvane::test::start_loader_interpreter_only("ostrik_cache", "test", &bios);
    korvane::self_heal_reset();
    const gba::RomHeader header = gba::parse_rom(rom.data(), rom.size());
    korvane::self_heal_set_program_identity(header.title.c_str(), header.game_code.c_str(), "");
    gba::bios_hle_set_mode(mode);
    runtime_set_frame_present_hook({});
    // run_to_verdict compares this count with its frame limit directly, so it has to start from
    // zero for each console.
    g_runtime_vblank_starts = 0;
    g_runtime_yielded_vblank_start = 0;
    g_runtime_irq_entries = 0;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3;  // reset: Supervisor, ARM, interrupts masked
    g_cpu.R[15] = 0;
  }
  ~Console() {
    korvane::overlay_loader_shutdown();
    gba::bios_hle_set_mode(gba::BiosHleMode::Lle);
    runtime_set_frame_present_hook({});
    runtime_shutdown();
    korvane::set_active_ppu(nullptr);
    korvane::self_heal_reset();
    korvane::self_heal_set_program_identity(nullptr, nullptr, nullptr);
  }
  // The bus holds pointers to this object's own bios and ppu, which a copy would leave aimed at
  // the original.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  static std::string cart_path(const std::string& name) { return std::string(KORVANE_CARTRIDGE_DIR) + "/" + name; }

  // One slice: a halted CPU only advances the devices (at most a frame),
  // otherwise r15 is dispatched in return-yield mode.
  void slice() {
    ++slices;
    if (bus.io.halted) {
      ++halted_slices;
      uint32_t budget = kFrameCycles;
      while (budget > 0 && bus.io.halted) {
        uint32_t step = ppu.cycles_until_next_event();
        step = std::min(step, bus.io.cycles_until_next_timer_event());
        step = std::min(step, bus.audio.cycles_until_next_event());
        // A step of 0 or 0xFFFFFFFF becomes 1 so the loop still moves on. Any other step is capped
        // at the budget, so the subtraction cannot wrap: with 100 cycles left and an event 960
        // away, it ticks 100 and ends.
        step = step == 0 || step == 0xFFFFFFFFu ? 1u : std::min(step, budget);
        runtime_tick(step);
        budget -= step;
      }
      // Even if the CPU woke during the ticks, its code resumes only in the next slice.
      return;
    }
    korvane::runtime_mark_call_stack_hostless();
    korvane::runtime_set_return_yield(true);
    runtime_dispatch(g_cpu.R[15]);
    korvane::runtime_finish_legacy_irq_continuation();
  }

  uint32_t iwram32(uint32_t address) const {
    uint32_t v;
    // The mask keeps a word-aligned offset into the 32 KB array, so 0x03007E04 reads offset
    // 0x7E04. Copying from the array bypasses the bus and its observer.
    std::memcpy(&v, bus.iwram + (address & 0x7FFCu), 4);
    return v;
  }
  uint32_t verdict() const { return iwram32(kMailbox); }

  // Slices until the cartridge's verdict or `frames` frames.
  bool run_to_verdict(uint64_t frames) {
    // Both limits count from construction, not from this call. The slice limit, 38400 for 600
    // frames, ends a run whose VBlank count stops rising.
    while (g_runtime_vblank_starts < frames && slices < frames * 64) {
      slice();
      // True means either verdict, so callers still have to compare verdict() with kPass.
      if (verdict() == kPass || verdict() == kFail) return true;
    }
    return false;
  }
  void run_frames(uint64_t frames) {
    // Counted from the present frame, so it can follow run_to_verdict.
    const uint64_t end = g_runtime_vblank_starts + frames;
    while (g_runtime_vblank_starts < end) slice();
  }
  // Returns a copy, which can be compared after the console is gone.
  std::vector<uint8_t> frame() const {
    const uint8_t* p = ppu.presented_framebuffer();
    return {p, p + ppu.frame_bytes()};
  }

  // Members are destroyed in reverse order, so bios and rom outlive the bus that was given their
  // addresses.
  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  bool bios_ok = false;
  uint64_t slices = 0;
  uint64_t halted_slices = 0;
};

}  // namespace korvane::test
