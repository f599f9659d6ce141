/* The launcher model: the whole state of one launcher run in one plain
   fixed-size record (no heap), and the operations the launcher window uses
   to change it. C linkage; usable from C and C++. */
#ifndef OSTRIK_LAUNCHER_MODEL_H
#define OSTRIK_LAUNCHER_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_c_api.h"
#include "launcher/model/launcher_profiles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes disc_paths and disc_label_buf in the model. Each further disc adds 544 bytes to the
   record, 512 for the path and 32 for the label, and an index into either must stay below this. */
#define LAUNCHER_MAX_DISCS 8
/* Sizes hotkey_label_cache, so a hotkey index used with that cache must stay below it. */
#define LAUNCHER_HOTKEY_COUNT 18

/* One row of a host's disc table. */
typedef struct LauncherDiscRow {
  int32_t number; /* 0 or less: index + 1 */
  const char* label;
  const char* default_path;
} LauncherDiscRow;

/* Both texts are held in place, up to 63 characters and the terminator each, so an entry can be
   copied by plain assignment without sharing memory. */
typedef struct LauncherHostAddress {
  char address[64];
  char label[64];
} LauncherHostAddress;

/* Texts that change during the run sit in fixed arrays, while host texts and tables are held as
   pointers. The display labels are returned straight from those tables, so they must stay valid as
   long as the model or a returned label is in use. The avail_ flags say what may be changed; the
   chosen values sit in settings, where a stored value may outlast its offer. */
