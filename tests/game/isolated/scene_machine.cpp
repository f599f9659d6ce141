/*
 * Assembles a small Thumb program into the fixture's ROM, ties the fixture's bus, picture unit and
 * BIOS to the runtime's global state, and steps the result in slices. The encoders make single
 * halfwords for code() to store, while frames() and to_scene_entry() both advance through slice().
 * The bus, CPU, counters and hooks are process-wide, so one machine must be destroyed, which
 * detaches them, before the next is built.
 */
#include "scene_machine.h"

#include <stdexcept>

#include "debug/save_state.h"
#include "game/game_hooks.h"
#include "game/render/renderer_state.h"
#include "gba/sha1.h"
#include "runtime/bus_bridge.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/guest_runs.h"
#include "runtime/idle.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace velt::test {

namespace {

// The CPU takes PC as at + 4 rounded down to a word, and the immediate counts words forward from
// there. A literal before that base, off a word boundary or more than 1020 bytes away throws. For
// 0x08000204 and 0x08000214 the base is 0x08000208, the distance 12, and r0 gives 0x4803.
uint16_t ldr_pc(uint32_t rd, uint32_t at, uint32_t literal) {
  const uint32_t base = (at + 4) & ~3u;
  if (literal < base || (literal - base) % 4 != 0 || (literal - base) / 4 > 255) throw std::logic_error("literal");
  return uint16_t(0x4800 | rd << 8 | (literal - base) / 4);
}
// The offset is in halfwords from at + 4 and has eight signed bits, so the target must lie within
// -256 to +254 bytes of there. From 0x0800020A to 0x08000206 it is -4 halfwords: 0xD1FC for cond
// 1.
uint16_t branch(uint32_t cond, uint32_t at, uint32_t target) {
  const int32_t off = int32_t(target) - int32_t(at + 4);
  return uint16_t(0xD000 | cond << 8 | (uint32_t(off >> 1) & 0xFF));
}
uint16_t b(uint32_t at, uint32_t target) {
  const int32_t off = int32_t(target) - int32_t(at + 4);
  return uint16_t(0xE000 | (uint32_t(off >> 1) & 0x7FF));
}

}  // namespace

void SceneMachine::code(uint32_t address, std::initializer_list<uint16_t> halves) {
  uint32_t at = address - 0x08000000;
  for (const uint16_t h : halves) {
    f.rom[at] = uint8_t(h);
    f.rom[at + 1] = uint8_t(h >> 8);
    at += 2;
  }
}

void SceneMachine::word(uint32_t address, uint32_t value) {
  for (int k = 0; k < 4; ++k) f.rom[address - 0x08000000 + k] = uint8_t(value >> (8 * k));
}

