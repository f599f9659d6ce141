/* The mods' interface as a mod written in C sees it. */
#include <string.h>

#include "debug/mods.h"

static bool c_hook(uint32_t address, uint32_t thumb, ArmCpuState* cpu) {
  cpu->R[0] = address + thumb;
  return true;
}

static uint32_t c_stream(void* user_data, int16_t* samples, uint32_t capacity) {
  (void)user_data;
  for (uint32_t i = 0; i < capacity; ++i) samples[i] = 3;
  return capacity;
}

/* Registers and enables a Thumb hook and plays a stream; 0 when all went in. */
int mods_from_c(void) {
  if (gba_mod_register_function_entry_plugin("from-c", 0x08050000u, 1, c_hook) != 1) return 1;
  if (gba_mod_set_function_hook_enabled("from-c", 1) != 1) return 2;
  ArmCpuState cpu;
  memset(&cpu, 0, sizeof cpu);
  if (!gba_mod_function_entry(0x08050001u, 1, &cpu) || cpu.R[0] != 0x08050001u) return 3;
  gba_mod_set_function_hook_enabled("from-c", 0);
  if (gba_mod_audio_stream_register_s16_mono(c_stream, 0) != 0) return 4; /* no activation window */
  int16_t samples[2] = {1, 2};
  gba_mod_audio_mix(samples, 2);
  return samples[0] == 1 && samples[1] == 2 ? 0 : 5;
}
