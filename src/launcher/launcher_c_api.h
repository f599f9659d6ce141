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

struct OstrikLauncherCSettings;
struct LauncherModel;

/* What a disc check reports about a disc image. */
typedef struct LauncherDiscCheck {
  char serial[16];
  char region[8];
  int32_t recognised;
  int32_t verdict; /* 0 none, 3 not accepted, others accepted */
  int32_t verdict_detail;
  int32_t netplay_ready;
  char netplay_id[65];
  char netplay_note[160];
  int32_t extra;
} LauncherDiscCheck;

/* What a host's memory-card inspection reports. */
typedef struct LauncherMemcardInfo {
  int32_t formatted;
  int32_t reserved;
  uint8_t block_used[15];
  uint8_t unused;
} LauncherMemcardInfo;

#define OSTRIK_LAUNCHER_TPAK_INFO_BYTES 152

/* Progress of a long host job, called from the worker thread. */
typedef void (*OstrikLauncherCProgressFn)(void* job, float fraction, const char* text);
/* Prepare a disc, rebuild, FMV optimisation and FMV timing jobs. */
typedef int (*OstrikLauncherCJobFn)(const char* input_path, char* output_path, int output_size, char* message,
                                    int message_size, OstrikLauncherCProgressFn progress, void* job);
typedef int (*OstrikLauncherCBiosPrepareFn)(const char* bios_path, char* message, int message_size,
                                            OstrikLauncherCProgressFn progress, void* job);
/* mode 0 install from `archive_path`, 1 download, 2 download an update. */
typedef int (*OstrikLauncherCToolchainEnsureFn)(int mode, const char* archive_path, char* message, int message_size,
                                                OstrikLauncherCProgressFn progress, void* job);
typedef int (*OstrikLauncherCToolchainPresentFn)(void);
typedef int (*OstrikLauncherCToolchainVersionsFn)(char* current, int current_size, char* latest, int latest_size);
typedef const char* (*OstrikLauncherCToolchainNoteFn)(void);
typedef int (*OstrikLauncherCDiscCheckFn)(const char* game_path, LauncherDiscCheck* out);
typedef int (*OstrikLauncherCDiscSbiFn)(const char* disc_path, const char* sbi_path, char* out_path, int out_size,
                                        char* error, int error_size);
typedef int (*OstrikLauncherCMemcardInspectFn)(const char* path, LauncherMemcardInfo* out);
typedef int (*OstrikLauncherCTpakInspectFn)(const char* rom_path, const char* save_path, void* out_info152);
typedef void (*OstrikLauncherCPersistSetupFn)(void* user, const char* game_path, const char* bios_path);
typedef void (*OstrikLauncherCPersistDiscsFn)(void* user, const char* const* disc_paths, int count,
                                              const char* bios_path);
typedef void (*OstrikLauncherCQualityApplyFn)(int preset, struct OstrikLauncherCSettings* settings);
typedef int (*OstrikLauncherCQualityDetectFn)(const struct LauncherModel* model);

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

typedef struct OstrikLauncherCModProvider OstrikLauncherCModProvider;

/* Records a mod provider fills; the launcher zeroes each one first. Only the
   named fields are read; the rest of each record is the provider's. */
typedef struct OstrikLauncherCModAuthorLink {
  char name[64];
  char url[256];
} OstrikLauncherCModAuthorLink;

typedef struct OstrikLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char title[128];
  char authors[96];
  OstrikLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t warning;
  int32_t has_camera_input;
  int32_t concealed;
  int32_t maturity; /* 1 experimental, 2 developer */
  /* After the 4412 bytes above, so a provider that fills only those leaves it
     0 (the launcher zeroes the whole record). */
  int32_t reveal;
} OstrikLauncherCModFeature;

typedef struct OstrikLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char authors[96];
  OstrikLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char warning_text[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  int32_t warning;
} OstrikLauncherCModPackage;

typedef struct OstrikLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char section[96];
  char value[256];
  int32_t kind; /* 0 boolean, 1 choice, 3 text, else integer */
  int64_t minimum;
  int64_t maximum;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;
} OstrikLauncherCModOption;

typedef struct OstrikLauncherCModChoice {
  char value[128];
  char label[128];
} OstrikLauncherCModChoice;

typedef struct OstrikLauncherCModVersion {
  char version[32];
  int32_t current;
} OstrikLauncherCModVersion;

