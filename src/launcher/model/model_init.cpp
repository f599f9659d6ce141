// The launcher model's initialisation from the host record and the stored
// settings, its write-back, page switching and the restore-defaults flow.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// Builds a ready-to-use launcher model from a host record and stored settings, then keeps its page
// and settings state until the settings are written back. Initialisation copies the host's offers
// first, because the later passes use those flags, counts and limits to pull the stored settings
// into range. The console profile is chosen midway, and the pad, presentation and label passes
// depend on it. The game file, BIOS status and optional netplay room follow, and the setup page
// decision comes after them. Commit hands the settings back and may remember the game path for the
// next start.
const char* const kDefaultKeyNames[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                          "S",  "A",    "D",    "C",     "Enter", "RShift"};
const char kUnbound[] = "(unbound)";

bool is_one_of(int v, const int* list, int n) {
  for (int i = 0; i < n; ++i) {
    if (list[i] == v) return true;
  }
  return false;
}

// Snaps to a fixed list rather than to the nearest entry: 150 stays 150, but 120 becomes 50, as do
// 0 and negative values.
int normal_rewind_depth(int v) {
  static const int kDepths[] = {50, 100, 150, 200};
  return is_one_of(v, kDepths, 4) ? v : 50;
}

// Works like the depth check but falls back to the largest entry: 8 stays 8, while 0 or 10 becomes
// 15.
int normal_rewind_interval(int v) {
  static const int kIntervals[] = {1, 4, 8, 12, 15};
  return is_one_of(v, kIntervals, 5) ? v : 15;
}

// The pointer alone is not enough: copy_host stores the callback table even when the host does not
// offer netplay, so the flag has to be tested too.
bool netplay_ready(const LauncherModel* m) { return m->avail_netplay && m->netplay != nullptr; }