SceneMachine::SceneMachine() {
  // Main loop: bl 0x08009386, then wait for VCOUNT to reach 160 and leave it.
  const int32_t call = int32_t(kSceneEntryPc) - int32_t(kMainLoop + 4);
  // BL is two halfwords, holding bits 12 to 22 and bits 1 to 11 of the offset. Here 0x9182 gives
  // 0xF009 and 0xF8C1.
  code(kMainLoop, {uint16_t(0xF000 | ((call >> 12) & 0x7FF)), uint16_t(0xF800 | ((call >> 1) & 0x7FF)),
                   ldr_pc(0, 0x08000204, 0x08000214),  // r0 = VCOUNT
                   0x8801, 0x29A0, branch(1, 0x0800020A, 0x08000206),  // ldrh r1,[r0]; cmp r1,#160; bne
                   0x8801, 0x29A0, branch(0, 0x08000210, 0x0800020C),  // ldrh r1,[r0]; cmp r1,#160; beq
                   b(0x08000212, kMainLoop)});
  word(0x08000214, 0x04000006);
  // The routine: mov r8,r8; r1 = camera word; on to the scaled read.
  code(0x08009386, {0x46C0, ldr_pc(1, 0x08009388, 0x0800938C), b(0x0800938A, 0x080095B2)});
  word(0x0800938C, 0x0300001C);
  // ldr r2,[r1]; lsrs r2,r2,#15; r3 = BG2PA; strh r2,[r3]; strh r2,[r3,#6]; bx to the end.
  code(0x080095B2, {0x680A, 0x0BD2, ldr_pc(3, 0x080095B6, 0x080095C0), 0x801A, 0x80DA,
                    ldr_pc(0, 0x080095BC, 0x080095C4), 0x4700});
  word(0x080095C0, 0x04000020);
  word(0x080095C4, 0x0800D53F);
  code(0x0800D53E, {0x4770});  // bx lr

  // The ground alone (background 2 and the hidden sprites), so the pictures
  // show what the zoom does to it.
  f.io16(0x00, 0x1441);
  bios.loaded = true;
  bus().bios = &bios;
  bus().set_rom(f.rom.data(), f.rom.size());
  bus().io.ppu = &f.ppu;
  bus().io.bus = &bus();
  korvane::set_active_bus(&bus());
  korvane::set_active_ppu(&f.ppu);
  runtime_init(&bus());
  korvane::runtime_idle_reset();
  g_pending_cycles = 0;
  g_runtime_cycles = 0;
  g_runtime_vblank_starts = 0;
  g_runtime_yielded_vblank_start = 0;
  runtime_resync_horizon();
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = 0x3F;  // System mode, Thumb
  g_cpu.R[13] = 0x03007F00;
  g_cpu.r13_bank[0] = 0x03007F00;
  g_cpu.R[15] = kMainLoop;
  // The routine shifts this word right by 15: 0x00800000 becomes 0x100, which is 1.0 in the 8.8
  // format of BG2PA and BG2PD.
  for (int k = 0; k < 4; ++k) bus().iwram[0x1C + k] = uint8_t(kCameraDistance >> (8 * k));
  // The hook captures this, so the destructor has to remove it.
  runtime_set_frame_start_hook([this] { apply_camera_zoom(&bus()); });
  apply_camera_zoom(&bus());
}

SceneMachine::~SceneMachine() {
  runtime_set_frame_start_hook({});
  g_runtime_native_instruction_override = nullptr;
  g_runtime_after_dispatch_hook = nullptr;
  g_runtime_presentation_pixels = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_bus_read_filter = {};
  apply_camera_zoom(nullptr);
  // Nulled again because apply_camera_zoom() has run since the first time.
  g_runtime_native_instruction_override = nullptr;
  g_runtime_after_dispatch_hook = nullptr;
  g_runtime_bus_read_override = nullptr;
  korvane::set_active_bus(nullptr);
  korvane::set_active_ppu(nullptr);
}

void SceneMachine::slice() {
  {
    // The scope closes before the after-dispatch hook is called, so the hook runs outside the
    // guest run.
    const korvane::GuestRunScope running;
    korvane::runtime_set_return_yield(true);
    runtime_dispatch(g_cpu.R[15]);
    korvane::runtime_finish_legacy_irq_continuation();
  }
  if (g_runtime_after_dispatch_hook != nullptr) g_runtime_after_dispatch_hook();
}

void SceneMachine::frames(uint64_t n) {
  const uint64_t until = f.ppu.frame_count() + n;
  while (f.ppu.frame_count() < until) slice();
  // Read after the first loop, so a yield during that loop does not count; even n = 0 runs on to a
  // new yield.
  const uint64_t yielded = g_runtime_yielded_vblank_start;
  while (g_runtime_yielded_vblank_start == yielded) slice();
}

void SceneMachine::to_scene_entry() {
  const auto hook = g_runtime_after_dispatch_hook;
  g_runtime_after_dispatch_hook = nullptr;
  // The PC alone is not enough, isolated_pending must be set too. After 100000 slices the loop
  // ends regardless.
  for (int i = 0; i < 100000 && !(g_cpu.R[15] == kSceneEntryPc && isolated_pending); ++i) slice();
  g_runtime_after_dispatch_hook = hook;
}

std::vector<uint8_t> SceneMachine::save() const {
  const std::string digest = gba::sha1(f.rom.data(), f.rom.size()).hex();
  const korvane::debug::SnapshotContext ctx{f.bus.get(), const_cast<gba::GbaPpu*>(&f.ppu), digest.c_str()};
  std::vector<uint8_t> out;
  std::string error;
  if (!korvane::debug::save_state_bytes(&out, ctx, &error)) throw std::runtime_error(error);
  return out;
}

}  // namespace velt::test
