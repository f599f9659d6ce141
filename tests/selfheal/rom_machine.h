// A bus and picture unit over a ROM image, made active for the runtime while
// the object lives: the in-process runs of compiled code start from it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"

namespace korvane::test {

struct RomMachine {
  // The image is not copied: it must outlive the machine.
  explicit RomMachine(const std::vector<uint8_t>& rom)
      : bus(std::make_unique<gba::GbaBus>()), ppu(std::make_unique<gba::GbaPpu>()) {
    bus->set_rom(rom.data(), rom.size());
    bus->io.ppu = ppu.get();
    bus->io.bus = bus.get();
    set_active_bus(bus.get());
    set_active_ppu(ppu.get());
    runtime_init(bus.get());
  }
  ~RomMachine() {
    runtime_shutdown();
    set_active_bus(nullptr);
    set_active_ppu(nullptr);
  }
  RomMachine(const RomMachine&) = delete;
  RomMachine& operator=(const RomMachine&) = delete;

  std::unique_ptr<gba::GbaBus> bus;
  std::unique_ptr<gba::GbaPpu> ppu;
};

}  // namespace korvane::test
