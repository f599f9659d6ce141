// A run of the savestate cartridge as the run driver holds it (RunState),
// booted through the stand-in BIOS and sliced by the driver's own slice
// function, with a window seam that replays pump reports.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "app/run_state.h"
#include "app/state_slots.h"
#include "debug/save_state.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/sha1.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"
#include "runtime/self_heal.h"
#include "runtime/yield.h"
#include "selfheal/interpreter_only.h"
#include "selfheal/overlay_loader.h"

namespace state_run {

inline std::string cartridge(const std::string& name) { return std::string(KORVANE_CARTRIDGE_DIR) + "/" + name; }

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  const std::string text = app_test::read_text(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The cast to unsigned char matters because std::tolower is undefined for a negative char. The
// result is lowercase whichever case hex() returns.
inline std::string lower_sha1(const std::vector<uint8_t>& bytes) {
  std::string hex = gba::sha1(bytes.data(), bytes.size()).hex();
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// Pump reports in order (then empty ones); records what the run asked.
class ScriptedHost : public korvane::WindowedHost {
 public:
  // Hands out the queued reports one call at a time. Once the queue is empty each call gives a
  // default HostInput, so a run can go on past its script.
  korvane::HostInput pump() override {
    ++pumps;
    if (reports.empty()) return korvane::HostInput{};
    korvane::HostInput in = reports.front();
    reports.pop_front();
    return in;
  }
  // The guard is needed because calling an empty std::function throws.
  void present(const uint8_t* rgb) override {
    if (on_present) on_present(rgb);
  }
  void service_events() override {}
  // Answers at once instead of blocking: a test sets foreground to false to play a window that
  // must close while still in the background.
  bool wait_for_foreground() override {
    ++foreground_waits;
    return foreground;
  }
  int fullscreen() override { return 0; }
  void set_fullscreen(int) override {}
  void adjust_scale(int) override {}
  int volume() override { return 100; }
  void set_volume(int) override {}
  bool fps_readout() override { return false; }
  void set_fps_readout(bool) override {}
  bool pacer_engaged() override { return false; }
  void pacer_wait() override {}
  void pacer_reset() override {}
  void pacer_set_target_hz(double) override {}
  int presents_per_guest_frame(int) override { return 1; }

  std::deque<korvane::HostInput> reports;
  std::function<void(const uint8_t*)> on_present;
  int pumps = 0;
  int foreground_waits = 0;
  bool foreground = true;
};

// The run's game files live in `dir`: game.gba (the cartridge), game.sav.
class StateRun {
 public:
  // The run reads the caller's options object after construction too: tests change a field and
  // call set_up_rewind again. The object must therefore outlive this one, so never pass a
  // temporary.
  StateRun(const std::string& dir, const korvane::RunOptions& options) : run(options) {
    std::string error;
    // A constructor cannot use ASSERT, so the result is kept for the test to check before it runs
    // anything.
    bios_ok = run.bios.load_from_file(cartridge("standin_bios.bin"), "", &error);
    run.rom = read_bytes(cartridge("savestate.gba"));
    run.rom_sha1 = lower_sha1(run.rom);
    run.args.rom_path = dir + "/game.gba";
    run.args.save_path = dir + "/game.sav";
    run.args.frames = -1;
    run.bus = std::make_unique<gba::GbaBus>();
    run.ppu = std::make_unique<gba::GbaPpu>();
    run.bus->bios = &run.bios;
    run.bus->io.ppu = run.ppu.get();
    run.bus->io.bus = run.bus.get();
    run.bus->set_rom(run.rom.data(), run.rom.size());
    run.bus->save.configure_sram(32768);
    korvane::set_active_bus(run.bus.get());
    korvane::set_active_ppu(run.ppu.get());
    runtime_init(run.bus.get());
    korvane::test::start_loader_interpreter_only("ostrik_cache", run.rom_sha1, &run.bios);
    korvane::self_heal_reset();
    runtime_set_frame_present_hook({});
    // g_cpu is global, so whatever an earlier run left in the registers has to go before this one
    // boots.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0xD3;  // reset: Supervisor, ARM, interrupts masked
    korvane::set_up_rewind(run);
  }
  ~StateRun() {
    // The hooks go first because they may hold references to this run or its test. The members are
    // still alive in this body, so the bus outlasts runtime_shutdown.
    runtime_set_frame_present_hook({});
    runtime_set_host_service_hook({});
    korvane::overlay_loader_shutdown();
    runtime_shutdown();
    korvane::self_heal_reset();
  }
  // The bus and the active-bus globals hold raw pointers into this object, which a copy would
  // share.
  StateRun(const StateRun&) = delete;
  StateRun& operator=(const StateRun&) = delete;

  // A windowed run: the host service step pumps `host`.
  ScriptedHost& make_windowed() {
    // The run owns the host. The returned reference ends with the run, or with a second call,
    // which replaces the host.
    auto host = std::make_unique<ScriptedHost>();
    ScriptedHost* raw = host.get();
    run.host = std::move(host);
    run.windowed = true;
    return *raw;
  }
  uint64_t frame() const { return run.ppu->frame_count(); }
  // Returns at once when the frame count is already n or more.
  void run_to_frame(uint64_t n) {
    while (frame() < n) korvane::run_guest_slice(run);
  }
  // One host service step's duties with this report.
  void step(korvane::HostInput input) {
    // The capture comes first, so a rewind or slot load in the same step finds the history already
    // updated. Tests that want a rewind without a fresh capture call slot_and_rewind_step
    // directly.
    korvane::rewind_capture_step(run);
    if (input.entered_background || input.terminating) korvane::background_or_terminate_step(run, input);
    korvane::slot_and_rewind_step(run, input);
  }
  std::vector<uint8_t> image() {
    // Built from the same context as a slot save, so tests can compare it byte for byte with a
    // slot file.
    std::vector<uint8_t> out;
    korvane::debug::save_state_bytes(&out, korvane::state_context(run), nullptr);
    return out;
  }
  uint32_t iwram32(uint32_t address) const {
    // The mask folds the address into the 32 KB of IWRAM and aligns it to a word: 0x0300001E
    // becomes offset 0x001C.
    uint32_t v;
    std::memcpy(&v, run.bus->iwram + (address & 0x7FFCu), 4);
    return v;
  }

  korvane::RunState run;
  bool bios_ok = false;
};

}  // namespace state_run
