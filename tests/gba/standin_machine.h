// A console for BIOS and cartridge tests: the stand-in BIOS, the console
// bus and the interpreter, stepped with the interrupt and halt behaviour of
// the hardware. While halted with nothing pending a VBlank is raised, so
// each halt stands for the time up to the next frame.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "runtime/interp_state.h"
#include "runtime/runtime_arm.h"

namespace standin_test {

constexpr uint32_t kRequestsSlot = 0x03007E20;
constexpr uint32_t kResultsSlot = 0x03007E24;
constexpr uint32_t kIrqCount = 0x03007E28;
constexpr uint32_t kWaitFlags = 0x03007FF8;
constexpr uint32_t kHandlerSlot = 0x03007FFC;
constexpr uint32_t kEnd = 0xFFFFFFFFu;
constexpr uint32_t kFromThumb = 0x100;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Request {
  uint32_t number, r[4];
};

struct Result {
  uint32_t r[4];
  uint32_t canaries[5];  // r8-r12 after the call
  uint32_t sp;
};

constexpr uint32_t kCanaries[5] = {0x88888888u, 0x99999999u, 0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};

class Machine {
 public:
  // Stops run() once this many halts have been taken (0: no limit).
  uint64_t stop_after_halts = 0;

  Machine() {
    std::string error;
    bios_ok = bios.load_from_file(std::string(KORVANE_CARTRIDGE_DIR) + "/standin_bios.bin", "", &error);
    bus.bios = &bios;
    s.cpsr.mode = armv4t::kModeSvc;
    s.cpsr.i = 1;
    s.cpsr.f = 1;
  }

  bool load_rom(const std::string& name) {
    rom = read_file(std::string(KORVANE_CARTRIDGE_DIR) + "/" + name + ".gba");
    if (rom.empty()) return false;
    bus.set_rom(rom.data(), rom.size());
    return true;
  }

  // Steps until `stop_pc` is about to run (after `skip` earlier arrivals),
  // the guest parks in "b .", or the step budget runs out.
  bool run(uint32_t stop_pc = 0xFFFFFFFFu, int skip = 0, uint64_t max_steps = 20'000'000) {
    for (uint64_t n = 0; n < max_steps; ++n) {
      if (bus.io.halted) {
        if (stop_after_halts && halts == stop_after_halts) return true;
        if (!bus.io.wake_line) bus.io.request_irq(gba::GbaIo::kIrqVBlank);
        bus.io.halted = false;
        ++halts;
      }
      if (bus.io.irq_line && !s.cpsr.i) {
        armv4t::Interpreter::enter_irq(s, s.R[15]);
        ++irqs;
      }
      const uint32_t pc = s.R[15];
      if (pc == stop_pc && skip-- == 0) return true;
      bus.in_bios = pc < 0x4000;
      bus.cpu_pc = pc;
      bus.cpu_thumb = s.thumb;
      armv4t::Instr in;
      if (s.thumb) {
        in = armv4t::ThumbDecoder::decode(bus.read16(pc), pc);
      } else {
        const uint32_t word = bus.read32(pc);
        if (word == 0xEAFFFFFEu) return parked = true;
        in = armv4t::ArmDecoder::decode(word, pc);
      }
      uint32_t cycles = 1;
      const armv4t::StepResult r = armv4t::Interpreter::step(s, bus, in, &cycles);
      if (r == armv4t::StepResult::Swi) {
        s.R[15] = pc + (in.thumb ? 2 : 4);
        armv4t::Interpreter::enter_swi(s, s.R[15], in.thumb);
        ++swis;
      } else if (r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented) {
        fault = std::string(armv4t::step_result_text(r)) + " at " + armv4t::format_ir(in);
        return false;
      }
    }
    fault = "step budget exhausted";
    return false;
  }

  // Runs the request list through the runner cartridge; false on a fault.
  bool call(const std::vector<Request>& requests, std::vector<Result>& results, uint32_t requests_at = 0x02030000,
            uint32_t results_at = 0x02038000) {
    uint32_t a = requests_at;
    for (const Request& q : requests) {
      bus.write32(a, q.number);
      for (int i = 0; i < 4; ++i) bus.write32(a + 4 + 4 * i, q.r[i]);
      a += 20;
    }
    bus.write32(a, kEnd);
    bus.write32(kRequestsSlot, requests_at);
    bus.write32(kResultsSlot, results_at);
    s.R[15] = 0;
    if (!run() || !parked) return false;
    results.resize(requests.size());
    for (size_t k = 0; k < requests.size(); ++k) {
      const uint32_t b = results_at + uint32_t(k) * 40;
      for (int i = 0; i < 4; ++i) results[k].r[i] = bus.read32(b + 4 * i);
      for (int i = 0; i < 5; ++i) results[k].canaries[i] = bus.read32(b + 16 + 4 * i);
      results[k].sp = bus.read32(b + 36);
    }
    return true;
  }

  ArmCpuState cpu() const {
    ArmCpuState out{};
    korvane::store_interp_into_arm_cpu(s, out);
    return out;
  }

  gba::GbaBios bios;
  gba::GbaBus bus;
  armv4t::CPUState s{};
  std::vector<uint8_t> rom;
  bool bios_ok = false, parked = false;
  uint64_t halts = 0, irqs = 0, swis = 0;
  std::string fault;
};


}  // namespace standin_test