typedef struct LauncherModel {
  /* host description and game identity */
  const char* title;
  const char* subtitle;
  const char* machine_name;
  const char* rom_sidecar_name;
  /* Gates the widescreen toggle and the 16:9 step of launcher_model_cycle_view_mode. That step
     exists only where the host gives neither aspect labels nor an aspect mask. */
  uint8_t avail_widescreen;
  uint8_t avail_msu1;
  const char* msu1_hint;
  const char* msu1_patch_path;
  uint8_t msu1_patch_offer;
  uint8_t msu1_patch_done;
  uint8_t avail_save_file;
  const char* save_path;
  uint8_t avail_solar;
  uint8_t in_game;
  uint8_t avail_integer_scale;
  uint8_t avail_hdpack;
  const char* password_text_path;
  const char* password_record_path;
  int32_t password_record_size;
  int32_t password_record_offset;
  char password_text[128];
  uint8_t avail_zapper;
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;

  /* accessories and their host callbacks */
  uint16_t memcard_info[2];
  /* Runs parallel to memcard_info and the two arrays below: one index is the same card slot in all
     of them, and 0 and 1 are the only valid ones. */
  uint8_t memcard_created[2];
  uint8_t memcard_formatted[2];
  uint8_t memcard_inspected[2];
  OstrikLauncherCDiscCheckFn cb_sbi;
  OstrikLauncherCDiscSbiFn cb_disc_sbi;
  OstrikLauncherCMemcardInspectFn cb_memcard_inspect;
  OstrikLauncherCBiosVerifyPathFn cb_bios_verify_path;
  OstrikLauncherCBiosVerifyFn cb_bios_verify;
  void* bios_verify_user;
  uint8_t host_persists_setup;
  OstrikLauncherCPersistSetupFn cb_persist_setup;
  OstrikLauncherCPersistDiscsFn cb_persist_setup_discs;
  void* persist_setup_user;

  /* setup jobs (copied only when the host offers the setup wizard) */
  OstrikLauncherCJobFn cb_prepare_disc;
  /* The whole group may be unset, so test a callback or text here for null before using it. */
  OstrikLauncherCJobFn cb_prepare_disc_ex;
  OstrikLauncherCBiosPrepareFn cb_bios_prepare;
  const char* text_bios_prepare_title;
  const char* text_bios_prepare_note;
  const char* text_bios_prepare_button;
  const char* text_bios_compiling;
  const char* text_bios_ready;
  OstrikLauncherCJobFn cb_rebuild;
  const char* text_preparing_disc;
  const char* text_disc_ready;
  const char* text_building;
  const char* text_build_complete;
  const char* text_disc_step_title;
  const char* text_disc_step_note;
  const char* text_disc_step_button;
  uint8_t disc_use_selected;
  uint8_t rebuild_after_disc;
  uint8_t relaunch_after_build;
  uint8_t setup_requires_build;
  uint8_t avail_toolchain;
  OstrikLauncherCToolchainPresentFn cb_toolchain_present;
  OstrikLauncherCToolchainEnsureFn cb_toolchain_ensure;
  OstrikLauncherCToolchainVersionsFn cb_toolchain_versions;
  OstrikLauncherCToolchainNoteFn cb_toolchain_note;
  OstrikLauncherCJobFn cb_pgo_optimize;
  OstrikLauncherCJobFn cb_fmv_timing;
  const char* text_pgo_running;
  const char* text_pgo_done;
  const char* text_fmv_timing_running;
  const char* text_fmv_timing_done;
  uint8_t build_done;
  /* The path buffers of this record and of LauncherPrepJob are all 512 bytes, terminator included.
     A path that fits one fits the others; enlarging one alone would allow cuts on the way. */
  char built_exe_path[512];

  /* controller paks */
  int32_t pak_port_limit;
  OstrikLauncherCTpakInspectFn cb_tpak_inspect;
  uint8_t tpak_info[4][OSTRIK_LAUNCHER_TPAK_INFO_BYTES];
  /* One flag per port, matched by index with tpak_info, so both are indexed 0 to 3. */
  uint8_t tpak_info_valid[4];

  /* renderer and quality */
  const char* const* renderer_labels;
  /* One length for both renderer_labels and renderer_ids, so each list given needs at least this
     many entries. Without ids, a count of 0 or less brings back the two built-in choices; with ids
     it means that no renderer is offered. */
  int32_t renderer_count;
  /* A non-null list makes the id text, not the index, the lasting name of the choice:
     launcher_model_apply_renderer_settings finds the index from settings.renderer. Entries also
     serve as labels where a label is missing or empty. */
  const char* const* renderer_ids;
  const char* renderer_note;
  /* Parallel to internal_res_values: entry i of one describes entry i of the other. If either list
     is null, the resolution counts as not offered. */
  const char* const* internal_res_labels;
  /* The settings keep one of these values, not an index, so the list may be reordered between runs
     without changing the choice. While the list is offered, a stored 1 makes geometry correction
     count as inert. */
  const int32_t* internal_res_values;
  /* A count of 0 or less withdraws the offer even when avail_internal_res is set. */
  int32_t internal_res_count;
  const char* internal_res_note;
  /* Needed but not sufficient: the pipeline options also require renderer_index 1, so changing the
     renderer can show or hide them. */
  uint8_t avail_render_pipeline;
  uint32_t quality_preset_mask;
  int32_t quality_detected;
  OstrikLauncherCQualityApplyFn cb_quality_apply;
  OstrikLauncherCQualityDetectFn cb_quality_detect;
  /* A full copy by value, so later edits of settings do not reach it. */
  OstrikLauncherCSettings quality_baseline;
  uint8_t quality_baseline_valid;

  /* further offers */
  uint8_t avail_mouse;
  uint8_t avail_gyro;
  /* Needed for the three-way filter cycle. When it is set, switching linear filtering on also
     clears the sharp filter; without it, sharp_filter is left as stored. */
  uint8_t avail_sharp_filter;
  uint8_t avail_affine_filter;
  uint8_t avail_frame_blend;
  /* While this is 0, launcher_model_set_run_ahead ignores the request and the stored value stays. */
  uint8_t avail_run_ahead;
  /* Gates both setting and clearing the shader path. Setting a path also moves the output method
     and the renderer, so a page showing those has to read them again afterwards. */
  uint8_t avail_shader;

  /* netplay and mods */
  uint8_t avail_netplay;
  uint8_t netplay_view_active;
  OstrikLauncherCViewChangedFn cb_view_changed;
  const char* const* netplay_regions;
  int32_t netplay_region_count;
  uint8_t avail_setup;
  /* The table is referenced, not copied, so the host must keep it in place for as long as the
     model is used. The same holds for mod_provider below. */
  const OstrikLauncherCNetplayCallbacks* netplay;
  const OstrikLauncherCModProvider* mod_provider;
  int32_t mod_selected;
  uint8_t mods_tab;

  /* ROM patch */
  uint8_t avail_rom_patch;
  const char* rom_patch_note;
  const char* rom_patch_cache_dir;
  const char* rom_patch_expected_sha1;
  char rom_patch_status[256];
  char patched_rom_path[512];
  /* Room for 40 hex digits and the terminator, which is the length ostrikui_sha1_hex writes;
     rom_sha1 has the same size. */
  char patched_rom_sha1[41];

  /* view, layout and bind offers */
  const char* const* aspect_labels;
  /* A positive count makes display_aspect an index into aspect_labels, and the list may be longer
     than the three built-in aspects. Otherwise the labels are ignored and aspect_mask decides. */
  int32_t aspect_count;
  uint8_t aspect_labels_given;
  /* Also decides whether a stored adaptive mode counts at all: with this at 0, the view label and
     the cyclers act as if the mode were off. */
  uint8_t avail_adaptive_view;
  const char* const* display_layout_labels;
  /* Must be positive and come with the labels, or the layout cycler does nothing and its label
     reads Default. */
  int32_t display_layout_count;
  uint8_t avail_assist;
  const char* assist_note;
  uint8_t avail_virtual_stylus;
  uint8_t binds_in_settings;
  const char* const* assist_names;
  int32_t assist_count;
  int32_t assist_chord_index;
  const char* credits_text;
  int32_t assist_value_min;
  int32_t assist_value_max;
  /* Eight entries here and in assist_default_pads, whatever assist_count says, so an index into
     either must stay below 8. */
  int32_t assist_default_keys[8];
  int32_t assist_default_pads[8];

  /* game-file checks and presentation offers */
  int32_t max_players;
  uint32_t expected_crc32;
  /* A separate flag is needed because 0 is a possible CRC-32 and so cannot mark a missing value in
     expected_crc32. */
  uint8_t has_expected_crc32;
  /* Points to rows of 32 raw bytes, so expected_sha256[i] is one whole digest and the count below
     is in digests, not bytes. The expected SHA-1 values, by contrast, are a table of texts. */
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* expected_sha1;
  uint64_t expected_sha1_count;
  uint8_t avail_pad_modes;
  uint8_t pad_modes_per_player;
  int32_t default_pad_mode;
  /* Bit value 2 offers 16:9 and 4 offers 21:9; 4:3 needs no bit, so 6 stands for all three. With 0
     and no host labels, the view is chosen through the widescreen flag instead. Other bits change
     no single offer, but they still make the mask nonzero. */
  uint32_t aspect_mask;
  uint8_t avail_window_size;
  /* Checked by the renderer setters and by the reconciling at initialisation. With 0, a stored
     renderer stays as it is, even if the host's list does not contain it. */
  uint8_t avail_renderer;
  uint8_t avail_internal_res;
  uint8_t avail_aa;
  uint8_t avail_texture_filter;
  uint8_t avail_fmv_filter;
  uint8_t avail_screen_kind;
  /* While this is 0, neither the scanline switch nor its strength can be changed through the model
     functions. */
  uint8_t avail_scanlines;
  uint8_t avail_frame_interp;
  uint8_t avail_rewind;
  uint8_t avail_vsync;
  uint8_t avail_bios;
  const char* bios_required;
  uint8_t avail_deadzone;
  const char* media_noun;
  const char* const* language_labels;
  /* Cycling needs only this count, while the label also needs language_labels. The index runs from
     0 to the count minus 1. */
  int32_t language_count;
  /* May be null. The display code then uses its own defaults: two renderer names, four screen
     kinds and no adjustment of ws_cells. Tables inside the profile may be null as well and are
     tested separately. */
  const LauncherSystemProfile* profile;

  /* game file */
  uint8_t rom_selected;
  char rom_path[512];
  char rom_sha1[41];
  char rom_display_name[128];
  char rom_size_label[48];
  uint8_t rom_crc32_ok;
  uint8_t rom_sha256_ok;
  uint8_t rom_sha1_ok;

  /* discs */
  const LauncherDiscRow* disc_set;
  /* Counts rows of disc_set, which has no bound of its own. disc_paths and disc_label_buf hold
     LAUNCHER_MAX_DISCS entries, so a loop over both kinds has to respect the smaller limit. */
  int32_t disc_count;
  int32_t disc_selected;
  char disc_paths[LAUNCHER_MAX_DISCS][512];
  /* One buffer per disc, so the labels of several discs can be valid at the same time, unlike
     texts from a single static buffer. A label has room for 31 characters. */
  char disc_label_buf[LAUNCHER_MAX_DISCS][32];
  LauncherDiscCheck disc_check;
  /* A second copy of one fact: code that changes disc_check has to update this as well, or the
     pages show an outdated verdict. */
  int32_t disc_verdict; /* disc_check.verdict, kept beside it for the pages */

  /* settings */
  OstrikLauncherCSettings settings;
  /* Held by value beside the working settings, so the display operations, which write to settings,
     leave it untouched. */
  OstrikLauncherCSettings settings_defaults;
  uint8_t avail_restore_defaults;

  /* window state */
  int32_t view;   /* 0 Dashboard .. 9 sign-in page */
  int32_t action; /* 0 none, 1 play, 2 quit, 3 play after a rebuild */
  int32_t config_player;
  uint8_t confirm_skip_launcher;
  uint8_t confirm_pgo;
  uint8_t confirm_fmv_timing;
  uint8_t setup_open;
  int32_t setup_toolchain_ok;
  uint8_t toolchain_auto_download;
  uint8_t toolchain_present;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_version[64];
  char toolchain_latest[64];
  char toolchain_archive[512];

  /* BIOS state */
  uint8_t bios_ok;
  uint8_t bios_alt_ok;
  uint8_t bios_needs_rebuild;
  char bios_message[256];
  uint8_t bios_replaced;
  uint8_t bios_rejected;
  uint8_t confirm_bios_switch;
  char bios_pending_path[512];
  uint8_t bios_regen_from_setup;
  uint8_t bios_uncommitted;
  char bios_previous_path[512];
  uint8_t bios_play_prompt;
  uint8_t job_running;

  /* job progress */
  float job_spinner;
  float job_progress;
  char job_title[128];
  /* Same size as message and status_text in LauncherPrepJob, and so is error_text below, so a text
     from the worker fits whole. */
  char job_status[256];
  char error_text[256];

  /* netplay page state */
  char name_edit[64];
  char lobby_url[256];
  char lobby_name[96];
  /* Holds text rather than a number, so it can be empty or incomplete and has to be parsed before
     use as a port. direct_port_text is the same. */
  char lobby_port_text[16];
  char public_address_text[64];
  char direct_ip_text[64];
  char direct_port_text[16];
  int32_t lobby_selected;
  uint8_t local_room_active;
  uint8_t lobby_room_open;
  char joined_lobby_title[96];
  int32_t input_delay;
  int32_t input_prediction;
  uint8_t rollback_enabled;
  int32_t room_max_players;

  /* confirmation and capture state */
  uint8_t confirm_restore_defaults;
  int32_t pad_instance_id[OSTRIK_LAUNCHER_MAX_PLAYERS];
  /* Shares its index, the player, with pad_instance_id, so both entries have to change together
     when a pad comes or goes. */
  char pad_name[OSTRIK_LAUNCHER_MAX_PLAYERS][64];
  uint8_t capture_active;
  int32_t capture_index;
  uint8_t capture_alt_slot;
  uint8_t capture_pad;
  uint8_t map_all_active;
  uint8_t map_all_pad;
  int32_t map_all_step;
  uint8_t capture_mouse;
  uint8_t camera_capture_active;
  int32_t camera_capture_index;
  uint8_t capture_assist;
  uint8_t hotkey_capture_active;
  int32_t hotkey_capture_index;

  /* label caches of the Controller page */
  char key_label_cache[OSTRIK_LAUNCHER_MAX_PLAYERS][OSTRIK_LAUNCHER_MAX_BUTTONS][32];
  /* Indexed by player and then button, as are the caches above and below. A label has room for 31
     characters and the terminator, so longer names have to be cut when written. */
  char alt_key_label_cache[OSTRIK_LAUNCHER_MAX_PLAYERS][OSTRIK_LAUNCHER_MAX_BUTTONS][32];
  char pad_label_cache[OSTRIK_LAUNCHER_MAX_PLAYERS][OSTRIK_LAUNCHER_MAX_BUTTONS][32];
  char hotkey_label_cache[LAUNCHER_HOTKEY_COUNT][32];
  char camera_label_cache[12][32]; /* the NES profile's camera keys */

  /* page and dialog state of the launcher window */
  uint8_t avail_launcher_hotkey;
  const char* password_extra;
  const char* password_hint;
  const char* const* audio_devices;
  /* Length of audio_devices, which is a borrowed table like the other host lists; check it before
     indexing. */
  int32_t audio_device_count;
  uint8_t avail_dynamic_resolution;
  const char* quality_detect_text;
  uint8_t aspect_experimental;
  const char* aspect_caption;
  const char* aspect_tooltip;
  uint8_t avail_transfer_pak;
  uint8_t avail_spu_hq;
  uint8_t avail_skip_fmv;
  uint8_t avail_perspective;
  uint8_t hide_bindings;
  const char* const* rom_patterns;
  int32_t rom_pattern_count;
  const char* rom_filter_description;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_filter_description;
  uint8_t avail_identity_name;
  const char* identity_note;
  int32_t mod_feature_selected;
  char mod_search[96];
  char mod_status[256];
  char netplay_disc_note[160];
  uint8_t settings_autosave_note;
  uint8_t name_dialog_open;
  uint8_t name_dialog_asked;
  char name_error[128];
  char host_lobby_error[128];
  uint8_t host_dialog_open;
  uint8_t network_dialog_open;
  uint8_t join_dialog_open;
  uint8_t moderation_dialog_open;
  uint8_t report_dialog_open;
  uint8_t join_direct_open;
  uint8_t automatch_dialog_open;
  uint8_t lobby_settings_open;
  uint8_t match_found_shown;
  char report_message_id[40];
  char report_sender[64];
  int32_t report_reason;
  char report_note[512];
  char report_error[128];
  int32_t netplay_mode;
  char host_password[64];
  char join_password[64];
  char preferred_ip[64];
  int32_t host_ip_count;
  /* Eight entries of 128 bytes each. host_ip_count must not exceed 8, since loops over this array
     depend on it. */
  LauncherHostAddress host_ips[8];
  uint8_t host_lan_room;
  char lobby_status[160];
  uint8_t manual_input_delay;
  uint8_t manual_input_prediction;
  char public_ip_text[64];
  uint8_t public_ip_queried;
  char match_relay_text[200];
  int32_t room_seats;
  char lobby_chat_input[256];
  char server_chat_input[256];
  uint32_t lobby_chat_seen;
  uint32_t server_chat_seen;
  uint8_t lobby_chat_refocus;
  uint8_t server_chat_refocus;

  /* the host's further values, copied and not used by the core */
  int32_t avail_reserved;
  void* host_extra;
  int32_t host_extra_count;
  const char* boxart_path;
  const char* icon_path;
  const char* rom_patch_name;
  uint8_t lobby_at_start;
  const char* lobby_at_start_title;
  int32_t lobby_at_start_seats;
} LauncherModel;

