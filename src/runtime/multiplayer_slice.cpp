// Where a multiplayer driver may end a session slice: before an instruction
// whose effect the other machines cannot observe. Instructions that touch no
// memory are safe; loads and stores are judged by the address they will
// access, computed from the current registers; anything that can reach I/O,
// a cartridge device or the BIOS is not.
#include "runtime/multiplayer_slice.h"

#include <memory>
#include <unordered_map>

#include "armv4t/decoder.h"
#include "armv4t/instr.h"
#include "gba/bios.h"
#include "gba/bus.h"

namespace korvane {
namespace {

using armv4t::Instr;
using armv4t::IrOp;

constexpr size_t kArmCacheLimit = 16384;

// Work RAM, then palette, VRAM and OAM, then the cartridge ROM past its
// header (the GPIO registers at 0x080000C4-0x080000C9 lie below it).
inline bool in_work_ram(uint32_t a) { return a >= 0x02000000u && a <= 0x03FFFFFFu; }
inline bool in_video_memory(uint32_t a) { return a >= 0x05000000u && a <= 0x07FFFFFFu; }
inline bool in_rom_body(uint32_t a) { return a >= 0x08000100u && a <= 0x09FFFFFFu; }

inline uint32_t load_le(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// The instruction word at pc, read from memory as it lies: no bus read path,
// no side effect. False when pc is misaligned or outside what can be read.
bool fetch(const gba::GbaBus& bus, uint32_t pc, uint32_t size, uint32_t& word) {
  if ((pc & (size - 1)) != 0) return false;
  if (pc + size <= 0x4000u && bus.bios != nullptr && bus.bios->loaded) {
    word = size == 2 ? bus.bios->read16(pc) : bus.bios->read32(pc);
    return true;
  }
  switch (pc >> 24) {
    case 0x02:
      word = load_le(bus.ewram + (pc & 0x3FFFFu), size);
      return true;
    case 0x03:
      word = load_le(bus.iwram + (pc & 0x7FFFu), size);
      return true;
    default:
      break;
  }
  if (pc >= 0x08000000u && pc <= 0x0DFFFFFFu && bus.rom != nullptr) {
    const uint32_t offset = pc & 0x01FFFFFFu;
    if (uint64_t{offset} + size > bus.rom_size) return false;
    word = load_le(bus.rom + offset, size);
    return true;
  }
  return false;
}

std::unordered_map<uint32_t, Instr>& arm_cache() {
  static std::unordered_map<uint32_t, Instr> cache;
  return cache;
}

// Decoded with address 0: the decision never depends on the record's pc.
const Instr& decode_arm(uint32_t word) {
  std::unordered_map<uint32_t, Instr>& cache = arm_cache();
  auto it = cache.find(word);
  if (it != cache.end()) return it->second;
  if (cache.size() > kArmCacheLimit) cache.clear();
  return cache.emplace(word, armv4t::ArmDecoder::decode(word, 0)).first->second;
}

const Instr& decode_thumb(uint16_t half) {
  static std::unique_ptr<std::unique_ptr<Instr>[]> cache(new std::unique_ptr<Instr>[65536]);
  std::unique_ptr<Instr>& slot = cache[half];
  if (!slot) slot = std::make_unique<Instr>(armv4t::ThumbDecoder::decode(half, 0));
  return *slot;
}

// r15 as the address computations see it.
inline uint32_t reg(const ArmCpuState& cpu, uint8_t r, bool thumb) {
  if (r != 15) return cpu.R[r & 15];
  return thumb ? (cpu.R[15] + 4u) & ~3u : cpu.R[15] + 8u;
}

bool single_transfer_safe(const Instr& in, const ArmCpuState& cpu, bool thumb, bool load) {
  const uint32_t base = reg(cpu, in.mem_base, thumb);
  uint32_t offset = in.mem_offset_imm;
  if (in.mem_offset_is_reg) {
    if (in.mem_offset_shift != armv4t::ShiftType::LSL || in.mem_offset_shift_amount > 4) return false;
    offset = reg(cpu, in.mem_offset_rm, thumb) << in.mem_offset_shift_amount;
  }
  const uint32_t address = !in.mem_pre ? base : in.mem_up ? base + offset : base - offset;
  return in_work_ram(address) || in_video_memory(address) || (load && in_rom_body(address));
}

bool block_transfer_safe(const Instr& in, const ArmCpuState& cpu, bool thumb, bool load) {
  const uint32_t base = reg(cpu, in.block_base, thumb);
  // 64 bytes either way hold all sixteen registers in any addressing mode.
  if (base < 0x40u || base > 0xFFFFFFFFu - 0x40u) return false;
  const uint32_t lo = base - 0x40u;
  const uint32_t hi = base + 0x40u;
  const auto inside = [&](bool (*region)(uint32_t)) { return region(lo) && region(hi); };
  return inside(in_work_ram) || inside(in_video_memory) || (load && inside(in_rom_body));
}

}  // namespace

bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu) {
  const bool thumb = (cpu.cpsr & CPSR_T_BIT) != 0;
  uint32_t word = 0;
  if (!fetch(bus, cpu.R[15], thumb ? 2u : 4u, word)) return false;
  // Shifts, immediate and register ALU forms, high-register operations and
  // BX: none of them touches memory.
  if (thumb && word < 0x4800u) return true;

  const Instr& in = thumb ? decode_thumb(static_cast<uint16_t>(word)) : decode_arm(word);
  const auto op = static_cast<unsigned>(in.op);
  if (in.undefined || op < 1 || op > 43) return false;
  switch (in.op) {
    case IrOp::BLX:
    case IrOp::SWP:
    case IrOp::SWPB:
    case IrOp::SWI:
      return false;
    case IrOp::LDR:
    case IrOp::LDRB:
    case IrOp::LDRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH:
      return single_transfer_safe(in, cpu, thumb, true);
    case IrOp::STR:
    case IrOp::STRB:
    case IrOp::STRH:
      return single_transfer_safe(in, cpu, thumb, false);
    case IrOp::LDM:
      return block_transfer_safe(in, cpu, thumb, true);
    case IrOp::STM:
      return block_transfer_safe(in, cpu, thumb, false);
    default:
      return true;  // data processing, branches, multiplies, MRS, MSR
  }
}

size_t multiplayer_slice_arm_cache_size() { return arm_cache().size(); }

}  // namespace korvane
