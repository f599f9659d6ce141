// Runs emitted instruction text, compiled into a library, and the
// interpreter on the same instruction over one console, and tells where the
// two differ: registers, banks, status registers, the writes in order, the
// cycles charged and how the instruction left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/instr.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "overlay_build.h"

namespace korvane::test {

struct Write {
  uint32_t address;
  uint32_t width;
  uint32_t value;
  bool operator==(const Write&) const = default;
};

// How control left: dispatch (with or without exchange), a software
// interrupt or an idle back edge, with its argument.
struct Exit {
  enum Kind : uint8_t { Dispatch, DispatchExchange, Swi, Idle } kind;
  uint32_t value;
  bool operator==(const Exit&) const = default;
};

struct Outcome {
  ArmCpuState cpu{};
  std::vector<Write> writes;
  std::vector<Exit> exits;
  uint64_t cycles = 0;
};

// The differences, one per line; empty when the two agree.
std::string compare_outcomes(const Outcome& emitted, const Outcome& interpreted);
std::string describe(const Outcome& o);

// One console published to the runtime, with a ROM and RAM windows of
// seeded bytes, and the test table: the runtime's own entries except the
// memory writes (recorded, then done), the tick (summed), and dispatch,
// software interrupts and idle back edges (recorded only).
class CodegenBench {
 public:
  CodegenBench();
  ~CodegenBench();
  CodegenBench(const CodegenBench&) = delete;
  CodegenBench& operator=(const CodegenBench&) = delete;

  const GbaOverlayCallbacks* table() const { return &table_; }

  // WAITCNT through the bus (ROM wait states and the prefetch buffer).
  void set_waitcnt(uint16_t value);
  // Fills the RAM windows, the stacks included, from `seed`.
  void fill_memory(uint32_t seed);

  // Puts memory and wait state back as they were at the last checkpoint.
  void checkpoint();
  void restore();

  // Runs one compiled function from `start`, with memory and wait state as
  // checkpointed.
  Outcome run_emitted(void (*fn)(), const ArmCpuState& start);
  // Steps the interpreter over `instrs` in order (data through the
  // runtime's forwarding bus), from the same start; stops early where an
  // instruction leaves the straight line.
  Outcome run_interpreted(const std::vector<armv4t::Instr>& instrs, const ArmCpuState& start);

  gba::GbaBus& bus() { return bus_; }

 private:
  gba::GbaBios bios_;
  std::vector<uint8_t> rom_;
  gba::GbaBus bus_;
  gba::GbaPpu ppu_;
  GbaOverlayCallbacks table_{};
  RuntimeWaitTable saved_waits_{};
  std::vector<uint8_t> saved_ewram_, saved_iwram_, saved_vram_;
};

// The start of a library in the form overlays take (header, table pointer,
// overlay_init), and one exported `void NAME(void)` around a body.
const std::string& library_prelude();
std::string exported_function(const std::string& name, const std::string& body);

}  // namespace korvane::test