/* Initialisation, write-back, pages and defaults. */
LauncherModel* launcher_model_init(LauncherModel* model, const OstrikLauncherCSettings* settings,
                                   const OstrikLauncherCHostInfo* host, const char* default_game_path);
/* The way back to the caller's record. launcher_model_init takes the settings as const and the
   display operations change only model->settings, so edits reach the caller's copy only if
   something like this writes them out. */
void launcher_model_commit(LauncherModel* model, OstrikLauncherCSettings* settings_out);
void launcher_model_set_view(LauncherModel* model, int view);
void launcher_model_open_config(LauncherModel* model, int player);
int launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag);

/* Game file and BIOS. */
int launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
/* Only a pointer arrives here, so the size of the buffer cannot be checked inside. The caller has
   to provide the full 1024 bytes, whereas lm_cache_candidate_path below is told its size. */
int lm_try_cached_rom_name(const char* sidecar_name, char* out /* 1024 */);
int lm_cache_candidate_path(const char* folder, const char* name, char* out, int out_size);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
void lm_persist_setup_sidecars(LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_refresh_bios_status(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);

/* ROM patch. */
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
int launcher_model_prepare_rom_patch(LauncherModel* model);
int lm_read_whole_file(const char* path, uint8_t** data, size_t* size);
const char* lm_path_extension(const char* path);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
/* 600 bytes leave 88 beyond a full 512-byte path buffer, room for an addition to the name. The
   caller must provide them, as the size is not passed. */
void lm_msu1_target_path(const char* path, char* out /* 600 */);

/* Display options used by initialisation. */
void launcher_model_apply_renderer_settings(LauncherModel* model);

/* Accessories used by initialisation. */
void launcher_model_password_reload(LauncherModel* model);
void lm_inspect_memcard(LauncherModel* model, int slot);
int launcher_model_pak_ports(const LauncherModel* model);
/* Clears a pak port's record and asks the host's inspector again. */
void lm_inspect_tpak(LauncherModel* model, int port);
/* The password record's tag and check byte (the host's record format). */
#define LAUNCHER_PASSWORD_RECORD_BYTES 22
extern const uint8_t kLauncherPasswordTag[8];
/* The array length in the parameter is not enforced by the language: the caller must pass at least
   12 readable bytes. */
uint8_t launcher_password_check_byte(const uint8_t digits[12]);


/* Display and audio options (labels: constant texts or one static buffer
   per function, valid until its next call). */
int launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int v);
const char* launcher_model_scale_label(const LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
/* Does nothing unless avail_sharp_filter is set; for a host without that offer,
   launcher_model_toggle_filter is the plain switch between Nearest and Linear. */
void launcher_model_cycle_scaling_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int n);
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
int launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int v);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
int launcher_model_aspect_offered(const LauncherModel* model, int type);
const char* launcher_model_aspect_label(const LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);
/* Steps through everything that decides the view: aspects, the plain widescreen flag and Adaptive.
   It can therefore write adaptive_view_mode, display_aspect or widescreen. */
