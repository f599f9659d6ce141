#include "runtime/multiplayer_slice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"

namespace {

// A bus with a 64 KiB ROM and a loaded BIOS image, no runtime around it:
// the decision reads memory as it lies.
struct Console {
  Console() : rom(0x10000, 0) {
    bios.loaded = true;
    bus.bios = &bios;
    bus.set_rom(rom.data(), rom.size());
  }
  void put(uint32_t address, uint32_t value, uint32_t size) {
    uint8_t* p = nullptr;
    if (address < 0x4000u)
      p = bios.data + address;
    else if ((address >> 24) == 0x03)
      p = bus.iwram + (address & 0x7FFFu);
    else if ((address >> 24) == 0x02)
      p = bus.ewram + (address & 0x3FFFFu);
    else
      p = rom.data() + (address & 0x01FFFFFFu);
    std::memcpy(p, &value, size);
  }
  gba::GbaBios bios;
  std::vector<uint8_t> rom;
  gba::GbaBus bus;
};

struct Case {
  const char* name;
  uint32_t pc;
  bool thumb;
  uint32_t insn;
  uint32_t r1, r2;
  bool safe;
};

constexpr uint32_t kIwram = 0x03001000u;

TEST(MultiplayerSlice, DecisionByInstructionAndAddress) {
  const Case cases[] = {
      {"thumb ldr through the key register", 0x08000200, true, 0x6808 /* ldr r0, [r1] */, 0x04000130, 0, false},
      {"thumb ldr from IWRAM", 0x08000200, true, 0x6808, 0x03001000, 0, true},
      {"thumb alu below 0x4800", 0x08000200, true, 0x1C08 /* adds r0, r1, #0 */, 0, 0, true},
      {"thumb pc-relative load past the header", 0x08000102, true, 0x4800 /* ldr r0, [pc, #0] */, 0, 0, true},
      {"thumb pc-relative load in the header", 0x08000002, true, 0x4800, 0, 0, false},
      {"thumb swi", 0x08000200, true, 0xDF05, 0, 0, false},
      {"thumb push to IWRAM", 0x08000200, true, 0xB500 /* push {lr} */, 0, 0, true},
      {"arm store to the ROM", 0x08000200, false, 0xE5810000 /* str r0, [r1] */, 0x08000200, 0, false},
      {"arm load from the ROM", 0x08000200, false, 0xE5910000 /* ldr r0, [r1] */, 0x08000200, 0, true},
      {"arm load from the GPIO window", 0x08000200, false, 0xE5910000, 0x080000C4, 0, false},
      {"arm store to VRAM", 0x08000200, false, 0xE5810000, 0x06000000, 0, true},
      {"arm store to save memory", 0x08000200, false, 0xE5810000, 0x0E000000, 0, false},
      {"arm load from the BIOS", 0x08000200, false, 0xE5910000, 0x00000100, 0, false},
      {"arm register offset lsl 2", 0x08000200, false, 0xE7910102 /* ldr r0, [r1, r2, lsl #2] */, 0x03000000, 4,
       true},
      {"arm register offset lsl 5", 0x08000200, false, 0xE7910282 /* ldr r0, [r1, r2, lsl #5] */, 0x03000000, 4,
       false},
      {"arm register offset lsr", 0x08000200, false, 0xE7910122 /* ldr r0, [r1, r2, lsr #2] */, 0x03000000, 4,
       false},
      {"arm negative offset into I/O", 0x08000200, false, 0xE5110004 /* ldr r0, [r1, #-4] */, 0x05000000, 0, false},
      {"arm post-index uses the base", 0x08000200, false, 0xE4910A01 /* ldr r0, [r1], #0xA01 */, 0x03007FFC, 0,
       true},
      {"arm stm inside IWRAM", 0x08000200, false, 0xE8A10001 /* stmia r1!, {r0} */, 0x03007FF0, 0, true},
      {"arm stm reaching I/O", 0x08000200, false, 0xE8A10001, 0x03FFFFF0, 0, false},
      {"arm stm below 0x40", 0x08000200, false, 0xE8A10001, 0x00000010, 0, false},
      {"arm ldm from the ROM", 0x08000200, false, 0xE8B10001 /* ldmia r1!, {r0} */, 0x08000200, 0, true},
      {"arm stm to the ROM", 0x08000200, false, 0xE8A10001, 0x08000200, 0, false},
      {"arm ldm wrapping", 0x08000200, false, 0xE8B10001, 0xFFFFFFF0, 0, false},
      {"arm data processing", 0x08000200, false, 0xE2800001 /* add r0, r0, #1 */, 0, 0, true},
      {"arm multiply long", 0x08000200, false, 0xE0810392 /* umull r0, r1, r2, r3 */, 0, 0, true},
      {"arm msr", 0x08000200, false, 0xE129F000 /* msr cpsr_fc, r0 */, 0, 0, true},
      {"arm swp", 0x08000200, false, 0xE1010092 /* swp r0, r2, [r1] */, kIwram, 0, false},
      {"arm swi", 0x08000200, false, 0xEF000000, 0, 0, false},
      {"arm undefined", 0x08000200, false, 0xE7F000F0, 0, 0, false},
      {"arm store from BIOS code to IWRAM", 0x00000100, false, 0xE5810000, kIwram, 0, true},
      {"arm store from IWRAM code to I/O", 0x03000100, false, 0xE5810000, 0x04000000, 0, false},
      {"arm store from EWRAM code to EWRAM", 0x02000100, false, 0xE5810000, 0x02000000, 0, true},
  };
  for (const Case& c : cases) {
    Console con;
    con.put(c.pc, c.insn, c.thumb ? 2u : 4u);
    ArmCpuState cpu{};
    cpu.cpsr = 0x1F | (c.thumb ? CPSR_T_BIT : 0u);
    cpu.R[15] = c.pc;
    cpu.R[1] = c.r1;
    cpu.R[2] = c.r2;
    cpu.R[13] = 0x03007F00u;
    EXPECT_EQ(korvane::multiplayer_slice_safe(con.bus, cpu), c.safe) << c.name;
  }
}

TEST(MultiplayerSlice, UnreadableInstructionsAreNotSafe) {
  Console con;
  ArmCpuState cpu{};
  cpu.cpsr = 0x1F;
  const uint32_t pcs[] = {0x08000202 /* misaligned */, 0x06000000 /* VRAM */, 0x08010000 /* past the ROM */,
                          0x0800FFFE /* straddles the end */, 0x0E000000};
  for (uint32_t pc : pcs) {
    cpu.R[15] = pc;
    EXPECT_FALSE(korvane::multiplayer_slice_safe(con.bus, cpu)) << std::hex << pc;
  }
  cpu.R[15] = 0x100;  // a nop there, but no BIOS image to read it from
  con.bus.bios = nullptr;
  EXPECT_FALSE(korvane::multiplayer_slice_safe(con.bus, cpu));
  con.bios.loaded = false;
  con.bus.bios = &con.bios;
  EXPECT_FALSE(korvane::multiplayer_slice_safe(con.bus, cpu));
}

TEST(MultiplayerSlice, ArmDecodeCacheIsEmptiedWhenFull) {
  Console con;
  ArmCpuState cpu{};
  cpu.cpsr = 0x1F;
  cpu.R[15] = 0x08000200;
  // add rd, rn, #imm: a distinct word per i, every one safe.
  for (uint32_t i = 0; korvane::multiplayer_slice_arm_cache_size() < 16385u; ++i) {
    ASSERT_LT(i, 0x100000u);
    con.put(0x08000200, 0xE2800000u | i, 4);
    ASSERT_TRUE(korvane::multiplayer_slice_safe(con.bus, cpu));
  }
  con.put(0x08000200, 0xE5812000u, 4);  // str r2, [r1]: a new word, the cache starts over
  cpu.R[1] = 0x04000000;
  EXPECT_FALSE(korvane::multiplayer_slice_safe(con.bus, cpu));
  EXPECT_EQ(korvane::multiplayer_slice_arm_cache_size(), 1u);
  cpu.R[1] = kIwram;
  EXPECT_TRUE(korvane::multiplayer_slice_safe(con.bus, cpu));
}

}  // namespace
