// Conversion between the runtime's register file and the interpreter's CPU
// record. The register arrays share offsets, so each direction is two block
// copies and one CPSR pack or unpack.
#pragma once

#include "armv4t/cpu_state.h"
#include "runtime/runtime_arm.h"

namespace korvane {

// cpsr is unpacked (flags, I, F, T, mode; other bits dropped); thumb = T.
void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& state);
// cpsr is packed with bits 8-27 zero.
void store_interp_into_arm_cpu(const armv4t::CPUState& state, ArmCpuState& cpu);

}  // namespace korvane
