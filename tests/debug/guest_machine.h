// A console published to the runtime as the run driver publishes it, for
// the mod tests that run guest code: a real bus with a BIOS image of zeros
// and a ROM the test writes its code into, and a picture unit. The CPU
// starts in System mode in ARM state.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/bus_bridge.h"
#include "runtime/exceptions.h"
#include "runtime/runtime_arm.h"

namespace korvane::test {

struct GuestMachine {
  GuestMachine() : rom(0x10000, 0) {
    bios.loaded = true;
    bus.bios = &bios;
    bus.set_rom(rom.data(), rom.size());
    bus.io.ppu = &ppu;
    bus.io.bus = &bus;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x1F;
    set_active_bus(&bus);
    set_active_ppu(&ppu);
    runtime_init(&bus);
    g_cpu.R[13] = 0x03007F00u;
    g_cpu.r13_bank[0] = 0x03007F00u;
    g_cpu.r13_bank[2] = 0x03007FA0u;
    g_cpu.r13_bank[3] = 0x03007FE0u;
  }
  ~GuestMachine() {
    runtime_shutdown();
    set_active_bus(nullptr);
    set_active_ppu(nullptr);
  }
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  void put_arm(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      std::memcpy(rom.data() + (address & 0x01FFFFFFu), &w, 4);
      address += 4;
    }
  }
  void put_thumb(uint32_t address, std::initializer_list<uint16_t> halves) {
    for (uint16_t h : halves) {
      std::memcpy(rom.data() + (address & 0x01FFFFFFu), &h, 2);
      address += 2;
    }
  }

  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
};

}  // namespace korvane::test