typedef struct OstrikLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char display[256];
  char patterns[128];
  char pattern_description[128];
  int32_t required;
  int32_t verified;
  char kind[64]; /* "folder" or "directory" asks for a folder */
} OstrikLauncherCModResource;

typedef struct OstrikLauncherCModDiagnostic {
  int32_t severity; /* 2 warning */
  char subject[192];
  char message[544];
  char involved_a[96];
  char involved_b[64];
} OstrikLauncherCModDiagnostic;

/* A host's mod packages and features as the launcher sees them. Slots in
   this order; every one may be null. `pkg` and `feat` are id texts. */
struct OstrikLauncherCModProvider {
  /* +0 */ void* user_data;
  /* +8 */ int (*package_count)(void* user);
  /* +16 */ int (*package_at)(void* user, int index, OstrikLauncherCModPackage* out);
  /* +24 */ int (*package_option_at)(void* user, const OstrikLauncherCModPackage* package, int index,
                                     OstrikLauncherCModOption* out);
  /* +32 */ int (*package_option_choice_at)(void* user, const OstrikLauncherCModPackage* package,
                                            const OstrikLauncherCModOption* option, int index,
                                            OstrikLauncherCModChoice* out);
  /* +40 */ int (*package_version_count)(void* user, const OstrikLauncherCModPackage* package);
  /* +48 */ int (*package_version_at)(void* user, const OstrikLauncherCModPackage* package, int index,
                                      OstrikLauncherCModVersion* out);
  /* +56 */ int (*install_package)(void* user, const char* path);
  /* +64 */ int (*remove_package)(void* user, const OstrikLauncherCModPackage* package, const char* version);
  /* +72 */ int (*set_package_enabled)(void* user, const OstrikLauncherCModPackage* package, int enabled);
  /* +80 */ int (*select_package_version)(void* user, const OstrikLauncherCModPackage* package,
                                          const OstrikLauncherCModVersion* version);
  /* +88 */ int (*set_package_option)(void* user, const OstrikLauncherCModPackage* package,
                                      const OstrikLauncherCModOption* option, const char* value);
  /* +96 */ int (*apply)(void* user, const char* rom_path);
  /* +104 */ const char* (*last_error)(void* user);
  /* +112 */ int (*feature_count)(void* user);
  /* +120 */ int (*feature_at)(void* user, int index, OstrikLauncherCModFeature* out);
  /* +128 */ int (*feature_option_at)(void* user, const char* pkg, const OstrikLauncherCModFeature* feature,
                                      int index, OstrikLauncherCModOption* out);
  /* +136 */ int (*feature_option_choice_at)(void* user, const char* pkg, const OstrikLauncherCModFeature* feature,
                                             const OstrikLauncherCModOption* option, int index,
                                             OstrikLauncherCModChoice* out);
  /* +144 */ int (*set_feature_enabled)(void* user, const char* pkg, const char* feat, int enabled);
  /* +152 */ int (*set_feature_option)(void* user, const char* pkg, const OstrikLauncherCModFeature* feature,
                                       const OstrikLauncherCModOption* option, const char* value);
  /* +160 */ int (*diagnostic_count)(void* user, const char* pkg, const OstrikLauncherCModFeature* feature);
  /* +168 */ int (*diagnostic_at)(void* user, const char* pkg, const OstrikLauncherCModFeature* feature, int index,
                                  OstrikLauncherCModDiagnostic* out);
  /* +176 */ const char* package_extension;   /* null or empty: ".trellpak" */
  /* +184 */ const char* package_description; /* null or empty: the default picker text */
  /* +192 */ int (*apply_lobby_mods)(void* user, const char* base_rom_path);
  /* +200 */ int (*resource_count)(void* user, const char* pkg, const char* feat);
  /* +208 */ int (*resource_at)(void* user, const char* pkg, const char* feat, int index,
                                OstrikLauncherCModResource* out);
  /* +216 */ int (*set_resource)(void* user, const char* pkg, const char* feat, const char* resource_id,
                                 const char* path);
  /* +224 */ int (*load_error_count)(void* user);
  /* +232 */ int (*load_error_at)(void* user, int index, OstrikLauncherCModDiagnostic* out);
  /* +240 */ int32_t hide_concealed;
  /* +244 */ int32_t async_prepare;
  /* +248 */ int (*prepare)(void* user, const char* rom_path, const char* base_rom_path, int launch);
  /* +256 */ const void* (*state_token)(const OstrikLauncherCModProvider* provider);
};

