// Whether PLAY may start, the BIOS the user chose (accepted, refused or
// confirmed for a rebuild), the setup wizard's checks and its toolchain step.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

namespace {

// Shown when the verify callback asks for a rebuild but gives no message of its own.
const char kRebuildText[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// A size label of "--" counts as having no usable game, even though a path is selected.
bool game_usable(const LauncherModel* m) { return m->rom_selected && std::strcmp(m->rom_size_label, "--") != 0; }

bool disc_based(const LauncherModel* m) { return m->profile != nullptr && m->profile->disc_based; }

// Verdicts 0 and 3 refuse the disc and other values let it through. A game that is not disc based
// is never refused here.
bool disc_refused(const LauncherModel* m) {
  return disc_based(m) && (m->disc_check.verdict == 0 || m->disc_check.verdict == 3);
}

bool has_disc_job(const LauncherModel* m) { return m->cb_prepare_disc_ex != nullptr || m->cb_prepare_disc != nullptr; }

// A digest kind counts only if the game supplies expected values for it, and each supplied kind
// must match. A game with none passes.
bool digests_match(const LauncherModel* m) {
  if (m->has_expected_crc32 && !m->rom_crc32_ok) return false;
  if (m->expected_sha256 != nullptr && m->expected_sha256_count > 0 && !m->rom_sha256_ok) return false;
  if (m->expected_sha1 != nullptr && m->expected_sha1_count > 0 && !m->rom_sha1_ok) return false;
  return true;
}

// Sets of zero or one disc are never incomplete. For larger sets one unreadable disc is enough.
bool set_incomplete(const LauncherModel* m) {
  if (m->disc_count <= 1) return false;
  for (int i = 0; i < m->disc_count; ++i) {
    if (!file_readable(disc_effective_path(m, i))) return true;
  }
  return false;
}

// Makes the current settings.bios_path final. Clearing bios_uncommitted and the previous path
// leaves lm_bios_revert_uncommitted nothing to undo, so the path must be stored before this call.
void commit_bios(LauncherModel* m) {
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

bool regen_preconditions(const LauncherModel* m) {
  return m->avail_setup && launcher_model_bios_applies(m) && m->settings.bios_path[0] != '\0' && m->bios_needs_rebuild;
}

}  // namespace

extern "C" {

int launcher_model_can_launch(const LauncherModel* m) {
  if (m == nullptr || !game_usable(m)) return 0;
  // A patch that is switched on but has no file blocks the launch, so the game does not start
  // unpatched by surprise.
  if (m->avail_rom_patch && m->settings.rom_patch_enabled && m->settings.rom_patch_path[0] == '\0') return 0;
  if (disc_refused(m)) return 0;
  if (!digests_match(m)) return 0;
  if (launcher_model_bios_missing(m)) return 0;
  return m->job_running ? 0 : 1;
}

// Tells whether the chosen BIOS is what stands in the way. It answers 0 while a job runs or the
// game or disc is itself unusable, since launcher_model_can_launch refuses those cases, and also
// when no BIOS path is set.
int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (m == nullptr || !launcher_model_bios_applies(m) || m->job_running || !game_usable(m) || disc_refused(m) ||
      m->settings.bios_path[0] == '\0') {
    return 0;
  }
  if (m->bios_needs_rebuild) return 1;
  return (m->bios_required == nullptr && !m->bios_ok) ? 1 : 0;
}

// A request ends in one of four ways: the path is cleared, refused with settings untouched,
// committed at once, or held back because it needs a rebuild.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (m == nullptr) return;
  char wanted[512];
  absolute_path(path, wanted);
  OstrikLauncherCSettings& s = m->settings;
  // Paths are compared exactly: two names that differ in case are two files.
  if (wanted[0] == '\0' && s.bios_path[0] == '\0') return;
  if (wanted[0] != '\0' && std::strcmp(wanted, s.bios_path) == 0) return;
  const bool callbacks = m->cb_bios_verify != nullptr || m->cb_bios_verify_path != nullptr;
  OstrikLauncherCBiosVerify v;
  // Starts from zero so that fields the callback leaves alone read as no flags and an empty
  // message.
  std::memset(&v, 0, sizeof v);
  if (callbacks) {
    // The callback that takes a user pointer wins when both are set, and it alone also learns the
    // selected game.
    const int answer = m->cb_bios_verify != nullptr
                           ? m->cb_bios_verify(m->bios_verify_user, wanted, m->rom_selected ? m->rom_path : "", &v)
                           : m->cb_bios_verify_path(wanted, &v);
    v.message[sizeof v.message - 1] = '\0';
    // A zero answer overrides whatever the callback filled in. For a real path it sets
    // needs_rebuild, so the request continues on the rebuild route with this message instead of
    // being refused.
    if (answer == 0) {
      v.ok = 0;
      v.replaced = 0;
      copy_text(v.message, "BIOS verification failed.");
      v.needs_rebuild = wanted[0] != '\0';
    }
  }
  // An empty path is committed whatever the callback answered.
  if (wanted[0] == '\0') {
    s.bios_path[0] = '\0';
    commit_bios(m);
    return;
  }
  // Without callbacks each path is accepted and a rebuild is never asked for. With them, a rebuild
  // request takes precedence over ok further down.
  const bool ok = !callbacks || v.ok != 0 || v.replaced != 0;
  const bool rebuild = callbacks && v.needs_rebuild != 0;
  if (!ok && !rebuild) {
    copy_text(m->bios_message, v.message[0] != '\0' ? v.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  if (!rebuild) {
    absolute_path(wanted, s.bios_path);
    commit_bios(m);
    return;
  }
  copy_text(m->bios_pending_path, wanted);
  const char* message = v.message[0] != '\0' ? v.message : kRebuildText;
  char kept[256];
  // The text is kept in a local because the status refresh below comes before the last look at
  // bios_message; it is put back only if that message is then empty.
  copy_text(kept, message);
  copy_text(m->bios_message, kept);
  // Outside the wizard the user is asked first. The settings keep the old path until
  // launcher_model_bios_confirm_accept, and the new one waits in bios_pending_path.
  if (!m->setup_open) {
    m->confirm_bios_switch = 1;
    return;
  }
  // Only the first uncommitted choice records the old path. If A is committed and the user tries B
  // and then C, a revert still returns to A.
  if (!m->bios_uncommitted) copy_text(m->bios_previous_path, s.bios_path);
  copy_text(s.bios_path, wanted);
  m->bios_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  if (m->bios_message[0] == '\0') copy_text(m->bios_message, kept);
}

// Expects bios_pending_path to have been filled by launcher_model_request_bios_path. The old path
// is saved before it is overwritten, so a failed job can restore it.
void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (m == nullptr || m->job_running) return;
  m->confirm_bios_switch = 0;
  if (!m->bios_uncommitted) copy_text(m->bios_previous_path, m->settings.bios_path);
  copy_text(m->settings.bios_path, m->bios_pending_path);
  m->bios_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (m == nullptr) return;
  m->confirm_bios_switch = 0;
  m->bios_pending_path[0] = '\0';
  // If the rebuild had been started from the wizard, cancelling leads back there and uses up the
  // flag.
  if (m->bios_regen_from_setup) {
    m->bios_regen_from_setup = 0;
    m->setup_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m != nullptr) m->bios_play_prompt = 1;
}

// Goes through the normal request with an empty path, so clearing the BIOS is committed in one
// place.
void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (m == nullptr || m->job_running) return;
  m->bios_play_prompt = 0;
  lm_bios_kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m != nullptr) m->bios_play_prompt = 0;
}

