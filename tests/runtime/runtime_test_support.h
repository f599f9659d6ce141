// Shared set-up of the runtime tests: a clean runtime before every test,
// steerable stand-ins for the services of run-time translation and the mods
// that the dispatcher and the fixture program call, and a console of our own
// for the runtime to drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fixtures/translated_fixture.h"
#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/ppu.h"

namespace korvane::test {

// Where the fixture program's `bx r8` and returns leave it: no table has it,
// so the dispatch reaches the run-time translation stand-in, which answers
// that compiled code ran there.
inline constexpr uint32_t kExit = 0x08FF0000u;

// Where the fixture's interrupt handler counts its entries and ORs the
// sources it acknowledged.
inline constexpr uint32_t kHandlerCount = 0x03000F00u;
inline constexpr uint32_t kHandlerSources = 0x03000F04u;
inline constexpr uint32_t kSimpleHandler = 0x08000F00u;
inline constexpr uint32_t kNestingHandler = 0x08001000u;

// Stacks as the BIOS leaves them: System, IRQ and Supervisor.
inline constexpr uint32_t kSystemStack = 0x03007F00u;
inline constexpr uint32_t kIrqStack = 0x03007FA0u;
inline constexpr uint32_t kSupervisorStack = 0x03007FE0u;

struct NeighbourStubs {
  // overlay_try_dispatch
  int try_dispatch_answer = 1;
  std::vector<std::pair<uint32_t, uint32_t>> tried;  // (pc, thumb)
  // overlay_ram_dispatch_enabled / overlay_static_ram_dispatch_allowed
  int ram_dispatch_enabled = 0;
  std::set<uint32_t> static_ram_allowed;
  std::vector<uint32_t> static_ram_asked;
  // gba_mod_function_entry
  bool mod_answer = false;
  std::vector<std::pair<uint32_t, uint32_t>> mod_calls;
};

NeighbourStubs& stubs();

// Puts all the runtime state the tests touch back to its start value.
void reset_runtime();

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_runtime(); }
  void TearDown() override { reset_runtime(); }
};

// A console published to the runtime as the run driver publishes it: a real
// bus with a loaded BIOS image of zeros and a ROM of zeros, and a picture
// unit. The CPU starts in System mode in ARM state with the BIOS's stacks.
struct Machine {
  explicit Machine(size_t rom_size = 0x10000);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  uint32_t iwram32(uint32_t address) const;
  void set_iwram32(uint32_t address, uint32_t value);
  void set_irq_handler(uint32_t address) { set_iwram32(0x03007FFCu, address); }

  // One guest slice as the run driver runs it: a halted CPU only advances
  // the devices (at most one frame); otherwise r15 is dispatched in
  // return-yield mode.
  void run_slice();
  // Slices until r15 is `pc`; false when `max_slices` ran out first.
  bool run_until(uint32_t pc, int max_slices);

  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  uint64_t slices = 0;
};

std::unique_ptr<Machine> make_machine(size_t rom_size = 0x10000);

}  // namespace korvane::test
