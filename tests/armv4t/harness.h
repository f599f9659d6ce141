// Runs a test cartridge on the interpreter: fetch, decode, step, with SWIs
// entered through the vectors and IRQs raised on the cartridge's request,
// until the cartridge parks in its final "b ." loop. With a decode cache the
// records come from it and run through execute over the TestBus type, as a
// hot loop that knows its bus does.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/decode_cache.h"
#include "armv4t/decoder.h"
#include "armv4t/execute.h"
#include "armv4t/interpreter.h"
#include "test_bus.h"

namespace armv4t_test {

constexpr uint32_t kMailbox = 0x03007E00;
constexpr uint32_t kDetail = 0x03007E04;
constexpr uint32_t kProgress = 0x03007E08;
constexpr uint32_t kIrqRequest = 0x03007E10;
constexpr uint32_t kPass = 0x53534150;
constexpr uint32_t kFail = 0x4C494146;

struct RunResult {
  bool parked = false;  // reached the final idle loop
  uint32_t verdict = 0, detail = 0, progress = 0;
  uint64_t steps = 0, cycles = 0, irqs = 0, swis = 0;
  std::string fault;  // an instruction the interpreter refused, or a timeout
  std::string recent;  // the last instructions run, for diagnosis
};

// The state right after reset: ARM, supervisor mode, interrupts masked.
inline armv4t::CPUState reset_state(uint32_t entry = 0x08000000) {
  armv4t::CPUState s{};
  s.cpsr.mode = armv4t::kModeSvc;
  s.cpsr.i = 1;
  s.cpsr.f = 1;
  s.R[15] = entry;
  return s;
}

inline RunResult run_cartridge(armv4t::CPUState& s, TestBus& bus, uint64_t max_steps = 5'000'000,
                               armv4t::DecodeCache* cache = nullptr) {
  RunResult out;
  constexpr unsigned kRing = 24;
  armv4t::Instr ring[kRing];
  for (; out.steps < max_steps; ++out.steps) {
    if (!s.cpsr.i && bus.read32(kIrqRequest) != 0) {
      bus.write32(kIrqRequest, 0);
      armv4t::Interpreter::enter_irq(s, s.R[15]);
      ++out.irqs;
    }
    const uint32_t pc = s.R[15];
    if (!s.thumb && bus.read32(pc) == 0xEAFFFFFEu) {  // b .
      out.parked = true;
      break;
    }
    uint32_t cycles = 1;
    armv4t::Instr in;
    armv4t::StepResult r;
    if (cache) {
      const armv4t::PreparedInstr& prepared = cache->fetch(bus, pc, s.thumb);
      in = prepared.instr;
      r = armv4t::execute(s, bus, prepared, &cycles);
    } else {
      in = s.thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                   : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
      r = armv4t::Interpreter::step(s, bus, in, &cycles);
    }
    ring[out.steps % kRing] = in;
    out.cycles += cycles;
    if (r == armv4t::StepResult::Swi) {
      s.R[15] = pc + (in.thumb ? 2 : 4);
      armv4t::Interpreter::enter_swi(s, s.R[15], in.thumb);
      ++out.swis;
    } else if (r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented) {
      out.fault = std::string(armv4t::step_result_text(r)) + " at " + armv4t::format_ir(in);
      break;
    }
  }
  if (!out.parked && out.fault.empty()) out.fault = "no idle loop after " + std::to_string(out.steps) + " steps";
  for (uint64_t k = out.steps >= kRing ? out.steps - kRing + 1 : 0; k <= out.steps && k < out.steps + 1; ++k)
    if (k < out.steps || !out.parked) out.recent += armv4t::format_ir(ring[k % kRing]) + "\n";
  out.verdict = bus.read32(kMailbox);
  out.detail = bus.read32(kDetail);
  out.progress = bus.read32(kProgress);
  return out;
}

}  // namespace armv4t_test
