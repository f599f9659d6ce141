// The prepare worker: one long host job at a time (prepare a disc, rebuild,
// toolchain, FMV optimisation, FMV timing, BIOS prepare) on its own thread,
// its progress copied out under one lock once per frame.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_util.h"

using namespace launcher_model_util;

// The one record shared by the launcher and the worker. A non-null model means a job whose result
// has not been taken yet; the poll clears it after copying the result.
LauncherPrepJob g_prep_job;

namespace {

// Guards the progress fields while the worker runs. The result fields are written without it and
// are published by the done flag instead.
std::mutex g_prep_lock;
// Kept, not detached: the poll that takes a result joins the finished
// worker, and launcher_prep_shutdown joins one still running, so no worker
// outlives the launcher run.
std::thread s_prep_thread;

const char* or_default(const char* host_text, const char* text) { return !empty(host_text) ? host_text : text; }

// The flag is a plain integer so that the record can be cleared with memset; atomic_ref gives it
// atomic access while two threads use it.
std::atomic_ref<int32_t> done_flag() { return std::atomic_ref<int32_t>(g_prep_job.done); }

// A thread that joins itself would deadlock, hence the id test. After a join the thread is no
// longer joinable, so repeated calls do nothing.
void join_worker() {
  if (s_prep_thread.joinable() && s_prep_thread.get_id() != std::this_thread::get_id()) s_prep_thread.join();
}

const char* missing_text(int kind) {
  switch (kind) {
    case LAUNCHER_JOB_PREPARE_DISC: return "No prepare callback.";
    case LAUNCHER_JOB_REBUILD: return "No rebuild callback.";
    case LAUNCHER_JOB_TOOLCHAIN: return "No toolchain ensure callback.";
    case LAUNCHER_JOB_PGO: return "No PGO optimize callback.";
    case LAUNCHER_JOB_FMV_TIMING: return "No FMV timing optimize callback.";
    default: return "No BIOS prepare callback.";
  }
}

// Common start: refused while a job runs; the record filled; the worker made.
bool start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status, int mode = 0,
               const char* archive = nullptr) {
  if (m->job_running) return false;
  // The old worker must be gone before the record is cleared under it. Assigning to a std::thread
  // that is still joinable would also end the program.
  join_worker();
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    LauncherPrepJob& j = g_prep_job;
    // Also resets done and progress_changed, so the poll cannot mistake the last job's result for
    // this one's.
    std::memset(&j, 0, sizeof j);
    j.model = m;
    j.kind = kind;
    // A negative fraction means that no progress is known yet, and the poll does not copy it.
    j.progress = -1.0f;
    j.mode = mode;
    // The worker gets its own copies of the strings, so later changes to the model's paths do not
    // reach a running job.
    copy_text(j.input_path, input);
    copy_text(j.archive_path, archive);
    switch (kind) {
      case LAUNCHER_JOB_PREPARE_DISC:
        j.job_fn = m->cb_prepare_disc_ex != nullptr ? m->cb_prepare_disc_ex : m->cb_prepare_disc;
        break;
      case LAUNCHER_JOB_REBUILD: j.job_fn = m->cb_rebuild; break;
      case LAUNCHER_JOB_PGO: j.job_fn = m->cb_pgo_optimize; break;
      case LAUNCHER_JOB_FMV_TIMING: j.job_fn = m->cb_fmv_timing; break;
      case LAUNCHER_JOB_TOOLCHAIN: j.toolchain_fn = m->cb_toolchain_ensure; break;
      default: j.bios_fn = m->cb_bios_prepare; break;
    }
  }
  // Set before the thread exists, so the next poll already looks for its result. The worker itself
  // writes to the record, not to these model fields.
  m->job_running = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->error_text[0] = '\0';
  copy_text(m->job_title, title);
  copy_text(m->job_status, status);
  try {
    s_prep_thread = std::thread(prep_thread_main, &g_prep_job);
  } catch (...) {
    // std::thread throws when the system cannot create a thread. Clearing the flag and the
    // record's model leaves the launcher ready to start another job.
    m->job_running = 0;
    copy_text(m->error_text, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job.model = nullptr;
    return false;
  }
  return true;
}

// Called once a job has succeeded. It keeps the chosen BIOS path and drops the fallback, so a
// later revert has nothing to restore.
void commit_job_bios(LauncherModel* m) {
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  lm_persist_setup_sidecars(m);
}