/* What the launcher calls on a netplay host service. Every slot may be null
   (its feature is then off); each function gets `user_data` first. The
   reserved slots keep the offsets of the table hosts are built against. */
typedef struct OstrikLauncherCNetplayCallbacks {
  /* +0 */ void* user_data;
  /* +8 */ const char* (*lobby_url)(void* user);
  /* +16 */ void (*set_lobby_url)(void* user, const char* url);
  /* +24 */ void (*connect)(void* user);
  /* +32 */ int (*is_connected)(void* user);
  /* +40 */ void (*pump)(void* user);
  /* +48 */ void (*set_player_name)(void* user, const char* name);
  /* +56 */ const char* (*player_name)(void* user);
  /* +64 */ void (*refresh_lobbies)(void* user);
  /* +72 */ int (*lobby_count)(void* user);
  /* +80 */ int (*lobby_at)(void* user, int index, void* lobby /* 240 B */);
  /* +88 */ int (*local_ip)(void* user, char* out, int size);
  /* +96 */ int (*public_ip)(void* user, char* out, int size);
  /* +104 */ int (*create_lobby)(void* user, const char* name, const char* endpoint, const char* password,
                              const OstrikLauncherCSettings* settings, int lan, int seats);
  /* +112 */ int (*join_lobby)(void* user, const void* lobby, const char* password, const char* bind_address);
  /* +120 */ void (*leave_lobby)(void* user);
  /* +128 */ int (*in_lobby)(void* user);
  /* +136 */ int (*is_host)(void* user);
  /* +144 */ int (*seat_count)(void* user);
  /* +152 */ int (*seat_at)(void* user, int index, void* seat /* 424 B */);
  /* +160 */ int (*move_member)(void* user, int from_slot, int to_slot);
  /* +168 */ void* reserved_168;
  /* +176 */ void* reserved_176;
  /* +184 */ void (*set_start_option)(void* user, int flag);
  /* +192 */ int (*start_match)(void* user, const OstrikLauncherCSettings* settings);
  /* +200 */ int (*launch_ready)(void* user);
  /* +208 */ void (*launch_taken)(void* user);
  /* +216 */ int (*take_launch_record)(void* user, OstrikLauncherCNetplayMatch* match);
  /* +224 */ int (*host_ip_at)(void* user, int index, void* address /* 128 B */);
  /* +232 */ void (*kick)(void* user, int slot);
  /* +240 */ const char* (*last_error)(void* user);
  /* +248 */ void (*clear_last_error)(void* user);
  /* +256 */ int (*input_delay)(void* user);
  /* +264 */ void (*set_input_delay)(void* user, int frames);
  /* +272 */ int (*room_flag_a)(void* user);
  /* +280 */ void* reserved_280;
  /* +288 */ int (*room_player_seats)(void* user);
  /* +296 */ int (*room_flag_b)(void* user);
  /* +304 */ void* reserved_304;
  /* +312 */ int (*rollback_enabled)(void* user);
  /* +320 */ void (*set_rollback)(void* user, int enabled);
  /* +328 */ int (*input_prediction)(void* user);
  /* +336 */ void (*set_input_prediction)(void* user, int frames);
  /* +344 */ int (*multitap_analog)(void* user);
  /* +352 */ void (*set_multitap_analog)(void* user, int flag);
  /* +360 */ int (*is_connecting)(void* user);
  /* +368 */ void* reserved_368[7];
  /* +424 */ int (*lobby_kinds_offered)(void* user);
  /* +432 */ int (*lobby_kind)(void* user);
  /* +440 */ void (*set_lobby_kind)(void* user, int kind);
  /* +448 */ void* reserved_448;
  /* +456 */ int (*lobby_mod_count)(void* user, const OstrikLauncherCModProvider* provider);
  /* +464 */ int (*lobby_mod_at)(void* user, int index, void* mod /* 684 B */);
  /* +472 */ int (*start_option_blocked)(void* user);
  /* +480 */ void* reserved_480[4];
  /* +512 */ int (*request_seat)(void* user, int slot);
  /* +520 */ int (*ask_swap)(void* user, int slot);
  /* +528 */ int (*swap_request)(void* user, char* name, int name_size, int* seat);
  /* +536 */ void (*answer_swap)(void* user, int accept);
  /* +544 */ int (*swap_result)(void* user);
  /* +552 */ void (*clear_swap_result)(void* user);
  /* +560 */ int (*spectators_allowed)(void* user);
  /* +568 */ void (*set_spectators_allowed)(void* user, int flag);
  /* +576 */ int (*spectators_enabled)(void* user);
  /* +584 */ int (*spectator_seat_count)(void* user);
  /* +592 */ void* reserved_592[2];
  /* +608 */ int (*spectator_first_slot)(void* user, int which);
  /* +616 */ void (*set_memcard_state)(void* user, int local_card, int offer);
  /* +624 */ int (*memcard_share_offered)(void* user);
  /* +632 */ void (*set_guest_memcards_allowed)(void* user, int flag);
  /* +640 */ int (*lobby_chat_send)(void* user, const char* text);
  /* +648 */ int (*lobby_chat_count)(void* user);
  /* +656 */ int (*lobby_chat_at)(void* user, int index, void* chat /* 412 B */);
  /* +664 */ int (*host_can_spectate)(void* user, int member_slot);
  /* +672 */ int (*online_count)(void* user);
  /* +680 */ int (*online_at)(void* user, int index, void* player);
  /* +688 */ int (*server_chat_send)(void* user, const char* text);
  /* +696 */ int (*server_chat_count)(void* user);
  /* +704 */ int (*server_chat_at)(void* user, int index, void* chat /* 412 B */);
  /* +712 */ int (*name_rejected)(void* user, const char* name);
  /* +720 */ int (*sign_in_offered)(void* user);
  /* +728 */ int (*begin_sign_in)(void* user);
  /* +736 */ int (*auth_state)(void* user);
  /* +744 */ const char* (*auth_display_name)(void* user);
  /* +752 */ const char* (*auth_handle)(void* user);
  /* +760 */ const char* (*auth_error)(void* user);
  /* +768 */ void (*sign_out)(void* user);
  /* +776 */ int (*set_account_name)(void* user, const char* name);
  /* +784 */ int (*report_message)(void* user, const char* const* message_ids, int count, const char* reason,
                                const char* note);
  /* +792 */ void (*push_blocked_list)(void* user, const char* blocked);
  /* +800 */ void (*set_lan_mode)(void* user, int mode);
  /* +808 */ int (*automatch_available)(void* user);
  /* +816 */ int (*automatch_queue_count)(void* user);
  /* +824 */ int (*automatch_queue_at)(void* user, int index, void* queue /* 292 B */);
  /* +832 */ int (*automatch_join)(void* user, const char* queue_id);
  /* +840 */ void (*automatch_leave)(void* user);
  /* +848 */ int (*automatch_state)(void* user);
  /* +856 */ int (*automatch_queue_seconds)(void* user);
  /* +864 */ int (*automatch_waiting_count)(void* user);
  /* +872 */ int (*match_offer)(void* user, void* opponent /* 208 B */);
  /* +880 */ void (*answer_match_offer)(void* user, int accept);
  /* +888 */ const char* (*automatch_error)(void* user);
  /* +896 */ int (*connection_type_count)(void* user);
  /* +904 */ const char* (*connection_type_at)(void* user, int index, int* id);
  /* +912 */ int (*connection_type)(void* user);
  /* +920 */ void (*set_connection_type)(void* user, int id);
  /* +928 */ int (*room_seats)(void* user, int flag);
  /* +936 */ int (*set_room_max_players)(void* user, int seats);
  /* +944 */ int (*accept_launch_record)(void* user, const char* record, char* error, int error_size);
  /* +952 */ void* reserved_952;
  /* +960 */ void (*enter_netplay)(void* user, int flag);
  /* +968 */ int (*match_relay_text)(void* user, char* out, int size);
  /* +976 */ void (*set_can_launch)(void* user, int can_launch);
  /* +984 */ int (*relay_flag)(void* user);
  /* +992 */ void (*netplay_opened)(void* user, int flag);
} OstrikLauncherCNetplayCallbacks;

