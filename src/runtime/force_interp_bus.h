// The interpreter's bus for bridged execution. Data accesses go through the
// memory bridge (bus_read_u8 ... bus_write_u32), so interpreted code gets the
// I/O catch-up, the read override, idle accounting, the open-bus CPU context
// and the resync after I/O writes exactly as translated code does; timing
// questions go to the console bus it holds. Instruction fetches do not come
// here: the bridge reads them with the console bus's own reads.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "gba/bus.h"
#include "gba/waits.h"
#include "runtime/runtime_arm.h"

namespace korvane {

class ForceInterpBus final : public armv4t::Bus {
 public:
  explicit ForceInterpBus(gba::GbaBus* bus) : bus_(bus) {}
  ~ForceInterpBus() override {}

  uint8_t read8(uint32_t address) override { return static_cast<uint8_t>(bus_read_u8(address)); }
  uint16_t read16(uint32_t address) override { return static_cast<uint16_t>(bus_read_u16(address)); }
  uint32_t read32(uint32_t address) override { return bus_read_u32(address); }
  void write8(uint32_t address, uint8_t value) override { bus_write_u8(address, value); }
  void write16(uint32_t address, uint16_t value) override { bus_write_u16(address, value); }
  void write32(uint32_t address, uint32_t value) override { bus_write_u32(address, value); }
  // What the held bus answers, from its own wait table, worked out here so
  // the interpreter's several timing questions per instruction stay inline.
  uint32_t access_cycles(uint32_t address, uint8_t width, bool sequential) const override {
    return gba::waits_access_cycles(*bus_->waits, address, width, sequential);
  }
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override {
    return gba::waits_code(*bus_->waits, address, thumb, sequential);
  }
  int prefetch_stall(int cycles, uint32_t pc, bool thumb) override { return bus_->prefetch_stall(cycles, pc, thumb); }

  gba::GbaBus* bus() const { return bus_; }

 private:
  gba::GbaBus* bus_;
};

}  // namespace korvane