// Expects a zeroed model, since fields skipped here must read as null or 0. Strings, tables and
// callbacks are taken over as pointers without copying, so the host has to keep them alive for as
// long as the model is used. Counts and choices that later code indexes with are partly clamped
// here.
void copy_host(LauncherModel* m, const OstrikLauncherCHostInfo* h) {
  m->title = !empty(h->title) ? h->title : "Unknown Game";
  m->subtitle = h->subtitle != nullptr ? h->subtitle : "";
  m->machine_name = h->machine_name;
  m->rom_sidecar_name = h->rom_sidecar_name;
  m->avail_widescreen = h->avail_widescreen != 0;
  m->avail_msu1 = h->avail_msu1 != 0;
  m->msu1_hint = h->msu1_hint;
  m->msu1_patch_path = h->msu1_patch_path;
  m->avail_save_file = h->save_path != nullptr;
  m->save_path = h->save_path;
  m->avail_solar = h->avail_solar != 0;
  m->in_game = h->in_game != 0;
  m->avail_integer_scale = h->avail_integer_scale != 0;
  m->avail_hdpack = h->avail_hdpack != 0;
  m->password_text_path = h->password_text_path;
  m->password_record_path = h->password_record_path;
  m->password_record_size = h->password_record_size;
  m->password_record_offset = h->password_record_offset;
  m->avail_zapper = h->avail_zapper != 0;

  m->cb_sbi = h->cb_sbi;
  m->cb_disc_sbi = h->cb_disc_sbi;
  m->cb_memcard_inspect = h->cb_memcard_inspect;
  m->cb_bios_verify_path = h->cb_bios_verify_path;
  m->cb_bios_verify = h->cb_bios_verify;
  m->bios_verify_user = h->bios_verify_user;
  m->host_persists_setup = h->host_persists_setup != 0;
  m->cb_persist_setup = h->cb_persist_setup;
  m->cb_persist_setup_discs = h->cb_persist_setup_discs;
  m->persist_setup_user = h->persist_setup_user;

  m->avail_setup = h->avail_setup != 0;
  // Without setup none of these fields are filled, so avail_toolchain also stays 0 and the
  // initialiser takes its branch without a toolchain.
  if (m->avail_setup) {
    m->cb_prepare_disc = h->cb_prepare_disc;
    m->cb_prepare_disc_ex = h->cb_prepare_disc_ex;
    m->cb_bios_prepare = h->cb_bios_prepare;
    m->text_bios_prepare_title = h->bios_prepare_title;
    m->text_bios_prepare_note = h->bios_prepare_text;
    m->text_bios_prepare_button = h->bios_prepare_button;
    m->text_bios_compiling = h->bios_prepare_progress;
    m->text_bios_ready = h->bios_prepare_done;
    m->cb_rebuild = h->cb_rebuild;
    m->text_preparing_disc = h->text_preparing_disc;
    m->text_disc_ready = h->text_disc_ready;
    m->text_building = h->text_building;
    m->text_build_complete = h->text_build_complete;
    m->text_disc_step_title = h->disc_step_title;
    m->text_disc_step_note = h->disc_step_note;
    m->text_disc_step_button = h->disc_step_button;
    m->disc_use_selected = h->disc_use_selected != 0;
    m->rebuild_after_disc = h->rebuild_after_disc != 0;
    m->relaunch_after_build = h->relaunch_after_build != 0;
    m->setup_requires_build = h->setup_requires_build != 0;
    m->avail_toolchain = h->avail_toolchain != 0;
    m->cb_toolchain_present = h->cb_toolchain_present;
    m->cb_toolchain_ensure = h->cb_toolchain_ensure;
    m->cb_toolchain_versions = h->cb_toolchain_versions;
    m->cb_toolchain_note = h->cb_toolchain_note;
  }
  m->cb_pgo_optimize = h->cb_pgo_optimize;
  m->cb_fmv_timing = h->cb_fmv_timing;
  m->text_pgo_running = h->text_pgo_running;
  m->text_pgo_done = h->text_pgo_done;
  m->text_fmv_timing_running = h->text_fmv_timing_running;
  m->text_fmv_timing_done = h->text_fmv_timing_done;

  m->pak_port_limit = clamp_int(h->pak_port_limit, 0, 4);
  m->cb_tpak_inspect = h->cb_tpak_inspect;

  m->renderer_labels = h->renderer_labels;
  m->renderer_count = h->renderer_count;
  m->renderer_ids = h->renderer_ids;
  m->renderer_note = h->renderer_note;
  m->internal_res_labels = h->internal_res_labels;
  m->internal_res_values = h->internal_res_values;
  m->internal_res_count = h->internal_res_count;
  m->internal_res_note = h->internal_res_note;
  m->avail_render_pipeline = h->avail_render_pipeline != 0;
  m->quality_preset_mask = h->quality_preset_mask;
  m->cb_quality_apply = h->cb_quality_apply;
  m->cb_quality_detect = h->cb_quality_detect;

  m->avail_mouse = h->avail_mouse != 0;
  m->avail_gyro = h->avail_gyro != 0;
  m->avail_sharp_filter = h->avail_sharp_filter != 0;
  m->avail_affine_filter = h->avail_affine_filter != 0;
  m->avail_frame_blend = h->avail_frame_blend != 0;
  m->avail_run_ahead = h->avail_run_ahead != 0;
  m->avail_shader = h->avail_shader != 0;

  m->avail_netplay = h->netplay_offered != 0 && h->netplay != nullptr;
  m->cb_view_changed = h->cb_view_changed;
  // When no regions are taken over the count stays 0, and normalise_settings then resets any
  // stored region to 0.
  if (h->netplay_offered != 0 && h->netplay_regions != nullptr) {
    m->netplay_regions = h->netplay_regions;
    m->netplay_region_count = clamp_int(h->netplay_region_count, 0, 16);
  }
  m->netplay = h->netplay;
  // The Mods view, the PLAY road's mod preparation and the netplay start
  // read the provider from the model; this game's host gives none.
  m->mod_provider = h->mod_provider;

  m->avail_rom_patch = h->avail_rom_patch != 0;
  m->rom_patch_note = h->rom_patch_name;
  m->rom_patch_name = h->rom_patch_name;
  m->rom_patch_cache_dir = h->rom_patch_cache_dir;
  m->rom_patch_expected_sha1 = h->rom_patch_expected_sha1;

  m->aspect_labels = h->aspect_labels;
  m->aspect_count = h->aspect_count;
  m->aspect_labels_given = h->aspect_labels_given != 0;
  m->avail_adaptive_view = h->avail_adaptive_view != 0;
  m->display_layout_labels = h->display_layout_labels;
  m->display_layout_count = h->display_layout_count;
  m->avail_assist = h->avail_assist != 0;
  m->assist_note = h->assist_note;
  m->avail_virtual_stylus = h->avail_virtual_stylus != 0;
  m->binds_in_settings = h->binds_in_settings != 0;
  m->assist_names = h->assist_names;
  m->assist_count = clamp_int(h->assist_count, 0, 8);
  // Turns the host's one-based binding into an index, with -1 for no chord. With an assist_count
  // of 4, binding 3 gives 2, while 0 and 5 both give -1. It relies on the clamped assist_count set
  // just before.
  m->assist_chord_index =
      (h->assist_chord_binding >= 1 && h->assist_chord_binding <= m->assist_count) ? h->assist_chord_binding - 1 : -1;
  m->credits_text = h->credits_text;
  // The minimum must be settled first because the maximum is checked against it. A host giving 0
  // and 1 ends up with 2 and 2, so the range is never inverted and the later clamp works.
  m->assist_value_min = h->assist_value_min > 0 ? h->assist_value_min : 2;
  m->assist_value_max = h->assist_value_max >= m->assist_value_min ? h->assist_value_max : m->assist_value_min;

  // Zero means the host did not say and gives 2 players; other values are clamped, so -3 becomes 1
  // and 12 becomes 8.
  m->max_players = h->max_players == 0 ? 2 : clamp_int(h->max_players, 1, 8);
  m->expected_crc32 = h->expected_crc32;
  m->has_expected_crc32 = h->has_expected_crc32 != 0;
  m->expected_sha256 = h->expected_sha256;
  // A null list forces the count to 0, so a count above 0 implies there is a list to read. Commit
  // relies on these counts to decide whether a game must be verified.
  m->expected_sha256_count = h->expected_sha256 != nullptr ? h->expected_sha256_count : 0;
  m->expected_sha1 = h->expected_sha1;
  m->expected_sha1_count = h->expected_sha1 != nullptr ? h->expected_sha1_count : 0;
  m->avail_pad_modes = h->avail_pad_modes != 0;
  m->pad_modes_per_player = h->pad_modes_per_player != 0;
  m->default_pad_mode = clamp_int(h->default_pad_mode, 0, 2);
  m->aspect_mask = h->aspect_mask;
  m->avail_window_size = h->avail_window_size != 0;
  m->avail_renderer = h->avail_renderer != 0;
  m->avail_internal_res = h->avail_internal_res != 0;
  m->avail_aa = h->avail_aa != 0;
  m->avail_texture_filter = h->avail_texture_filter != 0;
  m->avail_fmv_filter = h->avail_fmv_filter != 0;
  m->avail_screen_kind = h->avail_screen_kind != 0;
  m->avail_scanlines = h->avail_scanlines != 0;
  m->avail_frame_interp = h->avail_frame_interp != 0;
  m->avail_rewind = h->avail_rewind != 0;
  m->avail_vsync = h->avail_vsync != 0;
  m->avail_bios = h->avail_bios != 0;
  m->bios_required = h->bios_required;
  m->avail_deadzone = h->avail_deadzone != 0;
  m->media_noun = !empty(h->media_noun) ? h->media_noun : "ROM";
  m->language_labels = h->language_labels;
  m->language_count = h->language_labels != nullptr && h->language_count > 0 ? h->language_count : 0;
  m->audio_devices = h->audio_devices;
  m->audio_device_count = h->audio_devices != nullptr && h->audio_device_count > 0 ? h->audio_device_count : 0;

  const LauncherDiscRow* rows = static_cast<const LauncherDiscRow*>(h->disc_set);
  int discs = 0;
  // Counts only the unbroken run of rows with a default path. If the third of four rows has none,
  // the count is 2 and the fourth row is ignored too.
  if (rows != nullptr) {
    while (discs < LAUNCHER_MAX_DISCS && discs < h->disc_set_count && !empty(rows[discs].default_path)) ++discs;
  }
  m->disc_count = discs;
  m->disc_set = discs > 0 ? rows : nullptr;

  m->avail_launcher_hotkey = h->avail_launcher_hotkey != 0;
  m->password_extra = h->password_text_label;
  m->password_hint = h->password_record_label;
  m->avail_dynamic_resolution = h->avail_dynamic_resolution != 0;
  m->avail_transfer_pak = h->avail_transfer_pak != 0;
  m->avail_spu_hq = h->avail_spu_hq != 0;
  m->avail_skip_fmv = h->avail_skip_fmv != 0;
  m->avail_perspective = h->avail_perspective != 0;
  m->hide_bindings = h->hide_bindings != 0;
  m->avail_identity_name = h->avail_identity_name != 0;
  m->identity_note = h->identity_note;

  m->avail_reserved = h->avail_reserved;
  m->host_extra = h->host_extra;
  m->host_extra_count = h->host_extra_count;
  m->boxart_path = h->boxart_path;
  m->icon_path = h->icon_path;
  m->lobby_at_start = h->lobby_at_start != 0;
  m->lobby_at_start_title = h->lobby_at_start_title;
  m->lobby_at_start_seats = h->lobby_at_start_seats;
}

