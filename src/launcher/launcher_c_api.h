/* The launcher library's C interface: the records a game host fills to
   describe itself and its persistent settings, and the file helpers every
   launcher writer goes through. Usable from C and C++. */
#ifndef OSTRIK_LAUNCHER_C_API_H
#define OSTRIK_LAUNCHER_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRIK_LAUNCHER_MAX_PLAYERS 8
#define OSTRIK_LAUNCHER_MAX_BUTTONS 24
#define OSTRIK_LAUNCHER_PATH_CHARS 512
#define OSTRIK_LAUNCHER_NETPLAY_MATCH_BYTES 248

/* A settled netplay match as the host hands it over. Only the first two
   fields and the session number have a meaning to the launcher. */
typedef struct OstrikLauncherCNetplayMatch {
  int32_t settled;
  int32_t seat_slot;
  uint32_t session_number;
  uint8_t host_data[OSTRIK_LAUNCHER_NETPLAY_MATCH_BYTES - 12];
} OstrikLauncherCNetplayMatch;

/* The verdict of a host's BIOS check. */
typedef struct OstrikLauncherCBiosVerify {
  int32_t ok;
  int32_t alt_ok;
  char message[160];
  int32_t needs_rebuild;
  int32_t replaced;
} OstrikLauncherCBiosVerify;

typedef struct OstrikLauncherCNetplayCallbacks OstrikLauncherCNetplayCallbacks;
typedef struct OstrikLauncherCModProvider OstrikLauncherCModProvider;

/* The launcher's persistent settings; the owner zero-fills it before use. */
typedef struct OstrikLauncherCSettings {
  int32_t output_method;
  int32_t window_scale;
  int32_t fullscreen;
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t enable_audio;
  int32_t audio_freq;
  int32_t volume;
  int32_t source[OSTRIK_LAUNCHER_MAX_PLAYERS]; /* source_p1, source_p2, ... */
  int32_t deadzone[OSTRIK_LAUNCHER_MAX_PLAYERS]; /* deadzone, deadzone_p2, ... */
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[OSTRIK_LAUNCHER_PATH_CHARS];
  int32_t pad_modes[OSTRIK_LAUNCHER_MAX_PLAYERS];
  int32_t display_aspect;
  int32_t window_width;
  int32_t renderer_index;
  int32_t supersampling;
  int32_t antialias;
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[OSTRIK_LAUNCHER_PATH_CHARS];
  char memcard_path[2][OSTRIK_LAUNCHER_PATH_CHARS];
  int32_t memcard_enabled[2];
  char audio_device[128];
  char tpak_rom[4][OSTRIK_LAUNCHER_PATH_CHARS];
  char tpak_save[4][OSTRIK_LAUNCHER_PATH_CHARS];
  int32_t tpak_enabled[4];
  int32_t mouse_enabled;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_bind[3];
  int32_t integer_scale;
  int32_t hdpack;
  char hdpack_dir[OSTRIK_LAUNCHER_PATH_CHARS];
  int32_t ws_cells;
  int32_t adaptive_view_mode;
  char player_name[64];
  uint8_t netplay_match[OSTRIK_LAUNCHER_NETPLAY_MATCH_BYTES];
  char guid[OSTRIK_LAUNCHER_MAX_PLAYERS][40]; /* guid_p1, guid_p2, ... */
  float gyro_sensitivity;
  int32_t sharp_filter;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source_manual;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools;
  int32_t key_binds[OSTRIK_LAUNCHER_MAX_PLAYERS][OSTRIK_LAUNCHER_MAX_BUTTONS];
  int32_t pad_binds[OSTRIK_LAUNCHER_MAX_PLAYERS][OSTRIK_LAUNCHER_MAX_BUTTONS];
  int32_t assist_value;
  int32_t assist_keys[8];
  int32_t assist_pads[8];
  int32_t rewind_depth;
  int32_t rewind_interval;
  char identity_name[64];
  char shader[OSTRIK_LAUNCHER_PATH_CHARS];
  int32_t fmv_filter;
  int32_t vsync;
  int32_t rom_patch_enabled;
  char rom_patch_path[OSTRIK_LAUNCHER_PATH_CHARS];
  char rom_patch_source[OSTRIK_LAUNCHER_PATH_CHARS];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];
  int32_t rewind_enabled;
  int32_t disc_number;
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer[64];
  int32_t pad_index[OSTRIK_LAUNCHER_MAX_PLAYERS];
  int32_t scanlines;
  int32_t scanline_strength;
  int32_t netplay_region;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t dynamic_resolution;
  int32_t dynamic_resolution_min;
  int32_t render_thread;
  int32_t present_thread;
  int32_t smooth_motion;
  int32_t quality_preset;
  int32_t quality_last_preset;
} OstrikLauncherCSettings;

