// The mod preparation before play, against a provider of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "launcher/window/mod_preparation.h"

namespace {

// What each callback does; counts and the threads they ran on.
struct TestProvider {
  // Each value drives a different way of failing in raise: kStdEmpty carries a text that is empty,
  // so the caller has to fall back to its own, and kInt is no std::exception, so a handler for
  // that type alone would miss it.
  enum Throw { kNone, kStd, kStdEmpty, kInt };
  int apply_result = 1;
  int prepare_result = 1;
  Throw apply_throws = kNone;
  Throw prepare_throws = kNone;
  Throw token_throws = kNone;
  // Handed out by last_error as it stands; null and "" both have to end in the generic text.
  const char* error = nullptr;
  int token = 0;
  int applies = 0;
  int prepares = 0;
  int tokens = 0;
  // Starts at -1 so that a prepare that never ran differs from an idle call (0) and from a call
  // made by PLAY (1).
  int last_launch_flag = -1;
  std::string last_rom;
  // Compared with the test's own thread id to tell a call on the UI thread from one on the worker.
  std::thread::id apply_thread;
  OstrikLauncherCModProvider table{};

  // The table holds a pointer to this object, so the provider has to stay in place and outlive
  // whatever still uses its table.
  static TestProvider& of(void* user) { return *static_cast<TestProvider*>(user); }
  static void raise(Throw t) {
    if (t == kStd) throw std::runtime_error("provider broke");
    if (t == kStdEmpty) throw std::runtime_error("");
    if (t == kInt) throw 42;
  }
  // May run on the worker and writes plain fields without a lock, so tests read them only after
  // the job was joined. The count goes up before raise, so a throwing call is counted too.
  static int apply(void* user, const char* rom) {
    TestProvider& p = of(user);
    ++p.applies;
    p.apply_thread = std::this_thread::get_id();
    p.last_rom = rom != nullptr ? rom : "(null)";
    raise(p.apply_throws);
    return p.apply_result;
  }
  static const char* last_error(void* user) { return of(user).error; }
  static int prepare(void* user, const char* rom, const char*, int launch) {
    TestProvider& p = of(user);
    ++p.prepares;
    p.last_launch_flag = launch;
    p.last_rom = rom != nullptr ? rom : "(null)";
    raise(p.prepare_throws);
    return p.prepare_result;
  }
  // Unlike the other callbacks this one receives the table, and finds the provider through its
  // user_data.
  static const void* state_token(const OstrikLauncherCModProvider* table) {
    TestProvider& p = of(table->user_data);
    ++p.tokens;
    raise(p.token_throws);
    // The pointer is only a value to compare and points at nothing. Adding 1 keeps token 0 from
    // becoming null: token 0 gives 1, token 1 gives 2.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(p.token) + 1);
  }

  // Without with_prepare both prepare and state_token stay null, which leaves a provider that can
  // only apply.
  explicit TestProvider(bool async = false, bool with_prepare = true) {
    table.user_data = this;
    table.apply = apply;
    table.last_error = last_error;
    table.async_prepare = async ? 1 : 0;
    if (with_prepare) {
      table.prepare = prepare;
      table.state_token = state_token;
    }
  }
};

// Runs a queued job as the frame loop does and waits for it.
void run_commit(LauncherModPreparation* prep) {
  // A queued job is already busy before its thread starts. A failed ASSERT leaves only this
  // helper, and the calling test goes on.
  ASSERT_TRUE(prep->commit.busy);
  prep->commit.start();
  // Polls at most 500 times with 2 ms between, so a stuck job fails the test after about a second
  // instead of hanging here.
  for (int i = 0; i < 500 && !prep->commit.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(prep->commit.finished());
  // Joining is what clears busy and makes the worker's writes readable here; commit.ok keeps the
  // outcome afterwards.
  prep->commit.join_finished();
  EXPECT_FALSE(prep->commit.busy);
}

TEST(ModPreparation, NoProviderOrNoApplyPlaysAtOnce) {
  LauncherModPreparation prep;
  // The answers used throughout: 1 is ready to play, 2 is a job queued or still busy, 3 is an
  // error with a text, and prepare_if_changed adds 0 for nothing to do.
  EXPECT_EQ(prep.launch(nullptr, false, "/g.gba"), 1);
  TestProvider p(true);
  p.table.apply = nullptr;
  EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 1);
  // A missing apply is decided first: prepare and state_token are both set here, yet neither is
  // called.
  EXPECT_EQ(p.prepares + p.tokens, 0);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
}

TEST(ModPreparation, SynchronousApplyOutsideBackgroundMode) {
  struct Case {
    bool async;
    bool in_game;
    int apply_result;
    const char* provider_error;
    int want;
    const char* want_error;
  } cases[] = {
      {false, false, 1, nullptr, 1, ""},
      {false, false, 0, "the patch does not fit", 3, "the patch does not fit"},
      {false, false, 0, nullptr, 3, "The mod operation failed."},
      {false, false, 0, "", 3, "The mod operation failed."},
      // Opened from a running game: applied on the UI thread even in background mode.
      {true, true, 1, nullptr, 1, ""},
      {true, true, 0, "busy", 3, "busy"},
  };
  for (const Case& c : cases) {
    TestProvider p(c.async);
    p.apply_result = c.apply_result;
    p.error = c.provider_error;
    LauncherModPreparation prep;
    EXPECT_EQ(prep.launch(&p.table, c.in_game, "/g.gba"), c.want);
    EXPECT_STREQ(prep.error_text(), c.want_error);
    EXPECT_EQ(p.applies, 1);
    EXPECT_EQ(p.apply_thread, std::this_thread::get_id());
    EXPECT_EQ(p.prepares, 0);
    EXPECT_FALSE(prep.commit.busy);
  }
}

TEST(ModPreparation, ReadyProviderPlaysWithoutApplying) {
  TestProvider p(true);
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 1);
  EXPECT_EQ(p.last_launch_flag, 0);
  // Unchanged token, provider and ROM: nothing more while idle.
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
  EXPECT_EQ(p.prepares, 1);
  // PLAY asks prepare again although the token is unchanged; the flag going from 0 to 1 shows the
  // second call.
  EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 1);
  EXPECT_EQ(p.last_launch_flag, 1);
  EXPECT_EQ(p.applies, 0);
}