// Must run after copy_host, whose counts and assist limits it reads. It repairs values that do not
// depend on the console profile, which has not been chosen yet at this point.
void normalise_settings(LauncherModel* m, const OstrikLauncherCHostInfo* h) {
  OstrikLauncherCSettings& s = m->settings;
  if (s.netplay_region < 0 || s.netplay_region >= m->netplay_region_count) s.netplay_region = 0;
  if (m->disc_count <= 0) {
    m->disc_selected = -1;
  } else {
    // The stored disc number is one-based and the selection zero-based. With 3 discs, 0 and 1
    // select index 0, 2 selects index 1, and 9 is cut to 3 and selects index 2.
    m->disc_selected = s.disc_number <= 0 ? 0 : (s.disc_number > m->disc_count ? m->disc_count : s.disc_number) - 1;
  }
  s.rewind_depth = normal_rewind_depth(s.rewind_depth);
  s.rewind_interval = normal_rewind_interval(s.rewind_interval);
  // A patch can only be enabled when a path goes with it. If the host does not offer patching, the
  // stored path is dropped as well, so it is gone from the settings at the next commit.
  if (m->avail_rom_patch) {
    s.rom_patch_enabled = (s.rom_patch_enabled != 0 && s.rom_patch_path[0] != '\0') ? 1 : 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = '\0';
  }
  if (s.assist_value <= 0) s.assist_value = m->assist_value_min;
  s.assist_value = clamp_int(s.assist_value, m->assist_value_min, m->assist_value_max);
  s.rom_patch_source[0] = '\0';
  s.rom_patch_sha1[0] = '\0';
  s.rom_patch_crc32[0] = '\0';
  // Both tables are needed, otherwise neither is used. The copies take the size of the model's
  // whole arrays, not assist_count, so the host's tables must be that long. A stored 0 counts as
  // unset and receives the default. Without host tables, the current settings themselves become
  // the defaults.
  if (h != nullptr && h->assist_default_keys != nullptr && h->assist_default_pads != nullptr) {
    std::memcpy(m->assist_default_keys, h->assist_default_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, h->assist_default_pads, sizeof m->assist_default_pads);
    for (int i = 0; i < m->assist_count; ++i) {
      if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_default_keys[i];
      if (s.assist_pads[i] == 0) s.assist_pads[i] = m->assist_default_pads[i];
    }
  } else {
    std::memcpy(m->assist_default_keys, s.assist_keys, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, s.assist_pads, sizeof m->assist_default_pads);
  }
  // The two filters exclude each other and linear filtering wins: if both are stored as on, the
  // sharp filter is switched off.
  if (m->avail_sharp_filter) {
    s.linear_filtering = s.linear_filtering != 0;
    s.sharp_filter = (s.sharp_filter != 0 && !s.linear_filtering) ? 1 : 0;
  }
  if (m->avail_frame_blend) s.frame_blend = s.frame_blend != 0;
  if (m->avail_run_ahead) s.run_ahead = clamp_int(s.run_ahead, 0, 4);
  std::memset(s.netplay_match, 0, sizeof s.netplay_match);
}