typedef int (*OstrikLauncherCBiosVerifyPathFn)(const char* path, OstrikLauncherCBiosVerify* verdict);
typedef int (*OstrikLauncherCBiosVerifyFn)(void* user, const char* bios_path, const char* game_path,
                                           OstrikLauncherCBiosVerify* verdict);
/* Host helpers of other consoles the launcher only passes through here. */
typedef int (*OstrikLauncherCHostFn)(void* user, const char* path, char* out, int out_size);
typedef void (*OstrikLauncherCNotifyFn)(void* user);
typedef void (*OstrikLauncherCViewChangedFn)(int view);

/* How a game host describes itself to the launcher. Zero or null means "not
   offered"; every text is owned by the host and outlives the window. */
typedef struct OstrikLauncherCHostInfo {
  const char* title;
  const char* subtitle;
  uint32_t expected_crc32;
  int32_t has_expected_crc32;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;
  uint64_t expected_sha1_count;
  int32_t avail_widescreen;
  int32_t max_players;
  int32_t avail_msu1;
  const char* msu1_hint;
  const char* msu1_patch_path;
  const char* save_path;
  const char* machine_name;
  const char* system_id;
  const char* config_path;
  const char* binds_path;
  int32_t avail_pad_modes;
  int32_t pad_modes_per_player;
  int32_t default_pad_mode;
  int32_t avail_transfer_pak;
  uint32_t aspect_mask;
  int32_t avail_window_size;
  int32_t avail_renderer;
  int32_t avail_internal_res;
  int32_t avail_aa;
  int32_t avail_texture_filter;
  int32_t avail_screen_kind;
  int32_t avail_frame_interp;
  int32_t avail_spu_hq;
  int32_t avail_skip_fmv;
  int32_t avail_reserved; /* copied by the launcher, never read */
  int32_t avail_bios;
  int32_t avail_deadzone;
  const char* media_noun;
  const char* const* language_labels;
  int32_t language_count;
  OstrikLauncherCHostFn cb_sbi;
  OstrikLauncherCHostFn cb_memcard_inspect;
  const char* boxart_path;
  const char* const* aspect_labels;
  int32_t aspect_count;
  int32_t aspect_labels_given;
  void* host_extra;
  int32_t host_extra_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_port_limit;
  OstrikLauncherCHostFn cb_tpak_inspect;
  int32_t hide_bindings;
  int32_t avail_mouse;
  int32_t avail_integer_scale;
  int32_t avail_hdpack;
  const char* password_text_path;
  const char* password_text_label;
  const char* password_record_path;
  const char* password_record_label;
  int32_t password_record_size;
  int32_t password_record_offset;
  int32_t avail_zapper;
  int32_t avail_solar;
  int32_t avail_adaptive_view;
  int32_t netplay_offered;
  const OstrikLauncherCNetplayCallbacks* netplay;
  int32_t lobby_at_start;
  const char* lobby_at_start_title;
  int32_t lobby_at_start_seats;
  OstrikLauncherCBiosVerifyPathFn cb_bios_verify_path;
  OstrikLauncherCHostFn cb_prepare_disc;
  uint8_t disc_host_block[16];
  const char* rom_sidecar_name;
  OstrikLauncherCNotifyFn cb_persist_setup;
  void* persist_setup_user;
  const OstrikLauncherCModProvider* mod_provider;
  int32_t avail_gyro;
  int32_t avail_sharp_filter;
  int32_t avail_affine_filter;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  int32_t display_layout_given;
  /* setup, rebuild and toolchain jobs */
  OstrikLauncherCHostFn cb_prepare_disc_ex;
  OstrikLauncherCHostFn cb_rebuild;
  int32_t rebuild_after_disc;
  int32_t relaunch_after_build;
  OstrikLauncherCHostFn cb_pgo_optimize;
  OstrikLauncherCHostFn cb_fmv_timing;
  int32_t setup_requires_build;
  int32_t avail_toolchain;
  OstrikLauncherCHostFn cb_toolchain_present;
  OstrikLauncherCHostFn cb_toolchain_ensure;
  OstrikLauncherCHostFn cb_toolchain_versions;
  int32_t avail_setup;
  const char* setup_progress_text;
  const char* rebuild_progress_text;
  const char* toolchain_progress_text;
  int32_t avail_perspective;
  int32_t avail_rewind;
  int32_t avail_vsync;
  const OstrikLauncherCSettings* settings_defaults;
  int32_t avail_assist;
  const char* assist_note;
  const char* credits_text;
  int32_t binds_in_settings;
  const char* const* assist_names;
  int32_t assist_count;
  int32_t avail_identity_name;
  const char* identity_note;
  int32_t avail_shader;
  int32_t avail_fmv_filter;
  const int32_t* assist_default_keys;
  const int32_t* assist_default_pads;
  int32_t assist_value_min;
  int32_t assist_value_max;
  int32_t avail_rom_patch;
  const char* rom_patch_name;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  const void* disc_set;
  int32_t disc_set_count;
  const char* icon_path;
  OstrikLauncherCNotifyFn cb_persist_setup_discs;
  int32_t avail_virtual_stylus;
  OstrikLauncherCHostFn cb_disc_sbi;
  int32_t avail_frame_blend;
  int32_t avail_run_ahead;
  int32_t avail_display_aspect;
  int32_t in_game;
  int32_t avail_launcher_hotkey;
  int32_t avail_scanlines;
  const char* const* netplay_regions;
  int32_t netplay_region_count;
  const char* const* host_list_a;
  int32_t host_list_a_count;
  const char* const* host_list_b;
  int32_t host_list_b_count;
  const char* host_list_note;
  int32_t bios_required;
  OstrikLauncherCBiosVerifyFn cb_bios_verify;
  void* bios_verify_user;
  int32_t host_persists_setup;
  const char* const* internal_res_labels;
  const int32_t* internal_res_values;
  int32_t internal_res_count;
  const char* internal_res_note;
  int32_t avail_dynamic_resolution;
  int32_t avail_render_pipeline;
  OstrikLauncherCViewChangedFn cb_view_changed;
  OstrikLauncherCHostFn cb_bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_text;
  const char* bios_prepare_button;
  const char* bios_prepare_progress;
  const char* bios_prepare_done;
  int32_t assist_chord_binding;
  uint32_t quality_preset_mask;
  uint8_t quality_host_block[16];
  OstrikLauncherCHostFn cb_quality_apply;
  OstrikLauncherCHostFn cb_quality_detect;
} OstrikLauncherCHostInfo;