// Puts back the BIOS path from before an uncommitted choice and shows the host's message, or text
// when the host gave none.
void fail(LauncherModel* m, const char* message, const char* text) {
  lm_bios_revert_uncommitted(m);
  m->job_status[0] = '\0';
  copy_text(m->error_text, !empty(message) ? message : text);
}

// Lets rebuild, FMV optimisation and FMV timing share one result path in the poll. host_done may
// be empty, and done is then used.
struct BuildTexts {
  const char* done;
  const char* restarting;
  const char* failed;
  const char* host_done;
};

}  // namespace

extern "C" {

// Runs on whichever thread the host reports from and touches just the record. Empty text keeps the
// previous status line, and progress_changed has the poll copy an update once.
void prep_progress_cb(void* job, float fraction, const char* text) {
  LauncherPrepJob* j = static_cast<LauncherPrepJob*>(job);
  if (j == nullptr) return;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  j->progress = fraction;
  if (!empty(text)) copy_text(j->status_text, text);
  j->progress_changed = 1;
}

// Body of the worker thread. It works on the record alone, and an exception from the host stops
// here, since one leaving a thread function would end the program.
void prep_thread_main(LauncherPrepJob* j) {
  j->output_path[0] = '\0';
  j->message[0] = '\0';
  j->ok = 0;
  try {
    int answer = 0;
    bool missing = false;
    switch (j->kind) {
      case LAUNCHER_JOB_TOOLCHAIN:
        missing = j->toolchain_fn == nullptr;
        if (!missing) {
          // An empty archive path is passed as null, so the host can tell that no zip was given.
          answer = j->toolchain_fn(j->mode, j->archive_path[0] != '\0' ? j->archive_path : nullptr, j->message,
                                   sizeof j->message, prep_progress_cb, j);
        }
        break;
      case LAUNCHER_JOB_BIOS_PREPARE:
        missing = j->bios_fn == nullptr;
        if (!missing) answer = j->bios_fn(j->input_path, j->message, sizeof j->message, prep_progress_cb, j);
        break;
      // Disc prepare, rebuild, FMV optimisation and FMV timing share one callback signature, so
      // start_job has already stored the right one in job_fn.
      default:
        missing = j->job_fn == nullptr;
        if (!missing) {
          answer = j->job_fn(j->input_path, j->output_path, sizeof j->output_path, j->message, sizeof j->message,
                             prep_progress_cb, j);
        }
        break;
    }
    // The host filled these buffers, so the last byte is forced to zero before they are read as
    // strings.
    j->output_path[sizeof j->output_path - 1] = '\0';
    j->message[sizeof j->message - 1] = '\0';
    // A missing callback leaves ok at 0 and reports itself through the message, like a failed job.
    if (missing) {
      copy_text(j->message, missing_text(j->kind));
    } else {
      j->ok = answer != 0;
      if (j->ok && j->kind == LAUNCHER_JOB_TOOLCHAIN) copy_text(j->output_path, "ok");
    }
  } catch (const std::exception& e) {
    // The launcher throws nothing: a host's exception becomes a failed job.
    j->ok = 0;
    copy_text(j->message, e.what());
  } catch (...) {
    j->ok = 0;
    copy_text(j->message, "The host job failed.");
  }
  // Must stay the last write. The release pairs with the acquire load in the poll, so a poll that
  // sees 1 also sees ok, message and output_path.
  std::atomic_ref<int32_t>(j->done).store(1, std::memory_order_release);
}

int launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (m == nullptr || m->job_running || empty(path) || (m->cb_prepare_disc_ex == nullptr && m->cb_prepare_disc == nullptr)) {
    return 0;
  }
  // The path may be rom_path itself, as when lm_bios_kick_generate calls; the game is then not
  // selected a second time.
  if (std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  lm_persist_setup_sidecars(m);
  return start_job(m, LAUNCHER_JOB_PREPARE_DISC, m->rom_path, "",
                   or_default(m->text_preparing_disc, "Preparing disc image\xE2\x80\xA6"));
}

// Takes no lock itself, but start_job locks g_prep_lock, so a caller must not hold that lock. The
// poll calls this after its locked block has ended.
int launcher_model_begin_rebuild_locked(LauncherModel* m) {
  if (m == nullptr || m->job_running || m->cb_rebuild == nullptr) return 0;
  if (m->rom_path[0] == '\0') {
    copy_text(m->error_text, "Select a ROM before rebuilding.");
    return 0;
  }
  return start_job(m, LAUNCHER_JOB_REBUILD, m->rom_path, "", or_default(m->text_building, "Building game\xE2\x80\xA6"));
}

int launcher_model_start_rebuild(LauncherModel* m) { return launcher_model_begin_rebuild_locked(m); }

int launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (m == nullptr || m->job_running || m->cb_bios_prepare == nullptr || m->settings.bios_path[0] == '\0') return 0;
  return start_job(m, LAUNCHER_JOB_BIOS_PREPARE, m->settings.bios_path,
                   or_default(m->text_bios_prepare_title, "Prepare this BIOS"),
                   or_default(m->text_bios_compiling, "Compiling your BIOS for this build\xE2\x80\xA6"));
}