TEST(ModPreparation, PrepareIfChangedFollowsTheToken) {
  TestProvider p(true);
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 1);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
  p.token = 1;  // the selection changed
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 1);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/other.gba"), 1);
  EXPECT_EQ(p.prepares, 3);
  // Never in game, without a ROM, or while a job runs.
  p.token = 2;
  // The token has just changed, so without these guards the calls would prepare again; the count
  // staying at 3 shows they do not.
  EXPECT_EQ(prep.prepare_if_changed(&p.table, true, "/g.gba"), 0);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, ""), 0);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, nullptr), 0);
  EXPECT_EQ(p.prepares, 3);
  // Another provider with the same ROM is prepared again.
  TestProvider q(true);
  EXPECT_EQ(prep.prepare_if_changed(&q.table, false, "/other.gba"), 1);
}

TEST(ModPreparation, CommitNeededRunsApplyOnTheWorker) {
  TestProvider p(true);
  // An answer of 0 from prepare means that apply still has to run, and in background mode that
  // becomes a queued job.
  p.prepare_result = 0;
  LauncherModPreparation prep;
  // Idle: queued, not to launch.
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 2);
  EXPECT_FALSE(prep.launch_after_commit);
  EXPECT_TRUE(prep.commit.start_pending);
  // PLAY while the job is busy answers 2; a second queue is refused.
  EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 2);
  EXPECT_EQ(prep.queue(&p.table, "/g.gba", true), 3);
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
  // Neither PLAY nor the refused queue, which asked for a launch, may turn the running idle job
  // into one that starts the game.
  EXPECT_FALSE(prep.launch_after_commit);
  run_commit(&prep);
  EXPECT_TRUE(prep.commit.ok);
  EXPECT_EQ(p.applies, 1);
  EXPECT_NE(p.apply_thread, std::this_thread::get_id());
  EXPECT_EQ(p.last_rom, "/g.gba");
  // PLAY queues again, this time to launch.
  EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 2);
  EXPECT_TRUE(prep.launch_after_commit);
  run_commit(&prep);
}

TEST(ModPreparation, BackgroundModeWithoutTokenQueuesOnPlay) {
  TestProvider p(true, false);
  LauncherModPreparation prep;
  // With no token to compare, the idle check does nothing; PLAY cannot ask whether the mods are
  // ready either, so it queues apply.
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
  EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 2);
  EXPECT_TRUE(prep.launch_after_commit);
  run_commit(&prep);
  EXPECT_TRUE(prep.commit.ok);
  EXPECT_NE(p.apply_thread, std::this_thread::get_id());
}

TEST(ModPreparation, WorkerFailuresBecomeTexts) {
  struct Case {
    int result;
    const char* provider_error;
    TestProvider::Throw throws;
    const char* want;
  } cases[] = {
      {0, "disk full", TestProvider::kNone, "disk full"},
      {0, nullptr, TestProvider::kNone, "The mod operation failed."},
      {1, nullptr, TestProvider::kStd, "provider broke"},
      {1, nullptr, TestProvider::kStdEmpty, "The mod operation failed."},
      {1, nullptr, TestProvider::kInt, "The mod operation raised an exception."},
  };
  for (const Case& c : cases) {
    TestProvider p(true, false);
    p.apply_result = c.result;
    p.error = c.provider_error;
    p.apply_throws = c.throws;
    LauncherModPreparation prep;
    ASSERT_EQ(prep.launch(&p.table, false, "/g.gba"), 2);
    run_commit(&prep);
    // The exception has to be caught on the worker, since one that leaves a std::thread ends the
    // whole program. In the throwing rows apply never gets to return its 1.
    EXPECT_FALSE(prep.commit.ok);
    // PLAY's text falls back to the job's.
    EXPECT_STREQ(prep.error_text(), c.want);
  }
}