void launcher_model_cycle_view_mode(LauncherModel* model);
/* Changes display_aspect alone. It never enters or leaves Adaptive, and it does nothing when the
   host gives neither labels nor a mask. */
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int d);
const char* launcher_model_ws_cells_label(const LauncherModel* model);
/* Upper bound for filling a list with launcher_model_renderer_label_at; it is 0 for a null model
   or an empty id list. */
int launcher_model_renderer_count(const LauncherModel* model);
int launcher_model_renderer_offered(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
/* Works only with a host id list and ignores an unknown id. launcher_model_set_renderer takes a
   position instead and pulls one outside the list to the nearer end. */
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
void launcher_model_set_renderer(LauncherModel* model, int i);
void launcher_model_toggle_renderer(LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int i);
const char* launcher_model_renderer_label(const LauncherModel* model);
/* Can return null, unlike the label functions, so test it before showing it. The same goes for
   launcher_model_internal_resolution_note. */
const char* launcher_model_renderer_note(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
int launcher_model_internal_resolution_offered(const LauncherModel* model);
int launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int i);
/* Position in the host's list, or -1 when there is no offer or the stored value is not in the
   list. Test for -1 before using it as an index. */
int launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
/* Takes a position in the list, not a resolution value; one outside the list is ignored and the
   setting stays. */
void launcher_model_set_internal_resolution(LauncherModel* model, int i);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
/* Brings the stored value in line with the host's list. It has to run after both are in place,
   since it compares one with the other. */
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
/* Has wider effects than its name: a path that is not empty also sets output_method to 2 and
   renderer_index to 1, even where avail_renderer is 0. */
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
int launcher_model_toggle_geometry_correction(LauncherModel* model);
void launcher_model_toggle_perspective_texturing(LauncherModel* model);
/* Tells a page that the correction is switched on but has no effect at the present resolution. It
   depends on the resolution and supersampling settings, so ask again after either changes. */
int launcher_model_geometry_correction_inert(const LauncherModel* model);
int launcher_model_cycle_screen_kind(LauncherModel* model); /* 1 when it wrapped */
const char* launcher_model_screen_kind_label(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int p);
/* Reads 50 for an unset or out-of-range strength without storing it, so the shown value may differ
   from the one in the settings. */
int launcher_model_scanline_strength_pct(const LauncherModel* model);
int launcher_model_toggle_frame_interp(LauncherModel* model);
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
int launcher_model_render_pipeline_offered(const LauncherModel* model);
/* Needs everything launcher_model_render_pipeline_offered needs and render_thread switched on as
   well, so the dependent options go inactive with either. */
int launcher_model_render_pipeline_children_enabled(const LauncherModel* model);
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int v);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
/* Returns the new state, so the caller need not read the settings again; the two toggles below do
   the same. All three return 0 for a null model. */