int lm_start_toolchain_job(LauncherModel* m, int mode) {
  if (m == nullptr || m->job_running) return 0;
  const char* title = mode == 2 ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6";
  const char* status = mode == 2   ? "Downloading toolchain update\xE2\x80\xA6"
                       : mode == 1 ? "Downloading portable cmake/clang\xE2\x80\xA6"
                                   : "Installing toolchain from zip\xE2\x80\xA6";
  // The archive is passed on for mode 0 alone, so a zip chosen earlier does not affect a download.
  return start_job(m, LAUNCHER_JOB_TOOLCHAIN, "", title, status, mode, mode == 0 ? m->toolchain_archive : nullptr);
}

// Just raises the question; launcher_model_pgo_confirm_accept starts the job.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m != nullptr && !m->job_running && m->cb_pgo_optimize != nullptr) m->confirm_pgo = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m != nullptr) m->confirm_pgo = 0;
}
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (m == nullptr) return;
  m->confirm_pgo = 0;
  // Checked again because a job may have started while the question was open.
  if (m->job_running || m->cb_pgo_optimize == nullptr) return;
  if (m->rom_path[0] == '\0') {
    copy_text(m->error_text, "Select a disc image before optimizing FMV.");
    return;
  }
  start_job(m, LAUNCHER_JOB_PGO, m->rom_path, "Optimize FMV Playback",
            or_default(m->text_pgo_running,
                       "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m != nullptr && !m->job_running && m->cb_fmv_timing != nullptr) m->confirm_fmv_timing = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m != nullptr) m->confirm_fmv_timing = 0;
}
// Closes the question first, so it goes away even when the job is then refused for lack of a disc
// or because another job runs.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (m == nullptr) return;
  m->confirm_fmv_timing = 0;
  if (m->job_running || m->cb_fmv_timing == nullptr) return;
  if (m->rom_path[0] == '\0') {
    copy_text(m->error_text, "Select a disc image before applying FMV timing.");
    return;
  }
  start_job(m, LAUNCHER_JOB_FMV_TIMING, m->rom_path, "Apply FMV Timing Opt",
            or_default(m->text_fmv_timing_running, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

// Called once per frame. It copies progress, and when the worker is done it takes the result once,
// joins the thread and applies the outcome to the model.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (m == nullptr || !m->job_running) return;
  // A step of 0.02 wraps the spinner after about 50 polls.
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  int kind = 0, ok = 0;
  char output[512];
  char message[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    LauncherPrepJob& j = g_prep_job;
    // The record belongs to another model or its result was already taken.
    if (j.model != m) return;
    // Copied before the done test, so the last progress of a finishing job is not lost.
    if (j.progress_changed) {
      if (j.progress >= 0.0f) m->job_progress = j.progress;
      if (j.status_text[0] != '\0') copy_text(m->job_status, j.status_text);
      j.progress_changed = 0;
    }
    if (!done_flag().load(std::memory_order_acquire)) return;
    kind = j.kind;
    ok = j.ok;
    // The strings are copied out under the lock because a follow-up job started below clears the
    // record.
    copy_text(output, j.output_path);
    copy_text(message, j.message);
    j.model = nullptr;
  }
  join_worker();
  // Cleared before the result is handled, because the rebuild that may follow a disc prepare is
  // refused while it is set.
  m->job_running = 0;
  m->job_progress = -1.0f;
  bool failed = false;
  switch (kind) {
    // A toolchain job returns without touching the BIOS choice, whether it worked or not.
    case LAUNCHER_JOB_TOOLCHAIN:
      m->job_title[0] = '\0';
      if (ok) {
        m->toolchain_present = 1;
        m->toolchain_update_available = 0;
        m->toolchain_update_skipped = 0;
        m->setup_toolchain_ok = 1;
        m->error_text[0] = '\0';
        copy_text(m->job_status, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
      } else {
        m->job_status[0] = '\0';
        copy_text(m->error_text, message[0] != '\0' ? message : "Toolchain install failed.");
      }
      return;
    case LAUNCHER_JOB_BIOS_PREPARE:
      m->job_title[0] = '\0';
      if (ok) {
        // Commits before the refresh, so the status is worked out with the choice already final.
        // Success and failure both go on to the wizard check at the end.
        commit_job_bios(m);
        launcher_model_refresh_bios_status(m);
        m->error_text[0] = '\0';
        copy_text(m->job_status, or_default(m->text_bios_ready, "BIOS ready."));
      } else {
        fail(m, message, "BIOS prepare failed.");
      }
      break;
    case LAUNCHER_JOB_REBUILD:
    case LAUNCHER_JOB_PGO:
    case LAUNCHER_JOB_FMV_TIMING: {
      const BuildTexts t = kind == LAUNCHER_JOB_REBUILD
                               ? BuildTexts{"Build complete.", "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                            "Rebuild failed.", m->text_build_complete}
                           : kind == LAUNCHER_JOB_PGO
                               ? BuildTexts{"FMV optimize complete.",
                                            "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                            "FMV optimize failed.", m->text_pgo_done}
                               : BuildTexts{"FMV timing applied.", "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6",
                                            "FMV timing apply failed.", m->text_fmv_timing_done};
      // A build counts as successful only with an output path, since that is the program to run
      // next. An ok with an empty path is handled as a failure.
      if (ok && output[0] != '\0') {
        copy_text(m->built_exe_path, output);
        commit_job_bios(m);
        m->bios_regen_from_setup = 0;
        m->build_done = 1;
        m->error_text[0] = '\0';
        copy_text(m->job_status, or_default(t.host_done, t.done));
        // The restart text replaces the completion text set just before it, and action 3 passes
        // the request on.
        if (m->relaunch_after_build) {
          copy_text(m->job_status, t.restarting);
          m->action = 3;
        }
        return;
      }
      fail(m, message, t.failed);
      failed = true;
      break;
    }
    default:  // prepare a disc
      if (ok && output[0] != '\0') {
        // The prepared output becomes the selected game, so a rebuild that follows works from it.
        launcher_model_set_rom(m, output);
        m->error_text[0] = '\0';
        // When a build follows, the BIOS choice stays uncommitted and bios_regen_from_setup stays
        // set, so the outcome of the build decides both.
        if (m->rebuild_after_disc && m->cb_rebuild != nullptr) {
          copy_text(m->job_status, or_default(m->text_disc_ready, "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
          launcher_model_begin_rebuild_locked(m);
        } else {
          commit_job_bios(m);
          m->bios_regen_from_setup = 0;
          m->build_done = 1;
          copy_text(m->job_status, or_default(m->text_disc_ready, "Disc ready."));
        }
        return;
      }
      fail(m, message, "Disc prepare failed.");
      failed = true;
      break;
  }
  // Successful builds and disc prepares have returned by now. What remains reopens the wizard if
  // the job came from it or a build is still required, with the toolchain step marked done.
  if (kind == LAUNCHER_JOB_BIOS_PREPARE || failed) {
    if (m->bios_regen_from_setup || m->setup_requires_build) {
      m->setup_open = 1;
      m->setup_toolchain_ok = 1;
    }
    m->bios_regen_from_setup = 0;
  }
}

void launcher_prep_shutdown(void) {
  // Waits for a running job to finish; nothing here cancels it. The join comes before the lock
  // because a worker reporting progress needs that lock, and holding it here would deadlock.
  join_worker();
  std::lock_guard<std::mutex> lock(g_prep_lock);
  g_prep_job.model = nullptr;
}

}  // extern "C"
