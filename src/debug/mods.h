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

/* Fills up to `capacity` samples at `samples` (cleared beforehand) and
 * returns how many it produced. */
typedef uint32_t (*GbaModAudioStreamCallback)(void* user_data, int16_t* samples, uint32_t capacity);

/* Copies a clip of 16-bit mono samples at 65536 Hz (the rate of the mixed
 * samples; clips are not resampled). Returns its id, 1 to 64, disabled; 0 when
 * refused or all 64 slots are taken. */
uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count, uint32_t sample_rate);
/* Clip and stream calls return 1 = done, 0 = refused. */
int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled);
/* Plays an enabled clip on a free voice (or the oldest stolen one) at a
 * volume of 0 to 200 percent. */
int gba_mod_audio_play(uint32_t clip_id, int32_t volume_percent, int loop);
void gba_mod_audio_stop(uint32_t clip_id);
void gba_mod_audio_stop_all(void);
/* Voices and the stream are not part of save states: a load silences them. */
void gba_mod_audio_on_savestate_load(void);
void gba_mod_audio_reset(void);

/* Attaches the one stream; possible only inside an activation window. Returns
 * its handle (at least 65536), or 0. */
uint64_t gba_mod_audio_stream_register_s16_mono(GbaModAudioStreamCallback callback, void* user_data);
int gba_mod_audio_stream_set_enabled(uint64_t handle, int enabled);
int gba_mod_audio_stream_play(uint64_t handle, int32_t volume_percent);
int gba_mod_audio_stream_stop(uint64_t handle);
/* The share of the game's own audio, 0 to 100 percent. */
int gba_mod_audio_stream_set_native_gain_percent(uint64_t handle, uint32_t gain_percent);

/* Mixes the mods' audio into `count` samples about to go to the window. */
void gba_mod_audio_mix(int16_t* samples, size_t count);

#ifdef __cplusplus
}  // extern "C"

namespace korvane::mod_audio_engine_private {

// The window in which a mod may attach its stream: opened while the mods
// start (nested windows count), a stream handle belongs to the window's
// generation.
void begin_stream_activation();
void end_stream_activation();

// One 32-bit draw of the non-deterministic source; false = it failed.
using RandomDraw = bool (*)(uint32_t* out);
// Replaces the source (tests script their draws); returns the one before.
RandomDraw set_random_draw(RandomDraw draw);

}  // namespace korvane::mod_audio_engine_private
#endif

#endif
