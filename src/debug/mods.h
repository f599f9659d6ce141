/* The interface for mods compiled into the program: guest function-entry
 * hooks and replacement audio. Usable from C and C++. The entry check itself,
 * gba_mod_function_entry, is declared in runtime_arm.h, where translated code
 * finds it.
 *
 * Mod callbacks must not throw: they are called from C-linkage functions
 * that translated code (built by tcc too, without unwind tables) calls. */
#ifndef KORVANE_DEBUG_MODS_H
#define KORVANE_DEBUG_MODS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "runtime/runtime_arm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Function-entry hooks ---- */

/* Offered the register file at the entry of its guest function. true: the mod
 * ran the function (the registers are as it left them, r15 where the guest
 * goes on); false: the registers are put back and the guest function runs. */
typedef bool (*GbaModFunctionEntryHook)(uint32_t address, uint32_t thumb, ArmCpuState* cpu);

/* Registers a hook, disabled, for the guest function at `address` in ARM
 * (thumb 0) or Thumb (thumb 1) state. `name` is kept, not copied: it must
 * outlive the program's use of it. 1 = registered (or already there with the
 * same name, address, state and callback), 0 = refused or the table of 32 is
 * full. */
int gba_mod_register_function_entry_plugin(const char* name, uint32_t address, uint32_t thumb,
                                           GbaModFunctionEntryHook callback);
/* Enables or disables every hook of that name; 1 when there was one. */
int gba_mod_set_function_hook_enabled(const char* name, int enabled);
void gba_mod_disable_all_function_hooks(void);
/* 1 when a hook of that name is enabled. */
int gba_mod_function_hook_enabled(const char* name);
/* Entry checks a hook took (answered true). */
uint64_t gba_mod_function_hook_hits(void);

/* ---- Audio ---- */

/* Mixes the mods' audio into `count` samples about to go to the window. */
void gba_mod_audio_mix(int16_t* samples, size_t count);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