typedef int (*OstrikLauncherCBiosVerifyPathFn)(const char* path, OstrikLauncherCBiosVerify* verdict);
typedef int (*OstrikLauncherCBiosVerifyFn)(void* user, const char* bios_path, const char* game_path,
                                           OstrikLauncherCBiosVerify* verdict);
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
  OstrikLauncherCDiscCheckFn cb_sbi;
  OstrikLauncherCMemcardInspectFn cb_memcard_inspect;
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
  OstrikLauncherCTpakInspectFn cb_tpak_inspect;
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
  OstrikLauncherCJobFn cb_prepare_disc;
  uint8_t disc_host_block[16];
  const char* rom_sidecar_name;
  OstrikLauncherCPersistSetupFn cb_persist_setup;
  void* persist_setup_user;
  const OstrikLauncherCModProvider* mod_provider;
  int32_t avail_gyro;
  int32_t avail_sharp_filter;
  int32_t avail_affine_filter;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  int32_t display_layout_given;
  /* setup, rebuild and toolchain jobs */
  OstrikLauncherCJobFn cb_prepare_disc_ex;
  OstrikLauncherCJobFn cb_rebuild;
  int32_t rebuild_after_disc;
  int32_t relaunch_after_build;
  OstrikLauncherCJobFn cb_pgo_optimize;
  OstrikLauncherCJobFn cb_fmv_timing;
  int32_t setup_requires_build;
  int32_t avail_toolchain;
  OstrikLauncherCToolchainPresentFn cb_toolchain_present;
  OstrikLauncherCToolchainEnsureFn cb_toolchain_ensure;
  OstrikLauncherCToolchainVersionsFn cb_toolchain_versions;
  int32_t avail_setup;
  /* the jobs' own texts; null gives the launcher's */
  const char* text_preparing_disc;
  const char* text_disc_ready;
  const char* text_building;
  const char* text_build_complete;
  const char* text_pgo_running;
  const char* text_pgo_done;
  const char* text_fmv_timing_running;
  const char* text_fmv_timing_done;
  OstrikLauncherCToolchainNoteFn cb_toolchain_note;
  /* the setup wizard's disc step: its heading, note and button (null gives
     the launcher's), and whether it prepares the game file already chosen
     instead of asking for one */
  const char* disc_step_title;
  const char* disc_step_note;
  const char* disc_step_button;
  int32_t disc_use_selected;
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
  OstrikLauncherCPersistDiscsFn cb_persist_setup_discs;
  int32_t avail_virtual_stylus;
  OstrikLauncherCDiscSbiFn cb_disc_sbi;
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
  const char* bios_required; /* name of the BIOS PLAY needs; null none */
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
  OstrikLauncherCBiosPrepareFn cb_bios_prepare;
  const char* bios_prepare_title;
  const char* bios_prepare_text;
  const char* bios_prepare_button;
  const char* bios_prepare_progress;
  const char* bios_prepare_done;
  int32_t assist_chord_binding;
  uint32_t quality_preset_mask;
  uint8_t quality_host_block[16];
  OstrikLauncherCQualityApplyFn cb_quality_apply;
  OstrikLauncherCQualityDetectFn cb_quality_detect;
  const char* const* audio_devices; /* output devices the Output device row lists */
  int32_t audio_device_count;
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

