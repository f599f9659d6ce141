// The prepare worker with fake host jobs: progress from the worker thread,
// one job at a time, each kind's texts, failures and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "model_test_support.h"

namespace {

using namespace model_test;
using Clock = std::chrono::steady_clock;

// Holds gated_job back until a test has looked at the running state. It is atomic because the test
// thread sets it while the worker reads it. If it stays false the worker does not end, so finish()
// and TearDown both set it.
std::atomic<bool> g_release{false};
std::atomic<int> g_answer{1};
std::string g_output;  // written before the job starts, read by the worker
// Under the same rule as g_output: a plain string, to be changed only while no job runs.
std::string g_message;

// Reports a quarter, waits for g_release, reports three quarters without a text, and then hands
// over g_output, g_message and g_answer. The host jobs with an output buffer use it directly, and
// the other two wrap it.
int gated_job(const char* input, char* out, int out_size, char* message, int message_size,
              OstrikLauncherCProgressFn progress, void* job) {
  // Sent before the gate, so a test can wait for "quarter" and know that the job is still running
  // when it arrives.
  progress(job, 0.25f, "quarter");
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  progress(job, 0.75f, "");
  std::snprintf(out, static_cast<size_t>(out_size), "%s", g_output.c_str());
  std::snprintf(message, static_cast<size_t>(message_size), "%s", g_message.c_str());
  return g_answer.load();
}

// Ends by an exception instead of a return value. Its text is expected to come back as the model's
// error.
int throwing_job(const char*, char*, int, char*, int, OstrikLauncherCProgressFn, void*) {
  throw std::runtime_error("the host tripped");
}

// Ends by itself after 300 ms and does not look at g_release. The shutdown test needs that,
// because nothing opens the gate while it waits.
int sleeping_job(const char*, char* out, int out_size, char*, int, OstrikLauncherCProgressFn, void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::snprintf(out, static_cast<size_t>(out_size), "built");
  return 1;
}

// The BIOS callback has no output buffer, so gated_job gets a small one that is thrown away.
// snprintf cuts a longer g_output to 7 characters and the terminator.
int gated_bios(const char* bios, char* message, int size, OstrikLauncherCProgressFn p, void* job) {
  char out[8];
  return gated_job(bios, out, sizeof out, message, size, p, job);
}

// Takes the toolchain signature and ignores mode and archive. The test for those reads them from
// g_prep_job instead.
int gated_toolchain(int, const char*, char* message, int size, OstrikLauncherCProgressFn p, void* job) {
  char out[8];
  return gated_job("", out, sizeof out, message, size, p, job);
}

// Gives each test a disc game, a host with the wizard but without BIOS, and no job callbacks. A
// test puts its callbacks into host and then runs init, starts a job and calls finish().
class PrepJobs : public ModelFolders {
 protected:
  // The globals outlive a test, so gate, answer and texts are reset here. A gate left open by the
  // last test would let the next job run straight through.
  void SetUp() override {
    ModelFolders::SetUp();
    g_release = false;
    g_answer = 1;
    g_output.clear();
    g_message.clear();
    game = work / "game.cue";
    write(game, pattern(64, 1));
    host = gba_host();
    host.machine_name = "PLAYSTATION";
    host.avail_setup = 1;
    host.avail_bios = 0;
  }
  // The gate must open first: launcher_prep_shutdown waits for a running job, and a gated one
  // would hang it. The base class comes last, so no worker is left when the model and its folders
  // go.
  void TearDown() override {
    g_release = true;
    launcher_prep_shutdown();
    ModelFolders::TearDown();
  }
  // Hands over the host as it is now. Callbacks added to host afterwards reach the model with the
  // next init.
  void start_model() { launcher_model_init(model.get(), nullptr, &host, game.c_str()); }
  // Polls like the window loop until the job's result is taken.
  void finish() {
    // Opening the gate is not enough. job_running drops when a poll takes the result, so the loop
    // has to keep polling. The 10 seconds keep a stuck job from hanging the whole run.
    g_release = true;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (model->job_running && Clock::now() < until) {
      launcher_model_poll_prepare_disc(model.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // ASSERT returns from finish() but not from the test that called it, so after this failure the
    // caller's own checks still run.
    ASSERT_FALSE(model->job_running) << "the job never finished";
  }
  fs::path game;
  OstrikLauncherCHostInfo host{};
};

TEST_F(PrepJobs, ProgressReachesTheModelOnTheNextPoll) {
  host.cb_prepare_disc = gated_job;
  start_model();
  g_output = (work / "prepared.bin").string();
  // The prepared file has to exist, because its path becomes the model's game file when the job is
  // done.
  write(g_output, pattern(8, 2));
  ASSERT_EQ(launcher_model_start_prepare_disc(model.get(), game.c_str()), 1);
  EXPECT_TRUE(model->job_running);
  EXPECT_STREQ(model->job_status, "Preparing disc image\xE2\x80\xA6");
  const auto until = Clock::now() + std::chrono::seconds(10);
  // The worker's report shows up in the model through a poll, and the moment it arrives is not
  // fixed. The loop therefore polls until the text is there or the time is up.
  while (std::string(model->job_status) != "quarter" && Clock::now() < until) {
    launcher_model_poll_prepare_disc(model.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_STREQ(model->job_status, "quarter");
  EXPECT_FLOAT_EQ(model->job_progress, 0.25f);
  EXPECT_GT(model->job_spinner, 0.0f);
  // A second start while one runs is refused.
  EXPECT_EQ(launcher_model_start_prepare_disc(model.get(), game.c_str()), 0);
  EXPECT_EQ(launcher_model_begin_rebuild_locked(model.get()), 0);
  finish();
  // -1 is the value once no job runs, which sets it apart from a job at 0.
  EXPECT_FLOAT_EQ(model->job_progress, -1.0f);
  EXPECT_STREQ(model->rom_path, g_output.c_str()) << "the prepared disc is the game file";
  EXPECT_STREQ(model->job_status, "Disc ready.");
  EXPECT_TRUE(model->build_done);
  EXPECT_EQ(g_prep_job.model, nullptr);
}

// Runs each kind of job through success and failure with the same fake. Success leaves a status
// and no error, and failure leaves an error and no status. A disc job that answers 1 with an empty
// output still counts as failed. BIOS and toolchain jobs have no output and succeed without one.
TEST_F(PrepJobs, EachKindsSuccessAndFailureTexts) {
  host.cb_prepare_disc = gated_job;
  host.cb_rebuild = gated_job;
  host.cb_pgo_optimize = gated_job;
  host.cb_fmv_timing = gated_job;
  host.cb_bios_prepare = gated_bios;
  host.avail_toolchain = 1;
  host.cb_toolchain_ensure = gated_toolchain;
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers and the table can
    // hold calls with different arguments.
    void (*start)(LauncherModel*);
    int answer;
    const char* output;
    const char* status;
    const char* error;
  } kCases[] = {
      {"rebuild ok", [](LauncherModel* m) { launcher_model_start_rebuild(m); }, 1, "/x/game", "Build complete.", ""},
      {"rebuild failed", [](LauncherModel* m) { launcher_model_start_rebuild(m); }, 0, "", "", "Rebuild failed."},
      {"pgo ok", [](LauncherModel* m) { launcher_model_pgo_confirm_accept(m); }, 1, "/x/game", "FMV optimize complete.", ""},
      {"pgo failed", [](LauncherModel* m) { launcher_model_pgo_confirm_accept(m); }, 0, "", "", "FMV optimize failed."},
      {"fmv ok", [](LauncherModel* m) { launcher_model_fmv_timing_confirm_accept(m); }, 1, "/x/game", "FMV timing applied.", ""},
      {"fmv failed", [](LauncherModel* m) { launcher_model_fmv_timing_confirm_accept(m); }, 0, "", "", "FMV timing apply failed."},
      {"disc failed", [](LauncherModel* m) { launcher_model_start_prepare_disc(m, m->rom_path); }, 0, "", "", "Disc prepare failed."},
      {"disc with empty output", [](LauncherModel* m) { launcher_model_start_prepare_disc(m, m->rom_path); }, 1, "", "", "Disc prepare failed."},
      {"bios ok", [](LauncherModel* m) { launcher_model_begin_bios_prepare(m); }, 1, "", "BIOS ready.", ""},
      {"bios failed", [](LauncherModel* m) { launcher_model_begin_bios_prepare(m); }, 0, "", "", "BIOS prepare failed."},
      {"toolchain ok", [](LauncherModel* m) { lm_start_toolchain_job(m, 1); }, 1, "", "Build tools ready \xE2\x80\x94 continue with BIOS and disc.", ""},
      {"toolchain failed", [](LauncherModel* m) { lm_start_toolchain_job(m, 1); }, 0, "", "", "Toolchain install failed."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OstrikLauncherCSettings s = zero_settings();
    std::snprintf(s.bios_path, 512, "/bios.bin");
    // A new init per row clears the status and error of the row before. Without it a text left
    // over could pass for the expected one.
    launcher_model_init(model.get(), &s, &host, game.c_str());
    // finish() left the gate open. It is closed again before the start, so the job is still held
    // when job_running is checked.
    g_release = false;
    g_answer = c.answer;
    g_output = c.output;
    c.start(model.get());
    ASSERT_TRUE(model->job_running);
    finish();
    EXPECT_STREQ(model->job_status, c.status);
    EXPECT_STREQ(model->error_text, c.error);
  }
  // The host's own message wins over the fixed text.
  launcher_model_init(model.get(), nullptr, &host, game.c_str());
  g_release = false;
  g_answer = 0;
  // Written after the last finish() and before the next start, when no worker reads it. The rows
  // above ran with an empty message and so got the fixed texts.
  g_message = "compiler exploded";
  launcher_model_start_rebuild(model.get());
  finish();
  EXPECT_STREQ(model->error_text, "compiler exploded");
}

// Sets the fields by hand as a BIOS change from the wizard leaves them: new path in the settings,
// old path remembered, both flags on. The failed rebuild must then restore /old.bin, clear both
// flags and open the wizard again.
TEST_F(PrepJobs, FailedJobRevertsTheUncommittedBios) {
  host.cb_rebuild = gated_job;
  host.avail_bios = 1;
  OstrikLauncherCSettings s = zero_settings();
  std::snprintf(s.bios_path, 512, "/old.bin");
  launcher_model_init(model.get(), &s, &host, game.c_str());
  std::snprintf(model->bios_previous_path, 512, "/old.bin");
  std::snprintf(model->settings.bios_path, 512, "/new.bin");
  model->bios_uncommitted = 1;
  model->bios_regen_from_setup = 1;
  g_answer = 0;
  launcher_model_start_rebuild(model.get());
  finish();
  EXPECT_STREQ(model->settings.bios_path, "/old.bin");
  EXPECT_FALSE(model->bios_uncommitted);
  EXPECT_TRUE(model->setup_open) << "the wizard the request came from reopens";
  EXPECT_FALSE(model->bios_regen_from_setup);
}

// relaunch_after_build turns the same successful rebuild into a request to the caller: action
// becomes 3 and built_exe_path holds the job's output. The status text differs from the plain
// "Build complete." as well.
TEST_F(PrepJobs, RelaunchAfterBuildSetsTheAction) {
  host.cb_rebuild = gated_job;
  host.relaunch_after_build = 1;
  start_model();
  g_output = "/x/new-game";
  launcher_model_start_rebuild(model.get());
  finish();
  EXPECT_EQ(model->action, 3);
  EXPECT_STREQ(model->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_STREQ(model->built_exe_path, "/x/new-game");
  EXPECT_TRUE(model->build_done);
}

TEST_F(PrepJobs, ToolchainJobsStartWithTheirTexts) {
  host.avail_toolchain = 1;
  host.cb_toolchain_ensure = gated_toolchain;
  struct Case {
    bool auto_download, present, update;
    const char* title;
    const char* status;
  } kCases[] = {
      {true, false, false, "Installing build tools\xE2\x80\xA6", "Downloading portable cmake/clang\xE2\x80\xA6"},
      {true, true, true, "Updating build tools\xE2\x80\xA6", "Downloading toolchain update\xE2\x80\xA6"},
      {false, false, false, "Installing build tools\xE2\x80\xA6", "Installing toolchain from zip\xE2\x80\xA6"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    start_model();
    model->toolchain_auto_download = c.auto_download;
    model->toolchain_present = c.present;
    model->toolchain_update_available = c.update;
    // The zip is set in all rows, including those with automatic download. There the job record
    // must hold an empty archive path, so the download setting wins over a chosen zip.
    std::snprintf(model->toolchain_archive, 512, "/downloads/tools.zip");
    g_release = false;
    launcher_model_start_ensure_toolchain(model.get());
    ASSERT_TRUE(model->job_running);
    EXPECT_STREQ(model->job_title, c.title);
    EXPECT_STREQ(model->job_status, c.status);
    // The mode follows from the row: 0 for the zip, 1 for a first download, 2 for an update. The
    // second row has both flags on and so gives 2.
    EXPECT_EQ(g_prep_job.mode, c.auto_download ? (c.update ? 2 : 1) : 0);
    EXPECT_STREQ(g_prep_job.archive_path, c.auto_download ? "" : "/downloads/tools.zip");
    finish();
    EXPECT_TRUE(model->toolchain_present);
    EXPECT_FALSE(model->toolchain_update_available);
  }
}

// An exception that leaves a std::thread function ends the whole process. The worker therefore has
// to catch it, and the model reports it like an ordinary failure, with the exception's text as the
// error.
TEST_F(PrepJobs, ThrowingCallbackIsAFailedJob) {
  host.cb_rebuild = throwing_job;
  start_model();
  launcher_model_start_rebuild(model.get());
  finish();
  EXPECT_STREQ(model->error_text, "the host tripped");
  EXPECT_STREQ(model->job_status, "");
}

TEST_F(PrepJobs, RefusalsAndConfirmations) {
  start_model();
  EXPECT_EQ(launcher_model_start_rebuild(model.get()), 0) << "no rebuild callback";
  EXPECT_EQ(launcher_model_start_prepare_disc(model.get(), game.c_str()), 0) << "no disc callback";
  // The callbacks count from the init below. That init gets no game path, so the next refusals are
  // about the missing game and no longer about missing callbacks.
  host.cb_rebuild = gated_job;
  host.cb_pgo_optimize = gated_job;
  launcher_model_init(model.get(), nullptr, &host, nullptr);
  EXPECT_EQ(launcher_model_start_rebuild(model.get()), 0);
  EXPECT_STREQ(model->error_text, "Select a ROM before rebuilding.");
  launcher_model_request_pgo_optimize(model.get());
  EXPECT_TRUE(model->confirm_pgo);
  // Accepting closes the question even though the job cannot start, so the user is left with the
  // error and not with an open dialog.
  launcher_model_pgo_confirm_accept(model.get());
  EXPECT_FALSE(model->confirm_pgo);
  EXPECT_STREQ(model->error_text, "Select a disc image before optimizing FMV.");
  launcher_model_request_fmv_timing_optimize(model.get());
  EXPECT_FALSE(model->confirm_fmv_timing) << "no FMV timing callback";
}

// Calls the worker function directly on the test thread, so no polling or waiting is needed. The
// kinds 0 to 5 index kTexts, and a new or reordered kind needs the table changed with it.
TEST_F(PrepJobs, MissingCallbacksAreNamedByTheWorker) {
  const char* const kTexts[] = {"No prepare callback.", "No rebuild callback.", "No toolchain ensure callback.",
                                "No PGO optimize callback.", "No FMV timing optimize callback.",
                                "No BIOS prepare callback."};
  for (int kind = 0; kind < 6; ++kind) {
    LauncherPrepJob job;
    // Zero bytes leave the callbacks null, which is the case under test. The record has to stay a
    // plain struct for this to be allowed.
    std::memset(&job, 0, sizeof job);
    job.kind = kind;
    prep_thread_main(&job);
    EXPECT_STREQ(job.message, kTexts[kind]);
    EXPECT_EQ(job.ok, 0);
    // done must be set on failure too, since it marks the end of the job whatever the outcome.
    EXPECT_EQ(job.done, 1);
  }
}

// Nothing polls here, so done can be 1 only because shutdown waited for the worker. TearDown calls
// shutdown a second time, so that call has to work with no job left.
TEST_F(PrepJobs, ShutdownWaitsForARunningJob) {
  host.cb_rebuild = sleeping_job;
  start_model();
  const auto started = Clock::now();
  ASSERT_EQ(launcher_model_start_rebuild(model.get()), 1);
  launcher_prep_shutdown();
  // The job sleeps 300 ms. Asking for 250 leaves some room for the time between reading the clock
  // and the start.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(g_prep_job.done, 1);
  EXPECT_EQ(g_prep_job.model, nullptr) << "the record is unlinked from the model that goes away";
}

}  // namespace