TEST(ModPreparation, ThrowingCallbacksFailUntilTheProviderOrRomChanges) {
  struct Case {
    TestProvider::Throw prepare_throws;
    TestProvider::Throw token_throws;
    const char* want;
  } cases[] = {
      {TestProvider::kInt, TestProvider::kNone, "The mod preparation callback raised an exception."},
      {TestProvider::kStd, TestProvider::kNone, "provider broke"},
      {TestProvider::kNone, TestProvider::kInt, "The mod preparation callback raised an exception."},
      {TestProvider::kNone, TestProvider::kStdEmpty, "The mod operation failed."},
  };
  for (const Case& c : cases) {
    TestProvider p(true);
    p.prepare_throws = c.prepare_throws;
    p.token_throws = c.token_throws;
    LauncherModPreparation prep;
    EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 3);
    EXPECT_STREQ(prep.error, c.want);
    EXPECT_TRUE(prep.failed);
    // Both counters together, so that an equal sum later shows neither callback was touched.
    const int calls = p.prepares + p.tokens;
    if (c.prepare_throws != TestProvider::kNone) {
      // Not retried for the same provider and ROM, whatever the token does.
      p.token = 1;
      EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 0);
      EXPECT_EQ(p.prepares + p.tokens, calls);
      // A new ROM lifts the block; the callback runs and throws again, hence 3 and not 0.
      EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/h.gba"), 3);
    }
    // PLAY clears the failure and tries again.
    EXPECT_EQ(prep.launch(&p.table, false, "/g.gba"), 3);
    EXPECT_STREQ(prep.error_text(), c.want);
  }
}

TEST(ModPreparation, OtherPrepareAnswersAreErrorsWithoutFailed) {
  TestProvider p(true);
  // Neither 0 nor 1, so it counts as an error and the text comes from last_error.
  p.prepare_result = 7;
  p.error = "cannot read the package";
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 3);
  EXPECT_STREQ(prep.error, "cannot read the package");
  EXPECT_FALSE(prep.failed);
  // Not failed: a changed token is prepared again.
  p.token = 1;
  EXPECT_EQ(prep.prepare_if_changed(&p.table, false, "/g.gba"), 3);
  // Two calls show that the second 3 is a fresh answer and not the first one kept.
  EXPECT_EQ(p.prepares, 2);
}

TEST(ModPreparation, DestructorJoinsARunningJob) {
  TestProvider p(true, false);
  {
    LauncherModPreparation prep;
    ASSERT_EQ(prep.launch(&p.table, false, "/g.gba"), 2);
    // Started but not joined, so the job may still be running when the scope ends. The provider is
    // declared outside that scope because the worker writes to it, and the count below is reliable
    // only because the destructor waits.
    prep.commit.start();
  }
  EXPECT_EQ(p.applies, 1);
}

// Backslashes become slashes, and a leading double slash makes the server the URL's host. A drive
// keeps its colon only when a path follows, so "C:" alone gives C%3A. Dot segments are resolved,
// as /home/x/../y/./mods gives /home/y/mods, and other bytes are escaped one by one: C3 A9 becomes
// %C3%A9.
TEST(ModPreparation, DirectoryPathUrls) {
  struct Case {
    const char* path;
    const char* url;
  } cases[] = {
      {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
      {"\\\\server\\share", "file://server/share"},
      {"//server/share", "file://server/share"},
      {"/home/a b", "file:///home/a%20b"},
      {"/home/x/../y/./mods", "file:///home/y/mods"},
      {"/m/#1%/caf\xC3\xA9", "file:///m/%231%25/caf%C3%A9"},
      {"/a:b", "file:///a%3Ab"},
      {"C:", "file:///C%3A"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(ModPreparation, DirectoryUrlChecksTheFolder) {
  app_test::TempDir dir;
  std::string url;
  std::string error;
  EXPECT_FALSE(launcher_directory_url(nullptr, &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  EXPECT_FALSE(launcher_directory_url("", &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  app_test::write_file(dir / "file.txt", "x");
  // A plain file exists but is no folder, so it gets the same text as a missing path.
  EXPECT_FALSE(launcher_directory_url((dir / "file.txt").c_str(), &url, &error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  // Failures leave the output URL untouched.
  EXPECT_TRUE(url.empty());
  EXPECT_FALSE(launcher_directory_url((dir / "missing").c_str(), &url, &error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  std::filesystem::create_directory(dir / "a b");
  EXPECT_TRUE(launcher_directory_url((dir / "a b").c_str(), &url, &error));
  // Success also clears the text left by the failure before it.
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(url, launcher_directory_path_url(dir / "a b"));
  // Checks the escaped space literally, since the comparison above would also hold if both
  // functions made the same mistake.
  EXPECT_NE(url.find("/a%20b"), std::string::npos) << url;
}

}  // namespace