// Restores the path saved before the first uncommitted choice. It does nothing when there is none,
// so failure paths may call it freely.
void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (m == nullptr || !m->bios_uncommitted) return;
  copy_text(m->settings.bios_path, m->bios_previous_path);
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Tries the routes in order: the host's BIOS prepare, then, with the toolchain in place, a disc
// prepare, and otherwise back to the wizard.
void lm_bios_kick_generate(LauncherModel* m) {
  if (m == nullptr || m->job_running) return;
  // Without setup support nothing can build the new BIOS in, so the choice is undone.
  if (!m->avail_setup) {
    lm_bios_revert_uncommitted(m);
    m->bios_regen_from_setup = 0;
    return;
  }
  m->setup_open = 0;
  m->confirm_bios_switch = 0;
  m->bios_play_prompt = 0;
  // This route comes before the toolchain and disc checks because it needs neither.
  if (m->cb_bios_prepare != nullptr && m->settings.bios_path[0] != '\0') {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->avail_toolchain) {
    // Asks the host again, since the tools may have appeared after the flag was set. The answer
    // can raise the flag but not clear it.
    if (m->cb_toolchain_present != nullptr && m->cb_toolchain_present() != 0) m->toolchain_present = 1;
    if (!m->toolchain_present) {
      // With tools missing, a run that belongs to setup reopens the wizard with the toolchain step
      // unfinished.
      if (m->bios_regen_from_setup || m->setup_requires_build) {
        m->setup_open = 1;
        m->setup_toolchain_ok = 0;
      } else if (!m->setup_open) {
        lm_bios_revert_uncommitted(m);
      }
      return;
    }
  }
  if (m->rom_selected && has_disc_job(m)) {
    // The BIOS choice stays uncommitted here. launcher_model_poll_prepare_disc commits or reverts
    // it when the job ends.
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m, m->rom_path);
    return;
  }
  // No disc is selected or no disc job exists, so the choice is undone and the wizard opens with
  // its toolchain step marked done.
  lm_bios_revert_uncommitted(m);
  m->setup_open = 1;
  m->setup_toolchain_ok = 1;
}