/* Files. Every launcher writer puts a file in place through
   launcher_replace_file: the whole new text goes to a ".tmp" sibling, is
   flushed and renamed over the old file, so a crash or a full disk never
   leaves it half written. A link is replaced at the file it names; the new
   file keeps the old one's permission bits. 1 on success; 0 leaves the old
   file as it was. An existing file that cannot be opened for writing is
   never replaced. */
int launcher_replace_file(const char* path, const void* bytes, size_t size);

#define LAUNCHER_FILE_UNREADABLE (-1)
#define LAUNCHER_FILE_MISSING 0
#define LAUNCHER_FILE_READ 1
/* Reads a whole file into a malloc'd buffer (NUL-terminated beyond `size`,
   free with free()). LAUNCHER_FILE_MISSING only when nothing exists at the
   path; an existing file that cannot be read whole is LAUNCHER_FILE_UNREADABLE. */
int launcher_read_whole_file(const char* path, char** bytes, size_t* size);

/* Sets one `key = value` entry of an INI file, keeping every other line. */
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

/* The settings table ("config.ini" sections and keys), for hosts that keep
   their settings there. */
int equal(const char* a, const char* b);
int launcher_settings_supported(const OstrikLauncherCHostInfo* info);
void launcher_settings_load(OstrikLauncherCSettings* settings, const OstrikLauncherCHostInfo* info);
void launcher_settings_save(const OstrikLauncherCSettings* settings, const OstrikLauncherCSettings* reference,
                            const OstrikLauncherCHostInfo* info);

/* Runs the launcher window. 0 play (the chosen game in `out_rom_path`),
   1 quit, 2 no window, 3 play after a rebuilt program was prepared. Until the
   window exists this answers 2, so the game starts with its own command line. */
int ostrik_launcher_run_window(const char* title, OstrikLauncherCSettings* settings,
                               const OstrikLauncherCHostInfo* info, const char* exe_dir, const char* rom_path,
                               char* out_rom_path, int out_size);

#ifdef __cplusplus
}
#endif

#endif
