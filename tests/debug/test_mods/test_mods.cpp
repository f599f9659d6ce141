// The mods of a test build of the program, compiled in as a game's mods
// are: they take over the two probe functions of the mod_hook cartridge and
// play a looping clip into the game's sound from the start.
#include "debug/mods.h"

namespace {

// The hooks take over only the mod_hook cartridge's probes; on any other
// cartridge (the demo keeps code of its own at those addresses) they decline.
bool on_mod_hook_cartridge() {
  static const char kTitle[] = "MODHOOK";
  for (uint32_t i = 0; i < sizeof kTitle - 1; ++i) {
    if (bus_read_u8(0x080000A0u + i) != static_cast<uint8_t>(kTitle[i])) return false;
  }
  return true;
}

// What the guest's "bx lr" would do.
void return_to_lr(ArmCpuState* cpu) {
  const uint32_t lr = cpu->R[14];
  cpu->R[15] = lr & ~1u;
  cpu->cpsr = (cpu->cpsr & ~CPSR_T_BIT) | ((lr & 1u) != 0 ? CPSR_T_BIT : 0u);
}

bool probe_arm(uint32_t, uint32_t, ArmCpuState* cpu) {
  if (!on_mod_hook_cartridge()) return false;
  cpu->R[0] = 42;
  return_to_lr(cpu);
  return true;
}

bool probe_thumb(uint32_t, uint32_t, ArmCpuState* cpu) {
  if (!on_mod_hook_cartridge()) return false;
  cpu->R[0] = 43;
  return_to_lr(cpu);
  return true;
}

// A 4096 Hz square wave (8 samples a half period) at a quarter of full scale,
// above what the demo plays.
uint32_t start_clip() {
  int16_t samples[1024];
  for (int i = 0; i < 1024; ++i) samples[i] = (i / 8) % 2 == 0 ? 8192 : -8192;
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(samples, 1024, 65536);
  gba_mod_audio_set_enabled(id, 1);
  gba_mod_audio_play(id, 100, 1);
  return id;
}

const bool s_started = [] {
  gba_mod_register_function_entry_plugin("test-probe-arm", 0x03000000u, 0, probe_arm);
  gba_mod_register_function_entry_plugin("test-probe-thumb", 0x03000008u, 1, probe_thumb);
  gba_mod_set_function_hook_enabled("test-probe-arm", 1);
  gba_mod_set_function_hook_enabled("test-probe-thumb", 1);
  return start_clip() != 0;
}();

}  // namespace
