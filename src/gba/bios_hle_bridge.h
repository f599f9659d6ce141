// The runtime services the high-level BIOS emulation stands on: the memory
// bridge, the cycle clock and the software-interrupt hook. The runtime
// defines them; these declarations match its own.
#pragma once

#include <cstdint>

extern "C" {
uint32_t bus_read_u8(uint32_t addr);
uint32_t bus_read_u16(uint32_t addr);
uint32_t bus_read_u32(uint32_t addr);
void bus_write_u8(uint32_t addr, uint32_t value);
void bus_write_u16(uint32_t addr, uint32_t value);
void bus_write_u32(uint32_t addr, uint32_t value);
void runtime_tick(uint32_t cycles);
extern bool (*g_bios_hle_hook)(uint32_t number);
}