int launcher_model_toggle_skip_fmv(LauncherModel* model);
int launcher_model_toggle_turbo_loads(LauncherModel* model);
int launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int d);
void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);
int launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
int launcher_model_quality_offered(const LauncherModel* model);
const char* launcher_model_quality_label(int i);
void launcher_model_quality_select(LauncherModel* model, int preset);
void launcher_model_quality_redetect(LauncherModel* model);
void launcher_model_quality_track(LauncherModel* model);

/* PLAY and BIOS decisions, the setup wizard and its toolchain step. */
int launcher_model_can_launch(const LauncherModel* model);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_confirm_cancel(LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
void lm_bios_kick_generate(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
void launcher_model_setup_start_bios_regen(LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);

/* Long host jobs, one at a time on the prepare worker. */
enum {
  /* 0 is a real job, so a zero-filled LauncherPrepJob looks like a disc job; its kind alone cannot
     tell that nothing is running. */
  LAUNCHER_JOB_PREPARE_DISC = 0,
  LAUNCHER_JOB_REBUILD = 1,
  LAUNCHER_JOB_TOOLCHAIN = 2,
  LAUNCHER_JOB_PGO = 3,
  LAUNCHER_JOB_FMV_TIMING = 4,
  LAUNCHER_JOB_BIOS_PREPARE = 5
};

/* Everything a worker needs for one job, held by value: paths, texts and the callback. The worker
   can then run without touching the model, which the window goes on changing meanwhile. */
typedef struct LauncherPrepJob {
  LauncherModel* model; /* cleared when its result is taken */
  /* A copy of the path, so a new choice in the window does not change the input of a job already
     running. */
  char input_path[512];
  char output_path[512]; /* "ok" after a toolchain job */
  char message[256];
  char status_text[256];
  char archive_path[512];
  /* A negative value is not a fraction, so test for it before drawing a bar or scaling it to a
     percentage. */
  float progress; /* -1: no fraction yet */
  int32_t kind;
  int32_t mode; /* toolchain: 0 from archive_path, 1 download, 2 update */
  /* A plain field without ordering of its own. Read it, like message and output_path, only after
     an acquire read of done has shown that the job is finished. */
  int32_t ok;
  /* Has to be stored last. The release store makes the results written before it visible to the
     thread whose acquire read sees the new value; a result written later would have no such
     guarantee. */
  int32_t done; /* stored with release, read with acquire */
  int32_t progress_changed;
  /* the host callback the worker calls; the worker never reads the model */
  OstrikLauncherCJobFn job_fn;
  /* The three kinds of callback have different types, so each has its own pointer, and the job at
     hand decides which of them applies. */
  OstrikLauncherCBiosPrepareFn bios_fn;
  OstrikLauncherCToolchainEnsureFn toolchain_fn;
} LauncherPrepJob;

/* The single job record, shared by the window's thread and the worker. With only one, a second job
   must not start until the first has ended and its result has been taken. */
extern LauncherPrepJob g_prep_job;

int launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
int launcher_model_start_rebuild(LauncherModel* model);
int launcher_model_begin_rebuild_locked(LauncherModel* model);
int launcher_model_begin_bios_prepare(LauncherModel* model);
int lm_start_toolchain_job(LauncherModel* model, int mode);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
/* Once per frame on the UI thread. */
void launcher_model_poll_prepare_disc(LauncherModel* model);
/* Receives the job and not the model, in keeping with the rule that the worker never reads the
   model. Anything new that the worker needs has to be copied into the job before it starts. */
void prep_thread_main(LauncherPrepJob* job);
void prep_progress_cb(void* job, float fraction, const char* text);
/* Joins a worker still running or finished; the run window calls it after
   its frame loop, so no worker outlives the launcher run. */
void launcher_prep_shutdown(void);

/* Discs. */
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int i);
const char* launcher_model_disc_label(LauncherModel* model, int i);
const char* launcher_model_disc_path(const LauncherModel* model, int i);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int i);
int launcher_model_disc_ready(const LauncherModel* model, int i);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int i);
void launcher_model_set_disc_path(LauncherModel* model, int i, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);

/* Memory cards, multitap, stylus, paks, audio device and the rest. */
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int v);
void launcher_model_set_solar_manual_step(LauncherModel* model, int v);
void launcher_model_set_solar_full_sun(LauncherModel* model, int v);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
void launcher_model_password_commit(LauncherModel* model, const char* text);
/* The NES bind store's light-gun choice; defined by the binds adapter. */
void launcher_binds_set_zapper(int mouse, int crosshair);

/* The battery save: 1 when done. Import and clear keep a ".bak" copy of the
   old save and never replace or delete it before that copy is whole. */
int launcher_model_import_sram(LauncherModel* model, const char* path);
int launcher_model_clear_sram(LauncherModel* model);
int lm_copy_file(const char* from, const char* to);

#ifdef __cplusplus
}
#endif

#endif
