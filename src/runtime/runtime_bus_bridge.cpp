#include "runtime/runtime_arm.h"

// The wait table translated code reads inline; the active bus binds its own
// register writes to it.
RuntimeWaitTable g_runtime_waits{};

// Guest memory accesses. Without a bus every read is 0, every write is
// dropped and a data access costs 1 cycle; the bus is not wired in yet.
extern "C" {

uint32_t bus_read_u8(uint32_t) { return 0; }
uint32_t bus_read_u16(uint32_t) { return 0; }
uint32_t bus_read_u32(uint32_t) { return 0; }
void bus_write_u8(uint32_t, uint32_t) {}
void bus_write_u16(uint32_t, uint32_t) {}
void bus_write_u32(uint32_t, uint32_t) {}
uint32_t runtime_mem_cycles(uint32_t, uint32_t, uint32_t) { return 1; }

}  // extern "C"
