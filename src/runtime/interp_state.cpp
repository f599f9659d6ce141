#include "runtime/interp_state.h"

#include <cstddef>
#include <cstring>

namespace korvane {

namespace {

// Everything from r13_bank to the end of fiq_r8_r12 is one run of u32 in
// both records.
constexpr size_t kBanksOffset = offsetof(ArmCpuState, r13_bank);
constexpr size_t kBanksBytes = sizeof(ArmCpuState) - kBanksOffset;

static_assert(offsetof(ArmCpuState, R) == offsetof(armv4t::CPUState, R));
static_assert(offsetof(ArmCpuState, cpsr) == offsetof(armv4t::CPUState, cpsr));
static_assert(offsetof(ArmCpuState, r13_bank) == offsetof(armv4t::CPUState, r13_bank));
static_assert(offsetof(ArmCpuState, r14_bank) == offsetof(armv4t::CPUState, r14_bank));
static_assert(offsetof(ArmCpuState, spsr) == offsetof(armv4t::CPUState, spsr));
static_assert(offsetof(ArmCpuState, usr_r8_r12) == offsetof(armv4t::CPUState, usr_r8_r12));
static_assert(offsetof(ArmCpuState, fiq_r8_r12) == offsetof(armv4t::CPUState, fiq_r8_r12));
static_assert(kBanksBytes == sizeof(uint32_t) * (6 + 6 + 6 + 5 + 5));

}  // namespace

void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& state) {
  std::memcpy(state.R, cpu.R, sizeof cpu.R);
  std::memcpy(reinterpret_cast<char*>(&state) + kBanksOffset,
              reinterpret_cast<const char*>(&cpu) + kBanksOffset, kBanksBytes);
  state.cpsr = armv4t::unpack_cpsr(cpu.cpsr);
  state.thumb = state.cpsr.t;
}

void store_interp_into_arm_cpu(const armv4t::CPUState& state, ArmCpuState& cpu) {
  std::memcpy(cpu.R, state.R, sizeof cpu.R);
  std::memcpy(reinterpret_cast<char*>(&cpu) + kBanksOffset,
              reinterpret_cast<const char*>(&state) + kBanksOffset, kBanksBytes);
  cpu.cpsr = armv4t::pack_cpsr(state.cpsr);
}

}  // namespace korvane