/* The program's folder: the one given here, else that of the running
   executable. Sidecars are read and written there besides the working
   folder. Null or empty goes back to the executable's folder. */
void launcher_set_program_folder(const char* folder);
/* 1 and the folder (no trailing "/") in `out` when it is known. */
int launcher_program_folder(char* out, size_t out_size);

/* Sets one `key = value` entry of an INI file, keeping every other line. */
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

/* The settings table ("config.ini" sections and keys), for hosts that keep
   their settings there. */
int equal(const char* a, const char* b);
int launcher_settings_supported(const OstrikLauncherCHostInfo* info);
void launcher_settings_load(OstrikLauncherCSettings* settings, const OstrikLauncherCHostInfo* info);
void launcher_settings_save(const OstrikLauncherCSettings* settings, const OstrikLauncherCSettings* reference,
                            const OstrikLauncherCHostInfo* info);

/* Runs the launcher window (or the netplay launch hand-off when
   OSTRIK_NETPLAY_LAUNCH names a record). 0 play (the chosen game in
   `out_rom_path`), 1 quit or a refused hand-off, 2 no window (the game then
   starts with its own command line), 3 play after a rebuilt program was
   prepared. `exe_dir` is not read. */
int ostrik_launcher_run_window(const char* title, OstrikLauncherCSettings* settings,
                               const OstrikLauncherCHostInfo* info, const char* exe_dir, const char* rom_path,
                               char* out_rom_path, int out_size);

#ifdef __cplusplus
}
#endif

#endif