// Yields a seat count from 2 to 8. A provider answer of at least 2 replaces the model's player
// count, and a smaller one is ignored. With max_players 4, an answer of 1 leaves 4, while 12 is
// cut to 8. A one-player game still gets a room of 2.
int room_seats_for(const LauncherModel* m, int flag) {
  int seats = m->max_players > 0 ? m->max_players : 2;
  if (netplay_ready(m) && m->netplay->room_seats != nullptr) {
    const int answer = m->netplay->room_seats(m->netplay->user_data, flag ? 1 : 0);
    if (answer >= 2) seats = answer;
  }
  if (seats < 3) return 2;
  return seats > 8 ? 8 : seats;
}

// Needs the profile to be chosen already. Without per-player modes every slot takes the host's
// default. With a profile list, a value not on it becomes the list's first entry, which need not
// be the lowest number. Otherwise 0 becomes 1, and a source of 1 forces mode 2 whatever was
// stored.
void normalise_pad_modes(LauncherModel* m) {
  if (!m->avail_pad_modes) return;
  OstrikLauncherCSettings& s = m->settings;
  const LauncherSystemProfile* p = m->profile;
  for (int i = 0; i < OSTRIK_LAUNCHER_MAX_PLAYERS; ++i) {
    if (!m->pad_modes_per_player) {
      s.pad_modes[i] = m->default_pad_mode;
      continue;
    }
    if (p != nullptr && p->pad_mode_list != nullptr && p->pad_mode_count > 0) {
      bool listed = false;
      for (int k = 0; k < p->pad_mode_count; ++k) listed = listed || p->pad_mode_list[k].value == s.pad_modes[i];
      if (!listed) s.pad_modes[i] = p->pad_mode_list[0].value;
    } else {
      if (s.pad_modes[i] == 0) s.pad_modes[i] = 1;
      if (s.source[i] == 1) s.pad_modes[i] = 2;
    }
  }
}