/* The setup wizard. */

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m != nullptr && m->avail_setup && !m->setup_requires_build && has_disc_job(m);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m != nullptr && m->avail_setup && launcher_model_bios_applies(m) && m->bios_needs_rebuild;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m != nullptr && m->avail_setup && m->cb_bios_prepare != nullptr;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return (m != nullptr && !empty(m->text_bios_prepare_title)) ? m->text_bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  if (m != nullptr && !empty(m->text_bios_prepare_note)) return m->text_bios_prepare_note;
  return "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
         "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return (m != nullptr && !empty(m->text_bios_prepare_button)) ? m->text_bios_prepare_button : "Prepare BIOS";
}

// Null means either that nothing blocks or that no regeneration applies, so callers who need to
// tell them apart use launcher_model_can_start_bios_regen.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (m == nullptr || !regen_preconditions(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  // A host BIOS prepare works from the image alone, so the disc checks that follow do not apply to
  // it.
  if (m->cb_bios_prepare != nullptr) return nullptr;
  if (!has_disc_job(m)) return "Generate is unavailable (project/SDK not found)";
  if (!game_usable(m)) return "Select a disc image first";
  if (set_incomplete(m)) return "Locate every disc of the set first";
  if (disc_refused(m)) return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return m != nullptr && regen_preconditions(m) && launcher_model_setup_bios_regen_blocker(m) == nullptr;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Remembers that the wizard was open, because lm_bios_kick_generate closes it and a failed job
  // has to reopen it.
  if (m->setup_open) m->bios_regen_from_setup = 1;
  lm_bios_kick_generate(m);
}

// Asks for a selected game, an accepted BIOS where one applies, a complete disc set and a finished
// build where one is required. Disc games must also pass the disc check.
int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (m == nullptr || m->job_running || !m->rom_selected) return 0;
  if (launcher_model_bios_applies(m) && !m->bios_ok) return 0;
  if (set_incomplete(m)) return 0;
  if (m->setup_requires_build && !m->build_done) return 0;
  if (!disc_based(m)) return 1;
  if (disc_refused(m)) return 0;
  // Netplay readiness matters only in a build that offers netplay.
  return !m->avail_netplay || m->disc_check.netplay_ready != 0;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = 0;
  m->job_status[0] = '\0';
  m->error_text[0] = '\0';
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (m == nullptr || !m->avail_netplay) return 0;
  if (!disc_based(m)) return 1;
  // Stricter than launching: the verdict must be exactly 1, while launching turns away just 0 and
  // 3.
  return m->rom_selected && m->disc_check.verdict == 1 && m->disc_check.netplay_ready != 0 &&
         m->disc_check.netplay_id[0] != '\0';
}

/* The toolchain step. */

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (m == nullptr || !m->avail_toolchain) return 1;
  if (m->job_running) return 0;
  // Present tools are enough unless an update is on offer that the user has not skipped.
  if (m->toolchain_present && (!m->toolchain_update_available || m->toolchain_update_skipped)) return 1;
  // Otherwise an install is needed, and it needs a source: automatic download or a chosen archive.
  return m->toolchain_auto_download || m->toolchain_archive[0] != '\0';
}

// Does nothing unless tools are present and an update is offered, so it cannot be used to pass the
// step without tools.
void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (m == nullptr || !m->toolchain_present || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  m->setup_toolchain_ok = 1;
  m->error_text[0] = '\0';
  copy_text(m->job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (m == nullptr || m->job_running) return;
  if (!m->avail_toolchain) {
    m->toolchain_present = 1;
    m->setup_toolchain_ok = 1;
    return;
  }
  const bool want_update = m->toolchain_update_available && !m->toolchain_update_skipped;
  // The host is asked only when the flag is not already set.
  const bool present = m->toolchain_present || (m->cb_toolchain_present != nullptr && m->cb_toolchain_present() != 0);
  if (present && !want_update) {
    m->toolchain_present = 1;
    m->setup_toolchain_ok = 1;
    m->error_text[0] = '\0';
    copy_text(m->job_status, "Using existing portable toolchain.");
    return;
  }
  if (m->cb_toolchain_ensure == nullptr) {
    copy_text(m->error_text, "Toolchain install is not available in this build.");
    return;
  }
  // Running jobs and up-to-date tools were dealt with above, so a refusal here means that neither
  // download nor archive was chosen.
  if (!launcher_model_can_advance_toolchain(m)) {
    copy_text(m->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  // Mode 0 installs from the archive, 1 downloads and 2 downloads an update. With automatic
  // download off, a pending update still gives mode 0.
  const int mode = m->toolchain_auto_download ? (want_update ? 2 : 1) : 0;
  lm_start_toolchain_job(m, mode);
}

}  // extern "C"