// Brings display, input and language values into the ranges the host and profile offer. Most
// groups are touched only when their feature is offered, so stored values of an absent feature
// generally survive unchanged to the next commit.
void normalise_presentation(LauncherModel* m) {
  OstrikLauncherCSettings& s = m->settings;
  if (m->aspect_labels != nullptr && m->aspect_count > 0) {
    s.display_aspect = clamp_int(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_mask != 0) {
    s.display_aspect = clamp_int(s.display_aspect, 0, 2);
    // Aspect 0 is accepted without a mask bit; 1 and 2 need bit 1 or 2. With mask 2, a stored 2
    // falls back to 1; with mask 4, a stored 1 falls back to 0.
    const bool offered = s.display_aspect == 0 || (m->aspect_mask & (1u << s.display_aspect)) != 0;
    if (!offered) s.display_aspect = (s.display_aspect == 2 && (m->aspect_mask & 2u)) ? 1 : 0;
  }
  s.display_layout = (m->display_layout_labels != nullptr && m->display_layout_count > 0)
                         ? clamp_int(s.display_layout, 0, m->display_layout_count - 1)
                         : 0;
  if (m->avail_window_size) {
    static const int kWidths[] = {960, 1280, 1600, 1920};
    if (!is_one_of(s.window_width, kWidths, 4)) s.window_width = 960;
  }
  if (m->avail_internal_res) {
    if (s.supersampling == 0) s.supersampling = 1;
    s.supersampling = clamp_int(s.supersampling, 1, 4);
    // The host's list is the authority here: a resolution not on it becomes the first entry.
    // Without a list the stored value is kept.
    if (m->internal_res_values != nullptr && m->internal_res_count > 0 &&
        !is_one_of(s.internal_resolution, m->internal_res_values, m->internal_res_count)) {
      s.internal_resolution = m->internal_res_values[0];
    }
  }
  if (m->avail_screen_kind) {
    // A profile without its own screen kinds uses the shared set of 4, so the highest index is
    // then 3.
    const int kinds = (m->profile != nullptr && m->profile->screen_kinds != nullptr && m->profile->screen_kind_count > 0)
                          ? m->profile->screen_kind_count
                          : 4;
    s.screen_kind = clamp_int(s.screen_kind, 0, kinds - 1);
  }
  if (m->avail_texture_filter) s.texture_filter = s.texture_filter != 0;
  if (m->avail_fmv_filter && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (m->avail_frame_interp) {
    static const int kTargets[] = {0, 90, 120, 144, 165, 240};
    if (!is_one_of(s.interp_fps, kTargets, 6)) s.interp_fps = 0;
  }
  if (m->avail_vsync && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
  if (m->language_count > 0) s.language = clamp_int(s.language, 0, m->language_count - 1);
  if (m->avail_deadzone) {
    // Integer division rounds down to a step of 5 before clamping: 13 becomes 10, and 57 becomes
    // 55 and then 50. Only the first entry is read, and both entries end up equal.
    const int dz = clamp_int(s.deadzone[0] / 5 * 5, 0, 50);
    s.deadzone[0] = dz;
    s.deadzone[1] = dz;
  }
  if (m->avail_mouse) {
    // A sensitivity of 0 or less marks mouse settings that were never set up, so the whole group
    // is filled in, including player one's source and the bindings. Storing 0 therefore discards
    // the other mouse choices at the next start. A positive value is only clamped to 0.01 through
    // 0.5.
    if (s.mouse_sensitivity <= 0.0f) {
      s.source[0] = 1;
      s.mouse_enabled = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_bind[0] = 0;
      s.mouse_bind[1] = 2;
      s.mouse_bind[2] = -1;
    } else {
      s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : (s.mouse_sensitivity > 0.5f ? 0.5f : s.mouse_sensitivity);
    }
  }
  if (m->avail_gyro) {
    // As with the mouse, 0 or less means unset and gives 1.0 instead of the lower limit; a
    // positive 0.1 is raised to 0.25.
    if (s.gyro_sensitivity <= 0.0f) {
      s.gyro_sensitivity = 1.0f;
    } else {
      s.gyro_sensitivity = s.gyro_sensitivity < 0.25f ? 0.25f : (s.gyro_sensitivity > 4.0f ? 4.0f : s.gyro_sensitivity);
    }
  }
  if (m->profile != nullptr && m->profile->ws_cells_offered) {
    // Zero means unset and becomes 8, while other values are clamped: 20 gives 16 and -1 gives 1.
    s.ws_cells = s.ws_cells == 0 ? 8 : clamp_int(s.ws_cells, 1, 16);
  }
}

// The game file to start with: the default path when it opens, else the
// first remembered one that names an existing file, else the default as is.
void choose_game_file(LauncherModel* m, const char* default_game_path, char (&out)[1024]) {
  out[0] = '\0';
  if (file_readable(default_game_path)) {
    copy_text(out, default_game_path);
    return;
  }
  const char* sidecar = !empty(m->rom_sidecar_name) ? m->rom_sidecar_name : "rom.cfg";
  const char* sidecar_file = file_name_part(sidecar);
  if (lm_try_cached_rom_name(sidecar, out)) return;
  // The host's sidecar name has already been tried, so each common name is skipped when it matches
  // that name's file part, ignoring case.
  if (!equal_ci(sidecar_file, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out)) return;
  if (!equal_ci(sidecar_file, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out)) return;
  copy_text(out, default_game_path);
}

// Has to run after the initialiser resets the view to 0, or the room page would be lost. The
// active flag is raised before the callback, so the host is told once that netplay is showing.
void start_in_room(LauncherModel* m) {
  if (!m->lobby_at_start || !netplay_ready(m)) return;
  if (!m->netplay_view_active) {
    m->netplay_view_active = 1;
    if (m->cb_view_changed != nullptr) m->cb_view_changed(1);
  }
  m->view = 3;
  m->lobby_room_open = 1;
  const OstrikLauncherCNetplayCallbacks* np = m->netplay;
  // The room counts as joined only if the provider reports being in a lobby and the host gave a
  // title. The provider's rollback and delay then replace the initial values; a delay below 2
  // becomes 6.
  if (np->in_lobby != nullptr && np->in_lobby(np->user_data) != 0 && !empty(m->lobby_at_start_title)) {
    m->local_room_active = 1;
    copy_text(m->joined_lobby_title, m->lobby_at_start_title);
    if (np->rollback_enabled != nullptr) m->rollback_enabled = np->rollback_enabled(np->user_data) != 0;
    if (np->input_delay != nullptr) {
      const int delay = np->input_delay(np->user_data);
      m->input_delay = delay < 2 ? 6 : delay;
    }
  } else {
    m->local_room_active = 0;
    m->joined_lobby_title[0] = '\0';
  }
}

// Fills the labels shown for each button. The count is limited to the cache size, and default key
// names exist for the first 12 buttons of the first row only. With 18 buttons, entries 12 to 17
// read as unbound, as do the whole second row and both pad rows.
void fill_label_caches(LauncherModel* m) {
  int count = 12;
  if (m->profile != nullptr) count = m->profile->buttons != nullptr ? m->profile->button_count : 0;
  count = clamp_int(count, 0, OSTRIK_LAUNCHER_MAX_BUTTONS);
  for (int b = 0; b < count; ++b) {
    copy_text(m->key_label_cache[0][b], b < 12 ? kDefaultKeyNames[b] : kUnbound);
    copy_text(m->key_label_cache[1][b], kUnbound);
    copy_text(m->pad_label_cache[0][b], kUnbound);
    copy_text(m->pad_label_cache[1][b], kUnbound);
  }
  for (auto& label : m->hotkey_label_cache) label[0] = '\0';
}

}  // namespace

extern "C" {

// Clears the whole model first, so anything it held before is lost, and returns the same pointer,
// or null for a null model. Null settings act as all zeroes and are then normalised. The order of
// the steps matters, since later ones read the flags, profile and game state set by earlier ones.
LauncherModel* launcher_model_init(LauncherModel* model, const OstrikLauncherCSettings* settings,
                                   const OstrikLauncherCHostInfo* host, const char* default_game_path) {
  if (model == nullptr) return nullptr;
  LauncherModel* m = model;
  std::memset(m, 0, sizeof *m);
  // Without a host the zeroed flags leave the optional features off. Only fields whose zero would
  // be wrong are set: index 0 would name a real chord, and the assist range must not start at 0.
  if (host == nullptr) {
    m->title = "Unknown Game";
    m->subtitle = "";
    m->max_players = 2;
    m->media_noun = "ROM";
    m->assist_chord_index = -1;
    m->assist_value_min = 2;
    m->assist_value_max = 2;
  } else {
    copy_host(m, host);
  }
  if (settings != nullptr) m->settings = *settings;
  normalise_settings(m, host);

  OstrikLauncherCSettings& s = m->settings;
  const OstrikLauncherCNetplayCallbacks* np = m->netplay;
  // A stored name wins over the provider's. This comes before the edit field and the lobby name
  // are filled, because both are built from the result.
  if (s.player_name[0] == '\0' && np != nullptr && np->player_name != nullptr) {
    copy_text(s.player_name, np->player_name(np->user_data));
  }
  copy_text(m->name_edit, s.player_name);
  if (np != nullptr && np->lobby_url != nullptr) copy_text(m->lobby_url, np->lobby_url(np->user_data));
  if (s.player_name[0] != '\0') std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", s.player_name);

  copy_text(m->lobby_port_text, "7777");
  copy_text(m->public_address_text, "Detecting...");
  copy_text(m->direct_ip_text, "127.0.0.1");
  copy_text(m->direct_port_text, "7777");
  m->lobby_selected = -1;
  m->input_delay = 6;
  m->input_prediction = 10;
  m->rollback_enabled = 1;

  if (host != nullptr && host->settings_defaults != nullptr) {
    m->settings_defaults = *host->settings_defaults;
    m->avail_restore_defaults = 1;
  }

  s.adaptive_view_mode = m->avail_adaptive_view ? (s.adaptive_view_mode != 0) : 0;
  // Only a negative value means disabled; 0 counts as enabled, so zeroed settings start with their
  // memory cards on.
  for (int& enabled : s.memcard_enabled) enabled = enabled < 0 ? 0 : 1;

  // From here on the profile is not null. An unknown machine falls back by features: one offering
  // pad modes, window size, renderer choice, internal resolution or a BIOS gets the PSX profile,
  // any other the SNES one.
  m->profile = launcher_profile_for_machine(m->machine_name);
  if (m->profile == nullptr) {
    const bool rich = host != nullptr && (host->avail_pad_modes || host->avail_window_size || host->avail_renderer ||
                                          host->avail_internal_res || host->avail_bios);
    m->profile = rich ? &kSystemProfilePsx : &kSystemProfileSnes;
  }
  // The console's limit can only lower the host's count. This must come before the room size is
  // worked out from max_players.
  if (m->profile->player_limit > 0 && m->max_players > m->profile->player_limit) {
    m->max_players = m->profile->player_limit;
  }
  if (m->max_players < 1) m->max_players = 1;

  m->room_max_players = room_seats_for(m, 0);
  if (np != nullptr && np->set_room_max_players != nullptr) {
    // The provider's answer also decides rollback: 0 turns it off, a positive value turns it on,
    // and a negative one leaves the initial setting.
    const int answer = np->set_room_max_players(np->user_data, m->room_max_players);
    if (answer >= 0) m->rollback_enabled = answer != 0;
  }

  normalise_pad_modes(m);

  const int paks = launcher_model_pak_ports(m);
  for (int port = 0; port < paks; ++port) lm_inspect_tpak(m, port);

  normalise_presentation(m);

  char game[1024];
  // The game must be handed over before the setup decision below, which reads rom_selected and
  // rom_size_label.
  choose_game_file(m, default_game_path, game);
  launcher_model_set_rom(m, game);

  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);

  m->view = 0;
  m->action = 0;
  m->config_player = 0;
  m->setup_open = 0;
  m->setup_toolchain_ok = 1;
  m->toolchain_auto_download = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;

  // A host can fill in these callbacks without offering the toolchain. Clearing them means a null
  // test is enough to keep them from being called.
  if (!m->avail_toolchain) {
    m->cb_toolchain_present = nullptr;
    m->cb_toolchain_ensure = nullptr;
    m->cb_toolchain_versions = nullptr;
    m->cb_toolchain_note = nullptr;
  }
  launcher_model_refresh_bios_status(m);

  start_in_room(m);

  // Setup opens when the host forces it with a value above 1, when no usable game is selected, or
  // when a needed BIOS is not ready. A BIOS that merely needs a rebuild does not open it. The BIOS
  // status must be refreshed before this test.
  if (m->avail_setup) {
    const bool forced = host != nullptr && host->avail_setup > 1;
    const bool no_game = !m->rom_selected || std::strcmp(m->rom_size_label, "--") == 0;
    const bool bios_unusable = launcher_model_bios_applies(m) && !m->bios_ok && !m->bios_needs_rebuild;
    m->setup_open = forced || no_game || bios_unusable;
  }

  if (m->avail_toolchain) {
    m->toolchain_present = m->cb_toolchain_present != nullptr && m->cb_toolchain_present() != 0;
    if (!m->toolchain_present && m->cb_toolchain_note != nullptr) {
      const char* note = m->cb_toolchain_note();
      if (!empty(note)) copy_text(m->job_status, note);
    }
    // Versions are asked for only when the toolchain is present, so a missing one never counts as
    // having an update.
    if (m->toolchain_present && m->cb_toolchain_versions != nullptr) {
      m->toolchain_update_available =
          m->cb_toolchain_versions(m->toolchain_version, sizeof m->toolchain_version, m->toolchain_latest,
                                   sizeof m->toolchain_latest) != 0;
    }
    // Depends on setup_open being decided above. With setup closed the toolchain step counts as
    // done; with it open, the toolchain must be present and have no update waiting.
    m->setup_toolchain_ok = !m->setup_open ? 1 : (m->toolchain_present && !m->toolchain_update_available);
  } else {
    m->setup_toolchain_ok = 1;
    m->toolchain_present = 1;
  }

  fill_label_caches(m);
  return m;
}

// The settings are handed back before any of the early returns, so they reach the caller even when
// no game path is remembered. The rest applies only to single-file games: setup hosts, sets of
// more than one disc and disc-based consoles stop here.
void launcher_model_commit(LauncherModel* model, OstrikLauncherCSettings* settings_out) {
  if (model == nullptr) return;
  LauncherModel* m = model;
  if (settings_out != nullptr) *settings_out = m->settings;
  if (m->avail_setup || m->disc_count > 1 || (m->profile != nullptr && m->profile->disc_based) ||
      m->rom_path[0] == '\0') {
    return;
  }
  if (!file_readable(m->rom_path)) return;
  // If the host lists expected checksums, only a verified game is remembered. Without them, being
  // readable is enough.
  const bool any_expected = m->has_expected_crc32 || m->expected_sha256_count > 0 || m->expected_sha1_count > 0;
  if (any_expected && !launcher_model_rom_verified(m)) return;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(m->rom_path, ec);
  if (ec) return;
  const std::string text = full.string();
  // Matches the 1024-byte buffer used for the game path at start. A longer path is dropped,
  // because a truncated one would name a different file.
  if (text.empty() || text.size() >= 1024) return;
  const char* name = !empty(m->rom_sidecar_name) ? m->rom_sidecar_name : "rom.cfg";
  char here[1024];
  // The two writes are independent and their results are ignored, so a failure in one place does
  // not prevent the other or reach the caller.
  if (lm_cache_candidate_path(nullptr, name, here, sizeof here)) lm_write_sidecar_in_dir(nullptr, here, text.c_str());
  char folder[1024];
  if (launcher_program_folder(folder, sizeof folder)) lm_write_sidecar_in_dir(folder, name, text.c_str());
}

// Ignores numbers outside 0 to 9. The host callback runs only on a change of state: entering 3, 7,
// 8 or 9 reports netplay once, and only view 0 ends it. Going from 3 to 2 therefore reports
// nothing. The callback runs before the view is updated, so it still sees the old one.
void launcher_model_set_view(LauncherModel* model, int view) {
  if (model == nullptr || view < 0 || view > 9) return;
  const bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
  if (netplay_view && model->avail_netplay && !model->netplay_view_active) {
    model->netplay_view_active = 1;
    if (model->cb_view_changed != nullptr) model->cb_view_changed(1);
  } else if (view == 0 && model->netplay_view_active) {
    model->netplay_view_active = 0;
    if (model->cb_view_changed != nullptr) model->cb_view_changed(0);
  }
  // Leaving the room page closes the room display even when the next page is another netplay view.
  if (model->view == 3 && view != 3) model->lobby_room_open = 0;
  model->view = view;
}

// Writes the view directly instead of going through launcher_model_set_view, so the host callback
// does not run and lobby_room_open keeps its value.
void launcher_model_open_config(LauncherModel* model, int player) {
  if (model == nullptr) return;
  model->config_player = clamp_int(player, 0, 7);
  model->view = 2;
}

int launcher_model_can_restore_defaults(const LauncherModel* model) {
  return model != nullptr && model->avail_restore_defaults;
}

// Only raises the confirmation flag; the settings stay as they are until
// launcher_model_restore_defaults is called, and cancelling just lowers the flag.
void launcher_model_request_restore_defaults(LauncherModel* model) {
  if (model != nullptr && model->avail_restore_defaults) model->confirm_restore_defaults = 1;
}

// Replaces all settings at once, then corrects only the rewind and run-ahead values. The host's
// other defaults are used as given, so they must already fit the ranges the initialiser enforces.
void launcher_model_restore_defaults(LauncherModel* model) {
  if (model == nullptr || !model->avail_restore_defaults) return;
  model->settings = model->settings_defaults;
  model->settings.rewind_depth = normal_rewind_depth(model->settings.rewind_depth);
  model->settings.rewind_interval = normal_rewind_interval(model->settings.rewind_interval);
  model->settings.run_ahead = clamp_int(model->settings.run_ahead, 0, 4);
  model->confirm_restore_defaults = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* model) {
  if (model != nullptr) model->confirm_restore_defaults = 0;
}

// Asks the provider again on each call, so the answer can differ from the room_max_players stored
// at start. A null model gives 2.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int flag) {
  if (model == nullptr) return 2;
  return room_seats_for(model, flag);
}

}  // extern "C"
